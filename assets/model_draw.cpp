// Model drawing: level-of-detail choice, materials, the normal and chrome
// passes, skinning, the three draw paths, tangents and the POV-Ray mesh2
// export. Owns the frame inputs and counters of model drawing. Depends on
// the extension loader (flags, multitexture entry points) and streams.
#include "assets/model.h"

#include "assets/fs.h"
#include "assets/glext.h"

#include <cmath>
#include <cstring>

// Draws a model in two passes over one chain of parts: model_draw takes the ordinary and glow
// parts, model_draw_chrome the chrome ones. Both choose the detail level from camera_pos, not from
// their camera argument, so model_set_camera must come before them. A part then gets its material
// or colour, is skinned if bones are given, and goes to model_draw_part, which adds to the
// counters and picks the draw path. Skinning and sky mapping rewrite the part's own arrays, which
// the array, immediate and wire paths and the POV-Ray export read. The counters grow until
// model_begin_frame clears them.
float camera_pos[3] = {0.0f, 0.0f, 0.0f};
float model_lod_scale = 1.0f;
float model_lod_bias = 0.0f;
int32_t no_vertex_arrays = 0;
int32_t polygon_count = 0;
int32_t model_vertices_drawn = 0;

static bool is_chrome(const Model *m);
static bool tangent_unit_used();
static void set_material(const Model *m);
static void normalise(float *v);
static void mesh2_vectors(Stream *s, const char *title, const float *values, int32_t count,
                          int32_t size);

// ---- public functions ----

void model_begin_frame() {
    polygon_count = 0;
    model_vertices_drawn = 0;
}

void model_set_camera(const float position[3]) {
    for (int k = 0; k < 3; k++)
        camera_pos[k] = position[k];
}

// Walks the variants from near to far and keeps the last one whose threshold the scaled distance
// has reached. With scale 1, bias 0, thresholds 2 and 8 and a distance of 5, 25 is not below 4, so
// the first variant is taken, but 25 is below 64, so the walk stops there.
Model *model_choose_lod(Model *model, const float position[3]) {
    if (!model)
        return nullptr;
    float dx = position[0] - camera_pos[0], dy = position[1] - camera_pos[1],
          dz = position[2] - camera_pos[2];
    float d2 = dx * dx + dy * dy + dz * dz;
    // Both sides of the later comparison are squared, which saves a square root; the scale
    // multiplies the distance and so is squared too.
    float sd2 = model_lod_scale * model_lod_scale * d2;
    Model *chosen = model;
    for (Model *v = model->next_lod; v; v = v->next_lod) {
        float t = v->lod_distance - model_lod_bias;
        // A threshold that the bias brings to zero or below is always passed. Without the sign
        // test, threshold 2 with bias 5 would give -3, whose square 9 would hold the variant back
        // at distances under 3. Stopping at the first failure relies on the chain being in
        // ascending order.
        if (t > 0.0f && sd2 < t * t)
            break;
        chosen = v;
    }
    return chosen;
}

// Chrome parts are left to the chrome pass; the ordinary parts behind one
// are still drawn, so a model is drawn whole whatever its part order. A glow
// part puts back the ambient colours it found (with alpha 1): the scene's
// lighting, set by the track layer above this one, without reading it here.
void model_draw(Model *model, const float camera[3], const float position[3],
                const float orientation[9], const float *pivots, const float *translations,
                const float *matrices, int32_t bone_count) {
    (void)camera;
    (void)orientation;
    // A null model gives a null choice, so the loop below does not run.
    Model *chosen = model_choose_lod(model, position);
    for (Model *part = chosen; part; part = part->next_part) {
        if (is_chrome(part))
            continue;
        bool glow = part->shininess == MODEL_SHININESS_GLOW;
        float saved_model_ambient[4], saved_light_ambient[4];
        // Both values must be read before set_material, which overwrites them for a glow part.
        if (glow) {
            glGetFloatv(GL_LIGHT_MODEL_AMBIENT, saved_model_ambient);
            glGetLightfv(GL_LIGHT0, GL_AMBIENT, saved_light_ambient);
        }
        set_material(part);
        // Skinning writes the posed vertices into the arrays that the draw call reads, so it has
        // to come first.
        if (bone_count > 0)
            model_skin(part, pivots, translations, matrices, bone_count);
        model_draw_part(part);
        if (glow) {
            saved_model_ambient[3] = 1.0f;
            saved_light_ambient[3] = 1.0f;
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, saved_model_ambient);
            glLightfv(GL_LIGHT0, GL_AMBIENT, saved_light_ambient);
        }
    }
}

void model_draw_chrome(Model *model, const float camera[3], const float position[3],
                       const float orientation[9], const float *pivots, const float *translations,
                       const float *matrices, int32_t bone_count) {
    Model *chosen = model_choose_lod(model, position);
    for (Model *part = chosen; part; part = part->next_part) {
        if (!is_chrome(part))
            continue;
        // Without fragment shaders the reflection is worked out on the CPU and replaces the part's
        // texture coordinates; with them the coordinates stay as loaded.
        if (!gl_has_fragment_shader)
            model_reflect_uvs(part, camera, position, orientation);
        // The reflectivity scales the specular colour: reflect 0.5 with a red of 0.8 gives 0.4.
        glColor4f(part->reflect * part->spec_r, part->reflect * part->spec_g,
                  part->reflect * part->spec_b, 1.0f);
        if (bone_count > 0)
            model_skin(part, pivots, translations, matrices, bone_count);
        model_draw_part(part);
    }
}

void model_draw_static(Model *model, const float camera[3], const float position[3],
                       const float orientation[9]) {
    // A bone count of 0 skips skinning, so the null arrays are not read and a part with bones
    // appears in the pose its arrays hold at the moment.
    model_draw(model, camera, position, orientation, nullptr, nullptr, nullptr, 0);
}

void model_draw_chrome_static(Model *model, const float camera[3], const float position[3],
                              const float orientation[9]) {
    model_draw_chrome(model, camera, position, orientation, nullptr, nullptr, nullptr, 0);
}

int model_has_chrome(const Model *model) {
    // Reads one record, not the chain: model_read_stream gathers the flag of all parts into the
    // first one.
    return model ? model->has_chrome : 0;
}

void model_draw_wire(const Model *part) {
    for (int32_t i = 0; i < part->triangle_count; i++) {
        glBegin(GL_LINE_LOOP);
        for (int k = 0; k < 3; k++)
            glVertex3fv(part->positions + 3 * part->triangles[3 * i + k]);
        glEnd();
    }
}

void model_draw_part(Model *part) {
    // Counted before the path is chosen, so display lists count like the other two paths. A list
    // wins even when no_vertex_arrays is set; list name 0 means there is none.
    model_vertices_drawn += part->vertex_count;
    polygon_count += part->triangle_count;
    if (part->display_list)
        glCallList(part->display_list);
    else if (no_vertex_arrays)
        model_draw_immediate(part);
    else
        model_draw_arrays(part);
}

// Also runs while compile_list records a display list. The client-state calls are then executed at
// once, and glDrawElements stores the vertex data itself, so later changes to the arrays do not
// reach the list.
void model_draw_arrays(const Model *part) {
    glVertexPointer(3, GL_FLOAT, 0, part->positions);
    glTexCoordPointer(2, GL_FLOAT, 0, part->uvs);
    glNormalPointer(GL_FLOAT, 0, part->normals);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    bool tangents = tangent_unit_used();
    // The tangents travel as three-component texture coordinates of unit 1. The client-active unit
    // decides which coordinate array the pointer and enable calls address.
    if (tangents) {
        glext_fn.ActiveTextureARB(GL_TEXTURE1_ARB);
        glext_fn.ClientActiveTextureARB(GL_TEXTURE1_ARB);
        glTexCoordPointer(3, GL_FLOAT, 0, part->tangents);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    glDrawElements(GL_TRIANGLES, 3 * part->triangle_count, GL_UNSIGNED_INT, part->triangles);
    if (tangents) {
        // This disable must precede the switch back to unit 0; the later one for the same array
        // then applies to unit 0.
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glext_fn.ActiveTextureARB(GL_TEXTURE0_ARB);
        glext_fn.ClientActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
}

void model_draw_immediate(const Model *part) {
    bool tangents = tangent_unit_used();
    glBegin(GL_TRIANGLES);
    for (int32_t i = 0; i < 3 * part->triangle_count; i++) {
        int32_t v = part->triangles[i];
        // glVertex emits the vertex with the attributes current at that moment, so tangent, normal
        // and texture coordinate are set before it.
        if (tangents)
            glext_fn.MultiTexCoord3fvARB(GL_TEXTURE1_ARB, part->tangents + 3 * v);
        glNormal3fv(part->normals + 3 * v);
        glTexCoord2fv(part->uvs + 2 * v);
        glVertex3fv(part->positions + 3 * v);
    }
    glEnd();
}

void model_write_pov_mesh2(const Model *part, Stream *s) {
    fs_printf(s, "mesh2 {\n");
    // Only the first vertex_count entries are written, so a skinned part is exported in its
    // current pose. The face indices below refer to all three lists alike.
    mesh2_vectors(s, "vertex_vectors", part->positions, part->vertex_count, 3);
    mesh2_vectors(s, "normal_vectors", part->normals, part->vertex_count, 3);
    mesh2_vectors(s, "uv_vectors", part->uvs, part->vertex_count, 2);
    fs_printf(s, "\tface_indices {\n\t\t%d\n", static_cast<int>(part->triangle_count));
    for (int32_t i = 0; i < part->triangle_count; i++) {
        const int32_t *t = part->triangles + 3 * i;
        fs_printf(s, "\t\t<%d,%d,%d>%s\n", static_cast<int>(t[0]), static_cast<int>(t[1]),
                  static_cast<int>(t[2]), i + 1 < part->triangle_count ? "," : "");
    }
    fs_printf(s, "\t}\n}\n");
}

// Sums a tangent per triangle into its three corners and then normalises the sums. It reads the
// working positions, so on a part with bones it must run before any skinning, or the rest tangents
// would come from a posed shape.
void model_compute_tangents(Model *part) {
    int64_t count = part->vertex_count;
    float *tan = part->tangents;
    std::memset(tan, 0, size_t(3 * count) * sizeof(float));
    for (int32_t i = 0; i < part->triangle_count; i++) {
        const int32_t *t = part->triangles + 3 * i;
        const float *p0 = part->positions + 3 * t[0], *p1 = part->positions + 3 * t[1],
                    *p2 = part->positions + 3 * t[2];
        const float *uv0 = part->uvs + 2 * t[0], *uv1 = part->uvs + 2 * t[1],
                    *uv2 = part->uvs + 2 * t[2];
        float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        float du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
        float du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
        // Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B for both directions. Edges
        // (1,0,0) and (0,1,0) with coordinate steps (1,0) and (0,1) give a determinant of 1, T =
        // (1,0,0) and B = (0,1,0).
        float det = du1 * dv2 - du2 * dv1;
        float tv[3];
        if (std::fabs(det) >= MODEL_TANGENT_EPSILON) {
            float b[3];
            for (int k = 0; k < 3; k++) {
                tv[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
                b[k] = (e2[k] * du1 - e1[k] * du2) / det;
            }
            float tb[3] = {tv[1] * b[2] - tv[2] * b[1], tv[2] * b[0] - tv[0] * b[2],
                           tv[0] * b[1] - tv[1] * b[0]};
            float en[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                           e1[0] * e2[1] - e1[1] * e2[0]};
            // Keeps T x B on the side of the face normal. If u runs backwards in the example
            // above, T comes out as (-1,0,0) and T x B points against the normal, so T is flipped
            // to (1,0,0).
            if (!(tb[0] * en[0] + tb[1] * en[1] + tb[2] * en[2] > 0.0f))
                for (float &c : tv)
                    c = -c;
        } else {
            // The texture mapping is degenerate and the division would blow up, so the longer edge
            // stands in. Scaled to MODEL_TANGENT_EPSILON it hardly affects a corner shared with
            // proper triangles, yet still gives a direction where nothing else contributes.
            float l1 = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
            float l2 = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
            const float *edge = l2 < l1 ? e1 : e2;
            float len = std::sqrt(l2 < l1 ? l1 : l2);
            // All three corners coincide, so there is no edge to follow and +x is used.
            if (len == 0.0f) {
                tv[0] = MODEL_TANGENT_EPSILON;
                tv[1] = tv[2] = 0.0f;
            } else {
                for (int k = 0; k < 3; k++)
                    tv[k] = edge[k] / len * MODEL_TANGENT_EPSILON;
            }
        }
        for (int k = 0; k < 3; k++)
            for (int c = 0; c < 3; c++)
                tan[3 * t[k] + c] += tv[c];
    }
    // A vertex that no triangle uses has a zero sum, which normalise leaves at zero.
    for (int64_t i = 0; i < count; i++)
        normalise(tan + 3 * i);
    // Parts with bones hold two halves per array: the working pose first, the rest pose after it.
    // This fills the rest half that model_skin reads.
    if (part->bone_count > 0)
        std::memcpy(tan + 3 * count, tan, size_t(3 * count) * sizeof(float));
}

void model_skin(Model *part, const float *pivots, const float *translations, const float *matrices,
                int32_t n) {
    // A bone count that differs from the part's own would misread the weights, so the part keeps
    // its present pose.
    if (n != part->bone_count || n <= 0 || !pivots || !translations || !matrices)
        return;
    int64_t count = part->vertex_count;
    for (int64_t i = 0; i < count; i++) {
        float *pos = part->positions + 3 * i, *nor = part->normals + 3 * i,
              *tan = part->tangents + 3 * i;
        // The source is the rest half and the target the working half, so repeated calls do not
        // build on each other.
        const float *p = pos + 3 * count, *q = nor + 3 * count, *s = tan + 3 * count;
        float out_p[3] = {0, 0, 0}, out_n[3] = {0, 0, 0}, out_t[3] = {0, 0, 0};
        for (int32_t b = 0; b < n; b++) {
            // Weights are stored vertex by vertex: with 3 bones, bone 1 of vertex 2 is at 3 * 2 +
            // 1 = 7. The test below skips zero, negative and NaN weights.
            float w = part->weights[int64_t(n) * i + b];
            if (!(w > 0.0f))
                continue;
            const float *c = pivots + 3 * b, *t = translations + 3 * b, *m = matrices + 9 * b;
            float d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
            for (int k = 0; k < 3; k++) {
                // Each matrix is stored column by column. The pivot is subtracted but not added
                // back, so the translation is the place where the pivot ends up: a vertex on the
                // pivot lands exactly on t. Normals and tangents are directions and take neither.
                out_p[k] += w * (m[k] * d[0] + m[3 + k] * d[1] + m[6 + k] * d[2] + t[k]);
                out_n[k] += w * (m[k] * q[0] + m[3 + k] * q[1] + m[6 + k] * q[2]);
                out_t[k] += w * (m[k] * s[0] + m[3 + k] * s[1] + m[6 + k] * s[2]);
            }
        }
        // Blending shortens directions: (1,0,0) and (0,1,0) at weight 0.5 each give a length of
        // about 0.71.
        normalise(out_n);
        normalise(out_t);
        std::memcpy(pos, out_p, sizeof out_p);
        std::memcpy(nor, out_n, sizeof out_n);
        std::memcpy(tan, out_t, sizeof out_t);
    }
}

void model_reflect_uvs(Model *part, const float camera[3], const float position[3],
                       const float orientation[9]) {
    const float *r = orientation;
    float world[3] = {position[0] - camera[0], position[1] - camera[1], position[2] - camera[2]};
    float d[3];
    // Multiplies by the transpose, which for a rotation is the inverse. The camera-to-model offset
    // is thus in model space, and the vertices need no transforming.
    for (int i = 0; i < 3; i++)
        d[i] = r[i] * world[0] + r[3 + i] * world[1] + r[6 + i] * world[2];
    for (int32_t i = 0; i < part->vertex_count; i++) {
        const float *p = part->positions + 3 * i, *n = part->normals + 3 * i;
        float v[3] = {d[0] + p[0], d[1] + p[1], d[2] + p[2]};
        // Mirrors the view vector with v - 2(v.n)n, which needs unit normals: v = (0,0,-1) and n =
        // (0,0,1) give (0,0,1). The loop below turns the result back into world space.
        float vn = 2.0f * (v[0] * n[0] + v[1] * n[1] + v[2] * n[2]);
        float refl[3] = {v[0] - vn * n[0], v[1] - vn * n[1], v[2] - vn * n[2]};
        float w[3];
        for (int k = 0; k < 3; k++)
            w[k] = r[3 * k] * refl[0] + r[3 * k + 1] * refl[1] + r[3 * k + 2] * refl[2];
        normalise(w);
        model_sky_uv(w, part->uvs + 2 * i, part->uvs + 2 * i + 1);
    }
}

// A direction without a horizontal part (straight up or down, or none at
// all) is taken on the +x side: up maps to the centre, down to the rim.
void model_sky_uv(const float w[3], float *u, float *v) {
    double h = std::sqrt(double(w[0]) * w[0] + double(w[2]) * w[2]);
    // Rounding can push a unit vector's y slightly past 1, where acos would return NaN.
    double y = w[1] > 1.0f ? 1.0 : w[1] < -1.0f ? -1.0 : w[1];
    // The distance from the centre grows with the angle from straight up. The horizon has angle
    // pi/2 and radius 0.25, so (1,0,0) maps to (0.75, 0.5).
    double radius = std::acos(y) * MODEL_INV_TWO_PI;
    double dx = 1.0, dz = 0.0;
    if (h > 0.0) {
        dx = w[0] / h;
        dz = w[2] / h;
    } else if (w[1] == 0.0f) {
        // A zero vector would otherwise get the horizon's radius; it goes to the centre instead.
        radius = 0.0;
    }
    *u = float(dx * radius + 0.5);
    *v = float(dz * radius + 0.5);
}

// ---- internal functions ----

static bool is_chrome(const Model *m) {
    // Exact comparison works because the value is stored just as it was read; read_part sets
    // has_chrome by the same test.
    return m->shininess == MODEL_SHININESS_CHROME;
}

static bool tangent_unit_used() {
    return gl_has_fragment_shader && gl_texture_units > 1;
}

static void set_material(const Model *m) {
    if (m->shininess == MODEL_SHININESS_GLOW) {
        // The glow colour is carried by the ambient term of light 0, with the global ambient and
        // the specular colour set to black. model_draw puts both ambient values back after the
        // part.
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        const float glow[4] = {m->spec_r, m->spec_g, m->spec_b, m->reflect};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
        glLightfv(GL_LIGHT0, GL_AMBIENT, glow);
        glMaterialfv(GL_FRONT, GL_SPECULAR, black);
        glMaterialf(GL_FRONT, GL_SHININESS, 1.0f);
        return;
    }
    const float spec[4] = {m->spec_r, m->spec_g, m->spec_b, m->reflect};
    glMaterialfv(GL_FRONT, GL_SPECULAR, spec);
    // Values below the minimum become the minimum, and so does NaN, since the comparison is then
    // false.
    glMaterialf(GL_FRONT, GL_SHININESS,
                m->shininess > MODEL_MIN_SHININESS ? m->shininess : MODEL_MIN_SHININESS);
}

// Unit length; a zero (or non-finite) vector stays as it is.
static void normalise(float *v) {
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The squares can overflow to infinity for very large components, and dividing by that would
    // turn the vector into zero.
    if (len > 0.0f && std::isfinite(len)) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

static void mesh2_vectors(Stream *s, const char *title, const float *values, int32_t count,
                          int32_t size) {
    fs_printf(s, "\t%s {\n\t\t%d\n", title, static_cast<int>(count));
    for (int32_t i = 0; i < count; i++) {
        const float *x = values + int64_t(size) * i;
        // Entries are separated by commas, with none after the last. Any size other than 3 is
        // written as pairs.
        const char *comma = i + 1 < count ? "," : "";
        if (size == 3)
            fs_printf(s, "\t\t<%f,%f,%f>%s\n", double(x[0]), double(x[1]), double(x[2]), comma);
        else
            fs_printf(s, "\t\t<%f,%f>%s\n", double(x[0]), double(x[1]), comma);
    }
    fs_printf(s, "\t}\n");
}
