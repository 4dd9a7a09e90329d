// Command-line options: one pass over the words after the program name that
// fills an OptValues record. The parser has no side effects of its own: the
// caller seeds the record from the settings, prints the collected error text
// on standard error and applies the record to the settings afterwards.
#pragma once

#include <cstdint>
#include <string>

// The words still to read and whether the word "--" has ended the options.
struct ArgCursor {
    int32_t remaining;
    const char *const *next;
    int32_t options_ended;
};

// Everything an option can change. Texts point into the argument words.
struct OptValues {
    int32_t fugly_mode;
    int32_t nosound;
    int32_t no_vertex_arrays;
    int32_t learn_lines;
    int32_t mmx_available;
    int32_t ignoring_mmx; // set when "--nommx" switched a detected MMX off
    int32_t verbosity;
    int32_t practice_mode;
    int32_t warp;
    int32_t texture_detail;
    int32_t ground_texture_reduction;
    int32_t roost_frequency;
    float erode;
    float ground_lod_threshold;
    float max_detail_distance;
    float model_lod_scale;
    float model_lod_bias;
    float lock_fps;           // frames per second, 0 or less = off
    float fake_lag;           // seconds
    int32_t fake_loss;        // percent
    const char *record_audio; // NULL = no audio file
    int32_t record_video;
    int32_t rotate_lineup;
    int32_t editor_enabled;
    int32_t show_pause_banner;
    int32_t show_hud;
    int32_t xres;
    int32_t yres;
    int32_t depth;
    int32_t draw_fps;
    int32_t draw_time;
    int32_t draw_ping;
    int32_t render_stats_shown;
    int32_t accurate_skip;
    const char *track;        // "--track" folder, NULL = none
    const char *connect_host; // without a leading "quorvel:", NULL = none
    const char *server_password;
    float chase_center[3];
    int32_t glfinish;
    int32_t print_orientation;
    const char *demo_file; // the one file argument, NULL = none
};

enum OptStatus {
    OPT_RUN,       // go on with the start-up
    OPT_OPEN_HOME, // "--open-home": open the home folder, then end with status 0
    OPT_FAIL,      // bad option or value: end with status 1
};

// Fills v with the defaults of a run without options (the settings-derived
// values as they are with the "Compatibility" preset and no configuration).
void opt_defaults(OptValues *v);

// Tests whether the next word is the option name. Without value_out a flag:
// the word must equal name. With value_out a value option: "name value" or
// "name=value"; a lone "--" ends the options (result 0); name as the last
// word gives 1 with a NULL value. Advances the cursor over what it took.
int opt_match(ArgCursor *cursor, const char *name, const char **value_out);

// Parses count words (the program name already skipped) into v, which holds
// the values in force before the command line. Text meant for standard
// error is appended to err (also on success: "--bikes" prints a note).
OptStatus opt_parse(int32_t count, const char *const *words, OptValues *v, std::string *err);
