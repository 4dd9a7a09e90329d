// Heads-up display as data: needle turns, lean wedge, pit-board gaps, best
// lap, the band of riders about to lap, the frame rate, message-line
// indexes and times as tables; the strings of the panel and the text
// overlay read back through the widget draw log.
#include "frontend/hud.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/con.h"
#include "frontend/cfg.h"
#include "frontend/main.h"
#include "race/net.h"
#include "race/series.h"
#include "tests/race/race_fixture.h"
#include "tests/support/test_support.h"
#include "track/track.h"

namespace {

using race_fixture::Synthetic;

class Hud : public Synthetic {
  protected:
    std::vector<WidgetDrawItem> items = std::vector<WidgetDrawItem>(4000);
    WidgetDrawLog log = {items.data(), 4000, 0, 0};

    void SetUp() override {
        Synthetic::SetUp();
        widget_set_view(1024, 768, 4.0f / 3.0f, 1.0f);
        con_clear();
        draw_fps = draw_time = draw_ping = 0;
        render_stats_shown = 0;
        frame_step_max = 0.0;
        frame_step_min = 1.0;
        series_current = -1;
        track_long_name = "Quarry Creek MX";
        net_socket = -1;
        server_password = nullptr;
    }
    void TearDown() override {
        hud_record(nullptr);
        track_long_name = nullptr;
        net_socket = -1;
        net_slot = 160;
        server_password = nullptr;
        Synthetic::TearDown();
    }
    // Every text drawn by the overlay, or by the panel for the slot.
    std::vector<std::string> texts(bool panel, int32_t slot = 0) {
        hud_record(&log);
        if (panel)
            hud_draw_rider_panel(slot);
        else
            hud_draw_text_overlay(slot);
        hud_record(nullptr);
        std::vector<std::string> out;
        for (int32_t i = 0; i < log.count; i++)
            if (items[size_t(i)].kind == WIDGET_DRAW_TEXT)
                out.push_back(items[size_t(i)].text);
        EXPECT_EQ(log.dropped, 0);
        return out;
    }
    static bool has(const std::vector<std::string> &t, const std::string &s) {
        for (const std::string &x : t)
            if (x == s)
                return true;
        return false;
    }
    static std::string joined(const std::vector<std::string> &t) {
        std::string s;
        for (const std::string &x : t)
            s += "[" + x + "]";
        return s;
    }
};

} // namespace

TEST(HudTables, NeedleTurnsFromStraightUp) {
    struct Case {
        float rpm, degrees; // clockwise from straight up
    } cases[] = {
        {0.0f, -135.0f},    // down-left
        {8000.0f, 0.0f},    // straight up
        {16000.0f, 135.0f}, // down-right
        {21333.33f, 225.0f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(hud_needle_turns(c.rpm) * 360.0f, c.degrees, 0.01f) << c.rpm;
}

TEST(HudTables, LeanWedgeSideAndColour) {
    const float deg = 3.14159265f / 180.0f;
    struct Case {
        float lean_deg;
        bool red;
        float a0_deg, a1_deg;
    } cases[] = {
        {40.0f, true, -50.0f, -90.0f},  // leaning left: wedge on the left, red
        {30.0f, false, -60.0f, -90.0f}, // grey
        {-40.0f, true, 90.0f, 50.0f},   // leaning right: wedge on the right
        {-30.0f, false, 90.0f, 60.0f},  {0.0f, false, -90.0f, -90.0f}, // upright: an empty wedge
    };
    for (const Case &c : cases) {
        HudArc a = hud_lean_arc(c.lean_deg * deg);
        EXPECT_NEAR(a.a0 / deg, c.a0_deg, 0.01f) << c.lean_deg;
        EXPECT_NEAR(a.a1 / deg, c.a1_deg, 0.01f) << c.lean_deg;
        EXPECT_EQ(a.outer.r, c.red ? 1.0f : 0.0f) << c.lean_deg;
        EXPECT_EQ(a.inner.a, 0.0f);
        EXPECT_EQ(a.outer.a, 0.25f);
    }
}

TEST(HudTables, MessageIndexIsNeverNegative) {
    struct Case {
        int32_t next, back, index;
    } cases[] = {{10, 1, 9}, {0, 1, 999}, {3, 5, 998}, {0, 1000, 0}, {5, -2, 7}, {0, 2001, 999}};
    for (const Case &c : cases) {
        message_next = c.next;
        EXPECT_EQ(hud_message_index(c.back), c.index) << c.next << " " << c.back;
    }
    message_next = 0;
}

TEST(HudTables, TimesInTenthsAndMilliseconds) {
    struct Case {
        int32_t ticks;
        const char *tenths, *millis;
    } cases[] = {
        {0, "0:00.0", "0:00.000"},
        {-500, "0:00.0", "0:00.000"},
        {128, "0:01.0", "0:01.000"},
        {64, "0:00.5", "0:00.500"},
        {128 * 75 + 32, "1:15.2", "1:15.250"},
    };
    for (const Case &c : cases) {
        char a[32], b[32];
        hud_format_tenths(a, sizeof a, c.ticks);
        hud_format_millis(b, sizeof b, c.ticks);
        EXPECT_STREQ(a, c.tenths) << c.ticks;
        EXPECT_STREQ(b, c.millis) << c.ticks;
    }
}

TEST(HudTables, FpsIsTheSlowestFrameAndZeroBeforeAnyStep) {
    frame_step_max = 0.0;
    EXPECT_EQ(hud_take_fps(), 0); // nothing measured yet: 0, not 1/0
    frame_step_min = 1.0 / 100;
    frame_step_max = 1.0 / 20; // one slow frame among fast ones
    EXPECT_EQ(hud_take_fps(), 20);
    EXPECT_EQ(frame_step_max, 0.0); // reset by every call
    EXPECT_EQ(frame_step_min, 1.0);
    EXPECT_EQ(hud_take_fps(), 0);
}

TEST_F(Hud, GapSignLeaderPositiveOthersNegative) {
    // Gates: 3 first-lap positions, then laps of 2.
    add(0, "1", "kx125", {1100, 1200, 1300, 1400});
    add(1, "2", "kx125", {1110, 1210, 1310, 1420});
    add(2, "3", "kx125", {1150, 1250, 1390});
    classify();
    struct Case {
        int32_t index;
        float gap;
    } cases[] = {
        {0, 20 / 128.0f},  // leader: time to the second at the same gate
        {1, -20 / 128.0f}, // behind the leader
        {2, -80 / 128.0f}, // one gate less: compared at the last common gate
        {-1, 0.0f},        // not classified
        {3, 0.0f},         // beyond the list
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(hud_gap(classification, classification_count, c.index), c.gap) << c.index;
    // A lone rider has no gap.
    EXPECT_EQ(hud_gap(classification, 1, 0), 0.0f);
}

TEST_F(Hud, BestLapSkipsTheFirstAndTakesTheFirstShortest) {
    struct Case {
        std::vector<int32_t> ticks;
        int32_t best;
    } cases[] = {
        {{1100, 1200}, 0},                               // no lap done
        {{1100, 1200, 1256}, 0},                         // one lap: none
        {{1100, 1200, 1256, 1300, 1384}, 2},             // lap 2 only
        {{1100, 1200, 1256, 1300, 1384, 1400, 1440}, 3}, // lap 3 shorter
        {{1100, 1200, 1256, 1300, 1340, 1400, 1440}, 2}, // tie: the first
    };
    for (const Case &c : cases) {
        Rider *r = add(0, "1", "kx125", c.ticks);
        EXPECT_EQ(hud_best_lap(r), c.best) << c.ticks.size();
    }
}

TEST_F(Hud, RidersAboutToLapAreListedWithinThreeSeconds) {
    // V: through the first lap and one more lap; its last gate at 3000.
    add(0, "7", "kx125", {1100, 1200, 2000, 2500, 3000});
    // R one lap (2 positions) ahead; R's last gate is the same physical gate
    // as V's, crossed 2 s (256 ticks) after V.
    add(1, "42", "kx125", {1050, 1150, 1500, 1900, 2200, 2600, 3256});
    classify();
    char line[HUD_LAP_LINE_SIZE];
    int32_t v = hud_position(classification, classification_count, 0);
    ASSERT_EQ(v, 1);
    hud_lapping_line(classification, classification_count, v, line, sizeof line);
    EXPECT_STREQ(line, " 42 (2.0) ");
    // 4 s behind: not listed.
    add(1, "42", "kx125", {1050, 1150, 1500, 1900, 2200, 2600, 3512});
    classify();
    hud_lapping_line(classification, classification_count, 1, line, sizeof line);
    EXPECT_STREQ(line, "");
    // Long numbers are cut to five characters; a format in them is text.
    add(1, "%n%sX", "kx125", {1050, 1150, 1500, 1900, 2200, 2600, 3256});
    classify();
    hud_lapping_line(classification, classification_count, 1, line, sizeof line);
    EXPECT_STREQ(line, " %n%sX (2.0) ");
    // The leader itself has nobody above it.
    hud_lapping_line(classification, classification_count, 0, line, sizeof line);
    EXPECT_STREQ(line, "");
}

TEST_F(Hud, OverlayCountersAndMessagesOldestFirst) {
    draw_fps = draw_time = draw_ping = 1;
    frame_step_max = 0.0;
    race_tick = 1000 + 128 * 75 + 13; // 75.1 s after the drop
    for (int i = 1; i <= 7; i++)
        con_print(("line " + std::to_string(i)).c_str());
    std::vector<std::string> t = texts(false);
    ASSERT_GE(t.size(), 7u) << joined(t);
    EXPECT_EQ(t[0], "FPS - 0");
    EXPECT_EQ(t[1], "Time - 1:15.1 ");
    // Offline: no ping line; the five newest message lines, oldest first.
    std::vector<std::string> expect = {"line 3", "line 4", "line 5", "line 6", "line 7"};
    EXPECT_EQ(std::vector<std::string>(t.begin() + 2, t.end()), expect) << joined(t);
    // Before the drop the time is 0; the slowest frame sets the rate.
    race_tick = 500;
    frame_step_max = 1.0 / 25;
    t = texts(false);
    EXPECT_EQ(t[0], "FPS - 25");
    EXPECT_EQ(t[1], "Time - 0:00.0 ");
}

TEST_F(Hud, PingLineOnlineAndNoPasswordAnywhere) {
    draw_ping = 1;
    net_socket = 5; // a socket is open (never used here)
    net_slot = 3;
    net_ping[3] = 16; // ticks
    race_tick = 2000;
    server_tick = 2032;
    server_password = "hunter2secret";
    std::vector<std::string> t = texts(false);
    EXPECT_TRUE(has(t, "Ping - 125ms (250ms offset)")) << joined(t);
    net_slot = 160; // spectating: no ping
    EXPECT_FALSE(has(texts(false), "Ping - 125ms (250ms offset)"));
    for (const std::string &s : t)
        EXPECT_EQ(s.find("hunter2"), std::string::npos) << s;
    net_ping[3] = 0;
    server_tick = 0;
}

TEST_F(Hud, RenderStatisticsKeepTheirMaxima) {
    render_stats_shown = 1;
    hud_render_max[0] = 0;
    extern int32_t polygon_count;
    polygon_count = 900;
    for (int32_t &m : hud_render_max)
        m = 0;
    std::vector<std::string> t = texts(false);
    EXPECT_TRUE(has(t, "Model polygons - 900 max=900")) << joined(t);
    EXPECT_TRUE(has(t, "Ground polygons - 0 max=0"));
    EXPECT_TRUE(has(t, "Billboards - 0 max=0"));
    EXPECT_TRUE(has(t, "Decals - 0 max=0"));
    EXPECT_TRUE(has(t, "Texture Changes - 0 max=0"));
    EXPECT_TRUE(has(t, "Shader Changes - 0 max=0"));
    polygon_count = 300;
    EXPECT_TRUE(has(texts(false), "Model polygons - 300 max=900"));
    hud_reset_render_stats();
    EXPECT_TRUE(has(texts(false), "Model polygons - 300 max=300"));
    polygon_count = 0;
    render_stats_shown = 0;
}

TEST_F(Hud, ResultsTableUnofficialThenFinalWithPenalty) {
    // Three laps of 2 positions after 3 first-lap ones: the final lap ends at
    // position 6. Both riders finished.
    Rider *a = add(0, "1", "kx125", {1100, 1200, 1300, 1400, 1500, 1600, 1700});
    Rider *b = add(1, "22", "kx125", {1110, 1210, 1310, 1410, 1510, 1610, 1750});
    classify();
    a->finished = b->finished = 1;
    std::vector<std::string> t = texts(false, 1);
    EXPECT_TRUE(has(t, "Unofficial Results")) << joined(t);
    for (const char *h : {"No.", "Lap", "Gap", "Best Time", "BLap"})
        EXPECT_TRUE(has(t, h)) << h;
    // Rows: number, laps, gap to the row above, best lap and its number.
    EXPECT_TRUE(has(t, "  1"));
    EXPECT_TRUE(has(t, " 22"));
    EXPECT_TRUE(has(t, "L3"));
    EXPECT_TRUE(has(t, "  0.000"));
    EXPECT_TRUE(has(t, "  0.391"));  // 50 ticks behind
    EXPECT_TRUE(has(t, "0:01.562")); // laps 2 of 200 ticks
    EXPECT_TRUE(has(t, "(2)"));
    // Final: rider 22 got 2 s added for cutting the track.
    std::memcpy(final_classification, classification, sizeof(ClassEntry) * 2);
    final_classification[1].last_gate_tick = 1750 + 256;
    results_final = 1;
    t = texts(false, 1);
    EXPECT_TRUE(has(t, "Final Results")) << joined(t);
    EXPECT_TRUE(has(t, "Total Race Time: 0:05.468")) << joined(t); // 700 ticks after the drop
    EXPECT_TRUE(has(t, " 22 penalized 2.00 seconds for cutting track")) << joined(t);
    EXPECT_FALSE(has(t, "Unofficial Results"));
    // Laps taken away are named too (one and more).
    final_classification[1].gates_passed = 5;
    EXPECT_TRUE(has(texts(false, 1), " 22 penalized 1 lap 2.00 seconds for cutting track"));
    final_classification[1].gates_passed = 3;
    EXPECT_TRUE(has(texts(false, 1), " 22 penalized 2 laps 2.00 seconds for cutting track"));
    results_final = 0;
}

TEST_F(Hud, PitBoardStrings) {
    // Viewed rider second, two laps done: lap 3, position 2, 20 ticks
    // (0.16 s) behind; its second lap took 210 ticks, the leader's 200.
    add(0, "1", "kx125", {1100, 1200, 1300, 1400, 1500});
    add(1, "317", "kx125", {1110, 1210, 1310, 1410, 1520});
    classify();
    std::vector<std::string> t = texts(true, 1);
    EXPECT_TRUE(has(t, "317")) << joined(t);
    EXPECT_TRUE(has(t, "L3 P2"));
    EXPECT_TRUE(has(t, "-0.2 "));
    EXPECT_TRUE(has(t, "Last - 0:01.6 Best - 0:01.6")) << joined(t);
    // The leader's gap is positive.
    t = texts(true, 0);
    EXPECT_TRUE(has(t, "L3 P1"));
    EXPECT_TRUE(has(t, "+0.2 ")) << joined(t);
    EXPECT_TRUE(has(t, "Last - 0:01.5 Best - 0:01.5")) << joined(t);
    // A time trial shows the position only and the trial's lap times.
    time_trial_mode = 1;
    trial_last_lap = 128 * 62 + 40;
    trial_best_lap = 128 * 61;
    t = texts(true, 0);
    EXPECT_TRUE(has(t, "P1")) << joined(t);
    EXPECT_TRUE(has(t, "Last - 1:02.3 Best - 1:01.0")) << joined(t);
    time_trial_mode = 0;
    trial_last_lap = trial_best_lap = 0;
}

TEST_F(Hud, RaceTitleForThreeSecondsAndSeriesEventName) {
    add(0, "1", "kx125", {});
    classify();
    struct Case {
        int32_t length_ticks, laps, tick;
        const char *second; // NULL: no title
    } cases[] = {
        {0, 3, 0, "3 laps"},
        {128 * 60 * 5, 0, 128, "5 minutes"},
        {128 * 60 * 10, 2, 300, "10 minutes + 2 laps"},
        {0, 3, 384, nullptr}, // gone after 3 s
    };
    for (const Case &c : cases) {
        race_length_ticks = c.length_ticks;
        race_laps = c.laps;
        race_tick = c.tick;
        std::vector<std::string> t = texts(true, 0);
        EXPECT_EQ(has(t, "Quarry Creek MX"), c.second != nullptr) << joined(t);
        if (c.second) {
            EXPECT_TRUE(has(t, c.second)) << joined(t);
        }
    }
    // Fading during the third second.
    char a[64], b[64];
    float alpha = 0;
    race_tick = 320; // 2.5 s
    ASSERT_TRUE(hud_title(a, sizeof a, b, sizeof b, &alpha));
    EXPECT_FLOAT_EQ(alpha, 0.5f);
    // A series event: its name alone.
    Series s{};
    s.title = "Test Series";
    SeriesEvent e{};
    e.name = "Round One Moto";
    s.events.push_back(e);
    s.event_count = 1;
    series_list.push_back(s);
    series_current = static_cast<int32_t>(series_list.size()) - 1;
    series_current_event = 0;
    race_tick = 0;
    std::vector<std::string> t = texts(true, 0);
    EXPECT_TRUE(has(t, "Round One Moto")) << joined(t);
    EXPECT_FALSE(has(t, "Quarry Creek MX"));
    series_list.pop_back();
    series_current = -1;
}

// ---- the display in the running game's recorded video ----

namespace {

constexpr int VW = 320, VH = 240;

struct Rgb {
    int r, g, b;
};

// Runs the game on the sample quarry track with a locked frame rate and the
// video on standard output; returns frame index `frame` (VW x VH RGB, rows
// from the top), empty when the run gave fewer frames.
std::string video_frame(const std::vector<std::string> &extra, int frame) {
    std::string root = test_make_temp_dir("qv_hud_video_");
    if (root.empty())
        return "";
    std::string xdg = root + "/xdg";
    std::string cmd = "mkdir -p '" + xdg + "/Quorvel' '" + root + "/run' && chmod 700 '" + root +
                      "/run' && printf 'video_mode=Windowed\\nxres=320\\nyres=240\\n' > '" + xdg +
                      "/Quorvel/config'";
    if (std::system(cmd.c_str()) != 0)
        return "";
    int out[2];
    if (pipe(out) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        FILE *e = std::freopen("/dev/null", "w", stderr);
        (void)e;
        setenv("QV_HOME", QV_GAME_DIR, 1);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        // An X server of its own, so that the game's window takes no focus
        // from other tests' windows.
        setpgid(0, 0);
        std::vector<std::string> args = {"xvfb-run",
                                         "-a",
                                         "-s",
                                         "-screen 0 640x480x24",
                                         std::string(QV_GAME_DIR) + "/quorvel",
                                         "--record-video",
                                         "--lock-fps",
                                         "32",
                                         "--nosound",
                                         "--track",
                                         "tracks/quarry"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    const size_t frame_bytes = 15 + size_t(VW) * VH * 3; // "P6\n320 240\n255\n"
    std::string data;
    char buf[65536];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (data.size() < frame_bytes * size_t(frame + 1) &&
           std::chrono::steady_clock::now() < until) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        data.append(buf, size_t(n));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    test_remove_tree(root);
    if (data.size() < frame_bytes * size_t(frame + 1))
        return "";
    return data.substr(frame_bytes * size_t(frame) + 15, size_t(VW) * VH * 3);
}

// Share of the pixels of a region (x0..x1, y0..y1 from the top-left)
// within tol of one of the colours.
double share(const std::string &f, int x0, int y0, int x1, int y1, std::vector<Rgb> colours,
             int tol = 24) {
    int hit = 0, all = 0;
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) {
            const unsigned char *p =
                reinterpret_cast<const unsigned char *>(f.data()) + (size_t(y) * VW + x) * 3;
            all++;
            for (const Rgb &c : colours)
                if (std::abs(p[0] - c.r) <= tol && std::abs(p[1] - c.g) <= tol &&
                    std::abs(p[2] - c.b) <= tol) {
                    hit++;
                    break;
                }
        }
    return all ? double(hit) / all : 0.0;
}

struct Probe {
    const char *what;
    int x0, y0, x1, y1;
    std::vector<Rgb> colours;
    double at_least;
};

// At 320 x 240 the view's half height is 120 pixels: the dial (radius 28)
// sits in the bottom-right corner, its face deep blue; the pit board (75
// wide) in the bottom-left, its face yellow; the map (56 square) hangs from
// the top-right corner in the sample map's grass and dirt colours.
const Probe probes[] = {
    {"tach face", 286, 196, 298, 204, {{20, 31, 89}}, 0.5},
    {"pit board face", 6, 216, 68, 228, {{250, 214, 41}}, 0.4},
    {"map", 268, 4, 316, 52, {{60, 110, 50}, {210, 170, 120}}, 0.6},
};

} // namespace

TEST(HudVideo, TachMapAndPitBoardInTheirCornersAndNoneWhenHidden) {
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xvfb-run";
    std::string shown = video_frame({}, 40);
    ASSERT_FALSE(shown.empty()) << "no video frames";
    std::string hidden = video_frame({"--hidden-hud"}, 40);
    ASSERT_FALSE(hidden.empty()) << "no video frames";
    for (const Probe &p : probes) {
        double s = share(shown, p.x0, p.y0, p.x1, p.y1, p.colours);
        double h = share(hidden, p.x0, p.y0, p.x1, p.y1, p.colours);
        RecordProperty(p.what, std::to_string(s) + " hidden " + std::to_string(h));
        EXPECT_GE(s, p.at_least) << p.what;
        EXPECT_LT(h, 0.1) << p.what;
    }
}
