// Robot geometry and line picking: where a rider is along its points, its
// velocity frame, the radius to steer for a target, the probe rectangles and
// the speed limit behind another rider, the target point (also the dab
// assist's), and the choice and joining of the next line.
#include "race/ai.h"

#include <vector>

#include "assets/util.h"

#include "kobl/kobl.h"
#include "race/ai_local.h"
#include "race/laptime.h"
#include "race/race.h"
#include "race/results.h"
#include "track/gates.h"

// Distance within which lines share a pick's recency, ft.
static constexpr float SHARED_END = 3.0f;
// Copies of the first point a fresh list starts with.
static constexpr int FIRST_COPIES = 5;
// Points kept behind the look-ahead index at a pick.
static constexpr int32_t KEEP_BEHIND = 30;
// The first look-ahead point of a race lies this far from the start, ft.
static constexpr float FIRST_REACH = 10.0f;
// Points the dab assist's target lies ahead of the nearest line point.
static constexpr int32_t ASSIST_AHEAD = 4;

// Searches backwards from the look-ahead index for the first point behind the frame and returns
// that index plus one, plus the fraction of the way to the next point. Halfway between points 4
// and 5 is therefore 5.5, not 4.5. An empty list, or one with no point behind, gives 0.
float ai_line_position(const Rider *r) {
    int32_t n = ai_point_count(r);
    if (n <= 0)
        return 0;
    float f[3], fwd[3];
    ai_body_pos(r->body[RIDER_FRAME], f);
    ai_body_forward(r->body[RIDER_FRAME], fwd);
    // Signed distance of point k along the frame's forward direction, negative when the point lies
    // behind.
    auto ahead = [&](int32_t k) {
        const LinePoint &p = ai_point(r, k);
        return (p.x - f[0]) * fwd[0] + (p.y - f[1]) * fwd[1] + (p.z - f[2]) * fwd[2];
    };
    for (int32_t i = std::min(r->line_point_index, n) - 1; i >= 0; i--) {
        float a = ahead(i);
        if (!(a < 0))
            continue;
        if (i + 1 < n) {
            float b = ahead(i + 1);
            if (b > 0)
                return float(i + 1) + ai_clampf(-a / (b - a), 0, 1);
        }
        return float(i + 1);
    }
    return 0;
}

// The z axis points against the velocity and x to the right of it; moving along -z gives the
// identity. The y axis stays vertical and x stays level, so on a slope the axes are not square to
// each other and x is shorter than 1.
void ai_velocity_frame(const Rider *r, AiFrame *out) {
    float v[3];
    ai_body_vel(r->body[RIDER_FRAME], v);
    float l = ai_length(v);
    if (!(l > 1e-3f)) {
        *out = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        return;
    }
    float u[3] = {v[0] / l, v[1] / l, v[2] / l};
    *out = {{-u[2], 0, u[0]}, {0, 1, 0}, {-u[0], -u[1], -u[2]}};
}

// Finds the signed radius, positive to the right, of a circle that leaves the rider along its
// velocity and passes through an exaggerated target. The target's offset from the nearest point q
// of the present circle is tripled. With radius 10 and a target 10 right and 13 ahead, q is (10,
// 10), the aim becomes (10, 19) and the result 461 / 20 = 23.05. A target already on the circle
// leaves the radius as it is.
float ai_turn_radius(const Rider *r, float radius, const AiFrame &fr, const float *target) {
    float p[3];
    ai_body_pos(r->body[RIDER_FRAME], p);
    double d[3] = {double(target[0]) - p[0], double(target[1]) - p[1], double(target[2]) - p[2]};
    double x = d[0] * fr.x[0] + d[1] * fr.x[1] + d[2] * fr.x[2];
    double f = -(d[0] * fr.z[0] + d[1] * fr.z[1] + d[2] * fr.z[2]);
    // A target beside or behind the rider gets a fixed tight turn towards its side.
    if (!(f > 0))
        return x >= 0 ? 10.0f : -10.0f;
    double cx = radius, ux = x - cx, uf = f, ul = std::hypot(ux, uf);
    double qx = 0, qf = 0;
    if (ul > 1e-9) {
        qx = cx + std::fabs(cx) * ux / ul;
        qf = std::fabs(cx) * uf / ul;
    }
    double ax = x + 2 * (x - qx), af = f + 2 * (f - qf);
    // A target straight ahead would divide by zero; the small bound gives a huge radius instead,
    // with the side kept.
    if (std::fabs(ax) < 1e-6)
        ax = ax < 0 ? -1e-6 : 1e-6;
    return float((ax * ax + af * af) / (2 * ax));
}

// The corners run round the rectangle in order, so neighbours in out share an edge. a and cc are
// offsets along x, b and d along z, where negative values lie ahead of c.
void ai_probe_corners(float out[4][3], const float *c, const AiFrame &fr, float a, float b,
                      float cc, float d) {
    const float ab[4][2] = {{a, b}, {a, d}, {cc, d}, {cc, b}};
    for (int k = 0; k < 4; k++)
        for (int m = 0; m < 3; m++)
            out[k][m] = c[m] + ab[k][0] * fr.x[m] + ab[k][1] * fr.z[m];
}

// Returns V or a lower limit, never a higher one. Outside the gap it lowers V only as far as
// braking behind the other rider requires; inside the gap it holds the robot to the other's speed
// or less.
float ai_avoid_rider(Rider *r, float radius, const AiFrame &fr, float v, float V, const Rider *o) {
    double T = std::min((double(race_tick) - gate_drop_tick) * RACE_TICK, 100.0);
    // w rises from 0 to 1 between 3 and 5 seconds after the gate drop, holds until 20 and then
    // falls to 0.2 at 100, where T is capped. The gap is thus 20 at its widest and 13.6 late in a
    // race.
    float w = ai_clampf(float(T - 3) * 0.5f, 0, 1) * ai_clampf(float(T - 120) * -0.01f, 0, 1);
    float rp[3], op[3], ov[3];
    ai_body_pos(r->body[RIDER_FRAME], rp);
    ai_body_pos(o->body[RIDER_FRAME], op);
    ai_body_vel(o->body[RIDER_FRAME], ov);
    float D = ai_dist(rp, op);
    double axis[3], al = 0;
    for (int k = 0; k < 3; k++) {
        axis[k] = double(op[k]) - (double(rp[k]) + double(radius) * fr.x[k]);
        al += axis[k] * axis[k];
    }
    al = std::sqrt(al);
    float u[3] = {ov[0], ov[1], ov[2]};
    if (al > 1e-9) {
        // Removes the part of the other rider's velocity that points to or from the robot's
        // turning centre, leaving its speed round the curve. Motion against the robot's direction
        // then counts as 0.
        double along = (ov[0] * axis[0] + ov[1] * axis[1] + ov[2] * axis[2]) / (al * al);
        for (int k = 0; k < 3; k++)
            u[k] = float(ov[k] - along * axis[k]);
    }
    float closing = u[0] * fr.z[0] + u[1] * fr.z[1] + u[2] * fr.z[2] < 0 ? ai_length(u) : 0;
    float gap = 12 + 8 * w;
    if (D >= gap) {
        if (closing < V) {
            // x is the time to slow from v to closing at 5 per second squared, and y how far the
            // robot would then be past the other rider. With v = 40, closing = 30, D = 29 and a
            // gap of 20, x is 2 and y is 70 - 89 = -19, so V moves a third of the way to closing.
            float x = (v - closing) * 0.2f;
            float y = (v * x - 2.5f * x * x) - (closing * x + D);
            if (y > -gap) {
                V += (closing - V) * ai_clampf((y + gap) / 3, 0, 1);
                // A run held up by another rider says nothing about the line, so the ids are
                // dropped and no line is credited or blamed for it.
                for (int32_t &id : r->line_ids_used)
                    id = 0;
            }
        }
        return V;
    }
    // Too close, the robot is held to as little as 3/4 of the other's speed so that the gap opens
    // again: 40 becomes 30 when w is 1.
    if ((1 - 0.25f * w) * closing <= V)
        return (1 - 0.25f * w) * closing;
    return V;
}

// The centre of the gate at the rider's next gate-sequence position.
static int next_gate_centre(const Rider *r, float out[3]) {
    int32_t e = gates_entry_at(r->gates_passed);
    if (e < 0 || !timing_gate_list)
        return 0;
    // The remainder gives the gate number for entries with and without a switch point alike.
    int32_t g = e % GATES_NO_SWITCH;
    if (g < 0 || g >= timing_gate_count)
        return 0;
    for (int k = 0; k < 3; k++)
        out[k] = timing_gate_list[g].centre[k];
    return 1;
}

// The quickest stored line (smallest time_mid) of section s, NULL when none.
static const LineRecord *quickest_line(int32_t s) {
    const LineRecord *slots = lines_section(lines_table_section(s));
    const LineRecord *best = nullptr;
    for (int i = 0; slots && i < LINES_SLOTS; i++)
        if (slots[i].point_count > 0 && slots[i].points &&
            (!best || slots[i].time_mid < best->time_mid))
            best = &slots[i];
    return best;
}

// Fills out and returns 1, or returns 0 when there is no gate centre to fall back on. A robot aims
// at its own look-ahead point; other riders get a point on the quickest stored line of their
// section, with k = 1 starting one section later.
int ai_target_point(const Rider *r, float out[3], int32_t k) {
    int32_t n = ai_point_count(r);
    if (r->personality > 0) {
        if (n <= 0 || r->line_point_index >= n)
            return next_gate_centre(r, out);
        const LinePoint &p = ai_point(r, r->line_point_index);
        out[0] = p.x;
        out[1] = p.y;
        out[2] = p.z;
        return 1;
    }
    float f[3];
    ai_body_pos(r->body[RIDER_FRAME], f);
    int32_t section = ai_section_of_gate(r->gates_passed);
    for (; k <= 1; k++) {
        const LineRecord *l = quickest_line(section + k);
        if (!l || l->point_count < 2)
            return next_gate_centre(r, out);
        int32_t nearest = 0;
        float best = ai_dist(&l->points[0].x, f);
        for (int32_t i = 1; i < l->point_count; i++) {
            float d = ai_dist(&l->points[i].x, f);
            if (d < best) {
                best = d;
                nearest = i;
            }
        }
        // The rider is at the end of this line, so the search goes on in the next section; after k
        // = 1 the gate centre is used.
        if (nearest == l->point_count - 1)
            continue;
        // The target may run over into the next section's line: nearest 48 of 50 points gives 52,
        // which becomes point 2 there.
        int32_t at = nearest + ASSIST_AHEAD;
        if (at >= l->point_count) {
            const LineRecord *next = quickest_line(section + k + 1);
            if (!next)
                return next_gate_centre(r, out);
            at = std::min(at - l->point_count, next->point_count - 1);
            l = next;
        }
        const LinePoint &p = l->points[std::clamp(at, 0, l->point_count - 1)];
        out[0] = p.x;
        out[1] = p.y;
        out[2] = p.z;
        return 1;
    }
    return next_gate_centre(r, out);
}

// ---- line picking ----

// The cost mode of a robot: mode_far while it leads the second rider by more
// than its personality's gap.
static int32_t pick_mode(const Rider *r) {
    const Personality &p = personalities[r->personality];
    int32_t gap = 0;
    if (classification_count > 1 && classification[0].slot == r->slot) {
        const Rider *second = rider_slots[classification[1].slot];
        if (second) {
            // Both riders are timed at the last gate the second one has passed. Without two valid
            // times the gap stays 0.
            int32_t k = laptime_gates_passed(second) - 1;
            int32_t a = laptime_gate_tick(second, k), b = laptime_gate_tick(r, k);
            if (a >= 1 && b >= 1 && a > b)
                gap = a - b;
        }
    }
    return double(gap) * RACE_TICK <= p.gap_seconds ? p.mode_near : p.mode_far;
}

// How well line l continues the rider's present path (0..10).
static float match_of(const Rider *r, const LineRecord &l, const double *c, float R, float v_end) {
    if (l.point_count <= 0 || !l.points)
        return 0;
    // With fewer than three points there is no circle to compare, so only the distance to the
    // line's start counts: full marks within 4 ft, none from 100 ft, and 1.25 at 52 ft because of
    // the cube.
    if (ai_point_count(r) < 3) {
        float f[3];
        ai_body_pos(r->body[RIDER_FRAME], f);
        float q = ai_clampf((ai_dist(&l.points[0].x, f) - 100) * -0.010416667f, 0, 1);
        return 10 * q * q * q;
    }
    if (l.point_count < 2)
        return 0;
    float d0 = float(std::hypot(l.points[0].x - c[0], l.points[0].z - c[2]));
    float d1 = float(std::hypot(l.points[1].x - c[0], l.points[1].z - c[2]));
    // The line should not start much slower than the path ends: an excess of 10 costs nothing, 15
    // or more rules the match out. b and g ask the same of the first two points' distances from
    // the circle, with limits of 1.5 to 5 and 1 to 3. This branch yields at most 1.
    float a = ai_clampf(((v_end - std::fabs(l.points[0].speed)) - 15) * -0.2f, 0, 1);
    float b = ai_clampf((std::fabs(R - d0) - 5) * -0.2857143f, 0, 1);
    float g = ai_clampf((std::fabs(d1 - d0) - 3) * -0.5f, 0, 1);
    float bg = b * g;
    return a * bg * bg * bg;
}

// Appends line l to the rider's points and blends the join (steps 9 to 12).
static void append_line(Rider *r, const LineRecord &l, bool first_pick) {
    // Old points are dropped from the front and the index moves with them: at index 50, 20 points
    // go and the index becomes 30.
    if (r->line_point_index > KEEP_BEHIND) {
        int32_t drop = std::min(r->line_point_index - KEEP_BEHIND, ai_point_count(r));
        for (int32_t i = drop; i < ai_point_count(r); i++)
            ai_points(r)[i - drop] = ai_points(r)[i];
        r->line_points.count -= drop;
        r->line_point_index = KEEP_BEHIND;
    }
    // The copies give the blend below some points to spread between the rider and the line's
    // start.
    if (ai_point_count(r) == 0)
        for (int k = 0; k < FIRST_COPIES; k++)
            util_grow_append(&r->line_points, &l.points[0]);
    int32_t n = ai_point_count(r);
    // The blend reshapes at most the last five old points and none before the look-ahead index.
    int32_t s0 = std::max(n - FIRST_COPIES, r->line_point_index);
    for (int32_t i = 0; i < l.point_count; i++)
        if (!util_grow_append(&r->line_points, &l.points[i]))
            break;
    LinePoint *pts = ai_points(r);
    int32_t count = ai_point_count(r);
    if (l.point_count >= 2 && n + 1 < count && s0 < n && pts[s0].speed >= 0 && pts[n].speed >= 0) {
        float span = float(n - s0);
        float P0[3] = {pts[s0].x, pts[s0].y, pts[s0].z}, P1[3] = {pts[n].x, pts[n].y, pts[n].z};
        float T0[3], T1[3];
        // The tangents are scaled by span because t runs from 0 to 1 over that many point steps.
        for (int k = 0; k < 3; k++)
            T1[k] = ((&pts[n + 1].x)[k] - P1[k]) * span;
        // With no earlier point to take a direction from, the curve starts at the bike itself and
        // along its heading.
        if (s0 == 0) {
            float fwd[3];
            ai_body_pos(r->body[RIDER_FRAME], P0);
            ai_body_forward(r->body[RIDER_FRAME], fwd);
            for (int k = 0; k < 3; k++)
                T0[k] = fwd[k] * 7.5f * float(n);
        } else {
            for (int k = 0; k < 3; k++)
                T0[k] = (P0[k] - (&pts[s0 - 1].x)[k]) * span;
        }
        float sp0 = pts[s0].speed, sp1 = pts[n].speed, le0 = pts[s0].lean, le1 = pts[n].lean;
        for (int32_t j = s0 + 1; j < n; j++) {
            float t = float(j - s0) / span;
            for (int k = 0; k < 3; k++) {
                // Cubic coefficients that make the curve pass through P0 at t = 0 and P1 at t = 1
                // with slopes T0 and T1.
                float A = 3 * (P1[k] - P0[k]) - 2 * T0[k] - T1[k];
                float B = 2 * (P0[k] - P1[k]) + T0[k] + T1[k];
                (&pts[j].x)[k] = P0[k] + T0[k] * t + A * t * t + B * t * t * t;
            }
            pts[j].speed = std::min(pts[j].speed, sp0 + (sp1 - sp0) * t);
            pts[j].lean = le0 + (le1 - le0) * t;
        }
    }
    if (first_pick) {
        int32_t i = 1;
        while (i < count - 1 && !(ai_dist(&pts[i].x, &pts[0].x) > FIRST_REACH))
            i++;
        r->line_point_index = i;
        r->last_progress_tick = 30 * RACE_TICKS_PER_SECOND;
    }
}

// Scores each stored line of the robot's next section by planned cost, time since its last pick
// and fit with the present path, then appends the winner and moves robot_section on.
void ai_pick_line(Rider *r) {
    int32_t s = lines_table_section(r->robot_section);
    LineRecord *slots = lines_section(s);
    if (!slots)
        return;
    int32_t mode = pick_mode(r);
    std::vector<uint8_t> bp(size_t(AI_PICK_SECTIONS - 1) * AI_STAGE_BYTES);
    AiCostMatrix D;
    ai_plan_costs(bp.data(), D, r->robot_section, AI_PICK_SECTIONS, mode);
    float chain[LINES_SLOTS];
    float best_chain = 0;
    // The smallest entry of row i is the cheapest plan that begins with slot i.
    for (int i = 0; i < LINES_SLOTS; i++) {
        int32_t m = D[i][0];
        for (int k = 1; k < LINES_SLOTS; k++)
            m = std::min(m, D[i][k]);
        chain[i] = float(m);
        if (i == 0 || chain[i] < best_chain)
            best_chain = chain[i];
    }
    double T = double(race_tick) * RACE_TICK;
    float bonus = ai_clampf(float(T - 40) * 0.05f, 0, 1);
    int32_t planned =
        mode < AI_PLAN_ROWS && line_plan ? line_plan[int64_t(mode) * lines_section_count + s] : 0;
    double c[3] = {0, 0, 0};
    float R = 0, v_end = 0;
    if (ai_point_count(r) >= 3) {
        const LinePoint *e = ai_points(r) + ai_point_count(r) - 3;
        ai_circle_centre(c, e[0], e[1], e[2]);
        R = float(std::hypot(e[2].x - c[0], e[2].z - c[2]));
        v_end = std::fabs(e[2].speed);
    }
    int winner = 0;
    float best_score = 0;
    for (int i = 0; i < LINES_SLOTS; i++) {
        const LineRecord &l = slots[i];
        if (l.point_count <= 0 || !l.points)
            continue;
        // The cheapest plan weighs 1, and one costing 1250 against 1000 weighs 0.8. The line named
        // by line_plan is lifted towards 1 as bonus grows between 40 and 60 seconds: at 50 seconds
        // 0.8 becomes 0.9.
        float w = chain[i] < 1 ? 1 : best_chain / chain[i];
        if (planned != 0 && l.line_id == planned)
            w += (1 - w) * bonus;
        // In section 0 the weights are squeezed towards 1, so 0.5 becomes 0.9 and recency decides
        // more.
        if (s == 0)
            w = w * 0.2f + 0.8f;
        float match = match_of(r, l, c, R, v_end);
        // A line just picked counts 0 and recovers over 3 seconds, half of it after 192 ticks,
        // which spreads robots that arrive together over different lines.
        float recency = ai_clampf(float(race_tick - l.last_picked_tick) * AI_TICK / 3, 0, 1);
        float score = w * recency + match;
        if (lines_verbosity)
            kobl_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", i,
                     double(w), double(match), double(race_tick - l.last_picked_tick) * RACE_TICK);
        if (score > best_score) {
            best_score = score;
            winner = i;
        }
    }
    LineRecord &win = slots[winner];
    win.last_picked_tick = race_tick;
    // Slot 0 stays the winner when no line scores above 0 and may be empty. Returning here leaves
    // robot_section as it was, so a later call tries the same section again.
    if (win.point_count <= 0 || !win.points)
        return;
    const LinePoint &end = win.points[win.point_count - 1];
    for (int i = 0; i < LINES_SLOTS; i++) {
        LineRecord &l = slots[i];
        if (l.point_count > 0 && l.points &&
            ai_dist(&l.points[l.point_count - 1].x, &end.x) <= SHARED_END)
            l.last_picked_tick = race_tick;
    }
    bool first_pick = r->robot_section == 0;
    // The id must be stored before robot_section advances, since blame and robot_switch_point look
    // it up by the section the line belongs to.
    r->line_ids_used[r->robot_section & 3] = win.line_id;
    r->robot_section++;
    append_line(r, win, first_pick);
}
