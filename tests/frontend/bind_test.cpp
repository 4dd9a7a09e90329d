// Control bindings: configuration values parsed into key or axis bindings
// and formatted back, the default rider-control table, axis states, row
// texts, and captures of keys and of SDL virtual joystick axes.
#include "frontend/bind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "frontend/main.h"
#include "frontend/menu.h"
#include "tests/support/game_process.h"

namespace {

struct ParseCase {
    const char *text;
    const char *key;  // NULL: no key
    const char *axis; // NULL: no axis
    float min, max;
};

TEST(BindParse, KeysAndAxes) {
    const ParseCase cases[] = {
        {"(k)right ctrl", "right ctrl", nullptr, 0.0f, 1.0f},
        {"right ctrl", "right ctrl", nullptr, 0.0f, 1.0f},
        {"  \t(k)p", "p", nullptr, 0.0f, 1.0f},
        {"(0.0625,0.9375)Joystick1 axis 2", nullptr, "Joystick1 axis 2", 0.0625f, 0.9375f},
        {"(-0.0625,-0.9375)Joystick1 axis 1", nullptr, "Joystick1 axis 1", -0.0625f, -0.9375f},
        // The name is what follows the first closing bracket.
        {"(1,2junk)stick", nullptr, "stick", 1.0f, 2.0f},
        {"(1,2)", nullptr, "", 1.0f, 2.0f},
        // Not an axis: one number, no closing bracket, or a range that is not
        // two finite numbers; the whole text is the key name.
        {"(0.5)name", "(0.5)name", nullptr, 0.0f, 1.0f},
        {"(0.5,1 name", "(0.5,1 name", nullptr, 0.0f, 1.0f},
        {"(nan,1)stick", "(nan,1)stick", nullptr, 0.0f, 1.0f},
        {"(0,inf)stick", "(0,inf)stick", nullptr, 0.0f, 1.0f},
        // A range without width would divide by zero: not an axis either.
        {"(0.5,0.5)Joystick1 axis 0", "(0.5,0.5)Joystick1 axis 0", nullptr, 0.0f, 1.0f},
        {"(0.5,0.50001)stick", "(0.5,0.50001)stick", nullptr, 0.0f, 1.0f},
        {"(0.5,0.5002)stick", nullptr, "stick", 0.5f, 0.5002f},
        {"", "", nullptr, 0.0f, 1.0f},
    };
    for (const ParseCase &c : cases) {
        // Start from an axis binding so that every field has to be reset.
        KeyBinding b{"test_key", "Test", nullptr, 7, "old axis", nullptr, -1.0f, -2.0f, {}};
        EXPECT_EQ(bind_parse(&b, c.text), 1) << c.text;
        EXPECT_EQ(b.key_code, 0) << c.text;
        EXPECT_EQ(b.axis, nullptr) << c.text;
        if (c.key)
            EXPECT_STREQ(b.key_name, c.key) << c.text;
        else
            EXPECT_EQ(b.key_name, nullptr) << c.text;
        if (c.axis)
            EXPECT_STREQ(b.axis_name, c.axis) << c.text;
        else
            EXPECT_EQ(b.axis_name, nullptr) << c.text;
        EXPECT_FLOAT_EQ(b.axis_min, c.min) << c.text;
        EXPECT_FLOAT_EQ(b.axis_max, c.max) << c.text;
    }
}

TEST(BindFormat, WrittenAsKeyOrAxisAndReadBack) {
    KeyBinding b{"test_key", "Test", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f, {}};
    char out[128];
    bind_format(&b, out, sizeof out);
    EXPECT_STREQ(out, ""); // neither: no line is written
    bind_parse(&b, "right ctrl");
    bind_format(&b, out, sizeof out);
    EXPECT_STREQ(out, "(k)right ctrl");
    bind_parse(&b, "(-0.0625,-0.9375)Joystick1 axis 1");
    bind_format(&b, out, sizeof out);
    EXPECT_STREQ(out, "(-0.062500,-0.937500)Joystick1 axis 1");
    KeyBinding back{"test_key", "Test", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f, {}};
    bind_parse(&back, out);
    EXPECT_STREQ(back.axis_name, "Joystick1 axis 1");
    EXPECT_FLOAT_EQ(back.axis_min, -0.0625f);
    EXPECT_FLOAT_EQ(back.axis_max, -0.9375f);
}

TEST(BindTable, RiderControlsInTheirOrder) {
    bind_reset_table();
    struct Row {
        BindId binding;
        RiderControlId control;
        float sign;
    } const want[] = {
        {BIND_LEFT, CONTROL_STEER, 1},
        {BIND_RIGHT, CONTROL_STEER, -1},
        {BIND_THROTTLE, CONTROL_THROTTLE, 1},
        {BIND_FRONT_BRAKE, CONTROL_FRONT_BRAKE, 1},
        {BIND_REAR_BRAKE, CONTROL_REAR_BRAKE, 1},
        {BIND_UPSHIFT, CONTROL_SHIFT, 1},
        {BIND_DOWNSHIFT, CONTROL_SHIFT, -1},
        {BIND_CLUTCH, CONTROL_CLUTCH, 1},
        {BIND_DAB, CONTROL_DAB, 1},
        {BIND_BACK_UP, CONTROL_BACK_UP, 1},
        {BIND_LEAN_FORWARD, CONTROL_LEAN, -1},
        {BIND_LEAN_BACKWARD, CONTROL_LEAN, 1},
    };
    for (int32_t i = 0; i < BIND_RIDER_CONTROLS; i++) {
        EXPECT_EQ(rider_control_bindings[i].binding, &key_bindings[want[i].binding]) << i;
        EXPECT_EQ(rider_control_bindings[i].control, want[i].control) << i;
        EXPECT_FLOAT_EQ(rider_control_bindings[i].sign, want[i].sign) << i;
        EXPECT_FLOAT_EQ(rider_control_bindings[i].state, 0.0f) << i;
    }
    EXPECT_EQ(rider_control_bindings[BIND_RIDER_CONTROLS].binding, nullptr);
    EXPECT_STREQ(key_bindings[BIND_DAB].key_name, "right ctrl");
    EXPECT_STREQ(key_bindings[BIND_REWIND].key_name, "\\");
}

TEST(BindAxis, StatesMapTheRangeEitherWayAndAreNeverNan) {
    struct Case {
        float min, max;
        int32_t raw;
        float state;
    } const cases[] = {
        {-0.0625f, -0.9375f, -16384, 0.5f}, // (-0.5 + 0.0625) / -0.875
        {-0.0625f, -0.9375f, 16384, 0.0f},
        {-0.0625f, -0.9375f, -32768, 1.0f},
        {0.0625f, 0.9375f, 16384, 0.5f},
        {0.0625f, 0.9375f, 0, 0.0f},
        {0.0f, 1.0f, 32767, 32767.0f / 32768.0f},
        {0.0f, 1.0f, -32768, 0.0f},
        {0.5f, 0.5f, 16384, 0.0f}, // no width: no state
        {0.5f, 0.50001f, 32767, 0.0f},
        {NAN, 1.0f, 100, 0.0f},
        {0.0f, NAN, 100, 0.0f},
    };
    for (const Case &c : cases) {
        KeyBinding b{"test_key", "Test", nullptr, 0, "axis", nullptr, c.min, c.max, {}};
        float got = bind_axis_state(&b, c.raw);
        EXPECT_FALSE(std::isnan(got)) << c.min << " " << c.max << " " << c.raw;
        EXPECT_NEAR(got, c.state, 1e-6) << c.min << " " << c.max << " " << c.raw;
    }
}

TEST(BindRow, ValueTexts) {
    KeyBinding b{"test_key", "Test", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f, {}};
    char out[BIND_TEXT_SIZE];
    bind_value_text(&b, out, sizeof out);
    EXPECT_STREQ(out, "None");
    bind_parse(&b, "(k)right ctrl");
    bind_value_text(&b, out, sizeof out);
    EXPECT_STREQ(out, "right ctrl");
    bind_parse(&b, "(-0.0625,-0.9375)Joystick1 axis 1");
    bind_value_text(&b, out, sizeof out);
    EXPECT_STREQ(out, "Joystick1 axis 1 (Negative)");
    bind_parse(&b, "(0.0625,0.9375)Joystick1 axis 1");
    bind_value_text(&b, out, sizeof out);
    EXPECT_STREQ(out, "Joystick1 axis 1 (Positive)");
    // A key name as long as a whole configuration line is cut, not overrun.
    std::string longname(3000, 'k');
    bind_parse(&b, longname.c_str());
    bind_value_text(&b, out, sizeof out);
    EXPECT_EQ(std::string(out), longname.substr(0, 1023));
}

// ---- captures under a display, with SDL's virtual joysticks ----

class BindCapture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
        // Joystick 1: axis 0 centred, axis 1 held off centre before the capture.
        ASSERT_EQ(kobl_in_vjoy_attach(2, 2), 0);
        ASSERT_EQ(kobl_in_vjoy_attach(1, 0), 1);
        ASSERT_TRUE(kobl_in_vjoy_set_axis(0, 1, -30000));
        window = kobl_win_open_gl("bind capture test", 200, 150, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr);
        pump();
        b = KeyBinding{"throttle_key", "Throttle", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f, {}};
        bind_parse(&b, "(k)x");
        ASSERT_EQ(kobl_in_bind_key(window, &b.key_code, "x"), 1);
    }
    void TearDown() override {
        if (!std::getenv("DISPLAY"))
            return;
        bind_capture_cancel();
        kobl_in_axis_close(b.axis);
        b.axis = nullptr;
        if (window)
            kobl_win_close_gl(window);
        kobl_in_vjoy_detach_all();
    }
    // Device changes reach the axes when events are fetched.
    void pump() {
        int32_t code = 0;
        int pressed = 0;
        while (kobl_in_get_event(window, &code, &pressed)) {
        }
    }
    int32_t code_of(const char *name) {
        int32_t code = 0;
        EXPECT_EQ(kobl_in_bind_key(window, &code, name), 1) << name;
        return code;
    }

    KoblWindow *window = nullptr;
    KeyBinding b{};
};

TEST_F(BindCapture, AnAxisDeflectedBeyondHalfBecomesTheBinding) {
    bind_capture_start(window, &b);
    ASSERT_EQ(capture_binding, &b);
    char text[BIND_TEXT_SIZE];
    bind_value_text(&b, text, sizeof text);
    EXPECT_STREQ(text, "<<PRESS A KEY>>");
    // Not enough yet: the capture goes on.
    ASSERT_TRUE(kobl_in_vjoy_set_axis(1, 0, 12000));
    pump();
    bind_capture_axes();
    EXPECT_EQ(capture_binding, &b);
    // The held axis of joystick 1 is ignored for this capture even when it
    // moves; the largest deflection beyond one half wins.
    ASSERT_TRUE(kobl_in_vjoy_set_axis(0, 1, -32768));
    ASSERT_TRUE(kobl_in_vjoy_set_axis(0, 0, -20000));
    ASSERT_TRUE(kobl_in_vjoy_set_axis(1, 0, 25000));
    pump();
    bind_capture_axes();
    EXPECT_EQ(capture_binding, nullptr);
    EXPECT_EQ(b.key_name, nullptr);
    EXPECT_EQ(b.key_code, 0);
    EXPECT_STREQ(b.axis_name, "Joystick2 axis 0");
    ASSERT_NE(b.axis, nullptr);
    EXPECT_FLOAT_EQ(b.axis_min, 0.0625f);
    EXPECT_FLOAT_EQ(b.axis_max, 0.9375f);
    EXPECT_EQ(kobl_in_axis_read(b.axis), 25000);
    char value[128];
    bind_format(&b, value, sizeof value);
    EXPECT_STREQ(value, "(0.062500,0.937500)Joystick2 axis 0");

    // A second capture takes a negative deflection; the old axis is closed.
    ASSERT_TRUE(kobl_in_vjoy_set_axis(1, 0, 0));
    ASSERT_TRUE(kobl_in_vjoy_set_axis(0, 0, 0));
    pump();
    bind_capture_start(window, &b);
    ASSERT_TRUE(kobl_in_vjoy_set_axis(0, 0, -30000));
    pump();
    bind_capture_axes();
    EXPECT_EQ(capture_binding, nullptr);
    EXPECT_STREQ(b.axis_name, "Joystick1 axis 0");
    EXPECT_FLOAT_EQ(b.axis_min, -0.0625f);
    EXPECT_FLOAT_EQ(b.axis_max, -0.9375f);
    EXPECT_NEAR(bind_axis_state(&b, kobl_in_axis_read(b.axis)),
                (-30000.0f / 32768.0f + 0.0625f) / -0.875f, 1e-6);
}

TEST_F(BindCapture, KeysEndTheCaptureAndEscKeepsTheOldBinding) {
    int32_t esc = code_of("esc");
    int32_t q = code_of("q");
    bind_capture_start(window, &b);
    // Releases are not the capture's.
    EXPECT_EQ(bind_capture_event(window, q, 0), 0);
    EXPECT_EQ(bind_capture_event(window, esc, 1), 1);
    EXPECT_EQ(capture_binding, nullptr);
    EXPECT_STREQ(b.key_name, "x");
    EXPECT_EQ(b.key_code, code_of("x"));
    // No capture: nothing is taken.
    EXPECT_EQ(bind_capture_event(window, q, 1), 0);

    // An axis binding captured as a key loses its axis.
    bind_parse(&b, "(0.0625,0.9375)Joystick2 axis 0");
    b.axis = kobl_in_axis_open(window, b.axis_name);
    ASSERT_NE(b.axis, nullptr);
    bind_capture_start(window, &b);
    EXPECT_EQ(bind_capture_event(window, q, 1), 1);
    EXPECT_EQ(capture_binding, nullptr);
    EXPECT_STREQ(b.key_name, "Q"); // the platform's name of the key
    EXPECT_EQ(b.key_code, q);
    EXPECT_EQ(b.axis_name, nullptr);
    EXPECT_EQ(b.axis, nullptr);
    char value[128];
    bind_format(&b, value, sizeof value);
    EXPECT_STREQ(value, "(k)Q");
}

// The page as data: its texts in order, the rows 1.375 text units apart,
// focus by keys and by hover, enter starting a capture (space does not).
TEST(BindPage, DrawsTheRowsAndStartsCaptures) {
    constexpr int32_t DOWN = 501, UP = 502, ENTER = 503, CLICK = 504, SPACE = 32;
    menu_keys[MENU_KEY_DOWN] = DOWN;
    menu_keys[MENU_KEY_UP] = UP;
    menu_keys[MENU_KEY_ENTER] = ENTER;
    menu_keys[MENU_KEY_CURSOR_LEFT] = CLICK;
    bind_defaults();
    bind_menu_register(nullptr);
    menu_show(MENU_PAGE_CONTROLS);
    std::vector<WidgetDrawItem> items(512);
    WidgetDrawLog log{items.data(), int32_t(items.size()), 0, 0};
    widget_set_view(1024, 768, 4.0f / 3.0f, 1.0f);
    auto texts = [&] {
        widget_record(&log);
        menu_draw();
        widget_record(nullptr);
        std::vector<std::string> out;
        for (int32_t i = 0; i < log.count; i++)
            if (items[size_t(i)].kind == WIDGET_DRAW_TEXT)
                out.push_back(items[size_t(i)].text);
        return out;
    };
    std::vector<std::string> got = texts();
    EXPECT_EQ(log.dropped, 0);
    std::vector<std::string> want = {"Customize Controls", "Back to Main Menu"};
    for (const KeyBinding &b : key_bindings) {
        want.push_back(b.label);
        want.push_back(b.key_name);
    }
    // The backdrop's build stamp comes first.
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(got.end() - long(want.size()), got.end()), want);
    // 24 pixels a text unit on a 768-pixel window: rows 33 pixels apart.
    for (int32_t i = 1; i < BIND_COUNT; i++)
        EXPECT_EQ(key_bindings[i].row.y0 - key_bindings[i - 1].row.y0, 33) << i;
    EXPECT_EQ(key_bindings[0].row.y1 - key_bindings[0].row.y0, 24);

    menu_key(DOWN, 1);
    EXPECT_EQ(menu_focus, 1);
    menu_key(SPACE, 1);
    EXPECT_EQ(capture_binding, nullptr);
    menu_key(ENTER, 1);
    EXPECT_EQ(capture_binding, &key_bindings[BIND_THROTTLE]);
    got = texts();
    EXPECT_NE(std::find(got.begin(), got.end(), "<<PRESS A KEY>>"), got.end());
    bind_capture_cancel();
    for (int i = 0; i < 30; i++)
        menu_key(DOWN, 1);
    EXPECT_EQ(menu_focus, BIND_COUNT);
    // Hover: the mouse inside the row of Rewind focuses it; a click there
    // starts its capture.
    const WidgetRect &r = key_bindings[BIND_REWIND].row;
    widget_set_mouse((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
    EXPECT_EQ(widget_hit_list(menu_hover_rects()), BIND_REWIND + 1);
    menu_focus = BIND_REWIND + 1;
    menu_key(CLICK, 1);
    EXPECT_EQ(capture_binding, &key_bindings[BIND_REWIND]);
    bind_capture_cancel();
    for (int i = 0; i < 30; i++)
        menu_key(UP, 1);
    EXPECT_EQ(menu_focus, 0);
    menu_key(ENTER, 1);
    EXPECT_EQ(menu_page, MENU_PAGE_MAIN);
    menu_show(MENU_PAGE_NONE);
}

// As a player would: the main menu's "Customize Controls", a new key for
// Throttle, and ESC while Front Brake waits for its key.
TEST(BindPage, KeyCaptureThroughCustomizeControls) {
    GameProcess game;
    std::string why;
    if (!game.prepare(&why, true))
        GTEST_SKIP() << why;
    ASSERT_TRUE(game.add_sample_track("rabbithill"));
    std::ofstream(game.home / "config") << "video_mode=Windowed\nxres=640\nyres=480\n";
    ASSERT_TRUE(game.start({"--nosound"}));
    ASSERT_TRUE(game.wait_ready()) << game.errors();
    // Row 7 of the main menu, then row 1 (Throttle) of the page.
    game.keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Return"});
    game.keys({"Down", "Return", "q"});
    game.keys({"Down", "Return", "Escape"});
    EXPECT_EQ(game.quit(), 0) << game.errors();
    std::string config = game.config();
    EXPECT_NE(config.find("\nthrottle_key=(k)Q\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nfront_brake_key=(k)c\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nrear_brake_key=(k)v\n"), std::string::npos) << config;
}

} // namespace
