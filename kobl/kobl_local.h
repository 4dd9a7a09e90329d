// Records and functions shared by the window, event, input-device and sound files of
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

// ---- sound: drivers ----

// Option limits of the sound outputs; a value outside is an unrecognised setting.
constexpr int32_t KOBL_SND_DEFAULT_RATE = 22050;
constexpr int32_t KOBL_SND_DEFAULT_MIXAHEAD_MS = 125;
constexpr int32_t KOBL_SND_MIXAHEAD_MS_MAX = 10000;
constexpr int32_t KOBL_SND_DEFAULT_CHANNELS = 16;
constexpr int32_t KOBL_SND_CHANNELS_MAX = 2 * KOBL_SND_VOICES_MAX;
// Fragments a second of the SDL output and the most it keeps queued.
constexpr int32_t KOBL_SND_FRAGMENTS_PER_SECOND = 64;
constexpr int32_t KOBL_SND_MIXAHEAD_FRAGMENTS_MAX = 32;
// Largest block the recording output mixes at once, in frames.
constexpr int32_t KOBL_SND_BLOCK_FRAMES_MAX = 1 << 16;
// Rate of a voice created with rate 0 on the OpenAL output.
constexpr int32_t KOBL_SND_AL_DEFAULT_RATE = 22050;
// The level scale of the OpenAL output: hundredths of a decibel, this much
// or less is silence.
constexpr int32_t KOBL_SND_DB_SILENT = -10000;

// The drivers: OpenAL ("dsnd"), SDL audio with the mixer ("waveout") and the
// recording output (constant tables).
extern const KoblSoundDriver kobl_snd_dsnd_driver;
extern const KoblSoundDriver kobl_snd_waveout_driver;
extern const KoblSoundDriver kobl_snd_record_driver;

// The sound options as the live outputs read them, each range-checked.
struct KoblSndConfig {
    int32_t rate;        // "sound-rate", Hz
    int32_t mixahead_ms; // "sound-mixahead"
    int32_t channels;    // "sound-channels", the mixer's budget of voice sides
    int32_t fragments;   // mix-ahead in fragments, 1..KOBL_SND_MIXAHEAD_FRAGMENTS_MAX
};

// Reads the sound options; a value out of range logs "unrecognized setting
// for <name>" and gives the default.
KoblSndConfig kobl_snd_read_config();
// Mix-ahead fragments for a mix-ahead in ms: ms x KOBL_SND_FRAGMENTS_PER_SECOND
// / 1000, clamped to 1..KOBL_SND_MIXAHEAD_FRAGMENTS_MAX.
int32_t kobl_snd_mixahead_fragments(int32_t ms);
// Writes data into a ring of length bytes by the voice write rule (offset
// floored modulo length, surplus dropped from the front, wrapping at the end).
// 0 for bytes <= 0 or length <= 0, else 1.
int kobl_snd_write_ring(uint8_t *ring, int32_t length, int32_t bytes, const uint8_t *data,
                        int32_t offset);
// Linear level 0..0x7FFF to hundredths of a decibel by the interpolated
// table (KOBL_SND_DB_SILENT at 0 and below, 0 above 0x7FFF).
int32_t kobl_snd_db(int32_t level);
// The gains (0..1) each side of a voice gets for its volume and pan under the
// OpenAL output's law: centred 6 dB below fully panned.
void kobl_snd_side_gains(int32_t volume, int32_t pan, float *left, float *right);

// ---- sound: software mixer ----

constexpr int KOBL_MIX_LEVELS = 32;

// One output of the mixer: its block and accumulators, owned by the driver.
struct KoblMixOutput {
    void *buffer;     // frames x (stereo ? 2 : 1) samples
    int32_t *left;    // accumulator per frame
    int32_t *right;   // accumulator per frame, NULL for mono
    int32_t channels; // budget of audible voice sides per block
    int32_t stereo;
    int32_t rate;
    int32_t frames;
    int32_t pcm16; // 0: unsigned 8-bit samples, 1: signed 16-bit
};

// Samples shared by a voice and its clones.
struct KoblMixSamples {
    int32_t refs;
    int32_t length;
    uint8_t *bytes;
};

struct KoblMixVoice;

// One side of a voice in its side's level list.
struct KoblMixNode {
    KoblMixVoice *voice;
    KoblMixNode *next;
    KoblMixNode *prev; // NULL at the list head
    uint32_t pos;      // read position in the samples
    uint32_t frac;     // fraction of the read position, 1/2^32 sample
    uint8_t want;      // wanted level 0..31
    uint8_t cur;       // level in effect until the next zero crossing
};

enum KoblMixFlags : uint8_t {
    KOBL_MIXF_LOOP = 1,
    KOBL_MIXF_PLAYING = 2, // the nodes are in the level lists
    KOBL_MIXF_STEREO = 4,  // the right node is used
    KOBL_MIXF_RESTART = 8,
    KOBL_MIXF_FINISHED = 16,
};

struct KoblMixVoice {
    KoblVoice head;
    KoblMixNode node[2]; // left, right
    int32_t out_rate;
    int32_t rate;
    int32_t volume;
    int32_t pan;
    uint8_t flags;
    KoblMixSamples *samples;
};

// The mixer's voice operations (callers serialise them with kobl_mix_block).
// A new voice holds bytes x output rate / rate samples (rate 0: bytes), NULL
// (logged) for bytes <= 0, a negative rate or a length beyond the limit.
KoblMixVoice *kobl_mix_voice_new(const KoblMixOutput *output, int32_t bytes, const void *data,
                                 int32_t rate);
KoblMixVoice *kobl_mix_voice_clone(KoblMixVoice *voice);
void kobl_mix_voice_free(KoblMixVoice *voice);
int kobl_mix_voice_play(KoblMixVoice *voice);
int kobl_mix_voice_stop(KoblMixVoice *voice);
int kobl_mix_voice_set_rate(KoblMixVoice *voice, int32_t hz);
int kobl_mix_voice_set_volume(KoblMixVoice *voice, int32_t volume);
int kobl_mix_voice_set_pan(KoblMixVoice *voice, int32_t pan);
int kobl_mix_voice_set_loop(KoblMixVoice *voice, int on);
int32_t kobl_mix_voice_position(KoblMixVoice *voice);
int kobl_mix_voice_write(KoblMixVoice *voice, int32_t bytes, const void *data, int32_t offset);
// Mixes one block of the playing voices into output->buffer.
void kobl_mix_block(KoblMixOutput *output);
// The signed value a sample byte adds at a level 0..31.
int32_t kobl_mix_level_value(int level, uint8_t sample);
