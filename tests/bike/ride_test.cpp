// Scripted headless rides on test terrain: acceleration through the gears and
// the top speed of each gear, steady turns, balance at walking pace and at
// rest, a table-top jump, a crash into a statue and forty riders released
// together from a starting line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <array>
#include <vector>

#include "bike/rider.h"
#include "bike/rphys.h"
#include "ride_fixture.h"
#include "track/gates.h"
#include "track/objgrid.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

using ride_fixture::Ride;

// Each test puts riders into the world with Ride::add, writes throttle, steering and brakes
// straight into the Rider before each tick(), and judges the ride by speed, lean, heading and
// crash countdown. Expected speeds are worked out from the same bike data the physics uses, so
// they follow a change of gearing or wheel size. Terrain, statue list and the island check's
// pointers are globals: a test that replaces them puts them back or empties them at its end.
// Distances are in feet and 128 ticks make a second.
constexpr const char *BIKE = "yz250(2012)";

float clamp01(float v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// Throttle of a simple speed keeper.
float keep_speed(const Rider *r, float target) {
    // Proportional control around a throttle of 0.1: 3 ft/s below the target already gives full
    // throttle, and a third of a foot per second above it gives none. It does not brake, so a bike
    // that is too fast only coasts down.
    return clamp01((target - Ride::forward_speed(r)) * 0.3f + 0.1f);
}

// Speed where the open-throttle torque curve reaches zero, in the given gear.
float gear_top_speed(const Rider *r, int gear) {
    const BikeInfo &b = r->info;
    float rpm = 0;
    for (int i = 1; i < BIKEINFO_TORQUE_POINTS; i++)
        if (b.torque_open[i] <= 0 && b.torque_open[i - 1] > 0) {
            // Linear interpolation between the last point with torque and the first without.
            // Torques of 6 and -2 give t = 0.75, three quarters of a step past point i - 1. If the
            // curve never drops to zero, rpm stays 0 and so does the resulting speed.
            float t = b.torque_open[i - 1] / (b.torque_open[i - 1] - b.torque_open[i]);
            rpm = (i - 1 + t) * BIKEINFO_RPM_STEP;
            break;
        }
    // G is engine turns per wheel turn. Engine rad/s divided by G is the wheel's rate, and the
    // outer radius, ring plus tyre, turns that into road speed.
    float G = b.primary_ratio * b.gear_ratio[gear] * r->final_drive;
    float radius = b.rear_ring_radius + b.rear_tyre_radius;
    return rpm / RPHYS_RPM_PER_RADS / G * radius;
}

TEST_F(Ride, StandingStartShiftsUpThroughTheGears) {
    Rider *r = add(BIKE, 0, 0, 0, 1);
    ASSERT_NE(r->frame_shape, nullptr) << "bike hulls not found";
    ASSERT_TRUE(rider_get_auto_shift(r));
    r->clutch = 1;
    r->throttle = 1;
    int gear = 0;
    float last_speed = 0;
    // Gears count from 0, so the five entries cover first to fifth; -1 marks a gear not reached
    // yet. An entry left at -1 fails the rising order checked after the ride.
    std::vector<int> first_tick(5, -1);
    first_tick[0] = 0;
    for (int t = 0; t < 1400; t++) {
        tick();
        ASSERT_GE(r->gear, gear) << "shifted down under full throttle at tick " << t;
        gear = r->gear;
        if (first_tick[gear] < 0)
            first_tick[gear] = t;
        // Speed is sampled every half second and may fall by up to 0.5 ft/s, which leaves room for
        // the short loss of drive in a shift.
        if (t % 64 == 63) {
            EXPECT_GT(forward_speed(r), last_speed - 0.5f) << "tick " << t;
            last_speed = forward_speed(r);
        }
        ASSERT_EQ(r->crash_countdown, 0);
        ASSERT_LT(std::fabs(lean(r)), 0.1f);
    }
    EXPECT_EQ(r->gear, 4);
    for (int g = 1; g < 5; g++)
        EXPECT_GT(first_tick[g], first_tick[g - 1]) << "gear " << g;
    // The ride must end in fifth with at least 95 percent of fourth gear's top speed, so shifting
    // up neither came far too early nor cost the bike its speed.
    EXPECT_GT(forward_speed(r), 0.95f * gear_top_speed(r, 3));
}

TEST_F(Ride, TopSpeedOfEachGearFollowsGearingWheelAndEngine) {
    // One bike per gear, side by side 40 ft apart so that they don't touch, and with automatic
    // shifting off so that each stays in its gear.
    for (int g = 0; g < 4; g++) {
        Rider *r = add(BIKE, 40.0f * g, 0, 0, 1);
        rider_set_auto_shift(r, 0);
        rider_set_gear(r, g);
    }
    // A running start near the expected top speed keeps the ride short.
    for (int g = 0; g < 4; g++) {
        Rider *r = riders[g];
        // Every part has to agree with the running start: all bodies move at v along -z, the
        // wheels roll without slipping and the engine turns at the matching rate. A mismatch would
        // show up as wheel slip or a jolt through the drive.
        float v = 0.9f * gear_top_speed(r, g);
        for (int i = 0; i < RIDER_BODIES; i++)
            dBodySetLinearVel(r->body[i], 0, 0, -v);
        // Rolling towards -z is a negative turn about x: at the contact point the spin adds +v,
        // which cancels the bike's -v.
        for (int k = 0; k < 2; k++)
            dBodySetAngularVel(r->wheel[k].body,
                               -v / (r->wheel[k].ring_radius + r->wheel[k].tyre_radius), 0, 0);
        // The reverse of gear_top_speed: wheel rate times the overall ratio gives the engine rate
        // in rad/s.
        r->engine_speed = v / (r->info.rear_ring_radius + r->info.rear_tyre_radius) *
                          r->info.primary_ratio * r->info.gear_ratio[g] * r->final_drive;
        r->clutch = 1;
        r->throttle = 1;
        for (float *ring : r->velocity_ring) // no impact from the running start
            ring[2] = -v;
    }
    run(700);
    float before[4];
    for (int g = 0; g < 4; g++) {
        Rider *r = riders[g];
        float expected = gear_top_speed(r, g);
        before[g] = forward_speed(r);
        EXPECT_NEAR(before[g], expected, 0.03f * expected) << "gear " << g;
        EXPECT_EQ(r->gear, g);
        EXPECT_EQ(r->crash_countdown, 0);
    }
    run(64);
    for (int g = 0; g < 4; g++) // steady: no further gain
        EXPECT_NEAR(forward_speed(riders[g]), before[g], 0.005f * before[g]) << "gear " << g;
}

// Yaw rate over a window of ticks, rad/s.
float yaw_rate(Ride *ride, Rider *r, int ticks) {
    float y0 = Ride::yaw(r);
    ride->run(ticks);
    float d = Ride::yaw(r) - y0;
    // A rider heading along -z has a yaw right at the jump between pi and -pi, so the difference
    // needs wrapping: from 3.1 to -3.1 is -6.2, which becomes about +0.08. This holds only while
    // the turn in the window stays under half a circle, which for 256 ticks means below about 1.57
    // rad/s.
    while (d > 3.14159265f)
        d -= 6.2831853f;
    while (d < -3.14159265f)
        d += 6.2831853f;
    return d / (ticks * RPHYS_TICK);
}

TEST_F(Ride, SteadySteeringGivesSteadyTurn) {
    struct Case {
        int arcade;
        float speed, steering;
    };
    const Case cases[] = {{1, 45, 0.3f}, {1, 12, 0.5f}, {0, 12, 0.5f}, {1, 30, -0.4f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "arcade " << c.arcade << " speed " << c.speed);
        Rider *r = add(BIKE, 0, 0, 0, c.arcade);
        r->clutch = 1;
        // The bike first reaches its speed upright and then holds the steering for 500 ticks, so
        // that both windows measure the settled turn and not its entry.
        for (int t = 0; t < 700; t++) {
            r->throttle = keep_speed(r, c.speed);
            tick();
        }
        r->steering = c.steering;
        for (int t = 0; t < 500; t++) {
            r->throttle = keep_speed(r, c.speed);
            tick();
        }
        // The throttle keeps its last value during both windows, since yaw_rate only runs ticks.
        // This is why the speed check further down allows 30 percent.
        float w1 = yaw_rate(this, r, 256);
        float lean1 = lean(r);
        float w2 = yaw_rate(this, r, 256);
        float lean2 = lean(r);
        EXPECT_EQ(r->crash_countdown, 0);
        EXPECT_GT(std::fabs(w1), 0.2f);
        // Steering right (positive) turns right: the heading angle falls.
        EXPECT_EQ(w1<0, c.steering> 0);
        EXPECT_NEAR(w2, w1, 0.1f * std::fabs(w1));
        EXPECT_NEAR(lean2, lean1, 0.03f);
        EXPECT_EQ(lean1<0, c.steering> 0) << "leans into the turn";
        EXPECT_NEAR(forward_speed(r), c.speed, 0.3f * c.speed);
        // The rider is freed and taken off the list together: the next case then rides alone, and
        // TearDown does not free it a second time.
        rider_free(r);
        riders.clear();
    }
}

TEST_F(Ride, BalanceAidKeepsWalkingPaceUpright) {
    for (int arcade = 0; arcade < 2; arcade++) {
        SCOPED_TRACE(arcade);
        Rider *r = add(BIKE, 0, 0, 0, arcade);
        r->clutch = 1;
        float worst = 0;
        for (int t = 0; t < 1500; t++) {
            r->throttle = keep_speed(r, 6);
            // The bike heads along -z, so a spin about z is a roll. It replaces the frame's whole
            // angular velocity for that moment, and worst records the lean from the next tick on.
            if (t == 400) // a shove sideways
                dBodySetAngularVel(r->body[RIDER_FRAME], 0, 0, 0.6f);
            tick();
            if (t > 400)
                worst = std::fmax(worst, std::fabs(lean(r)));
            ASSERT_EQ(r->crash_countdown, 0) << "tick " << t;
        }
        // The shove may tip the bike up to 0.45 rad, about 26 degrees, but by the end it has to be
        // within 0.12 rad, about 7 degrees, and still moving at walking pace.
        EXPECT_LT(worst, 0.45f);
        EXPECT_LT(std::fabs(lean(r)), 0.12f);
        EXPECT_NEAR(forward_speed(r), 6, 1.5f);
        rider_free(r);
        riders.clear();
    }
}

TEST_F(Ride, DabHoldsStoppedBikeUpright) {
    Rider *r = add(BIKE, 0, 0, 0, 0);
    ASSERT_TRUE(rider_get_auto_dab(r));
    r->clutch = 1;
    for (int t = 0; t < 300; t++) {
        r->throttle = keep_speed(r, 8);
        tick();
    }
    r->throttle = 0;
    // The sideways push comes just as braking starts, so the bike has to be caught while it slows
    // down and not only once it stands.
    dBodySetAngularVel(r->body[RIDER_FRAME], 0, 0, -0.4f);
    for (int t = 0; t < 1200; t++) {
        r->brake_f = r->brake_r = 0.5f;
        tick();
        ASSERT_EQ(r->crash_countdown, 0) << "tick " << t;
        // The assist changes the brakes for one tick only.
        ASSERT_EQ(r->brake_f, 0.5f);
        // The dab input stays at zero, while dab_blend, checked after the loop, rises: the foot
        // comes down through the assist and not through the player's control.
        ASSERT_EQ(r->dab, 0.0f);
    }
    EXPECT_LT(forward_speed(r), 0.2f);
    EXPECT_LT(std::fabs(lean(r)), 0.2f);
    EXPECT_GT(r->dab_blend, 0.9f) << "a foot is down";
}

// Terrain with a table-top across the path: 30 ft up to 6 ft, a flat top,
// 26 ft down, as the sample track's first table.
void build_table(Terrain *t, float z_start) {
    // Smoothstep has zero slope at both ends, so the ramps meet the ground and the flat top
    // without a kink that would kick the wheels.
    auto smooth = [](float u) {
        u = u < 0 ? 0 : u > 1 ? 1 : u;
        return u * u * (3 - 2 * u);
    };
    const float len = 100, up = 30, down = 26, height = 6;
    for (int32_t iz = 0; iz < t->grid_size; iz++) {
        float z = iz * t->cell_size;
        // u is the distance ridden past z_start. With z_start at 150, the height is 3 ft at z =
        // 135, halfway up, 6 ft from z = 120 to z = 76, 3 ft again at z = 63 and zero from z = 50
        // on.
        float u = z_start - z; // the ride goes towards -z
        float h = 0;
        if (u >= 0 && u <= len)
            h = u < up           ? height * smooth(u / up)
                : u > len - down ? height * smooth((len - u) / down)
                                 : height;
        for (int32_t ix = 0; ix < t->grid_size; ix++)
            t->heights[iz * t->grid_size + ix] = h;
    }
    // Kept in step with the heights just written, since the terrain was made flat at height 0.
    t->max_height = height;
}

TEST_F(Ride, TableTopJumpLandsWithRiderOn) {
    // Cells of 1 ft so the ramps are smooth.
    Terrain *table = bike_fixture::make_flat_terrain(0, 1, 1, 5, 15);
    terrain = table;
    build_table(table, 150);
    Rider *r = add(BIKE, 64, 220, 0, 1);
    r->clutch = 1;
    int air = 0, longest_air = 0, landed = 0;
    float top = 0;
    for (int t = 0; t < 1100; t++) {
        const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
        // Speed is held at 48 ft/s for the 70 ft run-up to z = 150. From the foot of the ramp on
        // the throttle is fixed, so the speed keeper does not react to the jump itself.
        r->throttle = p[2] > 150 ? keep_speed(r, 48) : 0.3f;
        tick();
        top = std::fmax(top, float(dBodyGetPosition(r->body[RIDER_FRAME])[1]));
        // In the air means that neither wheel has any contact depth. One touch ends the count, so
        // longest_air is the longest unbroken flight and not the sum of small hops.
        bool flying = r->wheel[0].depth == 0 && r->wheel[1].depth == 0;
        air = flying ? air + 1 : 0;
        longest_air = std::max(longest_air, air);
        // A landing counts only after more than 40 ticks in the air, which keeps small bounces on
        // the ramp from passing as the jump.
        if (longest_air > 40 && !flying)
            landed = 1;
        ASSERT_EQ(r->crash_countdown, 0) << "thrown off at tick " << t;
    }
    EXPECT_TRUE(landed);
    EXPECT_GT(longest_air, 64) << "the bike flew for at least half a second";
    EXPECT_GT(top, 9.0f);
    EXPECT_LT(dBodyGetPosition(r->body[RIDER_FRAME])[2], 0) << "rode past the table";
    EXPECT_LT(std::fabs(lean(r)), 0.2f);
    EXPECT_EQ(dJointGetBody(r->joint[RIDER_HINGE], 0), r->body[RIDER_BODY]);
    // The global has to point at the fixture's terrain again before the table is freed, or it
    // would be left dangling for TearDown.
    terrain = flat;
    bike_fixture::free_flat_terrain(table);
}

TEST_F(Ride, StatueAtSpeedThrowsRiderOffWhoIsPutBackAfterLyingStill) {
    // A wall of spheres across the path, rider-body high.
    std::string wall = "9\n";
    // Nine lines to match the count written above, with x running from -6 to 6 in steps of 1.5, so
    // the wall reaches well past both sides of the bike.
    for (int i = -4; i <= 4; i++)
        wall += std::to_string(i * 1.5) + " 4 0 1.2 0.6 5000 500\n";
    ASSERT_TRUE(mkdata_write_text(ride_fixture::data_root() + "/data/test_wall.shp", wall));
    fs_reset();
    // The list is a global that may not have been set up yet. The grid is created before the
    // statue is added and rebuilt afterwards, so that the collision lookup knows about it.
    if (!statue_list.data)
        util_grow_init(&statue_list, int32_t(sizeof(Statue)));
    objgrid_create();
    int32_t i = statue_add(256, 0, 200, 0, nullptr, nullptr, "@test_wall.shp");
    Statue *s = static_cast<Statue *>(util_grow_at(&statue_list, i));
    ASSERT_NE(s->shape, nullptr);
    objgrid_rebuild();
    // Starts 100 ft in front of the statue on the same x and heads straight at it.
    Rider *r = add(BIKE, 256, 300, 0, 1);
    r->clutch = 1;
    int crash_tick = -1, back_tick = -1;
    for (int t = 0; t < 3500 && back_tick < 0; t++) {
        r->throttle = crash_tick < 0 ? keep_speed(r, 40) : 0;
        tick();
        if (crash_tick < 0 && r->crash_countdown > 0) {
            crash_tick = t;
            EXPECT_EQ(r->crash_countdown, RIDER_CRASH_TICKS);
            EXPECT_EQ(dJointGetBody(r->joint[RIDER_HINGE], 0), nullptr);
            // tick() advances race_tick after the physics, so the step that has just run carries
            // the number race_tick - 1.
            EXPECT_EQ(s->last_hit_tick, race_tick - 1);
        }
        if (crash_tick >= 0 && r->crash_countdown == 0)
            back_tick = t;
    }
    ASSERT_GE(crash_tick, 0) << "no crash";
    ASSERT_GE(back_tick, 0) << "never put back";
    // The countdown is the shortest possible time on the ground; the rider may lie longer, up to
    // the loop's limit of 3500 ticks.
    EXPECT_GE(back_tick - crash_tick, RIDER_CRASH_TICKS);
    EXPECT_EQ(dJointGetBody(r->joint[RIDER_HINGE], 0), r->body[RIDER_BODY]);
    EXPECT_EQ(dJointGetBody(r->joint[RIDER_HINGE], 1), r->body[RIDER_FRAME]);
    // Seated again: the rider body at the seat of the frame.
    dVector3 seat;
    // Both positions are given in the model's coordinates, so their difference is the seat
    // relative to the frame body, which is then carried into the world.
    const float *rp = r->info.rider_pos, *fp = r->info.frame_pos;
    dBodyGetRelPointPos(r->body[RIDER_FRAME], rp[0] - fp[0], rp[1] - fp[1], rp[2] - fp[2], seat);
    const dReal *p = dBodyGetPosition(r->body[RIDER_BODY]);
    EXPECT_NEAR(p[0], seat[0], 1e-3);
    EXPECT_NEAR(p[1], seat[1], 1e-3);
    EXPECT_NEAR(p[2], seat[2], 1e-3);
    // Each statue's shape is a separate allocation that freeing the list would not release. The
    // list has to end up empty because it outlives this test.
    for (int32_t k = 0; k < statue_list.count; k++)
        std::free(static_cast<Statue *>(util_grow_at(&statue_list, k))->shape);
    util_grow_free(&statue_list);
    objgrid_free();
}

// Riders in each physics island right now (joints to the static world
// connect nothing). Each body's user data holds its index for the walk.
int largest_island(const std::vector<Rider *> &riders) {
    std::vector<dBodyID> bodies;
    std::vector<int> owner;
    for (size_t i = 0; i < riders.size(); i++)
        for (dBodyID b : riders[i]->body) {
            // The index is stored in the pointer itself, replacing whatever user data the body
            // had, so that a body reached through a joint leads back to its entry in bodies and
            // owner.
            dBodySetData(b, reinterpret_cast<void *>(bodies.size()));
            bodies.push_back(b);
            owner.push_back(int(i));
        }
    std::vector<char> seen(bodies.size(), 0);
    std::vector<char> member(riders.size(), 0);
    std::vector<size_t> todo;
    int largest = 0;
    for (size_t start = 0; start < bodies.size(); start++) {
        if (seen[start])
            continue;
        std::fill(member.begin(), member.end(), 0);
        int count = 0;
        // Walks outward from one unseen body over all joints, contacts included. If rider A
        // touches B and B touches C, one walk reaches all three and counts 3, even though A and C
        // don't touch.
        todo.assign(1, start);
        seen[start] = 1;
        while (!todo.empty()) {
            size_t i = todo.back();
            todo.pop_back();
            // A rider has several bodies, so the rider is counted only when the first of them is
            // reached.
            if (!member[size_t(owner[i])]) {
                member[size_t(owner[i])] = 1;
                count++;
            }
            int n = dBodyGetNumJoints(bodies[i]);
            for (int k = 0; k < n; k++) {
                dJointID j = dBodyGetJoint(bodies[i], k);
                for (int e = 0; e < 2; e++) {
                    dBodyID o = dJointGetBody(j, e);
                    if (!o)
                        continue;
                    size_t oi = reinterpret_cast<size_t>(dBodyGetData(o));
                    // The index is believed only if that entry really is this body; a body from
                    // outside the list may carry unrelated user data.
                    if (oi < bodies.size() && bodies[oi] == o && !seen[oi]) {
                        seen[oi] = 1;
                        todo.push_back(oi);
                    }
                }
            }
        }
        largest = std::max(largest, count);
    }
    return largest;
}

// before_step is a plain function pointer and can't capture anything, so the riders and the worst
// count reach check_islands through these globals.
std::vector<Rider *> *island_riders;
int island_worst;
// Runs between the collision pass and the world step, the only moment when a tick's contact joints
// exist and can be walked.
void check_islands() {
    island_worst = std::max(island_worst, largest_island(*island_riders));
}

// One bad number spreads through the joints to the other bodies, so the check goes over the whole
// rider and its caller stops at the first tick that shows one.
bool all_finite(const Rider *r) {
    for (dBodyID b : r->body) {
        const dReal *v[4] = {dBodyGetPosition(b), dBodyGetLinearVel(b), dBodyGetAngularVel(b),
                             dBodyGetQuaternion(b)};
        for (int k = 0; k < 4; k++)
            for (int c = 0; c < 3; c++)
                if (!std::isfinite(v[k][c]))
                    return false;
    }
    return true;
}

TEST_F(Ride, FortyRidersFromTheGateStayFiniteInPairIslands) {
    // Two rows of twenty, shoulder to shoulder, the second row close behind;
    // everybody pulls away at once and steers a little towards the middle.
    // The ground is flat, so coarse cells give the same contacts with fewer
    // triangles to test.
    Terrain *coarse = bike_fixture::make_flat_terrain(0, 16, 1, 5, 15);
    terrain = coarse;
    for (int i = 0; i < 40; i++) {
        // Riders stand 2.75 ft apart from x = 230 to 282.25. The second row is shifted by 1.3 ft,
        // so its riders look between those in front, and it starts 7.5 ft further back, since
        // riding is towards -z.
        float x = 230 + (i % 20) * 2.75f + (i / 20) * 1.3f;
        float z = 300 + (i / 20) * 7.5f;
        Rider *r = add(i % 3 == 0 ? "crf450(2011)" : BIKE, x, z, 0, i % 4 != 0);
        r->clutch = 1;
    }
    island_riders = &riders;
    island_worst = 0;
    before_step = check_islands;
    int touched = 0;
    for (int t = 0; t < 1280; t++) {
        for (size_t i = 0; i < riders.size(); i++) {
            Rider *r = riders[i];
            const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
            // After 20 ticks to settle, the riders get five different throttles from 0.5 to 1 in
            // steps of 0.125; riders 0, 1 and 2 get 0.5, 0.75 and 1. The uneven speeds make them
            // run into each other.
            r->throttle = t < 20 ? 0 : 0.5f + 0.5f * float((i * 7) % 5) / 4;
            // Positive steering goes right, towards +x here, so both sides close in on x = 256. A
            // rider at x = 250 gets 0.12, and beyond 15 ft from the middle the value is held at
            // 0.3.
            r->steering = float(std::clamp((256 - p[0]) * 0.02, -0.3, 0.3));
        }
        tick();
        for (Rider *r : riders) {
            ASSERT_TRUE(all_finite(r)) << "tick " << t;
            // pair_tag holds the tick of the rider's latest pairing, and the tick just finished is
            // race_tick - 1.
            touched += r->pair_tag == race_tick - 1;
        }
    }
    before_step = nullptr;
    EXPECT_EQ(island_worst, 2) << "pairs form, but never a group of three";
    EXPECT_GT(touched, 0) << "the riders never met";
    terrain = flat;
    bike_fixture::free_flat_terrain(coarse);
}

TEST_F(Ride, SampleTrackStartStraight) {
    // The generated sample track of the game folder, when it has been built.
    setenv("QV_HOME", QV_GAME_DIR, 1);
    fs_reset();
    // Loads the track without graphics, as the test has no window.
    track_use_gl = 0;
    track_list_build();
    if (track_list_find("tracks/quarry") < 0)
        GTEST_SKIP() << "no sample track in " << QV_GAME_DIR;
    // The track loads into the game's own terrain record, not the fixture's.
    terrain = saved_terrain;
    track_folder = util_intern("tracks/quarry");
    ASSERT_TRUE(track_load());
    // Slots 10 to 13 are used below, so at least 14 gates must exist before they are indexed.
    ASSERT_GE(starting_gate_count, 14);
    // Riders from the middle start slots, facing along the slot heading, on
    // the terrain only (the start gates are up until a race drops them).
    with_statues = false;
    std::vector<float> start_z;
    for (int slot = 10; slot < 14; slot++) {
        const StartingGate &g = starting_gates[slot];
        float h = terrain_height_at(terrain, g.x, g.z);
        // A rider with heading 0 looks along -z. The added half turn makes the slot's angle count
        // from +z instead.
        Rider *r = add(BIKE, 0, 0, starting_gate_angle[slot] + 3.14159265f, 1);
        const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
        // The shift is taken from the frame's present position, so the frame itself ends up over
        // the gate. The extra height lets the bike drop onto the terrain instead of starting
        // inside it.
        rider_translate(r, g.x - float(p[0]), h + 0.3f, g.z - float(p[2]));
        r->clutch = 1;
    }
    // The start positions are copied, because dBodyGetPosition returns a pointer into the body,
    // whose values change with each step.
    std::vector<std::array<double, 3>> from;
    for (Rider *r : riders) {
        const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
        from.push_back({p[0], p[1], p[2]});
    }
    for (int t = 0; t < 768; t++) {
        // Half a second without throttle lets the bikes settle on their wheels before they pull
        // away.
        for (Rider *r : riders)
            r->throttle = t < 64 ? 0 : keep_speed(r, 35);
        tick();
        for (Rider *r : riders)
            ASSERT_TRUE(all_finite(r)) << "tick " << t;
    }
    for (size_t i = 0; i < riders.size(); i++) {
        Rider *r = riders[i];
        const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
        double d = std::hypot(p[0] - from[i][0], p[2] - from[i][2]);
        // 120 ft in the remaining 704 ticks, 5.5 seconds, is an average of about 22 ft/s, well
        // below the 35 aimed at, which leaves time for the start.
        EXPECT_GT(d, 120) << "rider " << i;
        EXPECT_EQ(r->crash_countdown, 0) << "rider " << i;
    }
    track_unload();
}

} // namespace
