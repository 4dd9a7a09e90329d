// Tests of the clock, the event ring, the keyboard translation tables and
// event delivery of SDL events pushed into a window under Xvfb.
#include "kobl/kobl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// SDL's video start-up connects to D-Bus, whose library keeps a buffer
// until the process ends; that is not a leak of ours.
extern "C" const char *__lsan_default_suppressions() {
    // LeakSanitizer calls this hook by its fixed name and skips each leak whose stack matches the
    // pattern, here by module, so leaks elsewhere are still reported.
    return "leak:libdbus-1.so\n";
}

namespace {

// One event as the take functions hand it out through their pointers: the code, the press flag and
// the time split into seconds and microseconds.
struct Ev {
    int32_t code;
    int pressed;
    int32_t sec;
    int32_t usec;
};

// Takes until the ring reports 0, so it is empty afterwards. The single Ev is overwritten by each
// take, and push_back keeps a copy in the order of delivery.
std::vector<Ev> drain_ring(KoblEventRing *ring) {
    std::vector<Ev> out;
    Ev e{};
    while (kobl_event_take(ring, &e.code, &e.pressed, &e.sec, &e.usec))
        out.push_back(e);
    return out;
}

// Reads the clock three times, the pair between the two 64-bit values. The chain before <= pair <=
// after holds only if both views share one origin and the clock does not step back.
TEST(KoblClock, SixtyFourBitViewMatchesPairAndAdvances) {
    int32_t sec = 0, usec = 0;
    int64_t before = kobl_time_usec();
    ASSERT_EQ(kobl_time_now(&sec, &usec), 1);
    int64_t after = kobl_time_usec();
    // Widened before the product: in 32 bits, sec * 1000000 would overflow from 2148 seconds on.
    int64_t pair = int64_t(sec) * 1000000 + usec;
    EXPECT_GE(usec, 0);
    EXPECT_LT(usec, 1000000);
    EXPECT_LE(before, pair);
    EXPECT_LE(pair, after);
}

TEST(KoblClock, SleepWaitsAtLeastTheAskedTime) {
    // Pairs of seconds and microseconds: no wait, less than a millisecond, one and a half, and
    // twenty. A sleep cut down to whole milliseconds would fail the 500 and 1500 rows.
    const int32_t waits[][2] = {{0, 0}, {0, 500}, {0, 1500}, {0, 20000}};
    for (const auto &w : waits) {
        int64_t start = kobl_time_usec();
        int32_t over = kobl_time_sleep(w[0], w[1]);
        int64_t took = kobl_time_usec() - start;
        // Only the lower bound is checked, because the system may wake the process late by an
        // unknown amount. For {0, 20000} at least 20000 microseconds must have passed.
        EXPECT_GE(took, int64_t(w[0]) * 1000000 + w[1]) << w[1];
        EXPECT_GE(over, 0);
    }
}

// A full ring refuses the new event and keeps the old ones. The loop makes one push too many, with
// i in both the code and the microseconds, so a lost or moved entry shows up in the checks.
TEST(KoblRing, HoldsTwoHundredFiftySixInOrderAndDropsTheNext) {
    KoblEventRing ring{};
    for (int i = 0; i < KOBL_EVENT_RING_SIZE + 1; i++)
        kobl_event_push(&ring, KOBL_KEY_BASE + i, i % 2, 10, i);
    std::vector<Ev> got = drain_ring(&ring);
    // Fatal on a mismatch, since the loop below indexes up to the full size. Entry 0 must still be
    // push 0; had the oldest been overwritten, it would be push 1.
    ASSERT_EQ(got.size(), size_t(KOBL_EVENT_RING_SIZE));
    for (int i = 0; i < KOBL_EVENT_RING_SIZE; i++) {
        EXPECT_EQ(got[size_t(i)].code, KOBL_KEY_BASE + i);
        EXPECT_EQ(got[size_t(i)].pressed, i % 2);
        EXPECT_EQ(got[size_t(i)].usec, i);
    }
}

// The ring sorts by time when pushing, not when taking: a late arrival with an older stamp moves
// ahead of newer entries, and one with an equal stamp goes behind those already there.
TEST(KoblRing, KeepsTimeOrderAcrossTheWrapAndStableForEqualTimes) {
    KoblEventRing ring{};
    // Move the head near the end of the storage so the ring wraps.
    for (int i = 0; i < 250; i++)
        kobl_event_push(&ring, 1, 1, 0, 0);
    // Empties the ring but leaves its head 250 places on. With 256 slots, the seven pushes below
    // use 250 to 255 and then slot 0, so the sorting has to move entries across the end.
    drain_ring(&ring);
    struct Push {
        int32_t code, sec, usec;
    };
    const Push pushes[] = {
        {100, 5, 0},      {101, 5, 500000}, {102, 6, 0}, {103, 5, 500000}, // equal time: after 101
        {104, 4, 999999},                                                  // lagging device stamp
        {105, 6, 0},      {106, 5, 499999},
    };
    for (const Push &p : pushes)
        kobl_event_push(&ring, p.code, 1, p.sec, p.usec);
    std::vector<Ev> got = drain_ring(&ring);
    // By time: 104 at 4.999999, 100 at 5.0, 106 at 5.499999, then 101 and 103 both at 5.5 in push
    // order, and 102 before 105 at 6.0 for the same reason.
    const int32_t want[] = {104, 100, 106, 101, 103, 102, 105};
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i].code, want[i]) << i;
}

// The limit is inclusive and covers only the oldest event, which is enough because the ring is
// kept in time order. A refused take removes nothing.
TEST(KoblRing, TakeUntilLeavesLaterEventsQueued) {
    KoblEventRing ring{};
    kobl_event_push(&ring, 0x1010, 1, 100, 250000);
    kobl_event_push(&ring, 0x1010, 0, 100, 250000);
    kobl_event_push(&ring, 0x1011, 1, 100, 260000);
    int32_t code = 0, sec = 0, usec = 0;
    // Neither 0 nor 1, so a flag that was never written cannot pass for a release or a press.
    int pressed = -1;
    // A limit before the oldest event takes nothing.
    EXPECT_EQ(kobl_event_take_until(&ring, &code, &pressed, 100, 249999, nullptr, nullptr), 0);
    EXPECT_EQ(ring.count, 3);
    // Press and release of one tick both come, press first; the next waits.
    ASSERT_EQ(kobl_event_take_until(&ring, &code, &pressed, 100, 250000, &sec, &usec), 1);
    EXPECT_EQ(code, 0x1010);
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(sec, 100);
    EXPECT_EQ(usec, 250000);
    // The same limit again fetches the release with the equal stamp. The null time pointers show
    // that a caller may leave out the stamp.
    ASSERT_EQ(kobl_event_take_until(&ring, &code, &pressed, 100, 250000, nullptr, nullptr), 1);
    EXPECT_EQ(pressed, 0);
    // One microsecond short of the remaining event at 260000, so it has to stay.
    EXPECT_EQ(kobl_event_take_until(&ring, &code, &pressed, 100, 259999, nullptr, nullptr), 0);
    // A limit in a later second compares whole times, not microseconds alone.
    ASSERT_EQ(kobl_event_take_until(&ring, &code, &pressed, 101, 0, nullptr, nullptr), 1);
    EXPECT_EQ(code, 0x1011);
    EXPECT_EQ(kobl_event_take(&ring, &code, &pressed, nullptr, nullptr), 0);
}

// The stamp must come from the clock that kobl_time_usec reads, so it is bracketed by one reading
// on each side of the push.
TEST(KoblRing, PushNowStampsWithTheClock) {
    KoblEventRing ring{};
    int64_t before = kobl_time_usec();
    kobl_event_push_now(&ring, KOBL_EVENT_CLOSE, 1);
    int64_t after = kobl_time_usec();
    std::vector<Ev> got = drain_ring(&ring);
    ASSERT_EQ(got.size(), 1u);
    int64_t t = int64_t(got[0].sec) * 1000000 + got[0].usec;
    EXPECT_LE(before, t);
    EXPECT_LE(t, after);
    EXPECT_EQ(got[0].code, KOBL_EVENT_CLOSE);
}

TEST(KoblKeymap, ScancodesMapToSetOneCodes) {
    // A code is 0x1000 plus the set-one scancode, with another 0x100 for extended keys: left Ctrl
    // is 0x101D, right Ctrl 0x111D. Pause and Num Lock differ the same way, 0x1045 and 0x1145. The
    // last rows must give 0: unknown, unmapped, and one past SDL's highest scancode.
    const struct {
        SDL_Scancode sdl;
        int32_t code;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, 0x1001},
        {SDL_SCANCODE_1, 0x1002},
        {SDL_SCANCODE_0, 0x100B},
        {SDL_SCANCODE_A, 0x101E},
        {SDL_SCANCODE_M, 0x1032},
        {SDL_SCANCODE_N, 0x1031},
        {SDL_SCANCODE_Z, 0x102C},
        {SDL_SCANCODE_SPACE, 0x1039},
        {SDL_SCANCODE_RETURN, 0x101C},
        {SDL_SCANCODE_KP_ENTER, 0x111C},
        {SDL_SCANCODE_LCTRL, 0x101D},
        {SDL_SCANCODE_RCTRL, 0x111D},
        {SDL_SCANCODE_LALT, 0x1038},
        {SDL_SCANCODE_RALT, 0x1138},
        {SDL_SCANCODE_PAUSE, 0x1045},
        {SDL_SCANCODE_NUMLOCKCLEAR, 0x1145},
        {SDL_SCANCODE_KP_DIVIDE, 0x1135},
        {SDL_SCANCODE_KP_MULTIPLY, 0x1037},
        {SDL_SCANCODE_KP_7, 0x1047},
        {SDL_SCANCODE_HOME, 0x1147},
        {SDL_SCANCODE_UP, 0x1148},
        {SDL_SCANCODE_LEFT, 0x114B},
        {SDL_SCANCODE_DELETE, 0x1153},
        {SDL_SCANCODE_KP_PERIOD, 0x1053},
        {SDL_SCANCODE_F1, 0x103B},
        {SDL_SCANCODE_F10, 0x1044},
        {SDL_SCANCODE_F11, 0x1057},
        {SDL_SCANCODE_F12, 0x1058},
        {SDL_SCANCODE_PRINTSCREEN, 0x1137},
        {SDL_SCANCODE_BACKSLASH, 0x102B},
        {SDL_SCANCODE_NONUSBACKSLASH, 0x1056},
        {SDL_SCANCODE_UNKNOWN, 0},
        {SDL_SCANCODE_KP_A, 0},
        {SDL_Scancode(SDL_NUM_SCANCODES), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kobl_key_from_sdl_scancode(c.sdl), c.code) << SDL_GetScancodeName(c.sdl);
        // Many scancodes share the result 0, so only a real code can be turned back into its
        // scancode.
        if (c.code) {
            EXPECT_EQ(kobl_key_to_sdl_scancode(c.code), int(c.sdl)) << c.code;
        }
    }
    // No scancode for three reasons: a number in the key range that no key uses, a code past that
    // range (0x2000 is the left mouse button), and a negative value.
    EXPECT_EQ(kobl_key_to_sdl_scancode(0x1054), 0);
    EXPECT_EQ(kobl_key_to_sdl_scancode(0x2000), 0);
    EXPECT_EQ(kobl_key_to_sdl_scancode(-5), 0);
}

// Proves that no two scancodes share a code: of such a pair, one would come back as the other. It
// starts at 1 because 0 is SDL_SCANCODE_UNKNOWN.
TEST(KoblKeymap, EveryMappedScancodeRoundTrips) {
    for (int sc = 1; sc < SDL_NUM_SCANCODES; sc++) {
        int32_t code = kobl_key_from_sdl_scancode(sc);
        if (!code)
            continue;
        EXPECT_GE(code, KOBL_KEY_BASE);
        EXPECT_LT(code, KOBL_KEY_BASE + KOBL_KEY_SCANCODES);
        EXPECT_EQ(kobl_key_to_sdl_scancode(code), sc) << SDL_GetScancodeName(SDL_Scancode(sc));
    }
}

// Ctrl with a letter gives its place in the alphabet, 'c' (99) - 96 = 3, taken from the key symbol
// and not the key's position. The result 0 means no character: printable keys deliver theirs
// through text input, and handling both would type them twice.
TEST(KoblKeymap, ControlCharactersOfKeyPresses) {
    const uint32_t C = KOBL_MOD_CTRL, S = KOBL_MOD_SHIFT;
    const struct {
        SDL_Scancode sc;
        int sym;
        uint32_t mods;
        int want;
    } cases[] = {
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, 0, 8},
        {SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, C, 127},
        {SDL_SCANCODE_TAB, SDLK_TAB, 0, 9},
        {SDL_SCANCODE_TAB, SDLK_TAB, S, 9},
        {SDL_SCANCODE_RETURN, SDLK_RETURN, 0, 13},
        {SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, 0, 13},
        {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, 0, 27},
        {SDL_SCANCODE_A, 'a', C, 1},
        {SDL_SCANCODE_C, 'c', C | S, 3},
        {SDL_SCANCODE_Z, 'z', C, 26},
        {SDL_SCANCODE_Y, 'z', C, 26}, // the layout's letter counts (German Z)
        {SDL_SCANCODE_A, 'a', 0, 0},  // printable: comes as text input
        {SDL_SCANCODE_1, '1', C, 0},
        {SDL_SCANCODE_F1, SDLK_F1, C, 0},
        {SDL_SCANCODE_SPACE, ' ', 0, 0},
        {SDL_SCANCODE_Q, 'q', C | KOBL_MOD_ALT, 0}, // AltGr types text instead
    };
    for (const auto &c : cases) {
        EXPECT_EQ(kobl_key_control_char(c.sc, c.sym, c.mods), c.want)
            << SDL_GetScancodeName(c.sc) << " mods " << c.mods;
    }
}

TEST(KoblKeymap, TextInputBecomesCharactersUpToFF) {
    // Two-byte UTF-8 decodes as C3 A9 -> (3 << 6) | 0x29 = 0xE9. C0 A1 would give 0x21, '!', but
    // that overlong form is dropped and reading goes on at 'z'. The "\x80" "b" literal is split
    // because a hex escape would otherwise take in the b as a digit.
    const struct {
        const char *utf8;
        std::vector<uint8_t> want;
    } cases[] = {
        {"a", {'a'}},
        {"Hi!", {'H', 'i', '!'}},
        {"\xC3\xA9", {0xE9}},               // e acute, Latin-1
        {"\xC2\xA0\xC3\xBF", {0xA0, 0xFF}}, // highest code point kept
        {"\xE2\x82\xAC", {}},               // euro sign: beyond 0xFF
        {"\xF0\x9F\x98\x80x", {'x'}},       // four-byte sequence dropped
        {"\x01\x7F", {}},                   // control characters and DEL
        {"\xC3", {}},                       // truncated sequence
        {"\xC0\xA1z", {'z'}},               // overlong form rejected
        {"\x80"
         "b",
         {'b'}}, // stray continuation byte
        {"", {}},
    };
    for (const auto &c : cases) {
        uint8_t out[16];
        int n = kobl_key_text_chars(c.utf8, out, 16);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.want) << c.utf8;
    }
    // The last argument caps the output, and the result counts the bytes written, not those the
    // whole text would need: six letters into two places give 2.
    uint8_t two[2];
    EXPECT_EQ(kobl_key_text_chars("abcdef", two, 2), 2);
}

// Ctrl cancels Alt because AltGr can arrive as Ctrl plus Alt, and those keys type characters such
// as '@' that must still get through.
TEST(KoblKeymap, SystemKeysAreAltWithoutCtrl) {
    EXPECT_FALSE(kobl_key_is_system(0));
    EXPECT_FALSE(kobl_key_is_system(KOBL_MOD_SHIFT));
    EXPECT_TRUE(kobl_key_is_system(KOBL_MOD_ALT));
    EXPECT_TRUE(kobl_key_is_system(KOBL_MOD_ALT | KOBL_MOD_SHIFT));
    EXPECT_FALSE(kobl_key_is_system(KOBL_MOD_ALT | KOBL_MOD_CTRL));
}

// ---- delivery of SDL events through a window (needs a display) ----

class KoblDelivery : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        window = kobl_win_open_gl("kobl event test", 160, 120, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        // Opening a window can queue events of its own; they are removed here because the tests
        // compare the full event sequence.
        drain();
    }
    // GoogleTest runs this after a skipped SetUp too, with window still null.
    void TearDown() override { kobl_win_close_gl(window); }

    std::vector<Ev> drain() {
        std::vector<Ev> out;
        Ev e{};
        while (kobl_in_get_event_timed(window, &e.code, &e.pressed, &e.sec, &e.usec))
            out.push_back(e);
        return out;
    }
    static void push_key(bool down, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod,
                         bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        // SDL returns 1 for a queued event and 0 for one that a filter dropped. A failed ASSERT
        // leaves only this helper; the calling test goes on.
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    static void push_text(const char *text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        snprintf(e.text.text, sizeof e.text.text, "%s", text);
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    static void push_button(bool down, uint8_t button) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }

    KoblWindow *window = nullptr;
};

// A key press yields its key code and, for a control key, also a character right behind it; a
// release yields the key code alone. The 17 pushes give 21 events: Backspace, Ctrl+C,
// Ctrl+Backspace, Enter and Escape add one each, and the X1 button gives none.
TEST_F(KoblDelivery, KeysTextAndButtonsBecomeEventsInOrder) {
    int64_t before = kobl_time_usec();
    push_key(true, SDL_SCANCODE_A, 'a', KMOD_NONE);
    push_text("a");
    push_key(true, SDL_SCANCODE_A, 'a', KMOD_NONE, true); // auto-repeat
    push_text("a");
    push_key(false, SDL_SCANCODE_A, 'a', KMOD_NONE);
    push_key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE);
    push_key(false, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_NONE);
    push_key(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL);
    push_key(true, SDL_SCANCODE_C, 'c', KMOD_LCTRL);
    push_key(true, SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, KMOD_LCTRL);
    push_key(true, SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_NONE);
    push_key(true, SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, KMOD_NONE);
    push_text("\xC3\xA9");
    push_button(true, SDL_BUTTON_LEFT);
    push_button(true, SDL_BUTTON_RIGHT);
    push_button(false, SDL_BUTTON_MIDDLE);
    push_button(true, SDL_BUTTON_X1); // no code
    std::vector<Ev> got = drain();
    int64_t after = kobl_time_usec();
    // 0x1000 codes are keys, values below 0x100 are characters, and buttons count up from 0x2000
    // as left, middle, right, so the right button is 0x2002.
    const struct {
        int32_t code;
        int pressed;
    } want[] = {
        {0x101E, 1}, {'a', 1},    {0x101E, 1}, {'a', 1},  {0x101E, 0}, {0x100E, 1}, {8, 1},
        {0x100E, 0}, {0x101D, 1}, {0x102E, 1}, {3, 1},    {0x100E, 1}, {127, 1},    {0x111C, 1},
        {13, 1},     {0x1001, 1}, {27, 1},     {0xE9, 1}, {0x2000, 1}, {0x2002, 1}, {0x2001, 0},
    };
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].code, want[i].code) << i;
        EXPECT_EQ(got[i].pressed, want[i].pressed) << i;
        // Stamped when fetched: all within this test's span, all one batch.
        int64_t t = int64_t(got[i].sec) * 1000000 + got[i].usec;
        EXPECT_LE(before, t);
        EXPECT_LE(t, after);
        EXPECT_EQ(got[i].usec, got[0].usec);
    }
}

// A release is delivered only if its press was, whatever modifiers are down by then. Otherwise X,
// held before Alt went down, would stay stuck in the game, and Tab or V would give releases
// without a press. Of 11 pushes, 4 events remain.
TEST_F(KoblDelivery, AltKeysMakeNoEventsAndReleasesFollowOnlyPresses) {
    push_key(true, SDL_SCANCODE_X, 'x', KMOD_NONE); // throttle held
    push_key(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT);
    push_key(true, SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LALT); // Alt-Tab: nothing
    push_key(false, SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LALT);
    push_key(true, SDL_SCANCODE_F, 'f', KMOD_LALT);
    push_text("f");                                  // text of a system key: dropped
    push_key(false, SDL_SCANCODE_X, 'x', KMOD_LALT); // still released in the game
    push_key(false, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_NONE);
    push_key(false, SDL_SCANCODE_V, 'v', KMOD_NONE);             // released without a press
    push_key(true, SDL_SCANCODE_Q, 'q', KMOD_LCTRL | KMOD_LALT); // AltGr-like: a key
    push_text("@");
    std::vector<Ev> got = drain();
    const struct {
        int32_t code;
        int pressed;
    } want[] = {{0x102D, 1}, {0x102D, 0}, {0x1010, 1}, {'@', 1}};
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].code, want[i].code) << i;
        EXPECT_EQ(got[i].pressed, want[i].pressed) << i;
    }
}

// An event beyond the limit is held back, not lost: the first call returns 0, and the second, with
// a later limit, gets the same press.
TEST_F(KoblDelivery, EventsAfterTheLimitWaitForALaterTick) {
    int32_t sec = 0, usec = 0;
    kobl_time_now(&sec, &usec);
    push_key(true, SDL_SCANCODE_X, 'x', KMOD_NONE);
    int32_t code = 0;
    int pressed = 0;
    // The press is stamped now, after the limit taken before it was fetched.
    EXPECT_EQ(kobl_in_get_event_until(window, &code, &pressed, sec, usec), 0);
    int32_t later_sec = sec + 1;
    ASSERT_EQ(kobl_in_get_event_until(window, &code, &pressed, later_sec, 0), 1);
    EXPECT_EQ(code, 0x102D);
    EXPECT_EQ(pressed, 1);
}

TEST_F(KoblDelivery, CloseButtonGivesOneCloseEventAndAQuitRequest) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    // SDL window events name their window by number, so the id is looked up from the native
    // handle, which here is an SDL_Window.
    e.window.windowID = SDL_GetWindowID(static_cast<SDL_Window *>(kobl_win_native_handle(window)));
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    std::vector<Ev> got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, KOBL_EVENT_CLOSE);
    EXPECT_EQ(got[0].pressed, 1);
    EXPECT_EQ(kobl_quit_requested(), 1);
    // The window stays open and usable.
    EXPECT_NE(kobl_win_begin_frame(window), nullptr);
    // Begin and end run as a pair after the close event, which shows that the close is only
    // reported and the caller decides when to close the window.
    EXPECT_EQ(kobl_win_end_frame(window), 1);
}

} // namespace
