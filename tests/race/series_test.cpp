// Points series: the ".series" reader's table of good and bad files, the
// standings reader, the round positions with their tie rule, and the
// recording of an event from final and from abandoned races.
#include "race/series.h"

#include <gtest/gtest.h>

#include "race_fixture.h"
#include "tools/mkdata/mkdata.h"

namespace {

using race_fixture::Synthetic;

// Positions in this table are the track numbers the reader stores, so "tracks/quarry" becomes
// track 1. SetUp() gives its length separately as 2; the two must change together.
const char *const test_tracks[] = {"tracks/flat", "tracks/quarry"};

// Builds one row of 40 point values, falling by step and held at 0 instead of going negative.
// points(25, 3) gives 25, 22, 19 and so on down to 1 in ninth place, then zeros.
std::string points(int first, int step) {
    std::string s;
    for (int k = 0; k < 40; k++)
        s += std::to_string(first - step * k > 0 ? first - step * k : 0) + " ";
    return s;
}

// Writes one event as the reader expects it: a header line, the row of event points, then a second
// row that is all zeros unless the event closes a round. The name is not quoted here, so it must
// be a single word.
std::string event(const char *name, const char *track, int minutes, int laps, bool round_end) {
    return std::string(name) + " " + track + " " + std::to_string(minutes) + " " +
           std::to_string(laps) + "\n" + points(25, 3) + "\n" +
           (round_end ? points(50, 5) : points(0, 0)) + "\n";
}

// Gives each test a two-track table and an empty series list, and puts these globals back
// afterwards so that nothing carries over into the next test.
class SeriesTest : public Synthetic {
  protected:
    void SetUp() override {
        Synthetic::SetUp();
        track_folders = const_cast<const char **>(test_tracks);
        track_count = 2;
        series_list.clear();
        // -1 means that no series event is being run.
        series_current = series_current_event = -1;
    }
    void TearDown() override {
        series_list.clear();
        series_current = series_current_event = -1;
        track_folders = nullptr;
        track_count = 0;
        Synthetic::TearDown();
    }
    // Parses text through an in-memory stream and hands back the reader's result. The stream is
    // closed before the return, while text is still alive.
    static int read(const std::string &text, Series *out) {
        Stream *s = fs_open_memory(text.data(), text.size(), 0);
        int ok = series_read(s, out);
        fs_fclose(s);
        return ok;
    }
    static void standings(const std::string &text, Series *se) {
        Stream *s = fs_open_memory(text.data(), text.size(), 0);
        series_read_standings(s, se);
        fs_fclose(s);
    }
    // A series of three robots 11, 22, 33 over two events.
    Series three_robots() {
        Series se;
        // EXPECT rather than ASSERT, because an ASSERT macro can't be used in a function that
        // returns a value.
        EXPECT_EQ(read("\"Test Cup\" 3 Amateur 11 22 33 2\n" +
                           event("One", "tracks/flat", 0, 3, false) +
                           event("Two", "tracks/quarry", 5, 1, true),
                       &se),
                  1);
        return se;
    }
};

TEST_F(SeriesTest, Reader) {
    std::string one_event = event("Opener", "tracks/flat", 0, 3, true);
    // The header holds title, rider count, skill word, that many robot numbers, then the event
    // count. In "2 Novice 7 8 1" the robots are 7 and 8 and the final 1 is the number of events.
    struct Case {
        const char *name;
        std::string text;
        int ok;
        int32_t riders, events, skill;
    } cases[] = {
        {"quoted title", "\"Summer Cup\" 2 Novice 7 8 1\n" + one_event, 1, 2, 1, 0},
        {"word title", "Cup 0 Expert 1\n" + one_event, 1, 0, 1, 2},
        {"quoted event and track",
         "Cup 1 Amateur 5 1\n\"The Opener\" \"tracks/quarry\" 0 2\n" + points(25, 3) + "\n" +
             points(0, 0) + "\n",
         1, 1, 1, 1},
        {"unknown skill word is expert", "Cup 1 Pro 5 1\n" + one_event, 1, 1, 1, 2},
        {"unknown track", "Cup 1 Novice 5 1\n" + event("X", "tracks/none", 0, 3, false), 0, 0, 0,
         0},
        {"too many riders", "Cup 160 Novice 1\n", 0, 0, 0, 0},
        {"negative riders", "Cup -1 Novice 1\n" + one_event, 0, 0, 0, 0},
        {"missing robot number", "Cup 3 Novice 5 6", 0, 0, 0, 0},
        {"no events", "Cup 1 Novice 5 0\n", 0, 0, 0, 0},
        {"too many events", "Cup 1 Novice 5 100000\n" + one_event, 0, 0, 0, 0},
        {"short points", "Cup 1 Novice 5 1\nOne tracks/flat 0 3\n1 2 3\n", 0, 0, 0, 0},
        {"unterminated title", "\"Cup 1 Novice 5 1\n", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Series se;
        ASSERT_EQ(read(c.text, &se), c.ok);
        // The zeros in the rows of rejected files are only fillers and are not compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(se.rider_count, c.riders);
        EXPECT_EQ(se.event_count, c.events);
        EXPECT_EQ(se.skill, c.skill);
    }
    Series se = three_robots();
    EXPECT_STREQ(se.title, "Test Cup");
    EXPECT_EQ(se.robot_numbers[2], 33);
    EXPECT_STREQ(se.events[1].name, "Two");
    EXPECT_EQ(se.events[1].track, 1);
    EXPECT_EQ(se.events[1].minutes, 5);
    EXPECT_EQ(se.events[0].moto_points[1], 22);
    // The row in the file fills places 0 to 39; the place after them must read as 0.
    EXPECT_EQ(se.events[0].moto_points[40], 0);
}

// Each line of standings holds one position per robot in series order, then the player's, so a
// series of three robots needs four numbers. A short or out-of-range line isn't counted as a done
// event.
TEST_F(SeriesTest, StandingsReader) {
    Series se = three_robots();
    struct Case {
        const char *name;
        const char *text;
        int32_t done;
    } cases[] = {
        {"short second line", "2 1 4 3\n1 2\n", 1},
        {"two events", "2 1 4 3\n1 2 3 4\n", 2},
        {"never past the events", "2 1 4 3\n1 2 3 4\n4 3 2 1\n", 2},
        {"position out of range", "2 1 5 3\n", 0},
        {"empty", "", 0},
    };
    // The same series is read into again and again, so the drop from 2 to 0 also shows that each
    // read starts its count afresh.
    for (const Case &c : cases) {
        standings(c.text, &se);
        EXPECT_EQ(se.events_done, c.done) << c.name;
    }
    standings("2 1 4 3\n", &se);
    // The file counts positions from 1 and memory from 0: in "2 1 4 3" the first robot's 2 is
    // stored as 1, and the player's 3 as 2.
    EXPECT_EQ(se.events[0].positions[0], 1);
    EXPECT_EQ(se.events[0].positions[3], 2);
}

TEST_F(SeriesTest, RoundPositionsTieOnLastEvent) {
    Series se = three_robots();
    // Event one: 11 first, 22 second, 33 third, player fourth; event two
    // reversed for the robots, with the player second. Points 25, 22, 19, 16.
    standings("1 2 3 4\n3 4 1 2\n", &se);
    series_compute_rounds(&se);
    // Totals: 11: 25 + 19 = 44, 22: 22 + 16 = 38, 33: 19 + 25 = 44, player 16 + 22 = 38.
    // 11 and 33 tie: 33 finished the last event better; 22 and the player: the player.
    const SeriesEvent &e = se.events[1];
    // Indexes follow the series order with the player last, so 2 is robot 33 and 3 is the player;
    // the values count from 0.
    EXPECT_EQ(e.round_positions[2], 0);
    EXPECT_EQ(e.round_positions[0], 1);
    EXPECT_EQ(e.round_positions[3], 2);
    EXPECT_EQ(e.round_positions[1], 3);
}

TEST_F(SeriesTest, RecordsFinalAndAbandonedRaces) {
    series_list.push_back(three_robots());
    // This reference points into series_list, so nothing may be added to the list while it is in
    // use.
    Series &se = series_list[0];
    // The leading "@" stands for the home folder, where the written file is looked up below.
    se.standings_path = "@cup.series_standings";
    struct Case {
        const char *name;
        bool final_results;
        bool player_finished;
        std::vector<int32_t> cut;  // the player's ticks
        // The player's last tick of 1650 beats the robots' 1700, 1800 and 1900 in the final race.
        // In both abandoned races the player comes last, even with the finished flag set, when a
        // tick is missing (-1).
        std::vector<int32_t> want; // positions of 11, 22, 33, player
    } cases[] = {
        {"final", true, true, {1100, 1200, 1300, 1400, 1500, 1600, 1650}, {1, 2, 3, 0}},
        {"abandoned, player unfinished", false, false, {1100, 1200, 1300}, {0, 1, 2, 3}},
        {"abandoned, finished but cut",
         false,
         true,
         {1100, -1, 1300, 1400, 1500, 1600, 1650},
         {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Recording skips an event that already counts as done, so each pass has to start from
        // none.
        se.events_done = 0;
        add(0, "11", "kx125", {1100, 1200, 1300, 1400, 1500, 1600, 1700});
        add(1, "22", "kx125", {1100, 1200, 1300, 1400, 1500, 1600, 1800});
        add(2, "33", "kx125", {1100, 1200, 1300, 1400, 1500, 1600, 1900});
        add(3, "9", "kx125", c.cut, RIDER_LOCAL);
        // Five riders race but only four positions are stored; this one must not take up a place.
        add(4, "77", "kx125", {1100}); // not in the series
        classify();
        rider_slots[3]->finished = c.player_finished ? 1 : 0;
        // Both tables hold the same order, so the cases differ only in results_final and in the
        // player's own ticks and flag.
        std::memcpy(final_classification, classification, sizeof classification);
        results_final = c.final_results ? 1 : 0;
        // Recording sets this back to -1, so it is chosen anew on each pass.
        series_current = 0;
        series_current_event = 0;
        series_record_event_results();
        EXPECT_EQ(series_current, -1);
        ASSERT_EQ(se.events_done, 1);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(se.events[0].positions[i], c.want[i]) << i;
        std::string line;
        for (int32_t p : c.want)
            line += std::to_string(p + 1) + " ";
        // For the final race the line is "2 3 4 1 " with its trailing space. Comparing the whole
        // file shows that a new recording replaces the old text instead of adding to it.
        EXPECT_EQ(race_fixture::file_text(home + "cup.series_standings"), line + "\n");
    }
    // An event already recorded is not recorded again.
    series_current = 0;
    series_current_event = 0;
    series_record_event_results();
    EXPECT_EQ(se.events_done, 1);
    // The current series is released even when nothing was recorded.
    EXPECT_EQ(series_current, -1);
}

TEST_F(SeriesTest, LoadsTheDataSeriesWithStandings) {
    std::string good = "\"Test Cup\" 3 Novice 11 22 33 2\n" +
                       event("One", "tracks/flat", 0, 3, false) +
                       event("Two", "tracks/quarry", 5, 1, true);
    ASSERT_TRUE(mkdata_write_text(root + "/data/series/cup.series", good));
    // Ends after one of three robot numbers, so it is refused without stopping the good series
    // from loading.
    ASSERT_TRUE(mkdata_write_text(root + "/data/series/broken.series", "Cup 3 Novice 11"));
    ASSERT_TRUE(mkdata_write_text(home + "series/cup.series_standings", "2 1 4 3\n1 2\n"));
    fs_reset();
    series_verbosity = 1;
    EXPECT_EQ(series_load_all(), 1);
    series_verbosity = 0;
    ASSERT_EQ(series_list.size(), 1u);
    const Series &se = series_list[0];
    EXPECT_STREQ(se.title, "Test Cup");
    // The standings path is made from the series file's name but lies in the home folder, not
    // beside the data.
    EXPECT_STREQ(se.standings_path, "@series/cup.series_standings");
    // The second standings line has two of its four positions, so only the first event counts.
    EXPECT_EQ(se.events_done, 1);
    EXPECT_EQ(se.skill, 0);
    EXPECT_EQ(series_current, -1);
}

} // namespace
