// Lines files: the text form of the line table, one file per robot skill in
// the track folder ("ct03" header, slots per section, points per slot). Files
// travel with tracks, so every count is checked before use and statistics are
// brought into range. Depends on the stream layer and the loaded track.
#include "race/lines.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "assets/fs.h"
#include "assets/util.h"
#include "kobl/kobl.h"
#include "race/ai.h"
#include "track/gates.h"
#include "track/track.h"

// Converts the line table to and from text: a header with the section count, then for each section
// a slot count and, per slot, nine numbers followed by its points. Loading makes sure the table
// exists, opens the skill's file and hands each slot to lines_read_slot, which stores a line only
// once all its points have been read. Writing walks the same table in the same order, so the two
// formats must change together. Reading does not empty the table first: slots the file doesn't
// fill keep what they held.
static std::string track_file_name(const char *name) {
    return std::string("@") + (track_folder ? track_folder : "") + "/" + name;
}

// Rejects NaN and infinities, which would upset later comparisons such as the side tests in
// lines_segments_cross.
static bool point_ok(const LinePoint &p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
           std::isfinite(p.speed) && std::isfinite(p.lean);
}

// Brings the statistics of a freshly read slot into range: nothing negative,
// sums and counts halved (mean kept) and then capped.
static void clamp_statistics(LineRecord *l) {
    int32_t *fields[] = {&l->time_mid, &l->time_end, &l->runs,    &l->best_mid,
                         &l->best_end, &l->sum_mid,  &l->sum_end, &l->crashes};
    // Negatives go first, so the divisions and upper caps below deal only with values from 0 up.
    for (int32_t *f : fields)
        *f = std::max(*f, 0);
    // Runs of 200000 with sum_end 400000000 (mean 2000) become 100000 and 200000000, then 50000
    // and 100000000, which is in range. Sixteen halvings bring even INT32_MAX down to 32767.
    // sum_mid doesn't trigger a round; it is only capped at the end.
    for (int round = 0;
         round < LINES_HALVING_ROUNDS &&
         (l->sum_end > LINES_SUM_CAP || l->runs > LINES_COUNT_CAP || l->crashes > LINES_COUNT_CAP);
         round++) {
        // Skips runs of 0, which would divide by zero, and of 1, which would halve to 0 and lose
        // the mean. Sums left too large are cut by the final caps.
        if (l->runs / 2 != 0) {
            l->sum_end = (l->runs / 2) * (l->sum_end / l->runs);
            l->sum_mid = (l->runs / 2) * (l->sum_mid / l->runs);
            // Halved after both sums, which still need the old count for their mean.
            l->runs = l->runs / 2;
        }
        l->crashes = l->crashes / 2;
    }
    l->sum_mid = std::min(l->sum_mid, LINES_SUM_CAP);
    l->sum_end = std::min(l->sum_end, LINES_SUM_CAP);
    l->runs = std::min(l->runs, LINES_COUNT_CAP);
    l->crashes = std::min(l->crashes, LINES_COUNT_CAP);
}

int lines_read_slot(Stream *s, LineRecord *slot) {
    int32_t v[9];
    if (fs_scanf(s, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                 &v[7], &v[8]) != 9)
        return 0;
    int32_t count = v[0];
    // Checked before the count sizes an allocation or drives a loop.
    if (count < 1 || count > LINES_MAX_POINTS)
        return 0;
    LinePoint p;
    // The points are still consumed, so that the stream stands at the next slot's header.
    if (!slot) {
        for (int32_t i = 0; i < count; i++)
            if (fs_scanf(s, " [ %f %f %f ] %f %f ", &p.x, &p.y, &p.z, &p.speed, &p.lean) != 5)
                break;
        return 1;
    }
    // Points go into a buffer of their own, so a failure halfway leaves the slot's old line
    // intact.
    auto *points = static_cast<LinePoint *>(util_xmalloc(size_t(count) * sizeof(LinePoint)));
    for (int32_t i = 0; i < count; i++) {
        if (fs_scanf(s, " [ %f %f %f ] %f %f ", &p.x, &p.y, &p.z, &p.speed, &p.lean) != 5 ||
            !point_ok(p)) {
            std::free(points);
            return 1;
        }
        points[i] = p;
    }
    // From here nothing can fail, so the old points can go and the slot takes ownership of the new
    // ones.
    std::free(slot->points);
    slot->points = points;
    slot->point_count = count;
    // The order of v is the order lines_write_stream prints.
    slot->time_mid = v[1];
    slot->time_end = v[2];
    slot->runs = v[3];
    slot->best_mid = v[4];
    slot->best_end = v[5];
    slot->sum_mid = v[6];
    slot->sum_end = v[7];
    slot->crashes = v[8];
    // Taken only for a line actually stored, so failed slots use up no id.
    slot->line_id = lines_new_id();
    clamp_statistics(slot);
    return 1;
}

int32_t lines_read_stream(Stream *s) {
    int32_t count = 0;
    // A differing section count means the file doesn't fit this track's table, so nothing is read.
    if (!lines || fs_scanf(s, "ct03 %d ", &count) != 1 || count != lines_section_count)
        return 0;
    for (int32_t w = 0; w < count; w++) {
        int32_t n = 0;
        if (fs_scanf(s, " %d ", &n) != 1)
            break;
        if (lines_verbosity > 0)
            kobl_log("%d: %d\n", w, n);
        LineRecord *section = lines_section(w);
        for (int32_t i = 0; i < n; i++) {
            // Entries past slot 44 are read with a null slot and dropped. A bad header ends this
            // section only; the outer loop then tries to read the next slot count from where the
            // stream stands.
            if (!lines_read_slot(s, i < LINES_SLOTS ? &section[i] : nullptr))
                break;
        }
    }
    // Counts the whole table, not just the slots this file filled.
    int32_t filled = 0;
    for (int64_t i = 0; i < int64_t(lines_section_count) * LINES_SLOTS; i++)
        filled += lines[i].point_count > 0;
    return filled;
}

int32_t lines_read_file(const char *name) {
    Stream *s = fs_fopen(track_file_name(name).c_str(), "rb");
    if (!s)
        return 0;
    int32_t read = lines_read_stream(s);
    fs_fclose(s);
    return read;
}

int lines_write_stream(Stream *s) {
    bool ok = fs_printf(s, "ct03 %d\n", lines_section_count) >= 0;
    for (int32_t t = 0; t < lines_section_count; t++) {
        const LineRecord *section = lines_section(t);
        // Must use the same test as the loop below, or the count written would disagree with the
        // slots that follow.
        int32_t n = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            n += section[i].point_count > 0 && section[i].points;
        ok &= fs_printf(s, "%d\n", n) >= 0;
        for (int i = 0; i < LINES_SLOTS; i++) {
            const LineRecord &l = section[i];
            if (l.point_count <= 0 || !l.points)
                continue;
            ok &=
                fs_printf(s, "%d %d %d %d %d %d %d %d %d\n", l.point_count, l.time_mid, l.time_end,
                          l.runs, l.best_mid, l.best_end, l.sum_mid, l.sum_end, l.crashes) >= 0;
            for (int32_t k = 0; k < l.point_count; k++) {
                const LinePoint &p = l.points[k];
                ok &= fs_printf(s, "[%f %f %f] %f %f\n", double(p.x), double(p.y), double(p.z),
                                double(p.speed), double(p.lean)) >= 0;
            }
        }
    }
    return ok;
}

int lines_write_file(const char *name) {
    if (!learn_lines || !lines || !track_folder)
        return 0;
    Stream *s = fs_fopen_replace(track_file_name(name).c_str());
    if (!s)
        return 0;
    // A failed write closes the stream without reaching fs_fcommit.
    if (!lines_write_stream(s)) {
        fs_fclose(s);
        return 0;
    }
    return fs_fcommit(s);
}

void lines_load_file(int32_t skill) {
    // A track loaded before the robot hooks were installed has no table yet.
    if (!gates_sections_hook)
        ai_install_hooks();
    // Sized like the section numbering in lines_table_section: the first lap's sections, then the
    // repeating lap's.
    if (!lines && gate_sequence)
        lines_alloc(first_lap_sections + lap_sections);
    if (skill >= 0 && skill < LINES_SKILLS)
        lines_read_file(lines_file_names[skill]);
}
