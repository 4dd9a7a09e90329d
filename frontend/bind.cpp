// Control bindings: the twenty binding records with their default keys, the
// rider-control table and the binding of names to platform codes and axes.
// The records live for the whole run; axes are opened at start-up.
#include "frontend/bind.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

KeyBinding key_bindings[BIND_COUNT] = {
    {"throttle_key", "Throttle", "x", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"front_brake_key", "Front Brake", "c", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"rear_brake_key", "Rear Brake", "v", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"left_key", "Left", "left", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"right_key", "Right", "right", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"clutch_key", "Clutch", "z", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"upshift_key", "Upshift", "up", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"downshift_key", "Downshift", "down", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"dab_key", "Sit/Dab", "right ctrl", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"back_up_key", "Back up", "b", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"lean_forward_key", "Lean Forward", "n", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"lean_backward_key", "Lean Backward", "m", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"pause_key", "Pause", "pause", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"step_key", "Step", ".", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"rewind_key", "Rewind", "\\", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"skip_key", "Skip", "/", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"prev_key", "Previous Bike", "[", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"next_key", "Next Bike", "]", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"console_key", "Chat", "t", 0, nullptr, nullptr, 0.0f, 1.0f},
    {"screenshot_key", "Screenshot", "s", 0, nullptr, nullptr, 0.0f, 1.0f},
};

RiderControlBinding rider_control_bindings[BIND_RIDER_CONTROLS + 1];

static const RiderControlBinding default_table[BIND_RIDER_CONTROLS + 1] = {
    {&key_bindings[BIND_LEFT], CONTROL_STEER, 1.0f, 0.0f},
    {&key_bindings[BIND_RIGHT], CONTROL_STEER, -1.0f, 0.0f},
    {&key_bindings[BIND_THROTTLE], CONTROL_THROTTLE, 1.0f, 0.0f},
    {&key_bindings[BIND_FRONT_BRAKE], CONTROL_FRONT_BRAKE, 1.0f, 0.0f},
    {&key_bindings[BIND_REAR_BRAKE], CONTROL_REAR_BRAKE, 1.0f, 0.0f},
    {&key_bindings[BIND_UPSHIFT], CONTROL_SHIFT, 1.0f, 0.0f},
    {&key_bindings[BIND_DOWNSHIFT], CONTROL_SHIFT, -1.0f, 0.0f},
    {&key_bindings[BIND_CLUTCH], CONTROL_CLUTCH, 1.0f, 0.0f},
    {&key_bindings[BIND_DAB], CONTROL_DAB, 1.0f, 0.0f},
    {&key_bindings[BIND_BACK_UP], CONTROL_BACK_UP, 1.0f, 0.0f},
    {&key_bindings[BIND_LEAN_FORWARD], CONTROL_LEAN, -1.0f, 0.0f},
    {&key_bindings[BIND_LEAN_BACKWARD], CONTROL_LEAN, 1.0f, 0.0f},
    {nullptr, CONTROL_STEER, 0.0f, 0.0f},
};

static void open_binding(KoblWindow *window, KeyBinding *b);

void bind_reset_table() {
    for (int32_t i = 0; i <= BIND_RIDER_CONTROLS; i++)
        rider_control_bindings[i] = default_table[i];
}

void bind_open_all(KoblWindow *window) {
    for (int32_t i = 0; rider_control_bindings[i].binding; i++) {
        open_binding(window, rider_control_bindings[i].binding);
        rider_control_bindings[i].state = 0.0f;
    }
    for (int32_t id = BIND_PAUSE; id < BIND_COUNT; id++)
        open_binding(window, &key_bindings[id]);
}

void bind_close_axes() {
    for (int32_t id = BIND_PAUSE; id < BIND_COUNT; id++) {
        kobl_in_axis_close(key_bindings[id].axis);
        key_bindings[id].axis = nullptr;
    }
    for (int32_t i = 0; rider_control_bindings[i].binding; i++) {
        KeyBinding *b = rider_control_bindings[i].binding;
        kobl_in_axis_close(b->axis);
        b->axis = nullptr;
    }
}

int bind_parse(KeyBinding *b, const char *text) {
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        text++;
    kobl_in_axis_close(b->axis);
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = nullptr;
    b->axis = nullptr;
    b->axis_min = 0.0f;
    b->axis_max = 1.0f;
    // A range that is not two finite numbers makes the whole text a key name.
    float lo = 0.0f, hi = 0.0f;
    const char *close = std::strchr(text, ')');
    if (text[0] == '(' && close && std::sscanf(text, "(%f,%f", &lo, &hi) == 2 &&
        std::isfinite(lo) && std::isfinite(hi)) {
        b->axis_min = lo;
        b->axis_max = hi;
        b->axis_name = kobl_intern(close + 1);
        return 1;
    }
    b->key_name = kobl_intern(std::strncmp(text, "(k)", 3) == 0 ? text + 3 : text);
    return 1;
}

void bind_format(const KeyBinding *b, char *out, int size) {
    if (b->key_name)
        std::snprintf(out, size, "(k)%s", b->key_name);
    else if (b->axis_name)
        std::snprintf(out, size, "(%f,%f)%s", b->axis_min, b->axis_max, b->axis_name);
    else if (size > 0)
        out[0] = 0;
}

static void open_binding(KoblWindow *window, KeyBinding *b) {
    if (b->key_name) {
        if (!kobl_in_bind_key(window, &b->key_code, b->key_name))
            b->key_code = 0;
    } else if (b->axis_name) {
        b->axis = kobl_in_axis_open(window, b->axis_name);
    }
}
