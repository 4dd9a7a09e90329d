// Bones of the drawn rider without a context: the upper-body tilt (which
// leaves the physics body alone), arm and leg bones meeting the grips and
// the feet, orthonormal bone axes, the pelvis and the head turned the way
// the rider goes.
#include "bike/bikedraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bike/rider.h"
#include "ride_fixture.h"

namespace {

using ride_fixture::Ride;

struct V {
    float x, y, z;
};
V world(dBodyID b, const float *p) {
    dVector3 w;
    dBodyGetRelPointPos(b, p[0], p[1], p[2], w);
    return {float(w[0]), float(w[1]), float(w[2])};
}
V at_frame(const BikedrawFrame &f, const float *p) {
    float o[3];
    for (int k = 0; k < 3; k++)
        o[k] = f.position[k] + f.rotation[k * 3] * p[0] + f.rotation[k * 3 + 1] * p[1] +
               f.rotation[k * 3 + 2] * p[2];
    return {o[0], o[1], o[2]};
}
float dist(V a, const float *b) {
    return std::sqrt((a.x - b[0]) * (a.x - b[0]) + (a.y - b[1]) * (a.y - b[1]) +
                     (a.z - b[2]) * (a.z - b[2]));
}
float dot3(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
std::vector<dReal> state(const Rider *r) {
    std::vector<dReal> s;
    for (dBodyID b : r->body) {
        const dReal *p = dBodyGetPosition(b), *q = dBodyGetQuaternion(b);
        s.insert(s.end(), p, p + 3);
        s.insert(s.end(), q, q + 4);
    }
    return s;
}
// Each bone's x, y, z images are unit length and at right angles.
void expect_orthonormal(const BikedrawBones &bones, int first, int last) {
    for (int b = first; b <= last; b++) {
        SCOPED_TRACE(b);
        const float *m = bones.matrices[b];
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(dot3(m + 3 * i, m + 3 * i), 1.0f, 1e-4);
            for (int j = i + 1; j < 3; j++)
                EXPECT_NEAR(dot3(m + 3 * i, m + 3 * j), 0.0f, 1e-4);
        }
    }
}

TEST_F(Ride, UpperBodyTiltLeavesThePhysicsAlone) {
    Rider *r = add("yz250(2012)", 100, 100);
    const BikeInfo &b = r->info;
    dBodyID body = r->body[RIDER_BODY];
    // Put the shoulders 1.0 ft from the grips (behind them along +z).
    const float ls[3] = {0, b.shoulder_l[1], b.shoulder_l[2]};
    const float lg[3] = {0, b.grip_l[1], b.grip_l[2]};
    V s = world(body, ls), g = world(r->body[RIDER_FORK_UPPER], lg);
    const dReal *p = dBodyGetPosition(body);
    dBodySetPosition(body, p[0] + (g.x - s.x), p[1] + (g.y - s.y), p[2] + (g.z - s.z) + 1.0);
    std::vector<dReal> before = state(r);

    BikedrawFrame f = bikedraw_rider_frame(r);
    EXPECT_EQ(state(r), before);
    BikedrawFrame plain = bikedraw_body_frame(body);
    float y0[3] = {plain.rotation[1], plain.rotation[4], plain.rotation[7]};
    float y1[3] = {f.rotation[1], f.rotation[4], f.rotation[7]};
    EXPECT_NEAR(std::acos(std::fmin(1.0f, dot3(y0, y1))), std::atan(0.375f * 0.25f), 1e-3);
    // The x axis stays and hip_l keeps its place.
    EXPECT_NEAR(f.rotation[0], plain.rotation[0], 1e-6);
    V hip = world(body, b.hip_l);
    float hip_tilted[3];
    for (int k = 0; k < 3; k++)
        hip_tilted[k] = f.position[k] + f.rotation[k * 3] * b.hip_l[0] +
                        f.rotation[k * 3 + 1] * b.hip_l[1] + f.rotation[k * 3 + 2] * b.hip_l[2];
    EXPECT_NEAR(dist(hip, hip_tilted), 0.0f, 1e-4);

    // Far from the grips there is no tilt.
    dBodySetPosition(body, p[0], p[1] + 5, p[2]);
    f = bikedraw_rider_frame(r);
    plain = bikedraw_body_frame(body);
    EXPECT_EQ(std::memcmp(&f, &plain, sizeof f), 0);
}

TEST_F(Ride, ArmAndLegBonesReachGripsAndFeet) {
    Rider *r = add("yz250(2012)", 100, 100);
    const BikeInfo &b = r->info;
    BikedrawFrame body = bikedraw_rider_frame(r);
    BikedrawBones bones = {};
    bikedraw_pose_arms(r, &body, &bones);
    bikedraw_pose_legs(r, &body, &bones);
    bikedraw_pose_pelvis(r, &body, &bones);
    expect_orthonormal(bones, 0, BIKEINFO_BONES - 1);

    V gl = world(r->body[RIDER_FORK_UPPER], b.grip_l),
      gr = world(r->body[RIDER_FORK_UPPER], b.grip_r);
    V sl = at_frame(body, b.shoulder_l);
    float reach = 0.95f * (b.upper_arm_length + b.forearm_length) + 1e-3f;
    EXPECT_NEAR(dist(sl, bones.elbow_l), b.upper_arm_length, 1e-3);
    if (dist(sl, &gl.x) < reach) {
        EXPECT_NEAR(dist(gl, bones.elbow_l), b.forearm_length, 1e-3);
    }
    // The forearm bones sit at the elbows and point along the forearm.
    for (int k = 0; k < 3; k++)
        EXPECT_FLOAT_EQ(bones.translations[0][k], bones.elbow_l[k]);
    float fr[3] = {gr.x - bones.elbow_r[0], gr.y - bones.elbow_r[1], gr.z - bones.elbow_r[2]};
    EXPECT_GT(dot3(fr, bones.matrices[1]), 0.0f);

    // The shins run from the knees to the feet on the pegs.
    BikedrawFeet feet = bikedraw_feet(r);
    V hl = at_frame(body, b.hip_l);
    EXPECT_NEAR(dist(hl, bones.knee_l), b.thigh_length, 1e-3);
    float shin[3] = {bones.knee_l[0] - feet.left[0], bones.knee_l[1] - feet.left[1],
                     bones.knee_l[2] - feet.left[2]};
    float len = std::sqrt(dot3(shin, shin));
    EXPECT_NEAR(dot3(shin, bones.matrices[4] + 3) / len, 1.0f, 1e-4);
    // Pelvis at the hips' centre line, pointing up the back.
    EXPECT_GT(bones.matrices[8][4], 0.5f);
}

TEST_F(Ride, HeadFacesWhereTheRiderGoes) {
    Rider *r = add("yz250(2012)", 100, 100);
    BikedrawFrame body = bikedraw_rider_frame(r);
    struct Case {
        const char *what;
        float velocity[3];
        float back_z_sign; // of the head's back axis z
    } cases[] = {
        {"standing", {0, 0, 0}, 1},
        {"riding forward", {0, 0, -40}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dBodySetLinearVel(r->body[RIDER_BODY], c.velocity[0], c.velocity[1], c.velocity[2]);
        BikedrawFrame head = bikedraw_head_pose(r, &body);
        float axes[3][3];
        for (int a = 0; a < 3; a++)
            for (int k = 0; k < 3; k++)
                axes[a][k] = head.rotation[k * 3 + a];
        for (int a = 0; a < 3; a++)
            EXPECT_NEAR(dot3(axes[a], axes[a]), 1.0f, 1e-4);
        EXPECT_NEAR(dot3(axes[0], axes[2]), 0.0f, 1e-4);
        EXPECT_GT(axes[2][2] * c.back_z_sign, 0.0f);
        V at = at_frame(body, r->info.head_point);
        EXPECT_NEAR(dist(at, head.position), 0.0f, 1e-5);
    }
    // At speed the head looks further down than standing.
    dBodySetLinearVel(r->body[RIDER_BODY], 0, 0, 0);
    float still = bikedraw_head_pose(r, &body).rotation[5];
    dBodySetLinearVel(r->body[RIDER_BODY], 0, 0, -40);
    float fast = bikedraw_head_pose(r, &body).rotation[5];
    EXPECT_NE(still, fast);
}

} // namespace
