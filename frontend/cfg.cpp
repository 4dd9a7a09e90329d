// Configuration file: the key table of "@config", its reader and its writer.
// The settings are plain records here for the whole run; the writer replaces
// the file in one step, so a failed write keeps the previous file.
#include "frontend/cfg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/fs.h"
#include "assets/util.h"
#include "bike/bikeinfo.h"
#include "frontend/bind.h"
#include "track/track.h"

// How a key's value is read and written.
enum CfgKind {
    CFG_INT,        // "%d"
    CFG_OPTION,     // the text of the current choice
    CFG_SLIDER,     // "%f", clamped to the slider's range when read
    CFG_TEXT,       // the text, cut to its longest length when read
    CFG_TRACK,      // config_track; written as the folder of the Track choice
    CFG_BIKE,       // a bike model name, old names mapped to current ones
    CFG_VIDEO_MODE, // a Video Mode choice text
};

static const char *const no_yes[] = {"No", "Yes", nullptr};
static const char *const skill_names[] = {"Novice", "Amateur", "Expert", nullptr};
// Longest rider number.
constexpr size_t NUMBER_LENGTH = 3;

// One key of "@config": the setting it stores and, by kind, its choices,
// slider range or longest text.
struct CfgKey {
    const char *key;
    CfgKind kind;
    int32_t *number = nullptr;            // CFG_INT, CFG_OPTION
    float *slider = nullptr;              // CFG_SLIDER
    const char **text = nullptr;          // CFG_TEXT, CFG_BIKE (interned or static)
    const char *const *choices = nullptr; // CFG_OPTION, NULL-terminated
    float min = 0.0f, max = 0.0f;         // CFG_SLIDER
    size_t max_length = 0;                // CFG_TEXT
};

// An old bike name and the model it stands for now.
struct BikeAlias {
    const char *old_name;
    const char *name;
};

int32_t xres = 640;
int32_t yres = 480;
int32_t draw_fps = 0;
int32_t draw_time = 0;
int32_t draw_ping = 1;
int32_t spy = 0;
int32_t billboard_optimize_lookahead = 8;
const char *config_track = "rabbithill";
int32_t track_setting = -1;
int32_t video_mode_setting = CFG_VIDEO_DEFAULT_FULLSCREEN;
int32_t record_demo_setting = 0;
int32_t robot_skill_setting = 0;
float minutes_setting = 0.0f;
float laps_setting = 5.0f;
int32_t time_trial_abort = 1;
int32_t sticky_dab_setting = 0;
int32_t reverse_steering_setting = 1;
float volume_setting = 10.0f;
const char *bike_setting = "450sxf(2011)";
const char *number_setting = "999";
std::vector<std::string> video_mode_names = {"Default Fullscreen", "Windowed"};

// The keys in writing order; the bindings follow them.
static const CfgKey cfg_keys[] = {
    {.key = "xres", .kind = CFG_INT, .number = &xres},
    {.key = "yres", .kind = CFG_INT, .number = &yres},
    {.key = "draw_fps", .kind = CFG_INT, .number = &draw_fps},
    {.key = "draw_time", .kind = CFG_INT, .number = &draw_time},
    {.key = "draw_ping", .kind = CFG_INT, .number = &draw_ping},
    {.key = "spy", .kind = CFG_INT, .number = &spy},
    {.key = "track", .kind = CFG_TRACK},
    {.key = "record", .kind = CFG_OPTION, .number = &record_demo_setting, .choices = no_yes},
    {.key = "skill", .kind = CFG_OPTION, .number = &robot_skill_setting, .choices = skill_names},
    {.key = "minutes", .kind = CFG_SLIDER, .slider = &minutes_setting, .min = 0, .max = 60},
    {.key = "laps", .kind = CFG_SLIDER, .slider = &laps_setting, .min = 0, .max = 50},
    {.key = "time_trial_abort", .kind = CFG_OPTION, .number = &time_trial_abort, .choices = no_yes},
    {.key = "bike", .kind = CFG_BIKE, .text = &bike_setting},
    {.key = "number", .kind = CFG_TEXT, .text = &number_setting, .max_length = NUMBER_LENGTH},
    {.key = "sticky_dab", .kind = CFG_OPTION, .number = &sticky_dab_setting, .choices = no_yes},
    {.key = "reverse_steering",
     .kind = CFG_OPTION,
     .number = &reverse_steering_setting,
     .choices = no_yes},
    {.key = "video_mode", .kind = CFG_VIDEO_MODE},
    {.key = "volume", .kind = CFG_SLIDER, .slider = &volume_setting, .min = 0, .max = 10},
    {.key = "billboard_optimize_lookahead",
     .kind = CFG_INT,
     .number = &billboard_optimize_lookahead},
};

// Old bike names and the models they stand for now.
static const BikeAlias bike_aliases[] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

static void apply_key(const CfgKey &k, const char *value);
static void write_key(Stream *s, const CfgKey &k);
static bool read_int(const char *text, int32_t *out);

const char *cfg_bike_alias(const char *name) {
    for (const BikeAlias &a : bike_aliases) {
        if (name && std::strcmp(name, a.old_name) == 0)
            return a.name;
    }
    return nullptr;
}

void cfg_read() {
    Stream *s = fs_fopen("@config", "rb");
    if (!s)
        return;
    cfg_read_stream(s);
    fs_fclose(s);
}

void cfg_read_stream(Stream *s) {
    char line[CFG_LINE_SIZE];
    while (fs_gets(s, line, sizeof line)) {
        char *eq = std::strchr(line, '=');
        if (!eq)
            continue;
        *eq = 0;
        char *value = eq + 1;
        size_t n = std::strlen(value);
        while (n > 0 && (value[n - 1] == '\r' || value[n - 1] == '\n'))
            value[--n] = 0;
        cfg_apply(line, value);
    }
}

int cfg_apply(const char *key, const char *value) {
    for (const CfgKey &k : cfg_keys) {
        if (std::strcmp(key, k.key) == 0) {
            apply_key(k, value);
            return 1;
        }
    }
    for (KeyBinding &b : key_bindings) {
        if (std::strcmp(key, b.config_key) == 0)
            return bind_parse(&b, value);
    }
    return 0;
}

void cfg_write() {
    Stream *s = fs_fopen_replace("@config");
    if (!s)
        return;
    for (const CfgKey &k : cfg_keys)
        write_key(s, k);
    char value[CFG_LINE_SIZE];
    for (const KeyBinding &b : key_bindings) {
        bind_format(&b, value, sizeof value);
        if (value[0])
            fs_printf(s, "%s=%s\n", b.config_key, value);
    }
    fs_fcommit(s);
}

// A value that does not fit the key (no number, an unknown choice, a bike
// that is not in the table) leaves the setting as it was.
static void apply_key(const CfgKey &k, const char *value) {
    switch (k.kind) {
    case CFG_INT:
        read_int(value, k.number);
        break;
    case CFG_OPTION:
        for (int32_t i = 0; k.choices[i]; i++) {
            if (std::strcmp(value, k.choices[i]) == 0)
                *k.number = i;
        }
        break;
    case CFG_SLIDER: {
        char *end = nullptr;
        float f = std::strtof(value, &end);
        if (end != value && !std::isnan(f))
            *k.slider = std::clamp(f, k.min, k.max);
        break;
    }
    case CFG_TEXT:
        *k.text = util_intern(std::string(value, strnlen(value, k.max_length)).c_str());
        break;
    case CFG_TRACK:
        config_track = util_intern(value);
        break;
    case CFG_BIKE: {
        const char *alias = cfg_bike_alias(value);
        if (const BikeInfo *info = bikeinfo_find(alias ? alias : value))
            *k.text = info->name;
        break;
    }
    case CFG_VIDEO_MODE:
        for (size_t i = 0; i < video_mode_names.size(); i++) {
            if (video_mode_names[i] == value)
                video_mode_setting = static_cast<int32_t>(i);
        }
        break;
    }
}

static void write_key(Stream *s, const CfgKey &k) {
    switch (k.kind) {
    case CFG_INT:
        fs_printf(s, "%s=%d\n", k.key, *k.number);
        break;
    case CFG_OPTION:
        // The choice texts end with a NULL entry, so an index past them
        // writes no line.
        for (int32_t i = 0; k.choices[i]; i++) {
            if (i == *k.number)
                fs_printf(s, "%s=%s\n", k.key, k.choices[i]);
        }
        break;
    case CFG_SLIDER:
        fs_printf(s, "%s=%f\n", k.key, static_cast<double>(*k.slider));
        break;
    case CFG_TEXT:
    case CFG_BIKE:
        fs_printf(s, "%s=%s\n", k.key, *k.text ? *k.text : "");
        break;
    case CFG_TRACK: {
        const char *track = config_track;
        if (track_setting >= 0 && track_setting < track_count)
            track = track_folders[track_setting];
        fs_printf(s, "%s=%s\n", k.key, track ? track : "");
        break;
    }
    case CFG_VIDEO_MODE:
        if (video_mode_setting >= 0 && video_mode_setting < int32_t(video_mode_names.size()))
            fs_printf(s, "%s=%s\n", k.key, video_mode_names[video_mode_setting].c_str());
        break;
    }
}

// "%d": blanks, a sign and digits; nothing changes when no number is there.
// Values beyond the int32 range are held at its ends.
static bool read_int(const char *text, int32_t *out) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const char *d = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*d < '0' || *d > '9')
        return false;
    long long v = std::strtoll(p, nullptr, 10);
    *out = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    return true;
}
