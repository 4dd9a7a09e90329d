// Rider pose shared by drawing and simulation: limb inverse kinematics and
// the foot positions of riding, dabbing and crashed riders. Pure functions of
// the rider's physics bodies and the terrain heights; no OpenGL, no state.
#include "bike/bikedraw.h"

#include <cmath>

#include <ode/ode.h>

#include "bike/rider.h"
#include "bike/rphys.h"
#include "track/terrain.h"

namespace {

constexpr float IK_REACH = 0.95f;
constexpr float DAB_LEAN_SCALE = 1.2732395f; // full dab lean at 45 degrees
constexpr float DAB_SPEED = 15.0f;           // forward speed of the full forward step, ft/s
constexpr float FOOT_ABOVE_GROUND = 0.125f;

float clampf(float v, float lo, float hi) {
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

float dot3(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void world_point(dBodyID body, const float *local, float out[3]) {
    dVector3 p;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], p);
    for (int k = 0; k < 3; k++)
        out[k] = static_cast<float>(p[k]);
}

float ground_at(float x, float z) {
    return terrain ? terrain_height_at(terrain, x, z) : 0.0f;
}

// Any unit vector at right angles to u.
void perpendicular(const float *u, float out[3]) {
    float a[3] = {0, 1, 0};
    if (std::fabs(u[1]) > 0.9f) {
        a[0] = 1;
        a[1] = 0;
    }
    float d = dot3(a, u);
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
    float d = std::sqrt(dot3(u, u));
    if (d > 0) {
        for (int k = 0; k < 3; k++)
            u[k] /= d;
    } else {
        // Target on the root: reach straight down.
        u[0] = u[2] = 0;
        u[1] = -1;
    }
    d = std::fmin(d, IK_REACH * (l1 + l2));
    float a = 0, h = 0;
    if (d > 0) {
        a = (l1 * l1 + d * d - l2 * l2) / (2 * d);
        // Nearer than |l1 - l2|: no triangle exists; the joint stays on the
        // line at the first bone's length.
        a = clampf(a, -l1, l1);
        h = std::sqrt(std::fmax(l1 * l1 - a * a, 0.0f));
    } else {
        h = l1;
    }
    float q[3];
    for (int k = 0; k < 3; k++)
        q[k] = hint[k] - root[k];
    float qu = dot3(q, u);
    float n[3];
    for (int k = 0; k < 3; k++)
        n[k] = q[k] - u[k] * qu;
    float nl = std::sqrt(dot3(n, n));
    if (nl > 1e-6f) {
        for (int k = 0; k < 3; k++)
            n[k] /= nl;
    } else {
        perpendicular(u, n);
    }
    for (int k = 0; k < 3; k++)
        out[k] = root[k] + a * u[k] + h * n[k];
}

BikedrawFeet bikedraw_feet(const Rider *r) {
    const BikeInfo &b = r->info;
    dBodyID frame = r->body[RIDER_FRAME];
    int32_t c = r->crash_countdown;
    float pl[3] = {b.peg_l[0], b.peg_l[1], b.peg_l[2]};
    float pr[3] = {b.peg_r[0], b.peg_r[1], b.peg_r[2]};
    if (c > 0) {
        float k = static_cast<float>(c < 128 ? c : 128) / 128.0f;
        float A = 0.5f * clampf(2 * k - 1, 0, 1);
        float B = clampf(2 * k, 0, 1);
        float C = clampf(1.3333334f * k, 0, 1);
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

    if (r->dab_blend != 0 && c < 128) {
        float lambda = rphys_get_lean_angle(frame);
        float e = clampf(std::fabs(lambda) * DAB_LEAN_SCALE, 0, 1);
        const dReal *R = dBodyGetRotation(frame);
        float Z[3] = {static_cast<float>(R[2]), static_cast<float>(R[6]),
                      static_cast<float>(R[10])};
        const dReal *vv = dBodyGetLinearVel(frame);
        float v[3] = {static_cast<float>(vv[0]), static_cast<float>(vv[1]),
                      static_cast<float>(vv[2])};
        float sigma = clampf(-dot3(v, Z) / DAB_SPEED, 0, 1);
        float L = (1.25f * sigma - 0.25f) * e * 2.5f;
        float ox = -Z[0] * L, oz = -Z[2] * L;
        dBodyID body = r->body[RIDER_BODY];
        float hl[3], hr[3];
        world_point(body, b.hip_l, hl);
        world_point(body, b.hip_r, hr);
        if (lambda > -0.1f) {
            float q = 0.5f * e - 0.5f;
            float t[3];
            t[0] = hl[0] + (hr[0] - hl[0]) * q + ox;
            t[2] = hl[2] + (hr[2] - hl[2]) * q + oz;
            t[1] = ground_at(t[0], t[2]) + FOOT_ABOVE_GROUND;
            float w = 1 - clampf((lambda + 0.5f) * 2.5f, 0, 1) * (1 - r->dab_blend);
            for (int k = 0; k < 3; k++)
                f.left[k] += w * (t[k] - f.left[k]);
            f.left_weight = w;
        }
        if (lambda < 0.1f) {
            float q = 0.5f - 0.5f * e;
            float t[3];
            t[0] = hr[0] + (hr[0] - hl[0]) * q + ox;
            t[2] = hr[2] + (hr[2] - hl[2]) * q + oz;
            t[1] = ground_at(t[0], t[2]) + FOOT_ABOVE_GROUND;
            float w = 1 - clampf((lambda - 0.5f) * -2.5f, 0, 1) * (1 - r->dab_blend);
            for (int k = 0; k < 3; k++)
                f.right[k] += w * (t[k] - f.right[k]);
            f.right_weight = w;
        }
    }
    if (c > 0) {
        float g = clampf(static_cast<float>(2 * c - 128), 1, 128) / 128.0f;
        for (int k = 0; k < 3; k++) {
            f.left[k] += g * (r->crash_feet[0].position[k] - f.left[k]);
            f.right[k] += g * (r->crash_feet[1].position[k] - f.right[k]);
        }
        f.left_weight = f.right_weight = 1;
    }
    return f;
}
