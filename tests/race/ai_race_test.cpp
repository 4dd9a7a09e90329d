// Robot races on the sample track with the shipped lines files: one robot
// waits for the gate drop, launches within its reaction window and laps the
// track, and its recorded demo plays back lap after lap at a steady lap time;
// a recorded forty-robot start keeps its known digests; twenty robots at
// each skill finish classified without anyone stuck beyond the recovery
// time, and the results are written; the lap time falls from skill to skill;
// the sample demo is such a race. Headless, from the generated data. The
// twenty-robot and skill tests take minutes in a sanitizer build: they run
// only with QV_SLOW_TESTS=1 (QV_RACE_SEED=N gives the twenty-robot races
// another field).
#include "race/ai.h"

#include <ftw.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/fs.h"
#include "assets/ripemd.h"
#include "bike/rphys.h"
#include "race/demo.h"
#include "race/laptime.h"
#include "race/race.h"
#include "race/results.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

constexpr int32_t BUDGET_TICKS = 400 * RACE_TICKS_PER_SECOND;
// Recovery starts over after this long without progress, ticks; a robot
// that needed the whole of it gets a few seconds more to ride away.
constexpr int32_t RECOVERY_TICKS = 40 * RACE_TICKS_PER_SECOND;
constexpr int32_t LEAVE_TICKS = 5 * RACE_TICKS_PER_SECOND;

int32_t quarry = -1;

bool slow_tests() {
    const char *v = std::getenv("QV_SLOW_TESTS");
    return v && v[0] == '1';
}
void settings(RaceSettings *s) {
    s->track = quarry;
}

class RobotRace : public ::testing::Test {
  protected:
    std::string home;
    void SetUp() override {
        char tmpl[] = "/tmp/qv_ai_race_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("QV_HOME", QV_GAME_DIR, 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        setenv("KOBL_LOGFILE", (home + "/log.txt").c_str(), 1);
        fs_reset();
        track_use_gl = 0;
        ASSERT_GT(track_list_build(), 0);
        quarry = track_list_find("tracks/quarry");
        ASSERT_GE(quarry, 0);
        dInitODE2(0);
        physics_world = dWorldCreate();
        dWorldSetGravity(physics_world, 0, RACE_GRAVITY_Y, 0);
        contact_group = dJointGroupCreate(0);
        ai_install_hooks();
        race_settings_hook = settings;
        learn_lines = 0;
    }
    void TearDown() override {
        race_free_riders();
        if (track_folder)
            track_unload();
        track_folder = nullptr;
        race_settings_hook = nullptr;
        dJointGroupDestroy(contact_group);
        dWorldDestroy(physics_world);
        physics_world = nullptr;
        contact_group = nullptr;
        dCloseODE();
        fs_reset();
        nftw(
            home.c_str(),
            [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    static void start(int32_t robots, int32_t laps, int32_t skill) {
        int32_t lineup[RACE_SLOTS] = {};
        for (int32_t i = 0; i < robots; i++)
            lineup[i] = LINEUP_ROBOT;
        race_start(lineup, 0, 0, 0, laps, skill);
    }
    static bool all_finished() {
        for (Rider *r : rider_slots)
            if (r && !r->finished)
                return false;
        return true;
    }
    // Runs until every rider finished; the longest time after the drop that
    // an unfinished rider stayed within STUCK_FEET of one place, ticks. The
    // worst case is described in *where (rider, place, robot state).
    static int32_t run(std::string *where = nullptr) {
        constexpr float STUCK_FEET = 10.0f;
        float anchor[RACE_SLOTS][2] = {};
        int32_t since[RACE_SLOTS] = {};
        int32_t worst = 0;
        while (race_tick < BUDGET_TICKS && !all_finished()) {
            race_step();
            for (int32_t i = 0; i < RACE_SLOTS; i++) {
                Rider *r = rider_slots[i];
                if (!r)
                    continue;
                const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
                float dx = float(p[0]) - anchor[i][0], dz = float(p[2]) - anchor[i][1];
                if (race_tick <= gate_drop_tick || r->finished ||
                    dx * dx + dz * dz > STUCK_FEET * STUCK_FEET) {
                    anchor[i][0] = float(p[0]);
                    anchor[i][1] = float(p[2]);
                    since[i] = race_tick;
                }
                if (race_tick - since[i] > worst) {
                    worst = race_tick - since[i];
                    if (where) {
                        char text[256];
                        std::snprintf(text, sizeof text,
                                      "slot %d at (%.0f, %.0f) from %.1f s: state %d, crash %d, "
                                      "point %d of %d, section %d, gates %d",
                                      int(i), anchor[i][0], anchor[i][1],
                                      double(since[i]) / RACE_TICKS_PER_SECOND, r->robot_state,
                                      r->crash_countdown, r->line_point_index,
                                      int(r->line_points.count), r->robot_section, r->gates_passed);
                        *where = text;
                    }
                }
            }
        }
        return worst;
    }
    static float best_lap(const Rider *r) {
        float best = 0;
        for (int32_t n = 1; n <= laptime_laps_completed(r); n++) {
            float t = laptime_lap_time(r, n);
            if (t > 0 && (best == 0 || t < best))
                best = t;
        }
        return best;
    }
};

TEST_F(RobotRace, OneRobotLaunchesAtTheDropAndLaps) {
    start(1, 1, 1);
    Rider *r = rider_slots[0];
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->personality, 0);
    ASSERT_NE(lines, nullptr);
    const dReal *p0 = dBodyGetPosition(r->body[RIDER_FRAME]);
    float start[3] = {float(p0[0]), float(p0[1]), float(p0[2])};
    int32_t launch = -1;
    float moved_after_launch = -1;
    while (race_tick < BUDGET_TICKS && !r->finished) {
        race_step();
        if (launch < 0 && r->brake_f == 0 && r->clutch > 0)
            launch = race_tick;
        if (launch >= 0 && race_tick == launch + 3 * RACE_TICKS_PER_SECOND) {
            // The dropped start gate lies flat: three seconds after the
            // launch the robot is well past it.
            const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
            moved_after_launch = std::hypot(float(p[0]) - start[0], float(p[2]) - start[2]);
        }
        if (race_tick < gate_drop_tick) {
            const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
            float dx = float(p[0]) - start[0], dz = float(p[2]) - start[2];
            ASSERT_LT(dx * dx + dz * dz, 1.0f) << "moved before the drop at tick " << race_tick;
        }
    }
    const Personality &who = personalities[r->personality];
    double t = (launch - gate_drop_tick) * RACE_TICK;
    EXPECT_GE(t, who.react_min - RACE_TICK) << who.name;
    EXPECT_LE(t, who.react_max + 2 * RACE_TICK) << who.name;
    EXPECT_GT(moved_after_launch, 30.0f);
    EXPECT_EQ(r->finished, 1);
    EXPECT_EQ(laptime_laps_completed(r), 1);
}

// The race a new player first sees, recorded: one robot on the sample track
// at the first skill. Played back from the demo, its gates passed only rise,
// each lap ends on the lap's last gate, the lap times are the live race's
// (the first a tick later at most), and the laps after the first (which
// starts from the grid) take about the same time.
TEST_F(RobotRace, RecordedRobotLapsSteadily) {
    constexpr int32_t LAPS = 3;
    constexpr int32_t TICKS = 2 * LAPS * BUDGET_TICKS / 3; // about 260 s a lap
    int32_t lineup[RACE_SLOTS] = {LINEUP_ROBOT};
    race_start(lineup, 0, 1, 0, LAPS, 0);
    ASSERT_NE(demo_record_stream, nullptr);
    ASSERT_NE(rider_slots[0], nullptr);
    while (race_tick < TICKS && !results_final)
        race_step();
    ASSERT_EQ(results_final, 1) << "the live race did not finish";
    float live[LAPS + 1] = {};
    for (int32_t n = 1; n <= LAPS; n++)
        live[n] = laptime_lap_time(rider_slots[0], n);
    demo_record_stop();

    int32_t none[RACE_SLOTS] = {};
    race_start(none, 1, 0, 0, LAPS, 0);
    ASSERT_NE(demo_play_stream, nullptr);
    Rider *r = rider_slots[0];
    ASSERT_NE(r, nullptr);
    int32_t gates = 0, laps = 0;
    while (race_tick < TICKS && !results_final) {
        race_step();
        ASSERT_GE(r->gates_passed, gates) << "at tick " << race_tick;
        gates = r->gates_passed;
        if (laptime_laps_completed(r) > laps) {
            laps = laptime_laps_completed(r);
            EXPECT_EQ(gates, first_lap_gates + (laps - 1) * lap_gates) << "lap " << laps;
        }
    }
    ASSERT_EQ(laps, LAPS);
    for (int32_t n = 1; n <= LAPS; n++)
        EXPECT_NEAR(laptime_lap_time(r, n), live[n], RACE_TICK + 1e-4) << "lap " << n;
    for (int32_t n = 3; n <= LAPS; n++)
        EXPECT_NEAR(live[n], live[2], 0.05f * live[2]) << "lap " << n;
}

// The sample demo of the game data is a robot race of the game's own code
// on the sample track: several riders, each rides a whole lap through the
// gates in about the time a robot takes, up through the gears at racing
// speed with the engine well above idle, and the race ends with results.
TEST_F(RobotRace, SampleDemoIsARealRobotRace) {
    const std::string demo = std::string(QV_GAME_DIR) + "/demos/sample.qvdemo";
    demo_play_name = demo.c_str();
    int32_t none[RACE_SLOTS] = {};
    race_start(none, 1, 0, 0, 1, 0);
    demo_play_name = nullptr;
    ASSERT_NE(demo_play_stream, nullptr) << demo;
    ASSERT_NE(track_folder, nullptr);
    EXPECT_STREQ(track_folder, "tracks/quarry");
    EXPECT_GE(demo_play_count, 3);
    struct Seen {
        float top_speed = 0;
        double rpm_sum = 0; // at racing speed
        int32_t rpm_ticks = 0, top_gear = 0;
    } seen[RACE_SLOTS];
    while (race_tick < BUDGET_TICKS && !results_final) {
        race_step();
        for (int32_t i = 0; i < RACE_SLOTS; i++) {
            const Rider *r = rider_slots[i];
            if (!r || r->finished)
                continue;
            const dReal *v = dBodyGetLinearVel(r->body[RIDER_FRAME]);
            float speed = std::hypot(float(v[0]), float(v[2]));
            Seen &s = seen[i];
            s.top_speed = std::max(s.top_speed, speed);
            s.top_gear = std::max(s.top_gear, r->gear);
            if (speed > 30) {
                s.rpm_sum += rphys_get_rpm(r);
                s.rpm_ticks++;
            }
        }
    }
    ASSERT_EQ(results_final, 1) << "the demo ended before its race";
    int32_t riders = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        const Rider *r = rider_slots[i];
        if (!r)
            continue;
        riders++;
        SCOPED_TRACE(r->number);
        float rpm = seen[i].rpm_ticks ? float(seen[i].rpm_sum / seen[i].rpm_ticks) : 0;
        EXPECT_EQ(laptime_laps_completed(r), 1);
        EXPECT_EQ(r->gates_passed, first_lap_gates);
        float lap = laptime_lap_time(r, 1);
        EXPECT_GT(lap, 60.0f);
        EXPECT_LT(lap, 200.0f);
        EXPECT_GT(seen[i].top_speed, 35.0f);
        EXPECT_GE(seen[i].top_gear, 1) << "never beyond first gear";
        EXPECT_GT(rpm, r->info.shift_down_rpm - 1000) << "idling at speed";
    }
    EXPECT_EQ(riders, demo_play_count);
}

TEST_F(RobotRace, TwentyRobotsAtEachSkillFinish) {
    if (!slow_tests())
        GTEST_SKIP() << "set QV_SLOW_TESTS=1";
    for (int32_t skill = 0; skill < LINES_SKILLS; skill++) {
        SCOPED_TRACE(lines_file_names[skill]);
        // The race start shuffles the robots by the length of the race
        // before: a given length gives another field.
        if (const char *v = std::getenv("QV_RACE_SEED"))
            race_tick = std::atoi(v);
        start(20, 1, skill);
        std::remove((home + "/Quorvel/results.txt").c_str());
        std::string where;
        int32_t worst = run(&where);
        std::string out;
        for (Rider *r : rider_slots)
            if (r && !r->finished) {
                const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
                char text[160];
                std::snprintf(text, sizeof text, "\n  slot %d at (%.0f, %.0f): gates %d, state %d",
                              int(r->slot), double(p[0]), double(p[2]), r->gates_passed,
                              r->robot_state);
                out += text;
            }
        EXPECT_TRUE(all_finished()) << "after " << race_tick / 128 << " s:" << out;
        EXPECT_LE(worst, RECOVERY_TICKS + LEAVE_TICKS) << where;
        EXPECT_EQ(results_final, 1);
        EXPECT_EQ(classification_count, 20);
        for (int32_t i = 0; i < classification_count; i++)
            EXPECT_GE(final_classification[i].gates_passed, first_lap_gates);
        FILE *f = std::fopen((home + "/Quorvel/results.txt").c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (f)
            std::fclose(f);
    }
}

// The lines of each skill are quicker than those of the skill below, by a
// clear margin (a robot rides a lap of the sample track in about 120, 100 and
// 90 s at the three skills).
TEST_F(RobotRace, LapTimesFallWithSkill) {
    if (!slow_tests())
        GTEST_SKIP() << "set QV_SLOW_TESTS=1";
    float lap[LINES_SKILLS] = {};
    for (int32_t skill = 0; skill < LINES_SKILLS; skill++) {
        start(1, 2, skill);
        run();
        ASSERT_NE(rider_slots[0], nullptr);
        lap[skill] = best_lap(rider_slots[0]);
        ASSERT_GT(lap[skill], 0) << lines_file_names[skill];
    }
    EXPECT_LT(lap[1], 0.95f * lap[0]);
    EXPECT_LT(lap[2], 0.95f * lap[1]);
}

// Forty robots from the race start to two seconds after the gate drop,
// recorded as the first race of a run: the demo and the riders' final state
// are the known ones to the last bit (the crowded start exercises every kind
// of contact). Changing what the simulation computes, the sample track,
// bikes or lines on purpose changes these digests: the failure prints the
// new ones to record here.
TEST_F(RobotRace, FortyRobotDemoKeepsItsDigest) {
    constexpr const char *DEMO_DIGEST = "b901730a118ba16561e571bad6783022b3ed5ea5";
    constexpr const char *STATE_DIGEST = "75716c64eb621ea7e61a8fd6bc73c679dfb5c70c";
    int32_t lineup[RACE_SLOTS] = {};
    for (int32_t i = 0; i < 40; i++)
        lineup[i] = LINEUP_ROBOT;
    race_tick = 0; // the start shuffles the robots by the length of the race before
    race_start(lineup, 0, 1, 0, 3, 2);
    ASSERT_NE(demo_record_stream, nullptr);
    while (race_tick < gate_drop_tick + 2 * RACE_TICKS_PER_SECOND)
        race_step();
    Rmd160Context state;
    rmd160_init(&state);
    for (Rider *r : rider_slots) {
        if (!r)
            continue;
        for (dBodyID b : r->body) {
            rmd160_update(&state, dBodyGetPosition(b), 3 * sizeof(dReal));
            rmd160_update(&state, dBodyGetQuaternion(b), 4 * sizeof(dReal));
            rmd160_update(&state, dBodyGetLinearVel(b), 3 * sizeof(dReal));
            rmd160_update(&state, dBodyGetAngularVel(b), 3 * sizeof(dReal));
        }
    }
    rmd160_final(&state);
    demo_record_stop();
    Rmd160Context demo;
    rmd160_init(&demo);
    FILE *f = std::fopen((home + "/Quorvel/demos/default.qvdemo").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char block[4096];
    size_t n, total = 0;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        rmd160_update(&demo, block, n);
        total += n;
    }
    std::fclose(f);
    rmd160_final(&demo);
    EXPECT_GT(total, size_t(1) << 20);
    char hex[RMD160_HEX_SIZE + 1];
    rmd160_to_hex(demo.digest, hex);
    EXPECT_STREQ(hex, DEMO_DIGEST) << "the recorded demo";
    rmd160_to_hex(state.digest, hex);
    EXPECT_STREQ(hex, STATE_DIGEST) << "the riders' final state";
}

} // namespace
