// Settings: the one table of every setting (key, kind, record, label, range,
// default) shared by "@config", the bike setup files, the menus and the
// console; the setting records themselves, the graphics presets and the
// values derived from them at start-up. Records live for the whole run.
#pragma once

#include <cstdint>

#include "frontend/widget.h"

struct Stream;
struct KeyBinding;

// Longest line read from the configuration or a setup file, NUL included.
constexpr int32_t CFG_LINE_SIZE = 1024;
// Gate options "Gate 1" .. and server history entries.
constexpr int32_t CFG_GATES = 40;
constexpr int32_t CFG_SERVER_HISTORY = 16;
// Longest server name, longest history entry read, rider name and number.
constexpr int32_t CFG_SERVER_NAME_MAX = 127;
constexpr int32_t CFG_SERVER_HIST_MAX = 126;
constexpr int32_t CFG_NAME_MAX = 63;
constexpr int32_t CFG_NUMBER_MAX = 3;
// Lines of a bike setup file.
constexpr int32_t CFG_SETUP_KEYS = 49;
// Longest name of a setup file (also of a demo named from the console).
constexpr int32_t CFG_FILE_NAME_MAX = 64;
// Folder of the setup files below the home folder.
constexpr const char *CFG_SETUP_FOLDER = "@setups/";
// Video Mode choices before the display modes.
constexpr int32_t CFG_VIDEO_DEFAULT_FULLSCREEN = 0;
constexpr int32_t CFG_VIDEO_WINDOWED = 1;
// "Terrain Rendering Method" choices.
constexpr int32_t CFG_RENDER_SOFTWARE = 0;
constexpr int32_t CFG_RENDER_COPY = 1;
constexpr int32_t CFG_RENDER_DIRECT = 2;

// How a setting is read, written and edited.
enum CfgKind : int32_t {
    CFG_INT,     // int32, "%d"
    CFG_TRACK,   // config_track; written as the folder of the Track choice
    CFG_OPTION,  // the text of the current choice
    CFG_SLIDER,  // "%f", clamped to the range when read
    CFG_TEXT,    // the text, cut to its longest length when read
    CFG_GATE,    // "slot%02d": one of the gate options, by the two digits
    CFG_HISTORY, // "server_name_hist%02d": one history entry, by the two digits
    CFG_BINDING, // a control binding, "(k)name" or "(min,max)axis"
    CFG_USE_FBO, // read only: selects the rendering method and the FBO option
    CFG_IGNORED, // read only and ignored
};

// Special steps of a setup key when it is read.
enum CfgSpecial : int32_t {
    CFG_PLAIN = 0,
    CFG_BIKE_KEY,      // old names mapped; Bike Graphics rebuilt and reset
    CFG_STABILITY_KEY, // the stability preset rewrites the handling sliders
};

// One setting. By kind one record pointer is set; options with choices fixed
// here have them, run-time lists (tracks, video modes, bikes, skins) are
// filled by their owners. The mirror, when set, receives the value for the
// lower layers that cannot see the records (cfg_push).
struct CfgSetting {
    const char *key; // for CFG_GATE and CFG_HISTORY the part before the digits
    CfgKind kind;
    int32_t setup; // 1 for the keys of a bike setup file
    CfgSpecial special;
    int32_t *number;
    WidgetOption *option;
    WidgetSlider *slider;
    WidgetTextField *text;
    KeyBinding *binding;
    const char *label;
    const char *const *choices; // fixed choices, NULL-terminated
    double min, max, step;      // sliders
    int32_t max_len, insert;    // text fields
    double def;                 // default: int, slider value or choice index
    const char *def_text;       // default text of a text field
    double *mirror_double;
    float *mirror_float;
    int32_t *mirror_int;
};

// The table in writing order; CFG_USE_FBO and CFG_IGNORED rows are never
// written. Bindings come last, in the order of key_bindings.
extern const CfgSetting cfg_settings[];
extern const int32_t cfg_setting_count;

// The setting records below are written by the settings module (cfg_read,
// the defaults, presets and derived values) and by the menu widgets that
// edit them. Driven from above: the main program's start-up copies its
// command-line options over the window size and the heads-up display
// switches, the main loop stores the window's new size, and the owners of
// the run-time lists (tracks, video modes, bikes, skins) fill their choices.
// Plain settings: window size in windowed mode, heads-up display switches,
// spy mode and the billboard optimisation window.
extern int32_t xres;
extern int32_t yres;
extern int32_t draw_fps;
extern int32_t draw_time;
extern int32_t draw_ping;
extern int32_t spy;
extern int32_t billboard_optimize_lookahead;
// The "track" key: the start track's folder (interned).
extern const char *config_track;
// The Track choice over track_long_names (filled after the track list).
extern WidgetOption track_setting;

// Race settings.
extern WidgetOption cfg_record;
extern WidgetOption cfg_skill;
extern WidgetSlider cfg_minutes;
extern WidgetSlider cfg_laps;
extern WidgetOption cfg_slot[CFG_GATES];
extern WidgetSlider cfg_ghost_fade_distance;
extern WidgetOption cfg_time_trial_abort;
extern WidgetOption cfg_playback_mode;

// The bike setup, in file order.
extern WidgetOption cfg_bike;
extern WidgetTextField cfg_name;
extern WidgetTextField cfg_number;
extern WidgetOption cfg_rider_texture;
extern WidgetOption cfg_head_texture;
extern WidgetOption cfg_bike_texture;
extern WidgetOption cfg_wheel_texture;
extern WidgetSlider cfg_stability;
extern WidgetSlider cfg_leveling;
extern WidgetSlider cfg_roll_damping;
extern WidgetSlider cfg_roll_limit_angle;
extern WidgetSlider cfg_roll_limit_factor;
extern WidgetSlider cfg_steering_damping;
extern WidgetSlider cfg_steering_strength;
extern WidgetSlider cfg_max_steering_force;
extern WidgetSlider cfg_direct_steering;
extern WidgetSlider cfg_slow_damping_speed;
extern WidgetSlider cfg_slow_damping_factor;
extern WidgetSlider cfg_land_damping_falloff;
extern WidgetSlider cfg_land_damping_factor;
extern WidgetOption cfg_arcade;
extern WidgetOption cfg_front_brake;
extern WidgetOption cfg_rear_brake;
extern WidgetOption cfg_stop_wheelies;
extern WidgetOption cfg_auto_shift;
extern WidgetOption cfg_auto_dab;
extern WidgetOption cfg_sticky_dab;
extern WidgetOption cfg_reverse_steering;
extern WidgetOption cfg_lean_indicator;
extern WidgetSlider cfg_auto_clutch_rpms;
extern WidgetSlider cfg_brake_torque;
extern WidgetSlider cfg_rear_brake_torque;
extern WidgetSlider cfg_max_dab_speed;
extern WidgetSlider cfg_front_sprocket_adjustment;
extern WidgetSlider cfg_rear_sprocket_adjustment;
extern WidgetSlider cfg_fork_compression_adjustment;
extern WidgetSlider cfg_fork_rebound_adjustment;
extern WidgetSlider cfg_fork_spring_rate_adjustment;
extern WidgetSlider cfg_fork_preload_adjustment;
extern WidgetSlider cfg_fork_oil_level_adjustment;
extern WidgetSlider cfg_shock_compression_adjustment;
extern WidgetSlider cfg_shock_rebound_adjustment;
extern WidgetSlider cfg_shock_spring_rate_adjustment;
extern WidgetSlider cfg_shock_preload_adjustment;
extern WidgetSlider cfg_rider_yspring;
extern WidgetSlider cfg_rider_ydamping;
extern WidgetSlider cfg_rider_zspring;
extern WidgetSlider cfg_rider_zdamping;
extern WidgetSlider cfg_rider_mass_distribution;

// Display, network, graphics and sound settings.
extern WidgetOption cfg_video_mode;
extern WidgetTextField cfg_server_name; // empty: no server (an empty host never resolves)
extern WidgetTextField cfg_server_hist[CFG_SERVER_HISTORY];
extern WidgetSlider cfg_ground_detail;
extern WidgetSlider cfg_ground_texture_detail;
extern WidgetOption cfg_ground_texture_dim;
extern WidgetOption cfg_ground_mipmaps;
extern WidgetOption cfg_render_texture;
extern WidgetOption cfg_use_shader;
extern WidgetSlider cfg_roost_density;
extern WidgetOption cfg_lens_flare;
extern WidgetOption cfg_hide_rider;
extern WidgetOption cfg_rigid_camera;
extern WidgetSlider cfg_model_detail;
extern WidgetSlider cfg_model_texture_detail;
extern WidgetSlider cfg_fov;
extern WidgetSlider cfg_first_person_height;
extern WidgetSlider cfg_first_person_angle;
extern WidgetSlider cfg_volume;
// "Use Framebuffer Objects": set by the read-only "use_fbo" key, read by nothing.
extern WidgetOption cfg_use_fbo;

// The four graphics presets of the Graphics/Sound Setup page.
enum CfgPreset : int32_t {
    CFG_PRESET_COMPATIBILITY,
    CFG_PRESET_HIGH_FPS,
    CFG_PRESET_NORMAL,
    CFG_PRESET_HIGH_DETAIL,
    CFG_PRESET_CUSTOM, // none of the four matches
};
constexpr int32_t CFG_PRESETS = 4;

// Every setting back to its built-in default: labels, ranges and choices
// from the table, the bike names, the bindings' default keys. Run lists
// (tracks, video modes, skins) keep what their owners filled in.
void cfg_defaults();
// Copies the settings into the records of the layers below (bike setup,
// scene, cameras, track loader). Cheap; called after every change source.
void cfg_push();
// The values derived from the graphics settings (start-up, after cfg_read).
void cfg_derive();

// Copies a preset's ten values into the settings (nothing derived changes).
void cfg_preset_apply(CfgPreset preset);
// The preset whose ten values all equal the settings, else CFG_PRESET_CUSTOM.
CfgPreset cfg_preset_current();
// "Current Settings: Compatibility" ... "Current Settings: Custom".
const char *cfg_preset_title(CfgPreset preset);
// The stability preset for the Stability slider's integer part, copied into
// the twelve handling sliders.
void cfg_apply_stability();
// Rebuilds Bike Graphics for the current bike and resets it to "default".
void cfg_bike_skins_reset();

// The current name of a bike model that older files name differently
// ("crf250" is "crf250(2008)", ...); NULL for any other name.
const char *cfg_bike_alias(const char *name);
// The setting with this key, NULL when none (gate and history keys: the row
// of their prefix, *index set to the two digits when they are in range).
const CfgSetting *cfg_find(const char *key, int32_t *index);

// Reads "@config" (or "@config.gz"); a missing file changes nothing.
void cfg_read();
// Reads configuration lines from an open stream. A line longer than
// CFG_LINE_SIZE is dropped whole; lines without "=" are skipped.
void cfg_read_stream(Stream *s);
// Writes "@config" whole through a temporary file; on failure the previous
// file stays and a message line says so. 1 when written.
int cfg_write();
// Writes every configuration line to an open stream.
void cfg_write_stream(Stream *s);
// Applies one "key=value" pair of any setting; 1 when the key is known.
int cfg_apply(const char *key, const char *value);
// Applies one setup pair; 1 when key is one of the 49 setup keys (the pair
// is then consumed even when its value is refused), else 0.
int cfg_setup_set(const char *key, const char *value);
// Writes the 49 setup lines to an open stream.
void cfg_setup_write(Stream *s);
// Reads setup lines from an open stream into the setup (other keys ignored;
// lines as in cfg_read_stream).
void cfg_setup_read_stream(Stream *s);
// Parses a binding's configuration value (see bind_parse). Returns 1.
int cfg_parse_binding(KeyBinding *binding, const char *text);

// 1 when name may name a file in a folder of the home folder: 1 to
// CFG_FILE_NAME_MAX characters of letters, digits, blank, "_", "." and "-",
// not beginning with "."; else 0 and a message line naming what (e.g.
// "setup") and why.
int cfg_file_name_ok(const char *name, const char *what);
// "readsetup" and "writesetup": the setup file "@setups/<name>". Reading
// prints "Setup updated" or "Error reading setup"; writing replaces the file
// whole and prints "Setup written", or keeps the old file and says so.
// 1 on success, 0 on a refused name or a failure.
int cfg_setup_read_file(const char *name);
int cfg_setup_write_file(const char *name);
