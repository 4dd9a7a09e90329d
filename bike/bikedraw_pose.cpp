// Rider pose shared by drawing and simulation: limb inverse kinematics and
// the foot positions of riding, dabbing and crashed riders. Pure functions of
// the rider's physics bodies and the terrain heights; no OpenGL, no state.
#include "bike/bikedraw.h"

#include <cmath>

#include <ode/ode.h>

#include "assets/mathutil.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "track/terrain.h"

namespace {

// Share of the full limb length that a target may use up, which keeps the joint slightly bent.
constexpr float IK_REACH = 0.95f;
constexpr float DAB_LEAN_SCALE = 1.2732395f; // full dab lean at 45 degrees
constexpr float DAB_SPEED = 15.0f;           // forward speed of the full forward step, ft/s
// Height above the ground at which a dabbing foot is drawn, ft.
constexpr float DAB_FOOT_DRAW_HEIGHT = 0.125f;

void world_point(dBodyID body, const float *local, float out[3]) {
    dVector3 p;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], p);
    for (int k = 0; k < 3; k++)
        out[k] = static_cast<float>(p[k]);
}

float ground_at(float x, float z) {
    // Without a terrain the ground is taken as y = 0.
    return terrain ? terrain_height_at(terrain, x, z) : 0.0f;
}

// Any unit vector at right angles to u.
void perpendicular(const float *u, float out[3]) {
    // Projects the Y axis off u, or the X axis when u is nearly vertical. The switch at 0.9 keeps
    // the remaining length at 0.43 or more, so the division below is never by zero for a unit u.
    float a[3] = {0, 1, 0};
    if (std::fabs(u[1]) > 0.9f) {
        a[0] = 1;
        a[1] = 0;
    }
    float d = math_dot3(a, u);
    float l2 = 0;
    for (int k = 0; k < 3; k++) {
        out[k] = a[k] - u[k] * d;
        l2 += out[k] * out[k];
    }
    float l = std::sqrt(l2);
    for (int k = 0; k < 3; k++)
        out[k] /= l;
}

} // namespace

void bikedraw_ik(float out[3], const float root[3], float l1, const float target[3], float l2,
                 const float hint[3]) {
    float u[3];
    for (int k = 0; k < 3; k++)
        u[k] = target[k] - root[k];
    float d = std::sqrt(math_dot3(u, u));
    if (d > 0) {
        for (int k = 0; k < 3; k++)
            u[k] /= d;
    } else {
        // Target on the root: reach straight down.
        u[0] = u[2] = 0;
        u[1] = -1;
    }
    // A target out of reach is treated as lying at 95% of the limb: for a thigh of 1.328 and a
    // shin of 1.701 that is 2.878. Only the joint is returned, so the caller still holds the
    // original target.
    d = std::fmin(d, IK_REACH * (l1 + l2));
    float a = 0, h = 0;
    if (d > 0) {
        // By the law of cosines a is the joint's distance along the line and h its distance off
        // it. With l1 = 0.9, l2 = 1.15 and d = 1.5, a is 0.579 and h is 0.689.
        a = (l1 * l1 + d * d - l2 * l2) / (2 * d);
        // Nearer than |l1 - l2|: no triangle exists; the joint stays on the
        // line at the first bone's length.
        a = math_clampf(a, -l1, l1);
        h = std::sqrt(std::fmax(l1 * l1 - a * a, 0.0f));
    } else {
        // With no distance the joint goes sideways from the root by the whole first bone, towards
        // the hint.
        h = l1;
    }
    float q[3];
    for (int k = 0; k < 3; k++)
        q[k] = hint[k] - root[k];
    // Only the part of the hint at right angles to the limb counts, so its distance does not
    // matter. A hint on the line gives no direction, and perpendicular picks one.
    float qu = math_dot3(q, u);
    float n[3];
    for (int k = 0; k < 3; k++)
        n[k] = q[k] - u[k] * qu;
    float nl = std::sqrt(math_dot3(n, n));
    if (nl > 1e-6f) {
        for (int k = 0; k < 3; k++)
            n[k] /= nl;
    } else {
        perpendicular(u, n);
    }
    for (int k = 0; k < 3; k++)
        out[k] = root[k] + a * u[k] + h * n[k];
}

// Starts from the pegs, then blends in the dabbed foot and last the crash position, each over the
// result so far. The weights tell bikedraw_pose_legs how far a leg has left the riding pose.
BikedrawFeet bikedraw_feet(const Rider *r) {
    const BikeInfo &b = r->info;
    dBodyID frame = r->body[RIDER_FRAME];
    int32_t c = r->crash_countdown;
    float pl[3] = {b.peg_l[0], b.peg_l[1], b.peg_l[2]};
    float pr[3] = {b.peg_r[0], b.peg_r[1], b.peg_r[2]};
    if (c > 0) {
        // At c = 128 or more the feet are 0.5 outwards, 1.75 up and 1 back from the pegs. At 64
        // the outward part is gone and the backward one is 0.667, while the height is still full;
        // towards 0 they return to the pegs.
        float k = static_cast<float>(c < 128 ? c : 128) / 128.0f;
        float A = 0.5f * math_clampf(2 * k - 1, 0, 1);
        float B = math_clampf(2 * k, 0, 1);
        float C = math_clampf(1.3333334f * k, 0, 1);
        pl[0] -= A;
        pl[1] += 1.75f * B;
        pl[2] += C;
        pr[0] += A;
        pr[1] += 1.75f * B;
        pr[2] += C;
    }
    BikedrawFeet f;
    world_point(frame, pl, f.left);
    world_point(frame, pr, f.right);
    f.left_weight = f.right_weight = 0;

    // From 128 on the crash blend below has full weight and would replace the dab anyway.
    if (r->dab_blend != 0 && c < 128) {
        float lambda = rphys_get_lean_angle(frame);
        float e = math_clampf(std::fabs(lambda) * DAB_LEAN_SCALE, 0, 1);
        const dReal *R = dBodyGetRotation(frame);
        float Z[3] = {static_cast<float>(R[2]), static_cast<float>(R[6]),
                      static_cast<float>(R[10])};
        const dReal *vv = dBodyGetLinearVel(frame);
        float v[3] = {static_cast<float>(vv[0]), static_cast<float>(vv[1]),
                      static_cast<float>(vv[2])};
        // The frame's z axis points backwards, so the minus sign gives the forward speed.
        float sigma = math_clampf(-math_dot3(v, Z) / DAB_SPEED, 0, 1);
        // Forward step of the foot: at full lean it is 0.625 behind the hip line at standstill,
        // level with it at 3 ft/s and 2.5 ahead from 15 ft/s.
        float L = (1.25f * sigma - 0.25f) * e * 2.5f;
        float ox = -Z[0] * L, oz = -Z[2] * L;
        dBodyID body = r->body[RIDER_BODY];
        float hl[3], hr[3];
        world_point(body, b.hip_l, hl);
        world_point(body, b.hip_r, hr);
        // Within 0.1 of upright both this branch and the right foot's run, so both feet go down.
        if (lambda > -0.1f) {
            // Moves the foot outwards from the hip by half the hip width when upright, falling to
            // nothing at full lean; the right foot mirrors this.
            float q = 0.5f * e - 0.5f;
            float t[3];
            t[0] = hl[0] + (hr[0] - hl[0]) * q + ox;
            t[2] = hl[2] + (hr[2] - hl[2]) * q + oz;
            t[1] = ground_at(t[0], t[2]) + DAB_FOOT_DRAW_HEIGHT;
            float w = 1 - math_clampf((lambda + 0.5f) * 2.5f, 0, 1) * (1 - r->dab_blend);
            for (int k = 0; k < 3; k++)
                f.left[k] += w * (t[k] - f.left[k]);
            f.left_weight = w;
        }
        if (lambda < 0.1f) {
            float q = 0.5f - 0.5f * e;
            float t[3];
            t[0] = hr[0] + (hr[0] - hl[0]) * q + ox;
            t[2] = hr[2] + (hr[2] - hl[2]) * q + oz;
            t[1] = ground_at(t[0], t[2]) + DAB_FOOT_DRAW_HEIGHT;
            float w = 1 - math_clampf((lambda - 0.5f) * -2.5f, 0, 1) * (1 - r->dab_blend);
            for (int k = 0; k < 3; k++)
                f.right[k] += w * (t[k] - f.right[k]);
            f.right_weight = w;
        }
    }
    if (c > 0) {
        // Weight of the crash foot positions: 1 from c = 128, 0.5 at 96 and 1/128 from 64 down,
        // where the raised pegs take over.
        float g = math_clampf(static_cast<float>(2 * c - 128), 1, 128) / 128.0f;
        for (int k = 0; k < 3; k++) {
            f.left[k] += g * (r->crash_feet[0].position[k] - f.left[k]);
            f.right[k] += g * (r->crash_feet[1].position[k] - f.right[k]);
        }
        // Any crash overrides the dab weights, so the shins follow the plane of their own legs
        // entirely.
        f.left_weight = f.right_weight = 1;
    }
    return f;
}
