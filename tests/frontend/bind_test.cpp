// Control bindings: configuration values parsed into key or axis bindings
// and formatted back, and the default rider-control table.
#include "frontend/bind.h"

#include <gtest/gtest.h>

#include <string>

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
        {"", "", nullptr, 0.0f, 1.0f},
    };
    for (const ParseCase &c : cases) {
        // Start from an axis binding so that every field has to be reset.
        KeyBinding b{"test_key", "Test", nullptr, 7, "old axis", nullptr, -1.0f, -2.0f};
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
    KeyBinding b{"test_key", "Test", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f};
    char out[128];
    bind_format(&b, out, sizeof out);
    EXPECT_STREQ(out, ""); // neither: no line is written
    bind_parse(&b, "right ctrl");
    bind_format(&b, out, sizeof out);
    EXPECT_STREQ(out, "(k)right ctrl");
    bind_parse(&b, "(-0.0625,-0.9375)Joystick1 axis 1");
    bind_format(&b, out, sizeof out);
    EXPECT_STREQ(out, "(-0.062500,-0.937500)Joystick1 axis 1");
    KeyBinding back{"test_key", "Test", nullptr, 0, nullptr, nullptr, 0.0f, 1.0f};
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

} // namespace
