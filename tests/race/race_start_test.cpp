// Race start on the flat sample track, headless: who gets which slot, the
// robot roster and its shuffle, the start grid behind the gates and without
// gates, the laps, and the all-empty lineup that still gets one robot; bikes
// placed without gates and by the time-trial reset, both facing along an
// axis, land and rest on their wheels.
#include "race/race.h"

#include <gtest/gtest.h>

#include <cmath>

#include <set>
#include <string>

#include "bike/setup.h"
#include "race/net.h"
#include "race_track_fixture.h"
#include "tests/support/ode_messages.h"
#include "track/statue.h"

namespace {

using race_track::TrackRace;

TEST(RaceRoster, EntriesAreUsable) {
    std::set<std::string> numbers;
    int n125 = 0, n250 = 0;
    for (const RobotRosterEntry &e : robot_roster) {
        EXPECT_TRUE(numbers.insert(e.number).second) << e.number;
        EXPECT_LE(std::strlen(e.number), 3u);
        EXPECT_NE(bikeinfo_find(e.bike), nullptr) << e.bike;
        n125 += std::strstr(e.bike, "125") != nullptr;
        n250 += std::strstr(e.bike, "250") != nullptr;
        EXPECT_TRUE(!std::strcmp(e.personality, "wren") || !std::strcmp(e.personality, "falcon") ||
                    !std::strcmp(e.personality, "kite"));
    }
    EXPECT_GT(n125, 0);
    EXPECT_GT(n250, 0);
}

TEST_F(TrackRace, WhoGetsTheSlots) {
    struct Case {
        const char *name;
        std::vector<int32_t> lineup;
        std::vector<int32_t> riders; // slots expected to hold riders
        int32_t local;               // slot of the player, -1 none
        int32_t viewed;
    } cases[] = {
        {"all empty gets one robot", lineup({}), {0}, -1, 0},
        {"second player dropped", lineup({0, 1, 2, 1}), {1, 2}, 1, 1},
        {"robots only", lineup({0, 0, 2, 2}), {2, 3}, -1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        race_start(c.lineup.data(), 0, 0, 0, 3, 0);
        std::vector<int32_t> got;
        for (int32_t i = 0; i < RACE_SLOTS; i++)
            if (rider_slots[i])
                got.push_back(i);
        EXPECT_EQ(got, c.riders);
        for (int32_t i : got)
            EXPECT_EQ(rider_control[i] == RIDER_LOCAL, i == c.local) << i;
        EXPECT_EQ(viewed_slot, c.viewed);
        if (c.local >= 0) {
            EXPECT_STREQ(rider_get_number_text(rider_slots[c.local]), "42");
        }
    }
}

TEST_F(TrackRace, RobotChoices) {
    std::vector<int32_t> l =
        lineup({3, 4, 3, 4, LINEUP_ROBOT_NUMBER + std::atoi(robot_roster[17].number)});
    race_start(l.data(), 0, 0, 0, 3, 0);
    EXPECT_NE(std::strstr(rider_get_bike_name(rider_slots[0]), "125"), nullptr);
    EXPECT_NE(std::strstr(rider_get_bike_name(rider_slots[1]), "250"), nullptr);
    EXPECT_NE(std::strstr(rider_get_bike_name(rider_slots[2]), "125"), nullptr);
    EXPECT_NE(std::strstr(rider_get_bike_name(rider_slots[3]), "250"), nullptr);
    EXPECT_STREQ(rider_get_number_text(rider_slots[4]), robot_roster[17].number);
    for (int32_t i = 0; i < 5; i++) {
        EXPECT_EQ(rider_control[i], RIDER_ROBOT);
        EXPECT_GT(rider_slots[i]->personality, 0);
    }
}

TEST_F(TrackRace, MoreRobotsThanTheRoster) {
    std::vector<int32_t> l(RACE_SLOTS, LINEUP_ROBOT);
    race_start(l.data(), 0, 0, 0, 3, 0);
    std::set<std::string> numbers;
    int32_t riders = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        if (rider_slots[i]) {
            riders++;
            numbers.insert(rider_get_number_text(rider_slots[i]));
        }
    EXPECT_EQ(riders, RACE_ROSTER_SIZE);
    EXPECT_EQ(numbers.size(), size_t(RACE_ROSTER_SIZE));
    EXPECT_EQ(rider_slots[RACE_ROSTER_SIZE], nullptr);
}

TEST_F(TrackRace, SameTickSameRobots) {
    std::vector<int32_t> l = lineup({2, 2, 2, 2, 2});
    std::vector<std::string> first, second;
    race_tick = 4321;
    race_start(l.data(), 0, 0, 0, 3, 0);
    int32_t drop = gate_drop_tick;
    for (int32_t i = 0; i < 5; i++)
        first.push_back(rider_get_number_text(rider_slots[i]));
    race_tick = 4321;
    race_start(l.data(), 0, 0, 0, 3, 0);
    for (int32_t i = 0; i < 5; i++)
        second.push_back(rider_get_number_text(rider_slots[i]));
    EXPECT_EQ(first, second);
    EXPECT_EQ(drop, gate_drop_tick);
    EXPECT_GE(gate_drop_tick, 1664);
    EXPECT_LE(gate_drop_tick, 1919);
    // The permutation moves every robot.
    for (int32_t i = 0; i < RACE_ROSTER_SIZE; i++)
        EXPECT_NE(roster_order[i], i);
}

TEST_F(TrackRace, StartGrid) {
    std::vector<int32_t> l(RACE_SLOTS, 0);
    for (int32_t i = 0; i < 20; i++)
        l[i] = LINEUP_ROBOT;
    race_start(l.data(), 0, 0, 0, 3, 0);
    ASSERT_EQ(starting_gate_count, 8);
    for (int32_t p = 0; p < 20; p++) {
        const Rider *r = rider_slots[p];
        ASSERT_NE(r, nullptr);
        const dReal *f = dBodyGetPosition(rider_get_frame_body(r));
        int32_t g = p % 8, row = p / 8;
        // The frame's rest offset turned by the slot's heading about y,
        // then the place just behind the gate along that heading.
        double h = starting_gate_angle[g], d = (row + 0.0625) * 10;
        double ox = r->info.frame_pos[0] * std::cos(h) + r->info.frame_pos[2] * std::sin(h);
        double oz = -r->info.frame_pos[0] * std::sin(h) + r->info.frame_pos[2] * std::cos(h);
        EXPECT_NEAR(f[0] - ox, starting_gates[g].x + std::sin(h) * d, 1e-3) << p;
        EXPECT_NEAR(f[2] - oz, starting_gates[g].z + std::cos(h) * d, 1e-3) << p;
        EXPECT_GT(f[1], terrain_height_at(terrain, float(f[0]), float(f[2])));
    }
    // Without starting gates the riders stand 5 ft apart from the middle.
    starting_gate_count = 0;
    race_start(l.data(), 0, 0, 0, 3, 0);
    const float E = terrain->extent;
    for (int32_t p = 0; p < 3; p++) {
        const Rider *r = rider_slots[p];
        const dReal *f = dBodyGetPosition(rider_get_frame_body(r));
        EXPECT_NEAR(f[0] - r->info.frame_pos[0], 5 * p + E / 2, 1e-3);
        EXPECT_NEAR(f[2] - r->info.frame_pos[2], E / 2, 1e-3);
    }
}

// The player on a four-stroke 450 without arcade physics, as robots ride.
void settings_450(RaceSettings *s) {
    race_track::settings(s);
    s->bike = "crf450(2011)";
}

// Runs the race for three seconds; every rider in a slot must then stand on
// both tyres, upright and at rest, with no failure of the physics solver.
void expect_riders_rest_on_their_wheels(int32_t expected_riders) {
    TestOdeMessages messages;
    for (int32_t t = 0; t < 3 * RACE_TICKS_PER_SECOND; t++)
        race_step();
    EXPECT_EQ(messages.count, 0) << messages.first;
    int32_t n = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        const Rider *r = rider_slots[i];
        if (!r)
            continue;
        n++;
        SCOPED_TRACE(testing::Message() << "slot " << i << ", " << r->info.name);
        const dReal *f = dBodyGetPosition(rider_get_frame_body(r));
        float ground = terrain_height_at(terrain, float(f[0]), float(f[2]));
        EXPECT_GT(r->wheel[0].depth, 0);
        EXPECT_GT(r->wheel[1].depth, 0);
        EXPECT_GT(f[1] - ground, 1.5) << "the frame sits on its springs";
        EXPECT_LT(f[1] - ground, 2.0);
        EXPECT_LT(std::fabs(rphys_get_lean_angle(rider_get_frame_body(r))), 0.05f);
        const dReal *v = dBodyGetLinearVel(rider_get_frame_body(r));
        EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.25);
    }
    EXPECT_EQ(n, expected_riders);
}

TEST_F(TrackRace, PlacedWithoutGatesRidersRestOnTheirWheels) {
    race_settings_hook = settings_450;
    int32_t arcade = setup_values.arcade;
    setup_values.arcade = 0;
    std::vector<int32_t> l(RACE_SLOTS, 0);
    l[0] = LINEUP_PLAYER;
    for (int32_t i = 1; i < 24; i++)
        l[i] = LINEUP_ROBOT;
    race_start(l.data(), 0, 0, 0, 3, 0); // loads the track
    starting_gate_count = 0;
    race_start(l.data(), 0, 0, 0, 3, 0);
    setup_values.arcade = arcade;
    ASSERT_STREQ(rider_slots[0]->info.name, "crf450(2011)");
    ASSERT_EQ(rider_get_arcade(rider_slots[0]), 0);
    std::set<std::string> classes;
    for (int32_t i = 0; i < 24; i++) {
        classes.insert(rider_slots[i]->info.bike_class);
        // Heading 0: every body keeps the identity rotation.
        const dReal *R = dBodyGetRotation(rider_get_frame_body(rider_slots[i]));
        ASSERT_EQ(R[0], 1);
        ASSERT_EQ(R[2], 0);
    }
    EXPECT_GE(classes.size(), 3u) << "several classes among the robots";
    expect_riders_rest_on_their_wheels(24);
}

TEST_F(TrackRace, TimeTrialResetOnAGateAlongAnAxisRestsOnItsWheels) {
    race_settings_hook = settings_450;
    int32_t arcade = setup_values.arcade;
    setup_values.arcade = 0;
    race_start(nullptr, 0, 0, 0, 1000, 0);
    setup_values.arcade = arcade;
    Rider *r = rider_slots[0];
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(rider_get_arcade(r), 0);
    // Placed on gate 2 of the loop, which faces -z: heading 0.
    const dReal *R = dBodyGetRotation(rider_get_frame_body(r));
    ASSERT_EQ(R[0], 1);
    ASSERT_EQ(R[2], 0);
    expect_riders_rest_on_their_wheels(1);
    // The reset again, as the main loop's back-up abort calls it.
    race_reset();
    expect_riders_rest_on_their_wheels(1);
}

TEST_F(TrackRace, LapsOfTheRace) {
    std::vector<int32_t> l = lineup({2});
    race_start(l.data(), 0, 0, 0, 5, 0);
    EXPECT_EQ(halfway_lap, 3);
    EXPECT_EQ(final_lap, 5);
    EXPECT_EQ(race_tick, 0);
    EXPECT_EQ(time_trial_mode, 0);
    race_start(l.data(), 0, 0, 76800, 2, 0);
    EXPECT_EQ(halfway_lap, RACE_LAP_NOT_FIXED);
    EXPECT_EQ(final_lap, RACE_LAP_NOT_FIXED);
    // A time trial starts far past the gate drop with the player alone.
    race_start(nullptr, 0, 0, 0, 1000, 0);
    EXPECT_EQ(time_trial_mode, 1);
    EXPECT_EQ(race_tick, RACE_TRIAL_START_TICK);
    EXPECT_EQ(rider_control[0], RIDER_LOCAL);
    EXPECT_EQ(rider_slots[1], nullptr);
    // Placed on the gate two before the start of the timed lap.
    EXPECT_EQ(laptime_gates_passed(rider_slots[0]), first_lap_gates - 2);
}

TEST_F(TrackRace, StartingGatesFall) {
    std::vector<int32_t> l = lineup({2});
    race_start(l.data(), 0, 0, 0, 3, 0);
    ASSERT_GE(starting_gate_statue[0], 0);
    Statue *st = static_cast<Statue *>(util_grow_at(&statue_list, starting_gate_statue[0]));
    race_tick = gate_drop_tick;
    race_step(); // not yet dropped
    EXPECT_FLOAT_EQ(starting_gate_swing[0], 1.0f);
    race_step();
    EXPECT_FLOAT_EQ(starting_gate_swing[0], 1.0f - 0.0625f);
    st->last_hit_tick = race_tick; // a bike touches the gate in this tick
    race_step();
    EXPECT_FLOAT_EQ(starting_gate_swing[0], 1.0f - 0.0625f);
    for (int i = 0; i < 20; i++)
        race_step();
    EXPECT_FLOAT_EQ(starting_gate_swing[0], 0.0f);
    // Down flat: the rotation is the ground basis itself.
    float B[9];
    terrain_ground_basis(B, st->x, st->z, st->angle);
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(st->rot[k], B[k], 1e-6) << k;
}

// Online only: a player creeping 3 ft before the drop is held until 15 s
// after it with brakes on and the clutch pulled.
TEST_F(TrackRace, FalseStartOnline) {
    struct Case {
        const char *name;
        bool online;
        float creep;
        int held;
    } cases[] = {
        {"online, 3 ft", true, 3.0f, 1},
        {"online, 2.9 ft", true, 2.9f, 0},
        {"offline, 3 ft", false, 3.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        net_socket = c.online ? 7 : -1;
        net_slot = 0;
        net_start_position = 0;
        net_gate_drop_tick = 1700;
        net_track_name = util_intern("tracks/flat");
        std::vector<int32_t> l = lineup({1});
        race_start(l.data(), 0, 0, 0, 3, 0);
        Rider *r = rider_slots[0];
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(rider_control[0], RIDER_LOCAL);
        if (c.online) {
            EXPECT_EQ(gate_drop_tick, 1700);
        }
        race_tick = 1000;
        rider_translate(r, c.creep, 0, 0);
        race_step();
        EXPECT_EQ(false_start_hold, c.held ? 1920 + 1700 - 1000 : 0);
        if (c.held) {
            race_step();
            EXPECT_EQ(r->brake_f, 1.0f);
            EXPECT_EQ(r->clutch, 0.0f);
            EXPECT_EQ(r->throttle, 0.0f);
        }
        net_socket = -1;
        net_track_name = nullptr;
        if (terrain)
            terrain->deform_locked = 0;
    }
}

} // namespace
