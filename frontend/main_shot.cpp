// Helpers of the main loop's game keys: the screenshot key, which saves the
// drawn frame as a numbered PNG in the home folder, and the rewind and skip
// keys, which move a demo being played back by whole seconds.
#include "frontend/main_local.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/img.h"
#include "bike/frame.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "race/demo.h"
#include "race/laptime.h"
#include "race/race.h"
#include "race/results.h"

int32_t screenshot_next = 0;

static int32_t pending_screenshots = 0;

static int64_t screenshot_number_of(const char *name);
static bool seek_allowed();
static bool frames_there(Stream *s, int64_t offset, int64_t bytes);
static void rewind_gates(int32_t tick);

int32_t main_screenshot_largest(const char *const *names) {
    int64_t largest = 0;
    for (const char *const *p = names; p && *p; p++) {
        int64_t n = screenshot_number_of(*p);
        if (n > largest)
            largest = n;
    }
    return static_cast<int32_t>(largest);
}

int32_t main_screenshot_take_number() {
    if (screenshot_next <= 0) {
        int32_t largest = main_screenshot_largest(fs_list());
        screenshot_next = largest + 2;
        return largest + 1;
    }
    return screenshot_next++;
}

void main_request_screenshot() {
    pending_screenshots++;
}

void main_take_pending_screenshots() {
    for (; pending_screenshots > 0; pending_screenshots--)
        main_save_screenshot();
}

void main_save_screenshot() {
    const MainState &S = main_state;
    int32_t w = S.window_width, h = S.window_height;
    if (w <= 0 || h <= 0)
        return;
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(static_cast<size_t>(w) * 3 * static_cast<size_t>(h));
    } catch (const std::bad_alloc &) {
        return;
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    int32_t n = main_screenshot_take_number();
    char name[64];
    std::snprintf(name, sizeof name, "@screenshot%03d.png", n);
    if (!img_write_png_rgb(name, pixels.data(), w, h))
        return;
    char line[96];
    std::snprintf(line, sizeof line, "Saved \"%s\"\n", name + 1);
    con_print(line);
}

void main_demo_seek(double seconds) {
    if (!seek_allowed())
        return;
    if (seconds > 0.0 && main_state.opt.accurate_skip) {
        // Simulated exactly, gates and all.
        int64_t target = int64_t(race_tick) + int64_t(seconds * 128.0);
        while (race_tick < target && demo_play_stream)
            race_step();
        return;
    }
    int32_t size = frame_get_size(demo_play_version);
    if (size <= 0 || demo_play_count <= 0)
        return;
    if (demo_play_stream->gz) {
        con_print("Can't skip in a compressed demo\n");
        return;
    }
    double first = std::trunc(double(race_tick) + seconds * 128.0 - 2.0);
    if (!(first > 0.0))
        first = 0.0;
    if (first > double(INT32_MAX - 2))
        return;
    // Lands on tick b with the frames of ticks b - 1 and b read, as a race
    // that had played on to tick b would have them.
    int32_t b = static_cast<int32_t>(first) + 2;
    int64_t frame_bytes = int64_t(demo_play_count) * size;
    int64_t offset = int64_t(demo_header_length) + int64_t(b - 1) * frame_bytes;
    // The two frames must be there: a seek past the end changes nothing.
    if (!frames_there(demo_play_stream, offset, 2 * frame_bytes))
        return;
    if (b < race_tick)
        rewind_gates(b);
    race_tick = b - 1;
    demo_read_frames();
    race_tick = b;
    demo_read_frames();
}

// ---- internal functions ----

// The number of "screenshot<digits>.<anything>", or -1 for any other name.
static int64_t screenshot_number_of(const char *name) {
    static const char prefix[] = "screenshot";
    if (std::strncmp(name, prefix, sizeof prefix - 1) != 0)
        return -1;
    const char *p = name + sizeof prefix - 1;
    int64_t n = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; p++, digits++) {
        n = n * 10 + (*p - '0');
        if (n > INT32_MAX - 2)
            return -1;
    }
    if (digits == 0 || *p != '.')
        return -1;
    return n;
}

// Only a demo played back on its own ("Playback Only") can be moved.
static bool seek_allowed() {
    if (!demo_play_stream || demo_record_stream)
        return false;
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        if (rider_slots[i] && rider_control[i] != RIDER_REMOTE)
            return false;
    return true;
}

// Positions s at offset when bytes can be read from there; else leaves it
// where it was.
static bool frames_there(Stream *s, int64_t offset, int64_t bytes) {
    int64_t before = s->pos;
    if (!fs_seek(s, offset))
        return false;
    std::vector<uint8_t> probe;
    try {
        probe.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc &) {
        fs_seek(s, before);
        return false;
    }
    bool whole = fs_read(s, probe.data(), probe.size()) == probe.size();
    fs_seek(s, whole ? offset : before);
    return whole;
}

// Takes back every gate crossing after tick.
static void rewind_gates(int32_t tick) {
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        Rider *r = rider_slots[i];
        if (!r)
            continue;
        for (;;) {
            int32_t passed = laptime_gates_passed(r);
            if (passed <= 0)
                break;
            int32_t t = laptime_gate_tick(r, passed - 1);
            if (t != LAPTIME_MISSED && t <= tick)
                break;
            laptime_rewind(r, passed - 1);
            results_final = 0;
        }
    }
    results_update();
}
