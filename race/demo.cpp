// Demo recording and playback: the text header of race and riders, one
// version-5 frame per recorded rider per tick, reading frames back into the
// demo riders, and the time trial's fastest-lap file. Owns the demo streams;
// depends on the frame codec, the rider history and the stream layer.
#include "race/demo.h"

#include <cstdio>
#include <cstring>

#include "assets/fs.h"
#include "assets/util.h"
#include "bike/frame.h"
#include "bike/rider.h"
#include "race/history.h"
#include "race/net.h"
#include "race/race.h"
#include "track/track.h"

// Recording starts by counting the riders that recorded() accepts and writing that count into the
// header, then appends one frame per such rider on each call, in slot order. Playback reverses
// this: the header fills demo_riders and the race length, and the frames are dealt out in the same
// ascending slot order, since no slot number is written beside them. The two streams double as
// on/off switches, because the frame functions return at once while theirs is null. Both sides
// therefore need the header first, then whole ticks of frames, with an unchanged set of riders.
Stream *demo_record_stream = nullptr;
Stream *demo_play_stream = nullptr;
int32_t demo_play_count = 0;
int32_t demo_play_version = 5;
int32_t demo_header_length = 0;
const char *demo_track = nullptr;
DemoRider demo_riders[UTIL_RIDER_SLOTS];
const char *demo_play_name = nullptr;
std::string demo_new_name;

namespace {

constexpr int DEMO_FIELDS = 5;

// Picks the slots for the header count, the rider lines and the frames, so its answer for a slot
// must not change during a recording: the reader takes the header count as the number of frames in
// a tick. Offline it accepts local riders and robots; online without a start position, remote
// riders and robots; online with one, every occupied slot.
bool recorded(int32_t slot) {
    if (!rider_slots[slot])
        return false;
    RiderControl c = rider_control[slot];
    if (!net_online())
        return c == RIDER_LOCAL || c == RIDER_ROBOT;
    if (net_start_position == RACE_NO_SLOT)
        return c == RIDER_REMOTE || c == RIDER_ROBOT;
    return true;
}

bool stale(int32_t slot) {
    return (race_tick - net_last_update_tick[slot]) * RACE_TICK >= RACE_STALE_SECONDS;
}

const char *or_empty(const char *s) {
    return s ? s : "";
}

// A name written into a header field may not end its line or field.
std::string field(const char *s, bool in_description) {
    std::string out = or_empty(s);
    // Only the description line is split at bars, so "a|b" becomes "a_b" there but stays intact in
    // a track name or number, which has a line to itself.
    for (char &ch : out)
        if (ch == '\n' || ch == '\r' || (in_description && ch == '|'))
            ch = '_';
    return out;
}

// Writes the two lines demo_read_header expects per rider: five fields in parse_description's
// order, then the number. Online the textures and number come from net_riders, while the bike name
// still comes from the rider.
void write_rider_lines(Stream *s, int32_t slot) {
    const Rider *r = rider_slots[slot];
    const char *tex[4] = {rider_get_rider_texture_name(r), rider_get_bike_texture_name(r),
                          rider_get_wheel_texture_name(r), rider_get_head_texture_name(r)};
    const char *number = rider_get_number_text(r);
    if (net_online()) {
        const NetRider &n = net_riders[slot];
        tex[0] = n.rider_texture;
        tex[1] = n.bike_texture;
        tex[2] = n.wheel_texture;
        tex[3] = n.head_texture;
        number = n.number;
    }
    fs_printf(s, "%s|%s|%s|%s|%s\n", field(rider_get_bike_name(r), true).c_str(),
              field(tex[0], true).c_str(), field(tex[1], true).c_str(), field(tex[2], true).c_str(),
              field(tex[3], true).c_str());
    fs_printf(s, "%s\n", field(number, false).c_str());
}

void clear_riders() {
    demo_track = nullptr;
    for (DemoRider &d : demo_riders)
        d = DemoRider{};
}

// Reads one header line that must end in a newline; its length or -1.
int read_line(Stream *s, char *buf) {
    if (!fs_gets(s, buf, DEMO_LINE_MAX + 1))
        return -1;
    size_t n = std::strlen(buf);
    // A missing newline means the line was cut short; accepting it would make the rest be read as
    // the next line.
    if (n == 0 || buf[n - 1] != '\n')
        return -1;
    return static_cast<int>(n);
}

const char *intern_or_null(const std::string &s) {
    return s.empty() ? nullptr : util_intern(s.c_str());
}

// Missing fields stay empty and text after the fifth is dropped. "kx|red||w" gives bike "kx",
// rider texture "red", wheel texture "w" and null for the bike and head textures. The bike is
// interned even when empty, because a null bike means no rider.
void parse_description(const char *line, DemoRider *d) {
    std::string f[DEMO_FIELDS];
    int k = 0;
    for (const char *p = line; *p && *p != '\n' && k < DEMO_FIELDS; p++) {
        if (*p == '|')
            k++;
        else
            f[k] += *p;
    }
    d->bike = util_intern(f[0].c_str());
    d->rider_texture = intern_or_null(f[1]);
    d->bike_texture = intern_or_null(f[2]);
    d->wheel_texture = intern_or_null(f[3]);
    d->head_texture = intern_or_null(f[4]);
}

} // namespace

std::string demo_track_file(const char *name) {
    return std::string("@") + (track_folder ? track_folder : "") + "/" + name;
}

void demo_record_start() {
    std::string path = time_trial_mode ? demo_track_file(DEMO_LAST_LAP) : DEMO_DEFAULT_FILE;
    Stream *s = fs_fopen(path.c_str(), "wb");
    if (!s)
        return;
    int32_t count = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        count += recorded(i) ? 1 : 0;
    fs_printf(s, "QV05 %d %d %d %d\n", count, race_length_ticks, race_laps, gate_drop_tick);
    fs_printf(s, "%s\n", field(track_folder, false).c_str());
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        if (recorded(i))
            write_rider_lines(s, i);
    demo_record_stream = s;
}

void demo_record_stop() {
    fs_fclose(demo_record_stream);
    demo_record_stream = nullptr;
    if (demo_new_name.empty())
        return;
    std::string name = demo_new_name;
    // Cleared before the checks below, so a rejected name is not tried again at the next stop.
    demo_new_name.clear();
    // The length test comes first because the subtraction would wrap around for a name shorter
    // than the extension.
    if (name.size() < std::strlen(DEMO_EXTENSION) ||
        name.compare(name.size() - std::strlen(DEMO_EXTENSION), std::string::npos,
                     DEMO_EXTENSION) != 0)
        name += DEMO_EXTENSION;
    std::string to = "demos/" + name;
    if (!fs_name_is_safe(to.c_str()))
        return;
    fs_rename(DEMO_DEFAULT_FILE, ("@" + to).c_str());
}

void demo_record_frames() {
    if (!demo_record_stream)
        return;
    uint8_t f[FRAME_V5_SIZE];
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        if (!recorded(i))
            continue;
        frame_encode(rider_slots[i], f);
        fs_write(demo_record_stream, f, sizeof f);
    }
    fs_flush(demo_record_stream);
}

void demo_record_frame_online() {
    if (!demo_record_stream)
        return;
    int32_t a = race_tick - RACE_SPECTATOR_DELAY;
    // Until race_tick reaches the delay the wanted tick is negative and nothing is written.
    if (a < 0)
        return;
    uint8_t f[FRAME_V5_SIZE];
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        if (!recorded(i))
            continue;
        history_frame_at_tick(i, f, a);
        // A silent rider still gets a frame, keeping the count per tick constant, but with its
        // first three 24-bit fields and its last 16-bit field zeroed. The own slot is exempt.
        if (i != net_slot && stale(i)) {
            std::memset(f, 0, 9);
            f[37] = f[38] = 0;
        }
        fs_write(demo_record_stream, f, sizeof f);
    }
    fs_flush(demo_record_stream);
}

// The results and demo_track are set only once the whole header has parsed. A failure part way can
// leave some demo_riders filled, which is why demo_play_open clears them again.
int64_t demo_read_header(Stream *s, int32_t *count, int32_t *version, int32_t *length,
                         int32_t *laps, int32_t *drop) {
    clear_riders();
    char line[DEMO_LINE_MAX + 2];
    int n = read_line(s, line);
    if (n < 0)
        return -1;
    int64_t total = n;
    int v = 0, c = 0, len = 0, lp = DEMO_DEFAULT_LAPS, dr = DEMO_DEFAULT_DROP;
    // Laps and gate drop are optional and keep their defaults when absent, so three numbers
    // suffice. "QV05" scans as version 5.
    int got = std::sscanf(line, "QV%d %d %d %d %d", &v, &c, &len, &lp, &dr);
    if (got < 3 || (v != 4 && v != 5) || c < 0 || c > RACE_SLOTS)
        return -1;
    n = read_line(s, line);
    if (n < 0)
        return -1;
    // Counts the newline too, before it is overwritten, so the total is the exact byte offset of
    // the first frame.
    total += n;
    line[n - 1] = '\0';
    if (track_list_find(line) < 0)
        return -1;
    const char *track = util_intern(line);
    for (int32_t i = 0; i < c; i++) {
        n = read_line(s, line);
        if (n < 0)
            return -1;
        total += n;
        parse_description(line, &demo_riders[i]);
        n = read_line(s, line);
        if (n < 0)
            return -1;
        total += n;
        line[n - 1] = '\0';
        std::snprintf(demo_riders[i].number, sizeof demo_riders[i].number, "%.*s", DEMO_NUMBER_MAX,
                      line);
    }
    demo_track = track;
    *count = c;
    *version = v;
    *length = len;
    *laps = lp;
    *drop = dr;
    return total;
}

int demo_play_open() {
    clear_riders();
    demo_play_close();
    // A selected name wins over the time trial's fastest lap, which wins over the default file.
    std::string path = demo_play_name    ? std::string(demo_play_name)
                       : time_trial_mode ? demo_track_file(DEMO_FAST_LAP)
                                         : std::string(DEMO_DEFAULT_FILE);
    Stream *s = fs_fopen(path.c_str(), "rb");
    demo_play_count = 0;
    if (!s)
        return 0;
    int32_t count = 0, version = 0, length = 0, laps = 0, drop = 0;
    int64_t header = demo_read_header(s, &count, &version, &length, &laps, &drop);
    if (header < 0) {
        clear_riders();
        fs_fclose(s);
        return 0;
    }
    // The stream is published only now, standing at the first frame, so demo_read_frames never
    // sees a half-read header.
    demo_play_stream = s;
    demo_play_count = count;
    demo_play_version = version;
    demo_header_length = static_cast<int32_t>(header);
    race_set_length(length, laps, drop);
    return 1;
}

void demo_play_select(const char *name) {
    // Only the pointer is kept, so the string must stay alive until demo_play_open has used it.
    demo_play_name = name;
}

void demo_play_close() {
    fs_fclose(demo_play_stream);
    demo_play_stream = nullptr;
    demo_play_count = 0;
}

void demo_read_frames() {
    if (!demo_play_stream)
        return;
    const int32_t size = frame_get_size(demo_play_version);
    if (size <= 0)
        return;
    // Sized for version 5; a frame of any accepted version has to fit.
    uint8_t f[FRAME_V5_SIZE];
    int32_t left = demo_play_count;
    for (int32_t i = 0; i < RACE_SLOTS && left > 0; i++) {
        Rider *r = rider_slots[i];
        if (!r || rider_control[i] != RIDER_REMOTE)
            continue;
        size_t got = fs_read(demo_play_stream, f, static_cast<size_t>(size));
        // At the end of the file the read comes up short: the rider keeps its last state and its
        // engine gain goes to 0.
        bool whole = got == static_cast<size_t>(size);
        if (whole)
            frame_decode(r, f, demo_play_version, 1);
        if (race_engine_gain_hook)
            race_engine_gain_hook(i, whole ? 1.0f : 0.0f);
        left--;
    }
    // Frames without a remote slot are read and dropped, or the next tick would start in the wrong
    // place. With a count of 3 and two remote riders, one frame is skipped here.
    for (; left > 0; left--)
        fs_read(demo_play_stream, f, static_cast<size_t>(size));
}

int demo_keep_fast_lap() {
    Stream *in = fs_fopen(demo_track_file(DEMO_LAST_LAP).c_str(), "rb");
    if (!in)
        return 0;
    Stream *out = fs_fopen_replace(demo_track_file(DEMO_FAST_LAP).c_str());
    if (!out) {
        fs_fclose(in);
        return 0;
    }
    char block[DEMO_COPY_BLOCK];
    size_t n;
    bool ok = true;
    while ((n = fs_read(in, block, sizeof block)) > 0)
        if (fs_write(out, block, n) != n)
            ok = false;
    // A read of 0 bytes ends the loop at the end of the file and on an error alike, so the error
    // is asked for separately before the copy may replace the old lap.
    ok = ok && !fs_error(in);
    fs_fclose(in);
    if (!ok) {
        fs_fclose(out);
        return 0;
    }
    return fs_fcommit(out);
}
