// Bike and rider drawing: the six rigid bike parts at their bodies' poses,
// the skinned rider posed by the bones, the head, the number plates and the
// additive chrome pass, for the scene's frame. Reads the rider only; needs
// the context, the model drawing and the scene's frame globals.
#include "bike/bikedraw.h"

#include "assets/glext.h"
#include "assets/model.h"
#include "assets/shader.h"
#include "bike/rider.h"
#include "track/lighting.h"
#include "track/scene.h"

namespace {

// One rigid part: a model on a body with the normal map of its skin.
struct Part {
    Model *model;
    RiderBody body;
    uint32_t normal_map;
};

// The rider's pose for one draw. The bones hold usable values only once posed is set, and
// draw_skinned skips the model until then.
struct Pose {
    BikedrawFrame body;
    BikedrawBones bones;
    bool posed;
};

// A null model is simply skipped, which is how the first-person view leaves parts out of the
// lists. The matrix pushed by bikedraw_push_body is popped here.
void draw_rigid(Model *model, dBodyID body, const float camera[3], bool chrome) {
    if (!model || (chrome && !model_has_chrome(model)))
        return;
    BikedrawFrame f = bikedraw_push_body(body);
    if (chrome)
        model_draw_chrome_static(model, camera, f.position, f.rotation);
    else
        model_draw_static(model, camera, f.position, f.rotation);
    glPopMatrix();
}

// The bones are already in world space, so unlike draw_rigid this leaves the modelview matrix
// alone and passes the body pose to the model code.
void draw_skinned(Model *model, const Rider *r, const Pose &p, const float camera[3], bool chrome) {
    if (!model || !p.posed || (chrome && !model_has_chrome(model)))
        return;
    // A bike without a skeleton of its own falls back to the built-in one; both are passed as flat
    // arrays of x, y, z triples.
    const float *pivots = r->info.skeleton ? &r->info.skeleton[0][0] : &rider_skeleton[0][0];
    if (chrome)
        model_draw_chrome(model, camera, p.body.position, p.body.rotation, pivots,
                          &p.bones.translations[0][0], &p.bones.matrices[0][0], BIKEINFO_BONES);
    else
        model_draw(model, camera, p.body.position, p.body.rotation, pivots,
                   &p.bones.translations[0][0], &p.bones.matrices[0][0], BIKEINFO_BONES);
}

void draw_head(Model *model, const BikedrawFrame &head, const float camera[3], bool chrome) {
    if (!model || (chrome && !model_has_chrome(model)))
        return;
    glPushMatrix();
    glTranslatef(head.position[0], head.position[1], head.position[2]);
    // OpenGL wants column-major matrices, so element (r, c) goes to m[c * 4 + r]: rotation[1], row
    // 0 and column 1, lands in m[4].
    GLfloat m[16] = {};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[c * 4 + r] = head.rotation[r * 3 + c];
    m[15] = 1.0f;
    glMultMatrixf(m);
    if (chrome)
        model_draw_chrome_static(model, camera, head.position, head.rotation);
    else
        model_draw_static(model, camera, head.position, head.rotation);
    glPopMatrix();
}

// Draws the rider's line points, the current one larger in height offset and white, the others
// grey, or blue where the speed is negative. Texturing and blending are switched off and stay off
// afterwards.
void draw_line_points(const Rider *r) {
    if (!r->line_points.data || r->line_points.count == 0)
        return;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBegin(GL_QUADS);
    // bikedraw_point_squares only emits colours and vertices, so one glBegin covers the whole
    // loop.
    for (int32_t i = 0; i < r->line_points.count; i++) {
        const LinePoint *p = static_cast<const LinePoint *>(util_grow_at(&r->line_points, i));
        const float at[3] = {p->x, p->y, p->z};
        static const float white[3] = {1, 1, 1}, grey[3] = {0.5f, 0.5f, 0.5f},
                           blue[3] = {0.5f, 0.5f, 1.0f};
        if (i == r->line_point_index)
            bikedraw_point_squares(at, white, 0.25f);
        else
            bikedraw_point_squares(at, p->speed >= 0.0f ? grey : blue, 0.125f);
    }
    glEnd();
}

// The winding depends on the side: with up the corners run counter-clockwise seen from above,
// otherwise seen from below. Drawing both keeps a square visible from either side with back faces
// culled.
void square(float x, float y, float z, float h, bool up) {
    if (up) {
        glVertex3f(x - h, y, z - h);
        glVertex3f(x - h, y, z + h);
        glVertex3f(x + h, y, z + h);
        glVertex3f(x + h, y, z - h);
    } else {
        glVertex3f(x - h, y, z - h);
        glVertex3f(x + h, y, z - h);
        glVertex3f(x + h, y, z + h);
        glVertex3f(x - h, y, z + h);
    }
}

} // namespace

void bikedraw_draw_rider(Rider *r, BikedrawMode mode, const float camera[3]) {
    // A crashed rider counts as seen from outside, so the parts hidden in first person come back
    // for as long as crash_countdown is not zero.
    bool first_person = mode != BIKEDRAW_ORDINARY && r->crash_countdown == 0;
    bool shaders = scene_shaders_on();
    // The tilted body frame is computed once and shared by the arms, legs, pelvis and head, which
    // would come apart if they used different frames.
    Pose pose = {bikedraw_rider_frame(r), {}, false};

    glEnable(GL_LIGHTING);
    const float white[4] = {1.0f, 1.0f, 1.0f, model_alpha};
    glMaterialfv(GL_FRONT, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1.0f, 1.0f, 1.0f, model_alpha);

    // First person leaves out the lower fork, the swingarm and the rear wheel. The frame, upper
    // fork and front wheel are still drawn.
    const Part bike[] = {
        {r->frame_model, RIDER_FRAME, r->bike_tex_norm},
        {r->fork_upper_model, RIDER_FORK_UPPER, r->bike_tex_norm},
        {first_person ? nullptr : r->fork_lower_model, RIDER_FORK_LOWER, r->bike_tex_norm},
        {first_person ? nullptr : r->swingarm_model, RIDER_SWINGARM, r->bike_tex_norm},
    };
    const Part wheels[] = {
        {r->front_wheel_model, RIDER_FRONT_WHEEL, r->wheel_tex_norm},
        {first_person ? nullptr : r->rear_wheel_model, RIDER_REAR_WHEEL, r->wheel_tex_norm},
    };
    // Parts are grouped by skin, so that one bind serves the whole bike list and another both
    // wheels.
    bikedraw_bind_skin(r->bike_tex, r->bike_tex_norm, r->bike_tex_spec);
    for (const Part &p : bike)
        draw_rigid(p.model, r->body[p.body], camera, false);
    bikedraw_bind_skin(r->wheel_tex, r->wheel_tex_norm, r->wheel_tex_spec);
    for (const Part &p : wheels)
        draw_rigid(p.model, r->body[p.body], camera, false);

    Model *body_model = nullptr;
    // Without a body model nothing is posed, and posed stays false for the skinned number plate
    // further down.
    if (mode != BIKEDRAW_VIEWED_HIDDEN && r->body_model) {
        bikedraw_pose_arms(r, &pose.body, &pose.bones);
        bikedraw_pose_legs(r, &pose.body, &pose.bones);
        bikedraw_pose_pelvis(r, &pose.body, &pose.bones);
        pose.posed = true;
        // The viewed rider uses the first-person body if there is one, otherwise the ordinary one.
        // The choice is kept so that the chrome pass draws the same model.
        body_model =
            mode == BIKEDRAW_VIEWED_SHOWN && r->body_fp_model ? r->body_fp_model : r->body_model;
        bikedraw_bind_skin(r->rider_tex, r->rider_tex_norm, r->rider_tex_spec);
        draw_skinned(body_model, r, pose, camera, false);
    }
    BikedrawFrame head = {};
    // The head is drawn in ordinary mode only; its pose is kept for the chrome pass.
    if (mode == BIKEDRAW_ORDINARY && r->head_model) {
        bikedraw_bind_skin(r->head_tex, r->head_tex_norm, r->head_tex_spec);
        head = bikedraw_head_pose(r, &pose.body);
        draw_head(r->head_model, head, camera, false);
    }
    bikedraw_bind_skin(r->plate_tex, 0, 0);
    draw_rigid(r->front_plate_model, r->body[RIDER_FORK_UPPER], camera, false);
    draw_rigid(r->side_plates_model, r->body[RIDER_FRAME], camera, false);
    // This plate is skinned with the body's bones, so it appears only if the body was posed above.
    if (mode == BIKEDRAW_ORDINARY)
        draw_skinned(r->rider_plate_model, r, pose, camera, false);

    // Chrome: the sky reflected additively over the lit parts.
    glDisable(GL_LIGHTING);
    // Source and target are added unscaled, so chrome can only brighten what the lit pass left and
    // model_alpha no longer fades it through blending.
    glBlendFunc(GL_ONE, GL_ONE);
    // The chrome shaders get a normal map on unit 1 only, so the specular map is released from
    // unit 2.
    if (shaders)
        scene_bind_unit(2, 0);
    // Bound once for the whole pass: bikedraw_bind_chrome changes only unit 1 and the shader.
    glBindTexture(GL_TEXTURE_2D, sky_env_texture);
    for (const Part &p : bike) {
        if (p.model && model_has_chrome(p.model)) {
            bikedraw_bind_chrome(p.normal_map);
            draw_rigid(p.model, r->body[p.body], camera, true);
        }
    }
    for (const Part &p : wheels) {
        // In first person the front wheel is drawn lit but gets no chrome.
        if (!first_person && p.model && model_has_chrome(p.model)) {
            bikedraw_bind_chrome(p.normal_map);
            draw_rigid(p.model, r->body[p.body], camera, true);
        }
    }
    if (body_model && model_has_chrome(body_model)) {
        bikedraw_bind_chrome(r->rider_tex_norm);
        draw_skinned(body_model, r, pose, camera, true);
    }
    bool fp_body = mode == BIKEDRAW_VIEWED_SHOWN && r->body_fp_model;
    // The conditions must include those under which the head was posed above, or it would be drawn
    // with an all-zero frame.
    if (body_model && !fp_body && mode == BIKEDRAW_ORDINARY && r->head_model &&
        model_has_chrome(r->head_model)) {
        bikedraw_bind_chrome(r->head_tex_norm);
        draw_head(r->head_model, head, camera, true);
    }
    Model *plates[2] = {r->front_plate_model, r->side_plates_model};
    RiderBody plate_bodies[2] = {RIDER_FORK_UPPER, RIDER_FRAME};
    for (int i = 0; i < 2; i++) {
        if (plates[i] && model_has_chrome(plates[i])) {
            bikedraw_bind_chrome(0);
            draw_rigid(plates[i], r->body[plate_bodies[i]], camera, true);
        }
    }
    if (mode == BIKEDRAW_ORDINARY && r->rider_plate_model &&
        model_has_chrome(r->rider_plate_model)) {
        bikedraw_bind_chrome(0);
        draw_skinned(r->rider_plate_model, r, pose, camera, true);
    }
    // Releases the last normal map and returns to the fixed shader before the untextured debug
    // squares.
    if (shaders) {
        scene_bind_unit(1, 0);
        shader_use(SHADER_FIXED);
    }
    glBindTexture(GL_TEXTURE_2D, sky_env_texture);
    if (scene_settings.verbosity >= 2)
        draw_line_points(r);
    // Undoes the colours set by the squares and model_alpha. Lighting is still off and the blend
    // function still additive on return, so later drawing must set its own.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// Leaves one matrix pushed, which the caller must pop. The frame is returned because the model
// code also needs the pose.
BikedrawFrame bikedraw_push_body(dBodyID body) {
    BikedrawFrame f = bikedraw_body_frame(body);
    glPushMatrix();
    glTranslatef(f.position[0], f.position[1], f.position[2]);
    GLfloat m[16] = {};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            m[c * 4 + r] = f.rotation[r * 3 + c];
    m[15] = 1.0f;
    glMultMatrixf(m);
    return f;
}

void bikedraw_bind_skin(uint32_t texture, uint32_t normal_map, uint32_t specular_map) {
    if (scene_shaders_on()) {
        // A specular map counts only together with a normal map. With both, the shader is
        // SHADER_NORM_SPEC_LIT; with a normal map alone, SHADER_NORM_LIT; otherwise SHADER_LIT,
        // even if a specular map was given.
        scene_bind_unit(2, normal_map && specular_map ? specular_map : 0);
        scene_bind_unit(1, normal_map);
        shader_use(normal_map && specular_map ? SHADER_NORM_SPEC_LIT
                                              : (normal_map ? SHADER_NORM_LIT : SHADER_LIT));
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    scene_count_texture_bind();
}

// Does nothing without shaders; the sky texture then works through the fixed pipeline.
void bikedraw_bind_chrome(uint32_t normal_map) {
    if (!scene_shaders_on())
        return;
    scene_bind_unit(1, normal_map);
    shader_use(normal_map ? SHADER_NORM_ENV : SHADER_ENV);
}

// Must be called between glBegin(GL_QUADS) and glEnd. Black squares of half-width 1.5 lie at the
// point and coloured ones of half-width 1 are offset by height above and below, so from either
// side a black border of 0.5 shows.
void bikedraw_point_squares(const float p[3], const float colour[3], float height) {
    glColor3f(0.0f, 0.0f, 0.0f);
    square(p[0], p[1], p[2], 1.5f, true);
    square(p[0], p[1], p[2], 1.5f, false);
    glColor3fv(colour);
    square(p[0], p[1] + height, p[2], 1.0f, true);
    square(p[0], p[1] - height, p[2], 1.0f, false);
}
