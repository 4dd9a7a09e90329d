// Robot choices on the line store: the expected cost of a line and the
// choice of the line a section gives up for a new one. Reads the table only.
#include "race/ai.h"

// Lines whose crashes are below their runs that a section keeps at least.
static constexpr int32_t KEEP_GOOD_LINES = 23;

int64_t ai_line_score(const LineRecord *l) {
    if (l->runs >= 1)
        return int64_t(l->sum_end) / l->runs +
               int64_t(AI_CRASH_TICKS) * l->crashes / (int64_t(l->runs) + l->crashes);
    int64_t cost = int64_t(l->time_end) * 5 / 4;
    if (l->crashes >= 1)
        cost += AI_CRASH_TICKS;
    return cost;
}

int32_t ai_pick_line_to_replace(int32_t t) {
    LineRecord *slots = lines_section(t);
    if (!slots)
        return -1;
    int64_t cost[LINES_SLOTS];
    int32_t good = 0;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const LineRecord &l = slots[i];
        cost[i] = ai_line_score(&l);
        good += l.crashes < l.runs;
        if (l.point_count <= 0 || !l.points)
            continue;
        bool isolated = true;
        for (int j = 0; j < LINES_SLOTS && isolated; j++) {
            const LineRecord &o = slots[j];
            if (j == i || o.point_count <= 0 || !o.points)
                continue;
            float dx = o.points[0].x - l.points[0].x, dy = o.points[0].y - l.points[0].y,
                  dz = o.points[0].z - l.points[0].z;
            if (dx * dx + dy * dy + dz * dz < 4.0f)
                isolated = false;
        }
        if (isolated)
            cost[i] = cost[i] * 3 / 4;
    }
    int32_t pick = -1;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const LineRecord &l = slots[i];
        if (l.point_count <= 0)
            continue;
        if (good < KEEP_GOOD_LINES && l.crashes < l.runs)
            continue;
        if (pick < 0 || cost[i] > cost[pick])
            pick = i;
    }
    return pick;
}
