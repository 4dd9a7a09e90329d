// The rider step: crash thresholds just below and above, throwing off and the
// recovery after the crash ticks of lying still, the suspension motors, the
// per-tick dab and brake changes, riders posed from outside, the stop check
// and the rope; every bike released at rest above the ground at any heading,
// or reset by the finite check, settles on its wheels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bike/bikedraw.h"
#include "bike/bikeinfo.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "ride_fixture.h"
#include "tests/support/ode_messages.h"

namespace {

using ride_fixture::Ride;

class Step : public Ride {
  public:
    Rider *rider = nullptr;
    void SetUp() override {
        Ride::SetUp();
        rider = add("yz250(2012)", 100, 100);
        run(200); // settled on its tyres
    }
    void set_rider_velocity(float x, float y, float z) {
        dBodySetLinearVel(rider->body[RIDER_BODY], x, y, z);
    }
};

TEST_F(Step, SeparationAndImpactThresholds) {
    struct Case {
        const char *what;
        float ring_dv, body_dv; // velocity change over four ticks; separation from the frame
        bool thrown;
    };
    const Case cases[] = {
        {"still", 0, 0, false},
        {"separates at 30.9", 0, 30.9f, false},
        {"separates at 31.1", 0, 31.1f, true},
        {"impact of 42.9 ft/s in four ticks", 42.9f, 0, false},
        {"impact of 43.1 ft/s in four ticks", 43.1f, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rider->crash_countdown = 0;
        dJointAttach(rider->joint[RIDER_HINGE], rider->body[RIDER_BODY], rider->body[RIDER_FRAME]);
        for (dBodyID b : rider->body) {
            dBodySetLinearVel(b, 0, 0, 0);
            dBodySetAngularVel(b, 0, 0, 0);
        }
        // Free fall over the last four ticks is no impact.
        for (float *ring : rider->velocity_ring) {
            ring[0] = ring[2] = 0;
            ring[1] = 4 * RPHYS_TICK * 32 * 1;
        }
        float *old = rider->velocity_ring[race_tick & 3];
        old[0] = c.ring_dv; // sideways, ahead of the body's 0
        set_rider_velocity(0, 0, -c.body_dv);
        rphys_crash_test(rider);
        EXPECT_EQ(rider->crash_countdown, c.thrown ? RIDER_CRASH_TICKS : 0);
        EXPECT_EQ(dJointGetBody(rider->joint[RIDER_HINGE], 0) == nullptr, c.thrown);
    }
}

TEST_F(Step, NoThrowOffWhileProtectedOrCrashed) {
    rider->bump_timer = -2;
    set_rider_velocity(0, 0, -40);
    rphys_crash_test(rider);
    EXPECT_EQ(rider->crash_countdown, 0);
    rider->bump_timer = 0;
    rider->crash_countdown = 100;
    rphys_throw_off(rider);
    EXPECT_EQ(rider->crash_countdown, 100);
}

TEST_F(Step, ThrownOffRiderLyingStillIsPutBackAfterTheCrashTicks) {
    BikedrawFeet feet = bikedraw_feet(rider);
    rphys_throw_off(rider);
    ASSERT_EQ(rider->crash_countdown, RIDER_CRASH_TICKS);
    EXPECT_FLOAT_EQ(rider->crash_feet[0].position[0], feet.left[0]);
    EXPECT_FLOAT_EQ(rider->crash_feet[1].position[2], feet.right[2]);
    // The rider slumps next to the bike and lies still: one tick of the
    // countdown per still tick.
    int ticks = 0;
    while (rider->crash_countdown > 0 && ticks < 3 * RIDER_CRASH_TICKS) {
        tick();
        ticks++;
        ASSERT_GE(rider->dab_blend, 0);
    }
    ASSERT_EQ(rider->crash_countdown, 0);
    EXPECT_GE(ticks, RIDER_CRASH_TICKS);
    EXPECT_LT(ticks, RIDER_CRASH_TICKS + 128) << "the rider lay still";
    EXPECT_EQ(dJointGetBody(rider->joint[RIDER_HINGE], 0), rider->body[RIDER_BODY]);
    run(300);
    EXPECT_EQ(rider->crash_countdown, 0);
    EXPECT_LT(std::fabs(lean(rider)), 0.2f) << "riding again, upright";
}

TEST_F(Step, CountdownWaitsWhileTheRiderMovesAndHandRopesHoldHim) {
    rphys_throw_off(rider);
    const BikeInfo &b = rider->info;
    for (int t = 0; t < 40; t++) {
        // Keep the rider body moving away at 3 ft/s.
        set_rider_velocity(3, 0, 0);
        rphys_step_rider(rider, 1);
        EXPECT_EQ(rider->crash_countdown, RIDER_CRASH_TICKS);
        dWorldStep(physics_world, RPHYS_TICK);
        dJointGroupEmpty(contact_group);
        race_tick++;
    }
    dVector3 s, g;
    dBodyGetRelPointPos(rider->body[RIDER_BODY], b.shoulder_l[0], b.shoulder_l[1], b.shoulder_l[2],
                        s);
    dBodyGetRelPointPos(rider->body[RIDER_FORK_UPPER], b.grip_l[0], b.grip_l[1], b.grip_l[2], g);
    float d = float(std::sqrt((s[0] - g[0]) * (s[0] - g[0]) + (s[1] - g[1]) * (s[1] - g[1]) +
                              (s[2] - g[2]) * (s[2] - g[2])));
    EXPECT_LT(d, 0.875f * (b.upper_arm_length + b.forearm_length) + 0.25f);
}

TEST_F(Step, SuspensionMotorSigns) {
    struct Case {
        const char *what;
        float fork_x;    // slider position
        bool fork_force; // any force at all
    };
    // The slider position is set by moving the lower fork along the axis.
    rphys_suspension(rider);
    dJointID fork = rider->joint[RIDER_FORK];
    dJointID arm = rider->joint[RIDER_SWINGARM_HINGE];
    float x = float(dJointGetSliderPosition(fork));
    float T = rider->info.fork_travel;
    ASSERT_LT(x, -T / 32) << "the settled bike sits in its springs";
    EXPECT_EQ(dJointGetSliderParam(fork, dParamVel), 100);
    EXPECT_GT(dJointGetSliderParam(fork, dParamFMax), 0);
    EXPECT_EQ(dJointGetHingeParam(arm, dParamVel), 100);
    EXPECT_GT(dJointGetHingeParam(arm, dParamFMax), 0);
    // Fast rebound: the damping outweighs the springs; a negative force
    // only resists motion (velocity 0), never drives the fork in.
    dVector3 axis;
    dJointGetSliderAxis(fork, axis);
    const dReal *v = dBodyGetLinearVel(rider->body[RIDER_FORK_LOWER]);
    dBodySetLinearVel(rider->body[RIDER_FORK_LOWER], v[0] - 40 * axis[0], v[1] - 40 * axis[1],
                      v[2] - 40 * axis[2]);
    ASSERT_GT(dJointGetSliderPositionRate(fork), 0);
    dBodySetAngularVel(rider->body[RIDER_SWINGARM], 40, 0, 0);
    rphys_suspension(rider);
    EXPECT_EQ(dJointGetSliderParam(fork, dParamVel), 0);
    EXPECT_GT(dJointGetSliderParam(fork, dParamFMax), 0);
    EXPECT_EQ(dJointGetHingeParam(arm, dParamVel), 0);
    EXPECT_GT(dJointGetHingeParam(arm, dParamFMax), 0);
    // Lifted off the ground without weight the fork extends fully: no force.
    rider_translate(rider, 0, 10, 0);
    for (dBodyID b : rider->body) {
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
        dBodySetGravityMode(b, 0);
    }
    run(256);
    rphys_suspension(rider);
    EXPECT_GE(dJointGetSliderPosition(fork), -1e-4);
    EXPECT_LT(dJointGetSliderParam(fork, dParamFMax), 0.5f);
}

TEST_F(Step, DabAndBrakesChangeForOneTickOnly) {
    rider->back_up = 0;
    rider->dab = 0.25f;
    rider->brake_f = 0.125f;
    rider->brake_r = 0;
    rphys_step_rider(rider, 1); // stopped: the dab assist raises dab and brakes
    EXPECT_EQ(rider->dab, 0.25f);
    EXPECT_EQ(rider->brake_f, 0.125f);
    EXPECT_EQ(rider->brake_r, 0);
    rider->back_up = 1;
    rphys_step_rider(rider, 1); // back-up mode sets dab 1
    EXPECT_EQ(rider->dab, 0.25f);
    dJointGroupEmpty(contact_group);
}

TEST_F(Step, OutsideRiderGetsNoForcesButTheStopCheck) {
    for (dBodyID b : rider->body) {
        dBodyAddForce(b, 1, 2, 3);
        dBodyAddTorque(b, 1, 2, 3);
    }
    rphys_gate_drop_tick = 0;
    race_tick = 3 * 128;
    rider->incident = 0;
    int joints = dBodyGetNumJoints(rider->body[RIDER_BODY]);
    rphys_step_rider(rider, 0);
    for (dBodyID b : rider->body)
        for (int k = 0; k < 3; k++) {
            EXPECT_EQ(dBodyGetForce(b)[k], 0);
            EXPECT_EQ(dBodyGetTorque(b)[k], 0);
        }
    EXPECT_EQ(dBodyGetNumJoints(rider->body[RIDER_BODY]), joints);
    EXPECT_EQ(rider->incident, 1);
}

TEST_F(Step, StopCheckWaitsTwoSecondsAfterTheGateDrop) {
    struct Case {
        int32_t tick;
        float speed;
        int incident;
    };
    const Case cases[] = {{1000 + 3 * 128, 4.9f, 1},
                          {1000 + 3 * 128, 5.1f, 0},
                          {1000 + 2 * 128, 0, 0},
                          {1000 + 2 * 128 + 1, 0, 1}};
    rphys_gate_drop_tick = 1000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tick);
        race_tick = c.tick;
        rider->incident = 0;
        dBodySetLinearVel(rider->body[RIDER_FRAME], 0, 0, -c.speed);
        rphys_step_rider(rider, 0);
        EXPECT_EQ(rider->incident, c.incident);
    }
}

TEST_F(Step, RopePullsOnlyBeyondItsLength) {
    dBodyID a = rider->body[RIDER_BODY], b = rider->body[RIDER_FRAME];
    const float zero[3] = {0, 0, 0};
    int before = dBodyGetNumJoints(a);
    rphys_add_rope(a, zero, b, zero, 10);
    EXPECT_EQ(dBodyGetNumJoints(a), before);
    rphys_add_rope(a, zero, b, zero, 0.5f);
    EXPECT_EQ(dBodyGetNumJoints(a), before + 1);
    dJointGroupEmpty(contact_group);
}

TEST_F(Step, FootLimits) {
    dBodyID body = rider->body[RIDER_BODY];
    for (dBodyID b : rider->body) {
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
    }
    const float hip[3] = {0, 5, 0};
    float foot[3] = {0, 0, 0}, vel[3] = {1, -7, 0};
    rphys_limit_foot_to_leg(body, hip, 3, foot, vel);
    EXPECT_FLOAT_EQ(foot[1], 2);
    EXPECT_FLOAT_EQ(vel[0], 1);
    EXPECT_FLOAT_EQ(vel[1], 0); // the body's velocity along the leg
    float on_hip[3] = {0, 5, 0};
    rphys_limit_foot_to_leg(body, hip, 0, on_hip, vel);
    for (float c : on_hip)
        EXPECT_TRUE(std::isfinite(c));
    const float up[3] = {0, 1, 0}, plane[3] = {0, 1, 0};
    float below[3] = {3, -1, 2}, v2[3] = {0, -3, 1};
    rphys_limit_foot_to_plane(body, plane, up, below, v2);
    EXPECT_FLOAT_EQ(below[1], 1);
    EXPECT_FLOAT_EQ(below[0], 3);
    EXPECT_FLOAT_EQ(v2[1], 0);
    EXPECT_FLOAT_EQ(v2[2], 1);
}

// Resets the rider, turns it by h about y and raises it from the ground at
// (x, z) in steps of 0.25 ft until it touches nothing, as the race places it.
void release_above_ground(Rider *r, float x, float z, float h) {
    float y = 0;
    for (int tries = 0; tries < 40; tries++) {
        rider_reset(r);
        rider_rotate(r, 0, 1, 0, h);
        rider_translate(r, x, y, z);
        if (!rphys_collide_terrain(r))
            break;
        y += 0.25f;
    }
    dJointGroupEmpty(contact_group);
}

// A bike at rest above the ground falls a few ticks with its suspension on its
// top-out stops. Headings along the axes (0 in particular, an exact identity
// rotation) keep that fall exactly aligned; the bike must still land and
// rest on its tyres without the physics solver failing, as at any other
// heading, and so after the finite check's reset (no rotation).
TEST_F(Ride, EveryBikeReleasedAtRestSettlesOnItsWheels) {
    with_statues = false;
    struct Case {
        const char *what;
        float heading;
        bool finite_reset;
    };
    const Case cases[] = {{"heading 0", 0, false},           {"heading pi/2", 1.5707964f, false},
                          {"heading pi", 3.1415927f, false}, {"heading -pi/2", -1.5707964f, false},
                          {"heading 2.2", 2.2f, false},      {"finite check reset", 0.6f, true}};
    const float X = 256, Z = 256; // on grid lines of the flat terrain
    for (int m = 0; bike_info_table[m]; m++) {
        for (const Case &c : cases) {
            const char *model = bike_info_table[m]->name;
            SCOPED_TRACE(testing::Message() << model << ", " << c.what);
            race_tick = 0;
            Rider *r = add(model, X, Z, 0, 0);
            release_above_ground(r, X, Z, c.heading);
            const dReal *p0 = dBodyGetPosition(r->body[RIDER_FRAME]);
            const double start[3] = {p0[0], p0[1], p0[2]};
            if (c.finite_reset) {
                ASSERT_EQ(rphys_check_finite(r), 0);
                dBodySetLinearVel(r->body[RIDER_SWINGARM], NAN, 0, 0);
                ASSERT_EQ(rphys_check_finite(r), 1);
                const dReal *R = dBodyGetRotation(r->body[RIDER_FRAME]);
                ASSERT_EQ(R[0], 1); // the reset does not turn the bike
                ASSERT_EQ(R[2], 0);
            }
            ASSERT_EQ(r->wheel[0].depth, 0) << "released above the ground";
            ASSERT_EQ(r->wheel[1].depth, 0);
            TestOdeMessages messages;
            run(3 * 128);
            EXPECT_EQ(messages.count, 0) << messages.first;
            const dReal *f = dBodyGetPosition(r->body[RIDER_FRAME]);
            EXPECT_GT(r->wheel[0].depth, 0);
            EXPECT_GT(r->wheel[1].depth, 0);
            EXPECT_LT(r->wheel[0].depth, r->wheel[0].tyre_radius);
            EXPECT_LT(r->wheel[1].depth, r->wheel[1].tyre_radius);
            EXPECT_GT(f[1], 1.5) << "the frame sits on its springs";
            EXPECT_LT(f[1], 2.0);
            EXPECT_NEAR(f[0], start[0], 0.5);
            EXPECT_NEAR(f[2], start[2], 0.5);
            EXPECT_LT(ride_fixture::body_speed(r->body[RIDER_FRAME]), 0.25f);
            EXPECT_LT(std::fabs(lean(r)), 0.05f);
            EXPECT_EQ(r->crash_countdown, 0);
            // Both top-out stops are in place again.
            EXPECT_EQ(dJointGetSliderParam(r->joint[RIDER_FORK], dParamHiStop), 0);
            EXPECT_EQ(dJointGetHingeParam(r->joint[RIDER_SWINGARM_HINGE], dParamHiStop), 0);
            rider_free(r);
            riders.clear();
        }
    }
}

} // namespace
