// Main program: start-up, the main loop with its fixed ticks and the
// shut-down. Owns the game window, the sound output and the loop's frame
// statistics for the whole run; depends on every layer below it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kobl/kobl.h"

struct ClassEntry;
struct KoblWindow;
struct KoblSoundDevice;

// Largest frame step one pass may simulate, in seconds.
constexpr double MAIN_STEP_CAP = 0.125;
// Ticks one pass runs with "--warp".
constexpr int32_t MAIN_WARP_TICKS = 100;
// Buckets of fps_histogram.
constexpr int32_t MAIN_HISTOGRAM_BUCKETS = 8;
// Tries of the first frame while waiting for the client area, and the pause
// between them in microseconds.
constexpr int32_t MAIN_CLIENT_WAIT_TRIES = 162;
constexpr int32_t MAIN_CLIENT_WAIT_USEC = 62500;
// Sample rate and sample frames per tick of the "--record-audio" recording.
constexpr int32_t MAIN_AUDIO_RATE = 88320;
constexpr int32_t MAIN_AUDIO_FRAMES = MAIN_AUDIO_RATE / 128;

// Textures of the heads-up display: tachometer, shifter, pit board, title.
constexpr int32_t MAIN_HUD_IMAGES = 4;
// Index of the title image ("!@title.ppm") among them.
constexpr int32_t MAIN_HUD_TITLE = 3;

// Screen mode of a frame.
enum ViewMode : int32_t {
    VIEW_RIDER = 0,   // first person from the viewed rider
    VIEW_EDITOR = 2,  // the track editor screen
    VIEW_CHASE = 3,   // third-person chase camera
    VIEW_FREE = 4,    // free-flying camera
    VIEW_LOADING = 5, // no track loaded
};

// What the frame-step rules ask for after one measurement.
struct MainFrameStep {
    double sleep; // seconds to sleep before the step is taken (0 = none)
    double step;  // seconds of game time for this pass; < 0: sleep, measure again, ask again
};

// The frame-step rules for a measured frame time dt (seconds): offline with
// lock_fps > 0 a fixed 1/lock_fps paced by a sleep; else offline with warp
// MAIN_WARP_TICKS ticks at once; else dt capped at MAIN_STEP_CAP, with a
// sleep and a new measurement while less than one tick has passed.
MainFrameStep main_frame_step(double dt, double lock_fps, bool warp, bool online);
// Online drift correction: the factor for the frame step when the client is
// d seconds behind the server (negative: ahead); before_drop while the
// race has not reached the gate drop.
double main_drift_factor(double d, bool before_drop);
// Bucket of fps_histogram for a frame time dt: the smallest i in 0..6 with
// dt < 2^i ticks, else 7.
int32_t main_histogram_bucket(double dt);

// Event horizon of a tick, in microseconds of the platform clock: now minus
// the game time still to be simulated after that tick (play_clock - tick_clock).
int64_t main_tick_horizon_usec(int64_t now_usec, double play_clock, double tick_clock);

// The local rider's control values of one tick, in the order they are set.
struct MainRiderInputs {
    float steering;
    float front_brake;
    float rear_brake;
    float throttle;
    float dab;
    float back_up;
    float lean;
    float clutch;
    int32_t shift; // +1 up, -1 down, 0 none
};
// The "Sticky Sit/Dab" toggle and the sit/dab total of the previous tick.
struct MainStickyDab {
    int32_t on;
    float previous;
};
// Turns one tick's control totals (indexed by RiderControlId of bind.h) into
// the rider's controls: steering negated when reversed; with sticky the
// sit/dab toggle flips each time its total rises to 0.5 or more; the clutch
// follows its lever at once when pulled but is let out at most 4 per second
// from present_clutch; shift beyond +-0.5 gives one gear up or down.
MainRiderInputs main_rider_inputs(const float *totals, float present_clutch, bool reversed,
                                  bool sticky, MainStickyDab *latch);
// Sets the controls of the viewed rider from one tick's totals when this
// computer's player drives it (nothing otherwise); in a time trial a held
// back-up restarts the attempt when "Backing Up Aborts Attempt" is Yes.
void main_apply_rider_controls(const float *totals);
// The classification entry next to the viewed slot in direction -1 (the
// rider ahead) or +1 (behind), clamped to the list; a viewed slot not in the
// list counts as just behind its end. -1 for an empty list.
int32_t main_pick_bike(const ClassEntry *list, int32_t count, int32_t viewed, int32_t direction);
// Moves the code of each slot i to slot (i + 1) mod count.
void main_rotate_lineup(int32_t *codes, int32_t count);

// The main program's state below is written only by the main program's files
// (start-up, main loop and shut-down).
// The game window (NULL until it opens) and the sound output (NULL = silent).
extern KoblWindow *game_window;
extern KoblSoundDevice *sound_device;

// Smallest and largest frame step seen (the heads-up display reads and
// resets them) and the frame-time histogram.
extern double frame_step_min;
extern double frame_step_max;
extern int32_t fps_histogram[MAIN_HISTOGRAM_BUCKETS];

// The fixed menu keys, bound by name at start-up.
enum MenuKey : int32_t {
    MENU_KEY_UP,
    MENU_KEY_DOWN,
    MENU_KEY_LEFT,
    MENU_KEY_RIGHT,
    MENU_KEY_ENTER,
    MENU_KEY_KEYPAD_ENTER,
    MENU_KEY_ESC,
    MENU_KEY_PAUSE,
    MENU_KEY_CURSOR_LEFT,
    MENU_KEY_CURSOR_RIGHT,
    MENU_KEY_PAGE_UP,
    MENU_KEY_PAGE_DOWN,
    MENU_KEY_COUNT
};
// Their event codes (0 when a name did not bind).
extern int32_t menu_keys[MENU_KEY_COUNT];

// Size of each Video Mode choice: (0, 0) for "Default Fullscreen" and
// "Windowed", then the listed display modes.
struct VideoMode {
    int32_t width;
    int32_t height;
};
extern std::vector<VideoMode> video_modes;
// Fills video_modes and the Video Mode choice texts from the display modes of
// the desktop's colour depth.
void main_list_video_modes();

// Number of the next screenshot; 0 until the first screenshot of the run.
extern int32_t screenshot_next;
// The largest n of the names "screenshot<n>.<any extension>" (0 for none).
int32_t main_screenshot_largest(const char *const *names);
// The number of the screenshot to be saved now: the first of the run comes
// after the largest one in the file index, the others count on.
int32_t main_screenshot_take_number();
// The screenshot key: the next drawn frame is saved before it is shown.
void main_request_screenshot();
// Saves the frames asked for (the drawn frame, before the buffer swap).
void main_take_pending_screenshots();
// Saves the window as "@screenshot%03d.png" and says so on the message lines.
void main_save_screenshot();
// The rewind (-1) and skip (+1) keys: moves a demo played back on its own by
// seconds; a seek that cannot be made changes nothing.
void main_demo_seek(double seconds);

extern uint32_t hud_images[MAIN_HUD_IMAGES];

// The demos of the data ("demos/*.qvdemo") and their display names.
extern std::vector<std::string> demo_paths;
extern std::vector<std::string> demo_names;
extern int32_t demo_count;

// The whole program: start-up, main loop, shut-down. Returns the exit status.
int main_run(int argc, char **argv);
