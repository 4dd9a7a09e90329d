// Scene frame: projection, sky box, fog, terrain, light and the order of the
// opaque bikes, statues, billboards and ghost bikes, plus the first-person
// camera. Keeps the frame's camera globals; reads the loaded track and calls
// the riders and race hooks installed by the upper layers.
#include "track/scene.h"

#include <cmath>
#include <cstdio>

#include "assets/glext.h"
#include "assets/model.h"
#include "assets/shader.h"
#include "assets/tex.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/lighting.h"
#include "track/statue.h"
#include "track/terrain.h"

// Renders one frame from a camera position and rotation. A caller gives the window size to
// scene_set_projection, then calls scene_draw_world, or scene_draw_from_body, which derives the
// eye from a physics body and passes it on. Sky, terrain, light, riders, statues, billboards and
// ghosts follow in a fixed order, and the flares come last because they read finished pixels. The
// stages hand OpenGL state to one another, so moving one changes how the next is drawn.
constexpr double SCENE_PI = 3.14159265358979323846;
// First-person eye in the body's coordinates: from A at height 0 to B at 1.
constexpr float EYE_LOW[3] = {0.0f, 0.5f, -0.4f};
constexpr float EYE_HIGH[3] = {0.0f, 1.058383f, -1.19337f};

SceneSettings scene_settings = {
    110.0f, // fov
    0.0f,   // first_person_height
    0.0f,   // first_person_angle
    1,      // lens_flare
    10.0f,  // ghost_fade_distance
    0,      // hide_rider
    8,      // billboard_optimize_lookahead
    50,     // model_detail
    0,      // fugly_mode
    0,      // print_orientation
    0,      // verbosity
};

float camera_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Half the view's size at distance 1, so both are tangents. The defaults fit a 4:3 view 90 degrees
// wide; scene_set_projection replaces them.
float view_half_width = 1.0f;
float view_half_height = 0.75f;
float model_alpha = 1.0f;
float listener_velocity[3];
int32_t billboards_drawn;
int32_t texture_binds;
void (*scene_race_info_hook)(SceneRaceInfo *out) = nullptr;
void (*scene_riders_hook)(SceneRiderPass pass, int32_t viewed_slot,
                          const float camera[3]) = nullptr;
// Returns the number of points in line i, 0 to skip that line, or a negative number to end the
// list. The stride counts floats, not bytes.
int32_t (*scene_robot_line_hook)(int32_t i, const float **points, int32_t *stride) = nullptr;

// Kept so that scene_draw_world can rebuild the projection by itself. Both are zero, giving an
// empty viewport, until scene_set_projection has run with the real size.
static struct {
    float window_width;
    float window_height;
} scene;

static void draw_sky_box();
static void set_light();
static void terrain_pass();
static void draw_robot_lines(const float camera[3]);
static void bind_statue_maps(const Statue *s, uint32_t *bound_n, uint32_t *bound_s,
                             ShaderSlot *program);

// The fov is the horizontal angle of a 4:3 view. Wider windows keep the 4:3 height and gain width;
// the others keep the width and change height. With fov 110, tan(55 degrees) = 1.428, so 4:3 gives
// 1.428 by 1.071 and 16:9 gives 1.904 by 1.071.
void scene_view_extents(float fov, float width, float height, float *half_width,
                        float *half_height) {
    float a = float(fov * SCENE_PI / 360.0);
    if (height > 0.0f && width / height > 4.0f / 3.0f) {
        *half_height = std::tan(a) * 0.75f;
        *half_width = (width / height) * *half_height;
    } else {
        *half_width = std::tan(a);
        *half_height = width > 0.0f ? (height / width) * *half_width : *half_width;
    }
}

void scene_set_projection(float width, float height) {
    scene.window_width = width;
    scene.window_height = height;
    glViewport(0, 0, GLsizei(width), GLsizei(height));
    scene_view_extents(scene_settings.fov, width, height, &view_half_width, &view_half_height);
    float x = view_half_width, y = view_half_height;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // glFrustum wants the extents on the near plane. Dividing by 4 brings them from distance 1 to
    // 0.25, the near distance built into scene_depth_to_linear, so a new near distance must change
    // all of these together.
    glFrustum(-x / 4, x / 4, -y / 4, y / 4, SCENE_NEAR, SCENE_FAR);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void scene_draw_world(const float position[3], const float rotation[9], int32_t viewed_slot) {
    model_begin_frame();
    billboards_drawn = 0;
    texture_binds = 0;
    shader_begin_frame();

    // Stays all zero without a hook, so texture animations are then held at tick 0.
    SceneRaceInfo info = {};
    if (scene_race_info_hook)
        scene_race_info_hook(&info);
    if (scene_race_info_hook && gate_sequence && first_lap_gates + lap_gates > 0)
        scene_animate_track(&info);
    tex_update_anims(info.race_tick);

    model_set_camera(position);
    for (int k = 0; k < 9; k++)
        camera_matrix[k] = rotation[k];
    if (terrain) {
        terrain_set_view(terrain, position, rotation);
        if (terrain->heights)
            terrain_update_textures(terrain);
    }

    // Run again each frame with the stored size so that a changed fov takes effect.
    scene_set_projection(scene.window_width, scene.window_height);
    GLfloat m[16] = {};
    // Rotation is row-major and turns camera axes into world axes. Writing its rows as OpenGL
    // columns transposes it, which for a rotation is the inverse: world to eye.
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++)
            m[j * 4 + i] = rotation[j * 3 + i];
    m[15] = 1.0f;
    glLoadIdentity();
    glMultMatrixf(m);
    if (scene_shaders_on())
        shader_set_envmat(rotation);

    glEnable(GL_DEPTH_TEST);
    // The sky must pass whatever the depth test would say; GL_LEQUAL takes over below, once the
    // terrain is down.
    glDepthFunc(GL_ALWAYS);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glDisable(GL_LIGHTING);
    if (scene_settings.fugly_mode) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        // Colour needs no clearing here because the sky box paints over the old frame. Fugly mode
        // has no sky and clears both.
        glClear(GL_DEPTH_BUFFER_BIT);
        draw_sky_box();
    }
    bool fog = fog_density > 0.0f;
    // Enabled after the sky box, which therefore stays unfogged.
    if (fog)
        glEnable(GL_FOG);
    // The translation waits until the sky is drawn: the sky turns with the camera but never gets
    // nearer.
    glTranslatef(-position[0], -position[1], -position[2]);
    terrain_pass();

    // OpenGL transforms a light position by the current modelview matrix, so the view rotation
    // must be loaded by now.
    set_light();
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GEQUAL, SCENE_ALPHA_REF);
    if (scene_riders_hook)
        scene_riders_hook(SCENE_RIDERS_OPAQUE, viewed_slot, position);
    scene_draw_statues(position);
    glDisable(GL_ALPHA_TEST);
    if (billboard_list.data && billboard_list.count > 0)
        scene_draw_billboards(rotation, position);
    // Ghosts follow the statues and billboards, so whatever they blend lands on top of those.
    if (scene_riders_hook)
        scene_riders_hook(SCENE_RIDERS_GHOSTS, viewed_slot, position);
    if (scene_shaders_on())
        shader_use(SHADER_FIXED);
    if (scene_settings.verbosity == 2 && scene_robot_line_hook)
        draw_robot_lines(position);

    if (fog)
        glDisable(GL_FOG);
    // Flare quads are given in eye coordinates, hence the identity matrix, and must not be hidden
    // by the scene's depth, hence GL_ALWAYS.
    glLoadIdentity();
    glDepthFunc(GL_ALWAYS);
    scene_draw_lens_flares(position, rotation);
}

// Gives the eye in world coordinates and a row-major 3x3 rotation whose columns are the camera's
// axes. The body itself is only read.
void scene_body_camera(dBodyID body, float eye[3], float rotation[9]) {
    float h = scene_settings.first_person_height;
    float local[3];
    // A straight blend, not clamped: height 0.5 gives (0, 0.779, -0.797), and values outside 0 to
    // 1 run on past A or B.
    for (int k = 0; k < 3; k++)
        local[k] = EYE_LOW[k] + (EYE_HIGH[k] - EYE_LOW[k]) * h;
    dVector3 p;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], p);
    const dReal *r = dBodyGetRotation(body);
    for (int k = 0; k < 3; k++) {
        eye[k] = float(p[k]);
        // ODE pads each matrix row to four values, hence k * 4 on the right and k * 3 on the left.
        for (int j = 0; j < 3; j++)
            rotation[k * 3 + j] = float(r[k * 4 + j]);
    }
    float q = float(scene_settings.first_person_angle * SCENE_PI / 180.0);
    float c = std::cos(q), s = std::sin(q);
    // Pitches the camera about its own x axis by mixing columns 1 and 2. The view runs along minus
    // column 2, so a positive angle looks down: at 90 degrees column 2 becomes the old column 1.
    for (int k = 0; k < 3; k++) {
        float m1 = rotation[k * 3 + 1], m2 = rotation[k * 3 + 2];
        rotation[k * 3 + 1] = m1 * c - m2 * s;
        rotation[k * 3 + 2] = m1 * s + m2 * c;
    }
}

void scene_draw_from_body(dBodyID body, int32_t viewed_slot) {
    float eye[3], rot[9];
    scene_body_camera(body, eye, rot);
    if (scene_settings.print_orientation) {
        SceneRaceInfo info = {};
        if (scene_race_info_hook)
            scene_race_info_hook(&info);
        const dReal *r = dBodyGetRotation(body);
        // The axes printed are columns 0 and 2 of the body's rotation, without the first-person
        // pitch. Ticks become seconds at 128 per second, so tick 256 prints t=2.
        std::printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n",
                    info.race_tick / 128.0, eye[0], eye[1], eye[2], double(r[0]), double(r[4]),
                    double(r[8]), double(r[2]), double(r[6]), double(r[10]));
    }
    const dReal *v = dBodyGetLinearVel(body);
    for (int k = 0; k < 3; k++)
        listener_velocity[k] = float(v[k]);
    scene_draw_world(eye, rot, viewed_slot);
}

// Two passes over the list: lit statues first, then the chrome parts added on top. The depth
// function must let equal depths pass, as GL_LEQUAL does, or the second pass would vanish behind
// the first.
void scene_draw_statues(const float camera[3]) {
    if (!statue_list.data || statue_list.count == 0)
        return;
    const float white[4] = {1.0f, 1.0f, 1.0f, model_alpha};
    glMaterialfv(GL_FRONT, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    bool shaders = scene_shaders_on();
    ShaderSlot program = SHADER_LIT;
    if (shaders)
        shader_use(program);
    // Zero means nothing bound. Statues without a texture are skipped, so the first one drawn
    // always binds its own.
    uint32_t bound = 0, bound_n = 0, bound_s = 0;
    for (int32_t i = 0; i < statue_list.count; i++) {
        Statue *s = static_cast<Statue *>(util_grow_at(&statue_list, i));
        if (!s->model || !s->texture)
            continue;
        if (s->texture != bound) {
            glBindTexture(GL_TEXTURE_2D, s->texture);
            bound = s->texture;
            texture_binds++;
        }
        if (shaders)
            bind_statue_maps(s, &bound_n, &bound_s, &program);
        scene_draw_statue(s, camera, 0);
    }
    // Units 1 and 2 are switched off again so that later drawing doesn't pick up the last statue's
    // maps.
    if (shaders && (bound_n || bound_s)) {
        if (bound_s)
            scene_bind_unit(2, 0);
        scene_bind_unit(1, 0);
    }

    // Chrome: the sky reflected additively over the lit statues.
    if (shaders)
        shader_use(SHADER_ENV);
    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, sky_env_texture);
    texture_binds++;
    bool unit1 = false;
    for (int32_t i = 0; i < statue_list.count; i++) {
        Statue *s = static_cast<Statue *>(util_grow_at(&statue_list, i));
        if (!s->model || !s->texture || !model_has_chrome(s->model))
            continue;
        if (shaders) {
            // Called even when normal_map is 0, which clears unit 1, so a plain statue can't
            // inherit the map of the one before.
            scene_bind_unit(1, s->normal_map);
            unit1 = unit1 || s->normal_map;
            shader_use(s->normal_map ? SHADER_NORM_ENV : SHADER_ENV);
        }
        scene_draw_statue(s, camera, 1);
    }
    if (unit1)
        scene_bind_unit(1, 0);
    glDisable(GL_BLEND);
    if (shaders)
        shader_use(SHADER_FIXED);
}

// Both passes call this with the same camera, so culling and turning come out alike and the chrome
// lies exactly on the lit surface.
void scene_draw_statue(Statue *s, const float camera[3], int chrome_pass) {
    float d[3] = {camera[0] - s->x, camera[1] - s->y, camera[2] - s->z};
    float dist2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    int32_t detail = scene_settings.model_detail;
    if (detail <= 10) {
        // The drawing distance grows with the square of the detail: 5 gives 500 units, 10 gives
        // 2000. Above 10 there is no limit. Squares are compared to avoid a root.
        float limit = 20.0f * float(detail * detail);
        if (dist2 > limit * limit)
            return;
    }
    glPushMatrix();
    glTranslatef(s->x, s->y, s->z);
    if (s->face_distance != 0.0f) {
        float reach = s->face_distance - model_lod_bias;
        // Beyond the face distance the statue turns about the vertical axis. With scale 1, bias 0
        // and a face distance of 32, turning starts past 32 units.
        if (model_lod_scale * model_lod_scale * dist2 > reach * reach) {
            // x = up x d, y = up, z = x x up: the statue turned to the camera.
            float x[3] = {d[2], 0.0f, -d[0]};
            float len = std::sqrt(x[0] * x[0] + x[2] * x[2]);
            // A camera straight above or below gives no direction, so the previous rotation is
            // kept.
            if (len > 0.0f) {
                x[0] /= len;
                x[2] /= len;
                float z[3] = {-x[2], 0.0f, x[0]};
                float axes[3][3] = {{x[0], x[1], x[2]}, {0, 1, 0}, {z[0], z[1], z[2]}};
                // The axes go into the columns of s->rot itself, so the last turn remains when the
                // camera comes closer, until statue_reseat sets the rotation anew.
                for (int r = 0; r < 3; r++)
                    for (int c = 0; c < 3; c++)
                        s->rot[r * 3 + c] = axes[c][r];
            }
        }
    }
    GLfloat m[16] = {};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[c * 4 + r] = s->rot[r * 3 + c];
    m[15] = 1.0f;
    glMultMatrixf(m);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    float pos[3] = {s->x, s->y, s->z};
    if (chrome_pass)
        model_draw_chrome_static(s->model, camera, pos, s->rot);
    else
        model_draw_static(s->model, camera, pos, s->rot);
    glPopMatrix();
}

void scene_count_texture_bind() {
    texture_binds++;
}

// Undoes the perspective depth for near 0.25 and far 5000: 1250 is their product, 4999.75 their
// difference and 0.00020001 its inverse. Window depth 0 gives 0 and 1 gives 1, but 0.5 gives only
// about 0.00005, a point 0.5 units away.
float scene_depth_to_linear(float z) {
    return (1250.0f / (5000.0f - 4999.75f * z) - 0.25f) * 0.00020001f;
}

// Normal maps sit on unit 1, so shaders alone are not enough: a second unit and the call that
// selects it are needed too.
int scene_shaders_on() {
    return gl_has_fragment_shader && gl_texture_units > 1 && glext_fn.ActiveTextureARB;
}

void scene_bind_unit(int32_t unit, uint32_t tex) {
    if (!glext_fn.ActiveTextureARB || unit >= gl_texture_units)
        return;
    glext_fn.ActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
    if (tex) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, tex);
        texture_binds++;
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    // Unit 0 is made active again because the other drawing code here binds textures without
    // choosing a unit.
    glext_fn.ActiveTextureARB(GL_TEXTURE0_ARB);
}

// ---- internal functions ----

// The five faces, north = -z, east = +x, in the order of sky_textures.
static void draw_sky_box() {
    // Corners run counter-clockwise as seen from inside the cube, since back faces are culled.
    static const float corners[LIGHTING_SKY_FACES][4][3] = {
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
        {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
        {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
        {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
    };
    // Inset by 1/128, the centre of the edge texel in a 64-texel image, so that filtering doesn't
    // blend in the opposite edge and show a seam.
    static const float uv[4][2] = {
        {1.0f / 128, 1.0f / 128},
        {1.0f / 128, 127.0f / 128},
        {127.0f / 128, 127.0f / 128},
        {127.0f / 128, 1.0f / 128},
    };
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glPushMatrix();
    // A corner lies at 1.73 times the scale, and that distance has to stay within SCENE_FAR.
    glScalef(SCENE_SKY_SCALE, SCENE_SKY_SCALE, SCENE_SKY_SCALE);
    for (int f = 0; f < LIGHTING_SKY_FACES; f++) {
        glBindTexture(GL_TEXTURE_2D, sky_textures[f]);
        texture_binds++;
        glBegin(GL_QUADS);
        for (int c = 0; c < 4; c++) {
            glTexCoord2f(uv[c][0], uv[c][1]);
            glVertex3fv(corners[f][c]);
        }
        glEnd();
    }
    glPopMatrix();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

static void set_light() {
    const Lighting &l = scene_light;
    // The final 0 makes this a direction, so the sun is equally far from everything and the
    // camera's translation has no effect on it.
    const float pos[4] = {l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], 0.0f};
    const float amb[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1.0f};
    const float sun[4] = {l.sun_color[0], l.sun_color[1], l.sun_color[2], 1.0f};
    const float global[4] = {l.global_ambient[0], l.global_ambient[1], l.global_ambient[2], 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, pos);
    glLightfv(GL_LIGHT0, GL_AMBIENT, amb);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
    glLightfv(GL_LIGHT0, GL_SPECULAR, sun);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glEnable(GL_LIGHT0);
}

static void terrain_pass() {
    // Fewer than two heights a side can't form a single cell.
    if (!terrain || !terrain->heights || terrain->grid_size < 2)
        return;
    terrain_draw(terrain);
}

// Each line as a strip fading out with the squared distance from the camera.
static void draw_robot_lines(const float camera[3]) {
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    const float *points = nullptr;
    int32_t stride = 3;
    // Points and stride keep their last values between calls, so a hook that leaves them alone
    // reuses those of the previous line.
    for (int32_t i = 0;; i++) {
        int32_t n = scene_robot_line_hook(i, &points, &stride);
        if (n < 0)
            break;
        if (n == 0 || !points)
            continue;
        glBegin(GL_LINE_STRIP);
        for (int32_t k = 0; k < n; k++) {
            const float *p = points + int64_t(k) * stride;
            float d[3] = {p[0] - camera[0], p[1] - camera[1], p[2] - camera[2]};
            // Opacity is 0.9 at 10 units and 0.1 at 30, then stays at 0.0625 from about 30.6, so
            // distant lines never vanish altogether.
            float a = 1.0f - 0.001f * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            glColor4f(1.0f, 1.0f, 1.0f, a < 0.0625f ? 0.0625f : (a > 1.0f ? 1.0f : a));
            glVertex3fv(p);
        }
        glEnd();
    }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// Normal and specular maps of a statue on units 1 and 2, and the lit
// program that fits them, changed only when a map changed.
static void bind_statue_maps(const Statue *s, uint32_t *bound_n, uint32_t *bound_s,
                             ShaderSlot *program) {
    bool changed = false;
    if (s->normal_map != *bound_n) {
        scene_bind_unit(1, s->normal_map);
        *bound_n = s->normal_map;
        changed = true;
    }
    if (s->specular_map != *bound_s) {
        scene_bind_unit(2, s->specular_map);
        *bound_s = s->specular_map;
        changed = true;
    }
    // The caller keeps the program between statues, so with unchanged maps the right one is
    // already in use.
    if (!changed)
        return;
    *program =
        s->specular_map ? SHADER_NORM_SPEC_LIT : (s->normal_map ? SHADER_NORM_LIT : SHADER_LIT);
    shader_use(*program);
}
