// Tests of the timing_gates reader and writer: start slots and their statues,
// gates, sequences with switch points, normalisation and the round trip.
#include "track/gates.h"

#include <cmath>
#include <string>

#include "tests/track/track_fixture.h"
#include "track/statue.h"
#include "track/terrain.h"

namespace {

// Each test runs with an initialised statue list, because start slots put statues into it, and
// with track_folder set, because gates_save takes no path. Both are set up on top of the TrackTree
// fixture and undone before its own TearDown runs.
class GatesTest : public TrackTree {
  protected:
    void SetUp() override {
        TrackTree::SetUp();
        statue_list_init();
        track_folder = "tracks/flat";
    }
    void TearDown() override {
        statue_list_free();
        gates_free();
        track_folder = nullptr;
        TrackTree::TearDown();
    }
    // Frees the previous data first, so one test can load several texts in a row without slots or
    // gates carrying over.
    void load(const std::string &text) {
        gates_free();
        put("tracks/flat/timing_gates", text);
        gates_load("@tracks/flat/timing_gates");
    }
};

// Gate i has its centre at (i + 1, 0, i + 1), so a coordinate tells which gate it is: gate 4 has z
// = 5.
const char *GATES5 = "checkpoints:\n"
                     "10 [1 0 1] [0 0 1]\n10 [2 0 2] [0 0 1]\n10 [3 0 3] [0 0 1]\n10 [4 0 4] [0 0 "
                     "1]\n10 [5 0 5] [0 0 1]\n";

} // namespace

// Gate numbers out of range are clamped to 0..4 for the five gates. An entry from 100000 up holds
// its gate as the excess over 100000 and keeps that offset: -3 becomes 0, 7 becomes 4, 100007
// becomes 100004, and 250001 with its excess of 150001 becomes 100004 too.
TEST_F(GatesTest, NormalisationTable) {
    load(std::string(GATES5) + "firstlap:\n-3 100007 250001 2\nnormallap:\n1 100002 7\n");
    ASSERT_EQ(timing_gate_count, 5);
    ASSERT_EQ(first_lap_gates, 4);
    ASSERT_EQ(lap_gates, 3);
    const int32_t want[] = {0, 100004, 100004, 2, 1, 100002, 4};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(gate_sequence[i], want[i]) << i;
    // Entries from 100000 up don't count as sections.
    EXPECT_EQ(first_lap_sections, 2); // -3 and 2
    EXPECT_EQ(lap_sections, 2);       // 1 and 7
    // Positions past the first lap wrap round the normal lap only: position 7 is 4 + (7 - 4) % 3 =
    // 4 and gives 1, position 9 is 4 + (9 - 4) % 3 = 6 and gives 4.
    EXPECT_EQ(gates_entry_at(3), 2);
    EXPECT_EQ(gates_entry_at(4), 1);
    EXPECT_EQ(gates_entry_at(7), 1);
    EXPECT_EQ(gates_entry_at(9), 4);
    EXPECT_FLOAT_EQ(timing_gate_list[4].centre[2], 5.0f);
    EXPECT_EQ(timing_gate_list[0].incident_flag, 0);
}

TEST_F(GatesTest, IncidentFlagsFollowTheSequence) {
    load(std::string(GATES5) + "firstlap:\n-3 100007 250001 2\nnormallap:\n1 100002 7\n");
    ASSERT_EQ(timing_gate_count, 5);
    // One digit per gate in gate order, so "00101" means that gates 2 and 4 are marked.
    auto flags = [] {
        std::string f;
        for (int32_t i = 0; i < timing_gate_count; i++)
            f += char('0' + timing_gate_list[i].incident_flag);
        return f;
    };
    // Entry 1 is a switch point (gate 4 without a switch), entry 3 gate 2.
    const int64_t first[] = {1, 3};
    gates_mark_incidents(first, 2);
    EXPECT_EQ(flags(), "00101");
    // Each call starts afresh; later laps repeat the normal-lap part.
    const int64_t later[] = {7};
    // Position 7 wraps to entry 4, which is gate 1.
    gates_mark_incidents(later, 1);
    EXPECT_EQ(flags(), "01000");
    gates_mark_incidents(later, 0);
    EXPECT_EQ(flags(), "00000");
    // Without timing data nothing is touched.
    gates_free();
    gates_mark_incidents(first, 2);
    EXPECT_EQ(timing_gate_list, nullptr);
}

TEST_F(GatesTest, FilesWithoutTimingData) {
    struct {
        std::string text;
        int slots;
    } cases[] = {
        {std::string(GATES5) + "firstlap:\n100000 100001\nnormallap:\n1 2\n",
         0},                                            // no first-lap switch point
        {std::string(GATES5) + "normallap:\n1 2\n", 0}, // no first lap
        {"startinggate:\n[0 0 0] 0\n[4 0 0] 0\ncheckpoints:\nfirstlap:\n0\nnormallap:\n0\n",
         2}, // no gate
        {"startinggate:\n[0 0 0] 0\n", 1},
        {"garbage", 0},
    };
    // Start slots are kept even when there is no usable timing data: the third text has an empty
    // checkpoints section and still reports its 2 slots.
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        load(c.text);
        EXPECT_EQ(timing_gate_count, 0);
        EXPECT_EQ(gate_sequence, nullptr);
        EXPECT_EQ(timing_gate_list, nullptr);
        EXPECT_EQ(starting_gate_count, c.slots);
    }
    drop("tracks/flat/timing_gates");
    // Called directly, since load would write the file again.
    gates_load("@tracks/flat/timing_gates");
    EXPECT_EQ(starting_gate_count, 0);
}

TEST_F(GatesTest, StartSlotsHeadingsAndStatues) {
    load("startinggate:\n[10 1 20] 4.0\n[30 0 40] 3.14159265\n[50 0 60] -7\n" +
         std::string(GATES5) + "firstlap:\n0\nnormallap:\n0\n");
    ASSERT_EQ(starting_gate_count, 3);
    // Headings are brought into -pi..pi by a full turn: 4.0 becomes about -2.283 and -7 about
    // -0.717, while pi itself stays as it is.
    EXPECT_FLOAT_EQ(starting_gate_angle[0], 4.0f - 6.2831853f);
    EXPECT_EQ(starting_gate_angle[1], 3.14159265f);
    EXPECT_NEAR(starting_gate_angle[2], -7.0f + 6.2831853f, 1e-5);
    const Statue *s =
        static_cast<const Statue *>(util_grow_at(&statue_list, starting_gate_statue[0]));
    ASSERT_NE(s, nullptr);
    float a = starting_gate_angle[0];
    // The statue stands 3 units from the slot, against the direction (sin a, cos a). The slot at
    // (10, 20) with a = -2.283 gets its statue at about (12.27, 21.96).
    EXPECT_FLOAT_EQ(s->x, 10 - 3 * std::sin(a));
    EXPECT_FLOAT_EQ(s->z, 20 - 3 * std::cos(a));
    EXPECT_FLOAT_EQ(s->y_offset, 1.0f);
    EXPECT_STREQ(s->shape_name, "@startgate.shp");
    EXPECT_NE(s->shape, nullptr);
}

TEST_F(GatesTest, CapsMakeTheNextKeywordFail) {
    std::string text = "startinggate:\n";
    // One slot more than the 160 that are kept. The 161st line then stands where a keyword is
    // expected, so reading ends there and the valid gates after it are lost as well.
    for (int i = 0; i < 161; i++)
        text += "[0 0 0] 0\n";
    load(text + GATES5 + "firstlap:\n0\nnormallap:\n0\n");
    EXPECT_EQ(starting_gate_count, 160);
    EXPECT_EQ(timing_gate_count, 0);
}

TEST_F(GatesTest, SaveRoundTrip) {
    load("startinggate:\n[10 1 20] 4.0\n" + std::string(GATES5) +
         "firstlap:\n-3 100007 2\nnormallap:\n1 100002\n");
    ASSERT_EQ(gates_save(), 1);
    std::string saved = file_text(home + "tracks/flat/timing_gates");
    // The file gets the normalised numbers, not the ones read: -3 is written as 0 and 100007 as
    // 100004.
    EXPECT_NE(saved.find("firstlap:\n0 100004 2 \nnormallap:\n1 100002 \n"), std::string::npos)
        << saved;
    EXPECT_EQ(saved.substr(0, 14), "startinggate:\n");
    // read back: the same data
    std::vector<int32_t> seq(gate_sequence, gate_sequence + first_lap_gates + lap_gates);
    // Taken before gates_free, like the sequence above, because the loaded data is gone
    // afterwards.
    float angle = starting_gate_angle[0];
    gates_free();
    fs_reset();
    gates_load("@tracks/flat/timing_gates");
    ASSERT_EQ(timing_gate_count, 5);
    EXPECT_EQ(std::vector<int32_t>(gate_sequence, gate_sequence + 5), seq);
    EXPECT_NEAR(starting_gate_angle[0], angle, 1e-6);
    // no empty sections are written
    std::remove((home + "tracks/flat/timing_gates").c_str());
    load("checkpoints:\n10 [1 0 1] [0 0 1]\n");
    // A gate without lap sequences is no timing data, so with the slot count cleared there is no
    // section left to write. The save still succeeds and leaves an empty file.
    starting_gate_count = 0;
    ASSERT_EQ(gates_save(), 1);
    EXPECT_EQ(file_text(home + "tracks/flat/timing_gates"), "");
}
