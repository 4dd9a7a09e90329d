// Configuration file: the key table of "@config", its reader and its writer.
// The settings are plain records here for the whole run; the writer replaces
// the file in one step, so a failed write keeps the previous file.
#include "frontend/cfg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/fs.h"
#include "assets/util.h"
#include "frontend/bind.h"
#include "track/track.h"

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

// The int32 keys in writing order, before "track".
struct IntKey {
    const char *key;
    int32_t *value;
};
static const IntKey int_keys[] = {
    {"xres", &xres},           {"yres", &yres},           {"draw_fps", &draw_fps},
    {"draw_time", &draw_time}, {"draw_ping", &draw_ping}, {"spy", &spy},
};

// Old bike names and the models they stand for now.
struct BikeAlias {
    const char *old_name;
    const char *name;
};
static const BikeAlias bike_aliases[] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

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
    for (const IntKey &k : int_keys) {
        if (std::strcmp(key, k.key) == 0) {
            read_int(value, k.value);
            return 1;
        }
    }
    if (std::strcmp(key, "billboard_optimize_lookahead") == 0) {
        read_int(value, &billboard_optimize_lookahead);
        return 1;
    }
    if (std::strcmp(key, "track") == 0) {
        config_track = util_intern(value);
        return 1;
    }
    if (std::strcmp(key, "video_mode") == 0) {
        for (size_t i = 0; i < video_mode_names.size(); i++) {
            if (video_mode_names[i] == value)
                video_mode_setting = static_cast<int32_t>(i);
        }
        return 1;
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
    for (const IntKey &k : int_keys)
        fs_printf(s, "%s=%d\n", k.key, *k.value);
    const char *track = config_track;
    if (track_setting >= 0 && track_setting < track_count)
        track = track_folders[track_setting];
    fs_printf(s, "track=%s\n", track ? track : "");
    if (video_mode_setting >= 0 && video_mode_setting < int32_t(video_mode_names.size()))
        fs_printf(s, "video_mode=%s\n", video_mode_names[video_mode_setting].c_str());
    fs_printf(s, "billboard_optimize_lookahead=%d\n", billboard_optimize_lookahead);
    char value[CFG_LINE_SIZE];
    for (const KeyBinding &b : key_bindings) {
        bind_format(&b, value, sizeof value);
        if (value[0])
            fs_printf(s, "%s=%s\n", b.config_key, value);
    }
    fs_fcommit(s);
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
