// Control bindings: the twenty binding records with their default keys, the
// rider-control table, the binding of names to platform codes and axes, and
// the capture of a new key or axis. The records live for the whole run; axes
// are opened at start-up and by a capture.
#include "frontend/bind.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/util.h"

// A running capture: the watched axes' names (owned by the window) and one
// opened handle per name, NULL where an axis was not opened or is ignored.
struct BindCapture {
    // Ended by a NULL entry; bind_capture_start counts up to it.
    const char *const *names;
    // Heap array of count slots, allocated by bind_capture_start and freed by end_capture. Slot i
    // goes with names[i], so an axis that isn't watched keeps its slot as NULL.
    KoblAxis **axes;
    int32_t count;
    // The one field end_capture leaves alone, so the setting outlasts each capture.
    int32_t verbosity;
};

static BindCapture capture;
// Non-NULL is what marks a capture as running; the capture functions test this pointer and not the
// fields of capture.
KeyBinding *capture_binding = nullptr;

// Must stay in BindId order, because bind_defaults copies by position while the rest of the code
// indexes key_bindings by BindId. Key codes are 0 here and get their value in bind_open_all.
static const KeyBinding default_bindings[BIND_COUNT] = {
    {"throttle_key", "Throttle", "x", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"front_brake_key", "Front Brake", "c", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"rear_brake_key", "Rear Brake", "v", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"left_key", "Left", "left", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"right_key", "Right", "right", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"clutch_key", "Clutch", "z", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"upshift_key", "Upshift", "up", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"downshift_key", "Downshift", "down", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"dab_key", "Sit/Dab", "right ctrl", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"back_up_key", "Back up", "b", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"lean_forward_key", "Lean Forward", "n", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"lean_backward_key", "Lean Backward", "m", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"pause_key", "Pause", "pause", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"step_key", "Step", ".", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"rewind_key", "Rewind", "\\", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"skip_key", "Skip", "/", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"prev_key", "Previous Bike", "[", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"next_key", "Next Bike", "]", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"console_key", "Chat", "t", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
    {"screenshot_key", "Screenshot", "s", 0, nullptr, nullptr, 0.0f, 1.0f, {-1, -1, -1, -1}},
};
KeyBinding key_bindings[BIND_COUNT];
// The records hold their defaults before any other code runs.
static const bool bindings_ready = (bind_defaults(), true);

// All zero until bind_reset_table fills it. Until then the first binding is NULL and the loops
// over the table end at once, so the table has to be filled before bind_open_all.
RiderControlBinding rider_control_bindings[BIND_RIDER_CONTROLS + 1];

// Opposite keys share one control with opposite signs, such as left +1 and right -1 on
// CONTROL_STEER. Entries point at their records, so their order is free, but they must cover the
// ids below BIND_PAUSE: bind_open_all and bind_close_axes reach those only through this table. The
// NULL entry ends the loops.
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
static void end_capture();

void bind_defaults() {
    (void)bindings_ready;
    // The axis is closed before the copy, since the copy overwrites the handle with NULL. In the
    // static-initialisation run the records are still zeroed, so no axis is open yet.
    for (int32_t i = 0; i < BIND_COUNT; i++) {
        kobl_in_axis_close(key_bindings[i].axis);
        key_bindings[i] = default_bindings[i];
    }
}

void bind_key_event(int32_t code, int pressed) {
    for (int32_t i = 0; rider_control_bindings[i].binding; i++) {
        // No break after a match: one key may drive several controls, and each of them gets the
        // state.
        if (rider_control_bindings[i].binding->key_code == code)
            rider_control_bindings[i].state = pressed ? 1.0f : 0.0f;
    }
}

void bind_reset_table() {
    // The bound is inclusive so that the ending NULL entry is copied too.
    for (int32_t i = 0; i <= BIND_RIDER_CONTROLS; i++)
        rider_control_bindings[i] = default_table[i];
}

void bind_open_all(KoblWindow *window) {
    for (int32_t i = 0; rider_control_bindings[i].binding; i++) {
        open_binding(window, rider_control_bindings[i].binding);
        // A control starts released, whatever state it held before.
        rider_control_bindings[i].state = 0.0f;
    }
    // Ids from BIND_PAUSE on are the game keys, which have no entry in the rider-control table.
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
        // Clearing the handle makes bind_read_axes skip this control, which then keeps its last
        // state.
        b->axis = nullptr;
    }
}

// Resets b to neither key nor axis, then fills in one of the two, so a record never holds both.
// Only names and range are set here; the key code stays 0 and the axis closed until bind_open_all.
// For example "(0.5,1)X" gives range 0.5 to 1 and axis "X", while "(k)x" and "x" both give key
// "x".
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
    // The range test comes before the "(k)" test, and "(k)" can't pass it because "k" is no
    // number. A range such as "(0.5,0.5)X" has no width, so bind_axis_state could not divide by
    // it.
    if (text[0] == '(' && close && std::sscanf(text, "(%f,%f", &lo, &hi) == 2 &&
        std::isfinite(lo) && std::isfinite(hi) && std::fabs(hi - lo) >= BIND_AXIS_EPSILON) {
        b->axis_min = lo;
        b->axis_max = hi;
        b->axis_name = kobl_intern(close + 1);
        return 1;
    }
    // The prefix is optional, which lets the plain names in default_bindings and the output of
    // bind_format name the same key.
    b->key_name = kobl_intern(std::strncmp(text, "(k)", 3) == 0 ? text + 3 : text);
    return 1;
}

// Inverse of bind_parse. The "(k)" prefix keeps a key name that itself begins with "(" from being
// read as a range. A captured positive axis "X" is written as "(0.062500,0.937500)X".
void bind_format(const KeyBinding *b, char *out, int size) {
    if (b->key_name)
        std::snprintf(out, size, "(k)%s", b->key_name);
    else if (b->axis_name)
        std::snprintf(out, size, "(%f,%f)%s", b->axis_min, b->axis_max, b->axis_name);
    else if (size > 0)
        out[0] = 0;
}

KeyBinding *bind_find(const char *config_key) {
    for (KeyBinding &b : key_bindings) {
        // Exact, case-sensitive match; a NULL config_key matches nothing.
        if (config_key && std::strcmp(config_key, b.config_key) == 0)
            return &b;
    }
    return nullptr;
}

// With range 0.0625 to 0.9375, raw 16384 is position 0.5 and gives (0.5 - 0.0625) / 0.875 = 0.5.
// With the negated range, raw -32768 gives -0.9375 / -0.875, about 1.07, which is cut to 1.
float bind_axis_state(const KeyBinding *b, int32_t raw) {
    float span = b->axis_max - b->axis_min;
    // Written as a negated comparison so that a NaN span also ends in 0; the test on v below works
    // the same way.
    if (!(std::fabs(span) >= BIND_AXIS_EPSILON))
        return 0.0f;
    float v = (static_cast<float>(raw) / BIND_AXIS_FULL - b->axis_min) / span;
    if (!(v > 0.0f))
        return 0.0f;
    return v > 1.0f ? 1.0f : v;
}

void bind_read_axes() {
    for (int32_t i = 0; rider_control_bindings[i].binding; i++) {
        RiderControlBinding &rc = rider_control_bindings[i];
        // Bindings without an open axis are skipped, so a key's state from bind_key_event survives
        // this call.
        if (rc.binding->axis)
            rc.state = bind_axis_state(rc.binding, kobl_in_axis_read(rc.binding->axis));
    }
}

void bind_value_text(const KeyBinding *b, char *out, int size) {
    if (size <= 0)
        return;
    // Tested first, because the record keeps its old key or axis while the capture waits. The
    // precisions below fit BIND_TEXT_SIZE: 1023 characters plus the NUL, or 1000 plus the
    // direction suffix.
    if (b == capture_binding)
        std::snprintf(out, size, "%s", "<<PRESS A KEY>>");
    else if (b->key_name)
        std::snprintf(out, size, "%.1023s", b->key_name);
    else if (b->axis_name)
        std::snprintf(out, size, "%.1000s %s", b->axis_name,
                      b->axis_max < 0.0f ? "(Negative)" : "(Positive)");
    else
        std::snprintf(out, size, "%s", "None");
}

void bind_set_verbosity(int32_t verbosity) {
    capture.verbosity = verbosity;
}

void bind_capture_start(KoblWindow *window, KeyBinding *b) {
    if (capture_binding)
        end_capture();
    // Set only after a running capture has ended, since end_capture clears it.
    capture_binding = b;
    capture.names = kobl_in_axis_names(window);
    if (capture.verbosity > 0)
        kobl_log("Watching pots\n");
    int32_t n = 0;
    while (capture.names && capture.names[n])
        n++;
    capture.count = n;
    capture.axes = nullptr;
    // Without axes the capture still runs and waits for a key.
    if (n == 0)
        return;
    capture.axes = static_cast<KoblAxis **>(util_xmalloc(sizeof(KoblAxis *) * size_t(n)));
    for (int32_t i = 0; i < n; i++) {
        KoblAxis *axis = kobl_in_axis_open(window, capture.names[i]);
        // An axis resting far from centre, such as one reading -32768 when idle, would otherwise
        // win in bind_capture_axes before the user touched anything. The limit is a raw value of
        // 16384 either way.
        if (axis && std::abs(kobl_in_axis_read(axis)) > int32_t(BIND_AXIS_FULL / 2)) {
            if (capture.verbosity > 0)
                kobl_log("\t%s Ignored (not centered)\n", capture.names[i]);
            kobl_in_axis_close(axis);
            axis = nullptr;
        } else if (capture.verbosity > 0) {
            kobl_log("\t%s %s\n", capture.names[i], axis ? "Ok" : "Failed");
        }
        capture.axes[i] = axis;
    }
}

// Releases are not taken, so letting go of the key that started the capture doesn't disturb it.
int bind_capture_event(KoblWindow *window, int32_t code, int pressed) {
    KeyBinding *b = capture_binding;
    if (!b || !pressed)
        return 0;
    int32_t esc = 0;
    // The code of ESC is looked up by name at each press, and a failed lookup means that no press
    // counts as ESC.
    bool is_esc = kobl_in_bind_key(window, &esc, "esc") && code == esc;
    const char *name = is_esc ? nullptr : kobl_in_key_name(window, code);
    // A press without a name could not be saved or shown, so it is swallowed and the capture goes
    // on.
    if (!is_esc && !name)
        return 1;
    if (!is_esc) {
        // The old axis is dropped so that the record holds a key only. Its range may stay, as the
        // range is read only for axis bindings.
        kobl_in_axis_close(b->axis);
        b->axis = nullptr;
        b->axis_name = nullptr;
        b->key_name = name;
        b->key_code = code;
    }
    end_capture();
    return 1;
}

void bind_capture_axes() {
    KeyBinding *b = capture_binding;
    if (!b)
        return;
    int32_t best = -1;
    float best_value = 0.0f;
    for (int32_t i = 0; i < capture.count; i++) {
        if (!capture.axes[i])
            continue;
        float v = static_cast<float>(kobl_in_axis_read(capture.axes[i])) / BIND_AXIS_FULL;
        // Strict comparison, so of two equally deflected axes the first in the list wins.
        if (std::fabs(v) > BIND_CAPTURE_DEFLECTION && std::fabs(v) > std::fabs(best_value)) {
            best = i;
            best_value = v;
        }
    }
    // Nothing was moved far enough; the capture keeps waiting for the next tick.
    if (best < 0)
        return;
    kobl_in_axis_close(b->axis);
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = capture.names[best];
    b->axis = capture.axes[best];
    // The open handle now belongs to b. Emptying the slot keeps end_capture from closing the axis
    // that was just bound.
    capture.axes[best] = nullptr;
    // A reading of -0.8 gives range -0.0625 to -0.9375, so the same position then maps to -0.7375
    // / -0.875, about 0.84.
    float sign = best_value < 0.0f ? -1.0f : 1.0f;
    b->axis_min = sign * BIND_CAPTURE_MIN;
    b->axis_max = sign * BIND_CAPTURE_MAX;
    end_capture();
}

void bind_capture_cancel() {
    if (capture_binding)
        end_capture();
}

// Closes every watched axis still held, frees the list and clears the
// capture.
static void end_capture() {
    for (int32_t i = 0; i < capture.count; i++)
        kobl_in_axis_close(capture.axes[i]);
    // The list may be NULL when the window had no axes; free accepts that.
    std::free(capture.axes);
    capture.axes = nullptr;
    capture.names = nullptr;
    capture.count = 0;
    capture_binding = nullptr;
    if (capture.verbosity > 0)
        kobl_log("Done watching pots\n");
}

// Overwrites the axis handle, so b must have no open axis on entry; bind_parse and bind_close_axes
// leave it that way.
static void open_binding(KoblWindow *window, KeyBinding *b) {
    if (b->key_name) {
        // A name the platform doesn't know leaves code 0, the same as an unbound key.
        if (!kobl_in_bind_key(window, &b->key_code, b->key_name))
            b->key_code = 0;
    } else if (b->axis_name) {
        b->axis = kobl_in_axis_open(window, b->axis_name);
    }
}
