// Tests of the roost: emission counts by frequency and roost type, the slip
// and splash rules, the throw spread, flight and landing, erosion, the full
// pool and the finite-position guard, with a scripted random source and wheel
// bodies in the physics world over a flat test terrain.
#include "bike/roost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>

#include "assets/rng.h"
#include "bike/contact.h"
#include "bike/rider.h"
#include "tests/bike/bike_fixture.h"
#include "track/billboard.h"

namespace {

using bike_fixture::World;

// Scripted random numbers: the queued values first, then fill.
std::deque<uint32_t> script;
uint32_t fill = 0;
int draws = 0;
uint32_t scripted() {
    draws++;
    if (script.empty())
        return fill;
    uint32_t v = script.front();
    script.pop_front();
    return v;
}
// A random word whose 24-bit fraction is f (0..1).
uint32_t frac(double f) {
    return uint32_t(f * 16777216.0) << 8;
}

RoostType roost_type(RoostMode mode, float count) {
    RoostType r{};
    r.mode = mode;
    r.texture = 77;
    r.count = count;
    r.dig = 1.0f;
    r.slip_threshold = 4.0f;
    r.slow_angle = 1.5707964f;
    r.fast_angle = 0.19634955f;
    r.slow_speed = 0.0f;
    r.fast_speed = 64.0f;
    r.size = 0.25f;
    r.grow = 4.0f;
    r.drag = 0.0f;
    r.vscale = 1.0f;
    r.randomize = 0.0f;
    for (int k = 0; k < 4; k++)
        r.colour[k] = 200;
    r.fade[3] = -2;
    return r;
}

class Roost : public World {
  protected:
    Rider *rider = nullptr;
    void SetUp() override {
        World::SetUp();
        util_grow_init(&billboard_list, int32_t(sizeof(Billboard)));
        util_grow_init(&billboard_order, int32_t(sizeof(int32_t)));
        for (int i = 0; i < TRACK_ROOST_BILLBOARDS; i++)
            billboard_add(0, 0, 0, 1.0f, 1.0f, nullptr);
        roost_random = scripted;
        script.clear();
        fill = 0;
        draws = 0;
        roost_frequency = 100;
        erode_factor = 0.0f;
        roost_release();
        rider = static_cast<Rider *>(std::calloc(1, sizeof(Rider)));
        for (int w = 0; w < 2; w++) {
            WheelContact &c = rider->wheel[w];
            c.body = dBodyCreate(physics_world);
            dBodySetPosition(c.body, 100.0f, 1.0f, 100.0f + 4.0f * w);
            c.axis[0] = 1;
            c.ring_radius = 0.7f;
            c.tyre_radius = 0.3f;
            set_contact(c, 0, 0, 10.0f); // sliding along +z at 10 ft/s
        }
        for (int k = 0; k < TERRAIN_ROOST_TYPES; k++)
            flat->tile_roost[0][k] = RoostType{};
        flat->tile_roost[0][0] = roost_type(ROOST_MODE_ROOST, 20.0f);
    }
    void TearDown() override {
        roost_release();
        std::free(rider);
        util_grow_free(&billboard_list);
        util_grow_free(&billboard_order);
        roost_random = rng_next;
        roost_frequency = 250;
        erode_factor = 0.0f;
        World::TearDown();
    }
    static void set_contact(WheelContact &c, float vx, float vy, float vz) {
        const dReal *p = dBodyGetPosition(c.body);
        c.point[0] = float(p[0]);
        c.point[1] = 0.0f;
        c.point[2] = float(p[2]);
        c.normal[0] = c.normal[2] = 0;
        c.normal[1] = 1;
        c.depth = 0.05f;
        c.point_velocity[0] = vx;
        c.point_velocity[1] = vy;
        c.point_velocity[2] = vz;
    }
    static double height_sum(const Terrain *t) {
        double s = 0;
        for (int i = 0; i < t->grid_size * t->grid_size; i++)
            s += t->heights[i];
        return s;
    }
    static const Billboard *bb(int i) {
        return static_cast<const Billboard *>(util_grow_at(&billboard_list, i));
    }
};

TEST_F(Roost, FrequencyGivesParticlesPerWheel) {
    struct Case {
        int32_t frequency;
        uint32_t random; // the rider's draw
        int per_wheel;
        int rider_draws; // draws made before the wheels
    } cases[] = {
        {250, 10, 3, 1},   // 10 mod 100 < 50: one more
        {250, 177, 2, 1},  // 77 is not
        {0, 0, 0, 0},      // nothing, and the race's sequence is untouched
        {1000, 99, 10, 0}, // whole hundreds need no draw
        {1, 200, 1, 1},    // 0 < 1
        {1, 201, 0, 1},
    };
    for (const Case &c : cases) {
        roost_release();
        roost_frequency = c.frequency;
        script = {c.random};
        fill = 0; // every later fraction 0: count 20 gives 20, theta 0
        draws = 0;
        roost_emit(rider, 1);
        EXPECT_EQ(roost_active_count(), 2 * c.per_wheel) << c.frequency << " " << c.random;
        if (c.per_wheel == 0)
            EXPECT_EQ(draws, c.rider_draws) << c.frequency;
        else // the rider's draw, then per wheel the count and 4 per particle
            EXPECT_EQ(draws, c.rider_draws + 2 * (1 + 4 * c.per_wheel)) << c.frequency;
    }
}

TEST_F(Roost, RoostTypesCountsAndTheModeZeroStop) {
    struct Case {
        const char *what;
        RoostMode modes[4];
        float count;
        uint32_t count_draw; // fraction drawn for the count
        int want;            // particles from one wheel with n = 2
    } cases[] = {
        {"type 0 unused stops the list", {ROOST_MODE_OFF, ROOST_MODE_ROOST}, 5, 0, 0},
        {"one type, count above n", {ROOST_MODE_ROOST}, 5, 0, 2},
        {"two types", {ROOST_MODE_ROOST, ROOST_MODE_ROOST}, 5, 0, 4},
        {"stops at the first unused",
         {ROOST_MODE_ROOST, ROOST_MODE_OFF, ROOST_MODE_ROOST},
         5,
         0,
         2},
        {"count 0.5, draw below: one", {ROOST_MODE_ROOST}, 0.5f, frac(0.25), 1},
        {"count 0.5, draw above: none", {ROOST_MODE_ROOST}, 0.5f, frac(0.75), 0},
        {"count 1.5, draw below: two", {ROOST_MODE_ROOST}, 1.5f, frac(0.4), 2},
        {"count 0", {ROOST_MODE_ROOST}, 0.0f, 0, 0},
    };
    for (const Case &c : cases) {
        roost_release();
        for (int k = 0; k < 4; k++) {
            flat->tile_roost[0][k] = roost_type(c.modes[k], c.count);
            flat->tile_roost[0][k].mode = c.modes[k];
        }
        script = {c.count_draw};
        fill = 0;
        roost_emit_wheel(&rider->wheel[1], 1, 2, ROOST_REAR_SPREAD);
        EXPECT_EQ(roost_active_count(), c.want) << c.what;
    }
    // Count 0.5 over many ticks: about one particle every second tick.
    roost_release();
    flat->tile_roost[0][0] = roost_type(ROOST_MODE_ROOST, 0.5f);
    flat->tile_roost[0][1].mode = ROOST_MODE_OFF;
    roost_random = rng_next;
    rng_seed(5);
    for (int i = 0; i < 1000; i++)
        roost_emit_wheel(&rider->wheel[1], 1, 2, ROOST_REAR_SPREAD);
    EXPECT_NEAR(roost_active_count(), 500, 60);
}

TEST_F(Roost, SlipThresholdAndSplash) {
    struct Case {
        const char *what;
        RoostMode mode;
        float point_speed; // contact patch speed along +z
        float body_speed;  // wheel body's travel along -z
        int want;
    } cases[] = {
        {"slide below the threshold", ROOST_MODE_ROOST, 3.9f, 3.0f, 0},
        {"slide at the threshold", ROOST_MODE_ROOST, 4.0f, 0.0f, 2},
        {"slow slide still splashes", ROOST_MODE_SPLASH, 1.0f, 3.0f, 2},
        {"a splash from a wheel that is not moving throws nothing", ROOST_MODE_SPLASH, 0.0f, 0.0f,
         0},
    };
    for (const Case &c : cases) {
        roost_release();
        flat->tile_roost[0][0] = roost_type(c.mode, 10);
        WheelContact &w = rider->wheel[1];
        set_contact(w, 0, 0, c.point_speed);
        dBodySetLinearVel(w.body, 0, 0, -c.body_speed);
        fill = frac(0.5);
        roost_emit_wheel(&w, 1, 2, ROOST_REAR_SPREAD);
        EXPECT_EQ(roost_active_count(), c.want) << c.what;
        for (int i = 0; i < ROOST_PARTICLES; i++) {
            const RoostParticle *p = roost_particle(i);
            if (!roost_is_active(p))
                continue;
            for (int k = 0; k < 3; k++) {
                EXPECT_TRUE(std::isfinite(p->position[k])) << c.what;
                EXPECT_TRUE(std::isfinite(p->velocity[k])) << c.what;
            }
        }
    }
    // Splash directions: 45 degrees up to either side of the travel, of the
    // travel's speed, alternating with the particle and the tick.
    roost_release();
    flat->tile_roost[0][0] = roost_type(ROOST_MODE_SPLASH, 10);
    WheelContact &w = rider->wheel[1];
    set_contact(w, 0, 0, 0);
    dBodySetLinearVel(w.body, 0, -2.0f, -8.0f); // the normal part is dropped
    race_tick = 6;
    fill = 0xFFFFFFFFu; // vscale * r4 close to 1
    roost_emit_wheel(&w, 1, 2, ROOST_REAR_SPREAD);
    ASSERT_EQ(roost_active_count(), 2);
    const RoostParticle *second = roost_particle(1), *first = roost_particle(0);
    // Particle 0 (tick 6 even) uses d1 = (N + W) s / sqrt2 with W = N x u, u = -z: W = -x... sign
    // follows the cross product; the two are mirror images across the travel.
    EXPECT_NEAR(first->velocity[1], 8.0f * 0.70710678f, 1e-3);
    EXPECT_NEAR(second->velocity[1], 8.0f * 0.70710678f, 1e-3);
    EXPECT_NEAR(first->velocity[0], -second->velocity[0], 1e-3);
    EXPECT_NEAR(std::fabs(first->velocity[0]), 8.0f * 0.70710678f, 1e-3);
    EXPECT_NEAR(first->velocity[2], 0.0f, 1e-3);
}

TEST_F(Roost, SpreadOfSpinAndSlide) {
    // Particle 0 starts at the contact turned back about the axle by theta =
    // fraction * A; with the fraction near 1 the turn shows A itself.
    struct Case {
        const char *what;
        float body_vz, spin, slow, fast;
        float max_spread;
        float want;
    } cases[] = {
        {"slide (no wheelspin): pi/64", 10.0f, 0, 0, 64, ROOST_REAR_SPREAD, 0.049087387f},
        {"slow spin is wide", -10.0f, 20.0f, 0, 64, ROOST_REAR_SPREAD,
         1.5707964f + (400.0f / 4096.0f) * (0.19634955f - 1.5707964f)},
        {"the front wheel's spread is capped", -10.0f, 20.0f, 0, 64, ROOST_FRONT_SPREAD,
         0.3926991f},
        {"fast spin is narrow", -10.0f, 100.0f, 0, 64, ROOST_REAR_SPREAD, 0.19634955f},
        {"equal slow and fast speeds take the fast angle", -10.0f, 20.0f, 5, 5, ROOST_REAR_SPREAD,
         0.19634955f},
    };
    for (const Case &c : cases) {
        roost_release();
        RoostType rt = roost_type(ROOST_MODE_ROOST, 1);
        rt.slow_speed = c.slow;
        rt.fast_speed = c.fast;
        flat->tile_roost[0][0] = rt;
        WheelContact &w = rider->wheel[1];
        dBodySetLinearVel(w.body, 0, 0, c.body_vz);
        dBodySetAngularVel(w.body, -c.spin, 0, 0);
        set_contact(w, 0, 0, 6.0f);
        script = {0, 0xFFFFFFFFu};
        fill = frac(0.5);
        roost_emit_wheel(&w, 1, 1, c.max_spread);
        ASSERT_EQ(roost_active_count(), 1) << c.what;
        const RoostParticle *p = roost_particle(0);
        const dReal *centre = dBodyGetPosition(w.body);
        float qy = p->position[1] - float(centre[1]), qz = p->position[2] - float(centre[2]);
        float angle = std::atan2(qz, -qy); // 0 straight below, > 0 behind (+z)
        EXPECT_NEAR(angle, c.want * (16777215.0f / 16777216.0f), 1e-4) << c.what;
    }
}

TEST_F(Roost, FlightLandingAndBillboards) {
    RoostType rt = roost_type(ROOST_MODE_ROOST, 1);
    rt.fade[0] = -10;
    const float start[3] = {100.0f, 0.01f, 100.0f}, up[3] = {0.0f, 16.0f, 0.0f};
    ASSERT_EQ(roost_spawn(start, up, 0.1f, &rt), 1);
    const RoostParticle *p = roost_particle(0);
    EXPECT_EQ(p->amount, 102);
    EXPECT_EQ(bb(0)->texture, 77u);
    EXPECT_FLOAT_EQ(bb(0)->size, 0.25f);
    roost_update();
    EXPECT_FLOAT_EQ(bb(0)->size, 0.25f + 4.0f / 128);
    EXPECT_EQ(bb(0)->rgba[0], 190);
    EXPECT_EQ(bb(0)->rgba[3], 198);
    EXPECT_FLOAT_EQ(bb(0)->y, p->position[1]);
    int ticks = 1;
    while (roost_is_active(p) && ticks < 1000) {
        roost_update();
        ticks++;
    }
    EXPECT_NEAR(ticks, 129, 2); // up at 16 ft/s under 32 ft/s^2: down after about 1 s
    EXPECT_EQ(bb(0)->texture, 0u);
    EXPECT_EQ(roost_active_count(), 0);
    // Negative drag counts as none: the horizontal speed stays.
    rt.drag = -5.0f;
    const float side[3] = {3.0f, 100.0f, 0.0f};
    ASSERT_EQ(roost_spawn(start, side, 0.1f, &rt), 1);
    roost_update();
    EXPECT_FLOAT_EQ(roost_particle(0)->velocity[0], 3.0f);
    // A particle whose flight overflows is dropped before the billboards see it.
    roost_release();
    const float huge[3] = {3e38f, 3e38f, 0.0f};
    ASSERT_EQ(roost_spawn(start, huge, 0.1f, &rt), 1);
    for (int i = 0; i < 200 && roost_active_count(); i++)
        roost_update();
    EXPECT_EQ(roost_active_count(), 0);
    EXPECT_EQ(bb(0)->texture, 0u);
    EXPECT_TRUE(std::isfinite(bb(0)->x));
    // So is one whose size a tileinfo number made endless, and a type whose
    // size is not a number throws nothing.
    RoostType wild = rt;
    wild.grow = INFINITY;
    ASSERT_EQ(roost_spawn(start, up, 0.1f, &wild), 1);
    roost_update();
    EXPECT_EQ(roost_active_count(), 0);
    EXPECT_TRUE(std::isfinite(bb(0)->size));
    wild.size = NAN;
    EXPECT_EQ(roost_spawn(start, up, 0.1f, &wild), 0);
    const float bad[3] = {NAN, 0, 0};
    EXPECT_EQ(roost_spawn(bad, up, 0.1f, &rt), 0);
    EXPECT_EQ(roost_spawn(start, bad, 0.1f, &rt), 0);
}

TEST_F(Roost, ErosionMovesTheGroundWithTheDirt) {
    RoostType rt = roost_type(ROOST_MODE_ROOST, 1);
    const float start[3] = {100.0f, 0.01f, 100.0f}, throw_v[3] = {0.0f, 16.0f, 20.0f};
    struct Case {
        float erode, amount;
        double taken; // height removed at the start
    } cases[] = {{0.0f, 0.1f, 0.0}, {1.0f, 0.1f, 0.1}, {0.5f, 0.1f, 0.05}, {1.0f, 0.7f, 0.25}};
    for (const Case &c : cases) {
        roost_release();
        erode_factor = c.erode;
        double before = height_sum(flat);
        ASSERT_EQ(roost_spawn(start, throw_v, c.amount, &rt), 1);
        double after_throw = height_sum(flat);
        // The byte stored is truncated: 0.1 -> 102 / 1020.
        EXPECT_NEAR(before - after_throw, c.taken, 1e-4) << c.erode << " " << c.amount;
        float h_start = terrain_sample(flat, 25, 25);
        while (roost_active_count())
            roost_update();
        EXPECT_NEAR(height_sum(flat), before, 1e-4) << c.erode;
        if (c.erode > 0) {
            EXPECT_LT(h_start, 0.0f);
            EXPECT_EQ(flat->heights_modified, 1);
            // It landed 20 ft further along +z: raised there.
            EXPECT_GT(terrain_sample(flat, 25, 30), 0.0f);
        }
        for (int i = 0; i < flat->grid_size * flat->grid_size; i++)
            flat->heights[i] = 0;
        flat->heights_modified = 0;
    }
    // deform_locked: erosion leaves the heights alone.
    roost_release();
    erode_factor = 1.0f;
    flat->deform_locked = 1;
    ASSERT_EQ(roost_spawn(start, throw_v, 0.1f, &rt), 1);
    while (roost_active_count())
        roost_update();
    EXPECT_EQ(height_sum(flat), 0.0);
    EXPECT_EQ(flat->heights_modified, 0);
    flat->deform_locked = 0;
}

TEST_F(Roost, FullPoolDropsEmissionsUntilSomeLand) {
    RoostType rt = roost_type(ROOST_MODE_ROOST, 1);
    const float start[3] = {100.0f, 0.01f, 100.0f}, up[3] = {0.0f, 1.0f, 0.0f};
    for (int i = 0; i < ROOST_PARTICLES; i++)
        ASSERT_EQ(roost_spawn(start, up, 0.1f, &rt), 1) << i;
    EXPECT_EQ(roost_spawn(start, up, 0.1f, &rt), 0);
    // Emission from a wheel is dropped silently too.
    roost_emit(rider, 1);
    EXPECT_EQ(roost_active_count(), ROOST_PARTICLES);
    while (roost_active_count() == ROOST_PARTICLES)
        roost_update();
    EXPECT_EQ(roost_active_count(), 0); // all thrown alike: all land in the same tick
    EXPECT_EQ(roost_spawn(start, up, 0.1f, &rt), 1);
    // Race start releases every particle and hides every billboard.
    roost_release();
    EXPECT_EQ(roost_active_count(), 0);
    for (int i = 0; i < TRACK_ROOST_BILLBOARDS; i++)
        ASSERT_EQ(bb(i)->texture, 0u) << i;
}

TEST_F(Roost, RemoteWheelsProbeTheGround) {
    WheelContact &w = rider->wheel[1];
    // Touching the flat ground at 0: the probe fills the contact and its velocity.
    dBodySetPosition(w.body, 100.0f, 0.95f, 100.0f);
    dBodySetLinearVel(w.body, 0, 0, -10.0f);
    dBodySetAngularVel(w.body, -30.0f, 0, 0);
    w.depth = 0;
    roost_emit_wheel(&w, 0, 1, ROOST_REAR_SPREAD);
    EXPECT_GT(w.depth, 0.0f);
    EXPECT_GT(w.point_velocity[2], 10.0f); // the tyre surface moves back at the ground
    EXPECT_EQ(roost_active_count(), 1);
    // Out of reach: depth 0 and nothing thrown.
    roost_release();
    dBodySetPosition(w.body, 100.0f, 5.0f, 100.0f);
    roost_emit_wheel(&w, 0, 1, ROOST_REAR_SPREAD);
    EXPECT_EQ(w.depth, 0.0f);
    EXPECT_EQ(roost_active_count(), 0);
}

} // namespace
