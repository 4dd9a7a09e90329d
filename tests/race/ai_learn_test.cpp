// Line learning at the gates: path recording, robot runs credited to their
// line or crashes and failures blamed on it, recorded paths learned as new
// lines (cancelled, duplicate, stored, evicting, too slow), and the slow-down
// of a finished robot. A synthetic gate sequence: first lap entries
// 0 1 100002 3 (three switch points), normal lap 1 100002 3 (two).
#include "race/ai.h"

#include <gtest/gtest.h>

#include <cmath>

#include "assets/util.h"
#include "race/laptime.h"
#include "race/race.h"
#include "tests/bike/ride_fixture.h"
#include "track/gates.h"

namespace {

int32_t test_sequence[] = {0, 1, 100002, 3, 1, 100002, 3};
TimingGate test_gates[4] = {};

class Learn : public ride_fixture::Ride {
  protected:
    void SetUp() override {
        Ride::SetUp();
        gate_sequence = test_sequence;
        timing_gate_list = test_gates;
        timing_gate_count = 4;
        first_lap_gates = 4;
        lap_gates = 3;
        first_lap_sections = 3;
        lap_sections = 2;
        lines_alloc(5);
        lines_reset_picks();
        lines_verbosity = 0;
        r = add("crf450(2011)", 0, 0);
        frame_z = float(dBodyGetPosition(r->body[RIDER_FRAME])[2]);
        frame_y = float(dBodyGetPosition(r->body[RIDER_FRAME])[1]);
    }
    void TearDown() override {
        lines_alloc(0);
        gate_sequence = nullptr;
        timing_gate_list = nullptr;
        timing_gate_count = 0;
        first_lap_gates = lap_gates = first_lap_sections = lap_sections = 0;
        Ride::TearDown();
    }
    // A stored line in table section t, slot 0, used in section s.
    LineRecord *use_line(int32_t t, int32_t s, int slot = 0) {
        LineRecord *l = &lines_section(t)[slot];
        lines_empty_slot(l);
        l->points = static_cast<LinePoint *>(util_xmalloc(sizeof(LinePoint) * 2));
        l->points[0] = l->points[1] = {0, 0, 0, 1, 0};
        l->point_count = 2;
        l->line_id = ++line_id_counter;
        r->line_ids_used[s & 3] = l->line_id;
        return l;
    }
    // The robot's own points along -z through the frame, offset sideways.
    void robot_points(float side, float speed) {
        r->personality = 1;
        r->line_points.count = 0;
        for (int i = 0; i < 10; i++) {
            LinePoint p = {side, frame_y, frame_z + 10 - 3.0f * float(i), speed, 0};
            util_grow_append(&r->line_points, &p);
        }
        r->line_point_index = 8;
    }
    void ticks(std::initializer_list<std::pair<int32_t, int32_t>> list) {
        laptime_rewind(r, 0);
        for (auto [n, t] : list)
            laptime_record_gate(r, n, t);
    }
    void path(int which, int n, float x0) {
        r->learn_path[which].count = 0;
        for (int i = 0; i < n; i++) {
            LinePoint p = {x0, 1, -3.0f * float(i), 20, 0};
            util_grow_append(&r->learn_path[which], &p);
        }
    }
    Rider *r = nullptr;
    float frame_z = 0, frame_y = 0;
};

TEST_F(Learn, Sections) {
    int32_t want[] = {0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7};
    for (int32_t n = 0; n < 11; n++)
        EXPECT_EQ(ai_section_of_gate(n), want[n]) << n;
    EXPECT_EQ(lines_table_section(4), 4);
    EXPECT_EQ(lines_table_section(5), 3);
    EXPECT_EQ(lines_table_section(6), 4);
}

TEST_F(Learn, RobotRunsAtASwitchPoint) {
    struct Case {
        const char *what;
        float side, line_speed, bike_speed;
        int32_t missing; // a position without tick, -1 none
        int32_t runs2, crashes2, crashes3;
        bool cleared;
    } cases[] = {
        {"on its line", 0, 30, 20, -1, 1, 0, 0, false},
        {"3.9 ft off", 3.9f, 30, 20, -1, 1, 0, 0, false},
        {"4.5 ft off", 4.5f, 30, 20, -1, 0, 0, 1, true},
        {"clearly faster than the line", 0, 30, 32.5f, -1, 0, 0, 1, true},
        {"just within the line's speed", 0, 30, 31.9f, -1, 1, 0, 0, false},
        {"missed a gate of the section", 0, 30, 20, 2, 0, 1, 0, true},
        {"no tick at the section's start", 0, 30, 20, 1, 0, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LineRecord *l2 = use_line(2, 2), *l3 = use_line(3, 3);
        r->line_ids_used[0] = 77;
        robot_points(c.side, c.line_speed);
        dBodySetLinearVel(r->body[RIDER_FRAME], 0, 0, -c.bike_speed);
        ticks({{0, 100}, {1, 400}, {2, 500}, {3, 900}, {4, 1500}});
        if (c.missing >= 0)
            static_cast<int32_t *>(r->gate_ticks.data)[c.missing] = -1;
        r->gates_passed = 4;
        ai_gate_switch_point(r, 4, 0);
        EXPECT_EQ(l2->runs, c.runs2);
        EXPECT_EQ(l2->crashes, c.crashes2);
        EXPECT_EQ(l3->crashes, c.crashes3);
        EXPECT_EQ(l3->runs, 0);
        if (c.runs2) {
            EXPECT_EQ(l2->best_mid, 500); // 900 - 400
            EXPECT_EQ(l2->best_end, 1100);
            EXPECT_EQ(l2->sum_mid, 500);
            EXPECT_EQ(l2->sum_end, 1100);
        }
        EXPECT_EQ(r->line_ids_used[0] == 0, c.cleared);
    }
}

TEST_F(Learn, CreditsAccumulate) {
    LineRecord *l0 = use_line(0, 0);
    robot_points(0, 30);
    for (int32_t run = 0; run < 3; run++) {
        r->line_ids_used[0] = l0->line_id;
        ticks({{0, 300 + run * 10}, {1, 700}});
        r->gates_passed = 1;
        ai_gate_switch_point(r, 1, 0); // section 0 from the start (tick 0)
    }
    EXPECT_EQ(l0->runs, 3);
    EXPECT_EQ(l0->best_mid, 300);
    EXPECT_EQ(l0->best_end, 700);
    EXPECT_EQ(l0->sum_mid, 300 + 310 + 320);
    EXPECT_EQ(l0->sum_end, 2100);
}

TEST_F(Learn, CrashesBlameTheSection) {
    struct Case {
        int32_t since_gate;
        int32_t crashes_here, crashes_before;
    } cases[] = {{127, 1, 1}, {128, 1, 0}};
    for (const Case &c : cases) {
        r->personality = 1;
        LineRecord *here = use_line(4, 4), *before = use_line(3, 3);
        ticks({{4, 1000}});
        r->gates_passed = 5; // riding section 4 (table 4) after position 4 ended section 3
        race_tick = 1000 + c.since_gate;
        ai_gate_crash(r);
        EXPECT_EQ(here->crashes, c.crashes_here) << c.since_gate;
        EXPECT_EQ(before->crashes, c.crashes_before) << c.since_gate;
        for (int32_t id : r->line_ids_used)
            EXPECT_EQ(id, 0);
    }
}

TEST_F(Learn, PathRecording) {
    r->personality = 0;
    r->gates_passed = 2; // section 2: buffer 0
    for (race_tick = 0; race_tick < 100; race_tick++)
        ai_gate_record_path(r);
    ASSERT_EQ(r->learn_path[0].count, 4); // ticks 0, 32, 64, 96
    const auto *p = static_cast<const LinePoint *>(r->learn_path[0].data);
    EXPECT_LE(p[0].speed, 0); // no tyre touches: stored negative
    EXPECT_FLOAT_EQ(p[0].z, frame_z);
    r->wheel[1].depth = 0.01f;
    dBodySetLinearVel(r->body[RIDER_FRAME], 3, 0, -4);
    race_tick = 128;
    r->gates_passed = 4; // section 3: buffer 1
    ai_gate_record_path(r);
    ASSERT_EQ(r->learn_path[1].count, 1);
    EXPECT_FLOAT_EQ(static_cast<const LinePoint *>(r->learn_path[1].data)[0].speed, 5);
    r->personality = 2;
    race_tick = 160;
    ai_gate_record_path(r);
    EXPECT_EQ(r->learn_path[1].count, 1); // robots do not record
}

TEST_F(Learn, Learning) {
    r->personality = 0;
    LineRecord *s1 = lines_section(1);
    struct Case {
        const char *what;
        int fill;   // slots filled before, with end time 1000 and no runs
        int points; // path points (0 = empty buffer)
        bool crashed;
        int32_t E; // end tick of the next section (S = 100, M = 500)
        int slot;  // where the line lands, -1 nowhere
    } cases[] = {
        {"stored in the first empty slot", 3, 6, false, 900, 3},
        {"crash cancels", 0, 6, true, 900, -1},
        {"empty path cancels", 0, 0, false, 900, -1},
        // Every stored line's expected cost is 1250 (the isolation discount
        // only chooses the slot): 5/4 of the path's end time must not exceed it.
        {"full: evicts a slot it beats", 45, 6, false, 900, 0},
        {"full: too slow", 45, 6, false, 100 + 1001, -1},
        {"full: just fast enough", 45, 6, false, 100 + 1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < LINES_SLOTS; i++)
            lines_empty_slot(&s1[i]);
        for (int i = 0; i < c.fill; i++) {
            LineRecord *l = &s1[i];
            l->points = static_cast<LinePoint *>(util_xmalloc(sizeof(LinePoint)));
            l->points[0] = {float(i) * 10, 0, 0, 1, 0};
            l->point_count = 1;
            l->time_end = 1000; // expected cost 1250
            l->line_id = ++line_id_counter;
        }
        path(1, c.points, 3);
        r->learn_crashed = c.crashed ? 2 : 0;
        int32_t before = line_id_counter;
        ai_learn_path(r, 2, 100, 500, c.E);
        for (int i = 0; i < LINES_SLOTS; i++) {
            bool learned = s1[i].line_id > before;
            EXPECT_EQ(learned, i == c.slot) << i;
            if (learned) {
                EXPECT_EQ(s1[i].point_count, c.points);
                EXPECT_EQ(s1[i].time_mid, 400);
                EXPECT_EQ(s1[i].time_end, c.E - 100);
                EXPECT_EQ(s1[i].runs, 0);
                EXPECT_EQ(s1[i].best_end, LINES_NO_TIME);
                EXPECT_FLOAT_EQ(s1[i].points[2].z, -6);
            }
        }
    }
}

TEST_F(Learn, DuplicatePathIsRejected) {
    r->personality = 0;
    path(1, 5, 3);
    ai_learn_path(r, 2, 0, 300, 700);
    ASSERT_EQ(lines_section(1)[0].point_count, 5);
    // Within 1/16 ft and 1/16 ft/s of the stored line: a duplicate.
    auto *p = static_cast<LinePoint *>(r->learn_path[1].data);
    p[2].x += 0.06f;
    p[3].speed += 0.0625f;
    ai_learn_path(r, 2, 0, 200, 500);
    EXPECT_EQ(lines_section(1)[1].point_count, 0);
    p[2].x += 0.01f;
    ai_learn_path(r, 2, 0, 200, 500);
    EXPECT_EQ(lines_section(1)[1].point_count, 5);
}

TEST_F(Learn, SwitchPointsOfAPlayer) {
    r->personality = 0;
    path(0, 4, 0);
    path(1, 4, 5);
    r->learn_crashed = 3;
    ticks({{0, 100}, {1, 400}, {2, 500}, {3, 900}});
    r->gates_passed = 3;
    ai_gate_switch_point(r, 3, 0);                 // ends section 2, learns section 1 (buffer 1)
    EXPECT_EQ(lines_section(1)[0].point_count, 0); // its crash bit was set
    EXPECT_EQ(r->learn_path[1].count, 0);          // buffer of section 3 emptied
    EXPECT_EQ(r->learn_crashed, 1);
    EXPECT_EQ(r->learn_path[0].count, 4);
    // A skipped gate empties both buffers.
    path(1, 4, 5);
    ai_gate_switch_point(r, 3, 1);
    EXPECT_EQ(r->learn_path[0].count, 0);
    EXPECT_EQ(r->learn_path[1].count, 0);
    // In order with every tick and no crash: learned.
    path(1, 4, 5);
    r->learn_crashed = 0;
    ai_gate_switch_point(r, 3, 0);
    EXPECT_EQ(lines_section(1)[0].point_count, 4);
    EXPECT_EQ(lines_section(1)[0].time_mid, 300); // ticks 100 to 400
    EXPECT_EQ(lines_section(1)[0].time_end, 800); // ticks 100 to 900
}

TEST_F(Learn, FinishedRobotSlowsDown) {
    r->personality = 1;
    r->line_points.count = 0;
    for (int i = 0; i < 8; i++) {
        LinePoint p = {0, 1, frame_z - 5 - 3.0f * float(i), 8, 0};
        util_grow_append(&r->line_points, &p);
    }
    r->line_point_index = 0; // position 0
    ai_gate_finished(r);
    const auto *p = static_cast<const LinePoint *>(r->line_points.data);
    float want[] = {8, 7.25f, 6.5f, 5.75f, 5, 4.25f, 3.5f, 2.75f};
    for (int i = 0; i < 8; i++)
        EXPECT_FLOAT_EQ(p[i].speed, want[i]) << i;
}

} // namespace
