// Console: the overlay page, the input line with its history, chat to the
// race server and the command table. Names given to the file commands pass
// the settings' file-name rule; paths built from the loaded track folder
// are made only for folders of the track list.
#include "frontend/console.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "bike/engsnd.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "frontend/camera.h"
#include "frontend/cfg.h"
#include "frontend/hud.h"
#include "frontend/main.h"
#include "frontend/menu.h"
#include "frontend/widget.h"
#include "race/demo.h"
#include "race/net.h"
#include "race/race.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

// Takes key presses from the menu page and keeps all input, history and scroll state in the one
// object C, which con_reset must fill before a key or a draw reaches it. Enter passes a copy of
// the input line to con_execute, which routes it to chat or, after a leading slash, to command.
// The 1 or 0 that comes back decides whether the line moves into the history or stays in the field
// for correction. Command handlers change globals of the bike, camera, race and settings code
// directly and mostly answer through con_print.
constexpr float CON_PEN_X = 0.67f;
constexpr float CON_WIDTH = 70.667f;
constexpr float CON_SPLIT = 0.009481132f;
constexpr WidgetColour LINE_GREY = {0.75f, 0.75f, 0.75f, 1.0f};
constexpr const char *TRACKINFO_EXTENSION = ".trackinfo";

// con_reset clears this struct with memset, so its members must stay plain data. field.text points
// at the text buffer inside the same object, so a copy of the struct would still edit the
// original's line.
struct ConsoleState {
    char text[CON_INPUT_SIZE];
    WidgetTextField field;
    // Entry 1 is the line executed last and higher indexes are older.
    char history[CON_HISTORY_SIZE][CON_INPUT_SIZE];
    // Includes the draft in entry 0, so it runs from 1 to CON_HISTORY_SIZE.
    int32_t history_count;
    int32_t history_index;
    // Lines scrolled back from the newest, 0 to CON_SCROLL_MAX.
    int32_t scroll;
    double chat_last_time;
};

ConsoleState C;

// Copies at most CON_INPUT_SIZE - 1 characters; out and text may be the same.
void set_text(char *out, const char *text) {
    // Null gives an empty string. Longer text is cut, and memmove is what permits the shared
    // buffer.
    size_t n = text ? strnlen(text, CON_INPUT_SIZE - 1) : 0;
    if (n)
        std::memmove(out, text, n);
    out[n] = '\0';
}

// Puts the cursor at the end, because the old position could lie beyond a shorter text.
void field_show(const char *text) {
    set_text(C.text, text);
    C.field.cursor = static_cast<int32_t>(std::strlen(C.text));
}

// A menu key of 0 counts as unbound; without the first test a key code of 0 would match it.
bool is_key(int32_t code, MenuKey key) {
    return menu_keys[key] != 0 && code == menu_keys[key];
}

const char *skip_blanks(const char *s) {
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

Rider *viewed_rider() {
    return viewed_slot >= 0 && viewed_slot < RACE_SLOTS ? rider_slots[viewed_slot] : nullptr;
}

// The argument of a file command: blanks after the word skipped, trailing
// blanks removed.
std::string file_argument(const char *rest) {
    // The rest of "readsetup  my bike " becomes "my bike": blanks inside the name are kept.
    std::string s = skip_blanks(rest);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

// The cast matters where char is signed: bytes from 0x80 up, such as those of UTF-8 letters, would
// otherwise be negative and pass for control codes.
bool has_control_characters(const char *s) {
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Returns 0 for a line sent too soon, so it stays in the field for another try. An accepted line
// restarts the interval even when there is no connection, and then still returns 1 and enters the
// history.
int chat(const char *line) {
    if (game_time - C.chat_last_time <= CON_CHAT_INTERVAL) {
        con_print("No one likes a spammer");
        return 0;
    }
    C.chat_last_time = game_time;
    if (net_socket < 0) {
        con_print("Not connected to server");
        return 1;
    }
    net_queue_chat(line);
    return 1;
}

// Picks defaults by bike class, then lets the arguments replace them from the left. "pipe 3"
// changes the length alone, and a bare "pipe" puts the class defaults back.
int cmd_pipe(const char *rest) {
    Rider *r = viewed_rider();
    if (!r)
        return 0;
    const char *cls = rider_get_bike_class(r);
    bool four = cls && (std::strcmp(cls, "250f") == 0 || std::strcmp(cls, "450f") == 0);
    float length = four ? 5.0f : 1.75f;
    float spread = four ? 0.91820717f : 0.3f;
    float gain = four ? -0.85f : -0.75f;
    int first = 0, last = 15;
    // sscanf leaves the variables it doesn't reach untouched, which is why the result needs no
    // check.
    std::sscanf(rest, "%f %f %f %d %d", &length, &spread, &gain, &first, &last);
    engsnd_set_pipe(&engine_sounds[viewed_slot].params, length, spread, gain, first, last);
    con_print("Pipe updated");
    return 1;
}

// Takes the first word after the command and stores it in demo_new_name; the stream being recorded
// is not touched here. A name refused by cfg_file_name_ok returns 0 so the line can be corrected.
int cmd_namedemo(const char *rest) {
    if (time_trial_mode || !demo_record_stream) {
        con_print("Not currently recording a demo");
        return 1;
    }
    const char *w = skip_blanks(rest);
    size_t n = std::strcspn(w, " \t");
    if (n > static_cast<size_t>(CON_DEMO_WORD_MAX)) {
        con_print("Name too long");
        return 1;
    }
    std::string name(w, n);
    if (!cfg_file_name_ok(name.c_str(), "Demo"))
        return 0;
    // Comparing sizes first keeps the subtraction from wrapping on a name shorter than the
    // extension.
    size_t ext = std::strlen(DEMO_EXTENSION);
    if (name.size() < ext || name.compare(name.size() - ext, ext, DEMO_EXTENSION) != 0)
        name += DEMO_EXTENSION;
    // The whole path must fit the renaming, never be cut.
    const char *home = fs_has_home() ? fs_search_dir(0) : "";
    size_t path = std::strlen(home ? home : "") + std::strlen("demos/") + name.size();
    // Equality is refused too, as the terminating NUL needs the last byte.
    if (path >= static_cast<size_t>(FS_NAME_PATH_SIZE)) {
        con_print("Name too long");
        return 1;
    }
    demo_new_name = name;
    con_print("Demo name updated");
    return 1;
}

int cmd_camangle(const char *rest) {
    if (!viewed_rider())
        return 0;
    float yaw = 0.0f, pitch = 0.0f;
    if (std::sscanf(rest, "%f %f", &yaw, &pitch) < 2) {
        con_print("Usage: camangle <yaw> <pitch>");
        return 1;
    }
    // Arguments are in degrees and the camera holds radians: 90 becomes about 1.571.
    const float rad = 3.14159265f / 180.0f;
    free_cam.yaw = yaw * rad;
    free_cam.pitch = pitch * rad;
    // Clears the turning rates so that motion left from earlier input doesn't carry the view off
    // the new aim.
    free_cam.yaw_rate = 0.0f;
    free_cam.pitch_rate = 0.0f;
    con_print("Camera aimed");
    return 1;
}

// Both directions share the name check. Reading also flags the rider text as changed for the
// network code and, if the viewed rider is controlled locally, applies the setup to that bike at
// once.
int cmd_setup(const char *rest, bool write) {
    std::string name = file_argument(rest);
    if (!cfg_file_name_ok(name.c_str(), "Setup"))
        return 0;
    if (write) {
        cfg_setup_write_file(name.c_str());
        return 1;
    }
    cfg_setup_read_file(name.c_str());
    net_rider_text_changed = 1;
    Rider *r = viewed_rider();
    if (r && rider_control[viewed_slot] == RIDER_LOCAL)
        setup_apply(r);
    return 1;
}

int cmd_fpshist() {
    char line[CON_LINE_SIZE];
    size_t n = 0;
    line[0] = '\0';
    for (int32_t i = 0; i < MAIN_HISTOGRAM_BUCKETS; i++) {
        // Labels halve from bucket to bucket: 128, 64, 32 and so on. Buckets are zeroed as they
        // are printed, so the next call counts from this one.
        int k = std::snprintf(line + n, sizeof line - n, "%d=%d ", 128 >> i, fps_histogram[i]);
        fps_histogram[i] = 0;
        // n advances after a complete entry alone, which keeps it below the buffer size and the
        // remaining size above zero.
        if (k > 0 && n + static_cast<size_t>(k) < sizeof line)
            n += static_cast<size_t>(k);
    }
    con_print(line);
    return 1;
}

// A command word followed by nothing (exact) or anything (prefix); rest is
// set to the characters after the word.
bool word_is(const char *cmd, const char *word, bool exact, const char **rest) {
    // rest points into cmd, so it lives no longer than the command line. A prefix word also
    // matches when more letters follow it directly.
    size_t n = std::strlen(word);
    if (std::strncmp(cmd, word, n) != 0)
        return false;
    if (exact && cmd[n] != '\0')
        return false;
    *rest = cmd + n;
    return true;
}

// Tries the words in turn. No word here is the beginning of another, so their order is free; a new
// word that breaks this must be tested before the shorter one. An unknown command returns 0 and
// stays in the field.
int command(const char *cmd) {
    const char *rest = nullptr;
    if (word_is(cmd, "savetrackinfo", true, &rest)) {
        con_save_trackinfo();
        return 1;
    }
    if (word_is(cmd, "renderstats", true, &rest)) {
        hud_reset_render_stats();
        return 1;
    }
    if (word_is(cmd, "togglespy", true, &rest)) {
        spy = !spy;
        con_print(spy ? "Spy mode ON" : "Spy mode OFF");
        return 1;
    }
    if (word_is(cmd, "bbopt", false, &rest)) {
        int v = 0;
        // Without a number the value is kept and the line below simply reports it.
        if (std::sscanf(rest, "%d", &v) == 1)
            billboard_optimize_lookahead = v;
        char line[CON_LINE_SIZE];
        std::snprintf(line, sizeof line, "Billboard optimization window is now %d",
                      billboard_optimize_lookahead);
        con_print(line);
        return 1;
    }
    if (word_is(cmd, "pipe", false, &rest))
        return cmd_pipe(rest);
    if (word_is(cmd, "namedemo", false, &rest))
        return cmd_namedemo(rest);
    if (word_is(cmd, "camangle", false, &rest))
        return cmd_camangle(rest);
    if (word_is(cmd, "fov", false, &rest)) {
        con_print(widget_slider_set_text(&cfg_fov, rest) ? "fov set" : "Usage: fov <degrees>");
        cfg_push();
        return 1;
    }
    if (word_is(cmd, "fpshist", false, &rest))
        return cmd_fpshist();
    if (word_is(cmd, "forcereload", true, &rest)) {
        force_track_reload = 1;
        con_print("Track will be reloaded on next restart");
        return 1;
    }
    if (word_is(cmd, "readsetup", false, &rest))
        return cmd_setup(rest, false);
    if (word_is(cmd, "writesetup", false, &rest))
        return cmd_setup(rest, true);
    return 0;
}

void console_key(int32_t code) {
    con_key(code, 1);
}

} // namespace

// The field's text pointer must be set again after the memset, which has just cleared it.
void con_reset() {
    std::memset(&C, 0, sizeof C);
    C.field.label = "> ";
    C.field.max_len = CON_INPUT_SIZE - 1;
    C.field.text = C.text;
    C.field.insert = 1;
    widget_rect_hide(&C.field.rect);
    C.history_count = 1;
    // Far enough in the past that the first chat line passes the interval test even at game time
    // 0.
    C.chat_last_time = -1e9;
}

void con_register_page() {
    con_reset();
    menu_set_page(MENU_PAGE_CONSOLE, {menu_draw_console, console_key, nullptr});
}

void menu_draw_console() {
    widget_begin_overlay();
    WidgetVec2 half = widget_view_half();
    widget_view_quad({0.0f, 0.0f, 0.0f, 0.75f}, -half.x, -half.y, half.x, half.y);
    WidgetVec2 pen, scale;
    widget_begin_screen(CON_SCREEN_ROWS, CON_PEN_X, -1.0f, &pen, &scale);
    // Rows run from oldest to newest: with scroll 3 the index goes from 53 at the top to 4 at the
    // bottom. When scrolled back, the carets replace the bottom row's message. The largest index
    // is 50 + 950 = 1000.
    for (int32_t i = 0; i < CON_VIEW_LINES; i++) {
        if (C.scroll > 0 && i == CON_VIEW_LINES - 1)
            widget_text_centred_shadow(LINE_GREY, 0.0f, CON_WIDTH, "^    ^    ^    ^    ^");
        else
            widget_text_shadow(LINE_GREY, con_line(CON_VIEW_LINES + C.scroll - i));
        widget_pen_move(&pen, 0.0f, -1.0f);
    }
    // Takes back the left margin set by widget_begin_screen, so the input line starts further left
    // than the messages.
    widget_pen_move(&pen, -CON_PEN_X, -0.375f);
    widget_text_field(&C.field, menu_focus == 0, pen, scale, CON_WIDTH, 1.0f, CON_SPLIT);
    widget_end();
}

void con_key(int32_t code, int pressed) {
    if (!pressed)
        return;
    if (is_key(code, MENU_KEY_ENTER) || is_key(code, MENU_KEY_KEYPAD_ENTER)) {
        char line[CON_INPUT_SIZE];
        set_text(line, C.text);
        if (!con_execute(line, pressed))
            return;
        // The executed line overwrites the draft in entry 0 and the shift below then moves it to
        // entry 1. A recalled entry that was edited and executed keeps its old text, since the
        // edit was never stored back.
        set_text(C.history[0], line);
        if (C.history_count < CON_HISTORY_SIZE)
            C.history_count++;
        // Runs from the oldest entry down so that none is overwritten before it is copied. Once
        // the history is full, the oldest line drops out.
        for (int32_t k = C.history_count - 1; k >= 1; k--)
            set_text(C.history[k], C.history[k - 1]);
        C.history[0][0] = '\0';
        C.text[0] = '\0';
        C.history_index = 0;
        C.field.cursor = 0;
        return;
    }
    if (is_key(code, MENU_KEY_UP) || is_key(code, MENU_KEY_DOWN)) {
        // Stores the shown text before moving, so drafts and edits to recalled lines survive
        // browsing.
        set_text(C.history[C.history_index], C.text);
        if (is_key(code, MENU_KEY_UP)) {
            if (C.history_index < C.history_count - 1)
                C.history_index++;
        } else if (C.history_index > 0) {
            C.history_index--;
        }
        field_show(C.history[C.history_index]);
        return;
    }
    if (is_key(code, MENU_KEY_PAGE_UP)) {
        if (C.scroll < CON_SCROLL_MAX)
            C.scroll++;
        return;
    }
    if (is_key(code, MENU_KEY_PAGE_DOWN)) {
        if (C.scroll > 0)
            C.scroll--;
        return;
    }
    widget_text_key(&C.field, code);
}

// "/fov 90" reaches command as "fov 90". A null line is treated as empty chat.
int con_execute(const char *line, int) {
    if (!line || (line[0] != '/' && line[0] != '\\'))
        return chat(line ? line : "");
    return command(line + 1);
}

// Returns 0 without a message when no track is loaded; the other failures print one.
int con_save_trackinfo() {
    if (!track_folder)
        return 0;
    int32_t index = track_list_find(track_folder);
    // The file holds one key=value pair per line, so a line break in the folder name would add a
    // false entry. The index also selects the long name below.
    if (index < 0 || has_control_characters(track_folder)) {
        con_print("Can't save track info: the track is not one of the track list");
        return 0;
    }
    std::string name = std::string("@") + track_folder + TRACKINFO_EXTENSION;
    Stream *s = fs_fopen_replace(name.c_str());
    char line[CON_LINE_SIZE];
    if (!s) {
        std::snprintf(line, sizeof line, "Can't open '%.100s'", name.c_str());
        con_print(line);
        return 0;
    }
    fs_printf(s, "dir=%s\n", track_folder);
    fs_printf(s, "longname=%s\n", track_long_names[index]);
    fs_printf(s, "firstlap=%d\n", first_lap_gates);
    fs_printf(s, "normallap=%d\n", lap_gates);
    fs_printf(s, "gatecount=%d\n", starting_gate_count);
    fs_puts(s, "hash=");
    // Two lower-case hex digits per byte, so a byte of 10 gives "0a".
    for (int32_t i = 0; i < TRACK_HASH_SIZE; i++)
        fs_printf(s, "%02x", track_hash[i]);
    fs_puts(s, "\n");
    // Success is reported after the commit alone, not after the writes.
    if (!fs_fcommit(s)) {
        std::snprintf(line, sizeof line, "Can't write '%.100s'", name.c_str());
        con_print(line);
        return 0;
    }
    std::snprintf(line, sizeof line, "Track info saved to %.80s%s", track_folder,
                  TRACKINFO_EXTENSION);
    con_print(line);
    return 1;
}

const char *con_field_text() {
    return C.text;
}

void con_field_set(const char *text) {
    field_show(text);
}

int32_t con_history_count() {
    return C.history_count;
}

// Entry 0 is refreshed on up, down and enter, so it can lag behind con_field_text while typing.
const char *con_history_entry(int32_t index) {
    return index >= 0 && index < CON_HISTORY_SIZE ? C.history[index] : "";
}

int32_t con_scroll() {
    return C.scroll;
}
