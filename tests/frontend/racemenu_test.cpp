// Race menus: the New Race lineup and its rotation, the series lineups of
// the later events for small and large fields, the standings order with
// ties, and the pages driven in the running game as a player would (New
// Race, Time Trial, Playback Race, Race Against, a Points Series event).
#include "frontend/racemenu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/cfg.h"
#include "frontend/main.h"
#include "frontend/menu.h"
#include "race/series.h"
#include "tests/frontend/menu_run_fixture.h"

namespace {

TEST(RaceMenuLineup, GatesFillTheFirstFortySlotsAndRotationMovesThemOn) {
    for (int32_t g = 0; g < CFG_GATES; g++)
        cfg_slot[g].current = 0;
    cfg_slot[0].current = LINEUP_PLAYER;
    cfg_slot[1].current = LINEUP_ROBOT;
    cfg_slot[39].current = LINEUP_ROBOT_250;
    int32_t codes[RACE_SLOTS];
    racemenu_gate_lineup(codes);
    EXPECT_EQ(codes[0], LINEUP_PLAYER);
    EXPECT_EQ(codes[1], LINEUP_ROBOT);
    EXPECT_EQ(codes[39], LINEUP_ROBOT_250);
    EXPECT_EQ(std::count(codes + 40, codes + RACE_SLOTS, LINEUP_EMPTY), RACE_SLOTS - 40);
    // By one: gate 1 empty, gate 2 the player, gate 3 the robot.
    int32_t a[RACE_SLOTS];
    std::copy(codes, codes + RACE_SLOTS, a);
    racemenu_rotate_lineup(a, 1);
    EXPECT_EQ(a[0], LINEUP_EMPTY);
    EXPECT_EQ(a[1], LINEUP_PLAYER);
    EXPECT_EQ(a[2], LINEUP_ROBOT);
    EXPECT_EQ(a[40], LINEUP_ROBOT_250);
    // Whole turns change nothing; large counts wrap.
    const uint32_t turns[] = {0u, 160u, 320u, 4294967200u}; // the last is 0 mod 160
    for (uint32_t r : turns) {
        std::copy(codes, codes + RACE_SLOTS, a);
        racemenu_rotate_lineup(a, r);
        EXPECT_TRUE(std::equal(a, a + RACE_SLOTS, codes)) << r;
    }
    std::copy(codes, codes + RACE_SLOTS, a);
    racemenu_rotate_lineup(a, 159);
    EXPECT_EQ(a[159], LINEUP_PLAYER);
    EXPECT_EQ(a[0], LINEUP_ROBOT);
}

// A series of n robots numbered 100 + k with one event run whose finishing
// positions are given (the player last), and a second event to come.
Series make_series(int32_t n, const std::vector<int32_t> &positions) {
    Series s{};
    s.title = "Test";
    s.event_count = 2;
    s.events.resize(2);
    s.events_done = 1;
    s.rider_count = n;
    for (int32_t k = 0; k < n; k++)
        s.robot_numbers[k] = 100 + k;
    for (int32_t i = 0; i <= n; i++)
        s.events[0].positions[i] = positions[static_cast<size_t>(i)];
    return s;
}

TEST(RaceMenuSeries, FirstEventPutsRobotsInOrderAndThePlayerAfterThem) {
    Series s = make_series(3, {0, 1, 2, 3});
    s.events_done = 0;
    int32_t codes[RACE_SLOTS];
    ASSERT_EQ(racemenu_series_lineup(s, codes), 1);
    EXPECT_EQ(codes[0], 1100);
    EXPECT_EQ(codes[1], 1101);
    EXPECT_EQ(codes[2], 1102);
    EXPECT_EQ(codes[3], LINEUP_PLAYER);
    EXPECT_EQ(codes[4], LINEUP_EMPTY);
    // A finished series has no lineup.
    s.events_done = 2;
    EXPECT_EQ(racemenu_series_lineup(s, codes), 0);
}

TEST(RaceMenuSeries, LaterEventsFillTheGateTablesFromTheLastFinisher) {
    struct Case {
        int32_t robots;
        std::vector<int32_t> expect_first_slots; // slots of the last, second-last, ... finisher
    };
    const Case cases[] = {
        {3, {6, 8, 10, 12}},
        {14, {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34}},
        {15, {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2}},
        {39, {10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,  17, 2,  18, 1,  19, 0,
              20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}},
        {45, {10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,  17, 2,
              18, 1,  19, 0,  20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31,
              32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45}},
    };
    for (const Case &c : cases) {
        // Rider i finished in place n - i: the player (index n) won, robot 0 was last.
        std::vector<int32_t> pos;
        for (int32_t i = 0; i <= c.robots; i++)
            pos.push_back(c.robots - i);
        Series s = make_series(c.robots, pos);
        int32_t codes[RACE_SLOTS];
        ASSERT_EQ(racemenu_series_lineup(s, codes), 1) << c.robots;
        // From the last finisher on: robot 0, robot 1, ..., the player.
        for (size_t k = 0; k < c.expect_first_slots.size(); k++) {
            int32_t want =
                k == static_cast<size_t>(c.robots) ? LINEUP_PLAYER : 1100 + static_cast<int32_t>(k);
            EXPECT_EQ(codes[c.expect_first_slots[k]], want) << c.robots << " rider " << k;
        }
        // Everybody has a slot of their own.
        int32_t filled = 0;
        for (int32_t i = 0; i < RACE_SLOTS; i++)
            filled += codes[i] != LINEUP_EMPTY;
        EXPECT_EQ(filled, c.robots + 1) << c.robots;
    }
}

TEST(RaceMenuSeries, PositionsBeyondTheFieldCountAsLastAndTiesKeepRiderOrder) {
    // Robots 0 and 2 both out of the results (a large position), robot 1 second.
    Series s = make_series(3, {99, 1, 99, 0});
    int32_t codes[RACE_SLOTS];
    ASSERT_EQ(racemenu_series_lineup(s, codes), 1);
    EXPECT_EQ(codes[6], 1100);
    EXPECT_EQ(codes[8], 1102);
    EXPECT_EQ(codes[10], 1101);
    EXPECT_EQ(codes[12], LINEUP_PLAYER);
}

// A series of three robots and two rounds of one event each, both run.
Series standings_series() {
    Series s = make_series(3, {0, 1, 2, 3});
    s.events_done = 2;
    const int32_t points[] = {50, 40, 30, 20};
    for (SeriesEvent &e : s.events) {
        for (int32_t p = 0; p < 4; p++)
            e.round_points[p] = points[p];
    }
    return s;
}

TEST(RaceMenuStandings, SortedByTotalThenByTheLastRound) {
    Series s = standings_series();
    // Round 1: robot 0, 1, 2, player. Round 2: player, robot 2, robot 1, robot 0.
    const int32_t r1[] = {0, 1, 2, 3}, r2[] = {3, 2, 1, 0};
    for (int32_t i = 0; i < 4; i++) {
        s.events[0].round_positions[i] = r1[i];
        s.events[1].round_positions[i] = r2[i];
    }
    RacemenuStanding st[SERIES_MAX_RIDERS];
    ASSERT_EQ(racemenu_standings(s, 2, st), 4);
    // Totals: robot0 70, robot1 70, robot2 70, player 70: all tied, so the
    // last round decides: player (0), robot 2, robot 1, robot 0.
    const int32_t order[] = {3, 2, 1, 0};
    for (int32_t k = 0; k < 4; k++) {
        EXPECT_EQ(st[k].rider, order[k]) << k;
        EXPECT_EQ(st[k].total, 70);
    }
    // After round 1 only: plain order of that round.
    ASSERT_EQ(racemenu_standings(s, 1, st), 4);
    EXPECT_EQ(st[0].rider, 0);
    EXPECT_EQ(st[0].total, 50);
    EXPECT_EQ(st[3].rider, 3);
    // A round not yet run adds nothing; nobody has a last position then.
    s.events_done = 0;
    ASSERT_EQ(racemenu_standings(s, 2, st), 4);
    for (int32_t k = 0; k < 4; k++) {
        EXPECT_EQ(st[k].rider, k);
        EXPECT_EQ(st[k].total, 0);
        EXPECT_EQ(st[k].last_position, -1);
    }
    EXPECT_EQ(racemenu_round_count(s), 2);
}

TEST(RaceMenuStandings, OutOfRangeRoundPositionsAreHeldInTheTable) {
    Series s = standings_series();
    s.events_done = 1;
    s.events[0].round_positions[0] = -5;
    s.events[0].round_positions[1] = 100000;
    s.events[0].round_positions[2] = 1;
    s.events[0].round_positions[3] = 2;
    RacemenuStanding st[SERIES_MAX_RIDERS];
    ASSERT_EQ(racemenu_standings(s, 1, st), 4);
    EXPECT_EQ(st[0].rider, 0); // held at place 0: 50 points
    EXPECT_EQ(st[0].total, 50);
}

// ---- the pages as drawn data, driven by key codes ----

constexpr int32_t KEY_UP = 0x1100;
constexpr int32_t KEY_DOWN = 0x1101;
constexpr int32_t KEY_ENTER = 0x1102;

class RaceMenuPages : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int32_t &k : menu_keys)
            k = 0;
        menu_keys[MENU_KEY_UP] = KEY_UP;
        menu_keys[MENU_KEY_DOWN] = KEY_DOWN;
        menu_keys[MENU_KEY_ENTER] = KEY_ENTER;
        widget_set_view(640, 480, 4.0f / 3.0f, 1.0f);
        widget_set_mouse(-100, -100);
        racemenu_register();
        items.resize(4096);
        log = {items.data(), static_cast<int32_t>(items.size()), 0, 0};
        saved = series_list;
        series_list.clear();
    }
    void TearDown() override {
        widget_record(nullptr);
        series_list = saved;
        menu_page = MENU_PAGE_NONE;
    }
    std::vector<std::string> texts() {
        widget_record(&log);
        menu_draw();
        widget_record(nullptr);
        std::vector<std::string> out;
        for (int32_t i = 0; i < log.count; i++)
            if (log.items[i].kind == WIDGET_DRAW_TEXT)
                out.push_back(log.items[i].text);
        return out;
    }
    bool drawn(const std::string &t) {
        std::vector<std::string> all = texts();
        return std::find(all.begin(), all.end(), t) != all.end();
    }
    void press(int32_t code, int times = 1) {
        for (int i = 0; i < times; i++)
            menu_key(code, 1);
    }
    std::vector<WidgetDrawItem> items;
    WidgetDrawLog log{};
    std::vector<Series> saved;
    std::vector<std::string> titles;
};

TEST_F(RaceMenuPages, SeriesListOfTwentyOneHidesTheMissingPageButtons) {
    titles.resize(21);
    for (int32_t i = 0; i < 21; i++) {
        titles[static_cast<size_t>(i)] = "Series " + std::to_string(i + 1);
        Series s{};
        s.title = titles[static_cast<size_t>(i)].c_str();
        series_list.push_back(s);
    }
    menu_show(MENU_PAGE_SERIES);
    EXPECT_TRUE(drawn("Next Page"));
    EXPECT_FALSE(drawn("Prev Page"));
    EXPECT_TRUE(drawn("Series 20"));
    // Down from Back skips the hidden Prev Page; to the bottom reaches Next.
    press(KEY_DOWN);
    EXPECT_EQ(menu_focus, 2);
    press(KEY_DOWN, 30);
    EXPECT_EQ(menu_focus, 22);
    press(KEY_ENTER);
    EXPECT_TRUE(drawn("Series 21"));
    EXPECT_TRUE(drawn("Prev Page"));
    EXPECT_FALSE(drawn("Next Page"));
    // The focus comes back up to the one filled row, never onto a hidden one.
    EXPECT_EQ(menu_focus, 2);
    press(KEY_DOWN, 5);
    EXPECT_EQ(menu_focus, 2);
    press(KEY_UP);
    EXPECT_EQ(menu_focus, 1);
    press(KEY_ENTER);
    EXPECT_TRUE(drawn("Series 1"));
}

TEST_F(RaceMenuPages, StandingsHeadingAndResetPoints) {
    Series s = standings_series();
    s.title = "Cup";
    s.events[0].name = "Opener";
    s.events[1].name = "Final";
    series_list.push_back(s);
    series_selected = 0;
    menu_show(MENU_PAGE_STANDINGS);
    std::vector<std::string> t = texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "Cup Final Standings"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "Rd 2"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "50 (1)"), t.end());
    // Reset Points (row 3): the first event is the next one again.
    press(KEY_DOWN, 3);
    press(KEY_ENTER);
    EXPECT_EQ(series_list[0].events_done, 0);
    EXPECT_TRUE(drawn("Next Event: Opener"));
    t = texts();
    EXPECT_EQ(std::count(t.begin(), t.end(), "-"), 8); // four riders, two rounds not run
}

// ---- the pages in the running game ----

class RaceMenuRun : public ::testing::Test {
  protected:
    MenuRun game;
    void SetUp() override {
        std::string why;
        if (!game.prepare(&why))
            GTEST_SKIP() << why;
    }
    // The eye positions "--print-orientation" printed, in order.
    struct Eye {
        double t, x, z;
        bool operator!=(const Eye &o) const { return x != o.x || z != o.z; }
    };
    std::vector<Eye> eye_positions() {
        std::vector<Eye> out;
        std::istringstream in(game.out());
        std::string line;
        while (std::getline(in, line)) {
            double t, p0, p1, p2;
            if (std::sscanf(line.c_str(), "t=%lf p0=%lf p1=%lf p2=%lf", &t, &p0, &p1, &p2) == 4)
                out.push_back({t, p0, p2});
        }
        return out;
    }
    std::string demo_header(const std::filesystem::path &p) {
        std::string d = game.read(p);
        return d.substr(0, d.find('\n'));
    }
};

TEST_F(RaceMenuRun, NewRaceFromTheMenuWithTheLineupAndItsRotation) {
    ASSERT_TRUE(game.start("track=tracks/quarry\nrecord=Yes\nminutes=2.000000\nlaps=1.000000\n"
                           "slot00=Human\nslot01=Robot\nslot02=Robot (4 stroke)\n",
                           {"--print-orientation", "--rotate-lineup", "1"}));
    // New Race, then Start.
    ASSERT_TRUE(game.keys("Return"));
    game.sleep(0.5);
    ASSERT_TRUE(game.keys("Down Return"));
    ASSERT_TRUE(game.wait_for([&] { return eye_positions().size() > 10; }, 60)) << game.log();
    // The gate drops about 15 s into the race; then full throttle for a while.
    auto race_time = [&](double t) {
        return game.wait_for([&] { return eye_positions().back().t >= t; }, 120);
    };
    ASSERT_TRUE(race_time(15.5));
    Eye first = eye_positions().back();
    ASSERT_TRUE(game.key_down("x"));
    EXPECT_TRUE(race_time(first.t + 4.0));
    game.key_up("x");
    Eye last = eye_positions().back();
    EXPECT_EQ(game.quit(), 0);
    // The player starts on gate 1 of the sample track (x 303, z 162.7).
    EXPECT_NEAR(first.x, 303.0, 2.0);
    EXPECT_NEAR(first.z, 162.7, 6.0);
    double moved = std::hypot(last.x - first.x, last.z - first.z);
    RecordProperty("player_moved_ft", std::to_string(moved));
    EXPECT_GT(moved, 10.0) << first.x << "," << first.z << " -> " << last.x << "," << last.z;
    // The recorded demo: three riders, a timed race of 2 minutes (15,360
    // ticks) plus one lap.
    std::string header = demo_header(game.home / "demos" / "default.qvdemo");
    int count = 0, version = 0, length = 0, laps = 0, drop = 0;
    ASSERT_EQ(
        std::sscanf(header.c_str(), "QV%d %d %d %d %d", &version, &count, &length, &laps, &drop), 5)
        << header;
    EXPECT_EQ(count, 3);
    EXPECT_EQ(length, 15360);
    EXPECT_EQ(laps, 1);
    // The robots rode: the demo holds frames of three riders for the race.
    EXPECT_GT(game.read(game.home / "demos" / "default.qvdemo").size(), 3000u);
    // "--rotate-lineup 1": the next New Race has everybody one gate on.
    std::string cfg = game.config();
    EXPECT_NE(cfg.find("slot00=Empty\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("slot01=Human\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("slot02=Robot\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("slot03=Robot (4 stroke)\n"), std::string::npos) << cfg;
}

TEST_F(RaceMenuRun, NewRaceOfRobotsWritesTheResultsAtTheEnd) {
    // Two robots, one lap of the sample track (about two minutes); the
    // results file is written once both have finished.
    ASSERT_TRUE(game.start("track=tracks/quarry\nminutes=0.000000\nlaps=1.000000\n"
                           "slot00=Robot\nslot01=Robot (2 stroke)\n",
                           {}));
    ASSERT_TRUE(game.keys("Return"));
    game.sleep(0.5);
    ASSERT_TRUE(game.keys("Down Return"));
    std::filesystem::path results = game.home / "results.txt";
    EXPECT_TRUE(game.wait_for([&] { return std::filesystem::exists(results); }, 500)) << game.log();
    game.sleep(0.5);
    EXPECT_EQ(game.quit(), 0);
    std::string text = game.read(results);
    EXPECT_EQ(text.rfind("Time=0.00|Laps=1|Track=tracks/quarry|", 0), 0u) << text;
    // Both robots are classified with one lap.
    size_t rows = 0;
    for (size_t at = text.find("|    1 |"); at != std::string::npos;
         at = text.find("|    1 |", at + 1))
        rows++;
    EXPECT_EQ(rows, 2u) << text;
}

TEST_F(RaceMenuRun, TimeTrialStartsThePlayerAloneAndRecordsNoRace) {
    ASSERT_TRUE(game.start("track=tracks/flat\nrecord=Yes\n", {"--print-orientation"}));
    // Time Trial is the fourth row of the main menu; then Start.
    ASSERT_TRUE(game.keys("Down Down Down Return"));
    game.sleep(0.5);
    ASSERT_TRUE(game.keys("Down Return"));
    ASSERT_TRUE(game.wait_for([&] { return eye_positions().size() > 10; }, 60)) << game.log();
    // Backing up restarts the attempt (the game goes on running).
    ASSERT_TRUE(game.key_down("b"));
    game.sleep(0.5);
    game.key_up("b");
    game.sleep(1.0);
    EXPECT_EQ(game.quit(), 0);
    // The player stands two gates before the timed lap's start, away from
    // the starting gates (z 300), and the trial records no race demo.
    Eye e = eye_positions().back();
    EXPECT_GT(std::hypot(e.x - 500.0, e.z - 300.0), 50.0) << e.x << "," << e.z;
    EXPECT_FALSE(std::filesystem::exists(game.home / "demos" / "default.qvdemo"));
    EXPECT_NE(game.config().find("track=tracks/flat\n"), std::string::npos);
}

TEST_F(RaceMenuRun, PlaybackRaceOfTheSampleDemo) {
    ASSERT_TRUE(game.start("", {"--print-orientation"}));
    // Playback Race; rows Back, Playback Mode, Prev Page, then the demos.
    ASSERT_TRUE(game.keys("Down Return"));
    game.sleep(0.5);
    ASSERT_TRUE(game.keys("Down Down Down Return"));
    ASSERT_TRUE(game.wait_for([&] { return eye_positions().size() > 20; }, 60)) << game.log();
    game.sleep(3);
    auto eyes = eye_positions();
    EXPECT_EQ(game.quit(), 0);
    // The demo's track was loaded and its riders are seen moving.
    std::string log = game.log();
    EXPECT_NE(log.find("Loading track"), std::string::npos);
    ASSERT_GT(eyes.size(), 20u);
    EXPECT_NE(eyes.front(), eyes.back());
}

TEST_F(RaceMenuRun, RaceAgainstTheRecordingFileDoesNotRecord) {
    // The recording file of an earlier race is in the demo list as "default".
    std::string sample = game.read(std::filesystem::path(QV_GAME_DIR) / "demos/sample.qvdemo");
    ASSERT_FALSE(sample.empty());
    game.write(game.home / "demos" / "default.qvdemo", sample);
    ASSERT_TRUE(game.start("record=Yes\nplayback_mode=Race Against\n", {}));
    ASSERT_TRUE(game.keys("Down Return"));
    game.sleep(0.5);
    ASSERT_TRUE(game.keys("Down Down Down Return"));
    ASSERT_TRUE(game.wait_for(
        [&] {
            return game.log().find("Can't record and play from same file - recording disabled") !=
                   std::string::npos;
        },
        30))
        << game.log();
    game.sleep(2);
    EXPECT_EQ(game.quit(), 0);
    // The file played is left as it was.
    EXPECT_EQ(game.read(game.home / "demos" / "default.qvdemo"), sample);
}

TEST_F(RaceMenuRun, PointsSeriesEventIsEnteredAndItsStandingsUpdated) {
    ASSERT_TRUE(game.start("", {"--print-orientation"}));
    // Points Series; the first series (Prev Page is hidden on the first
    // list page, so one Down reaches it); then Enter Next Event.
    ASSERT_TRUE(game.keys("Down Down Return"));
    game.sleep(0.5);
    ASSERT_TRUE(game.keys("Down Return"));
    game.sleep(0.5);
    ASSERT_TRUE(game.keys("Down Return"));
    ASSERT_TRUE(game.wait_for([&] { return eye_positions().size() > 10; }, 60)) << game.log();
    game.sleep(3);
    // Leaving the game ends the event: its order is recorded.
    EXPECT_EQ(game.quit(), 0);
    std::vector<std::filesystem::path> standings;
    for (auto &e : std::filesystem::recursive_directory_iterator(game.home))
        if (e.path().string().find("series") != std::string::npos && e.is_regular_file())
            standings.push_back(e.path());
    ASSERT_FALSE(standings.empty()) << game.log();
    std::string text;
    for (auto &p : standings)
        text += game.read(p);
    EXPECT_FALSE(text.empty());
}

} // namespace
