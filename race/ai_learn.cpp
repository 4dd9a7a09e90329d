// Line learning of the gate crossings: the path of riders that are not robots
// recorded every quarter second, robot runs credited to the line followed or
// crashes blamed on it, recorded paths turned into new lines when they beat
// what a section holds, and the slow-down of a finished robot.
#include "race/ai.h"

#include <climits>

#include "bike/rphys.h"
#include "kobl/kobl.h"
#include "race/ai_local.h"
#include "race/laptime.h"
#include "race/race.h"
#include "track/gates.h"

// Greatest distance from the line at a switch point for a run to count, ft.
static constexpr float RUN_LINE_DISTANCE = 4.0f;
// A run counts unless the robot was faster than this share of the line's speed.
static constexpr float RUN_SPEED_SHARE = 0.9375f;
// A crash this soon after a gate is also the previous section's fault, ticks.
static constexpr int32_t CRASH_AFTER_GATE_TICKS = 128;
// Point match of a duplicate path: speed difference and squared distance.
static constexpr float DUPLICATE_SPEED = 0.0625f;
// Kept squared so that the comparison needs no root; it stands for 1/16 ft.
static constexpr float DUPLICATE_DIST2 = 1.0f / 256.0f;

// Sums in 64 bits and clamps, so a line's totals stop at the int32 limits instead of wrapping:
// INT32_MAX plus 1 stays INT32_MAX.
static int32_t add_sat(int32_t a, int64_t b) {
    int64_t s = int64_t(a) + b;
    return int32_t(std::min<int64_t>(std::max<int64_t>(s, INT32_MIN), INT32_MAX));
}

// The line with id in section number s, NULL for id 0 or no such line.
static LineRecord *line_by_id(int32_t s, int32_t id) {
    LineRecord *slots = lines_section(lines_table_section(s));
    if (!slots || id == 0)
        return nullptr;
    for (int i = 0; i < LINES_SLOTS; i++)
        if (slots[i].line_id == id && slots[i].point_count > 0)
            return &slots[i];
    return nullptr;
}

// Adds a crash to the line the rider used in section s and zeroes its id, so that a second call
// cannot charge that line again. The ids form a ring of four: section 5 shares entry 1 with
// section 1. A negative s is refused because -1 & 3 would pick entry 3.
static void blame(Rider *r, int32_t s) {
    if (s < 0)
        return;
    if (LineRecord *l = line_by_id(s, r->line_ids_used[s & 3]))
        l->crashes = add_sat(l->crashes, 1);
    r->line_ids_used[s & 3] = 0;
}

static void clear_used(Rider *r) {
    for (int32_t &id : r->line_ids_used)
        id = 0;
}

static void empty_paths(Rider *r) {
    r->learn_path[0].count = 0;
    r->learn_path[1].count = 0;
    r->learn_crashed = 0;
}

// Works for personality 0 only. The two buffers alternate by the parity of the section, so the
// previous section's path stays intact until ai_gate_switch_point has judged it.
void ai_gate_record_path(Rider *r) {
    if (r->personality != 0 || race_tick % AI_PATH_TICKS != 0)
        return;
    dBodyID frame = r->body[RIDER_FRAME];
    float p[3], v[3];
    ai_body_pos(frame, p);
    ai_body_vel(frame, v);
    LinePoint pt = {p[0], p[1], p[2], ai_length(v), rphys_get_lean_angle(frame)};
    // A negative speed marks a point where both wheels have a depth of 0 or less. run_counts and
    // match_of take the magnitude, and append_line blends no join that has a negative end.
    if (r->wheel[0].depth <= 0 && r->wheel[1].depth <= 0)
        pt.speed = -pt.speed;
    util_grow_append(&r->learn_path[ai_section_of_gate(r->gates_passed) & 1], &pt);
}

// A crash 100 ticks after a gate is charged to the section before as well, one after 128 ticks is
// not. If both gates lie in one section, the second blame finds id 0 and adds nothing.
void ai_gate_crash(Rider *r) {
    if (r->personality == 0)
        return;
    int32_t g = ai_section_of_gate(r->gates_passed);
    blame(r, g);
    int32_t last = laptime_gate_tick(r, r->gates_passed - 1);
    if (last >= 0 && race_tick - last < CRASH_AFTER_GATE_TICKS)
        blame(r, ai_section_of_gate(r->gates_passed - 1));
    clear_used(r);
}

// The switch-point positions before n, the latest first (-1 when none).
static void switch_points_before(int32_t n, int32_t *k1, int32_t *k0) {
    *k1 = *k0 = -1;
    // With switch points at 2, 5 and 9, n = 9 gives k1 = 5 and k0 = 2, while n = 5 gives k1 = 2
    // and k0 = -1.
    for (int32_t p = n - 1; p >= 0; p--) {
        int32_t e = gates_entry_at(p);
        if (e < 0 || e >= GATES_NO_SWITCH)
            continue;
        if (*k1 < 0) {
            *k1 = p;
        } else {
            *k0 = p;
            return;
        }
    }
}

// Whether the robot reached the switch point on its line and not clearly
// faster than the line.
static bool run_counts(const Rider *r) {
    if (ai_point_count(r) <= 0)
        return false;
    // ai_line_position counts one more than the point behind the robot, so its whole part c is the
    // point ahead and c - 1 the one behind. ai_point clamps both at the ends of the list.
    int32_t c = int32_t(ai_line_position(r));
    const LinePoint &P = ai_point(r, c - 1), &Q = ai_point(r, c);
    float f[3], vel[3];
    ai_body_pos(r->body[RIDER_FRAME], f);
    ai_body_vel(r->body[RIDER_FRAME], vel);
    float v = ai_length(vel);
    float d[3] = {Q.x - P.x, Q.y - P.y, Q.z - P.z}, e[3] = {f[0] - P.x, f[1] - P.y, f[2] - P.z};
    float dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // t is not clamped, so off is measured to the endless straight through P and Q; if the two
    // coincide, t is 0 and it is measured to P.
    float t = dd > 0 ? (e[0] * d[0] + e[1] * d[1] + e[2] * d[2]) / dd : 0;
    float off[3] = {e[0] - t * d[0], e[1] - t * d[1], e[2] - t * d[2]};
    if (!(ai_length(off) <= RUN_LINE_DISTANCE))
        return false;
    // A robot at 64 passes with a line speed of 60, as 0.9375 * 64 = 60; at 65 it would need
    // 60.94. One of the two points is enough.
    return std::fabs(P.speed) >= RUN_SPEED_SHARE * v || std::fabs(Q.speed) >= RUN_SPEED_SHARE * v;
}

static void robot_switch_point(Rider *r, int32_t n, int32_t Z) {
    if (!run_counts(r)) {
        blame(r, Z);
        clear_used(r);
        return;
    }
    int32_t k1, k0;
    switch_points_before(n, &k1, &k0);
    // A gate without a time after k0 and up to k1 is held against the line used in that gate's
    // section, and no run is credited.
    for (int32_t p = k0 + 1; p <= k1; p++)
        if (laptime_gate_tick(r, p) < 0) {
            blame(r, ai_section_of_gate(p));
            clear_used(r);
            return;
        }
    for (int32_t p = std::max(k0, 0); p <= n; p++)
        if (laptime_gate_tick(r, p) < 0)
            return;
    int32_t S = k0 < 0 ? 0 : laptime_gate_tick(r, k0), M = laptime_gate_tick(r, k1),
            E = laptime_gate_tick(r, n);
    if (k1 < 0)
        return;
    // The lookup fails when a crash has zeroed the id or the line has since been replaced; the run
    // is then credited to no line.
    LineRecord *l = line_by_id(Z - 1, r->line_ids_used[(Z - 1) & 3]);
    if (!l)
        return;
    // With S = 1000, M = 1600 and E = 2300 the line gets 600 for mid and 1300 for end.
    // ai_line_score later divides sum_end by runs.
    l->runs = add_sat(l->runs, 1);
    l->best_mid = std::min(l->best_mid, M - S);
    l->best_end = std::min(l->best_end, E - S);
    l->sum_mid = add_sat(l->sum_mid, M - S);
    l->sum_end = add_sat(l->sum_end, E - S);
}

void ai_gate_switch_point(Rider *r, int32_t n, int32_t i) {
    int32_t Z = ai_section_of_gate(n);
    bool store = Z >= 1 && lines;
    if (r->personality != 0) {
        if (store)
            robot_switch_point(r, n, Z);
        empty_paths(r);
        return;
    }
    if (i != 0) {
        empty_paths(r);
        return;
    }
    if (store) {
        int32_t k1, k0;
        switch_points_before(n, &k1, &k0);
        bool ticks = k1 >= 0;
        for (int32_t p = std::max(k0, 0); ticks && p <= n; p++)
            ticks = laptime_gate_tick(r, p) >= 0;
        if (ticks)
            ai_learn_path(r, Z, k0 < 0 ? 0 : laptime_gate_tick(r, k0), laptime_gate_tick(r, k1),
                          laptime_gate_tick(r, n));
    }
    // Section Z + 1 will record into the buffer that held Z - 1, so that one is emptied along with
    // its crash bit. The buffer of Z must stay, as it is judged at the next switch point.
    r->learn_path[(Z + 1) & 1].count = 0;
    r->learn_crashed &= ~(1 << ((Z + 1) & 1));
}

static bool same_points(const LineRecord &l, const LinePoint *p, int32_t n) {
    if (l.point_count != n || !l.points)
        return false;
    for (int32_t k = 0; k < n; k++) {
        const LinePoint &a = l.points[k];
        float dx = a.x - p[k].x, dy = a.y - p[k].y, dz = a.z - p[k].z;
        if (std::fabs(a.speed - p[k].speed) > DUPLICATE_SPEED ||
            dx * dx + dy * dy + dz * dz > DUPLICATE_DIST2)
            return false;
    }
    return true;
}

void ai_learn_path(Rider *r, int32_t Z, int32_t S, int32_t M, int32_t E) {
    int32_t m = Z - 1;
    int32_t s = lines_table_section(m);
    LineRecord *slots = lines_section(s);
    if (!slots)
        return;
    const GrowArray &path = r->learn_path[m & 1];
    const auto *pts = static_cast<const LinePoint *>(path.data);
    if (path.count <= 0 || (r->learn_crashed & (1 << (m & 1)))) {
        if (lines_verbosity)
            kobl_log("auto pilot: %d canceled\n", s);
        return;
    }
    for (int i = 0; i < LINES_SLOTS; i++)
        if (same_points(slots[i], pts, path.count)) {
            if (lines_verbosity)
                kobl_log("auto pilot: %d rejected (duplicate)\n", s);
            return;
        }
    int32_t slot = -1;
    for (int i = 0; i < LINES_SLOTS && slot < 0; i++)
        if (slots[i].point_count <= 0)
            slot = i;
    if (slot < 0)
        slot = ai_pick_line_to_replace(s);
    // A new path is costed like an untested line in ai_line_score, at 5/4 of its time: 1000 ticks
    // give 1250, which replaces a line scored 1250 but not one scored 1249.
    int64_t want = int64_t(E - S) * 5 / 4;
    if (slot < 0 || ai_line_score(&slots[slot]) < want) {
        if (lines_verbosity)
            kobl_log("auto pilot: %d rejected (too slow)\n", s);
        return;
    }
    LineRecord &l = slots[slot];
    if (lines_verbosity) {
        double mean_mid = l.runs > 0 ? double(l.sum_mid) / l.runs * RACE_TICK : 0;
        double mean_end = l.runs > 0 ? double(l.sum_end) / l.runs * RACE_TICK : 0;
        kobl_log(
            "auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", s,
            l.time_mid * RACE_TICK, l.time_end * RACE_TICK, l.runs, l.crashes, mean_mid, mean_end,
            (M - S) * RACE_TICK, (E - S) * RACE_TICK);
    }
    // The slot needs its own copy because the rider's buffer is emptied and refilled for a later
    // section.
    auto *copy = static_cast<LinePoint *>(util_xmalloc(sizeof(LinePoint) * size_t(path.count)));
    for (int32_t k = 0; k < path.count; k++)
        copy[k] = pts[k];
    lines_empty_slot(&l);
    l.points = copy;
    l.point_count = path.count;
    l.time_mid = M - S;
    l.time_end = E - S;
    // A fresh id keeps riders that still hold the old one from crediting their runs or crashes to
    // the new line.
    l.line_id = lines_new_id();
}

void ai_gate_finished(Rider *r) {
    if (r->personality == 0)
        return;
    int32_t N = ai_point_count(r);
    int32_t K = int32_t(ai_line_position(r));
    // K equals N when the last point is already behind the robot; leaving here also avoids a
    // division by zero below.
    if (K < 0 || N - K <= 0)
        return;
    // The factor falls evenly from 1 towards 0.25: with K = 10 and N = 14 it is 1, 0.8125, 0.625
    // and 0.4375. The speeds are changed in place, so a second call would slow them further.
    for (int32_t j = K; j < N; j++)
        ai_points(r)[j].speed *= float(N - j) / float(N - K) * 0.75f + 0.25f;
}
