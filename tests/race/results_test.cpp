// Classification and results on synthetic riders: the order, the
// out-of-race test, the field's section times, the
// track-cutting penalties with laps taken away, the best laps, the timed
// race's final lap and the "@results.txt" file compared byte for byte and
// kept whole when it cannot be written.
#include "race/results.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "race_fixture.h"

namespace {

using race_fixture::Synthetic;

std::string expected(const char *name) {
    return race_fixture::file_text(std::string(QV_SOURCE_DIR) + "/tests/race/data/" + name);
}

TEST_F(Synthetic, ClassificationOrder) {
    add(4, "a", "kx125", {1100, 1200});
    add(2, "b", "kx125", {1100, 1200}); // same gates and tick: lower slot first
    add(7, "c", "kx125", {1100, 1200, 1300});
    add(1, "d", "kx125", {}); // no gate: behind everyone, tick 0
    add(0, "e", "kx125", {});
    add(3, "f", "kx125", {1100, 1190});
    results_update();
    ASSERT_EQ(classification_count, 6);
    const int32_t want[] = {7, 3, 2, 4, 0, 1};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(classification[i].slot, want[i]) << i;
    EXPECT_EQ(classification[4].last_gate_tick, 0);
    EXPECT_EQ(results_final, 0);
}

TEST_F(Synthetic, OutOfRace) {
    // The leader took 256 ticks (2 s) from position 2 to 3.
    add(0, "1", "kx125", {1100, 1200, 1300, 1556, 1700});
    Rider *r = add(1, "2", "kx125", {1150, 1250, 1400});
    classify();
    struct Case {
        int32_t tick;
        int out;
    } cases[] = {
        {1400 + 1280 - 1, 0},   // within 10 s of its last gate
        {1400 + 1280 + 383, 0}, // 1.5 x 2 s + 10 s not yet over
        {1400 + 1280 + 384, 1},
    };
    for (const Case &c : cases) {
        race_tick = c.tick;
        EXPECT_EQ(race_rider_is_out(r), c.out) << c.tick;
    }
    // A rider alone in the race is never out.
    drop(0);
    classify();
    race_tick = 100000;
    EXPECT_EQ(race_rider_is_out(r), 0);
}

TEST_F(Synthetic, AverageSectionTime) {
    set_gates(4, 3);
    add(0, "1", "kx125", {100, 200, 300, 400, 500, 700, 900, 1000, 1100, 1400});
    add(1, "2", "kx125", {100, 250, -1, 450, 600, 800, 1000});
    add(2, "3", "kx125", {120, 220, 320});
    classify();
    struct Case {
        int32_t start, end, want;
    } cases[] = {
        {0, 1, (100 + 150 + 100) / 3},
        {1, 3, 200},                    // rider 2 missed position 2, rider 3 never got there
        {-1, 0, (100 + 100 + 120) / 3}, // from the race start
        {3, 5, (300 + 350) / 2},        // starts in the first lap
        {4, 6, 400},                    // lap section: rider 1's mean over two laps, rider 2's one
        {7, 9, 400},                    // mapped onto the first normal lap
    };
    for (const Case &c : cases)
        EXPECT_EQ(race_average_section_time(c.start, c.end), c.want) << c.start << "-" << c.end;
    classification_count = 0;
    EXPECT_EQ(race_average_section_time(0, 1), RESULTS_NO_SECTION_TIME);
}

TEST_F(Synthetic, CutPenalty) {
    set_gates(20, 10);
    // Missed positions 5 and 6, 10 s from 4 to 7; the field's mean for 4..7 is 14 s.
    std::vector<int32_t> cut = {100, 200, 300, 400, 500, -1, -1, 500 + 1280};
    std::vector<int32_t> a = {100, 200, 300, 400, 500, 600, 700, 500 + 1792};
    std::vector<int32_t> b = {100, 200, 300, 400, 500, 600, 700, 500 + 1792};
    Rider *r = add(0, "1", "kx125", cut);
    add(1, "2", "kx125", a);
    add(2, "3", "kx125", b);
    classify();
    EXPECT_EQ(results_cut_penalty(r), 1792 + 128 - 1280); // 5 s
    // A cut ridden slower than the field's mean plus a second costs nothing.
    r->gate_ticks.count = 0;
    std::vector<int32_t> slow = {100, 200, 300, 400, 500, -1, -1, 500 + 2000};
    for (int32_t t : slow)
        util_grow_append(&r->gate_ticks, &t);
    EXPECT_EQ(results_cut_penalty(r), 0);
}

TEST_F(Synthetic, TimedRaceFinalLap) {
    race_length_ticks = 76800; // 10 minutes
    race_laps = 2;
    halfway_lap = final_lap = RACE_LAP_NOT_FIXED;
    set_gates(1, 1);
    // The leader has completed 5 laps (positions 0..4) and is on its 6th.
    add(0, "1", "kx125", {1000, 14000, 28000, 42000, 56000});
    add(1, "2", "kx125", {1100, 15000});
    struct Case {
        int32_t tick;
        int32_t halfway, final_lap;
    } cases[] = {
        {38399, RACE_LAP_NOT_FIXED, RACE_LAP_NOT_FIXED},
        {38400, 6, RACE_LAP_NOT_FIXED},
        {76800, 6, 8},
        {76801, 6, 8},
    };
    for (const Case &c : cases) {
        race_tick = c.tick;
        results_update();
        EXPECT_EQ(halfway_lap, c.halfway) << c.tick;
        EXPECT_EQ(final_lap, c.final_lap) << c.tick;
    }
    // A late gate time shows that lap 6 was completed before time-up.
    laptime_record_gate(rider_slots[1], 5, 70000);
    rider_slots[1]->gates_passed = 6;
    race_tick = 76900;
    results_update();
    EXPECT_EQ(final_lap, 9);
}

TEST_F(Synthetic, ResultsFileWithPenalties) {
    add(0, "12", "crf450(2011)", {1200, 1400, 1600, 1900, 2150, 2450, 2780});
    add(1, "7", "kx125", {1250, 1450, 1650, -1, 2250, 2500, 2850});
    add(2, "333", "yz250(2012)", {1300, 1500, 1700, 2000, 2310, 2600, 2900});
    add(3, "5", "rm125", {1400, 1700, 2000, 2400, 2900});
    add(4, "88", "cr250(2007)", {1210, 1410, 1610, -1, 1700, 2300, 2790});
    race_tick = 3000;
    results_update();
    ASSERT_EQ(results_final, 1);
    // Rider 88 cut more than two of its best laps: it is classified one lap.
    EXPECT_EQ(final_classification[4].slot, 4);
    EXPECT_EQ(final_classification[4].gates_passed, 3);
    EXPECT_EQ(results_text(1234567890), expected("results_penalties.txt"));
    // The file in the home folder: the same but for the date.
    std::string got = race_fixture::file_text(home + "results.txt");
    std::string want = expected("results_penalties.txt");
    ASSERT_NE(got.find("\r\n"), std::string::npos);
    EXPECT_EQ(got.substr(got.find("\r\n")), want.substr(want.find("\r\n")));
    EXPECT_EQ(got.compare(0, 40, want, 0, 40), 0);
}

TEST_F(Synthetic, ResultsFileOfATimedRace) {
    set_gates(2, 2);
    race_length_ticks = 7680; // one minute and one lap more
    race_laps = 1;
    halfway_lap = final_lap = RACE_LAP_NOT_FIXED;
    Rider *a = add(0, "3", "kx250f(2009)", {1500, 2500, 3500, 4500, 5500, 6500});
    Rider *b = add(1, "21", "cr125", {1600, 2700, 3800, 4900, 5900});
    race_tick = 7680;
    results_update();
    EXPECT_EQ(final_lap, 5); // the leader's fourth lap in progress, then one more
    ASSERT_EQ(results_final, 0);
    for (int32_t t : {7000, 8000, 8500, 9000})
        laptime_record_gate(a, a->gate_ticks.count, t);
    a->gates_passed = 10;
    for (int32_t t : {7100, 7600, 8700, 9100, 9300})
        laptime_record_gate(b, b->gate_ticks.count, t);
    b->gates_passed = 10;
    race_tick = 9400;
    results_update();
    EXPECT_EQ(final_lap, 5);
    ASSERT_EQ(results_final, 1);
    EXPECT_EQ(results_text(42), expected("results_timed.txt"));
}

TEST_F(Synthetic, ResultsFileThatCannotBeWrittenKeepsThePreviousResults) {
    const std::string path = home + "results.txt";
    const std::string previous = "Time=60.00|Laps=1|Track=tracks/old|Date=1\r\n";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(previous.c_str(), f);
    std::fclose(f);
    add(0, "12", "crf450(2011)", {1200, 1400, 1600, 1900, 2150, 2450, 2780});
    add(1, "7", "kx125", {1250, 1450, 1650, 1950, 2250, 2500, 2850});
    race_tick = 3000;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A disk that fills up after a few bytes.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        results_update();
        if (!results_final)
            _exit(2);
        _exit(results_write_file() == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
    EXPECT_EQ(race_fixture::file_text(path), previous);
    std::vector<std::string> left;
    for (const auto &e : std::filesystem::directory_iterator(home))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"results.txt"});
    // Where the write can finish, the new results replace the old ones whole.
    results_update();
    ASSERT_EQ(results_final, 1);
    EXPECT_NE(race_fixture::file_text(path), previous);
    EXPECT_EQ(race_fixture::file_text(path).substr(0, 5), "Time=");
}

TEST_F(Synthetic, NoResultsWhileSomeoneRides) {
    add(0, "1", "kx125", {1100, 1200, 1300, 1400, 1500, 1600, 1700});
    add(1, "2", "kx125", {1110, 1210, 1310});
    race_tick = 2000;
    results_update();
    EXPECT_EQ(results_final, 0);
    EXPECT_EQ(race_fixture::file_text(home + "results.txt"), "<missing>");
}

} // namespace
