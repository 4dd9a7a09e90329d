// Line planning: line costs per mode, the circle that continues a line, which
// line may follow which, chain costs over runs of sections that wrap around
// the lap, and the plans on small synthetic tracks whose lines are arcs of
// concentric circles (lanes): a lane joins only a lane within 2.5 ft.
#include "race/ai.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "assets/util.h"
#include "track/gates.h"

namespace {

void arc(LineRecord *l, float radius, int points = 4, float speed = 30, float angle = 0) {
    lines_empty_slot(l);
    l->points = static_cast<LinePoint *>(util_xmalloc(sizeof(LinePoint) * size_t(points)));
    for (int i = 0; i < points; i++) {
        float a = angle + 0.05f * float(i);
        l->points[i] = {radius * std::cos(a), 0.0f, radius * std::sin(a), speed, 0.0f};
    }
    l->point_count = points;
    l->line_id = ++line_id_counter;
}

void stats(LineRecord *l, int32_t runs, int32_t sum_mid, int32_t crashes = 0) {
    l->runs = runs;
    l->sum_mid = sum_mid;
    l->sum_end = sum_mid * 2;
    l->crashes = crashes;
}

class PlanTest : public ::testing::Test {
  protected:
    void TearDown() override { lines_alloc(0); }
    static void track(int32_t first, int32_t lap) {
        first_lap_sections = first;
        lap_sections = lap;
        lines_alloc(first + lap);
    }
    // The same lanes in every section: slot -> radius, runs and mean time.
    static void lanes(const std::vector<int> &slots, const std::vector<float> &radii, int32_t runs,
                      const std::vector<int32_t> &means) {
        for (int32_t t = 0; t < lines_section_count; t++)
            for (size_t i = 0; i < slots.size(); i++) {
                LineRecord *l = &lines_section(t)[slots[i]];
                arc(l, radii[i], 4, 30, 0.3f * float(t));
                stats(l, runs, means[i] * runs);
            }
    }
    static int32_t plan(int32_t mode, int32_t t) {
        return line_plan[mode * lines_section_count + t];
    }
    static int32_t id(int32_t t, int slot) { return lines_section(t)[slot].line_id; }
};

TEST(PlanCost, Modes) {
    struct Case {
        int32_t runs, sum_mid, crashes, mode, cost;
    } cases[] = {
        {5, 500, 0, 0, 100},
        {4, 400, 0, 0, AI_UNTRIED_COST}, // modes 0 and 1 need 5 runs
        {4, 400, 0, 1, AI_UNTRIED_COST},
        {4, 400, 0, 2, 100},
        {0, 0, 0, 2, AI_UNTRIED_COST},
        {5, 500, 5, 0, 100 + 320},       // p = 0.5
        {5, 500, 5, 1, 100 + 365},       // 640 * 0.5714286
        {5, 500, 5, 2, 100 + 640},       // p * 4 clamped to 1
        {8, 500, 1, 2, 62 + 284},        // 62.5 + 640 * 4/9, truncated
        {0, 0, 0, 3, 0},                 // untried: cost 0
        {1, 0, 0, 3, 5000},              // bit length 1
        {2, 0, 1, 3, 7000},              // 2 + 4 = 6: 3 bits
        {1, 0, 5, 3, 100000},            // 6 tries, crashes > 4 runs
        {2, 0, 8, 3, 1000 * (6 + 4)},    // 34 -> 6 bits; crashes = 4 runs
        {5, 500, 0, 7, AI_UNTRIED_COST}, // no such mode
    };
    for (const Case &c : cases) {
        LineRecord l = {};
        l.runs = c.runs;
        l.sum_mid = c.sum_mid;
        l.crashes = c.crashes;
        EXPECT_EQ(ai_line_cost(&l, c.mode), c.cost)
            << c.runs << " " << c.crashes << " mode " << c.mode;
    }
}

TEST(PlanCircle, Centre) {
    double c[3];
    ai_circle_centre(c, {0, 3, 10, 0, 0}, {10, 4, 0, 0, 0}, {0, 5, -10, 0, 0});
    EXPECT_NEAR(c[0], 0.0, 1e-9);
    EXPECT_EQ(c[1], 3.0);
    EXPECT_NEAR(c[2], 0.0, 1e-9);
    ai_circle_centre(c, {5, 0, 5, 0, 0}, {7, 0, 7, 0, 0}, {9, 0, 5, 0, 0});
    EXPECT_NEAR(c[0], 7.0, 1e-9);
    EXPECT_NEAR(c[2], 5.0, 1e-9);
    // Collinear: t = 1000000, far off to the side of the middle of a-b.
    ai_circle_centre(c, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0});
    EXPECT_NEAR(c[0], 0.5, 1e-9);
    EXPECT_NEAR(c[2], -1000000.0, 1e-3);
}

TEST(PlanJoin, Rules) {
    struct Case {
        const char *what;
        float radius_i, speed_i, radius_j, speed_j;
        int points_i, points_j;
        float turn_j; // how far j's second point moves off the circle, ft
        int join;
    } cases[] = {
        {"same lane", 100, 30, 100, 30, 4, 4, 0, 1},
        {"2.4 ft out", 100, 30, 102.4f, 30, 4, 4, 0, 1},
        {"2.6 ft out", 100, 30, 102.6f, 30, 4, 4, 0, 0},
        {"2.4 ft in", 100, 30, 97.6f, 30, 4, 4, 0, 1},
        {"2.6 ft in", 100, 30, 97.4f, 30, 4, 4, 0, 0},
        {"15 ft/s slower", 100, 45, 100, 30, 4, 4, 0, 1},
        {"16 ft/s slower", 100, 46, 100, 30, 4, 4, 0, 0},
        {"airborne speeds count by size", 100, -45, 100, -30, 4, 4, 0, 1},
        {"turning off by 1.9 ft", 100, 30, 100, 30, 4, 4, 1.9f, 1},
        {"turning off by 2.1 ft", 100, 30, 100, 30, 4, 4, 2.1f, 0},
        {"line before has 2 points", 100, 30, 100, 30, 2, 4, 0, 0},
        {"next line has 1 point", 100, 30, 100, 30, 4, 1, 0, 0},
        {"next line has 2 points", 100, 30, 100, 30, 3, 2, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LineRecord a = {}, b = {};
        arc(&a, c.radius_i, c.points_i, c.speed_i);
        arc(&b, c.radius_j, c.points_j, c.speed_j, 0.2f);
        if (c.points_j >= 2) {
            float r = c.radius_j + c.turn_j;
            b.points[1].x = r * std::cos(0.25f);
            b.points[1].z = r * std::sin(0.25f);
        }
        EXPECT_EQ(ai_lines_join(&a, &b), c.join);
        lines_empty_slot(&a);
        lines_empty_slot(&b);
    }
    // Collinear ends: the next line must start on the straight continuation.
    LineRecord a = {}, b = {};
    a.points = static_cast<LinePoint *>(util_xmalloc(3 * sizeof(LinePoint)));
    b.points = static_cast<LinePoint *>(util_xmalloc(2 * sizeof(LinePoint)));
    a.point_count = 3;
    b.point_count = 2;
    for (int i = 0; i < 3; i++)
        a.points[i] = {float(i) * 7, 0, 0, 30, 0};
    for (float off : {0.0f, 2.0f, -2.0f, 3.0f}) {
        b.points[0] = {21, 0, off, 30, 0};
        b.points[1] = {28, 0, off, 30, 0};
        EXPECT_EQ(ai_lines_join(&a, &b), std::fabs(off) <= 2.5f) << off;
    }
    lines_empty_slot(&a);
    lines_empty_slot(&b);
}

TEST_F(PlanTest, EqualLapCostsChooseTheLowestSlot) {
    track(2, 3);
    lanes({7, 3}, {120, 100}, 5, {100, 100});
    ai_plan_all();
    for (int32_t mode = 0; mode < AI_PLAN_ROWS; mode++)
        for (int32_t t = 0; t < 5; t++)
            EXPECT_EQ(plan(mode, t), id(t, 3)) << "mode " << mode << " section " << t;
}

TEST_F(PlanTest, CheaperLaneAndLapStartLine) {
    track(2, 3);
    lanes({3, 7}, {100, 120}, 5, {100, 60});
    // The first lap's own lane 3 is cheaper, but it must end on the lap's
    // start line, which is in lane 7; no lane change is possible.
    for (int32_t t = 0; t < 2; t++)
        stats(&lines_section(t)[3], 5, 5);
    ai_plan_all();
    for (int32_t t = 0; t < 5; t++)
        EXPECT_EQ(plan(0, t), id(t, 7)) << t;
    std::vector<uint8_t> bp(2 * AI_STAGE_BYTES);
    AiCostMatrix D;
    ai_plan_costs(bp.data(), D, 2, 3, 0);
    EXPECT_EQ(D[7][7], 180);
    EXPECT_EQ(D[3][3], 300);
    EXPECT_EQ(D[3][7], AI_NO_CHAIN + 120); // no lane change, so no chain
}

TEST_F(PlanTest, LinesWithFewRunsAreNotPlanned) {
    track(1, 2);
    lanes({0}, {100}, 3, {100});
    ai_plan_all();
    std::vector<uint8_t> bp(7 * AI_STAGE_BYTES);
    AiCostMatrix D;
    ai_plan_costs(bp.data(), D, 1, 2, 2);
    EXPECT_EQ(D[0][0], 200); // mode 2 has a cost for them
    ai_plan_costs(bp.data(), D, 1, 2, 0);
    EXPECT_EQ(D[0][0], 2 * AI_UNTRIED_COST);
    for (int32_t mode = 0; mode < AI_PLAN_ROWS; mode++)
        for (int32_t t = 0; t < 3; t++)
            EXPECT_EQ(plan(mode, t), 0);
}

TEST_F(PlanTest, SectionWithoutUsableLine) {
    track(1, 3);
    lanes({0, 1}, {100, 130}, 5, {100, 90});
    // Section 2 only has two-point lines: nothing may follow them.
    for (int slot : {0, 1})
        arc(&lines_section(2)[slot], slot ? 130.0f : 100.0f, 2);
    std::vector<uint8_t> bp(3 * AI_STAGE_BYTES);
    AiCostMatrix D;
    ai_plan_costs(bp.data(), D, 1, 3, 0);
    EXPECT_GE(D[0][0], AI_NO_CHAIN);
    EXPECT_GE(D[1][1], AI_NO_CHAIN);
    ai_plan_all();
    EXPECT_EQ(plan(0, 2), 0);
    EXPECT_EQ(plan(0, 1), 0);
}

TEST_F(PlanTest, SingleSectionLap) {
    track(2, 1);
    lanes({4, 9}, {100, 140}, 6, {80, 70});
    ai_plan_all();
    EXPECT_EQ(plan(0, 2), id(2, 9));
    EXPECT_EQ(plan(0, 1), id(1, 9));
    EXPECT_EQ(plan(0, 0), id(0, 9));
    // The loop of one section wraps onto itself.
    std::vector<uint8_t> bp(1);
    AiCostMatrix D;
    ai_plan_costs(bp.data(), D, 2, 1, 0);
    EXPECT_EQ(D[9][9], 70);
    EXPECT_EQ(D[4][4], 80);
    EXPECT_EQ(D[4][9], AI_NO_CHAIN);
}

TEST_F(PlanTest, RunLongerThanTheLap) {
    // The robot driver plans 8 sections ahead on a track of 3.
    track(1, 2);
    lanes({0, 2}, {100, 100.5f}, 5, {10, 20});
    std::vector<uint8_t> bp(size_t(AI_PICK_SECTIONS - 1) * AI_STAGE_BYTES);
    AiCostMatrix D;
    ai_plan_costs(bp.data(), D, 0, AI_PICK_SECTIONS, 0);
    // Lanes 0.5 ft apart join both ways: the cheapest chain from either
    // start rides lane 0 after its first line.
    EXPECT_EQ(D[0][0], 80);
    EXPECT_EQ(D[2][0], 20 + 70);
    EXPECT_EQ(D[0][2], 80);
    EXPECT_EQ(bp[size_t(AI_PICK_SECTIONS - 2) * AI_STAGE_BYTES + 2 * LINES_SLOTS + 0], 0);
}

TEST_F(PlanTest, NoTable) {
    first_lap_sections = 1;
    lap_sections = 1;
    lines_alloc(0);
    ai_plan_all();
    AiCostMatrix D;
    D[0][0] = 5;
    ai_plan_costs(nullptr, D, 0, 3, 0);
    EXPECT_EQ(D[0][0], 5);
}

} // namespace
