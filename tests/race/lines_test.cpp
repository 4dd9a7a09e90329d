// Line store: the lines file round trip, the load rules for files from
// outside (counts, caps, statistics), writing only with "--learn", the
// crossing test, thinning of crowded first-lap sections and the choice of
// the line to give up.
#include "race/lines.h"

#include <ftw.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/util.h"
#include "race/ai.h"
#include "tests/support/test_support.h"
#include "tools/mkdata/mkdata.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

class LinesTest : public ::testing::Test {
  protected:
    std::string root;

    void SetUp() override {
        root = test_make_temp_dir("qv_lines_test_");
        ASSERT_FALSE(root.empty());
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        ASSERT_TRUE(mkdata_make_parents(root + "/data/tracks/t/"));
        ASSERT_TRUE(mkdata_write_text(root + "/data/zzzz.txt", "x"));
        fs_reset();
        con_clear();
        track_folder = util_intern("tracks/t");
        learn_lines = 0;
        lines_verbosity = 0;
        setup_sections(2, 1);
    }
    void TearDown() override {
        lines_alloc(0);
        track_folder = nullptr;
        learn_lines = 0;
        fs_reset();
        test_remove_tree(root);
    }
    static void setup_sections(int32_t first, int32_t lap) {
        first_lap_sections = first;
        lap_sections = lap;
        lines_alloc(first + lap);
    }
    // Reads text as a lines file; returns the slots read.
    static int32_t read_text(const std::string &text) {
        lines_clear_all();
        Stream *s = fs_open_memory(text.data(), text.size(), 0);
        int32_t n = lines_read_stream(s);
        fs_fclose(s);
        return n;
    }
    static int32_t used(int32_t t) {
        int32_t n = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            n += lines_section(t)[i].point_count > 0;
        return n;
    }
};

// Stores a straight line of n points from (x0, z0) along (dx, dz).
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

std::string slot_text(int points, const std::string &stats, const char *point = "[1 2 3] 30 0.1") {
    std::string s = std::to_string(points) + " " + stats + "\n";
    for (int i = 0; i < points; i++)
        s += std::string(point) + "\n";
    return s;
}

TEST_F(LinesTest, FileRoundTrip) {
    put_line(&lines_section(0)[0], 4, 0, 0, 7.5f, 0);
    put_line(&lines_section(0)[3], 2, 5, 5, 0, 7.5f, -12.25f);
    put_line(&lines_section(2)[44], 3, -1, 2, 1, 1);
    LineRecord &a = lines_section(0)[3];
    a.runs = 7;
    a.best_mid = 400;
    a.best_end = 900;
    a.sum_mid = 3000;
    a.sum_end = 7000;
    a.crashes = 2;
    a.points[1].lean = -0.375f;
    std::string path = root + "/out";
    Stream *w = fs_fopen(path.c_str(), "wb");
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(lines_write_stream(w));
    fs_fclose(w);
    lines_clear_all();
    Stream *r = fs_fopen(path.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(lines_read_stream(r), 3);
    fs_fclose(r);
    // Slots come back packed in slot order; times and points as written.
    EXPECT_EQ(used(0), 2);
    EXPECT_EQ(used(1), 0);
    EXPECT_EQ(used(2), 1);
    const LineRecord &b = lines_section(0)[1];
    EXPECT_EQ(b.point_count, 2);
    EXPECT_EQ(b.runs, 7);
    EXPECT_EQ(b.best_mid, 400);
    EXPECT_EQ(b.best_end, 900);
    EXPECT_EQ(b.sum_mid, 3000);
    EXPECT_EQ(b.sum_end, 7000);
    EXPECT_EQ(b.crashes, 2);
    EXPECT_EQ(b.time_mid, 500);
    EXPECT_EQ(b.time_end, 1000);
    EXPECT_FLOAT_EQ(b.points[1].z, 12.5f);
    EXPECT_FLOAT_EQ(b.points[1].speed, -12.25f);
    EXPECT_FLOAT_EQ(b.points[1].lean, -0.375f);
    EXPECT_EQ(lines_section(2)[0].point_count, 3);
    // Every loaded line gets a fresh id.
    EXPECT_NE(lines_section(0)[0].line_id, lines_section(0)[1].line_id);
    EXPECT_GT(lines_section(2)[0].line_id, 0);
}

TEST_F(LinesTest, LoadRules) {
    const std::string stats = "100 200 0 1000000 1000000 0 0 0";
    const std::string one = slot_text(2, stats);
    struct Case {
        const char *what;
        std::string text;
        int32_t read, s0, s1, s2;
    } cases[] = {
        {"foreign section count", "ct03 4\n1\n" + one + "0\n0\n", 0, 0, 0, 0},
        {"bad magic", "ct02 3\n1\n" + one + "0\n0\n", 0, 0, 0, 0},
        {"empty file", "", 0, 0, 0, 0},
        {"plain", "ct03 3\n1\n" + one + "2\n" + one + one + "0\n", 3, 1, 2, 0},
        {"truncated after a section", "ct03 3\n1\n" + one, 1, 1, 0, 0},
        {"point count 0 stops the section", "ct03 3\n2\n0 " + stats + "\n" + one + "1\n" + one, 0,
         0, 0, 0},
        {"negative point count", "ct03 3\n1\n-5 " + stats + "\n", 0, 0, 0, 0},
        {"point count over the cap", "ct03 3\n1\n999999 " + stats + "\n", 0, 0, 0, 0},
        {"short header", "ct03 3\n2\n2 100 200\n", 0, 0, 0, 0},
        {"bad point drops the points", "ct03 3\n2\n" + slot_text(2, stats, "[1 2] 3 4") + one, 0, 0,
         0, 0},
        {"non-finite point", "ct03 3\n1\n" + slot_text(1, stats, "[1e999 2 3] 30 0") + "1\n" + one,
         1, 0, 1, 0},
        {"negative slot count", "ct03 3\n-3\n1\n" + one + "0\n", 1, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_text(c.text), c.read);
        EXPECT_EQ(used(0), c.s0);
        EXPECT_EQ(used(1), c.s1);
        EXPECT_EQ(used(2), c.s2);
    }
}

TEST_F(LinesTest, ExtraSlotsAreReadAndDropped) {
    std::string text = "ct03 3\n47\n";
    for (int i = 0; i < 47; i++)
        text += slot_text(2, std::to_string(100 + i) + " 200 0 1000000 1000000 0 0 0");
    text += "1\n" + slot_text(3, "1 2 0 1000000 1000000 0 0 0") + "0\n";
    EXPECT_EQ(read_text(text), 46);
    EXPECT_EQ(used(0), 45);
    EXPECT_EQ(lines_section(0)[44].time_mid, 144);
    // The two dropped slots were skipped whole: the next section reads.
    EXPECT_EQ(lines_section(1)[0].point_count, 3);
}

TEST_F(LinesTest, StatisticsBroughtIntoRange) {
    struct Case {
        const char *stats;
        int32_t runs, sum_mid, sum_end, crashes, time_mid, best_end;
    } cases[] = {
        // Halved twice: the mean end time of 2000 ticks is kept.
        {"1 2 200000 5 5 200000000 400000000 100000", 50000, 50000000, 100000000, 25000, 1, 5},
        {"-1 -2 -3 -4 -5 -6 -7 -8", 0, 0, 0, 0, 0, 0},
        {"1 2 3 4 5 -6 6 -1", 3, 0, 6, 0, 1, 5},
        // Crashes alone beyond the cap.
        {"1 2 10 5 5 100 200 200000", 2, 20, 40, 50000, 1, 5},
        // Sums too big for the runs: halving cannot keep the mean, then the cap.
        {"1 2 1 5 5 2000000000 2000000000 0", 1, 100000000, 100000000, 0, 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stats);
        read_text("ct03 3\n1\n" + slot_text(2, c.stats));
        const LineRecord &l = lines_section(0)[0];
        ASSERT_EQ(l.point_count, 2);
        EXPECT_EQ(l.runs, c.runs);
        EXPECT_EQ(l.sum_mid, c.sum_mid);
        EXPECT_EQ(l.sum_end, c.sum_end);
        EXPECT_EQ(l.crashes, c.crashes);
        EXPECT_EQ(l.time_mid, c.time_mid);
        EXPECT_EQ(l.best_end, c.best_end);
    }
}

TEST_F(LinesTest, WrittenOnlyWithLearn) {
    put_line(&lines_section(1)[0], 3, 0, 0, 1, 0);
    std::string file = root + "/xdg/Quorvel/tracks/t/lines_amateur";
    EXPECT_EQ(lines_write_file("lines_amateur"), 0);
    EXPECT_EQ(std::fopen(file.c_str(), "rb"), nullptr);
    learn_lines = 1;
    EXPECT_EQ(lines_write_file("lines_amateur"), 1);
    FILE *f = std::fopen(file.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char head[16] = {};
    ASSERT_NE(std::fgets(head, sizeof head, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(head, "ct03 3\n");
    lines_clear_all();
    lines_load_file(1);
    EXPECT_EQ(used(1), 1);
    EXPECT_EQ(lines_section(1)[0].point_count, 3);
}

TEST(LinesCross, Segments) {
    struct Case {
        float a[3], b[3], c[3], d[3];
        int cross;
    } cases[] = {
        {{0, 0, 0}, {10, 0, 0}, {5, 0, -5}, {5, 0, 5}, 1},
        {{0, 0, 0}, {10, 0, 0}, {5, 0, 1}, {5, 0, 5}, 0},    // c-d wholly on one side
        {{0, 0, 0}, {10, 0, 0}, {12, 0, -5}, {12, 0, 5}, 0}, // straddles the line, not the segment
        {{0, 0, 0}, {10, 0, 10}, {0, 0, 10}, {10, 0, 0}, 1},
        {{0, 5, 0}, {10, -5, 0}, {5, 100, -1}, {5, -100, 1}, 1}, // heights do not matter
        {{0, 0, 0}, {10, 0, 0}, {0, 0, 1}, {10, 0, 1}, 0},       // parallel
    };
    for (const Case &c : cases)
        EXPECT_EQ(lines_segments_cross(c.a, c.b, c.c, c.d), c.cross);
}

TEST_F(LinesTest, ThinningAFullFirstLapSection) {
    // 45 parallel lines, none crossing: one pass removes a single line and
    // counts two, so 44 stay.
    for (int i = 0; i < LINES_SLOTS; i++)
        put_line(&lines_section(0)[i], 4, 0, float(i) * 10, 5, 0);
    for (int i = 0; i < LINES_SLOTS; i++)
        put_line(&lines_section(2)[i], 4, 0, float(i) * 10, 5, 0);
    lines_thin();
    EXPECT_EQ(used(0), 44);
    EXPECT_EQ(used(2), 45); // a lap section is not thinned
}

TEST_F(LinesTest, ThinningRemovesTheMostCrossingLine) {
    LineRecord *s = lines_section(1);
    for (int i = 0; i < 44; i++)
        put_line(&s[i], 4, 0, float(i) * 10, 5, 0);
    // Two diagonals crossing lines 0..3 each; slot 44 has runs, slot 5's
    // neighbour 43 has none: with equal counts the one with runs is dropped.
    put_line(&s[44], 3, 1, -2, 1, 14);
    s[44].runs = 3;
    s[44].sum_end = 300;
    put_line(&s[43], 3, 11, -2, 1, 14);
    lines_thin();
    EXPECT_EQ(s[44].point_count, 0);
    EXPECT_GT(s[43].point_count, 0);
    EXPECT_EQ(used(1), 43);
}

TEST_F(LinesTest, LineToReplace) {
    LineRecord *s = lines_section(0);
    EXPECT_EQ(ai_pick_line_to_replace(0), -1);
    EXPECT_EQ(ai_pick_line_to_replace(7), -1);
    // 10 good lines (crashes < runs): only the others are candidates, and the
    // good one with the highest cost is skipped.
    for (int i = 0; i < 10; i++) {
        put_line(&s[i], 3, 0, 0, 1, 0);
        s[i].runs = 2;
        s[i].sum_end = 200000;
    }
    put_line(&s[20], 3, 0, 0, 1, 0); // no run: time_end 1000 -> 1250
    put_line(&s[21], 3, 0, 1, 1, 0);
    s[21].crashes = 1; // 1250 + 640
    EXPECT_EQ(ai_pick_line_to_replace(0), 21);
    // An isolated first point makes a line cheaper by a quarter.
    put_line(&s[22], 3, 100, 100, 1, 0);
    s[22].time_end = 1500; // 1875 * 3 / 4 = 1406 < 1890
    EXPECT_EQ(ai_pick_line_to_replace(0), 21);
    s[22].time_end = 2100; // 2625 * 3 / 4 = 1968 > 1890
    EXPECT_EQ(ai_pick_line_to_replace(0), 22);
    // With 23 good lines every non-empty slot may go.
    for (int i = 23; i < 36; i++) {
        put_line(&s[i], 3, 0, 0, 1, 0);
        s[i].runs = 1;
        s[i].sum_end = 500;
    }
    EXPECT_EQ(ai_pick_line_to_replace(0), 0);
}

TEST(LinesScore, ExpectedCost) {
    LineRecord l = {};
    l.time_end = 1001;
    EXPECT_EQ(ai_line_score(&l), 1251);
    l.crashes = 1;
    EXPECT_EQ(ai_line_score(&l), 1891);
    l.runs = 3;
    l.sum_end = 3000;
    EXPECT_EQ(ai_line_score(&l), 1000 + 160);
    l.time_end = 2000000000;
    l.runs = 0;
    EXPECT_EQ(ai_line_score(&l), int64_t(2500000000) + 640);
}

} // namespace
