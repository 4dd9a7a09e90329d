// Steering, balance and dab: the servo with its dead bands and the steering
// lock, the travel angle, the handling torque's bump modulation and in-air
// branch, landing damping, the joint-momentum correction, the dab speed
// rules and the pivot with its finish check.
#include <gtest/gtest.h>

#include <cmath>

#include "bike/rider.h"
#include "bike/rphys.h"
#include "ride_fixture.h"
#include "track/gates.h"

namespace {

using ride_fixture::Ride;

// Projects the torque accumulated on the front wheel onto the steering axis, which runs from the
// lower fork up to the steering head and is turned from the frame's space into the world's. ODE
// adds torques up until the next world step, so call clear_accumulators first to read the effect
// of a single call.
float steering_torque(const Rider *r) {
    const float *h = r->info.steering_head, *l = r->info.fork_lower_pos;
    float s[3] = {h[0] - l[0], h[1] - l[1], h[2] - l[2]};
    float n = ride_fixture::len3(s);
    dVector3 w;
    dBodyVectorToWorld(r->body[RIDER_FRAME], s[0] / n, s[1] / n, s[2] / n, w);
    const dReal *t = dBodyGetTorque(r->body[RIDER_FRONT_WHEEL]);
    return float(t[0] * w[0] + t[1] * w[1] + t[2] * w[2]);
}

// Stands in for the zeroing that dWorldStep does at its end; the tests that call a force routine
// without stepping need it.
void clear_accumulators(Rider *r) {
    for (dBodyID b : r->body) {
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
    }
}

TEST_F(Ride, SteeringServo) {
    Rider *r = add("yz250(2012)", 100, 100);
    struct Case {
        float target, command;
    };
    // Only the part of the target beyond 0.03125 counts, so 0.03 gives nothing. For 0.05 it is 8 *
    // 0.01875 = 0.15, less the rate dead band 0.0004166667, halved: about 0.0748. For a target of
    // 1 the same sum gives about 3.87, which the limit of 2/3 cuts off. In the last row the rate
    // is 0.0004, just inside its dead band.
    const Case cases[] = {
        {0, 0},
        {0.03f, 0},
        {-0.03f, 0},
        {0.05f, 0.5f * (8 * (0.05f - 0.03125f) - 0.0004166667f)},
        {1, 2.0f / 3},
        {-1, -2.0f / 3},
        {0.03125f + 0.0004f / 8, 0}, // rate dead band
    };
    for (const Case &c : cases)
        EXPECT_NEAR(rphys_calc_steer_command(r, c.target), c.command, 1e-5) << c.target;
}

// The target of 1.5 rad lies well past the lock at pi/4, so the servo pushes against the stop for
// all 256 ticks.
TEST_F(Ride, SteeringLockHoldsAgainstFullServo) {
    Rider *r = add("yz250(2012)", 100, 100);
    float most = 0;
    for (int t = 0; t < 256; t++) {
        rphys_collide_track(r);
        // Has to come before dWorldStep, which consumes the accumulated torques.
        rphys_apply_steering(r, rphys_calc_steer_command(r, 1.5f) * r->steering_strength);
        dWorldStep(physics_world, RPHYS_TICK);
        dJointGroupEmpty(contact_group);
        race_tick++;
        most = std::fmax(most, float(dJointGetHingeAngle(r->joint[RIDER_STEERING])));
    }
    // The lower bound proves that the bars really turned towards the lock; the upper one leaves
    // 0.03 rad for the stop to give.
    EXPECT_GT(most, 0.6f);
    EXPECT_LT(most, 0.7853982f + 0.03f);
}

TEST_F(Ride, FrontTravelAngle) {
    Rider *r = add("yz250(2012)", 100, 100);
    dBodyID w = r->body[RIDER_FRONT_WHEEL];
    EXPECT_EQ(rphys_get_front_travel_angle(r), 0);
    // The speed is sqrt(0.5) = 0.71 ft/s, under the limit below which the angle is reported as 0.
    dBodySetLinearVel(w, 0.5f, 0, -0.5f);
    EXPECT_EQ(rphys_get_front_travel_angle(r), 0) << "below 1 ft/s";
    dBodySetLinearVel(w, 0, 0, -20);
    EXPECT_NEAR(rphys_get_front_travel_angle(r), 0, 1e-6);
    dBodySetLinearVel(w, 2, 0, -20);
    // Height share of the steering axis, 1.13 / 1.266 = 0.893. The forward speed of 20 counts as
    // 20 * 0.893 = 17.9 in the plane across the tilted axis, so a drift of 2 towards +x gives
    // about -0.11 rad.
    float sy = (2.9f - 1.77f) / std::sqrt(1.13f * 1.13f + 0.57f * 0.57f);
    EXPECT_NEAR(rphys_get_front_travel_angle(r), -std::atan2(2.0f, 20 * sy), 1e-4);
}

// A rider leaning lean rad to the left whose front wheel rolls on the ground.
Rider *leaning_rider(Ride *ride, float lean) {
    Rider *r = ride->add("yz250(2012)", 0, 0);
    rider_reset(r);
    rider_rotate(r, 0, 0, 1, lean);
    rider_translate(r, 100, 0, 100);
    // Ground contact is set by hand, as no collision pass runs before the routine under test.
    r->wheel[0].depth = 0.1f;
    dVector3 a;
    dBodyVectorToWorld(r->body[RIDER_FRONT_WHEEL], 1, 0, 0, a);
    // Spins the wheel at 2 rad/s about its own axle, taken into world space because the bike
    // leans; the minus sign makes it roll forward, towards -z.
    dBodySetAngularVel(r->body[RIDER_FRONT_WHEEL], -2 * a[0], -2 * a[1], -2 * a[2]);
    // These settings leave the leveling torque as the main term: no roll damping, no steering
    // input, and full direct steering, which keeps the lean controller out. Tests change single
    // fields afterwards.
    r->leveling = 400;
    r->roll_damping = 0;
    r->direct_steering = 1;
    r->slow_damping_speed = 0;
    r->steering = 0;
    clear_accumulators(r);
    return r;
}

TEST_F(Ride, HandlingTorqueBumpModulation) {
    struct Case {
        float bump, torque;
    };
    // Leveling 400 at a lean of 0.5 rad: g = 200, torque 1.5 g.
    const Case cases[] = {{0, 300}, {96, 150}, {192, 0}, {224, -150}, {256, -300}};
    // The torque falls linearly to zero at a timer of 192 and then reverses, reaching its full
    // opposite at 256. So 96 gives 300 * (1 - 96/192) = 150, and 224 gives -300 * 32/64 = -150.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bump);
        Rider *r = leaning_rider(this, 0.5f);
        EXPECT_NEAR(lean(r), 0.5f, 1e-4);
        r->bump_timer = c.bump;
        rphys_handling_torque(r);
        EXPECT_NEAR(steering_torque(r), c.torque, 0.05f);
        rider_free(r);
        riders.clear();
    }
}

TEST_F(Ride, HandlingTorqueWithFrontWheelInTheAir) {
    for (int direct_term = 0; direct_term < 2; direct_term++) {
        Rider *r = leaning_rider(this, 0);
        r->wheel[0].depth = 0;
        r->landing_damping = 1;
        r->steering = 1;
        rider_set_direct_term(r, direct_term);
        rphys_handling_torque(r);
        // In the air the steering input reaches the wheel only through the direct term; with that
        // switched off, no torque about the axis is left.
        EXPECT_NEAR(steering_torque(r), direct_term ? 1.5f * r->steering_strength : 0, 1e-3);
        EXPECT_EQ(r->landing_damping, r->land_damping_factor);
        // Down again: the landing damping decays over the falloff time.
        r->wheel[0].depth = 0.1f;
        // The excess over 1 is spread evenly over the falloff time, so each tick on the ground
        // takes off the same amount.
        float step = (r->land_damping_factor - 1) * RPHYS_TICK / r->land_damping_falloff;
        rphys_handling_torque(r);
        EXPECT_NEAR(r->landing_damping, r->land_damping_factor - step, 1e-5);
        for (int i = 0; i < 200; i++)
            rphys_handling_torque(r);
        // Exact equality holds because the decay stops at 1 and does not run below it.
        EXPECT_EQ(r->landing_damping, 1);
        rider_free(r);
        riders.clear();
    }
}

TEST_F(Ride, LeanControllerOnlyWithoutFullDirectSteering) {
    Rider *r = leaning_rider(this, 0);
    // Without leveling, what is left on the axis comes from the steering input of 0.5.
    r->leveling = 0;
    r->steering = 0.5f;
    for (dBodyID b : r->body)
        dBodySetLinearVel(b, 0, 0, -12);
    rphys_handling_torque(r);
    EXPECT_NEAR(steering_torque(r), 1.5f * 0.5f * r->steering_strength, 1e-3) << "direct only";
    // Without this the direct torque of the first call, 0.75 * steering_strength, would be added
    // to the second reading.
    clear_accumulators(r);
    r->direct_steering = 0;
    rphys_handling_torque(r);
    // The bike is asked to roll right and is not yet: the controller steers left.
    EXPECT_NEAR(steering_torque(r), 1.5f * r->steering_strength, 1e-3);
}

TEST_F(Ride, MomentumCorrectionSkippedWhenAJointIsDetached) {
    Rider *r = add("yz250(2012)", 100, 100);
    race_tick = 10;
    // The two reactions of a joint should cancel, but here they leave 3 + 2 = 5 upwards, which the
    // correction answers with a downward force on the frame.
    for (dJointFeedback &f : r->feedback) {
        f.f1[1] = 3;
        f.f2[1] = 2;
    }
    clear_accumulators(r);
    rphys_cancel_joint_momentum(r);
    EXPECT_NEAR(dBodyGetForce(r->body[RIDER_FRAME])[1], -30, 1e-6);
    clear_accumulators(r);
    // The feedback values stay as they were, so the zeros below show that one detached joint turns
    // off the whole correction, not just its own share.
    dJointAttach(r->joint[RIDER_HINGE], nullptr, nullptr);
    rphys_cancel_joint_momentum(r);
    EXPECT_EQ(dBodyGetForce(r->body[RIDER_FRAME])[1], 0);
    EXPECT_EQ(dBodyGetTorque(r->body[RIDER_FRAME])[0], 0);
}

TEST_F(Ride, DabNeedsBothWheelsAndLeanOnlyAboveBaseSpeed) {
    struct Case {
        float speed, lean;
        bool wheels;
        bool dabs;
    };
    // At 20 ft/s a dab takes both a large lean and wheels on the ground: 0.2 rad is too little,
    // and 0.62 rad fails with the wheels up. At 10 ft/s neither matters.
    const Case cases[] = {{20, 0.2f, true, false},
                          {20, 0.62f, true, true},
                          {20, 0.62f, false, false},
                          {10, 0, false, true},
                          {10, 0, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.speed << " " << c.lean << " " << c.wheels);
        Rider *r = leaning_rider(this, c.lean);
        for (dBodyID b : r->body)
            dBodySetLinearVel(b, 0, 0, -c.speed);
        r->wheel[0].depth = r->wheel[1].depth = c.wheels ? 0.1f : 0;
        r->dab = 1;
        // Starts from zero so that any rise after the call shows that the dab took hold.
        r->dab_blend = 0;
        rphys_dab_balance(r);
        EXPECT_EQ(r->dab_blend > 0, c.dabs);
        rider_free(r);
        riders.clear();
    }
}

// The riders here face -z, so +20 in z is behind them, with 3 ft to the side.
int target_behind(const Rider *r, float out[3]) {
    const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
    out[0] = float(p[0]) + 3;
    out[1] = float(p[1]);
    out[2] = float(p[2]) + 20;
    return 1;
}

TEST_F(Ride, PivotAndFinishCheckWithoutLapGates) {
    TimingGate gate = {{0, 0, 0}, {0, 0, 1}, 10, 0};
    // The gate list is pointed at a local variable, so the globals must be put back before the
    // test returns.
    TimingGate *saved_list = timing_gate_list;
    int32_t saved[3] = {timing_gate_count, first_lap_gates, lap_gates};
    timing_gate_list = &gate;
    timing_gate_count = 1;
    rphys_target_point_hook = target_behind;
    Rider *leader = add("yz250(2012)", 0, 0);
    // The leader's tick that decides is his first, 500: a rider's 600 comes after it and finishes
    // him, while 400 does not. Against 700 or 800 the 600 would not count either.
    struct Case {
        int32_t first, lap, final_lap, leader_tick, mine;
        int finished;
    };
    // Normal-lap gates 0: nobody is finished by the check (no division by
    // zero, no gate before the first read); with laps the rider who completed
    // his lap after the leader's finish is finished.
    const Case cases[] = {{0, 0, 1, 500, 600, 0},
                          {1, 0, 1, 500, 600, 0},
                          {0, 2, 1, 500, 600, 0},
                          {1, 2, 1, 500, 600, 1},
                          {1, 2, 1, 500, 400, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.lap);
        first_lap_gates = c.first;
        lap_gates = c.lap;
        rphys_final_lap = c.final_lap;
        rphys_leader = leader;
        leader->gates_passed = 3;
        // The leader is kept through all cases, so his ticks are emptied and filled anew each
        // time.
        leader->gate_ticks.count = 0;
        for (int32_t t : {c.leader_tick, 700, 800})
            util_grow_append(&leader->gate_ticks, &t);
        Rider *r = leaning_rider(this, 0.5f);
        r->wheel[1].depth = 0.1f;
        r->gates_passed = 1;
        util_grow_append(&r->gate_ticks, &c.mine);
        r->dab = 1;
        // Counted before the call, so that the yaw motor shows up as exactly one more joint on the
        // frame.
        int joints = dBodyGetNumJoints(r->body[RIDER_FRAME]);
        rphys_dab_balance(r);
        EXPECT_EQ(r->finished, c.finished);
        if (!c.finished) {
            // Target behind: the yaw motor turns the bike and lifts both wheels.
            EXPECT_EQ(dBodyGetNumJoints(r->body[RIDER_FRAME]), joints + 1);
            // The lift on the front wheel equals the weight of the whole bike and rider, with
            // gravity at 32 ft/s^2.
            EXPECT_NEAR(dBodyGetForce(r->body[RIDER_FRONT_WHEEL])[1], r->total_mass * 32, 1e-3);
        } else {
            EXPECT_EQ(dBodyGetNumJoints(r->body[RIDER_FRAME]), joints);
        }
        dJointGroupEmpty(contact_group);
        // Removes just this case's rider, the last one added; clearing the list would also drop
        // the leader, who is still needed.
        riders.pop_back();
        rider_free(r);
    }
    // The hook and the leader are globals too; left set, they would carry over into later tests.
    rphys_target_point_hook = nullptr;
    rphys_leader = nullptr;
    timing_gate_list = saved_list;
    timing_gate_count = saved[0];
    first_lap_gates = saved[1];
    lap_gates = saved[2];
}

} // namespace
