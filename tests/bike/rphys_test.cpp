// Physical behaviour of a headless rider on a flat test terrain: the static
// tyre depth its weight gives, idling and full throttle of every class,
// rolling resistance, braking and antilock, the engine-torque lookup and the
// drivetrain's clutch and shift rules.
#include "bike/rphys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "bike/contact.h"
#include "bike/rider.h"
#include "bike_fixture.h"

namespace {

constexpr float RPM = RPHYS_RPM_PER_RADS;

// The rider step is not part of these tests: the fixture keeps the
// suspension and the rider body rigid in their rest positions so that the
// bike is one rigid body on its two tyres.
void hold_rigid(Rider *r) {
    dJointSetSliderParam(r->joint[RIDER_FORK], dParamLoStop, 0);
    dJointSetHingeParam(r->joint[RIDER_SWINGARM_HINGE], dParamLoStop, 0);
    dJointSetHingeParam(r->joint[RIDER_STEERING], dParamLoStop, 0);
    dJointSetHingeParam(r->joint[RIDER_STEERING], dParamHiStop, 0);
    dJointID fixed = dJointCreateFixed(physics_world, nullptr);
    dJointAttach(fixed, r->body[RIDER_BODY], r->body[RIDER_FRAME]);
    dJointSetFixed(fixed);
}

class RiderOnGround : public bike_fixture::World {
  protected:
    void TearDown() override {
        if (rider)
            rider_free(rider);
        World::TearDown();
    }
    void make(const char *name) {
        if (rider)
            rider_free(rider);
        rider = rider_create(name, 0, "1", nullptr, nullptr, nullptr, nullptr);
        hold_rigid(rider);
    }
    // One tick in the race step's order.
    void tick() {
        rphys_collide_terrain(rider);
        step();
        rphys_drivetrain(rider);
    }
    void run(int ticks) {
        for (int i = 0; i < ticks; i++)
            tick();
    }
    float forward_speed() {
        const dReal *v = dBodyGetLinearVel(rider->body[RIDER_FRAME]);
        return float(-v[2]);
    }
    void set_velocity(float vz) {
        for (int i = 0; i < RIDER_BODIES; i++)
            dBodySetLinearVel(rider->body[i], 0, 0, vz);
        const WheelContact *w = rider->wheel;
        for (int k = 0; k < 2; k++)
            dBodySetAngularVel(w[k].body, vz / (w[k].ring_radius + w[k].tyre_radius), 0, 0);
    }
    // Mass, centre of mass z and the wheels' axle inertias.
    void mass_data(float *M, float *cz, float *I) {
        *M = 0;
        *cz = 0;
        for (int i = 0; i < RIDER_BODIES; i++) {
            dMass m;
            dBodyGetMass(rider->body[i], &m);
            *M += float(m.mass);
            *cz += float(m.mass * dBodyGetPosition(rider->body[i])[2]);
            if (i == RIDER_FRONT_WHEEL || i == RIDER_REAR_WHEEL)
                I[i == RIDER_REAR_WHEEL] = float(m.I[0]);
        }
        *cz /= *M;
    }
    Rider *rider = nullptr;
};

float tyre_force(float depth, float tyre_radius) {
    float s = std::fmin(depth / tyre_radius, 1.0f);
    return (1000 + 24000 * s * s * s) * depth;
}

// The depth at which a tyre holds force F.
float static_depth(float F, float tyre_radius) {
    float lo = 0, hi = 2;
    for (int i = 0; i < 60; i++) {
        float mid = (lo + hi) / 2;
        (tyre_force(mid, tyre_radius) < F ? lo : hi) = mid;
    }
    return lo;
}

TEST_F(RiderOnGround, SettlesAtTheStaticDepthOfItsWeight) {
    const char *models[] = {"crf450(2011)", "cr250(2007)", "crf250(2009)", "yz125", "rs50cr"};
    for (const char *name : models) {
        SCOPED_TRACE(name);
        make(name);
        rider_translate(rider, 100, 0.2f, 100);
        run(3 * 128);
        float M, cz, I[2];
        mass_data(&M, &cz, I);
        const WheelContact *w = rider->wheel;
        ASSERT_GT(w[0].depth, 0);
        ASSERT_GT(w[1].depth, 0);
        // Moments about the rear contact give each tyre's share of the weight.
        float zf = w[0].point[2], zr = w[1].point[2];
        float W = M * 32;
        float Ff = W * (zr - cz) / (zr - zf), Fr = W - Ff;
        EXPECT_NEAR(w[0].depth, static_depth(Ff, w[0].tyre_radius), 0.002f);
        EXPECT_NEAR(w[1].depth, static_depth(Fr, w[1].tyre_radius), 0.002f);
        // The contact joints hold the weight, and the bike is at rest upright.
        double fy = w[0].feedback.f1[1] + w[1].feedback.f1[1];
        EXPECT_NEAR(fy, W, W * 0.01);
        EXPECT_NEAR(forward_speed(), 0, 0.01);
        EXPECT_NEAR(rphys_get_lean_angle(rider->body[RIDER_FRAME]), 0, 1e-3);
    }
}

TEST_F(RiderOnGround, EveryClassIdlesAt1500RpmWithTheClutchIn) {
    for (int i = 0; bike_info_table[i]; i++) {
        SCOPED_TRACE(bike_info_table[i]->name);
        make(bike_info_table[i]->name);
        rider_translate(rider, 50, 0.1f, 50);
        rider_set_clutch(rider, 0);
        rider_set_throttle(rider, 0);
        run(4 * 128);
        EXPECT_NEAR(rphys_get_rpm(rider), 1500, 5);
        EXPECT_NEAR(forward_speed(), 0, 0.05);
    }
}

// rpm where the full-throttle curve reaches zero.
float zero_crossing(const BikeInfo &b) {
    for (int k = 1; k < BIKEINFO_TORQUE_POINTS; k++)
        if (b.torque_open[k] <= 0 && b.torque_open[k - 1] > 0)
            return (k - 1 + b.torque_open[k - 1] / (b.torque_open[k - 1] - b.torque_open[k])) * 500;
    return 0;
}

TEST_F(RiderOnGround, FullThrottleNeverRevsPastTheZeroCrossing) {
    const char *models[] = {"crf450(2011)", "cr250(2007)", "crf250(2009)",
                            "yz125",        "rs50cr",      "rm125"};
    for (const char *name : models) {
        SCOPED_TRACE(name);
        make(name);
        rider_translate(rider, 50, 0.1f, 50);
        float limit = zero_crossing(rider->info);
        ASSERT_GT(limit, 9000);
        // Clutch pulled: the engine alone.
        rider_set_clutch(rider, 0);
        rider_set_throttle(rider, 1);
        float top = 0;
        for (int t = 0; t < 3 * 128; t++) {
            tick();
            top = std::fmax(top, rphys_get_rpm(rider));
        }
        EXPECT_LE(top, limit + 1);
        EXPECT_NEAR(rphys_get_rpm(rider), limit, 20);
        // Clutch out in first gear: the bike drives off and the engine
        // still never passes the zero crossing.
        rider_set_clutch(rider, 1);
        for (int t = 0; t < 2 * 128; t++) {
            tick();
            top = std::fmax(top, rphys_get_rpm(rider));
        }
        EXPECT_LE(top, limit + 1);
        EXPECT_GT(forward_speed(), 5);
    }
}

TEST_F(RiderOnGround, RollingFreelySlowsAsRollingResistanceSays) {
    struct Case {
        float a, b;
    };
    const Case cases[] = {{0, 0}, {5, 15}, {20, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a);
        for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
            flat->tile_roll_value[0][k][0] = c.a;
            flat->tile_roll_value[0][k][1] = c.b;
        }
        make("crf450(2011)");
        rider_translate(rider, 100, 0, 400);
        run(128); // settle
        set_velocity(-20);
        run(8);
        float M, cz, I[2];
        mass_data(&M, &cz, I);
        const WheelContact *w = rider->wheel;
        float s0 = std::fmin(w[0].depth / w[0].tyre_radius, 1.0f);
        float s1 = std::fmin(w[1].depth / w[1].tyre_radius, 1.0f);
        float F = (c.a + (c.b - c.a) * s0) + (c.a + (c.b - c.a) * s1);
        // The contact point is the undeformed tyre's lowest point, so the
        // tyres roll on their full radius.
        float rho0 = w[0].ring_radius + w[0].tyre_radius;
        float rho1 = w[1].ring_radius + w[1].tyre_radius;
        float Meff = M + I[0] / (rho0 * rho0) + I[1] / (rho1 * rho1);
        float v0 = forward_speed();
        run(2 * 128);
        float v1 = forward_speed();
        float expect = F / Meff * 2;
        EXPECT_NEAR(v0 - v1, expect, 0.05f + expect * 0.08f);
    }
}

TEST_F(RiderOnGround, BrakingDeceleratesAsBrakeTorqueAndMassGive) {
    for (int k = 0; k < TERRAIN_TILE_POINTS; k++)
        flat->tile_roll_value[0][k][0] = flat->tile_roll_value[0][k][1] = 0;
    struct Case {
        float front, rear;
    };
    const Case cases[] = {{0, 0.4f}, {0.3f, 0}, {0.2f, 0.2f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.front * 10 + c.rear);
        make("crf450(2011)");
        rider_set_front_antilock(rider, 0);
        rider_translate(rider, 100, 0, 400);
        run(128);
        set_velocity(-25);
        rider_set_front_brake(rider, c.front);
        rider_set_rear_brake(rider, c.rear);
        run(4);
        float M, cz, I[2];
        mass_data(&M, &cz, I);
        const WheelContact *w = rider->wheel;
        // The contact point is the undeformed tyre's lowest point, so the
        // tyres roll on their full radius.
        float rho0 = w[0].ring_radius + w[0].tyre_radius;
        float rho1 = w[1].ring_radius + w[1].tyre_radius;
        float Meff = M + I[0] / (rho0 * rho0) + I[1] / (rho1 * rho1);
        float decel =
            (rider->brake_torque_f * c.front / rho0 + rider->brake_torque_r * c.rear / rho1) / Meff;
        float v0 = forward_speed();
        run(128);
        float v1 = forward_speed();
        EXPECT_NEAR(v0 - v1, decel, decel * 0.06f);
        // Neither wheel slides at these torques.
        EXPECT_LT(std::sqrt(w[0].point_velocity[0] * w[0].point_velocity[0] +
                            w[0].point_velocity[2] * w[0].point_velocity[2]),
                  1.0f);
    }
}

TEST_F(RiderOnGround, AntilockReleasesASlidingWheel) {
    for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
        flat->tile_friction_value[0][k] = 0.3f;
        flat->tile_roll_value[0][k][0] = flat->tile_roll_value[0][k][1] = 0;
    }
    for (int antilock = 0; antilock < 2; antilock++) {
        SCOPED_TRACE(antilock);
        make("crf450(2011)");
        rider_set_front_antilock(rider, antilock);
        rider_translate(rider, 100, 0, 400);
        run(128);
        set_velocity(-30);
        rider_set_front_brake(rider, 1);
        int sliding_braked = 0, locked = 0;
        for (int t = 0; t < 96; t++) {
            tick();
            const WheelContact &f = rider->wheel[0];
            float v2 = f.point_velocity[0] * f.point_velocity[0] +
                       f.point_velocity[1] * f.point_velocity[1] +
                       f.point_velocity[2] * f.point_velocity[2];
            dReal fmax = dJointGetHingeParam(rider->joint[RIDER_FRONT_AXLE], dParamFMax);
            if (f.depth > 0 && v2 > 4 && fmax > 0)
                sliding_braked++;
            if (std::fabs(dBodyGetAngularVel(f.body)[0]) < 1 && forward_speed() > 5)
                locked++;
        }
        if (antilock) {
            EXPECT_EQ(sliding_braked, 0);
            EXPECT_LT(locked, 10);
        } else {
            EXPECT_GT(sliding_braked, 40);
            EXPECT_GT(locked, 40);
        }
        EXPECT_LT(forward_speed(), 30);
    }
}

class Drivetrain : public RiderOnGround {
  protected:
    void SetUp() override {
        RiderOnGround::SetUp();
        make("crf450(2011)");
    }
};

TEST_F(Drivetrain, EngineTorqueLookup) {
    Rider *r = rider;
    const BikeInfo &b = r->info;
    struct Case {
        float rpm, throttle, torque;
    };
    const Case cases[] = {
        {0, 0, 2},
        {-3000, 1, 5}, // negative speed reads the first entries
        {6500, 1, 34.6f},
        {6750, 1, (34.6f + 34) / 2},
        {6750, 0.5f, ((34.6f + 34) / 2 + (-5 + -6) / 2.0f) / 2},
        {24500, 0, -23},
        {90000, 1, b.torque_open[49]}, // beyond the last entry
        {1500, 0, 0},
    };
    for (const Case &c : cases) {
        r->engine_speed = c.rpm / RPM;
        r->throttle = c.throttle;
        EXPECT_NEAR(rphys_engine_torque(r), c.torque, 2e-3) << c.rpm << " " << c.throttle;
    }
}

TEST_F(Drivetrain, WheelieCutKeepsEngineBraking) {
    Rider *r = rider;
    r->wheel[0].depth = 0;
    r->wheel[1].depth = 0.1f;
    r->throttle = 1;
    r->engine_speed = 6500 / RPM;
    rider_set_stop_wheelies(r, 3);
    EXPECT_EQ(rphys_engine_torque(r), 0);
    r->engine_speed = 20000 / RPM; // negative torque stays
    EXPECT_LT(rphys_engine_torque(r), 0);
    r->engine_speed = 6500 / RPM;
    r->wheel[0].depth = 0.1f; // both wheels down: no wheelie
    EXPECT_FLOAT_EQ(rphys_engine_torque(r), 34.6f);
    r->wheel[0].depth = 0;
    dBodySetAngularVel(r->body[RIDER_FRAME], -1, 0, 0); // pitching down fast: not a wheelie
    EXPECT_FLOAT_EQ(rphys_engine_torque(r), 34.6f);
    rider_set_stop_wheelies(r, 0);
    dBodySetAngularVel(r->body[RIDER_FRAME], 0, 0, 0);
    EXPECT_FLOAT_EQ(rphys_engine_torque(r), 34.6f);
}

TEST_F(Drivetrain, AutomaticClutchOpensBelowItsRpm) {
    Rider *r = rider;
    rider_translate(r, 60, 0.1f, 60);
    r->clutch = 1;
    r->throttle = 0;
    r->engine_speed = 3000 / RPM;
    r->windup = 0.5f; // wound up: would drive the wheel
    rphys_drivetrain(r);
    // Clutch open: the engine follows only its own torque.
    float expect = 3000 / RPM + RPHYS_TICK * -2 / r->inertia;
    EXPECT_NEAR(r->engine_speed, expect, 1e-3);
    // Above auto clutch + 2000 rpm the lever alone decides.
    r->engine_speed = 8000 / RPM;
    r->windup = 0;
    float before = r->engine_speed;
    rphys_drivetrain(r);
    EXPECT_LT(r->engine_speed, before + RPHYS_TICK * rphys_engine_torque(r) / r->inertia);
}

TEST_F(Drivetrain, WheelDrivingTheEngineClosesTheClutch) {
    Rider *r = rider;
    rider_translate(r, 60, 0.1f, 60);
    r->clutch = 1;
    r->throttle = 0;
    r->engine_speed = 3000 / RPM; // below the automatic clutch
    r->windup = -0.3f;            // the wheel is ahead of the engine
    float before = r->engine_speed;
    rphys_drivetrain(r);
    // Negative clutch torque: the lever decides, the wheel pulls the engine up.
    EXPECT_GT(r->engine_speed, before + 1);
    const dReal *tq = dBodyGetTorque(r->body[RIDER_REAR_WHEEL]);
    EXPECT_GT(tq[0], 0);
    // A far-out wind-up is folded back into -pi..pi.
    r->windup = 1e30f;
    rphys_drivetrain(r);
    EXPECT_LE(std::fabs(r->windup), 3.1415927f);
}

TEST_F(Drivetrain, AutomaticShiftRules) {
    Rider *r = rider;
    rider_set_auto_shift(r, 1);
    rider_translate(r, 60, 0, 60);
    dJointSetHingeParam(r->joint[RIDER_SWINGARM_HINGE], dParamLoStop, -0.55);
    run(256); // settles with the swingarm at its stop: loaded
    ASSERT_LT(dJointGetHingeAngle(r->joint[RIDER_SWINGARM_HINGE]), -0.01);
    r->clutch = 0;
    r->gear = 4;
    set_velocity(-1); // slow: shifts down, one gear per 32 ticks
    race_tick = 1;
    int shifts = 0, last = r->gear;
    for (int t = 0; t < 64; t++) {
        tick();
        if (r->gear != last) {
            shifts++;
            last = r->gear;
            EXPECT_EQ(race_tick % 32, 0); // only in ticks that are multiples of 32
        }
    }
    EXPECT_EQ(shifts, 2);
    EXPECT_EQ(r->gear, 2);
    // Fast: up to fifth and never past it (the sixth ratio is missing).
    r->gear = 2;
    for (int t = 0; t < 200; t++) {
        set_velocity(-150);
        tick();
    }
    EXPECT_EQ(r->gear, 4);
    rider_set_auto_shift(r, 0);
    r->gear = 0;
    run(64);
    EXPECT_EQ(r->gear, 0);
}

TEST_F(Drivetrain, ClutchPulledSendsNoTorque) {
    Rider *r = rider;
    rider_translate(r, 60, 0.1f, 60);
    run(64);
    r->clutch = 0;
    r->throttle = 1;
    r->engine_speed = 9000 / RPM;
    const dReal *w = dBodyGetAngularVel(r->wheel[1].body);
    for (int t = 0; t < 64; t++) {
        dBodySetTorque(r->body[RIDER_REAR_WHEEL], 0, 0, 0);
        rphys_drivetrain(r);
        const dReal *tq = dBodyGetTorque(r->body[RIDER_REAR_WHEEL]);
        EXPECT_EQ(tq[0], 0);
    }
    EXPECT_NEAR(w[0], 0, 0.1);
}

TEST_F(Drivetrain, BrakeMotorsAndStoppieRelease) {
    Rider *r = rider;
    r->brake_f = 0.5f;
    r->brake_r = 1;
    r->wheel[0].depth = 0.1f;
    r->wheel[1].depth = 0.1f;
    std::memset(r->wheel[0].point_velocity, 0, sizeof r->wheel[0].point_velocity);
    std::memset(r->wheel[1].point_velocity, 0, sizeof r->wheel[1].point_velocity);
    rphys_drivetrain(r);
    EXPECT_EQ(dJointGetHingeParam(r->joint[RIDER_FRONT_AXLE], dParamFMax), 125);
    EXPECT_EQ(dJointGetHingeParam(r->joint[RIDER_REAR_AXLE], dParamFMax), 250);
    EXPECT_EQ(dJointGetHingeParam(r->joint[RIDER_FRONT_AXLE], dParamVel), 0);
    r->wheel[1].depth = 0; // stoppie: front only, bit 2 set by default
    rphys_drivetrain(r);
    EXPECT_EQ(dJointGetHingeParam(r->joint[RIDER_FRONT_AXLE], dParamFMax), 0);
    rider_set_stop_wheelies(r, 0);
    rphys_drivetrain(r);
    EXPECT_EQ(dJointGetHingeParam(r->joint[RIDER_FRONT_AXLE], dParamFMax), 125);
    // Rear antilock: a rear tyre sliding at 3 ft/s gets no brake.
    rider_set_rear_antilock(r, 1);
    r->wheel[1].depth = 0.1f;
    r->wheel[1].point_velocity[2] = 3;
    rphys_drivetrain(r);
    EXPECT_EQ(dJointGetHingeParam(r->joint[RIDER_REAR_AXLE], dParamFMax), 0);
    r->wheel[1].point_velocity[2] = 1.9f;
    rphys_drivetrain(r);
    EXPECT_EQ(dJointGetHingeParam(r->joint[RIDER_REAR_AXLE], dParamFMax), 250);
}

TEST_F(RiderOnGround, ArcadeGripAndAirborneWheels) {
    make("yz125");
    rider_translate(rider, 40, 10, 40);
    EXPECT_EQ(rphys_collide_terrain(rider), 0);
    EXPECT_EQ(rider->wheel[0].depth, 0);
    EXPECT_EQ(rider->wheel[1].depth, 0);
    dJointGroupEmpty(contact_group);
    rider_reset(rider);
    rider_translate(rider, 40, -0.05f, 40);
    EXPECT_EQ(rphys_collide_terrain(rider), 1);
    EXPECT_EQ(rider->incident, 0); // tyres alone
    dJointGroupEmpty(contact_group);
}

} // namespace
