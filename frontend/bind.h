// Control bindings: the twenty key or axis bindings of the rider controls
// and the game keys, bound to platform codes at start-up, and the table that
// turns the first twelve into rider-control totals. Static records for the run.
#pragma once

#include <cstdint>

#include "frontend/widget.h"
#include "kobl/kobl.h"

struct KoblAxis;
struct KoblWindow;

// One binding: a key or an axis with its range, never both.
struct KeyBinding {
    const char *config_key; // key in "@config"
    const char *label;      // text on the Customize Controls page
    const char *key_name;   // interned platform key name, NULL = no key
    int32_t key_code;       // code of key_name, 0 until bound
    const char *axis_name;  // interned platform axis name, NULL = no axis
    KoblAxis *axis;         // the opened axis, NULL when closed or absent
    float axis_min;         // axis positions (-1..1) that map to 0 and 1
    float axis_max;
    WidgetRect row; // where its row of the Customize Controls page was drawn
};

// The bindings in the order of the configuration file.
enum BindId : int32_t {
    BIND_THROTTLE,
    BIND_FRONT_BRAKE,
    BIND_REAR_BRAKE,
    BIND_LEFT,
    BIND_RIGHT,
    BIND_CLUTCH,
    BIND_UPSHIFT,
    BIND_DOWNSHIFT,
    BIND_DAB,
    BIND_BACK_UP,
    BIND_LEAN_FORWARD,
    BIND_LEAN_BACKWARD,
    BIND_PAUSE,
    BIND_STEP,
    BIND_REWIND,
    BIND_SKIP,
    BIND_PREV,
    BIND_NEXT,
    BIND_CONSOLE,
    BIND_SCREENSHOT,
    BIND_COUNT
};

// Rider controls, the indexes of ControlTotals.
enum RiderControlId : int32_t {
    CONTROL_STEER,
    CONTROL_THROTTLE,
    CONTROL_FRONT_BRAKE,
    CONTROL_REAR_BRAKE,
    CONTROL_SHIFT,
    CONTROL_CLUTCH,
    CONTROL_DAB,
    CONTROL_BACK_UP,
    CONTROL_LEAN,
    CONTROL_COUNT
};

// One entry of the rider-control binding table.
struct RiderControlBinding {
    KeyBinding *binding;
    RiderControlId control;
    float sign;
    float state; // 1 while the key is down, or the mapped axis position 0..1
};

constexpr int32_t BIND_RIDER_CONTROLS = 12;
// Axis ranges whose ends are closer than this are no axis binding.
constexpr float BIND_AXIS_EPSILON = 1e-4f;
// Full deflection of an axis value, and the share beyond which a capture
// takes an axis (also the most an axis may be off centre to be watched).
constexpr float BIND_AXIS_FULL = 32768.0f;
constexpr float BIND_CAPTURE_DEFLECTION = 0.5f;
// Range a captured axis gets for a positive deflection (negated for a
// negative one).
constexpr float BIND_CAPTURE_MIN = 0.0625f;
constexpr float BIND_CAPTURE_MAX = 0.9375f;
// Longest value text of a binding row, NUL included.
constexpr int32_t BIND_TEXT_SIZE = 1024;

// The game keys' bindings: written only by the bindings module (bind_parse
// from the configuration, bind_open_all, bind_close_axes).
extern KeyBinding key_bindings[BIND_COUNT];
// The binding a capture is waiting for, NULL when none runs; written only by
// the capture functions of the bindings module.
extern KeyBinding *capture_binding;
// The rider-control table, a copy made at start-up (bind_reset_table), ended
// by an entry whose binding is NULL. Written only by the bindings module; the
// main loop reports key events through bind_key_event and reads the states.
extern RiderControlBinding rider_control_bindings[BIND_RIDER_CONTROLS + 1];

// Every binding back to its default key (open axes closed).
void bind_defaults();
// Sets the state of every rider control bound to key code: 1 pressed, 0 released.
void bind_key_event(int32_t code, int pressed);

// Copies the default rider-control table (states 0).
void bind_reset_table();
// Binds every key binding to its code, opens the axis of every axis binding
// (rider controls, then the game keys) and zeroes the control states.
void bind_open_all(KoblWindow *window);
// Closes the axes of the game-key bindings and of the rider controls.
void bind_close_axes();
// Parses a configuration value into b, leading blanks skipped: "(min,max)axis"
// (the name is what follows the first ")"), else "(k)name" or a bare key
// name; a range that does not read as two finite numbers at least
// BIND_AXIS_EPSILON apart is part of a key name. Closes an open axis of b.
// Returns 1.
int bind_parse(KeyBinding *b, const char *text);
// The configuration value of b, empty when it has neither key nor axis.
void bind_format(const KeyBinding *b, char *out, int size);
// The binding with this configuration key, NULL when none.
KeyBinding *bind_find(const char *config_key);
// State 0..1 of an axis binding for a raw axis value: the range maps the
// axis linearly either way; 0 for a range narrower than BIND_AXIS_EPSILON.
float bind_axis_state(const KeyBinding *b, int32_t raw);
// Every rider-control binding with an open axis takes its state from it.
void bind_read_axes();
// The value text of a Customize Controls row: "<<PRESS A KEY>>" while b is
// captured, else the key name, else the axis name and "(Negative)" or
// "(Positive)", else "None".
void bind_value_text(const KeyBinding *b, char *out, int size);

// Binding capture. Starts waiting for a new key or axis for b: every
// absolute joystick axis of window is opened and watched, except those more
// than half deflected now. A running capture is ended first.
void bind_capture_start(KoblWindow *window, KeyBinding *b);
// Offers one event to a running capture; 1 when it took it (every press
// while a capture runs). ESC ends the capture without change; another press
// with a key name becomes the binding's key (its axis closed).
int bind_capture_event(KoblWindow *window, int32_t code, int pressed);
// After a tick's events: the watched axis deflected most beyond one half
// becomes the binding's axis (its old axis closed first), with the range
// BIND_CAPTURE_MIN..BIND_CAPTURE_MAX, negated for a negative deflection.
void bind_capture_axes();
// Ends a running capture without change (closes the watched axes).
void bind_capture_cancel();
// Sets the verbosity of the capture's log lines (0 = none).
void bind_set_verbosity(int32_t verbosity);

// The Customize Controls page (bind_page.cpp). One row: the label, then the
// value box (bind_value_text), focused or not; stores the row's rectangle.
void bind_draw_row(KeyBinding *b, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale, float width,
                   float align, float split);
// Installs the page's drawing, keys and hover rows in the menu system; its
// captures are for window.
void bind_menu_register(KoblWindow *window);
