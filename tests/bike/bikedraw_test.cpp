// Rider pose without drawing: the two-bone inverse kinematics and the feet
// on the pegs, dabbing and crashed.
#include "bike/bikedraw.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bike/rider.h"
#include "bike/rphys.h"
#include "ride_fixture.h"

namespace {

using ride_fixture::Ride;

float dist(const float *a, const float *b) {
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return ride_fixture::len3(d);
}

TEST(BikedrawIk, TwoBoneCases) {
    struct Case {
        const char *what;
        float target[3], hint[3];
        float l1, l2;
        float joint[3];
    };
    const Case cases[] = {
        // 3-4-5 triangle, bending towards +y.
        {"reachable", {5, 0, 0}, {0, 10, 0}, 3, 4, {1.8f, 2.4f, 0}},
        // Beyond 95 % of the reach the joint sits where 95 % would put it.
        {"too far", {20, 0, 0}, {0, 0, 5}, 1, 1, {0.95f, 0, std::sqrt(1 - 0.95f * 0.95f)}},
    };
    const float root[3] = {0, 0, 0};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        float j[3];
        bikedraw_ik(j, root, c.l1, c.target, c.l2, c.hint);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(j[k], c.joint[k], 1e-5);
        EXPECT_NEAR(dist(j, root), c.l1, 1e-5);
    }
    // Degenerate inputs stay finite: target on the root, hint on the limb's
    // line, target nearer than the difference of the lengths.
    const float degenerate[][2][3] = {
        {{0, 0, 0}, {0, 1, 0}}, {{2, 0, 0}, {5, 0, 0}}, {{0.1f, 0, 0}, {0, 1, 0}}};
    for (const auto &d : degenerate) {
        float j[3];
        bikedraw_ik(j, root, 1, d[0], 2, d[1]);
        for (float v : j)
            EXPECT_TRUE(std::isfinite(v));
        EXPECT_NEAR(dist(j, root), 1, 1e-4);
    }
}

TEST_F(Ride, FeetOnPegsDabbingAndCrashed) {
    Rider *r = add("yz250(2012)", 100, 100);
    const BikeInfo &b = r->info;
    BikedrawFeet f = bikedraw_feet(r);
    dVector3 peg;
    dBodyGetRelPointPos(r->body[RIDER_FRAME], b.peg_l[0], b.peg_l[1], b.peg_l[2], peg);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(f.left[k], peg[k], 1e-5);
    EXPECT_EQ(f.left_weight, 0);
    EXPECT_EQ(f.right_weight, 0);

    // Leaning 0.3 rad to the left at walking pace with the dab blended in.
    rider_reset(r);
    rider_rotate(r, 0, 0, 1, 0.3f);
    rider_translate(r, 100, 0, 100);
    for (dBodyID body : r->body)
        dBodySetLinearVel(body, 0, 0, -3);
    r->dab_blend = 1;
    f = bikedraw_feet(r);
    EXPECT_NEAR(f.left[1], 0.125f, 1e-5) << "on the flat ground at height 0";
    EXPECT_EQ(f.left_weight, 1);
    dVector3 hip;
    dBodyGetRelPointPos(r->body[RIDER_BODY], b.hip_l[0], b.hip_l[1], b.hip_l[2], hip);
    EXPECT_LT(f.left[0], hip[0]) << "beside the left hip";
    EXPECT_LT(std::hypot(f.left[0] - hip[0], f.left[2] - hip[2]), 1.5f);
    dBodyGetRelPointPos(r->body[RIDER_FRAME], b.peg_r[0], b.peg_r[1], b.peg_r[2], peg);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(f.right[k], peg[k], 1e-5) << "right foot stays on its peg";

    // Crash start: both feet at the crashed positions; at the end back on the pegs.
    r->dab_blend = 0;
    r->crash_countdown = RIDER_CRASH_TICKS;
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 3; k++)
            r->crash_feet[i].position[k] = float(50 + i + k);
    f = bikedraw_feet(r);
    EXPECT_FLOAT_EQ(f.left[0], 50);
    EXPECT_FLOAT_EQ(f.right[2], 53);
    EXPECT_EQ(f.right_weight, 1);
    r->crash_countdown = 0;
    f = bikedraw_feet(r);
    dBodyGetRelPointPos(r->body[RIDER_FRAME], b.peg_r[0], b.peg_r[1], b.peg_r[2], peg);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(f.right[k], peg[k], 1e-5);
}

} // namespace
