// Robot driving: the start sequence's controls over time, the launch, line
// picking on a synthetic store (first pick, ties, recency, the plan bonus of a
// leading falcon, sections without lines), the geometry helpers, the speed
// limit behind another rider, the dab assist's target, and a robot riding a
// straight line on flat ground from a standing start.
#include "race/ai.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assets/rng.h"
#include "assets/util.h"
#include "race/laptime.h"
#include "race/race.h"
#include "race/results.h"
#include "tests/bike/ride_fixture.h"
#include "track/gates.h"

namespace {

constexpr double TICK = 1.0 / 128.0;

// A straight line of n points from (x0, z0) along (dx, dz) per point.
void put_line(LineRecord *l, int n, float x0, float z0, float dx, float dz, float speed = 30) {
    lines_empty_slot(l);
    l->points = static_cast<LinePoint *>(util_xmalloc(sizeof(LinePoint) * size_t(n)));
    for (int i = 0; i < n; i++)
        l->points[i] = {x0 + dx * float(i), 1.5f, z0 + dz * float(i), speed, 0.0f};
    l->point_count = n;
    l->time_mid = 500;
    l->time_end = 1000;
    l->line_id = ++line_id_counter;
}

class Drive : public ride_fixture::Ride {
  protected:
    void SetUp() override {
        Ride::SetUp();
        rng_seed(7);
        first_lap_sections = 2;
        lap_sections = 2;
        lines_alloc(4);
        lines_reset_picks();
        gate_drop_tick = 13 * 128;
        race_ready_tick = RACE_READY_TICKS;
        classification_count = 0;
        for (Rider *&s : rider_slots)
            s = nullptr;
    }
    void TearDown() override {
        for (Rider *&s : rider_slots)
            s = nullptr;
        classification_count = 0;
        lines_alloc(0);
        Ride::TearDown();
    }
    Rider *robot(float x, float z, float heading = 0, const char *who = "wren") {
        Rider *r = add("crf450(2011)", x, z, heading);
        ai_set_personality(r, who);
        rider_slots[r->slot] = r;
        return r;
    }
    static void forget_lines(Rider *r) {
        r->line_points.count = 0;
        r->line_point_index = 0;
        r->robot_section = 0;
        for (int32_t &id : r->line_ids_used)
            id = 0;
    }
    static const LinePoint &pt(const Rider *r, int i) {
        return static_cast<const LinePoint *>(r->line_points.data)[i];
    }
};

TEST_F(Drive, PersonalityNames) {
    Rider *r = robot(0, 0);
    struct Case {
        const char *name;
        int32_t index;
    } cases[] = {{"wren", 1},   {"falcon", 2}, {"kite", 3},
                 {"tester", 4}, {"empty", 1},  {"eagle", 1}};
    for (const Case &c : cases) {
        ai_set_personality(r, c.name);
        EXPECT_EQ(r->personality, c.index) << c.name;
    }
    EXPECT_EQ(personalities[2].mode_near, 2);
    EXPECT_EQ(personalities[2].mode_far, 1);
    EXPECT_FLOAT_EQ(personalities[3].react_max, 0.1f);
}

TEST_F(Drive, StartSequenceOverTime) {
    Rider *r = robot(0, 0, 0, "kite");
    double Tg = gate_drop_tick * TICK, Tr = race_ready_tick * TICK;
    int blips = 0;
    bool revving = false, launched = false;
    double launch_at = 0, blip_start = 0;
    for (race_tick = 0; race_tick < gate_drop_tick + 5 * 128; race_tick++) {
        double T = race_tick * TICK;
        int held = ai_start_sequence(r, T);
        if (!held) {
            // Normal driving takes over two seconds after the launch.
            ASSERT_TRUE(launched);
            EXPECT_NEAR(T, launch_at + 2, 2 * TICK);
            break;
        }
        bool holding = r->brake_f == 1 && r->brake_r == 1;
        if (T < Tg) {
            // Held at the gate in second gear with the clutch in.
            ASSERT_TRUE(holding) << T;
            EXPECT_EQ(r->clutch, 0);
            EXPECT_EQ(r->dab, 1);
            EXPECT_EQ(r->gear, 1);
            EXPECT_EQ(r->steering, 0);
            EXPECT_FALSE(r->flags & RIDER_FLAG_AUTO_SHIFT);
        }
        if (T < Tr) {
            if (r->throttle == 1 && !revving) {
                revving = true;
                blip_start = T;
                blips++;
            } else if (r->throttle == 0 && revving) {
                revving = false;
                EXPECT_GE(T - blip_start, 0.25 - 2 * TICK);
                EXPECT_LE(T - blip_start, 0.75 + 2 * TICK);
            }
        } else if (T < Tr + 0.125) {
            EXPECT_EQ(r->throttle, 0) << T;
        } else if (T >= Tg + 0.1 + TICK && !launched) {
            ADD_FAILURE() << "kite reacts within 0.1 s";
        }
        if (!holding && !launched) {
            launched = true;
            launch_at = T;
            // Within the kite's reaction window after the drop.
            EXPECT_GE(T, Tg);
            EXPECT_LE(T, Tg + 0.1 + TICK);
        }
        if (launched) {
            float t = float(T - r->start_reaction);
            float x = std::min(4 * t, 1.0f);
            EXPECT_FLOAT_EQ(r->clutch, x) << t;
            EXPECT_FLOAT_EQ(r->dab, 1 - x);
            EXPECT_EQ(r->throttle, 1);
            EXPECT_EQ(r->brake_f, 0);
            EXPECT_EQ(bool(r->flags & RIDER_FLAG_AUTO_SHIFT), 4 * t >= 0.75f);
        }
    }
    EXPECT_TRUE(launched);
    // Blips of the engine every 2 to 2.5 s before the ready time.
    EXPECT_GE(blips, 1);
    EXPECT_LE(blips, 3);
}

TEST_F(Drive, LaunchControls) {
    Rider *r = robot(0, 0);
    struct Case {
        float t, x;
        bool auto_shift;
    } cases[] = {{-1, 0, false},         {0, 0, false},      {0.1f, 0.4f, false},
                 {0.1875f, 0.75f, true}, {0.2f, 0.8f, true}, {3, 1, true}};
    for (const Case &c : cases) {
        r->gear = 3;
        EXPECT_FLOAT_EQ(ai_launch_controls(r, c.t), c.x) << c.t;
        EXPECT_FLOAT_EQ(r->clutch, c.x);
        EXPECT_FLOAT_EQ(r->dab, 1 - c.x);
        EXPECT_EQ(r->throttle, 1);
        EXPECT_EQ(bool(r->flags & RIDER_FLAG_AUTO_SHIFT), c.auto_shift);
        EXPECT_EQ(r->gear, c.auto_shift ? 3 : 1);
    }
}

TEST_F(Drive, FirstPickStartsOnTheLine) {
    Rider *r = robot(0, 0);
    LineRecord *s0 = lines_section(0);
    put_line(&s0[2], 12, 0, -1, 0, -3);
    race_tick = 100;
    ai_pick_line(r);
    EXPECT_EQ(r->robot_section, 1);
    EXPECT_EQ(r->line_ids_used[0], s0[2].line_id);
    EXPECT_EQ(s0[2].last_picked_tick, 100);
    // Five copies of the first point, then the line; the look-ahead index is
    // the first point more than 10 ft from point 0.
    ASSERT_EQ(r->line_points.count, 5 + 12);
    EXPECT_EQ(r->line_point_index, 5 + 4);
    EXPECT_FLOAT_EQ(pt(r, 9).z, -13);
    EXPECT_EQ(r->last_progress_tick, 30 * 128);
    // The copies after the first were blended from the bike onto the line.
    EXPECT_FLOAT_EQ(pt(r, 0).z, -1);
    for (int i = 1; i < 5; i++) {
        EXPECT_NE(pt(r, i).z, -1);
        EXPECT_NEAR(pt(r, i).x, 0, 0.5f);
        EXPECT_FLOAT_EQ(pt(r, i).speed, 30);
    }
}

TEST_F(Drive, EqualScoresPickTheLowerSlotAndRecencyBlocksARepick) {
    Rider *r = robot(0, 0);
    LineRecord *s0 = lines_section(0), *s1 = lines_section(1);
    put_line(&s0[0], 12, 0, -1, 0, -3);
    for (int slot : {4, 9})
        put_line(&s1[slot], 12, 0, -34, 0, -3);
    put_line(&s1[11], 12, 40, -34, 0, -3); // starts 40 ft to the side
    s1[11].points[11] = s1[9].points[11];  // but ends with them
    s1[11].points[11].x += 2;
    race_tick = 1000;
    ai_pick_line(r);
    ai_pick_line(r);
    EXPECT_EQ(r->line_ids_used[1], s1[4].line_id);
    EXPECT_EQ(s1[4].last_picked_tick, 1000);
    // Lines ending within 3 ft of the winner share its recency.
    EXPECT_EQ(s1[9].last_picked_tick, 1000);
    EXPECT_EQ(s1[11].last_picked_tick, 1000);
    EXPECT_EQ(s1[0].last_picked_tick, LINES_NEVER_PICKED);
    // Picked a second later, a line that was not picked wins on recency alone.
    put_line(&s1[20], 12, 0, -34, 0, -3);
    r->robot_section = 1;
    race_tick = 1128;
    ai_pick_line(r);
    EXPECT_EQ(r->line_ids_used[1], s1[20].line_id);
}

TEST_F(Drive, LeadingFalconSwitchesModeBeyondItsGap) {
    Rider *lead = robot(0, 0, 0, "falcon");
    Rider *second = robot(100, 100);
    classification_count = 2;
    classification[0] = {lead->slot, 3, 0};
    classification[1] = {second->slot, 2, 0};
    LineRecord *s0 = lines_section(0), *s1 = lines_section(1);
    put_line(&s0[0], 12, 0, -1, 0, -3);
    // Two lanes fork from the end of section 0 and never meet again: lane B
    // (slot 1) to the left, lane A (slot 6) to the right.
    for (int32_t t = 1; t < 4; t++) {
        float back = -34 - 33.0f * float(t - 1), side = 16.5f * float(t - 1);
        put_line(&lines_section(t)[1], 12, -side, back, -1.5f, -3);
        put_line(&lines_section(t)[6], 12, side, back, 1.5f, -3);
    }
    s1[1].runs = s1[6].runs = 5;
    s1[1].sum_mid = 5 * 200; // B costs twice as much as A
    s1[6].sum_mid = 5 * 100;
    for (int32_t t = 2; t < 4; t++)
        for (int slot : {1, 6}) {
            lines_section(t)[slot].runs = 5;
            lines_section(t)[slot].sum_mid = 500;
        }
    line_plan[1 * lines_section_count + 1] = s1[1].line_id; // mode 1 plans lane B
    line_plan[2 * lines_section_count + 1] = s1[6].line_id; // mode 2 plans lane A
    struct Case {
        int32_t second_tick;
        int winner;
    } cases[] = {{1000 + 10 * 128, 6}, {1000 + 10 * 128 + 1, 1}};
    for (const Case &c : cases) {
        laptime_rewind(lead, 0);
        laptime_rewind(second, 0);
        laptime_record_gate(lead, 1, 1000);
        laptime_record_gate(second, 1, c.second_tick);
        second->gates_passed = 2;
        lines_reset_picks();
        forget_lines(lead);
        race_tick = 60 * 128; // the plan bonus is full
        ai_pick_line(lead);   // section 0
        ai_pick_line(lead);   // section 1
        EXPECT_EQ(lead->line_ids_used[1], lines_section(1)[c.winner].line_id) << c.second_tick;
    }
}

TEST_F(Drive, SectionWithoutLinesKeepsThePointsThenStops) {
    Rider *r = robot(0, 0);
    put_line(&lines_section(0)[0], 12, 0, -1, 0, -3);
    race_tick = gate_drop_tick + 6 * 128;
    r->gates_passed = 1;
    ai_update(r);
    ASSERT_EQ(r->robot_section, 1);
    int32_t n = r->line_points.count;
    ai_update(r);
    EXPECT_EQ(r->robot_section, 1);
    EXPECT_EQ(r->line_points.count, n);
    // Points run out: brakes on, standing still.
    r->line_points.count = 0;
    r->line_point_index = 0;
    ai_update(r);
    EXPECT_EQ(r->brake_f, 1);
    EXPECT_EQ(r->brake_r, 1);
    EXPECT_EQ(r->throttle, 0);
    EXPECT_EQ(r->dab, 1);
}

TEST_F(Drive, Geometry) {
    Rider *r = robot(0, 0);
    AiFrame f;
    ai_velocity_frame(r, &f);
    EXPECT_EQ(f.x[0], 1);
    EXPECT_EQ(f.z[2], 1);
    float ahead[3] = {0, 0, -20}, right[3] = {10, 0, -20}, behind[3] = {-3, 0, 5};
    EXPECT_GT(std::fabs(ai_turn_radius(r, 1e6f, f, ahead)), 1e4f);
    EXPECT_GT(ai_turn_radius(r, 1e6f, f, right), 0);
    EXPECT_LT(ai_turn_radius(r, 1e6f, f, right), 100);
    EXPECT_EQ(ai_turn_radius(r, 50, f, behind), -10);
    float c[4][3];
    float centre[3] = {1, 0, 2};
    ai_probe_corners(c, centre, f, -2, -10, 2, 4);
    EXPECT_FLOAT_EQ(c[0][0], -1);
    EXPECT_FLOAT_EQ(c[0][2], -8);
    EXPECT_FLOAT_EQ(c[1][2], 6);
    EXPECT_FLOAT_EQ(c[2][0], 3);
    // Position along a line of points 3 ft apart ahead of the bike.
    r->line_points.count = 0;
    for (int i = 0; i < 8; i++) {
        LinePoint p = {0, 1, 6 - 3.0f * float(i), 20, 0};
        util_grow_append(&r->line_points, &p);
    }
    r->line_point_index = 6;
    float z = float(dBodyGetPosition(r->body[RIDER_FRAME])[2]);
    float pos = ai_line_position(r);
    // The integer part is the first point ahead, the fraction how far the
    // bike is past the point behind it.
    EXPECT_NEAR(pos, 1 + (6 - z) / 3 - std::floor((6 - z) / 3), 0.01f);
    r->line_point_index = 0;
    EXPECT_EQ(ai_line_position(r), 0);
}

TEST_F(Drive, SpeedLimitBehindARider) {
    Rider *r = robot(0, 0);
    Rider *o = robot(0, -8);
    AiFrame f;
    ai_velocity_frame(r, &f);
    race_tick = gate_drop_tick + 200 * 128; // late: w = 0.2
    struct Case {
        float ov[3];
        float V, want;
    } cases[] = {
        {{0, 0, -10}, 30, 10 * 0.95f}, // close and moving ahead: (1 - 0.25w) u
        {{0, 0, 10}, 30, 0},           // moving backwards: closing 0
        {{0, 0, -10}, 5, 5},           // already slower
    };
    for (const Case &c : cases) {
        dBodySetLinearVel(o->body[RIDER_FRAME], c.ov[0], c.ov[1], c.ov[2]);
        EXPECT_NEAR(ai_avoid_rider(r, 1e6f, f, 20, c.V, o), c.want, 1e-3f);
    }
    // Farther away the limit eases in over the gap.
    r->line_ids_used[2] = 9;
    dBodySetPosition(o->body[RIDER_FRAME], 0, 1, -40);
    dBodySetLinearVel(o->body[RIDER_FRAME], 0, 0, -10);
    float V = ai_avoid_rider(r, 1e6f, f, 30, 30, o);
    EXPECT_LT(V, 30);
    EXPECT_GE(V, 10);
    EXPECT_EQ(r->line_ids_used[2], 0);
}

// A recovering robot that stands with another rider's frame beside it walks
// its bike backwards for a while; alone, too soon, too late or moving it
// drives on.
TEST_F(Drive, RecoveringRobotBacksOffFromARiderInTheWay) {
    Rider *r = robot(0, 0);
    Rider *o = robot(2, 0);
    put_line(&lines_section(0)[0], 40, 0, -1, 0, -3);
    race_tick = gate_drop_tick + 60 * 128;
    r->gates_passed = 1;
    ai_update(r); // first pick
    ASSERT_GT(r->line_points.count, 0);
    struct Case {
        const char *what;
        float since; // s since the last progress
        float other_x;
        float speed;
        float back_up;
    } cases[] = {
        {"blocked", 7, 2, 0, 1},   {"nobody near", 7, 30, 0, 0}, {"too soon", 3, 2, 0, 0},
        {"too late", 12, 2, 0, 0}, {"moving", 7, 2, 3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const dReal *p = dBodyGetPosition(o->body[RIDER_FRAME]);
        rider_translate(o, c.other_x - float(p[0]), 0, 0);
        for (dBodyID b : r->body)
            dBodySetLinearVel(b, 0, 0, -c.speed);
        r->robot_state = 3;
        r->line_point_index = r->line_points.count - 1;
        r->last_progress_tick = race_tick - int32_t(c.since * 128);
        ai_update(r);
        EXPECT_EQ(r->back_up, c.back_up);
        if (c.back_up > 0) {
            EXPECT_EQ(r->throttle, 0);
        }
    }
    // Normal driving never backs up.
    r->robot_state = 0;
    r->last_progress_tick = race_tick;
    r->back_up = 1;
    ai_update(r);
    EXPECT_EQ(r->back_up, 0);
}

TEST_F(Drive, DabAssistTarget) {
    Rider *p = add("crf450(2011)", 0, 0);
    put_line(&lines_section(0)[3], 10, 0, 0, 0, -3);
    put_line(&lines_section(0)[5], 10, 20, 0, 0, -3);
    lines_section(0)[5].time_mid = 100; // the quickest line
    put_line(&lines_section(1)[0], 10, 20, -30, 0, -3);
    float out[3];
    ASSERT_EQ(ai_target_point(p, out, 0), 1);
    EXPECT_FLOAT_EQ(out[0], 20);
    EXPECT_FLOAT_EQ(out[2], -12); // nearest point 0, four further on
    // Near the end it continues into the next section's line.
    dBodySetPosition(p->body[RIDER_FRAME], 20, 1, -24);
    ASSERT_EQ(ai_target_point(p, out, 0), 1);
    EXPECT_FLOAT_EQ(out[2], -30 - 6);
    // A robot heads for its look-ahead point.
    Rider *r = robot(0, 0);
    LinePoint q = {1, 2, 3, 4, 0};
    util_grow_append(&r->line_points, &q);
    ASSERT_EQ(ai_target_point(r, out, 0), 1);
    EXPECT_FLOAT_EQ(out[2], 3);
}

TEST_F(Drive, RidesAStraightLine) {
    // A long straight line on flat ground; the robot launches at the drop
    // and keeps near the line's speed and position, with finite controls.
    Rider *r = robot(0, 0);
    gate_drop_tick = 6 * 128;
    for (int32_t t = 0; t < 4; t++)
        put_line(&lines_section(t)[0], 40, 0, -1 - 300.0f * float(t), 0, -7.5f, 30);
    float start_z = float(dBodyGetPosition(r->body[RIDER_FRAME])[2]);
    for (race_tick = 0; race_tick < gate_drop_tick + 12 * 128;) {
        ai_update(r);
        ASSERT_TRUE(std::isfinite(r->throttle) && std::isfinite(r->steering) &&
                    std::isfinite(r->clutch) && std::isfinite(r->brake_f));
        if (race_tick == gate_drop_tick - 1) {
            float z = float(dBodyGetPosition(r->body[RIDER_FRAME])[2]);
            EXPECT_NEAR(z, start_z, 1.0f) << "waits for the drop";
        }
        tick();
    }
    const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
    EXPECT_LT(p[2], -150);
    EXPECT_NEAR(p[0], 0, 10);
    EXPECT_EQ(r->crash_countdown, 0);
}

} // namespace
