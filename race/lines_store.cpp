// The line table of the loaded track: allocation through the gate reader's
// hook, section mapping, emptying slots, and the thinning of crowded
// first-lap sections at race start. Owns lines and line_plan.
#include "race/lines.h"

#include <cstdlib>

#include "assets/util.h"
#include "race/ai.h"
#include "track/gates.h"

// Holds the line table as one flat array, LINES_SLOTS records per section, with the plan rows
// beside it. lines_alloc builds both and resets the count and the ids; the lookups then turn a
// running section number into a table section and that into its records. Each record owns its heap
// points, so slots are emptied through set_empty, which frees them. At race start lines_analyze
// thins crowded first-lap sections, judging lines by how many others they cross, and then has the
// plans made from what remains.
LineRecord *lines = nullptr;
int32_t lines_section_count = 0;
int32_t *line_plan = nullptr;
int32_t line_id_counter = 0;
int32_t learn_lines = 0;
int32_t lines_verbosity = 0;
const char *const lines_file_names[LINES_SKILLS] = {"lines_novice", "lines_amateur",
                                                    "lines_expert"};

// Frees points, so the pointer must be null or a heap block. last_picked_tick is left alone.
static void set_empty(LineRecord *slot) {
    std::free(slot->points);
    slot->points = nullptr;
    slot->point_count = 0;
    slot->time_mid = LINES_NO_TIME;
    slot->time_end = LINES_NO_TIME;
    slot->runs = 0;
    slot->best_mid = LINES_NO_TIME;
    slot->best_end = LINES_NO_TIME;
    slot->sum_mid = 0;
    slot->sum_end = 0;
    slot->crashes = 0;
    slot->line_id = 0;
}

int32_t lines_new_id() {
    // Incrementing first makes 1 the first id, which keeps 0 free to mean no line.
    return ++line_id_counter;
}

void lines_alloc(int32_t sections) {
    // The points must be freed while the old table and its count are still there.
    if (lines) {
        for (int64_t i = 0; i < int64_t(lines_section_count) * LINES_SLOTS; i++)
            std::free(lines[i].points);
    }
    std::free(lines);
    std::free(line_plan);
    lines = nullptr;
    line_plan = nullptr;
    lines_section_count = 0;
    line_id_counter = 0;
    if (sections <= 0)
        return;
    size_t n = size_t(sections) * LINES_SLOTS;
    lines = static_cast<LineRecord *>(util_xmalloc(n * sizeof(LineRecord)));
    line_plan =
        static_cast<int32_t *>(util_xmalloc(size_t(sections) * AI_PLAN_ROWS * sizeof(int32_t)));
    for (size_t i = 0; i < n; i++) {
        // The fresh memory is uninitialised and set_empty frees this pointer, so it has to be null
        // first.
        lines[i].points = nullptr;
        set_empty(&lines[i]);
        lines[i].last_picked_tick = 0;
    }
    for (size_t i = 0; i < size_t(sections) * AI_PLAN_ROWS; i++)
        line_plan[i] = 0;
    lines_section_count = sections;
}

int32_t lines_table_section(int32_t s) {
    if (!lines || s < 0)
        return -1;
    int32_t F = first_lap_sections, L = lap_sections;
    int32_t t;
    if (s < F)
        t = s;
    else if (L > 0)
        t = F + (s - F) % L;
    else
        return -1;
    return t < lines_section_count ? t : -1;
}

LineRecord *lines_section(int32_t t) {
    if (!lines || t < 0 || t >= lines_section_count)
        return nullptr;
    return lines + int64_t(t) * LINES_SLOTS;
}

void lines_empty_slot(LineRecord *slot) {
    set_empty(slot);
}

void lines_clear_all() {
    for (int64_t i = 0; lines && i < int64_t(lines_section_count) * LINES_SLOTS; i++)
        set_empty(&lines[i]);
}

void lines_reset_picks() {
    for (int64_t i = 0; lines && i < int64_t(lines_section_count) * LINES_SLOTS; i++)
        lines[i].last_picked_tick = LINES_NEVER_PICKED;
}

int lines_segments_cross(const float *a, const float *b, const float *c, const float *d) {
    auto straddles = [](const float *p, const float *q, const float *r, const float *s) {
        // (nx, nz) is perpendicular to p-q in the ground plane, and the sign of each product tells
        // the side. For p = (0, 0) and q = (2, 0) in x and z it is (0, 2), so (1, 1) gives 2 and
        // (1, -1) gives -2: opposite sides. A point exactly on the line counts as the non-negative
        // side.
        float nx = p[2] - q[2], nz = q[0] - p[0];
        bool side_s = nx * (s[0] - q[0]) + nz * (s[2] - q[2]) >= 0;
        bool side_r = nx * (r[0] - p[0]) + nz * (r[2] - p[2]) >= 0;
        return side_s != side_r;
    };
    // Both tests are needed: one segment may straddle the other's endless line and still pass
    // beyond its ends.
    return straddles(a, b, c, d) && straddles(c, d, a, b);
}

int lines_cross(const LineRecord *a, const LineRecord *b) {
    if (a->point_count < 2 || b->point_count < 2)
        return 0;
    for (int32_t i = 0; i + 1 < a->point_count; i++)
        for (int32_t j = 0; j + 1 < b->point_count; j++)
            if (lines_segments_cross(&a->points[i].x, &a->points[i + 1].x, &b->points[j].x,
                                     &b->points[j + 1].x))
                return 1;
    return 0;
}

// Whether slot b should replace the crossing candidate a on equal counts.
static bool better_to_drop(const LineRecord *a, const LineRecord *b) {
    // Counts below 1 are settled here and in the next test, so the means at the end have no zero
    // divisor.
    if (a->runs < 1)
        return b->runs >= 1 || b->time_end < a->time_end;
    if (b->runs < 1)
        return false;
    return b->sum_end / b->runs < a->sum_end / a->runs;
}

static void thin_section(LineRecord *slots) {
    int32_t n = 0;
    for (int i = 0; i < LINES_SLOTS; i++)
        n += slots[i].point_count > 0;
    // With 45 slots and a limit of 43 this makes one pass at most: 45 falls to 43, 44 to 42.
    while (n > LINES_THIN_LIMIT) {
        int32_t best = -1, best_m = 0;
        for (int i = 0; i < LINES_SLOTS; i++) {
            if (slots[i].point_count < 2)
                continue;
            int32_t m = 0;
            for (int j = 0; j < LINES_SLOTS; j++)
                if (j != i && slots[j].point_count >= 2 && lines_cross(&slots[i], &slots[j]))
                    m++;
            if (m <= 0)
                continue;
            // best is still -1 for the first candidate, but m is at least 1 and best_m 0 then, so
            // the first test succeeds and slots[-1] isn't touched.
            if (m > best_m || (m == best_m && better_to_drop(&slots[best], &slots[i]))) {
                best = i;
                best_m = m;
            }
        }
        if (best >= 0)
            set_empty(&slots[best]);
        // Recovers the section index from the pointer, so slots must be the start of a section
        // within lines.
        int32_t t = int32_t(slots - lines) / LINES_SLOTS;
        int32_t r = ai_pick_line_to_replace(t);
        if (r >= 0)
            set_empty(&slots[r]);
        // Falls by two whether or not both slots were found, which guarantees that the loop ends.
        n -= 2;
    }
}

void lines_thin() {
    // Without a table lines_section_count is 0, so the null from lines_section doesn't reach
    // thin_section.
    for (int32_t t = 0; t < first_lap_sections && t < lines_section_count; t++)
        thin_section(lines_section(t));
}

void lines_analyze() {
    // Thinning comes first, so that the plans are made after the dropped lines are gone.
    lines_thin();
    ai_plan_all();
}
