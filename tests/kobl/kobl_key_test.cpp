// Tests of key names, aliases, the loose match, device ids, interning, and of
// the input devices and axes: the cursor and SDL virtual joysticks under Xvfb.
#include "kobl/kobl_local.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

// SDL's video start-up connects to D-Bus, whose library keeps a buffer
// until the process ends; that is not a leak of ours.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

// The log goes to a file of this test run, so that log lines can be checked;
// it is set before any test runs and removed at exit.
struct TestLog {
    // A writable array, because mkstemp replaces the six X in place with the name it picked.
    char path[64] = "/tmp/kobl_key_test_XXXXXX";
    // Runs during static initialisation, before main, so the variable is set before the library
    // can be asked to log anything. The descriptor is closed at once since only the name is
    // needed, and the 1 replaces a value inherited from the shell.
    TestLog() {
        int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        setenv("KOBL_LOGFILE", path, 1);
    }
    ~TestLog() { unlink(path); }
} test_log;

std::string log_path() {
    return test_log.path;
}

// Reads the file afresh on each call. It holds the lines of the whole process, so counts also
// include what earlier tests logged.
std::string read_log() {
    std::ifstream in(log_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Searches on from one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Folds success and code into one value: -1 stands for a name that did not bind, which no table
// here uses as a real code.
int32_t bind(KoblWindow *window, const char *name) {
    int32_t code = -1;
    return kobl_in_bind_key(window, &code, name) ? code : -1;
}

TEST(KoblKeys, NamesBindToCodes) {
    // The cursor-left, cursor-middle and cursor-right rows are aliases, so they bind only after
    // this call.
    kobl_in_default_cursor_aliases();
    // Key names ignore case and take '_' or a tab for a space, which is why "_" alone is the space
    // bar. A hex name is added to 0x1000: "0x1d" gives 0x101D, and 0x1ff is the last one accepted.
    // Aliases must match exactly, so "CURSOR-LEFT" finds nothing.
    const struct {
        const char *name;
        int32_t code;
    } cases[] = {
        {"right ctrl", 0x111D},
        {"Right Ctrl", 0x111D},
        {"RIGHT CTRL", 0x111D},
        {"right_ctrl", 0x111D},
        {"Right\tCtrl", 0x111D},
        {"0x1d", 0x101D},
        {"0x1ff", 0x11FF},
        {"0x0", 0x1000},
        {"x", 0x102D},
        {"c", 0x102E},
        {"M", 0x1032},
        {"n", 0x1031},
        {"esc", 0x1001},
        {"Esc", 0x1001},
        {"enter", 0x101C},
        {"keypad enter", 0x111C},
        {"pause", 0x1045},
        {"Num Lock", 0x1145},
        {"page up", 0x1149},
        {"page_down", 0x1151},
        {"up", 0x1148},
        {"left", 0x114B},
        {"\\", 0x102B},
        {".", 0x1034},
        {"/", 0x1035},
        {"[", 0x101A},
        {"]", 0x101B},
        {" ", 0x1039},
        {"_", 0x1039},
        {"space", 0x1039},
        {"f12", 0x1058},
        {"Keypad 7", 0x1047},
        {"keypad *", 0x1037},
        {"Close", KOBL_EVENT_CLOSE},
        {"mouse left", KOBL_MOUSE_LEFT},
        {"Mouse Right", KOBL_MOUSE_RIGHT},
        {"cursor-left", KOBL_MOUSE_LEFT},
        {"cursor-middle", KOBL_MOUSE_MIDDLE},
        {"cursor-right", KOBL_MOUSE_RIGHT},
        // Nothing: past the key range, unknown, empty, loose spacing differs.
        {"0x200", -1},
        {"0x1dz", -1},
        {"nonsense", -1},
        {"", -1},
        {"rightctrl", -1},
        {"right  ctrl", -1},
        {"Joystick1.key[0]", -1},
        {"CURSOR-LEFT", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bind(nullptr, c.name), c.code) << '"' << c.name << '"';
    // A null name fails and leaves the caller's code as it was; the 7 would reveal a write.
    int32_t code = 7;
    EXPECT_EQ(kobl_in_bind_key(nullptr, &code, nullptr), 0);
    EXPECT_EQ(code, 7);
}

// A key without a name gets its number in hex, 0x1054 - 0x1000 = "0x54", a form that binding reads
// back.
TEST(KoblKeys, CodesHaveNames) {
    const struct {
        int32_t code;
        const char *name;
    } cases[] = {
        {0x1039, "Space"},
        {0x101E, "A"},
        {0x111D, "Right Ctrl"},
        {0x1054, "0x54"},
        {0x11FF, "0x1ff"},
        {KOBL_EVENT_CLOSE, "Close"},
        {KOBL_MOUSE_LEFT, "Mouse Left"},
        {KOBL_MOUSE_MIDDLE, "Mouse Middle"},
    };
    for (const auto &c : cases) {
        const char *name = kobl_in_key_name(nullptr, c.code);
        ASSERT_NE(name, nullptr) << c.code;
        EXPECT_STREQ(name, c.name) << c.code;
        // Compares pointers, not text: asking twice must give the same interned string, so callers
        // may keep it.
        EXPECT_EQ(name, kobl_in_key_name(nullptr, c.code)) << "interned";
    }
    // Typed characters and buttons of no device have no name.
    EXPECT_EQ(kobl_in_key_name(nullptr, 'a'), nullptr);
    EXPECT_EQ(kobl_in_key_name(nullptr, 0x50003), nullptr);
}

// Holds only if no two codes share a name, as a shared one could bind to just one of them. Without
// a window there is no device to look in, so this covers the keyboard names alone.
TEST(KoblKeys, EveryKeyNameBindsBackToItsCode) {
    for (int32_t code = KOBL_KEY_BASE; code < KOBL_KEY_BASE + KOBL_KEY_SCANCODES; code++) {
        const char *name = kobl_in_key_name(nullptr, code);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(bind(nullptr, name), code) << name;
    }
}

TEST(KoblKeys, LooseComparison) {
    // Blanks match one for one, so two spaces differ from one, and '-' is not a blank. Case is
    // folded for ASCII letters only: C4 and E4 are a Latin-1 capital and its small letter, yet
    // they differ.
    const struct {
        const char *a, *b;
        int equal;
    } cases[] = {
        {"right_ctrl", "Right Ctrl", 1},
        {"Page\nUp", "page up", 1},
        {"", "", 1},
        {"abc", "ABC", 1},
        {"ab", "abc", 0},
        {"abc", "ab", 0},
        {"a  b", "a b", 0},
        {"a-b", "a b", 0},
        {"\xC4", "\xE4", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kobl_in_loose_equal(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(KoblKeys, FirstAliasWinsAndASecondIsLoggedOnce) {
    ASSERT_EQ(kobl_in_add_alias("test-throttle", "x"), 1);
    EXPECT_EQ(bind(nullptr, "test-throttle"), 0x102D);
    EXPECT_EQ(kobl_in_add_alias("test-throttle", "c"), 0);
    EXPECT_EQ(bind(nullptr, "test-throttle"), 0x102D);
    // The target is used as it is, not looked up again.
    ASSERT_EQ(kobl_in_add_alias("test-chain", "test-throttle"), 1);
    // The alias itself was accepted, but its target is another alias and not a key name, so
    // binding fails. One step of lookup also means that aliases cannot form a loop.
    EXPECT_EQ(bind(nullptr, "test-chain"), -1);
    std::string log = read_log();
    EXPECT_EQ(count_of(log, "Second alias for 'test-throttle' ('c') ignored\n"), 1) << log;
}

TEST(KoblKeys, DeviceIdsFromNameSums) {
    // The id adds the bytes at even places to 256 times those at odd places, keeps 15 bits and
    // shifts them up by 16. "AB" gives 65 + 256 * 66 = 16961; four FF bytes give 0xFFFE, cut to
    // 0x7FFE.
    const struct {
        const char *name;
        uint32_t id;
    } cases[] = {
        {"A", 65u << 16},                      // even sum only
        {"AB", uint32_t(65 + 256 * 66) << 16}, // odd sum in the high byte
        {"", 1u << 16},                        // a zero candidate is raised
        {"\xFF\xFF\xFF\xFF", uint32_t((0x1FE + 256 * 0xFE) & 0x7FFF) << 16},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kobl_in_device_id(c.name, nullptr, 0), c.id) << c.name;
    uint32_t used[] = {65u << 16, 66u << 16};
    // 65 is the sum for "A"; it and 66 are taken, so the search moves up to 67.
    EXPECT_EQ(kobl_in_device_id("A", used, 2), 67u << 16);
    // The number after 0x7FFF is 0, which is never an id: on to 1.
    const char top[] = "\xFF\x7F";
    EXPECT_EQ(kobl_in_device_id(top, nullptr, 0), 0x7FFFu << 16);
    uint32_t taken[] = {0x7FFFu << 16};
    EXPECT_EQ(kobl_in_device_id(top, taken, 1), 1u << 16);
}

// The copy belongs to the library: equal texts give one pointer, and it differs from the caller's
// buffer, which may then be freed.
TEST(KoblKeys, InternKeepsOneCopy) {
    std::string a = "Joystick1 axis 0";
    const char *p = kobl_intern(a.c_str());
    const char *q = kobl_intern("Joystick1 axis 0");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, q);
    EXPECT_NE(p, a.c_str());
    EXPECT_STREQ(p, "Joystick1 axis 0");
    EXPECT_NE(kobl_intern("Joystick1 axis 1"), p);
    EXPECT_EQ(kobl_intern(nullptr), nullptr);
}

// ---- devices under a display: cursor and virtual joysticks ----

class KoblDevices : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        // Joysticks, like the game's foreground devices, are ignored while the
        // window has no focus; parallel tests on one display steal it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // Follows the hint above, which SDL should know before the joystick part starts.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
        for (int i = 0; i < 2; i++) {
            // Two axes, four buttons and no hat; the tests below rely on these numbers. Both
            // sticks are attached before the window opens, so they exist when it looks for
            // devices.
            int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
            ASSERT_GE(index, 0) << SDL_GetError();
            sticks[i] = SDL_JoystickOpen(index);
            ASSERT_NE(sticks[i], nullptr);
        }
        window = kobl_win_open_gl("kobl device test", 200, 150, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        drain();
    }
    void TearDown() override {
        // GoogleTest calls this after a skip as well, when SetUp has made nothing that needs
        // undoing.
        if (!getenv("DISPLAY"))
            return;
        kobl_win_close_gl(window);
        for (SDL_Joystick *js : sticks) {
            if (js) {
                SDL_JoystickClose(js);
            }
        }
        // Detaching renumbers the rest, so index 0 is the next one each time. With none left over,
        // the next test again gets Joystick1 and Joystick2.
        while (SDL_NumJoysticks() > 0)
            SDL_JoystickDetachVirtual(0);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    // Packs code and press flag into one number, a release being negative. This works because
    // device ids keep the top bit clear, so the codes are positive.
    std::vector<int32_t> drain() {
        std::vector<int32_t> out;
        int32_t code = 0;
        int pressed = 0;
        while (kobl_in_get_event(window, &code, &pressed))
            out.push_back(pressed ? code : -code);
        return out;
    }

    SDL_Joystick *sticks[2] = {nullptr, nullptr};
    KoblWindow *window = nullptr;
};

TEST_F(KoblDevices, JoysticksAreNumberedWithTheirAxisNames) {
    KoblInputDevice *j1 = kobl_dev_find(window, "Joystick1");
    KoblInputDevice *j2 = kobl_dev_find(window, "Joystick2");
    ASSERT_NE(j1, nullptr);
    ASSERT_NE(j2, nullptr);
    EXPECT_NE(j1->id, j2->id);
    EXPECT_NE(j1->id, 0u);
    // The low 16 bits are free for the button number, which is added to the id, and the clear top
    // bit keeps the sum positive as int32_t.
    EXPECT_EQ(j1->id & 0x8000FFFFu, 0u);
    EXPECT_EQ(j1->axis_count, 2);
    EXPECT_EQ(j1->key_count, 4);
    // The list ends with a null pointer. The exact comparison below also shows that the cursor's
    // axes are not in it.
    const char *const *names = kobl_in_axis_names(window);
    std::vector<std::string> got;
    for (; *names; names++)
        got.push_back(*names);
    std::vector<std::string> want = {"Joystick1 axis 0", "Joystick1 axis 1", "Joystick2 axis 0",
                                     "Joystick2 axis 1"};
    EXPECT_EQ(got, want);
}

TEST_F(KoblDevices, ButtonNamesInBothFormsAndTheirEvents) {
    KoblInputDevice *j1 = kobl_dev_find(window, "Joystick1");
    ASSERT_NE(j1, nullptr);
    // Before binding, the device's buttons make no events.
    SDL_JoystickSetVirtualButton(sticks[0], 3, 1);
    EXPECT_TRUE(drain().empty());
    SDL_JoystickSetVirtualButton(sticks[0], 3, 0);
    // Fetches the release as well, so that the press after binding is a fresh change and nothing
    // old is left in the queue.
    drain();
    int32_t a = bind(window, "Joystick1.key[3]");
    int32_t b = bind(window, "Joystick1 button 3");
    EXPECT_EQ(a, int32_t(j1->id) + 3);
    EXPECT_EQ(a, b);
    // This alias counts buttons from 1, so its button 1 is key[0] and the code is the bare id.
    EXPECT_EQ(bind(window, "joystick-a-1"), int32_t(j1->id));
    EXPECT_EQ(bind(window, "Joystick1.key[4]"), -1); // only 4 buttons
    EXPECT_EQ(bind(window, "Joystick1.key[256]"), -1);
    EXPECT_EQ(bind(window, "Joystick1.key[-1]"), -1);
    EXPECT_EQ(bind(window, "Joystick3.key[0]"), -1);
    EXPECT_STREQ(kobl_in_key_name(window, a), "Joystick1 button 3");
    SDL_JoystickSetVirtualButton(sticks[0], 3, 1);
    SDL_JoystickSetVirtualButton(sticks[1], 0, 1); // Joystick2 not bound
    // Binding one button switched on Joystick1 only, so the press on the second stick leaves no
    // event.
    std::vector<int32_t> got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], a);
    SDL_JoystickSetVirtualButton(sticks[0], 3, 0);
    got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], -a);
}

TEST_F(KoblDevices, AxesOpenByNameReadAndCountTheirUsers) {
    KoblInputDevice *j2 = kobl_dev_find(window, "Joystick2");
    ASSERT_NE(j2, nullptr);
    KoblAxis *x1 = kobl_in_axis_open(window, "joystick-b-x");
    KoblAxis *x2 = kobl_in_axis_open(window, "Joystick2 axis 0");
    KoblAxis *y = kobl_in_axis_open(window, "Joystick2.axis[1]");
    ASSERT_NE(x1, nullptr);
    ASSERT_NE(x2, nullptr);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(kobl_in_axis_open(window, "Joystick2.axis[2]"), nullptr);
    EXPECT_EQ(kobl_in_axis_open(window, "Joystick2.axis[-1]"), nullptr);
    EXPECT_EQ(kobl_in_axis_open(window, "Joystick9.axis[0]"), nullptr);
    EXPECT_EQ(kobl_in_axis_open(window, "nonsense"), nullptr);
    // Counts open handles, not distinct axes: x1 and x2 are both axis 0, and the four failed opens
    // add nothing. The device is acquired once for all three.
    EXPECT_EQ(j2->open_axes, 3);
    EXPECT_EQ(j2->acquired, 1);

    SDL_JoystickSetVirtualAxis(sticks[1], 0, 12000);
    SDL_JoystickSetVirtualAxis(sticks[1], 1, -32768);
    drain(); // the platform applies device changes when events are fetched
    EXPECT_EQ(kobl_in_axis_read(x1), 12000);
    EXPECT_EQ(kobl_in_axis_read(x2), 12000);
    // -32768 has no positive counterpart in 16 bits; it reads as the negative end of a symmetric
    // range, while 12000 comes through unchanged.
    EXPECT_EQ(kobl_in_axis_read(y), -KOBL_AXIS_RANGE);

    kobl_in_axis_close(x1);
    kobl_in_axis_close(y);
    EXPECT_EQ(j2->open_axes, 1);
    EXPECT_EQ(j2->acquired, 1);
    // Axis 0 is still in use through x2 until here; only the last close gives the device back.
    kobl_in_axis_close(x2);
    EXPECT_EQ(j2->open_axes, 0);
    EXPECT_EQ(j2->acquired, 0);
    kobl_in_axis_close(nullptr);
}

TEST_F(KoblDevices, CursorAxesGiveThePointerInClientPixels) {
    KoblAxis *x = kobl_in_axis_open(window, "cursor-x");
    KoblAxis *y = kobl_in_axis_open(window, "cursor-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    SDL_Window *sdl = static_cast<SDL_Window *>(kobl_win_native_handle(window));
    // Moves the pointer to a point inside the window; the axes must return these pixels unscaled,
    // once the drain has let SDL handle the motion.
    SDL_WarpMouseInWindow(sdl, 37, 51);
    drain();
    EXPECT_EQ(kobl_in_axis_read(x), 37);
    EXPECT_EQ(kobl_in_axis_read(y), 51);
    kobl_in_axis_close(x);
    kobl_in_axis_close(y);
    EXPECT_EQ(kobl_in_axis_open(window, "cursor.axis[2]"), nullptr);
}

TEST_F(KoblDevices, KeyNamesOfTheLayoutBindBackToTheirCodes) {
    // With video up the names come from the keyboard layout.
    EXPECT_STREQ(kobl_in_key_name(window, 0x101C), "Return");
    // The layout calls the key "Return", but the built-in name still binds, so stored settings
    // work with either.
    EXPECT_EQ(bind(window, "enter"), 0x101C);
    for (int32_t code = KOBL_KEY_BASE; code < KOBL_KEY_BASE + KOBL_KEY_SCANCODES; code++) {
        const char *name = kobl_in_key_name(window, code);
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(bind(window, name), code) << name;
    }
}

// Opening the window in SetUp has already set the default alias for cursor-x, so this one comes
// second and is refused.
TEST_F(KoblDevices, SecondAliasForCursorXIsRefusedWithOneLogLine) {
    EXPECT_EQ(kobl_in_add_alias("cursor-x", "Joystick1.axis[0]"), 0);
    std::string log = read_log();
    EXPECT_EQ(count_of(log, "Second alias for 'cursor-x' ('Joystick1.axis[0]') ignored\n"), 1);
    // Default aliases are set once per run, however many windows open.
    EXPECT_EQ(count_of(log, "Second alias for 'cursor-left'"), 0);
}

} // namespace
