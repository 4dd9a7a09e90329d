// Tests of the bike setup: the stability preset's interpolation table and
// the application of every setup value to a rider through its setters.
#include "bike/setup.h"

#include <gtest/gtest.h>

#include <cmath>

#include "bike/rider.h"
#include "bike_fixture.h"

namespace {

// Out-of-range stabilities clamp: -20 must match 0 and 250 must match 100. In between, values
// follow a bent line: direct_steering is 1 at 50, 0.5 at 90 and 0 at 100, where one straight run
// from 50 to 100 would give 0.2 at 90.
TEST(SetupStability, PresetTable) {
    struct Case {
        int stability;
        double roll_limit_factor, roll_limit_angle, roll_damping, slow_damping_factor,
            direct_steering, land_damping_factor, land_damping_falloff;
    };
    const Case cases[] = {
        {0, 0, 90, 40, 1, 1, 1, 0},
        {-20, 0, 90, 40, 1, 1, 1, 0},
        {10, 2.5, 67.5, 45, 1, 1, 1.25, 0.0625},
        {50, 21, 42.5, 65, 1.75, 1, 2, 0.25},
        {90, 32, 35, 77.5, 2, 0.5, 2, 0.25},
        {100, 32, 35, 80, 2, 0, 2, 0.25},
        {250, 32, 35, 80, 2, 0, 2, 0.25},
    };
    // Each pass overwrites the global setup_values, so the last row decides what remains there:
    // the preset of 100, whose roll figures DefaultsGiveTheModelsBases also expects.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stability);
        setup_apply_stability(c.stability);
        const SetupValues &v = setup_values;
        EXPECT_NEAR(v.roll_limit_factor, c.roll_limit_factor, 1e-5);
        EXPECT_NEAR(v.roll_limit_angle, c.roll_limit_angle, 1e-5);
        EXPECT_NEAR(v.roll_damping, c.roll_damping, 1e-5);
        EXPECT_NEAR(v.slow_damping_factor, c.slow_damping_factor, 1e-5);
        EXPECT_NEAR(v.direct_steering, c.direct_steering, 1e-5);
        EXPECT_NEAR(v.land_damping_factor, c.land_damping_factor, 1e-5);
        EXPECT_NEAR(v.land_damping_falloff, c.land_damping_falloff, 1e-5);
        // These five are the same for every stability in the table.
        EXPECT_EQ(v.max_steering_force, 400);
        EXPECT_EQ(v.slow_damping_speed, 40);
        EXPECT_EQ(v.steering_strength, 75);
        EXPECT_EQ(v.steering_damping, 45);
        EXPECT_EQ(v.leveling, 20);
    }
}

// Saves the global setup_values by value before each test and puts them back afterwards, so a test
// may edit them freely.
class SetupApply : public bike_fixture::World {
  protected:
    void SetUp() override {
        World::SetUp();
        saved = setup_values;
        rider = rider_create("kx125", 0, "7", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // The rider goes before World::TearDown, because its bodies and joints belong to the
        // physics world.
        rider_free(rider);
        setup_values = saved;
        server_no_arcade = 0;
        World::TearDown();
    }
    SetupValues saved;
    Rider *rider = nullptr;
};

TEST_F(SetupApply, DefaultsGiveTheModelsBases) {
    setup_apply(rider);
    const Rider *r = rider;
    EXPECT_EQ(r->leveling, 20);
    EXPECT_EQ(r->roll_damping, 80);
    // The setup holds degrees and the rider radians: 35 becomes about 0.611.
    EXPECT_NEAR(r->roll_limit_angle, 35 * 0.017453292519943295, 1e-6);
    EXPECT_EQ(r->roll_limit_factor, 32);
    EXPECT_EQ(r->direct_steering, 0);
    EXPECT_EQ(rider_get_arcade(r), 1);
    EXPECT_EQ(rider_get_front_antilock(r), 1);
    EXPECT_EQ(rider_get_rear_antilock(r), 0);
    EXPECT_EQ(rider_get_stop_wheelies(r), 0);
    EXPECT_EQ(rider_get_auto_shift(r), 1);
    EXPECT_EQ(rider_get_auto_dab(r), 1);
    // 20 mph in ft/s: 20 * 22 / 15.
    EXPECT_FLOAT_EQ(r->max_dab_speed, 29.333334f);
    EXPECT_FLOAT_EQ(r->final_drive, 51.0f / 13);
    EXPECT_FLOAT_EQ(r->fork_compression, r->info.fork_compression_base);
    EXPECT_FLOAT_EQ(r->shock_rebound, r->info.shock_rebound_base);
    EXPECT_FLOAT_EQ(r->fork_spring, (r->info.fork_spring_min + r->info.fork_spring_max) / 2);
    EXPECT_FLOAT_EQ(r->fork_air_gap, (r->info.fork_gap_min + r->info.fork_gap_max) / 2);
    EXPECT_EQ(r->rider_z_damping, 0.5f);
    dMass m;
    dBodyGetMass(r->body[RIDER_BODY], &m);
    // The body part carries only 33% of the rider's mass.
    EXPECT_NEAR(m.mass, 0.33 * r->info.rider_mass, 1e-5);
}

// Moves settings off their defaults, mostly to the ends of their ranges, to pin down the scale
// each one uses.
TEST_F(SetupApply, Conversions) {
    SetupValues &s = setup_values;
    s.fork_compression_adjustment = 25;
    s.fork_rebound_adjustment = 0;
    s.shock_compression_adjustment = 100;
    s.fork_oil_level_adjustment = 0;
    s.fork_preload_adjustment = 100;
    s.shock_spring_rate_adjustment = 0;
    s.max_dab_speed = 25;
    s.front_sprocket_adjustment = -2;
    s.rear_sprocket_adjustment = 2;
    s.stop_wheelies = SETUP_STOP_WHEELIES_YES;
    s.rider_yspring = 20;
    s.rider_zdamping = 70;
    setup_apply(rider);
    const Rider *r = rider;
    // Damping adjustments are exponential, base * 2^((a - 50) / 50): 0 halves the base, 25 gives
    // 0.7071 of it and 100 doubles it.
    EXPECT_NEAR(r->fork_compression, 0.70710678f * r->info.fork_compression_base, 1e-3);
    EXPECT_NEAR(r->fork_rebound, 0.5f * r->info.fork_rebound_base, 1e-4);
    EXPECT_NEAR(r->shock_compression, 2 * r->info.shock_compression_base, 1e-3);
    // Spring, gap and preload settings run between the model's own limits instead, with 0 at the
    // minimum and 100 at the maximum.
    EXPECT_FLOAT_EQ(r->fork_air_gap, r->info.fork_gap_min);
    EXPECT_FLOAT_EQ(r->fork_preload, r->info.fork_preload_max);
    EXPECT_FLOAT_EQ(r->shock_spring, r->info.shock_spring_min);
    EXPECT_EQ(r->max_dab_speed, 30); // 36.67 ft/s clamped by the setter
    // Sprocket adjustments count teeth: 51 + 2 at the rear over 13 - 2 at the front.
    EXPECT_FLOAT_EQ(r->final_drive, 53.0f / 11);
    // The setting becomes a bit mask: YES sets both bits (3), while FRONT_ONLY below leaves just
    // bit 2.
    EXPECT_EQ(rider_get_stop_wheelies(r), 3);
    EXPECT_FLOAT_EQ(r->rider_y_spring, 0.2f);
    EXPECT_FLOAT_EQ(r->rider_z_damping, 0.7f);
    s.stop_wheelies = SETUP_STOP_WHEELIES_FRONT_ONLY;
    s.max_dab_speed = 20;
    // Applying again to the same rider replaces the earlier values, so nothing accumulates.
    setup_apply(rider);
    EXPECT_EQ(rider_get_stop_wheelies(r), 2);
    EXPECT_NEAR(r->max_dab_speed, 29.333, 1e-3);
}

// The server's ban overrides the player's choice only while applying. setup_values.arcade stays 1,
// so the second apply, with the ban lifted, turns arcade back on.
TEST_F(SetupApply, ServerForbidsArcade) {
    setup_values.arcade = 1;
    server_no_arcade = 1;
    setup_apply(rider);
    EXPECT_EQ(rider_get_arcade(rider), 0);
    server_no_arcade = 0;
    setup_apply(rider);
    EXPECT_EQ(rider_get_arcade(rider), 1);
}

} // namespace
