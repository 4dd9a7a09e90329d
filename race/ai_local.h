// Shared internals of the robot driver files: the rider's line points with
// clamped indexes, frame quantities read from the physics bodies, and the
// robots' uniform random numbers. Only ai_*.cpp include this.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <ode/ode.h>

#include "assets/rng.h"
#include "bike/rider.h"
#include "race/ai.h"

constexpr float AI_TICK = 1.0f / 128.0f;
constexpr float AI_PI = 3.14159265358979f;

inline float ai_clampf(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// The next robot random number, uniform in [0, 1).
inline float ai_random() {
    return float(rng_next() & 0x7fffffffu) * 4.656613e-10f;
}

inline int32_t ai_point_count(const Rider *r) {
    return r->line_points.count;
}
inline LinePoint *ai_points(const Rider *r) {
    return static_cast<LinePoint *>(r->line_points.data);
}
// Point i of the rider's list, i clamped to the list (the list must not be empty).
inline const LinePoint &ai_point(const Rider *r, int64_t i) {
    int32_t n = ai_point_count(r);
    return ai_points(r)[i < 0 ? 0 : i >= n ? n - 1 : i];
}
// Position at a fractional index, interpolated between neighbours.
inline void ai_point_at(const Rider *r, float pos, float out[3]) {
    int64_t i = int64_t(std::floor(pos));
    float t = pos - float(i);
    const LinePoint &a = ai_point(r, i), &b = ai_point(r, i + 1);
    out[0] = a.x + (b.x - a.x) * t;
    out[1] = a.y + (b.y - a.y) * t;
    out[2] = a.z + (b.z - a.z) * t;
}

inline void ai_body_pos(dBodyID b, float out[3]) {
    const dReal *p = dBodyGetPosition(b);
    out[0] = float(p[0]);
    out[1] = float(p[1]);
    out[2] = float(p[2]);
}
inline void ai_body_vel(dBodyID b, float out[3]) {
    const dReal *p = dBodyGetLinearVel(b);
    out[0] = float(p[0]);
    out[1] = float(p[1]);
    out[2] = float(p[2]);
}
// The body's forward direction (its local -z) in world coordinates.
inline void ai_body_forward(dBodyID b, float out[3]) {
    const dReal *R = dBodyGetRotation(b);
    out[0] = -float(R[2]);
    out[1] = -float(R[6]);
    out[2] = -float(R[10]);
}
// Angular velocity in the body's own axes.
inline void ai_body_spin(dBodyID b, float out[3]) {
    const dReal *w = dBodyGetAngularVel(b);
    dVector3 l;
    dBodyVectorFromWorld(b, w[0], w[1], w[2], l);
    out[0] = float(l[0]);
    out[1] = float(l[1]);
    out[2] = float(l[2]);
}
inline float ai_length(const float v[3]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
inline float ai_hdist(const float *a, const float *b) {
    return std::hypot(a[0] - b[0], a[2] - b[2]);
}
inline float ai_dist(const float *a, const float *b) {
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return ai_length(d);
}
// A control value that is safe to hand to the rider (never NaN or infinite).
inline float ai_finite(float v) {
    return std::isfinite(v) ? v : 0.0f;
}
