// Records and functions shared by the window, event and input-device files of
// the platform library. Only kobl/*.cpp (and the library's own tests) include
// this; it names SDL types only through forward declarations.
#pragma once

#include "kobl/kobl.h"

#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

// ---- window, OpenGL context, frames ----

// Option bits copied into each window.
constexpr uint32_t KOBL_WIN_OPT_FULLSCREEN = 1;
constexpr uint32_t KOBL_WIN_OPT_THREADED = 2;

struct KoblInputDevice;

// Bits of KoblWindow::flags.
enum KoblWinFlags : uint8_t {
    KOBL_WINF_MODES = 1,      // may change display modes
    KOBL_WINF_THREADED = 2,   // the threaded option was on
    KOBL_WINF_FULLSCREEN = 4, // fullscreen active
    KOBL_WINF_ALWAYS = 8,     // set in every window
};

struct KoblWindow {
    SDL_Window *sdl;
    void *gl_context;
    KoblFrame frame;
    int32_t client_width;
    int32_t client_height;
    int32_t colour_bits;
    int32_t fullscreen_width;
    int32_t fullscreen_height;
    uint32_t options;
    int32_t closing;
    int32_t switching;
    uint8_t flags;
    // A mode change asked for by kobl_win_request_mode, applied at frame begin.
    int32_t request_pending;
    int32_t request_width;
    int32_t request_height;
    uint32_t request_flags;
    KoblInputDevice *devices;
    int32_t joysticks_up;                 // the SDL joystick subsystem was started for this window
    std::vector<const char *> axis_names; // NULL-terminated once open
    KoblEventRing ring;
    // Keys whose press became an event; only their releases are delivered.
    uint8_t key_down[KOBL_KEY_SCANCODES];
    // The last key press was a system key: the text it types is dropped.
    int32_t text_blocked;
    std::string title;
};

// Applies a pending mode request; 1 when one was applied.
int kobl_win_apply_request(KoblWindow *window);
// Notes that the close button was pressed (kobl_quit_requested turns 1).
void kobl_win_note_close();

// ---- a window lost from outside (kobl_lost.cpp) ----

// Starts watching the window's display (X11 only; nothing elsewhere): the
// window destroyed from outside or the display connection closed marks it
// lost instead of ending the process. Called once the window exists.
void kobl_win_watch(KoblWindow *window);
// Stops watching; called after the window was destroyed and before the video
// subsystem quits. Errors the destroy caused are taken in first.
void kobl_win_unwatch(const KoblWindow *window);
// A window-system message that may tell of the window's destruction.
void kobl_win_watch_event(const KoblWindow *window, const SDL_Event *event);
// 1 once the window or its display connection is gone.
int kobl_win_lost(const KoblWindow *window);
// 1 the first time it is asked after the loss (logged with its reason when
// it was found).
int kobl_win_take_lost(const KoblWindow *window);

// ---- signals ----

// 1 once after SIGINT or SIGTERM arrived (the close event is then due).
int kobl_sig_take_quit();

// ---- clock, event ring, event delivery ----

// Turns every waiting platform message into events of the window's ring,
// stamped with the time of this call.
void kobl_event_pump(KoblWindow *window);
// Translates one platform event stamped (sec, usec) into ring events.
void kobl_event_translate(KoblWindow *window, const SDL_Event *event, int32_t sec, int32_t usec);

// ---- keys, axes, input devices ----

struct KoblInputOps {
    int (*activate_keys)(KoblInputDevice *device);
    int (*acquire)(KoblInputDevice *device);
    void (*release)(KoblInputDevice *device);
    int32_t (*read_axis)(KoblInputDevice *device, int index);
    void (*poll)(KoblInputDevice *device);
    void (*destroy)(KoblInputDevice *device);
};

struct KoblInputDevice {
    KoblInputDevice *next;
    KoblWindow *window;
    std::string name;
    uint32_t id;
    int32_t open_axes;
    int32_t keys_active;
    int32_t key_count;
    int32_t axis_count;
    const KoblInputOps *ops;
    int32_t acquired;
    // Joysticks: the SDL joystick and its instance id.
    void *joystick;
    int32_t instance_id;
    // Relative devices (the mouse): motion since the last read per axis.
    int32_t motion[2];
    std::vector<uint8_t> buttons;
};

struct KoblAxis {
    KoblInputDevice *device;
    int32_t index;
};

// Finds a device of the window by exact name; NULL when none.
KoblInputDevice *kobl_dev_find(KoblWindow *window, const char *name);
// Finds the device whose id equals id; NULL when none.
KoblInputDevice *kobl_dev_find_id(KoblWindow *window, uint32_t id);
// Sets up the cursor device and the joysticks, collects the axis names and
// adds the default aliases. Called once the window exists.
void kobl_dev_setup(KoblWindow *window);
// Releases and destroys every device of the window; the list becomes empty.
void kobl_dev_close_all(KoblWindow *window);
// Polls every device whose buttons are active.
void kobl_dev_poll_active(KoblWindow *window);
// A joystick button change from the platform, stamped (sec, usec).
void kobl_dev_joy_button(KoblWindow *window, int32_t instance_id, int button, int pressed,
                         int32_t sec, int32_t usec);
// A mouse button change (0 left, 1 right, 2 middle) for the relative mouse device.
void kobl_dev_mouse_button(KoblWindow *window, int button, int pressed, int32_t sec, int32_t usec);
// Mouse motion from the platform (for the relative mouse device).
void kobl_dev_mouse_motion(KoblWindow *window, int32_t dx, int32_t dy);
// Adds the default cursor button aliases (once per run).
void kobl_in_default_cursor_aliases();
// The target of the name's alias, else the name itself.
const char *kobl_in_alias_target(const char *name);
