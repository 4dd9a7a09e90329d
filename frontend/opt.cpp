// Command-line options: the option table, tried in a fixed order for every
// word, and the number readers behind it. Owns nothing beyond one call; the
// values land in the caller's OptValues record.
#include "frontend/opt.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

// A value option with a "Bad arg" message: "%d" or "%f", then its effect.
struct NumberOption {
    const char *name;
    bool is_float;
    void (*apply)(OptValues *v, int32_t i, float f);
};

static bool read_int(const char *text, int32_t *out);
static bool read_float(const char *text, float *out);
static int32_t clamp_int(int32_t v, int32_t lo, int32_t hi);
static float clamp_float(float v, float lo, float hi);
static int bad_arg(const char *name, std::string *err);
static bool soft_int_option(ArgCursor *c, const char *name, int32_t *out);
static bool atoi_option(ArgCursor *c, const char *name, int32_t *out);
static bool text_option(ArgCursor *c, const char *name, const char **out);
static bool chase_center_option(ArgCursor *c, OptValues *v, bool *bad);
static int try_flags(ArgCursor *c, OptValues *v);
static int try_numbers(ArgCursor *c, OptValues *v, std::string *err);
static int try_rest(ArgCursor *c, OptValues *v, std::string *err, OptStatus *status);

// In the order they are tried; the first one sees a lone "--" first.
static const NumberOption number_options[] = {
    {"--texture-detail", false,
     [](OptValues *v, int32_t i, float) {
         v->texture_detail = v->ground_texture_reduction = clamp_int(i, 0, 4);
     }},
    {"--ground-texture-detail", false,
     [](OptValues *v, int32_t i, float) { v->ground_texture_reduction = clamp_int(i, 0, 4); }},
    {"--roostfrequency", false,
     [](OptValues *v, int32_t i, float) { v->roost_frequency = clamp_int(i, 0, 1000); }},
    {"--erode", true,
     [](OptValues *v, int32_t, float f) { v->erode = clamp_float(f, 0.0f, 1.0f); }},
    {"--detail", true, [](OptValues *v, int32_t, float f) { v->ground_lod_threshold = f; }},
    {"--max-detail-distance", true,
     [](OptValues *v, int32_t, float f) { v->max_detail_distance = f; }},
    {"--lod-scale", true,
     [](OptValues *v, int32_t, float f) {
         v->model_lod_scale = clamp_float(f, 0.000001f, 1000000.0f);
     }},
    {"--lod-bias", true, [](OptValues *v, int32_t, float f) { v->model_lod_bias = f; }},
    {"--lock-fps", true, [](OptValues *v, int32_t, float f) { v->lock_fps = f; }},
    {"--fake-lag", true,
     [](OptValues *v, int32_t, float f) { v->fake_lag = clamp_float(f * 0.001f, 0.0f, 1.0f); }},
    {"--fake-loss", false,
     [](OptValues *v, int32_t i, float) { v->fake_loss = clamp_int(i, 0, 100); }},
};

void opt_defaults(OptValues *v) {
    *v = OptValues{};
    v->mmx_available = 1;
    v->texture_detail = 1;
    v->ground_texture_reduction = 1;
    v->roost_frequency = 1000;
    v->ground_lod_threshold = 0.125f / 70.0f;
    v->model_lod_scale = 1.0f;
    v->model_lod_bias = 0.0f;
    v->show_pause_banner = 1;
    v->show_hud = 1;
    v->xres = 640;
    v->yres = 480;
    v->depth = 16;
    v->draw_ping = 1;
    v->chase_center[0] = 0.0f;
    v->chase_center[1] = 2.52f;
    v->chase_center[2] = 0.52f;
}

int opt_match(ArgCursor *cursor, const char *name, const char **value_out) {
    if (cursor->remaining <= 0 || cursor->options_ended)
        return 0;
    const char *word = cursor->next[0];
    if (!value_out) {
        if (std::strcmp(word, name) != 0)
            return 0;
        cursor->next++;
        cursor->remaining--;
        return 1;
    }
    if (std::strcmp(word, "--") == 0) {
        cursor->options_ended = 1;
        cursor->next++;
        cursor->remaining--;
        return 0;
    }
    if (std::strcmp(word, name) == 0) {
        if (cursor->remaining >= 2) {
            *value_out = cursor->next[1];
            cursor->next += 2;
            cursor->remaining -= 2;
        } else {
            *value_out = nullptr;
            cursor->next++;
            cursor->remaining--;
        }
        return 1;
    }
    size_t n = std::strlen(name);
    if (std::strncmp(word, name, n) == 0 && word[n] == '=') {
        *value_out = word + n + 1;
        cursor->next++;
        cursor->remaining--;
        return 1;
    }
    return 0;
}

OptStatus opt_parse(int32_t count, const char *const *words, OptValues *v, std::string *err) {
    ArgCursor c{count, words, 0};
    while (c.remaining > 0) {
        OptStatus status = OPT_RUN;
        if (try_flags(&c, v))
            continue;
        int r = try_numbers(&c, v, err);
        if (r < 0)
            return OPT_FAIL;
        if (r > 0)
            continue;
        r = try_rest(&c, v, err, &status);
        if (r < 0 || status != OPT_RUN)
            return r < 0 ? OPT_FAIL : status;
        if (r > 0)
            continue;
        // No option matched: the word is the file argument ("--" may just
        // have been taken as the last word, leaving nothing).
        if (c.remaining <= 0)
            break;
        const char *word = c.next[0];
        if (word[0] == '-' && !c.options_ended) {
            *err += "bad option '";
            *err += word;
            *err += "'\n";
            return OPT_FAIL;
        }
        if (v->demo_file) {
            *err += "Too many files!\n";
            return OPT_FAIL;
        }
        v->demo_file = word;
        c.next++;
        c.remaining--;
    }
    return OPT_RUN;
}

// The flags that come before the first value option, in table order.
static int try_flags(ArgCursor *c, OptValues *v) {
    if (opt_match(c, "--fugly", nullptr)) {
        v->fugly_mode = 1;
    } else if (opt_match(c, "--nosound", nullptr)) {
        v->nosound = 1;
    } else if (opt_match(c, "--novertexarrays", nullptr)) {
        v->no_vertex_arrays = 1;
    } else if (opt_match(c, "--learn", nullptr)) {
        v->learn_lines = 1;
    } else if (opt_match(c, "--nolearn", nullptr)) {
        v->learn_lines = 0;
    } else if (opt_match(c, "--nommx", nullptr)) {
        if (v->mmx_available)
            v->ignoring_mmx = 1;
        v->mmx_available = 0;
    } else if (opt_match(c, "--debug", nullptr)) {
        v->verbosity = 1;
    } else if (opt_match(c, "--super-debug", nullptr)) {
        v->verbosity = 2;
    } else if (opt_match(c, "--practice", nullptr)) {
        v->practice_mode = 1;
    } else if (opt_match(c, "--warp", nullptr)) {
        v->warp = 1;
    } else {
        return 0;
    }
    return 1;
}

// The value options with a "Bad arg" message: 1 applied, 0 none, -1 failed.
static int try_numbers(ArgCursor *c, OptValues *v, std::string *err) {
    for (const NumberOption &o : number_options) {
        const char *value = nullptr;
        if (!opt_match(c, o.name, &value))
            continue;
        int32_t i = 0;
        float f = 0.0f;
        if (o.is_float ? !read_float(value, &f) : !read_int(value, &i))
            return bad_arg(o.name, err);
        o.apply(v, i, f);
        return 1;
    }
    return 0;
}

// The remaining options in table order: 1 applied, 0 none, -1 failed.
static int try_rest(ArgCursor *c, OptValues *v, std::string *err, OptStatus *status) {
    const char *text = nullptr;
    bool bad = false;
    if (text_option(c, "--record-audio", &v->record_audio)) {
    } else if (opt_match(c, "--record-video", nullptr)) {
        v->record_video = 1;
    } else if (soft_int_option(c, "--rotate-lineup", &v->rotate_lineup)) {
        // The lineup moves forwards only.
        if (v->rotate_lineup < 0) {
            v->rotate_lineup = 0;
            return bad_arg("--rotate-lineup", err);
        }
    } else if (opt_match(c, "--editor", nullptr)) {
        v->editor_enabled = 1;
    } else if (opt_match(c, "--hidden-pause", nullptr)) {
        v->show_pause_banner = 0;
    } else if (opt_match(c, "--hidden-hud", nullptr)) {
        v->show_hud = 0;
    } else if (opt_match(c, "--bikes", &text)) {
        if (text)
            *err += "--bikes doesn't do anything anymore\n";
    } else if (soft_int_option(c, "--width", &v->xres)) {
    } else if (soft_int_option(c, "--height", &v->yres)) {
    } else if (atoi_option(c, "--depth", &v->depth)) {
    } else if (atoi_option(c, "--draw-fps", &v->draw_fps)) {
    } else if (atoi_option(c, "--draw-time", &v->draw_time)) {
    } else if (atoi_option(c, "--draw-ping", &v->draw_ping)) {
    } else if (atoi_option(c, "--draw-render-stats", &v->render_stats_shown)) {
    } else if (opt_match(c, "--accurate-skip", nullptr)) {
        v->accurate_skip = 1;
    } else if (text_option(c, "--track", &v->track)) {
    } else if (text_option(c, "--connect", &v->connect_host)) {
        if (v->connect_host && std::strncmp(v->connect_host, "quorvel:", 8) == 0)
            v->connect_host += 8;
    } else if (text_option(c, "--password", &v->server_password)) {
    } else if (chase_center_option(c, v, &bad)) {
        if (bad)
            return bad_arg("--chase-center", err);
    } else if (opt_match(c, "--open-home", nullptr)) {
        *status = OPT_OPEN_HOME;
    } else if (opt_match(c, "--glfinish", nullptr)) {
        v->glfinish = 1;
    } else if (opt_match(c, "--print-orientation", nullptr)) {
        v->print_orientation = 1;
    } else {
        return 0;
    }
    return 1;
}

// Adds the option's "Bad arg" line; the result is the failure code.
static int bad_arg(const char *name, std::string *err) {
    *err += "Bad arg for ";
    *err += name;
    *err += "\n";
    return -1;
}

// "%d": optional blanks and sign, at least one digit; the rest is ignored.
// Values beyond the int32 range are held at its ends.
static bool read_int(const char *text, int32_t *out) {
    if (!text)
        return false;
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    const char *digits = p;
    if (*digits == '+' || *digits == '-')
        digits++;
    if (*digits < '0' || *digits > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    long long n = std::strtoll(p, &end, 10);
    if (n > INT32_MAX)
        n = INT32_MAX;
    if (n < INT32_MIN)
        n = INT32_MIN;
    *out = static_cast<int32_t>(n);
    return true;
}

// "%f" in the "C" locale; a value that is not a finite number is refused.
static bool read_float(const char *text, float *out) {
    if (!text)
        return false;
    char *end = nullptr;
    float f = std::strtof(text, &end);
    if (end == text || !std::isfinite(f))
        return false;
    *out = f;
    return true;
}

// An int option without a message: a missing or bad value changes nothing.
static bool soft_int_option(ArgCursor *c, const char *name, int32_t *out) {
    const char *value = nullptr;
    if (!opt_match(c, name, &value))
        return false;
    int32_t n = 0;
    if (read_int(value, &n))
        *out = n;
    return true;
}

// An atoi option: any word is a number (0 when it is none); a missing value
// changes nothing.
static bool atoi_option(ArgCursor *c, const char *name, int32_t *out) {
    const char *value = nullptr;
    if (!opt_match(c, name, &value))
        return false;
    if (value) {
        int32_t n = 0;
        *out = read_int(value, &n) ? n : 0;
    }
    return true;
}

// A text option: a missing value counts as not given.
static bool text_option(ArgCursor *c, const char *name, const char **out) {
    const char *value = nullptr;
    if (!opt_match(c, name, &value))
        return false;
    if (value)
        *out = value;
    return true;
}

static bool chase_center_option(ArgCursor *c, OptValues *v, bool *bad) {
    const char *value = nullptr;
    if (!opt_match(c, "--chase-center", &value))
        return false;
    float xyz[3];
    const char *p = value;
    for (int k = 0; k < 3; k++) {
        char *end = nullptr;
        if (!p) {
            *bad = true;
            return true;
        }
        xyz[k] = std::strtof(p, &end);
        if (end == p || !std::isfinite(xyz[k])) {
            *bad = true;
            return true;
        }
        p = end;
        if (k < 2) {
            if (*p != ',') {
                *bad = true;
                return true;
            }
            p++;
        }
    }
    for (int k = 0; k < 3; k++)
        v->chase_center[k] = xyz[k];
    return true;
}

static int32_t clamp_int(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

static float clamp_float(float v, float lo, float hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
