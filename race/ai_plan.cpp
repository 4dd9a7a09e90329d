// Line planning: which line of a section may follow which line of the next,
// the cost of a line under the four cost modes, the cheapest chains of lines
// over a run of sections and the per-mode plans of the first lap and the lap
// loop made at race start. Working buffers live for one call.
#include "race/ai.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kobl/kobl.h"
#include "track/gates.h"

// Speed a following line may ask below the end of the line before, ft/s.
static constexpr float JOIN_SPEED_DROP = 15.0f;
// How far the next line may start off the continuing circle, ft.
static constexpr double JOIN_RADIUS_SLACK = 2.5;
// How much the next line's second point may move off that distance, ft.
static constexpr double JOIN_DIRECTION_SLACK = 2.0;
// Chain sums saturate here (a chain that is not ridable stays recognisable).
static constexpr int64_t CHAIN_SUM_CAP = 2000000000;
// Seconds per tick for the log.
static constexpr double TICK_SECONDS = 1.0 / 128.0;

int32_t ai_line_cost(const LineRecord *l, int32_t mode) {
    if (mode == 3) {
        int64_t tries = int64_t(l->runs) + l->crashes;
        if (tries >= 6 && int64_t(l->crashes) > 4 * int64_t(l->runs))
            return 100000;
        int64_t sum = int64_t(l->runs) + 4 * int64_t(l->crashes);
        if (sum <= 0)
            return 0;
        int32_t bits = 0;
        while (sum > 0) {
            bits++;
            sum >>= 1;
        }
        return 1000 * (bits + 4);
    }
    int32_t need = mode == 2 ? 1 : AI_PLAN_MIN_RUNS;
    if (mode < 0 || mode > 3 || l->runs < need)
        return AI_UNTRIED_COST;
    double p = double(l->crashes) / (double(l->runs) + double(l->crashes));
    double A = double(l->sum_mid) / double(l->runs);
    double scale = mode == 0 ? 1.0 : mode == 1 ? 1.1428572 : 4.0;
    double cost = A + double(AI_CRASH_TICKS) * std::clamp(p * scale, 0.0, 1.0);
    return int32_t(std::min(cost, double(CHAIN_SUM_CAP)));
}

void ai_circle_centre(double out[3], const LinePoint &a, const LinePoint &b, const LinePoint &c) {
    double mx = (double(a.x) + b.x) * 0.5, mz = (double(a.z) + b.z) * 0.5;
    double wx = double(b.z) - a.z, wz = -(double(b.x) - a.x);
    double hx = (double(c.x) - b.x) * 0.5, hz = (double(c.z) - b.z) * 0.5;
    double L = wx * hx + wz * hz;
    double t = 1000000.0;
    if (std::fabs(L) > 1e-6)
        t = (hx * (b.x + hx) + hz * (b.z + hz) - (hx * mx + hz * mz)) / L;
    out[0] = mx + wx * t;
    out[1] = a.y;
    out[2] = mz + wz * t;
}

static double horizontal_distance(const double c[3], const LinePoint &p) {
    return std::hypot(double(p.x) - c[0], double(p.z) - c[2]);
}

int ai_lines_join(const LineRecord *i, const LineRecord *j) {
    if (i->point_count < 3 || !i->points || j->point_count < 2 || !j->points)
        return 0;
    const LinePoint *e = i->points + i->point_count - 3;
    double c[3];
    ai_circle_centre(c, e[0], e[1], e[2]);
    double R = horizontal_distance(c, e[2]);
    float v = std::fabs(e[2].speed);
    double d0 = horizontal_distance(c, j->points[0]);
    double d1 = horizontal_distance(c, j->points[1]);
    double lo = std::max(R - JOIN_RADIUS_SLACK, 0.0), hi = R + JOIN_RADIUS_SLACK;
    return v <= std::fabs(j->points[0].speed) + JOIN_SPEED_DROP && lo * lo <= d0 * d0 &&
           d0 * d0 <= hi * hi && std::fabs(d1 - d0) <= JOIN_DIRECTION_SLACK;
}

// Join test of every pair of lines of two sections, with the circle of each
// line of the first computed once. Unusable lines join nothing.
static void join_matrix(bool join[LINES_SLOTS][LINES_SLOTS], const LineRecord *here,
                        const LineRecord *after) {
    for (int i = 0; i < LINES_SLOTS; i++)
        for (int j = 0; j < LINES_SLOTS; j++)
            join[i][j] = false;
    if (!here || !after)
        return;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const LineRecord &a = here[i];
        if (a.point_count < 3 || !a.points)
            continue;
        const LinePoint *e = a.points + a.point_count - 3;
        double c[3];
        ai_circle_centre(c, e[0], e[1], e[2]);
        double R = horizontal_distance(c, e[2]);
        float v = std::fabs(e[2].speed);
        double lo = std::max(R - JOIN_RADIUS_SLACK, 0.0), hi = R + JOIN_RADIUS_SLACK;
        for (int j = 0; j < LINES_SLOTS; j++) {
            const LineRecord &b = after[j];
            if (b.point_count < 2 || !b.points)
                continue;
            double d0 = horizontal_distance(c, b.points[0]);
            double d1 = horizontal_distance(c, b.points[1]);
            join[i][j] = v <= std::fabs(b.points[0].speed) + JOIN_SPEED_DROP &&
                         lo * lo <= d0 * d0 && d0 * d0 <= hi * hi &&
                         std::fabs(d1 - d0) <= JOIN_DIRECTION_SLACK;
        }
    }
}

void ai_plan_costs(uint8_t *back_pointers, AiCostMatrix D, int32_t first, int32_t count,
                   int32_t mode) {
    if (count < 1 || !lines)
        return;
    bool join[LINES_SLOTS][LINES_SLOTS];
    int32_t next[LINES_SLOTS][LINES_SLOTS];
    for (int32_t N = first; N < first + count; N++) {
        const LineRecord *here = lines_section(lines_table_section(N));
        const LineRecord *after = lines_section(lines_table_section(N + 1));
        int32_t C[LINES_SLOTS];
        for (int i = 0; i < LINES_SLOTS; i++)
            C[i] = here ? ai_line_cost(&here[i], mode) : AI_UNTRIED_COST;
        join_matrix(join, here, after);
        if (N == first) {
            for (int i = 0; i < LINES_SLOTS; i++)
                for (int j = 0; j < LINES_SLOTS; j++)
                    D[i][j] = join[i][j] ? C[i] : AI_NO_CHAIN;
            continue;
        }
        // The lines of this section that may be followed by k, per k.
        int from[LINES_SLOTS][LINES_SLOTS], from_count[LINES_SLOTS];
        for (int k = 0; k < LINES_SLOTS; k++) {
            from_count[k] = 0;
            for (int m = 0; m < LINES_SLOTS; m++)
                if (join[m][k])
                    from[k][from_count[k]++] = m;
        }
        uint8_t *stage = back_pointers + size_t(N - first - 1) * AI_STAGE_BYTES;
        for (int s = 0; s < LINES_SLOTS; s++)
            for (int k = 0; k < LINES_SLOTS; k++) {
                int64_t best = -1;
                uint8_t pick = AI_NO_LINE;
                for (int q = 0; q < from_count[k]; q++) {
                    int m = from[k][q];
                    int64_t sum = int64_t(D[s][m]) + C[m];
                    if (best < 0 || sum < best) {
                        best = sum;
                        pick = uint8_t(m);
                    }
                }
                next[s][k] = best < 0 ? AI_NO_CHAIN : int32_t(std::min(best, CHAIN_SUM_CAP));
                stage[s * LINES_SLOTS + k] = pick;
            }
        for (int s = 0; s < LINES_SLOTS; s++)
            for (int k = 0; k < LINES_SLOTS; k++)
                D[s][k] = next[s][k];
    }
}

static int32_t planned_id(int32_t table_section, int32_t slot) {
    const LineRecord *l = lines_section(table_section);
    if (!l || slot < 0 || slot >= LINES_SLOTS || l[slot].runs < AI_PLAN_MIN_RUNS)
        return 0;
    return l[slot].line_id;
}

// Writes row[base + c] for c = stages down to 1 along the back-pointers from
// (start, k), then row[base] for start; a broken chain zeroes what is left.
static void back_trace(int32_t *row, const uint8_t *bp, int32_t base, int32_t stages, int32_t start,
                       int32_t k) {
    for (int32_t c = stages; c >= 1; c--) {
        uint8_t d = bp[size_t(c - 1) * AI_STAGE_BYTES + size_t(start) * LINES_SLOTS + size_t(k)];
        if (d == AI_NO_LINE) {
            for (int32_t e = c; e >= 0; e--)
                row[base + e] = 0;
            return;
        }
        row[base + c] = planned_id(base + c, d);
        k = d;
    }
    row[base] = planned_id(base, start);
}

void ai_plan_mode(int32_t *row, int32_t mode) {
    int32_t F = first_lap_sections, L = lap_sections;
    if (!lines || L < 1 || F + L > lines_section_count)
        return;
    std::vector<uint8_t> bp(size_t(std::max(F, L)) * AI_STAGE_BYTES, AI_NO_LINE);
    AiCostMatrix D;
    ai_plan_costs(bp.data(), D, F, L, mode);
    int32_t b = 0;
    for (int s = 1; s < LINES_SLOTS; s++)
        if (D[s][s] < D[b][b])
            b = s;
    int32_t lap_cost = D[b][b];
    back_trace(row, bp.data(), F, L - 1, b, b);
    int32_t first_cost = 0;
    if (F >= 1) {
        std::fill(bp.begin(), bp.end(), AI_NO_LINE);
        ai_plan_costs(bp.data(), D, 0, F, mode);
        int32_t m = 0;
        for (int s = 1; s < LINES_SLOTS; s++)
            if (D[s][b] < D[m][b])
                m = s;
        first_cost = D[m][b];
        back_trace(row, bp.data(), 0, F - 1, m, b);
    }
    if (lines_verbosity) {
        kobl_log("First lap: %f\n", first_cost * TICK_SECONDS);
        kobl_log("Normal lap: %f\n", lap_cost * TICK_SECONDS);
    }
}

void ai_plan_all() {
    if (!lines || lines_section_count < 1)
        return;
    for (int32_t m = 0; m < AI_PLAN_ROWS; m++)
        ai_plan_mode(line_plan + int64_t(m) * lines_section_count, m);
}
