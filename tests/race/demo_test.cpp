// Demos on the flat sample track, headless: a scripted race recorded and
// played back to the same results, identical races giving identical demo
// files, identical playbacks, the header reader's table of good and bad
// headers, frames skipped for riders without a slot, a version-4 demo, and
// the time trial's last and fastest laps.
#include "race/demo.h"

#include <gtest/gtest.h>

#include <sstream>

#include "bike/frame.h"
#include "race_track_fixture.h"

namespace {

using race_track::file_text;
using race_track::TrackRace;

constexpr int32_t MAX_TICKS = 128 * 200;

struct ResultRow {
    std::string number, bike, laps, total, blap, best;
};

// The classification rows of a results file (after the header lines, up to
// the first blank line).
std::vector<ResultRow> result_rows(const std::string &text) {
    std::vector<ResultRow> rows;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (n++ < 2)
            continue;
        if (line.empty())
            break;
        std::vector<std::string> f;
        std::string cell;
        std::istringstream cells(line);
        while (std::getline(cells, cell, '|')) {
            size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
            f.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        if (f.size() == 6)
            rows.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return rows;
}

int32_t clock_ms(const std::string &t) {
    int m = 0, s = 0, ms = 0;
    std::sscanf(t.c_str(), "%d:%d.%d", &m, &s, &ms);
    return m * 60000 + s * 1000 + ms;
}

class DemoRace : public TrackRace {
  protected:
    // A recorded two-lap race of three robots at different speeds.
    void scripted_race(int record) {
        race_tick = 0;
        std::vector<int32_t> l = lineup({2, 2, 2});
        race_start(l.data(), 0, record, 0, 2, 0);
        script.clear();
        drive(0, 84.0f, 0);
        drive(1, 94.0f, 40);
        drive(2, 78.0f, 5);
        int32_t ticks = run_race(MAX_TICKS);
        ASSERT_LT(ticks, MAX_TICKS);
        ASSERT_EQ(results_final, 1);
    }
    // The recorded race of this test program, run once and kept: puts its
    // demo in place as the default demo and returns the live results.
    std::string recorded_race() {
        static std::string demo, results;
        if (demo.empty()) {
            scripted_race(1);
            results = file_text(home + "results.txt");
            demo_record_stop();
            demo = demo_file();
        } else {
            EXPECT_TRUE(mkdata_write_text(home + "demos/default.qvdemo", demo));
        }
        std::remove((home + "results.txt").c_str());
        return results;
    }
    void playback() {
        script.clear();
        race_tick = 0;
        std::vector<int32_t> l = lineup({});
        race_start(l.data(), 1, 0, 0, 7, 0);
    }
    std::string demo_file() { return file_text(home + "demos/default.qvdemo"); }
};

TEST_F(DemoRace, RecordedRacePlaysBackToTheSameResults) {
    std::string live = recorded_race();
    ASSERT_NE(live, "<missing>");
    std::vector<ResultRow> want = result_rows(live);
    ASSERT_EQ(want.size(), 3u);

    playback();
    ASSERT_NE(demo_play_stream, nullptr);
    EXPECT_EQ(demo_play_count, 3);
    EXPECT_EQ(race_laps, 2); // the demo's laps win over the caller's
    EXPECT_EQ(final_lap, 2);
    int drop = 0;
    ASSERT_EQ(std::sscanf(demo_file().c_str(), "QV05 %*d %*d %*d %d", &drop), 1);
    EXPECT_EQ(gate_drop_tick, drop);
    for (int32_t i = 0; i < 3; i++)
        EXPECT_EQ(rider_control[i], RIDER_REMOTE);
    int32_t ticks = run_race(MAX_TICKS);
    ASSERT_LT(ticks, MAX_TICKS);
    std::string played = file_text(home + "results.txt");
    std::vector<ResultRow> got = result_rows(played);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].number, want[i].number);
        EXPECT_EQ(got[i].bike, want[i].bike);
        EXPECT_EQ(got[i].laps, want[i].laps);
        EXPECT_EQ(got[i].blap, want[i].blap);
        EXPECT_EQ(got[i].best, want[i].best);
        int32_t d = clock_ms(got[i].total) - clock_ms(want[i].total);
        EXPECT_GE(d, 0);
        EXPECT_LE(d, 8); // one tick later at most
    }
}

TEST_F(DemoRace, IdenticalRacesGiveIdenticalDemos) {
    recorded_race();
    std::string first = demo_file();
    scripted_race(1);
    demo_record_stop();
    std::string second = demo_file();
    ASSERT_GT(first.size(), 1000u);
    EXPECT_EQ(first, second);
    // Header, then whole ticks of three 39-byte frames.
    std::istringstream in(first);
    std::string line;
    std::getline(in, line);
    int c = 0, len = -1, laps = 0, drop = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "QV05 %d %d %d %d", &c, &len, &laps, &drop), 4);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(laps, 2);
    size_t header = line.size() + 1;
    std::getline(in, line);
    EXPECT_EQ(line, "tracks/flat");
    header += line.size() + 1;
    for (int i = 0; i < 6; i++) {
        std::getline(in, line);
        header += line.size() + 1;
        if (i % 2 == 0) {
            EXPECT_EQ(std::count(line.begin(), line.end(), '|'), 4) << line;
        }
    }
    EXPECT_EQ((first.size() - header) % (3 * FRAME_V5_SIZE), 0u);
}

TEST_F(DemoRace, PlaybacksAreIdentical) {
    recorded_race();
    std::string streams[2];
    for (std::string &s : streams) {
        playback();
        for (int32_t t = 0; t < 128 * 8; t++) {
            race_step();
            uint8_t f[FRAME_V5_SIZE];
            for (int32_t i = 0; i < 3; i++) {
                frame_encode(rider_slots[i], f);
                s.append(reinterpret_cast<char *>(f), sizeof f);
            }
        }
    }
    EXPECT_EQ(streams[0], streams[1]);
}

TEST_F(DemoRace, HeaderReader) {
    struct Case {
        const char *name;
        std::string text;
        int64_t length; // -1 = rejected
        int32_t count, version, laps, drop;
    } cases[] = {
        {"version 5",
         "QV05 3 0 5 1800\ntracks/flat\nkx125|a|b|c|d\n1\ncr125||||\n22\nyz125\n3333\n", -2, 3, 5,
         5, 1800},
        {"version 4 without drop", "QV04 1 0 3\ntracks/flat\nkx125|||\n7\n", -2, 1, 4, 3, 1792},
        {"three numbers", "QV05 0 7680\ntracks/flat\n", -2, 0, 5, DEMO_DEFAULT_LAPS, 1792},
        {"bad magic", "QX05 1 0 3 1800\ntracks/flat\nkx125||||\n1\n", -1, 0, 0, 0, 0},
        {"version 6", "QV06 0 0 3 1800\ntracks/flat\n", -1, 0, 0, 0, 0},
        {"two numbers", "QV05 1\ntracks/flat\n", -1, 0, 0, 0, 0},
        {"track line without newline", "QV05 0 0 3 1800\ntracks/flat", -1, 0, 0, 0, 0},
        {"fewer rider lines", "QV05 2 0 3 1800\ntracks/flat\nkx125||||\n1\n", -1, 0, 0, 0, 0},
        {"too many riders", "QV05 161 0 3 1800\ntracks/flat\n", -1, 0, 0, 0, 0},
        {"negative count", "QV05 -1 0 3 1800\ntracks/flat\n", -1, 0, 0, 0, 0},
        {"unknown track", "QV05 0 0 3 1800\ntracks/nowhere\n", -1, 0, 0, 0, 0},
        {"escaping track", "QV05 0 0 3 1800\n../tracks/flat\n", -1, 0, 0, 0, 0},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.length == -2)
            c.length = static_cast<int64_t>(c.text.size());
        Stream *s = fs_open_memory(c.text.data(), c.text.size(), 0);
        int32_t count = -5, version = 0, length = 0, laps = 0, drop = 0;
        int64_t got = demo_read_header(s, &count, &version, &length, &laps, &drop);
        fs_fclose(s);
        EXPECT_EQ(got, c.length);
        if (got < 0)
            continue;
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(laps, c.laps);
        EXPECT_EQ(drop, c.drop);
        EXPECT_STREQ(demo_track, "tracks/flat");
    }
    // The version-5 example: descriptions split at "|", numbers cut to 3.
    Stream *s = fs_open_memory(cases[0].text.data(), cases[0].text.size(), 0);
    int32_t count, version, length, laps, drop;
    demo_read_header(s, &count, &version, &length, &laps, &drop);
    fs_fclose(s);
    EXPECT_EQ(count * frame_get_size(version), 117);
    EXPECT_STREQ(demo_riders[0].bike, "kx125");
    EXPECT_STREQ(demo_riders[0].rider_texture, "a");
    EXPECT_STREQ(demo_riders[0].bike_texture, "b");
    EXPECT_STREQ(demo_riders[0].wheel_texture, "c");
    EXPECT_STREQ(demo_riders[0].head_texture, "d");
    EXPECT_EQ(demo_riders[1].rider_texture, nullptr);
    EXPECT_STREQ(demo_riders[2].number, "333");
}

TEST_F(DemoRace, RiderWithoutSlotIsSkipped) {
    recorded_race();
    // Two riders in the demo, one free slot (the last); the others are taken.
    // Code 7 names nobody: those slots stay empty but take no demo rider.
    std::vector<int32_t> l(RACE_SLOTS, 7);
    l[RACE_SLOTS - 1] = LINEUP_EMPTY;
    race_tick = 0;
    race_start(l.data(), 1, 0, 0, 2, 0);
    ASSERT_EQ(demo_play_count, 3);
    Rider *r = rider_slots[RACE_SLOTS - 1];
    ASSERT_NE(r, nullptr);
    // After 300 ticks the stream has moved 301 ticks of three frames on.
    for (int i = 0; i < 300; i++)
        race_step();
    Stream *check = fs_fopen(DEMO_DEFAULT_FILE, "rb");
    ASSERT_NE(check, nullptr);
    std::vector<uint8_t> bytes(1 << 20);
    size_t n = fs_read(check, bytes.data(), bytes.size());
    fs_fclose(check);
    size_t at = static_cast<size_t>(demo_header_length) + 300 * 3 * FRAME_V5_SIZE;
    ASSERT_LT(at + FRAME_V5_SIZE, n);
    uint8_t now[FRAME_V5_SIZE];
    frame_encode(r, now);
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(now[k], bytes[at + k], 1) << k;
}

TEST_F(DemoRace, Version4Demo) {
    std::string text = "QV04 1 0 3 1792\ntracks/flat\nyz250(2012)||||\n42\n";
    std::string frames;
    for (int t = 0; t < 4; t++) {
        uint8_t f[FRAME_V4_SIZE_BYTES] = {};
        uint32_t x = 8388607 + t * 1000;
        f[0] = uint8_t(x);
        f[1] = uint8_t(x >> 8);
        f[2] = uint8_t(x >> 16);
        f[5] = 1; // y
        f[6] = 0xFF;
        f[7] = 0xFF;
        f[8] = 0x7F;
        f[9] = 0xFF;
        f[10] = 0xFF; // w = 1
        f[11] = f[13] = f[15] = 0xFF;
        f[12] = f[14] = f[16] = 0x7F;
        f[17] = f[18] = f[19] = 128;
        f[21] = f[22] = 128;
        f[23] = 0x01;
        frames.append(reinterpret_cast<char *>(f), sizeof f);
    }
    ASSERT_TRUE(mkdata_write_text(home + "demos/old.qvdemo", text + frames));
    demo_play_name = "@demos/old.qvdemo";
    race_tick = 0;
    std::vector<int32_t> l = lineup({});
    race_start(l.data(), 1, 0, 0, 2, 0);
    demo_play_name = nullptr;
    ASSERT_EQ(demo_play_version, 4);
    Rider *r = rider_slots[0];
    ASSERT_NE(r, nullptr);
    const float E = terrain->extent;
    EXPECT_NEAR(dBodyGetPosition(rider_get_frame_body(r))[0], E * 8388607 / 16777215.0, 1e-3);
    race_step();
    race_step();
    EXPECT_NEAR(dBodyGetPosition(rider_get_frame_body(r))[0], E * (8388607 + 2000) / 16777215.0,
                1e-3);
    EXPECT_EQ(r->gear, 1);
}

// The time trial keeps the most recent lap in "lastlap.qvdemo" and the
// fastest in "fastlap.qvdemo"; only a lap that beats the ghost replaces it.
TEST_F(DemoRace, TimeTrialKeepsLastAndFastestLaps) {
    race_start(nullptr, 0, 0, 0, 1000, 0);
    ASSERT_EQ(time_trial_mode, 1);
    ASSERT_EQ(first_lap_gates, 4);
    ASSERT_EQ(lap_gates, 4);
    const std::string last = home + "tracks/flat/lastlap.qvdemo";
    const std::string fast = home + "tracks/flat/fastlap.qvdemo";
    // From gate 2 through gate 3 (the first-lap line): lap 1 completes, the
    // restart finds no last lap to keep and starts recording one.
    script.clear();
    drive(0, 80.0f, 0, 3);
    auto ride_until_laps = [&](int32_t laps) {
        for (int32_t n = 0; n < MAX_TICKS; n++) {
            place_scripted();
            race_step();
            if (rider_slots[0] && laptime_laps_completed(rider_slots[0]) == laps)
                return true;
        }
        return false;
    };
    // Each restart rewinds the player to the line: laps completed is 1 again
    // right after every timed lap.
    ASSERT_TRUE(ride_until_laps(1));
    EXPECT_EQ(file_text(fast), "<missing>");
    EXPECT_EQ(trial_best_lap, 0);
    EXPECT_NE(demo_record_stream, nullptr);

    // First timed lap: no fastest lap yet, so it becomes the fastest.
    auto timed_lap = [&](float speed) {
        script.clear();
        drive(0, speed, 0, 0);
        int32_t before = trial_last_lap;
        for (int32_t n = 0; n < MAX_TICKS; n++) {
            place_scripted();
            race_step();
            if (trial_last_lap != before)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(timed_lap(80.0f));
    int32_t lap1 = trial_last_lap;
    EXPECT_GT(lap1, 0);
    EXPECT_EQ(trial_best_lap, lap1);
    std::string fast1 = file_text(fast);
    ASSERT_NE(fast1, "<missing>");
    EXPECT_EQ(fast1.compare(0, 5, "QV05 "), 0);
    EXPECT_EQ(demo_play_count, 1); // the ghost
    ASSERT_NE(rider_slots[1], nullptr);
    EXPECT_EQ(rider_control[1], RIDER_REMOTE);

    // A slower lap: the ghost gets there first, the fastest lap stays.
    ASSERT_TRUE(timed_lap(68.0f));
    EXPECT_GT(trial_last_lap, lap1);
    // The ghost's own lap counts too; it is measured from its first frame,
    // one tick past the line.
    EXPECT_LE(trial_best_lap, lap1);
    EXPECT_GE(trial_best_lap, lap1 - 1);
    EXPECT_EQ(file_text(fast), fast1);

    // A faster lap replaces it with the lap just ridden.
    ASSERT_TRUE(timed_lap(96.0f));
    EXPECT_LT(trial_last_lap, lap1);
    EXPECT_EQ(trial_best_lap, trial_last_lap);
    std::string fast3 = file_text(fast);
    EXPECT_NE(fast3, fast1);
    EXPECT_NE(file_text(last), "<missing>");
}

} // namespace
