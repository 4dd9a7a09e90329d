// Configuration file "@config" and the bike setup files "@setups/<name>":
// lines "key=value" read into the settings of the table and written back
// whole through a temporary file, so that a failed or killed write keeps the
// previous file. Depends on the file layer's streams and the widget setters.
#include "frontend/cfg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/util.h"
#include "frontend/bind.h"
#include "track/track.h"

// An old bike name and the model it stands for now.
struct BikeAlias {
    const char *old_name;
    const char *name;
};

// The lookup is made once and its result is not looked up again, so the right-hand names must be
// current model names.
static const BikeAlias bike_aliases[] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

static const char *row_key(const CfgSetting &s);
static int32_t row_count(const CfgSetting &s);
static bool index_key(const char *key, const char *prefix, int32_t count, int32_t *index);
static bool read_line(Stream *s, char *line, int size);
static char *split_pair(char *line);
static void apply_row(const CfgSetting &s, int32_t index, const char *value);
static void set_slider(WidgetSlider *slider, const char *value);
static void write_row(Stream *s, const CfgSetting &row);
static bool read_int(const char *text, int32_t *out);
static void say_cannot(const char *what, const char *name);

// Only an exact match counts, so a name that already carries its year gives NULL and the caller
// keeps it. A null name also gives NULL.
const char *cfg_bike_alias(const char *name) {
    for (const BikeAlias &a : bike_aliases) {
        if (name && std::strcmp(name, a.old_name) == 0)
            return a.name;
    }
    return nullptr;
}

const CfgSetting *cfg_find(const char *key, int32_t *index) {
    // The index is set to 0 even when nothing is found; callers that need no index may pass NULL.
    if (index)
        *index = 0;
    for (int32_t r = 0; r < cfg_setting_count; r++) {
        const CfgSetting &s = cfg_settings[r];
        int32_t count = row_count(s);
        if (count > 0) {
            // The digits go to a local first, because index may be NULL. A numbered row matches
            // only with its digits: the bare prefix is no key.
            int32_t i = 0;
            if (!index_key(key, s.key, count, &i))
                continue;
            if (index)
                *index = i;
            return &s;
        }
        if (std::strcmp(key, row_key(s)) == 0)
            return &s;
    }
    return nullptr;
}

// Without a file the function returns before cfg_push, so the lower layers keep what they had.
void cfg_read() {
    Stream *s = fs_fopen("@config", "rb");
    if (!s)
        return;
    cfg_read_stream(s);
    fs_fclose(s);
}

void cfg_read_stream(Stream *s) {
    char line[CFG_LINE_SIZE];
    while (read_line(s, line, sizeof line)) {
        char *value = split_pair(line);
        if (value)
            cfg_apply(line, value);
    }
    // Neither cfg_apply nor cfg_setup_set calls cfg_push itself, so it runs once here after the
    // last line. A caller that applies single pairs has to push them on its own.
    cfg_push();
}

int cfg_apply(const char *key, const char *value) {
    // Setup keys go first because the bike and stability keys need their extra steps, which
    // apply_row does not know. A setup key with a refused value still returns 1 and is not tried
    // again below.
    if (cfg_setup_set(key, value))
        return 1;
    int32_t index = 0;
    const CfgSetting *s = cfg_find(key, &index);
    if (!s)
        return 0;
    apply_row(*s, index, value);
    return 1;
}

int cfg_setup_set(const char *key, const char *value) {
    const CfgSetting *s = cfg_find(key, nullptr);
    if (!s || !s->setup)
        return 0;
    switch (s->special) {
    case CFG_BIKE_KEY: {
        // Old files are translated while being read, so the next write stores the current name.
        const char *alias = cfg_bike_alias(value);
        widget_option_set_by_name(&cfg_bike, alias ? alias : value);
        // This resets Bike Graphics to its default, so a line choosing the graphics has to come
        // after the bike line in the file.
        cfg_bike_skins_reset();
        break;
    }
    case CFG_STABILITY_KEY:
        // The preset overwrites the handling sliders: a slider line after this one in the file
        // wins, one before it is lost.
        set_slider(&cfg_stability, value);
        cfg_apply_stability();
        break;
    case CFG_PLAIN:
        apply_row(*s, 0, value);
        break;
    }
    return 1;
}

int cfg_parse_binding(KeyBinding *binding, const char *text) {
    return bind_parse(binding, text);
}

int cfg_write() {
    Stream *s = fs_fopen_replace("@config");
    if (!s) {
        say_cannot("open", "@config");
        return 0;
    }
    cfg_write_stream(s);
    // Success is reported only once the commit has succeeded; until then the previous file is
    // still the valid one.
    if (!fs_fcommit(s)) {
        say_cannot("write", "@config");
        return 0;
    }
    return 1;
}

void cfg_write_stream(Stream *s) {
    // The file is built from the table alone, so lines with unknown keys in the old file are not
    // carried over.
    for (int32_t r = 0; r < cfg_setting_count; r++)
        write_row(s, cfg_settings[r]);
}

void cfg_setup_write(Stream *s) {
    for (int32_t r = 0; r < cfg_setting_count; r++) {
        if (cfg_settings[r].setup)
            write_row(s, cfg_settings[r]);
    }
}

// Keys the file does not mention keep their present values; a short setup file changes only part
// of the setup.
void cfg_setup_read_stream(Stream *s) {
    char line[CFG_LINE_SIZE];
    while (read_line(s, line, sizeof line)) {
        char *value = split_pair(line);
        if (value)
            cfg_setup_set(line, value);
    }
    cfg_push();
}

int cfg_file_name_ok(const char *name, const char *what) {
    char message[CON_LINE_SIZE];
    size_t n = name ? std::strlen(name) : 0;
    // Doubles as the verdict: the first reason found stops the character loop, and a name that
    // ends with none is accepted. A null name counts as empty.
    const char *why = nullptr;
    if (n == 0)
        why = "is empty";
    else if (n > size_t(CFG_FILE_NAME_MAX))
        why = "is too long";
    else if (name[0] == '.')
        why = "may not begin with \".\"";
    for (size_t i = 0; !why && i < n; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // Slash, backslash and colon are not in the set, so a name stays one path component:
        // "mx_1.txt" passes, "a/b" does not.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == ' ' || c == '_' || c == '.' || c == '-';
        if (!ok)
            why = "may use only letters, digits, blanks and _ . -";
    }
    if (!why)
        return 1;
    std::snprintf(message, sizeof message, "%s name %s", what, why);
    con_print(message);
    return 0;
}

int cfg_setup_read_file(const char *name) {
    // Has to come before the path is built, since a null name may not be appended to a
    // std::string.
    if (!cfg_file_name_ok(name, "Setup"))
        return 0;
    std::string path = std::string(CFG_SETUP_FOLDER) + name;
    Stream *s = fs_fopen(path.c_str(), "rb");
    if (!s) {
        con_print("Error reading setup");
        return 0;
    }
    cfg_setup_read_stream(s);
    fs_fclose(s);
    // Printed once the file has been read, however many of its lines were known or accepted.
    con_print("Setup updated");
    return 1;
}

int cfg_setup_write_file(const char *name) {
    if (!cfg_file_name_ok(name, "Setup"))
        return 0;
    std::string path = std::string(CFG_SETUP_FOLDER) + name;
    Stream *s = fs_fopen_replace(path.c_str());
    if (!s) {
        say_cannot("open", path.c_str());
        return 0;
    }
    cfg_setup_write(s);
    if (!fs_fcommit(s)) {
        say_cannot("write", path.c_str());
        return 0;
    }
    con_print("Setup written");
    return 1;
}

static const char *row_key(const CfgSetting &s) {
    // Binding rows take their key from the binding record; the row's own key field is not used for
    // them.
    return s.kind == CFG_BINDING ? s.binding->config_key : s.key;
}

// Rows that stand for a numbered series of keys: their number of keys.
static int32_t row_count(const CfgSetting &s) {
    if (s.kind == CFG_GATE)
        return CFG_GATES;
    if (s.kind == CFG_HISTORY)
        return CFG_SERVER_HISTORY;
    return 0;
}

// key is prefix followed by exactly two digits naming an entry below count.
static bool index_key(const char *key, const char *prefix, int32_t count, int32_t *index) {
    size_t n = std::strlen(prefix);
    if (std::strncmp(key, prefix, n) != 0)
        return false;
    const char *d = key + n;
    // The tests run left to right and stop at the first failure, so a key that ends early is never
    // read past its NUL. With prefix "slot" and 40 entries, "slot07" gives 7, while "slot7",
    // "slot007" and "slot40" are refused.
    if (d[0] < '0' || d[0] > '9' || d[1] < '0' || d[1] > '9' || d[2] != 0)
        return false;
    int32_t i = (d[0] - '0') * 10 + (d[1] - '0');
    if (i >= count)
        return false;
    *index = i;
    return true;
}

// The next whole line. A line that does not fit the buffer is dropped with
// all of its pieces: a later piece would otherwise read as a line of its own.
static bool read_line(Stream *s, char *line, int size) {
    for (;;) {
        if (!fs_gets(s, line, size))
            return false;
        size_t n = std::strlen(line);
        // A shorter text is whole, ended by its newline or by the end of the file. A text filling
        // the buffer is whole only if its last character is the newline. The length test comes
        // first, so line[n - 1] is not reached with n at 0.
        if (n + 1 < size_t(size) || line[n - 1] == '\n')
            return true;
        // The buffer is full without a newline, so the next character decides. With a size of
        // 1024, a line of exactly 1023 characters still fits if the file or the line ends here.
        int next = fs_peekc(s);
        if (next == -1)
            return true;
        if (next == '\n') {
            // Takes the newline that found no room; otherwise the next call would return it as an
            // empty line.
            fs_getc(s);
            return true;
        }
        // Reads on over the pieces of the long line up to its newline, then the outer loop starts
        // afresh with the following line.
        while (fs_gets(s, line, size)) {
            n = std::strlen(line);
            if (n > 0 && line[n - 1] == '\n')
                break;
        }
    }
}

// Cuts a line at its first "=" and strips every CR and LF from the end of
// the value; the value, or NULL for a line without "=".
static char *split_pair(char *line) {
    // Only the first "=" separates, so a value may contain more of them: "name=a=b" gives the
    // value "a=b". Blanks around the sign stay part of key and value.
    char *eq = std::strchr(line, '=');
    if (!eq)
        return nullptr;
    *eq = 0;
    char *value = eq + 1;
    size_t n = std::strlen(value);
    while (n > 0 && (value[n - 1] == '\r' || value[n - 1] == '\n'))
        value[--n] = 0;
    return value;
}

// A value that does not fit the setting (no number, an unknown choice, a
// history entry too long) leaves the setting as it was.
static void apply_row(const CfgSetting &s, int32_t index, const char *value) {
    switch (s.kind) {
    case CFG_INT:
        read_int(value, s.number);
        break;
    case CFG_TRACK:
        // The value lies in the reader's line buffer, which the next line overwrites, so an
        // interned copy is kept instead of the pointer.
        config_track = util_intern(value);
        break;
    case CFG_OPTION:
        widget_option_set_by_name(s.option, value);
        break;
    case CFG_SLIDER:
        set_slider(s.slider, value);
        break;
    case CFG_TEXT:
        widget_text_set(s.text, value);
        break;
    case CFG_GATE:
        widget_option_set_by_name(&cfg_slot[index], value);
        break;
    case CFG_HISTORY:
        // An entry that is too long is refused whole, because a cut host name would name a
        // different server.
        if (std::strlen(value) <= size_t(CFG_SERVER_HIST_MAX))
            widget_text_set(&cfg_server_hist[index], value);
        break;
    case CFG_BINDING:
        cfg_parse_binding(s.binding, value);
        break;
    case CFG_USE_FBO:
        // The method changes only if the text named a choice: the first choice selects copying,
        // any other direct rendering.
        if (widget_option_set_by_name(s.option, value))
            cfg_render_texture.current = s.option->current ? CFG_RENDER_DIRECT : CFG_RENDER_COPY;
        break;
    case CFG_IGNORED:
        break;
    }
}

// "%f" in the "C" locale; a text that reads as no number (or as NaN) keeps
// the value.
static void set_slider(WidgetSlider *slider, const char *value) {
    char *end = nullptr;
    // The number is parsed here only to test it; the widget gets the text itself. NaN has to be
    // caught because it compares false with both ends of a range.
    double v = std::strtod(value, &end);
    if (end == value || std::isnan(v))
        return;
    widget_slider_set_text(slider, value);
}

static void write_row(Stream *s, const CfgSetting &row) {
    switch (row.kind) {
    case CFG_INT:
        fs_printf(s, "%s=%d\n", row.key, *row.number);
        break;
    case CFG_TRACK: {
        // The folder from the settings stands in while the track list is not filled or no valid
        // choice is made, so a write at that point keeps the configured track.
        const char *folder = config_track;
        int32_t t = track_setting.current;
        if (track_folders && t >= 0 && t < track_count)
            folder = track_folders[t];
        fs_printf(s, "%s=%s\n", row.key, folder ? folder : "");
        break;
    }
    case CFG_OPTION: {
        const WidgetOption *o = row.option;
        // With no valid choice no line is written, and a later read leaves this option as it is.
        if (o->names && o->current >= 0 && o->current < o->count)
            fs_printf(s, "%s=%s\n", row.key, o->names[o->current]);
        break;
    }
    case CFG_SLIDER:
        // Six decimals are written, so finer differences are lost when the value is read back.
        fs_printf(s, "%s=%f\n", row.key, row.slider->value);
        break;
    case CFG_TEXT:
        fs_printf(s, "%s=%s\n", row.key, row.text->text);
        break;
    case CFG_GATE:
        for (int32_t i = 0; i < CFG_GATES; i++) {
            const WidgetOption &o = cfg_slot[i];
            if (o.current >= 0 && o.current < o.count)
                fs_printf(s, "%s%02d=%s\n", row.key, i, o.names[o.current]);
        }
        break;
    case CFG_HISTORY:
        for (int32_t i = 0; i < CFG_SERVER_HISTORY; i++)
            fs_printf(s, "%s%02d=%s\n", row.key, i, cfg_server_hist[i].text);
        break;
    case CFG_BINDING: {
        char value[CFG_LINE_SIZE];
        bind_format(row.binding, value, sizeof value);
        // A binding that formats to nothing gets no line at all, instead of a key with an empty
        // value.
        if (value[0])
            fs_printf(s, "%s=%s\n", row.binding->config_key, value);
        break;
    }
    case CFG_USE_FBO:
    case CFG_IGNORED:
        break;
    }
}

// "%d": blanks, a sign and digits; nothing changes when no number is there.
// Values beyond the int32 range are held at its ends.
static bool read_int(const char *text, int32_t *out) {
    const char *p = text;
    // Tab to CR covers the five control blanks that strtoll also skips in the "C" locale, so both
    // agree on where the number starts.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    // A digit must follow the optional sign: "", "-" and "abc" are refused, while "12abc" reads as
    // 12.
    const char *d = (*p == '+' || *p == '-') ? p + 1 : p;
    if (*d < '0' || *d > '9')
        return false;
    // strtoll itself stops at the ends of long long, so even longer digit strings clamp correctly:
    // 3000000000 becomes 2147483647.
    long long v = std::strtoll(p, nullptr, 10);
    *out = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
    return true;
}

static void say_cannot(const char *what, const char *name) {
    char message[CON_LINE_SIZE];
    // At most 80 characters of the name are printed, which leaves room for the rest of the
    // sentence.
    std::snprintf(message, sizeof message, "Can't %s '%.80s', the old file is kept", what, name);
    con_print(message);
}
