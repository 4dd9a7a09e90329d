// Chase and free cameras: their per-tick motion under the riding keys, their
// placement for each drawn frame and the smoothed ground height both keep
// clear of. Owns the camera state for the whole run; reads the terrain and
// the viewed rider's frame body.
#include "frontend/camera.h"

#include <cmath>

#include <ode/ode.h>

#include "assets/mathutil.h"
#include "bike/rider.h"
#include "frontend/bind.h"
#include "race/race.h"
#include "track/scene.h"
#include "track/terrain.h"

// Turns rider-control totals and the motion of an ODE body into camera positions and 3x3
// rotations. The step functions run once per tick and change only the orbit or free camera they
// are given; the view functions then read that state and build a CameraView without changing it.
// Both cameras call camera_ground_height, the free one while it moves and the chase one for each
// view. A rotation holds the right, up and back axes as columns, and yaw or orbit angles are kept
// within half a turn by wrap.
constexpr float CAMERA_PI = 3.14159265358979f;
// Length of one tick in seconds; the step functions must run 128 times a second for their rates to
// hold.
constexpr float CAMERA_DT = 1.0f / 128.0f;
constexpr float CAMERA_TRACK_DAB = 0.125f; // sit/dab total that makes the free camera track
constexpr float CAMERA_KEY_DOWN = 0.5f;    // a key total counted as held
constexpr float CAMERA_ZOOM_STEP = 1.0f / 64.0f;
constexpr float CAMERA_BLEND_LOW = 10.0f;  // ft/s: pure heading up to here
constexpr float CAMERA_BLEND_HIGH = 30.0f; // ft/s: pure direction of travel from here

// Point the chase camera looks at, in the frame body's own coordinates, so it turns with the bike.
float chase_center[3] = {0.0f, 2.52f, 0.52f};
ChaseOrbit chase_orbit = {0.0f, CAMERA_CHASE_DISTANCE, CAMERA_CHASE_HEIGHT};
FreeCam free_cam;
// Non-zero keeps the chase camera behind the bike's heading at any speed, without the blend
// towards the direction of travel.
int32_t rigid_camera = 0;

static float wrap(float a);
static float towards_zero(float v, float step);
static void set_columns(float rotation[9], const float right[3], const float up[3],
                        const float back[3]);

// Weighted mean of the height samples around (x, z): weight 1 inside radius r, falling linearly to
// 0 over one more cell. With r = 4 and cells of 2, a sample at distance 5 weighs (6 - 5) / 2 =
// 0.5. The taper lets samples fade in and out as the camera moves, so the result has no jumps.
// Without a usable terrain the height is 0.
float camera_ground_height(float x, float z, float r) {
    const Terrain *t = terrain;
    if (!t || !t->heights || t->grid_size < 1 || !(t->cell_size > 0.0f))
        return 0.0f;
    float c = t->cell_size;
    int32_t u = t->grid_size;
    auto sample = [&](int64_t i, int64_t j) {
        // Indexes beyond the field reuse the border sample, so the ground continues level past
        // each edge.
        i = i < 0 ? 0 : (i >= u ? u - 1 : i);
        j = j < 0 ? 0 : (j >= u ? u - 1 : j);
        return t->heights[j * u + i];
    };
    // Far outside the field every point reads the border: clamp the window.
    float lo_x = std::floor((x - r) / c), hi_x = std::ceil((x + r) / c);
    // Rounding outwards takes in each sample closer than r + c, hence all that can get weight.
    float lo_z = std::floor((z - r) / c), hi_z = std::ceil((z + r) / c);
    // Limits the work for a huge radius. The negated form also catches NaN, which must not reach
    // the integer casts.
    if (!(hi_x - lo_x < 4096.0f) || !(hi_z - lo_z < 4096.0f))
        return sample(0, 0);
    int64_t i0 = int64_t(lo_x), i1 = int64_t(hi_x), j0 = int64_t(lo_z), j1 = int64_t(hi_z);
    double sum = 0.0, weights = 0.0;
    for (int64_t j = j0; j <= j1; j++) {
        for (int64_t i = i0; i <= i1; i++) {
            float dx = float(i) * c - x, dz = float(j) * c - z;
            float e = dx * dx + dz * dz;
            float w = 0.0f;
            if (e < r * r)
                w = 1.0f;
            else if (e < (r + c) * (r + c))
                w = (r + c - std::sqrt(e)) / c;
            if (w > 0.0f) {
                sum += double(w) * sample(i, j);
                weights += w;
            }
        }
    }
    // Guards the division; a strongly negative radius, for one, gives no sample any weight.
    if (weights <= 0.0)
        return sample(i0, j0);
    return float(sum / weights);
}

void camera_chase_orbit_step(ChaseOrbit *orbit, const float *totals) {
    // Full steer turns pi/512 per tick, which is 45 degrees a second or a full circle in 8
    // seconds.
    orbit->angle = wrap(orbit->angle + totals[CONTROL_STEER] * CAMERA_PI / 512.0f);
    if (totals[CONTROL_THROTTLE] > CAMERA_KEY_DOWN)
        orbit->distance = std::fmax(orbit->distance - CAMERA_ZOOM_STEP, CAMERA_MIN_ORBIT_DISTANCE);
    if (totals[CONTROL_FRONT_BRAKE] > CAMERA_KEY_DOWN)
        orbit->distance += CAMERA_ZOOM_STEP;
    orbit->height += CAMERA_DT * totals[CONTROL_SHIFT];
}

// Picks wanted yaw and pitch rates u and w, from the target while sit/dab is held and from the
// keys otherwise, then moves the real rates towards them and integrates. Both modes share that
// smoothing, so switching between them doesn't jerk the view.
void camera_free_step(FreeCam *cam, const float *totals, const CameraTarget *target, bool paused) {
    const float dt = CAMERA_DT;
    float u, w;
    if (totals[CONTROL_DAB] > CAMERA_TRACK_DAB && target) {
        const float *p = target->position, *v = target->velocity;
        float r[3], r2[3];
        for (int k = 0; k < 3; k++) {
            // Indexing from x needs x, y and z to be adjacent floats in this order in FreeCam.
            r[k] = p[k] - (&cam->x)[k];
            r2[k] = p[k] + v[k] * dt - (&cam->x)[k];
        }
        float a = std::atan2(r[0], r[2]), a2 = std::atan2(r2[0], r2[2]);
        // Rate at which the target's bearing changes, from its position now and one tick ahead.
        // The wrap keeps a bearing that crosses half a turn from looking like a full spin. When
        // paused the target stands still, whatever its velocity says.
        u = paused ? 0.0f : math_clampf(wrap(a2 - a) / dt, -2 * CAMERA_PI, 2 * CAMERA_PI);
        float e = wrap(a - cam->yaw);
        // If the target is already swinging towards the view direction, its rate is dropped and
        // only the error term acts. A rate of 1 with error 0.2 gives 1.2; with error -0.2 it gives
        // -0.2.
        if (u * e < 0.0f)
            u = 0.0f;
        u += math_clampf(e, -CAMERA_PI / 2, CAMERA_PI / 2);
        float b = std::atan2(r[1], std::sqrt(r[0] * r[0] + r[2] * r[2]));
        float b2 = std::atan2(r2[1], std::sqrt(r2[0] * r2[0] + r2[2] * r2[2]));
        w = paused ? 0.0f : math_clampf((b2 - b) / dt, -2 * CAMERA_PI, 2 * CAMERA_PI);
        float g = b - cam->pitch;
        if (w * g < 0.0f)
            w = 0.0f;
        w = g * CAMERA_PI / 4 + w;
    } else {
        u = totals[CONTROL_STEER] * 3 * CAMERA_PI / 8;
        w = totals[CONTROL_SHIFT] * CAMERA_PI / 4;
    }
    // The gap to the wanted rate shrinks by at most pi/128 per tick. From rest towards 1 rad/s the
    // first tick gives about 0.025, and the rate is reached after 41 ticks.
    cam->yaw_rate = towards_zero(cam->yaw_rate - u, CAMERA_PI * dt) + u;
    cam->yaw = wrap(cam->yaw + cam->yaw_rate * dt);
    cam->pitch_rate = towards_zero(cam->pitch_rate - w, CAMERA_PI * dt) + w;
    // Stops at straight up and straight down, so the view can't tip over backwards.
    cam->pitch = math_clampf(cam->pitch + cam->pitch_rate * dt, -CAMERA_PI / 2, CAMERA_PI / 2);

    if (totals[CONTROL_THROTTLE] > CAMERA_KEY_DOWN)
        cam->speed = std::fmin(cam->speed + CAMERA_FREE_ACCEL * dt, CAMERA_FREE_MAX_SPEED);
    if (totals[CONTROL_FRONT_BRAKE] > CAMERA_KEY_DOWN)
        cam->speed = std::fmax(cam->speed - CAMERA_FREE_ACCEL * dt, -CAMERA_FREE_MAX_SPEED);
    // Coasting also applies while a key is held, so it takes its share of the acceleration.
    // Negative speed flies backwards and decays the same way.
    cam->speed = towards_zero(cam->speed, CAMERA_FREE_COAST * dt);
    if (std::fabs(cam->speed) > 0.0001f) {
        float s = cam->speed * dt, cp = std::cos(cam->pitch);
        cam->x += s * std::sin(cam->yaw) * cp;
        cam->y += s * std::sin(cam->pitch);
        cam->z += s * std::cos(cam->yaw) * cp;
        // Checked after the move, at the new x and z, so flying into a hill lifts the camera over
        // it.
        cam->y = std::fmax(cam->y, camera_ground_height(cam->x, cam->z, CAMERA_GROUND_RADIUS) +
                                       CAMERA_FREE_CLEARANCE);
    }
}

CameraView camera_free_view(const FreeCam *cam) {
    CameraView v;
    v.position[0] = cam->x;
    v.position[1] = cam->y;
    v.position[2] = cam->z;
    float sy = std::sin(cam->yaw), cy = std::cos(cam->yaw);
    float sp = std::sin(cam->pitch), cp = std::cos(cam->pitch);
    // At yaw 0 and pitch 0 this gives right -x, up +y and back -z: the camera looks along +z,
    // matching the sin and cos used for the motion.
    const float right[3] = {-cy, 0.0f, sy};
    const float up[3] = {-sy * sp, cp, -cy * sp};
    const float back[3] = {-sy * cp, -sp, -cy * cp};
    set_columns(v.rotation, right, up, back);
    return v;
}

CameraView camera_chase_view(const float p[3], const float back_axis[3], const float velocity[3],
                             bool local, bool rigid, const ChaseOrbit *orbit) {
    float d[3];
    float distance = CAMERA_CHASE_DISTANCE, height = CAMERA_CHASE_HEIGHT;
    if (local) {
        // Heading and velocity are flattened to the ground plane, so wheelies and jumps don't
        // swing the camera up or down.
        float h[3] = {-back_axis[0], 0.0f, -back_axis[2]};
        float v[3] = {velocity[0], 0.0f, velocity[2]};
        float s = std::sqrt(v[0] * v[0] + v[2] * v[2]);
        for (int k = 0; k < 3; k++)
            d[k] = h[k];
        if (!rigid) {
            if (s < CAMERA_BLEND_HIGH) {
                // The factor 0.05 is 1 / (CAMERA_BLEND_HIGH - CAMERA_BLEND_LOW) and must change
                // with them. At 20 ft/s f is 0.5; as v is not normalised, its 20 ft/s far
                // outweighs the heading's length of at most 1, so travel dominates early in the
                // blend.
                float f = math_clampf((s - CAMERA_BLEND_LOW) * 0.05f, 0.0f, 1.0f);
                for (int k = 0; k < 3; k++)
                    d[k] = h[k] + (v[k] - h[k]) * f;
            } else {
                for (int k = 0; k < 3; k++)
                    d[k] = v[k];
            }
        }
    } else {
        // Angle 0 looks along -z, with the camera on the +z side of the point.
        d[0] = -std::sin(orbit->angle);
        d[1] = 0.0f;
        d[2] = -std::cos(orbit->angle);
        distance = orbit->distance;
        height = orbit->height;
    }
    float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(len > 0.0f) || !std::isfinite(len)) {
        // A bike pointing straight up or down has no heading: look north.
        d[0] = d[1] = 0.0f;
        d[2] = -1.0f;
        len = 1.0f;
    }
    CameraView view;
    for (int k = 0; k < 3; k++)
        view.position[k] = p[k] - d[k] / len * distance;
    float ground = camera_ground_height(view.position[0], view.position[2], CAMERA_GROUND_RADIUS);
    // d has no vertical part, so the height is set here alone. The floor uses the fixed chase
    // height, so an orbit lowered by the keys still stops that far above the ground. The rotation
    // is computed afterwards because it depends on this height.
    view.position[1] = std::fmax(p[1] + height, ground + CAMERA_CHASE_HEIGHT);
    camera_look_at(view.position, p, view.rotation);
    return view;
}

CameraView camera_chase_rider(Rider *rider, bool local) {
    dBodyID frame = rider->body[RIDER_FRAME];
    dVector3 pw;
    dBodyGetRelPointPos(frame, chase_center[0], chase_center[1], chase_center[2], pw);
    const dReal *r = dBodyGetRotation(frame);
    const dReal *v = dBodyGetLinearVel(frame);
    const float p[3] = {float(pw[0]), float(pw[1]), float(pw[2])};
    // ODE stores a rotation as three rows of four values, so 2, 6 and 10 are the third column, the
    // body's z axis in world space.
    const float back[3] = {float(r[2]), float(r[6]), float(r[10])};
    const float vel[3] = {float(v[0]), float(v[1]), float(v[2])};
    return camera_chase_view(p, back, vel, local, rigid_camera != 0, &chase_orbit);
}

// Builds the axes from the back vector b: right is world up cross b, and up is b cross right. From
// (0, 0, 10) towards the origin b is (0, 0, 1), right (1, 0, 0) and up (0, 1, 0), the identity.
void camera_look_at(const float position[3], const float target[3], float rotation[9]) {
    float b[3] = {position[0] - target[0], position[1] - target[1], position[2] - target[2]};
    float len = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    // Position and target coincide: look along -z instead of dividing by zero.
    if (!(len > 0.0f)) {
        b[0] = b[1] = 0.0f;
        b[2] = 1.0f;
        len = 1.0f;
    }
    for (int k = 0; k < 3; k++)
        b[k] /= len;
    float right[3] = {b[2], 0.0f, -b[0]};
    float rl = std::sqrt(right[0] * right[0] + right[2] * right[2]);
    if (rl > 0.0f) {
        right[0] /= rl;
        right[2] /= rl;
    } else {
        // Straight above or below the target: any horizontal right axis.
        right[0] = 1.0f;
    }
    float up[3] = {-b[1] * b[0], b[0] * b[0] + b[2] * b[2], -b[1] * b[2]};
    float ul = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    if (ul > 0.0f) {
        for (int k = 0; k < 3; k++)
            up[k] /= ul;
    } else {
        up[0] = 0.0f;
        up[1] = 0.0f;
        // The sign keeps the axes right-handed: seen from above, right +x and up -z give back +y.
        up[2] = b[1] > 0.0f ? -1.0f : 1.0f;
    }
    set_columns(rotation, right, up, b);
}

// Moves the position only; the free camera keeps its yaw, pitch and speed.
void camera_place_free_above(Rider *viewed) {
    if (!viewed)
        return;
    const dReal *p = dBodyGetPosition(viewed->body[RIDER_FRAME]);
    free_cam.x = float(p[0]);
    free_cam.y = float(p[1]) + 5.0f;
    free_cam.z = float(p[2]);
}

// ---- internal functions ----

static float wrap(float a) {
    if (!std::isfinite(a))
        return 0.0f;
    // The result lies within -pi to pi, so 4 becomes about -2.28. Returning 0 for infinity or NaN
    // above keeps a bad angle from staying in the camera state.
    return std::remainder(a, 2 * CAMERA_PI);
}

static float towards_zero(float v, float step) {
    if (v > step)
        return v - step;
    if (v < -step)
        return v + step;
    // Within one step the value becomes exactly 0 and can't swing around it.
    return 0.0f;
}

static void set_columns(float rotation[9], const float right[3], const float up[3],
                        const float back[3]) {
    for (int r = 0; r < 3; r++) {
        // Row-major storage: each pass writes one row, taking one component from each axis.
        rotation[r * 3 + 0] = right[r];
        rotation[r * 3 + 1] = up[r];
        rotation[r * 3 + 2] = back[r];
    }
}
