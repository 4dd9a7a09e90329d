// Bones of the skinned rider: the upper-body tilt, arms and legs by inverse
// kinematics between the physics bodies, the pelvis and the head turned
// towards where the rider goes. Pure functions of the bodies; no OpenGL.
#include "bike/bikedraw.h"

#include <cmath>

#include "assets/mathutil.h"
#include "bike/rider.h"

namespace {

// Plain float vector passed by value. Results go back to the float arrays of the public structs
// through put.
struct V3 {
    float x, y, z;
};

V3 v3(const float *p) {
    return {p[0], p[1], p[2]};
}
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(V3 a) {
    return std::sqrt(dot(a, a));
}
// Unit length; a zero vector stays zero.
V3 unit(V3 a) {
    float l = length(a);
    return l > 0.0f ? a * (1.0f / l) : a;
}
void put(float *out, V3 a) {
    out[0] = a.x;
    out[1] = a.y;
    out[2] = a.z;
}

// The rotation is row-major and holds the body's axes in its columns, so axis c is gathered from
// every third float: axis 1 is elements 1, 4 and 7.
V3 axis(const BikedrawFrame *f, int c) {
    return {f->rotation[c], f->rotation[3 + c], f->rotation[6 + c]};
}
V3 point(const BikedrawFrame *f, const float *local) {
    V3 p = v3(f->position);
    for (int c = 0; c < 3; c++)
        p = p + axis(f, c) * local[c];
    return p;
}

// The axes are written as consecutive triples, the transpose of BikedrawFrame::rotation, where
// they are columns. Bone numbers must match the rows of rider_skeleton: 0 and 1 pivot at the
// elbows, 2 and 3 at the shoulders, 4 and 5 at the knees, 6 and 7 at the hips, 8 between the hips.
void set_bone(BikedrawBones *out, int b, V3 t, V3 x, V3 y, V3 z) {
    put(out->translations[b], t);
    put(out->matrices[b], x);
    put(out->matrices[b] + 3, y);
    put(out->matrices[b] + 6, z);
}

V3 ik(V3 root, float l1, V3 target, float l2, V3 hint) {
    float r[3], t[3], h[3], o[3];
    put(r, root);
    put(t, target);
    put(h, hint);
    bikedraw_ik(o, r, l1, t, l2, h);
    return v3(o);
}

} // namespace

BikedrawFrame bikedraw_body_frame(dBodyID body) {
    BikedrawFrame f;
    const dReal *p = dBodyGetPosition(body);
    // ODE stores a rotation as three rows of four values, the fourth being padding, hence the
    // stride of 4 here and 3 in the frame.
    const dReal *r = dBodyGetRotation(body);
    for (int i = 0; i < 3; i++) {
        f.position[i] = float(p[i]);
        for (int j = 0; j < 3; j++)
            f.rotation[i * 3 + j] = float(r[i * 4 + j]);
    }
    return f;
}

BikedrawFrame bikedraw_rider_frame(const Rider *rider) {
    const BikeInfo &b = rider->info;
    BikedrawFrame body = bikedraw_body_frame(rider->body[RIDER_BODY]);
    BikedrawFrame fork = bikedraw_body_frame(rider->body[RIDER_FORK_UPPER]);
    const float ls[3] = {0.0f, b.shoulder_l[1], b.shoulder_l[2]};
    const float lg[3] = {0.0f, b.grip_l[1], b.grip_l[2]};
    // The tilt depends on the distance from mid-shoulders to mid-grips: none at 1.25 ft or more,
    // half at 0.75, full at 0.25 or less.
    float w = math_clampf(1.25f - length(point(&body, ls) - point(&fork, lg)), 0.0f, 1.0f);
    if (!(w > 0.0f))
        return body;
    // Taken before the rotation is overwritten below, because point reads the frame's current
    // rotation.
    V3 hip = point(&body, b.hip_l);
    V3 x = axis(&body, 0), y = axis(&body, 1), z = axis(&body, 2);
    // Turns the body about its own x axis, leaning y towards +z, the rear of the bike. The full
    // lean is atan(0.375), about 20.6 degrees. Both cross products combine perpendicular unit
    // vectors, so the result stays orthonormal.
    V3 z2 = cross(x, unit(y + z * (0.375f * w)));
    V3 y2 = cross(z2, x);
    V3 cols[3] = {x, y2, z2};
    for (int c = 0; c < 3; c++) {
        body.rotation[c] = cols[c].x;
        body.rotation[3 + c] = cols[c].y;
        body.rotation[6 + c] = cols[c].z;
    }
    // Move the body so that hip_l stays where it was.
    put(body.position, v3(body.position) + hip - point(&body, b.hip_l));
    return body;
}

void bikedraw_pose_arms(const Rider *rider, const BikedrawFrame *body, BikedrawBones *out) {
    const BikeInfo &b = rider->info;
    BikedrawFrame fork = bikedraw_body_frame(rider->body[RIDER_FORK_UPPER]);
    V3 sl = point(body, b.shoulder_l), sr = point(body, b.shoulder_r);
    V3 gl = point(&fork, b.grip_l), gr = point(&fork, b.grip_r);
    // The direction from hips to shoulders in world space; it fixes the roll of the upper arms
    // below.
    V3 s = unit(axis(body, 1) * (b.shoulder_l[1] - b.hip_l[1]) +
                axis(body, 2) * (b.shoulder_l[2] - b.hip_l[2]));
    // Positive when the right shoulder is higher. The elbow hint on the lower side then drops
    // further: at 0.2 the left hint lies 1.3 below its shoulder, while the right one stays at 0.9
    // plus the throttle part.
    float delta = sr.y - sl.y;
    const float hl[3] = {b.shoulder_l[0] - 0.5f,
                         b.shoulder_l[1] - (1.5f * std::fmax(0.0f, delta) + 1.0f),
                         b.shoulder_l[2] + 2.0f};
    const float hr[3] = {b.shoulder_r[0] + 0.5f,
                         b.shoulder_r[1] -
                             (0.125f * rider->throttle + 1.5f * std::fmax(0.0f, -delta) + 0.9f),
                         b.shoulder_r[2] + 2.0f};
    // Shifting the hints by the grip-to-grip vector pushes the elbows outwards along the bar, so
    // they follow the steering.
    V3 el = ik(sl, b.upper_arm_length, gl, b.forearm_length, point(body, hl) - (gr - gl));
    V3 er = ik(sr, b.upper_arm_length, gr, b.forearm_length, point(body, hr) + (gr - gl));
    put(out->elbow_l, el);
    put(out->elbow_r, er);

    // In both arms the bone's x axis runs from the rider's left to his right: grip to elbow on the
    // left, elbow to grip on the right. The bar vector is reversed between the sides too, so y
    // points up for both.
    V3 x = unit(el - gl);
    V3 y = unit(cross(gl - gr, x));
    set_bone(out, 0, el, x, y, cross(x, y));
    x = unit(gr - er);
    y = unit(cross(gr - gl, x));
    set_bone(out, 1, er, x, y, cross(x, y));
    x = unit(sl - el);
    V3 z = unit(cross(x, s));
    set_bone(out, 2, sl, x, cross(z, x), z);
    x = unit(er - sr);
    z = unit(cross(x, s));
    set_bone(out, 3, sr, x, cross(z, x), z);
}

void bikedraw_pose_legs(const Rider *rider, const BikedrawFrame *body, BikedrawBones *out) {
    const BikeInfo &b = rider->info;
    BikedrawFeet feet = bikedraw_feet(rider);
    V3 hl = point(body, b.hip_l), hr = point(body, b.hip_r);
    V3 fl = v3(feet.left), fr = v3(feet.right);
    // The knee hint lies 0.5 outside the hip and 2 in front of it, since -z is forward, so knees
    // bend forwards and slightly out.
    const float ql[3] = {b.hip_l[0] - 0.5f, b.hip_l[1], b.hip_l[2] - 2.0f};
    const float qr[3] = {b.hip_r[0] + 0.5f, b.hip_r[1], b.hip_r[2] - 2.0f};
    V3 kl = ik(hl, b.thigh_length, fl, b.shin_length, point(body, ql));
    V3 kr = ik(hr, b.thigh_length, fr, b.shin_length, point(body, qr));
    put(out->knee_l, kl);
    put(out->knee_r, kr);
    V3 h = hr - hl;
    // The shin's side axis follows the leg's own plane as far as the foot is
    // dabbed or crashed.
    V3 nl = cross(hl - kl, fl - kl), nr = cross(hr - kr, fr - kr);
    // A nearly straight leg has no usable plane, as its cross product vanishes, so the hip line h
    // serves instead. A weight of 0 also gives h, and 1 gives the leg's own normal.
    V3 rl = dot(nl, nl) >= 0.001f ? h + (nl - h) * feet.left_weight : h;
    V3 rr = dot(nr, nr) >= 0.001f ? h + (nr - h) * feet.right_weight : h;

    V3 y = unit(kl - fl), z = unit(cross(rl, y));
    set_bone(out, 4, kl, cross(y, z), y, z);
    y = unit(kr - fr);
    z = unit(cross(rr, y));
    set_bone(out, 5, kr, cross(y, z), y, z);
    y = unit(hl - kl);
    z = unit(cross(h, y));
    set_bone(out, 6, hl, cross(y, z), y, z);
    y = unit(hr - kr);
    z = unit(cross(h, y));
    set_bone(out, 7, hr, cross(y, z), y, z);
}

void bikedraw_pose_pelvis(const Rider *rider, const BikedrawFrame *body, BikedrawBones *out) {
    const BikeInfo &b = rider->info;
    const float ms[3] = {0.0f, b.shoulder_l[1], b.shoulder_l[2]};
    const float mh[3] = {0.0f, b.hip_l[1], b.hip_l[2]};
    V3 s = point(body, ms), h = point(body, mh);
    // Both points have x = 0, so y is already perpendicular to the body's x axis and the cross
    // product needs no normalising.
    V3 x = axis(body, 0), y = unit(s - h);
    set_bone(out, 8, h, x, y, cross(x, y));
}

BikedrawFrame bikedraw_head_pose(const Rider *rider, const BikedrawFrame *body) {
    BikedrawFrame head;
    put(head.position, point(body, rider->info.head_point));
    V3 Y = axis(body, 1), Z = axis(body, 2);
    const dReal *vel = dBodyGetLinearVel(rider->body[RIDER_BODY]);
    V3 v = {float(vel[0]), float(vel[1]), float(vel[2])};
    // Drops any backward part of the velocity, so that rolling backwards does not turn the head
    // round.
    float vz = dot(v, Z);
    if (vz >= 0.0f)
        v = v - Z * vz;
    // This is the head's backward axis, opposite to the travel. Adding Z keeps it defined at rest,
    // where it equals the body's own.
    V3 d = Z - v;
    float dl = length(d);
    // At low speed the head stays near the body's heading: with dl = 16 only half of the sideways
    // deviation is kept.
    if (dl < 32.0f) {
        d.x = Z.x + (d.x - Z.x) * dl / 32.0f;
        d.z = Z.z + (d.z - Z.z) * dl / 32.0f;
    }
    float s = std::sqrt(d.x * d.x + d.z * d.z);
    // Raising the backward axis makes the rider look down, more so when slow: k / s is about 0.43
    // at s = 30 and 0.25 from s = 60 on.
    float k = std::fmax(0.0f, (60.0f - s) * s * 0.0058333334f) + 0.25f * s;
    V3 l = unit(V3{d.x, k, d.z});
    // A and B are unit vectors tilted about 34 degrees from the body's Y, forwards and backwards;
    // 0.5547002 is 1 / sqrt(1.5 * 1.5 + 1). They are the centres of the limits on the head's up
    // and backward axes.
    V3 A = (Y * 1.5f - Z) * 0.5547002f;
    V3 B = (Y * 1.5f + Z) * 0.5547002f;
    V3 up = {0.0f, 1.0f, 0.0f};
    V3 w = up;
    float ua = length(up - A);
    // Keeps the head's up vector within 0.5 of A. It need not stay a unit vector, as the final
    // axes are normalised.
    if (ua > 0.5f)
        w = A + (up - A) * (0.5f / ua);
    // Triples the part of l along A before the limit, and the factor 2/3 below cuts it back to a
    // third. Nodding is thus limited more tightly than turning, and an m within the limit comes
    // out as l again.
    V3 m = l + A * (2.0f * dot(l, A));
    float mb = length(m - B);
    if (mb > 0.75f)
        m = B + (m - B) * (0.75f / mb);
    m = m - A * (0.6666667f * dot(m, A));
    // Built from w and m in this order, the axes are right-handed and keep the look direction m
    // exactly, while up only follows w.
    V3 wm = cross(w, m);
    V3 cols[3] = {unit(wm), unit(cross(m, wm)), unit(m)};
    for (int c = 0; c < 3; c++) {
        head.rotation[c] = cols[c].x;
        head.rotation[3 + c] = cols[c].y;
        head.rotation[6 + c] = cols[c].z;
    }
    return head;
}
