// Tests of the message lines: the ring, the log copy and the display timing.
// The log file is a per-process temporary file named before the first message.
#include "assets/con.h"

#include "kobl/kobl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks message printing through the module's own globals: the ring, the next slot, the number of
// lines shown and the time the next one leaves. The fixture clears these before each test and sets
// game_time to 100, so that the expected times are plain sums. The log file is shared by the whole
// process, so the fixture notes its size at set-up, and logged_since returns just what came later
// with the stamps cut off.
std::string log_path() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("con_test_" + std::to_string(getpid()) + ".log"))
            .string();
    return path;
}

// Names the log before any test runs and removes it at exit.
const bool log_named = [] {
    // Runs during static initialisation, ahead of main, so the variable is set before the
    // fixture's first kobl_log call.
    setenv("KOBL_LOGFILE", log_path().c_str(), 1);
    // The path string is built by the call above, before this handler is registered, so it is
    // destroyed after the handler has run.
    atexit([] { std::filesystem::remove(log_path()); });
    return true;
}();

std::string read_log() {
    std::ifstream in(log_path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class ConTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(log_named);
        // A static local, so the line is written once per process and later tests check the stored
        // result.
        static const int opened = kobl_log("con test\n");
        ASSERT_GT(opened, 0);
        con_clear();
        message_next = 0;
        message_hide_time = 0;
        game_time = 100.0;
        // Measured last, which leaves the opening line out of logged_since.
        log_offset = read_log().size();
    }
    // The texts logged since SetUp, stamps removed.
    std::string logged_since() {
        std::string all = read_log();
        std::string out;
        size_t at = log_offset;
        while (at < all.size()) {
            EXPECT_EQ(all[at], '[') << all.substr(at);
            size_t body = all.find("] ", at);
            if (body == std::string::npos)
                break;
            // A record ends at a newline followed by "[", so line breaks inside a message stay
            // with it. For an empty message, "[stamp] \n[", the text taken is just "\n".
            size_t next = all.find("\n[", body);
            size_t end = next == std::string::npos ? all.size() : next + 1;
            out += all.substr(body + 2, end - body - 2);
            at = end;
        }
        return out;
    }
    size_t log_offset = 0;
};

} // namespace

TEST_F(ConTest, LongMessageIsCutOnScreenButLoggedWhole) {
    std::string text(200, 'a');
    for (size_t i = 0; i < text.size(); i++)
        text[i] = char('a' + i % 26);
    EXPECT_EQ(con_print(text.c_str()), 1);
    // One character of the slot is left for the terminator.
    EXPECT_EQ(std::string(message_ring[0]), text.substr(0, CON_LINE_SIZE - 1));
    EXPECT_EQ(logged_since(), text + "\n");
    EXPECT_EQ(message_next, 1);
}

TEST_F(ConTest, NewlinesAndEmptyMessages) {
    con_print("Saved \"screenshot001.png\"\n");
    con_print("");
    con_print("plain");
    // A message that ends in a newline gets no second one, while the empty message logs a blank
    // line.
    EXPECT_EQ(logged_since(), "Saved \"screenshot001.png\"\n\nplain\n");
    EXPECT_STREQ(message_ring[0], "Saved \"screenshot001.png\"\n");
    EXPECT_STREQ(message_ring[1], "");
    EXPECT_STREQ(message_ring[2], "plain");
    EXPECT_EQ(message_next, 3);
    EXPECT_EQ(message_shown, 3);
    // A newline beyond the kept characters is not kept.
    std::string longer(CON_LINE_SIZE + 10, 'z');
    longer += '\n';
    con_print(longer.c_str());
    EXPECT_EQ(std::string(message_ring[3]), std::string(CON_LINE_SIZE - 1, 'z'));
}

TEST_F(ConTest, TextIsNeverAFormat) {
    // Taken as a format, %s and %n would read or write through arguments that were not passed.
    con_print("100% done %s %n %d");
    EXPECT_EQ(logged_since(), "100% done %s %n %d\n");
    EXPECT_STREQ(message_ring[0], "100% done %s %n %d");
}

TEST_F(ConTest, RingWrapsAfterItsLastLine) {
    // A long line first, so that a shorter text overwriting it must clear it.
    con_print(std::string(CON_LINE_SIZE - 1, 'L').c_str());
    // The long line takes slot 0 and m1 to m999 fill slots 1 to 999, so m1000 wraps onto slot 0
    // and the next slot is 1.
    for (int i = 1; i <= CON_RING_LINES; i++)
        con_print(("m" + std::to_string(i)).c_str());
    EXPECT_EQ(message_next, 1);
    EXPECT_STREQ(message_ring[0], "m1000");
    EXPECT_STREQ(message_ring[1], "m1");
    EXPECT_STREQ(message_ring[CON_RING_LINES - 1], "m999");
    EXPECT_STREQ(con_line(1), "m1000");
    EXPECT_STREQ(con_line(2), "m999");
    EXPECT_STREQ(con_line(CON_RING_LINES), "m1");
    EXPECT_STREQ(con_line(CON_RING_LINES + 1), "m1000");
    // con_line counts back from the newest line and wraps both ways: 0 is the oldest line, and -1
    // the one after it.
    EXPECT_STREQ(con_line(0), "m1");
    EXPECT_STREQ(con_line(-1), "m2");
    EXPECT_EQ(message_shown, CON_SHOWN_MAX);
}

TEST_F(ConTest, ShownLinesLeaveOneByOne) {
    // con_print returns the number of lines shown, here 1, 2, 3, 4, 5 and 5 again.
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(con_print(("msg " + std::to_string(i)).c_str()), std::min(i + 1, 5));
    EXPECT_EQ(message_shown, CON_SHOWN_MAX);
    EXPECT_DOUBLE_EQ(message_hide_time, 102.0);
    // The main loop: 60 frames a second, display timing once per pass.
    std::vector<double> drops;
    int shown = message_shown;
    // 2400 frames are 40 seconds, well past the last expected drop at 22.
    for (int frame = 1; frame <= 60 * 40; frame++) {
        game_time = 100.0 + frame / 60.0;
        con_update();
        if (message_shown != shown) {
            EXPECT_EQ(message_shown, shown - 1);
            shown = message_shown;
            drops.push_back(game_time - 100.0);
        }
    }
    ASSERT_EQ(drops.size(), 5u);
    const double frame = 1.0 / 60.0;
    for (size_t i = 0; i < drops.size(); i++) {
        // The first line leaves after 2 seconds and the others 5 seconds apart: 2, 7, 12, 17, 22.
        double expect = 2.0 + 5.0 * double(i);
        EXPECT_GT(drops[i], expect) << i;
        // The allowed lateness grows by one frame per drop, so waits counted from the frame of the
        // previous drop still pass.
        EXPECT_LE(drops[i], expect + double(i + 1) * frame + 1e-9) << i;
    }
    EXPECT_EQ(message_shown, 0);
    // The newest lines are the ones on screen, oldest at the top.
    EXPECT_STREQ(con_line(1), "msg 5");
    EXPECT_STREQ(con_line(5), "msg 1");
}

TEST_F(ConTest, NewMessageKeepsLinesUpTwoSeconds) {
    con_print("one");
    game_time = 101.5;
    con_update();
    con_print("two");
    // The second message moves the deadline from 102 to 101.5 + 2, so both lines are still up at
    // 103.0.
    EXPECT_DOUBLE_EQ(message_hide_time, 103.5);
    game_time = 103.0;
    con_update();
    EXPECT_EQ(message_shown, 2);
    game_time = 103.6;
    con_update();
    EXPECT_EQ(message_shown, 1);
    con_update(); // at most one line per pass
    EXPECT_EQ(message_shown, 1);
}

TEST_F(ConTest, ClearEmptiesRingAndScreen) {
    con_print("x");
    con_clear();
    EXPECT_EQ(message_shown, 0);
    // Every slot is checked, not just the lines that were on screen.
    for (int i = 0; i < CON_RING_LINES; i++)
        ASSERT_EQ(message_ring[i][0], '\0');
}
