// Console as data: the command table with its messages and refusals, chat
// and its spam rule, the file commands (setup files, demo names, the
// ".trackinfo" file) in a private home folder, the input history and the
// scrolled view read back through the widget draw log.
#include "frontend/console.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "bike/engsnd.h"
#include "frontend/camera.h"
#include "frontend/cfg.h"
#include "frontend/hud.h"
#include "frontend/main.h"
#include "frontend/menu.h"
#include "race/demo.h"
#include "race/net.h"
#include "tests/race/race_fixture.h"
#include "tests/support/game_process.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

using race_fixture::Synthetic;

// SetUp enters these codes in menu_keys. The arrow and page codes lie above 255, so no character
// sent by type() can be mistaken for one.
constexpr int32_t KEY_ENTER = 13, KEY_UP = 273, KEY_DOWN = 274, KEY_PGUP = 280, KEY_PGDN = 281;

// Runs parallel to long_names: the same index is the same track. Both arrays are static, so the
// global track list can point at them for a whole test.
const char *folders[] = {"tracks/flat", "tracks/quarry"};
const char *long_names[] = {"Flat Test Track", "Quarry Creek MX"};

// Adds console, menu key and track list state to the synthetic race. The base SetUp runs first and
// the base TearDown last, so what is set here lies on top of the base state and is gone before it.
class Console : public Synthetic {
  protected:
    void SetUp() override {
        Synthetic::SetUp();
        cfg_defaults();
        con_clear();
        con_reset();
        // The clock stands still unless a test moves it, which makes the chat waiting time exact.
        game_time = 100.0;
        // No connection, so an accepted chat line answers "Not connected to server" and sends
        // nothing.
        net_socket = -1;
        viewed_slot = 0;
        menu_keys[MENU_KEY_ENTER] = KEY_ENTER;
        menu_keys[MENU_KEY_UP] = KEY_UP;
        menu_keys[MENU_KEY_DOWN] = KEY_DOWN;
        menu_keys[MENU_KEY_PAGE_UP] = KEY_PGUP;
        menu_keys[MENU_KEY_PAGE_DOWN] = KEY_PGDN;
        track_folders = folders;
        track_long_names = long_names;
        track_count = 2;
        message_shown = 0;
    }
    void TearDown() override {
        track_folders = nullptr;
        track_long_names = nullptr;
        track_count = 0;
        // The demo naming test opens this stream by hand, so it has to be closed here, even when
        // that test stops early.
        if (demo_record_stream) {
            fs_fclose(demo_record_stream);
            demo_record_stream = nullptr;
        }
        demo_new_name.clear();
        Synthetic::TearDown();
    }
    // Runs a line; the newest message line after it ("" when none came).
    std::string run(const char *line, int *taken) {
        // message_next moves when a line is printed. Comparing it tells "no message" apart from an
        // older message that is still the newest line.
        int32_t before = message_next;
        *taken = con_execute(line, 1);
        return message_next == before ? std::string() : std::string(con_line(1));
    }
    void type(const char *text) {
        // char may be signed; without the cast a byte above 127 would arrive as a negative key
        // code.
        for (const char *p = text; *p; p++)
            con_key(static_cast<unsigned char>(*p), 1);
    }
};

} // namespace

TEST_F(Console, CommandTableMessagesAndRefusals) {
    // Bucket 0 is printed as "128=" and bucket 7 as "1=". The second /fpshist in the table shows
    // zeros, so printing also empties the counts.
    fps_histogram[0] = 3;
    fps_histogram[7] = 9;
    struct Case {
        // The lines run in order and build on each other: the second /togglespy undoes the first,
        // and /bbopt without a number reports the 12 set just before.
        const char *line;
        int taken;
        const char *message;
    } cases[] = {
        {"/togglespy", 1, "Spy mode ON"},
        {"\\togglespy", 1, "Spy mode OFF"},
        {"/togglespy now", 0, ""}, // exact words take nothing after them
        {"/bbopt 12", 1, "Billboard optimization window is now 12"},
        {"/bbopt", 1, "Billboard optimization window is now 12"},
        {"/fov 200", 1, "fov set"},
        {"/fov x", 1, "Usage: fov <degrees>"},
        {"/forcereload", 1, "Track will be reloaded on next restart"},
        {"/forcereload please", 0, ""},
        {"/renderstats", 1, ""},
        {"/renderstats x", 0, ""},
        {"/fpshist", 1, "128=3 64=0 32=0 16=0 8=0 4=0 2=0 1=9 "},
        {"/fpshist", 1, "128=0 64=0 32=0 16=0 8=0 4=0 2=0 1=0 "},
        {"/nosuchcommand", 0, ""},
        {"/", 0, ""},
        {"/camangle 90 45", 0, ""}, // no rider in the viewed slot
        {"/pipe", 0, ""},
    };
    for (const Case &c : cases) {
        // -1 is neither of the two results, so a value that was never set would show.
        int taken = -1;
        EXPECT_EQ(run(c.line, &taken), c.message) << c.line;
        EXPECT_EQ(taken, c.taken) << c.line;
    }
    EXPECT_EQ(spy, 0);
    EXPECT_EQ(billboard_optimize_lookahead, 12);
    // 200 was cut to the upper limit of 170, and the later "/fov x" gave its usage text without
    // changing it.
    EXPECT_DOUBLE_EQ(cfg_fov.value, 170.0);
    EXPECT_EQ(force_track_reload, 1);
    EXPECT_EQ(render_stats_shown, 1);
    // These flags are plain globals, so they are cleared for the tests that follow in this
    // process.
    force_track_reload = 0;
    render_stats_shown = 0;
}

TEST_F(Console, CameraAndPipeNeedARider) {
    // Puts a rider in slot 0, the viewed slot. Without one, the same command was not taken at all
    // in the table above.
    add(0, "1", "kx450f(2011)", {});
    int taken = 0;
    EXPECT_EQ(run("/camangle 90 -45", &taken), "Camera aimed");
    EXPECT_EQ(taken, 1);
    // The command takes degrees and the camera holds radians: 90 becomes pi / 2 and -45 becomes
    // -pi / 4.
    EXPECT_NEAR(free_cam.yaw, 3.14159265 / 2, 1e-5);
    EXPECT_NEAR(free_cam.pitch, -3.14159265 / 4, 1e-5);
    EXPECT_EQ(free_cam.yaw_rate, 0.0f);
    EXPECT_EQ(run("/camangle 5", &taken), "Usage: camangle <yaw> <pitch>");
    // The pipe's defaults by bike class; given numbers replace them in order.
    struct Case {
        // "/pipe 3" replaces the length alone and keeps the spread of 0.3 and gain of -0.75 that
        // belong to this bike. The last case gives all five numbers.
        const char *bike, *line;
        float length, spread, gain;
    } cases[] = {
        {"kx450f(2011)", "/pipe", 5.0f, 0.91820717f, -0.85f},
        {"kx125", "/pipe 3", 3.0f, 0.3f, -0.75f},
        {"kx125", "/pipe 2 0.5 -0.5 0 15", 2.0f, 0.5f, -0.5f},
    };
    for (const Case &c : cases) {
        // The defaults depend on the bike, so the rider in slot 0 is replaced for each case.
        add(0, "1", c.bike, {});
        ASSERT_EQ(run(c.line, &taken), "Pipe updated") << c.line;
        // The expected taps come from engsnd_set_pipe itself. The test therefore checks which
        // numbers the command hands over, and since the inputs are equal the results can be
        // compared exactly.
        EngineParams want{};
        engsnd_set_pipe(&want, c.length, c.spread, c.gain, 0, 15);
        for (int i = 0; i < ENGSND_TAPS; i++) {
            EXPECT_EQ(engine_sounds[0].params.tap_delay[i], want.tap_delay[i]) << c.line << i;
            EXPECT_EQ(engine_sounds[0].params.tap_gain[i], want.tap_gain[i]) << c.line << i;
        }
    }
}

TEST_F(Console, ChatOfflineAndTheSpamRule) {
    int taken = 0;
    // Taken is 1 although nothing could be sent: the line counts as accepted, and the waiting time
    // starts here.
    EXPECT_EQ(run("hello", &taken), "Not connected to server");
    EXPECT_EQ(taken, 1);
    game_time += 1.5;
    EXPECT_EQ(run("hello again", &taken), "No one likes a spammer");
    EXPECT_EQ(taken, 0);
    // The refused line came just 1.0 s ago, so it did not start the wait again. The limit lies
    // somewhere between the 1.5 s refused and the 2.5 s accepted.
    game_time += 1.0; // 2.5 s after the accepted line
    EXPECT_EQ(run("third", &taken), "Not connected to server");
    EXPECT_EQ(taken, 1);
    // Through the keys: the refused line stays in the field, the history
    // gets only the accepted one.
    con_reset();
    game_time += 10.0;
    type("one");
    con_key(KEY_ENTER, 1);
    // Typed with the clock unmoved since "one", so the spam rule refuses it.
    type("two");
    con_key(KEY_ENTER, 1);
    EXPECT_STREQ(con_field_text(), "two");
    // The line being typed has an entry of its own, so one accepted line makes a count of 2 and is
    // found at index 1.
    EXPECT_EQ(con_history_count(), 2);
    EXPECT_STREQ(con_history_entry(1), "one");
}

TEST_F(Console, HistoryUpDownKeepsEdits) {
    for (const char *l : {"/togglespy", "/bbopt 3", "/bbopt 4"}) {
        // Three lines at the same game time are all accepted: the waiting time holds for chat, not
        // for commands.
        type(l);
        con_key(KEY_ENTER, 1);
    }
    EXPECT_EQ(con_history_count(), 4);
    EXPECT_STREQ(con_field_text(), "");
    con_key(KEY_UP, 1);
    EXPECT_STREQ(con_field_text(), "/bbopt 4");
    con_key(KEY_UP, 1);
    con_key(KEY_UP, 1);
    EXPECT_STREQ(con_field_text(), "/togglespy");
    con_key(KEY_UP, 1); // the oldest stays
    EXPECT_STREQ(con_field_text(), "/togglespy");
    type("X"); // an edit stays in its entry
    // The history is edited in place: moving away and back finds "/togglespyX", not the line as it
    // was first entered.
    con_key(KEY_DOWN, 1);
    EXPECT_STREQ(con_field_text(), "/bbopt 3");
    con_key(KEY_UP, 1);
    EXPECT_STREQ(con_field_text(), "/togglespyX");
    // Four steps from the oldest entry: "/bbopt 3", "/bbopt 4", the empty line being typed, and
    // one more that has nowhere to go and stays.
    con_key(KEY_DOWN, 1);
    con_key(KEY_DOWN, 1);
    con_key(KEY_DOWN, 1);
    con_key(KEY_DOWN, 1);
    EXPECT_STREQ(con_field_text(), "");
    spy = 0;
}

TEST_F(Console, ScrolledViewShowsOlderLinesAndCarets) {
    for (int i = 0; i < 150; i++)
        con_print(("m" + std::to_string(i)).c_str());
    for (int i = 0; i < 10; i++)
        con_key(KEY_PGUP, 1);
    // One press moves the view by one line, so ten presses leave m139 as the lowest line in view.
    EXPECT_EQ(con_scroll(), 10);
    std::vector<WidgetDrawItem> items(400);
    WidgetDrawLog log = {items.data(), 400, 0, 0};
    widget_set_view(1024, 768, 4.0f / 3.0f, 1.0f);
    widget_record(&log);
    menu_draw_console();
    // Recording stops here because the log and its items are local to this test.
    widget_record(nullptr);
    std::vector<std::string> t;
    for (int32_t i = 0; i < log.count; i++)
        if (items[size_t(i)].kind == WIDGET_DRAW_TEXT)
            t.push_back(items[size_t(i)].text);
    // The checks below index up to 49, so a shorter list has to end the test here.
    ASSERT_GE(t.size(), 50u);
    for (int i = 0; i < 49; i++)
        EXPECT_EQ(t[size_t(i)], "m" + std::to_string(90 + i)) << i;
    // The view has 50 rows, m90 to m139. While it is scrolled back, the carets take the place of
    // the lowest row, so m138 is the last message shown.
    EXPECT_EQ(t[49], "^    ^    ^    ^    ^");
    for (int i = 0; i < 2000; i++)
        con_key(KEY_PGUP, 1);
    // The scroll stops at a fixed limit and not at the oldest message, since just 150 lines were
    // printed.
    EXPECT_EQ(con_scroll(), 950);
    for (int i = 0; i < 2000; i++)
        con_key(KEY_PGDN, 1);
    EXPECT_EQ(con_scroll(), 0);
}

TEST_F(Console, SetupFilesThroughTheNameRule) {
    int taken = 0;
    // Blanks around the name are dropped and the one inside it is kept, so the file is called "my
    // setup".
    EXPECT_EQ(run("/writesetup my setup  ", &taken), "Setup written");
    EXPECT_EQ(taken, 1);
    std::string text = race_fixture::file_text(home + "setups/my setup");
    EXPECT_NE(text.find("stability="), std::string::npos) << text;
    EXPECT_EQ(run("/readsetup   my setup", &taken), "Setup updated");
    EXPECT_EQ(run("/readsetup missing", &taken), "Error reading setup");
    // Names that could leave the folder or hide are refused; the line stays.
    for (const char *l : {"/writesetup ../escape", "/writesetup .hidden", "/readsetup a/b",
                          "/writesetup", "/readsetup ../../config"}) {
        std::string m = run(l, &taken);
        // Not taken means that the line stays in the field, so it can be corrected.
        EXPECT_EQ(taken, 0) << l;
        EXPECT_EQ(m.find("Setup name"), 0u) << l << ": " << m;
    }
    struct stat st;
    // From inside "setups", "../escape" would land in the home folder; the second path is one
    // level further up.
    EXPECT_NE(stat((home + "escape").c_str(), &st), 0);
    EXPECT_NE(stat((root + "/xdg/escape").c_str(), &st), 0);
    // A folder that cannot be made (a file is in its place): "Can't open"
    // and no success text.
    ASSERT_EQ(std::system(("rm -r '" + home + "setups' && touch '" + home + "setups'").c_str()), 0);
    int32_t before = message_next;
    std::string m = run("/writesetup other", &taken);
    EXPECT_EQ(m.find("Can't open '@setups/other'"), 0u) << m;
    // Exactly one new line, so the error is not followed by "Setup written".
    EXPECT_EQ(message_next, before + 1);
}

TEST_F(Console, NameDemoWhileRecording) {
    int taken = 0;
    EXPECT_EQ(run("/namedemo race", &taken), "Not currently recording a demo");
    // An open stream is what the command takes for a running recording. TearDown closes it.
    demo_record_stream = fs_fopen("@demo-in-test.qvdemo", "wb");
    ASSERT_NE(demo_record_stream, nullptr);
    // The first word alone is the name, and the extension is added; the next call shows that it is
    // not added twice.
    EXPECT_EQ(run("/namedemo  first second", &taken), "Demo name updated");
    EXPECT_EQ(demo_new_name, "first.qvdemo");
    EXPECT_EQ(run("/namedemo kept.qvdemo", &taken), "Demo name updated");
    EXPECT_EQ(demo_new_name, "kept.qvdemo");
    std::string m = run("/namedemo ../../x", &taken);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(m.find("Demo name"), 0u) << m;
    // 1017 letters and the 7 characters of ".qvdemo" make 1024. After both refusals the earlier
    // name has to stand.
    EXPECT_EQ(run(("/namedemo " + std::string(1017, 'a')).c_str(), &taken), "Name too long");
    EXPECT_EQ(demo_new_name, "kept.qvdemo");
    // In time trial mode the command is refused even though the stream is still open.
    time_trial_mode = 1;
    EXPECT_EQ(run("/namedemo race", &taken), "Not currently recording a demo");
    time_trial_mode = 0;
}

TEST_F(Console, TrackInfoFileAndRefusedFolders) {
    track_folder = "tracks/flat";
    first_lap_gates = 5;
    lap_gates = 4;
    starting_gate_count = 12;
    // 20 bytes from 0 up to 19 * 13 = 247, or f7. The steps of 13 make a byte that is missing or
    // out of place visible, and the small ones show that "00" and "0d" keep their leading zero.
    for (int i = 0; i < TRACK_HASH_SIZE; i++)
        track_hash[i] = static_cast<uint8_t>(i * 13);
    int taken = 0;
    EXPECT_EQ(run("/savetrackinfo", &taken), "Track info saved to tracks/flat.trackinfo");
    EXPECT_EQ(taken, 1);
    // The long name is the entry of the track list at the index of the folder; the other numbers
    // are the globals set above.
    std::string want = "dir=tracks/flat\nlongname=Flat Test Track\nfirstlap=5\nnormallap=4\n"
                       "gatecount=12\nhash=000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7\n";
    EXPECT_EQ(race_fixture::file_text(home + "tracks/flat.trackinfo"), want);
    // A folder that is not in the track list, or holds control characters,
    // is never made into a path.
    for (const char *f : {"../../outside", "tracks/fl\nat"}) {
        track_folder = f;
        std::string m = run("/savetrackinfo", &taken);
        EXPECT_EQ(m.find("Can't save track info"), 0u) << m;
    }
    struct stat st;
    EXPECT_NE(stat((root + "/outside.trackinfo").c_str(), &st), 0);
    // Unwritable: "Can't open" and no success text.
    track_folder = "tracks/quarry";
    // "tracks/quarry" is in the track list, so it passes the name check and fails later, when the
    // file is opened: its folder is now a plain file.
    ASSERT_EQ(std::system(("rm -r '" + home + "tracks' && touch '" + home + "tracks'").c_str()), 0);
    int32_t before = message_next;
    std::string m = run("/savetrackinfo", &taken);
    EXPECT_EQ(m.find("Can't open '@tracks/quarry.trackinfo'"), 0u) << m;
    EXPECT_EQ(message_next, before + 1);
    track_folder = nullptr;
    EXPECT_EQ(run("/savetrackinfo", &taken), ""); // no track: nothing
}

// ---- the console typed into the running game ----

namespace {

void write_text(const std::filesystem::path &p, const std::string &text) {
    // The stream closes at the end of the statement, so the text is complete before the game is
    // started.
    std::ofstream(p) << text;
}

// xdotool key names for the characters of a console line, then Return.
std::vector<std::string> line_keys(const std::string &line) {
    std::vector<std::string> k;
    for (char c : line) {
        // Characters without a case go through as their own name, which holds for letters and
        // digits. A new test line with other punctuation needs a case here.
        switch (c) {
        case '/':
            k.push_back("slash");
            break;
        case '\\':
            k.push_back("backslash");
            break;
        case ' ':
            k.push_back("space");
            break;
        case '.':
            k.push_back("period");
            break;
        case '-':
            k.push_back("minus");
            break;
        default:
            k.push_back(std::string(1, c));
        }
    }
    k.push_back("Return");
    return k;
}

} // namespace

TEST(ConsoleRun, CommandsTypedIntoTheGame) {
    GameProcess game;
    std::string why;
    if (!game.prepare(&why, true))
        GTEST_SKIP() << why;
    ASSERT_TRUE(game.add_sample_track("conflat"));
    // Written before the start, because the game reads its settings as it comes up.
    write_text(game.home / "config", "video_mode=Windowed\nxres=640\nyres=480\n");
    ASSERT_TRUE(game.start({"--nosound", "--track", "conflat"}));
    ASSERT_TRUE(game.wait_ready()) << game.errors();
    // The start-up menu is closed, the console key opens page 16; the lines
    // follow. A refused line stays in the field and is erased by hand.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    game.keys({"Escape", "t"});
    struct Line {
        const char *text;
        // Has to be right for each line: the text of a refused line that is not erased would end
        // up in front of the next one.
        bool refused;
    } lines[] = {
        {"/togglespy", false},
        {"/bbopt 12", false},
        {"/fov 200", false},
        {"/fov x", false},
        {"/renderstats now", true},
        {"/forcereload", false},
        {"/writesetup mine", false},
        {"/writesetup ../out", true},
        {"/readsetup mine", false},
        {"/namedemo race", false},
        {"/savetrackinfo", false},
        {"/nosuchword", true},
        {"hello", false},
    };
    for (const Line &l : lines) {
        game.keys(line_keys(l.text));
        // One BackSpace for each character typed leaves the field empty.
        if (l.refused)
            game.keys(std::vector<std::string>(std::strlen(l.text), "BackSpace"));
    }
    game.keys({"Escape"});
    EXPECT_EQ(game.quit(), 0) << game.errors();
    // The log is read after the game has ended, when it is complete.
    std::string log = test_read_file((game.home / "lastlog.txt").string(), "");
    // The leading "] " ends whatever stands before a message in the log. Together with the newline
    // it makes the search match whole messages.
    for (const char *m :
         {"] Spy mode ON\n", "] Billboard optimization window is now 12\n", "] fov set\n",
          "] Usage: fov <degrees>\n", "] Track will be reloaded on next restart\n",
          "] Setup written\n", "] Setup name may not begin with \".\"\n", "] Setup updated\n",
          "] Not currently recording a demo\n", "] Track info saved to conflat.trackinfo\n",
          "] Not connected to server\n"})
        EXPECT_NE(log.find(m), std::string::npos) << m << "\n" << log;
    std::string config = game.config();
    // What the commands changed was saved on quitting: spy was switched once, and the 200 for fov
    // is stored as the limit of 170.
    EXPECT_NE(config.find("\nspy=1\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nfov=170.000000\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nbillboard_optimize_lookahead=12\n"), std::string::npos) << config;
    EXPECT_TRUE(std::filesystem::exists(game.home / "setups" / "mine"));
    // "../out" from inside "setups" would have been this path.
    EXPECT_FALSE(std::filesystem::exists(game.home / "out"));
    std::string info = test_read_file((game.home / "conflat.trackinfo").string(), "");
    // A result of 0 means that the file begins with these lines.
    EXPECT_EQ(info.find("dir=conflat\nlongname="), 0u) << info;
    EXPECT_NE(info.find("\nhash="), std::string::npos) << info;
}
