// KOBL: the platform library. The game's one interface to the operating
// system: log and options, window and OpenGL context, clock and input events,
// keys, axes and input devices, sound voices. No SDL or OpenAL type appears
// here; the game sees only these records, its own key codes and events.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- log, options, message box ----

// Longest option name looked up in KOBL_OPTIONS; longer names are cut.
constexpr int KOBL_OPTION_NAME_MAX = 60;
// Longest message box text in characters; longer texts are cut.
constexpr int KOBL_MSGBOX_TEXT_MAX = 1023;
// Size of a buffer that holds one log stamp "[h:mm:ss.cc] " and its NUL.
constexpr int KOBL_LOG_STAMP_SIZE = 32;

// Writes a stamped, flushed message to the log file; returns the characters
// of the message written, 0 without a log file. The first call of the run
// opens the log named by KOBL_LOGFILE, or by a first message of the form
// "KOBL_LOGFILE=<name>" (the hand-over, not logged itself; KOBL_LOGFILE wins).
// A name beginning ">>" appends, ">" or no prefix truncates. Apart from the
// opening it takes no lock: lines of several threads may interleave.
[[gnu::format(printf, 1, 2)]] int kobl_log(const char *format, ...);
// Formats the log stamp for a clock value into out (at least
// KOBL_LOG_STAMP_SIZE bytes): "[%d:%02d:%02d.%02d] ", hours not wrapped.
void kobl_log_stamp(char *out, int32_t sec, int32_t usec);
// Logs "Error: <text>" and keeps the pointer (not a copy) as the last error.
void kobl_error(const char *text);
// The last text given to kobl_error, "Unknown" before any.
const char *kobl_last_error();
// Item "[name:value]" of KOBL_OPTIONS as 0 or 1 ("yes"/"on", "no"/"off");
// absent: def; another value logs "unrecognized setting for <name>" and gives def.
int kobl_option_bool(const char *name, int def);
// Item "[name:value]" of KOBL_OPTIONS as a decimal integer (strtol rules, the
// closing "]" not required); absent: def; no digits: logged, def.
int kobl_option_int(const char *name, int def);
// Shows a modal message box with an OK button and waits until it is closed.
// The text is formatted into at most KOBL_MSGBOX_TEXT_MAX characters; title
// and text also go to standard error. No box is shown when KOBL_OPTIONS holds
// "[msgbox:off]" or no display can be opened. Returns 1 when a box was shown
// and closed, 0 when only standard error got the message.
[[gnu::format(printf, 2, 3)]] int kobl_win_message_box(const char *title, const char *format, ...);
// The message box's line alone, for programs without a display: "<title>:
// <text>" flushed to standard error, the text formatted into at most
// KOBL_MSGBOX_TEXT_MAX characters. Needs no window library.
[[gnu::format(printf, 2, 3)]] void kobl_stderr_message(const char *title, const char *format, ...);

// ---- window, OpenGL context, frames ----

// Open and mode-request flag: start (or go) fullscreen. The low byte of the
// open flags holds the colour bits.
constexpr uint32_t KOBL_WIN_FULLSCREEN = 0x200;
constexpr uint32_t KOBL_WIN_COLOUR_BITS_MASK = 0xff;
// Most entries a display-mode list holds, its all-zero end entry included.
constexpr int KOBL_DISPLAY_MODES_MAX = 256;

// One display mode; lists end with an all-zero entry. bits: 8, 15, 16, 24 or 32.
struct KoblDisplayMode {
    int32_t width;
    int32_t height;
    int32_t bits;
};

// One mode as the display driver reports it, before duplicates are merged.
struct KoblDriverMode {
    int32_t width;
    int32_t height;
    int32_t bits;
    int32_t refresh;
};

// The frame being drawn, valid from a successful kobl_win_begin_frame to
// kobl_win_end_frame. For OpenGL pixels is NULL and pitch 0; width and height
// are the drawable size in pixels.
struct KoblFrame {
    void *pixels;
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t spare;
};

// The game's one window with its OpenGL context, event ring and input
// devices. Opaque to the game, which keeps the pointer in game_window.
struct KoblWindow;

// Opens the window with a compatibility OpenGL context current on the calling
// thread (never a core profile). flags: colour bits in the low byte (32 asks
// for 24), KOBL_WIN_FULLSCREEN to start fullscreen; width or height 0 means
// the desktop size. Colour, alpha, depth, stencil and accumulation bits are
// minimums. Also sets up the input devices and the default aliases. Returns
// NULL (logged) on failure.
KoblWindow *kobl_win_open_gl(const char *title, int32_t width, int32_t height, uint32_t flags,
                             int32_t alpha_bits, int32_t depth_bits, int32_t stencil_bits,
                             int32_t accum_bits);
// Deletes the context, closes the input devices and the window, returns the
// display to the desktop mode and frees the record. NULL is ignored.
void kobl_win_close_gl(KoblWindow *window);
// Starts a frame: NULL while the window is minimised or hidden, has no
// context, or a mode change is being applied; else the frame with the current
// drawable size. Also delivers waiting window messages into the event ring.
KoblFrame *kobl_win_begin_frame(KoblWindow *window);
// Ends the frame with a buffer swap; 1 on success, 0 without a window or context.
int kobl_win_end_frame(KoblWindow *window);
// Asks for fullscreen (flags hold KOBL_WIN_FULLSCREEN; the best-fitting listed
// mode for width x height, the desktop size when either is 0) or for a window
// of that client size. Applied at the next frame begin; returns 1.
int kobl_win_request_mode(KoblWindow *window, int32_t width, int32_t height, uint32_t flags);
// The display-mode list, desktop mode first, each width x height x bits once;
// built on the first call and kept for the run. Never NULL; an empty list
// (only the end entry) when no display can be opened.
const KoblDisplayMode *kobl_win_display_modes();
// Builds a display-mode list into out (room for out_max entries, end entry
// included) from the desktop mode and the driver's modes: modes of other bit
// depths are left out, a size and depth that repeats (other refresh rates) is
// listed once, the desktop mode leads when its depth is usable. Logs each mode.
// Returns the number of modes before the end entry.
int kobl_win_build_mode_list(const KoblDriverMode *desktop, const KoblDriverMode *modes,
                             int mode_count, KoblDisplayMode *out, int out_max);
// The fullscreen size for a request of w x h: among modes (end entry
// terminated) with width >= w and height >= h, the one with the smallest
// width + height - w - h, the first listed on ties; the desktop size when none
// fits or when w or h is 0. Writes *out_w, *out_h.
void kobl_win_best_mode(const KoblDisplayMode *modes, int32_t w, int32_t h, int32_t desktop_w,
                        int32_t desktop_h, int32_t *out_w, int32_t *out_h);
// The native window (an SDL_Window*, for the sound output), NULL without one.
void *kobl_win_native_handle(KoblWindow *window);
// 1 once the window's close button was pressed or SIGINT/SIGTERM arrived
// (kobl_sig_catch_quit); the main loop then shuts down normally.
int kobl_quit_requested();
// Makes SIGINT and SIGTERM request a normal quit instead of ending the
// process: kobl_quit_requested turns 1 and, at the next event delivery, the
// window's event ring receives one KOBL_EVENT_CLOSE. Call once at start-up.
void kobl_sig_catch_quit();
// Ignores SIGPIPE, so that writing video frames to a closed pipe on standard
// output fails with an error instead of ending the process.
void kobl_sig_ignore_pipe();

// Address of an OpenGL entry point of the current context, NULL when the
// platform has none; the front end hands it to the extension loader. Some
// platforms return non-NULL for any name, so callers use an extension's
// entry point only behind the matching extension flag.
void *kobl_gl_get_proc(const char *name);

// ---- clock, event ring, event delivery ----

// The current time of the monotonic clock since system start, as whole
// seconds and microseconds (0..999999). Always returns 1. Input events and
// the log stamp share this time base. The clock is 64-bit and does not wrap.
int kobl_time_now(int32_t *sec, int32_t *usec);
// The same clock as one 64-bit count of microseconds. Pace the main loop and
// compute a tick's event horizon from this (or in double seconds), never in
// 32-bit milliseconds or float, which lose resolution or wrap.
int64_t kobl_time_usec();
// Waits sec seconds and usec microseconds: a coarse sleep of all but the last
// millisecond, then yields until the deadline has passed. Returns the
// overshoot in microseconds.
int32_t kobl_time_sleep(int32_t sec, int32_t usec);

// Event codes. Keys: KOBL_KEY_BASE + PC set-1 scan code (0x100 added for
// extended keys, Pause 0x45, Num Lock 0x145). Typed characters 1..255 (pressed
// only). Device buttons: device id (bits 16-30) + button number.
constexpr int32_t KOBL_KEY_BASE = 0x1000;
constexpr int32_t KOBL_KEY_SCANCODES = 0x200;
constexpr int32_t KOBL_MOUSE_LEFT = 0x2000;
constexpr int32_t KOBL_MOUSE_MIDDLE = 0x2001;
constexpr int32_t KOBL_MOUSE_RIGHT = 0x2002;
constexpr int32_t KOBL_EVENT_CLOSE = 0xDEAD;
// Ring codes: bit set for a release.
constexpr uint32_t KOBL_EVENT_RELEASED = 0x80000000u;
constexpr int KOBL_EVENT_RING_SIZE = 256;

// Input events in time order, oldest at head. Inside each window; filled by
// event delivery and the input devices on the game thread.
struct KoblEventRing {
    int32_t head;
    int32_t count;
    uint32_t code[KOBL_EVENT_RING_SIZE];
    int32_t sec[KOBL_EVENT_RING_SIZE];
    int32_t usec[KOBL_EVENT_RING_SIZE];
};

// Adds an event: dropped when the ring is full; otherwise placed after every
// event whose time is not later than its own (equal times keep arrival order).
void kobl_event_push(KoblEventRing *ring, int32_t code, int pressed, int32_t sec, int32_t usec);
// kobl_event_push stamped with kobl_time_now.
void kobl_event_push_now(KoblEventRing *ring, int32_t code, int pressed);
// Takes the oldest event if its time is not later than (sec, usec): 1 with
// code, pressed flag and the event's time (ev_sec/ev_usec may be NULL), else 0.
int kobl_event_take_until(KoblEventRing *ring, int32_t *code, int *pressed, int32_t sec,
                          int32_t usec, int32_t *ev_sec, int32_t *ev_usec);
// Takes the oldest event whatever its time (times may be NULL); 0 when empty.
int kobl_event_take(KoblEventRing *ring, int32_t *code, int *pressed, int32_t *ev_sec,
                    int32_t *ev_usec);

// Event delivery to the game: first the waiting window messages are turned
// into events (stamped when they are fetched), then the oldest event is taken
// if its time is not later than (sec, usec); with nothing to take, devices
// with active buttons are polled and the ring is tried once more. 1 with the
// event's code and pressed flag, else 0.
int kobl_in_get_event_until(KoblWindow *window, int32_t *code, int *pressed, int32_t sec,
                            int32_t usec);
// The same without a time limit.
int kobl_in_get_event(KoblWindow *window, int32_t *code, int *pressed);
// The same without a time limit, also giving the event's time.
int kobl_in_get_event_timed(KoblWindow *window, int32_t *code, int *pressed, int32_t *sec,
                            int32_t *usec);

// Translation of the platform's keyboard to event codes (also used by tests).
// The key code (KOBL_KEY_BASE + scan code) of an SDL scancode, 0 for a key
// this system has no code for.
int32_t kobl_key_from_sdl_scancode(int sdl_scancode);
// The SDL scancode of a key code, 0 (unknown) when none maps to it.
int kobl_key_to_sdl_scancode(int32_t code);
// Modifier state for the translation below. KOBL_MOD_ALT is Left Alt only:
// Right Alt is AltGr on many layouts and types characters.
enum KoblKeyMods : uint32_t {
    KOBL_MOD_SHIFT = 1,
    KOBL_MOD_CTRL = 2,
    KOBL_MOD_ALT = 4,
};
// The control character a key press types (SDL text input does not send
// them): Backspace 8 (127 with Ctrl), Tab 9, Enter and Keypad Enter 13, Esc 27,
// Ctrl + letter 1..26 without Alt (sdl_keycode gives the letter of the
// layout). 0 for none.
int kobl_key_control_char(int sdl_scancode, int sdl_keycode, uint32_t mods);
// Decodes UTF-8 text input into characters 1..255 (code points up to 0xFF;
// control characters, DEL and longer code points dropped, malformed bytes
// skipped). Writes at most out_max characters; returns how many.
int kobl_key_text_chars(const char *utf8, uint8_t *out, int out_max);
// Whether a key press is a system key, which makes no event: Alt held without Ctrl.
int kobl_key_is_system(uint32_t mods);

// ---- keys, axes, input devices ----

// Longest device name part read from a binding or axis name.
constexpr int KOBL_DEVICE_NAME_MAX = 63;
// Device button numbers that names may use (0 .. this - 1).
constexpr int KOBL_DEVICE_BUTTONS_MAX = 256;
// Axes and buttons a device may have; more are ignored (logged).
constexpr int KOBL_DEVICE_AXES_LIMIT = 100;
constexpr int KOBL_DEVICE_BUTTONS_LIMIT = 500;
// Absolute axis range reported by joystick axes: -this .. this.
constexpr int32_t KOBL_AXIS_RANGE = 0x7FFF;

// One opened input axis, from kobl_in_axis_open to kobl_in_axis_close.
struct KoblAxis;

// Binds a key, button or device button name to its event code. Aliases are
// resolved first; then exact, then loose (case, blanks and "_" ignored) match
// against "Close", "Mouse Left/Middle/Right", the system key names and the
// fixed key table; then "0x%x" up to 0x1FF; then "<device>.key[n]" or
// "<device> button n" of a device of window (which then produces button
// events). window may be NULL (keys only). 1 with *code, 0 when the name
// means nothing.
int kobl_in_bind_key(KoblWindow *window, int32_t *code, const char *name);
// The interned name of an event code: the special names, the system key name,
// the key table's name, else "0x%x" of the scan code; "<device> button n" for
// a device code, NULL for a device code of no device of window.
const char *kobl_in_key_name(KoblWindow *window, int32_t code);
// Opens an axis by name ("<device>.axis[n]", "<device> axis n" or an alias):
// the cursor ("cursor-x", "cursor-y") or a joystick axis. NULL when unknown.
KoblAxis *kobl_in_axis_open(KoblWindow *window, const char *name);
// Closes the handle; the device is released when its last axis closes. NULL
// ignored. Handles must be closed before their window.
void kobl_in_axis_close(KoblAxis *axis);
// The axis value: cursor axes in client pixels (outside the window: negative
// or beyond the size), joystick axes -KOBL_AXIS_RANGE..KOBL_AXIS_RANGE.
int32_t kobl_in_axis_read(KoblAxis *axis);
// NULL-terminated list of the names "<device> axis n" of all absolute joystick
// axes found when the window opened, in discovery order; owned by the window.
const char *const *kobl_in_axis_names(KoblWindow *window);
// Adds an alias (exact name -> target, used unchanged). The first alias of a
// name wins: a second is refused with a log line. 1 when added, else 0.
int kobl_in_add_alias(const char *alias, const char *target);
// Loose name comparison: equal when every character agrees ignoring letter
// case, with whitespace and "_" as blanks, and both end together. 1 or 0.
int kobl_in_loose_equal(const char *a, const char *b);
// The device id for a name among the ids already used (count of them): the
// name's sum hashed into bits 16-30, raised past 0 and used ids; 0 when none is free.
uint32_t kobl_in_device_id(const char *name, const uint32_t *used, int used_count);
// One shared copy of text for the whole run; NULL when memory runs out.
const char *kobl_intern(const char *text);

// Virtual joysticks for tests, attached before the window opens (its device
// roll call lists them as "Joystick1", ...). Most attached at once:
constexpr int KOBL_VJOY_MAX = 4;
// Attaches one with the given axes and buttons; its number (0, 1, ...) or -1.
int kobl_in_vjoy_attach(int axes, int buttons);
// Moves an axis (-32768..32767) or a button; seen at the next event fetch.
// 1 on success, 0 for an unknown stick or axis.
int kobl_in_vjoy_set_axis(int stick, int axis, int32_t value);
int kobl_in_vjoy_set_button(int stick, int button, int pressed);
// Closes and detaches every virtual joystick (after the window has closed).
void kobl_in_vjoy_detach_all();

// ---- system folders ----

// The user's data folder: $XDG_DATA_HOME when it holds an absolute path, else
// $HOME/.local/share (the password database's home when HOME is unset).
// Written without a trailing "/" into out (size bytes). 1 on success, 0 when
// there is none or it does not fit.
int kobl_sys_data_folder(char *out, size_t size);
// The running executable's path (/proc/self/exe) into out (size bytes).
// 1 on success, 0 when it is unknown or does not fit.
int kobl_sys_exe_path(char *out, size_t size);
// Opens a folder in the desktop's file manager: runs "xdg-open" with path as
// its one argument (no shell) and waits for it. 1 when it ran and succeeded,
// else 0 (logged, also when xdg-open is missing).
int kobl_sys_open_folder(const char *path);

// ---- sound ----

// Voices: unsigned 8-bit mono samples with a rate, a volume, a pan and a loop
// flag, played through the one open sound output. The output is chosen at
// run time: "dsnd" (OpenAL, tried first), then "waveout" (SDL audio with the
// software mixer), each switched by the option of that name; the recording
// output mixes on demand into memory for "--record-audio".

// Loudest voice volume; volumes are 0..this.
constexpr int32_t KOBL_SND_VOLUME_MAX = 0x7FFF;
// Pan range: fully left .. fully right, 0 centred.
constexpr int32_t KOBL_SND_PAN_LEFT = -0x8000;
constexpr int32_t KOBL_SND_PAN_RIGHT = 0x7FFF;
// Most voices the game plays at once (one per rider slot); the OpenAL output
// asks for this many sources.
constexpr int KOBL_SND_VOICES_MAX = 160;
// Largest sample count a voice may hold (after resampling to the output rate).
constexpr int32_t KOBL_SND_VOICE_BYTES_MAX = 1 << 26;
// Output rates accepted by "sound-rate" and kobl_snd_open_readback.
constexpr int32_t KOBL_SND_RATE_MIN = 8000;
constexpr int32_t KOBL_SND_RATE_MAX = 192000;

struct KoblSoundDriver;

// The open sound output, kept by the game in sound_device (NULL = silent).
// Each driver's own record begins with this head; the game only keeps the pointer.
struct KoblSoundDevice {
    const KoblSoundDriver *driver;
};

// One voice, owned by the caller from kobl_snd_voice_new to kobl_snd_voice_free.
// Each driver's voice record begins with this head: every voice call goes to
// the operation of the driver that made the voice.
struct KoblVoice {
    const KoblSoundDriver *driver;
};

// The operations of one output driver, in this slot order. Every slot must
// be filled: a table is checked complete before it is used.
struct KoblSoundDriver {
    const char *name;
    KoblSoundDevice *(*open)(KoblWindow *window);
    KoblSoundDevice *(*open_readback)(KoblWindow *window, int32_t rate, int32_t frames);
    void (*close)(KoblSoundDevice *device);
    int (*update)(KoblSoundDevice *device);
    const uint8_t *(*mix_block)(KoblSoundDevice *device);
    KoblVoice *(*voice_new)(KoblSoundDevice *device, int32_t bytes, const void *data, int32_t rate);
    KoblVoice *(*voice_clone)(KoblVoice *voice);
    void (*voice_free)(KoblVoice *voice);
    int (*voice_play)(KoblVoice *voice);
    int (*voice_stop)(KoblVoice *voice);
    int (*voice_set_rate)(KoblVoice *voice, int32_t hz);
    int (*voice_set_volume)(KoblVoice *voice, int32_t volume);
    int (*voice_set_pan)(KoblVoice *voice, int32_t pan);
    int (*voice_set_loop)(KoblVoice *voice, int on);
    int32_t (*voice_position)(KoblVoice *voice);
    int (*voice_write)(KoblVoice *voice, int32_t bytes, const void *data, int32_t offset);
};

// 1 when every slot of the table is filled, else 0 (logged with its name).
int kobl_snd_driver_complete(const KoblSoundDriver *driver);
// Makes a driver of the caller's own current with device as its open output
// (tests use it for a fake output whose voices record their calls; the
// driver's voice_new must set each voice's head to the driver). Sets
// device->driver and returns device; NULL (logged) when the table is not
// complete, device is NULL or an output is already open. kobl_snd_close
// closes it through the driver's close.
KoblSoundDevice *kobl_snd_open_driver(const KoblSoundDriver *driver, KoblSoundDevice *device);

// Opens the live output: "dsnd" when that option is on (default), else or on
// failure "waveout" when that option is on (default). The choice and each
// fallback are logged; with neither, NULL and the log says once that the game
// runs silent. NULL also when an output is already open. window may be NULL.
KoblSoundDevice *kobl_snd_open(KoblWindow *window);
// Opens the recording output: stereo unsigned 8-bit blocks of frames frames
// at rate Hz (KOBL_SND_RATE_MIN..MAX), mixed only by kobl_snd_mix_block.
// NULL (logged) when an output is open or the arguments are out of range.
KoblSoundDevice *kobl_snd_open_readback(KoblWindow *window, int32_t rate, int32_t frames);
// Closes the output; every voice must have been freed. NULL is ignored (logged).
void kobl_snd_close(KoblSoundDevice *device);
// Called once per drawn frame; returns 1.
int kobl_snd_update(KoblSoundDevice *device);
// Recording output: mixes the next block and returns it (frames x 2 bytes,
// left then right, unsigned 8-bit; valid until the next call or the close).
// NULL for the live outputs.
const uint8_t *kobl_snd_mix_block(KoblSoundDevice *device);

// A stopped voice with its own copy of bytes samples (1..KOBL_SND_VOICE_BYTES_MAX)
// recorded at rate Hz (0: the output's rate), volume KOBL_SND_VOLUME_MAX, pan 0,
// no loop. NULL (logged) on failure or without device.
KoblVoice *kobl_snd_voice_new(KoblSoundDevice *device, int32_t bytes, const void *data,
                              int32_t rate);
// A stopped voice sharing voice's samples; NULL on failure.
KoblVoice *kobl_snd_voice_clone(KoblVoice *voice);
// Stops and frees the voice (the samples go with their last voice). NULL ignored.
void kobl_snd_voice_free(KoblVoice *voice);
// (Re)starts from the beginning; 1 on success.
int kobl_snd_voice_play(KoblVoice *voice);
// Stops (fading at the next zero crossing with the mixer); 1 on success.
int kobl_snd_voice_stop(KoblVoice *voice);
// Playback rate in samples per second; 0 or less keeps the voice silent and
// in place. 1 on success.
int kobl_snd_voice_set_rate(KoblVoice *voice, int32_t hz);
// Volume 0..KOBL_SND_VOLUME_MAX (clamped). 1 on success.
int kobl_snd_voice_set_volume(KoblVoice *voice, int32_t volume);
// Pan KOBL_SND_PAN_LEFT..KOBL_SND_PAN_RIGHT (clamped); a centred voice plays
// 6 dB below a fully panned one on each side. 1 on success.
int kobl_snd_voice_set_pan(KoblVoice *voice, int32_t pan);
// Loop flag (on: restart at the end instead of stopping). 1 on success.
int kobl_snd_voice_set_loop(KoblVoice *voice, int on);
// The play position as a byte offset into the samples; 0 when not playing.
// With "dsnd" it is the position up to which the samples have been handed to
// the output (a little ahead of what is heard).
int32_t kobl_snd_voice_position(KoblVoice *voice);
// Replaces samples while the voice plays: the bytes go to the samples from
// offset (floored modulo the length, so negative offsets count from the end),
// wrapping at the end; when bytes exceeds the length only the last length
// bytes are written, from (offset + bytes - length) modulo the length.
// 1 on success, 0 for bytes <= 0 or no voice.
int kobl_snd_voice_write(KoblVoice *voice, int32_t bytes, const void *data, int32_t offset);
