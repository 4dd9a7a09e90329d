// The robot driver's tick: option bits, look-ahead advance, line picking,
// the start sequence at the gate, normal driving (lean, traction, speed,
// throttle shaping) and recovery driving when stuck. Reads the race clock and
// the riders; writes only the robot's controls and its driver state.
#include "race/ai.h"

#include <cstring>

#include "bike/rphys.h"
#include "kobl/kobl.h"
#include "race/ai_local.h"
#include "race/race.h"
#include "track/gates.h"
#include "track/terrain.h"

// Entry 0 is a placeholder: ai_set_personality searches from 1 and ai_update ignores riders with
// personality 0. The two reaction bounds matter to ai_start_sequence, which draws a launch delay
// between them, so kite leaves within 0.1 s of the gate drop and the others after 0.2 to 0.4 s.
const Personality personalities[AI_PERSONALITIES] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},   {"wren", 0, 0, 1.0f, 0.2f, 0.4f},
    {"falcon", 2, 1, 10.0f, 0.2f, 0.4f}, {"kite", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

// Option bits a robot always rides with: both stop-wheelie bits, both
// antilocks, automatic shifting.
static constexpr uint8_t ROBOT_FLAGS = RIDER_FLAG_WHEELIE_CUT | RIDER_FLAG_STOPPIE_RELEASE |
                                       RIDER_FLAG_FRONT_ANTILOCK | RIDER_FLAG_REAR_ANTILOCK |
                                       RIDER_FLAG_AUTO_SHIFT;
// Look-ahead radius, ft, normally and just after getting stuck.
static constexpr float LOOK_AHEAD = 60.0f;
// Used while robot_state is 3. The first point passed lowers the state to 2, and from then on the
// normal 60 ft applies again.
static constexpr float LOOK_AHEAD_STUCK = 30.0f;
// Line points left when the next line is picked.
static constexpr int32_t PICK_MARGIN = 10;
// Start sequence, s after the gate drop until which it runs.
static constexpr float START_SECONDS = 5.0f;
// Seconds without progress: normal driving gives up, recovery pulls, starts over.
static constexpr float STUCK_SECONDS = 3.0f;
static constexpr float RECOVERY_DRIVE_SECONDS = 19.0f;
// These times count from last_progress_tick: normal driving up to 3 s, steering recovery up to 19
// s, pulling up to 40 s, then a restart that sets the clock back to zero.
static constexpr float RECOVERY_RESTART_SECONDS = 40.0f;
// A recovering robot standing (below BLOCKED_SPEED ft/s) with another rider's
// frame within BLOCKED_REACH ft walks its bike backwards from BLOCKED_FROM to
// BLOCKED_TO seconds after its last progress: two robots that crashed into
// each other and press together give way instead of pushing for ever.
static constexpr float BLOCKED_SPEED = 1.0f, BLOCKED_REACH = 4.0f;
static constexpr float BLOCKED_FROM = 6.0f, BLOCKED_TO = 10.0f;
// Throttle change per tick when shaped, and the traction hold time, s.
static constexpr float THROTTLE_STEP = 0.03125f;
static constexpr float TRACTION_HOLD = 0.125f;
// Smallest speed divided by, ft/s, and smallest tan(lean) divided by.
static constexpr float MIN_SPEED = 0.01f;
static constexpr float MIN_TAN = 1e-6f;
// Turn radius of a bike that does not lean, ft.
static constexpr float STRAIGHT_RADIUS = 1e6f;

static int target_point_hook(const Rider *rider, float out[3]) {
    return ai_target_point(rider, out, 0);
}

void ai_install_hooks() {
    gates_sections_hook = lines_alloc;
    rphys_target_point_hook = target_point_hook;
}

// A null name matches nothing and ends like an unknown one: a log line and personality 1.
void ai_set_personality(Rider *r, const char *name) {
    for (int i = 1; i < AI_PERSONALITIES; i++)
        if (name && std::strcmp(name, personalities[i].name) == 0) {
            r->personality = i;
            return;
        }
    kobl_log("auto pilot personality '%s' not found\n", name ? name : "");
    r->personality = 1;
}

// Called anew on each waiting tick, because ai_update switches automatic shifting back on first.
// With the clutch at 0 and both brakes on, an open throttle revs the engine without moving the
// bike.
static void hold_at_gate(Rider *r, float throttle) {
    rider_set_dab(r, 1);
    rider_set_auto_shift(r, 0);
    rider_set_clutch(r, 0);
    rider_set_front_brake(r, 1);
    rider_set_rear_brake(r, 1);
    rider_set_steering(r, 0);
    rider_set_gear(r, 1);
    rider_set_throttle(r, throttle);
}

// The clutch closes over a quarter second while the dab fades by the same amount: t = 0.1 gives x
// = 0.4, so clutch 0.4 and dab 0.6. Gear 1 is held until x reaches 0.75 at t = 0.1875 s, then
// automatic shifting takes over. A negative t counts as 0.
float ai_launch_controls(Rider *r, float t) {
    float x = std::max(4.0f * t, 0.0f);
    if (x >= 0.75f) {
        rider_set_auto_shift(r, 1);
        x = std::min(x, 1.0f);
    } else {
        rider_set_auto_shift(r, 0);
        rider_set_gear(r, 1);
    }
    rider_set_throttle(r, 1);
    rider_set_dab(r, 1 - x);
    rider_set_clutch(r, x);
    rider_set_front_brake(r, 0);
    rider_set_rear_brake(r, 0);
    rider_set_steering(r, 0);
    return x;
}

// start_reaction carries the state of the whole sequence as a race time in seconds. Before the
// ready time its sign tells the phase: positive means throttle closed until that time, negative
// means revving until its absolute value. Later it is the time to open the throttle, and finally
// the launch time. Zero means nothing has been drawn yet.
int ai_start_sequence(Rider *r, double T) {
    double Tg = double(gate_drop_tick) * RACE_TICK, Tr = double(race_ready_tick) * RACE_TICK;
    if (r->start_reaction == 0)
        r->start_reaction = ai_random() * 2;
    // Alternates idling and revving until the ready time. If an idle phase ends at T = 1.0 and
    // ai_random gives 0.5, the value becomes -1.5, so the engine revs until 1.5 s; the next idle
    // phase is capped at Tr.
    if (T < Tr) {
        if (r->start_reaction < 0) {
            hold_at_gate(r, 1);
            if (T > -r->start_reaction)
                r->start_reaction = float(std::min(T + 2 + 0.5 * ai_random(), Tr));
        } else {
            hold_at_gate(r, 0);
            if (T > r->start_reaction)
                r->start_reaction = float(-(T + 0.25 + 0.5 * ai_random()));
        }
        return 1;
    }
    // A value at or before Tr is left over from the waiting phases, negative ones included. The
    // new one lies after Tr, so this draw is not repeated on the next tick.
    if (r->start_reaction <= Tr)
        r->start_reaction = float(Tr + 0.125 + 0.375 * ai_random());
    // A time before the gate drop means the throttle is still closed. Once it is reached, the
    // personality's delay is added to Tg, which moves the value past this test and on to the
    // full-throttle hold below.
    if (r->start_reaction < Tg) {
        hold_at_gate(r, 0);
        if (T >= r->start_reaction) {
            const Personality &p = personalities[r->personality];
            r->start_reaction = float(Tg + p.react_min + (p.react_max - p.react_min) * ai_random());
        }
        return 1;
    }
    if (T < r->start_reaction) {
        hold_at_gate(r, 1);
        return 1;
    }
    if (T < double(r->start_reaction) + 2) {
        ai_launch_controls(r, float(T - r->start_reaction));
        return 1;
    }
    return 0;
}

void ai_speed_control(Rider *r, float v, float V) {
    dBodyID frame = r->body[RIDER_FRAME];
    // With the rear wheel off the ground the wanted speed is ignored, and throttle, clutch and
    // rear brake serve to control pitch through the wheel's spin instead. The front wheel more
    // than 1 ft higher brings the rear brake, with the clutch open so that the engine does not
    // work against it; braking a spinning wheel in the air tips the nose down.
    if (r->wheel[1].depth <= 0) {
        rider_set_front_brake(r, 0);
        rider_set_rear_brake(r, 0);
        rider_set_clutch(r, 1);
        float w[3];
        ai_body_spin(frame, w);
        float front_y = float(dBodyGetPosition(r->body[RIDER_FRONT_WHEEL])[1]);
        float rear_y = float(dBodyGetPosition(r->body[RIDER_REAR_WHEEL])[1]);
        if ((rear_y >= front_y || w[0] >= 0) && w[0] >= -AI_PI / 4) {
            rider_set_throttle(r, 0);
            if (front_y > rear_y + 1 && w[0] >= -AI_PI / 8) {
                rider_set_clutch(r, 0);
                rider_set_rear_brake(r, 1);
            } else {
                rider_set_clutch(r, 0.125f);
            }
        } else {
            rider_set_throttle(r, 1);
            rider_set_clutch(r, 0.125f);
        }
        return;
    }
    // Proportional within 1 ft/s on either side of the wanted speed. For V = 30, v = 29.5 gives
    // throttle 0.5 and v = 30.25 gives 0.25 on both brakes; throttle and brake are not applied
    // together.
    float throttle = 0, brake = 0;
    if (v < V - 1)
        throttle = 1;
    else if (v < V)
        throttle = 1 - (v - (V - 1));
    else
        brake = ai_clampf(v - V, 0, 1);
    rider_set_throttle(r, ai_finite(throttle));
    rider_set_front_brake(r, ai_finite(brake));
    rider_set_rear_brake(r, ai_finite(brake));
    float clutch = 1;
    // In gear 0 the clutch slips at low revs: it is fully open 1000 rpm below shift_down_rpm, half
    // closed 500 rpm below and closed from shift_down_rpm up.
    if (r->gear == 0)
        clutch = ai_clampf((rphys_get_rpm(r) - (r->info.shift_down_rpm - 1000)) / 1000, 0, 1);
    rider_set_clutch(r, ai_finite(clutch));
}

static void stand_still(Rider *r) {
    rider_set_throttle(r, 0);
    rider_set_clutch(r, 0);
    rider_set_front_brake(r, 1);
    rider_set_rear_brake(r, 1);
    rider_set_steering(r, 0);
    rider_set_dab(r, 1);
}

// Step 2 of the tick: the look-ahead point passes when it is within reach,
// unless it lies behind a segment that points back against the bike.
static void advance_look_ahead(Rider *r) {
    int32_t n = ai_point_count(r);
    int32_t i = r->line_point_index;
    if (i < 0 || i >= n)
        return;
    float f[3], fwd[3];
    ai_body_pos(r->body[RIDER_FRAME], f);
    ai_body_forward(r->body[RIDER_FRAME], fwd);
    const LinePoint &p = ai_points(r)[i];
    float reach = r->robot_state == 3 ? LOOK_AHEAD_STUCK : LOOK_AHEAD;
    float d = ai_hdist(&p.x, f);
    // Written as a negation so that a distance that is not a number also stops the advance.
    if (!(d < reach))
        return;
    // On a hairpin the returning leg can lie within reach while the bike still rides the other
    // way. Such a point waits until the bike has turned or comes within 4 ft. Segments of 1 ft or
    // less have too little direction to judge by.
    if (d > 4 && i >= 1) {
        const LinePoint &q = ai_points(r)[i - 1];
        float sx = p.x - q.x, sz = p.z - q.z;
        if (sx * sx + sz * sz > 1 && sx * fwd[0] + sz * fwd[2] < 0)
            return;
    }
    // At most one point passes per tick. Passing one restarts the stuck clock and lowers
    // robot_state by one, so a robot in state 3 needs three points to return to normal driving,
    // unless recovery_drive raises the state again.
    r->line_point_index = i + 1;
    r->last_progress_tick = race_tick;
    if (r->robot_state > 0)
        r->robot_state--;
    // Emptying the list at its end lets ai_update pick a new line in the same tick; if it gets
    // none, the robot stands still.
    if (r->line_point_index >= n) {
        r->line_points.count = 0;
        r->line_point_index = 0;
    }
}

// Keeps ai_update from asking for a line where none is stored. A missing section counts as empty,
// and a slot needs both a count and a point array.
static bool section_has_line(int32_t s) {
    const LineRecord *slots = lines_section(lines_table_section(s));
    if (!slots)
        return false;
    for (int i = 0; i < LINES_SLOTS; i++)
        if (slots[i].point_count > 0 && slots[i].points)
            return true;
    return false;
}

// Whether another rider's frame is within BLOCKED_REACH of this one's.
static bool rider_alongside(const Rider *r) {
    float f[3];
    ai_body_pos(r->body[RIDER_FRAME], f);
    for (const Rider *o : rider_slots) {
        if (!o || o == r)
            continue;
        float q[3];
        ai_body_pos(o->body[RIDER_FRAME], q);
        if (ai_hdist(q, f) < BLOCKED_REACH)
            return true;
    }
    return false;
}

// Recovery: steer gently to the look-ahead point at walking speed (backing
// off from a rider in the way), then pull the bike there, then start over
// somewhere along the line.
static void recovery_drive(Rider *r) {
    dBodyID frame = r->body[RIDER_FRAME];
    float since = float(race_tick - r->last_progress_tick) * AI_TICK;
    // The tick number serves as a cheap way to choose a new point: tick 12807 with 100 points
    // gives index 7. The division needs at least one point, which ai_update ensures by standing
    // still on an empty list.
    if (since > RECOVERY_RESTART_SECONDS) {
        r->robot_state = 3;
        r->line_point_index = race_tick % ai_point_count(r);
        r->last_progress_tick = race_tick;
        since = 0;
    }
    const LinePoint &p = ai_point(r, r->line_point_index);
    float w[3], vel[3];
    ai_body_spin(frame, w);
    ai_body_vel(frame, vel);
    float v = ai_length(vel);
    if (since <= RECOVERY_DRIVE_SECONDS) {
        rider_set_dab(r, 0);
        dVector3 local;
        dBodyGetPosRelPoint(frame, p.x, p.y, p.z, local);
        float x = float(local[0]), z = float(local[2]);
        float lean = rphys_get_lean_angle(frame);
        // Lean limit in radians, growing with speed without a jump: 1/6 at 10 ft/s, 1/3 at 15 and
        // 1/2 at 20. Below 10 ft/s the foot is down, and a bike already leaning more than 1/6 is
        // held to 5 ft/s.
        float limit = 0.5f, wanted = 15;
        if (v < 10) {
            rider_set_dab(r, 1);
            limit = 1.0f / 6;
            wanted = std::fabs(lean) > 1.0f / 6 ? 5 : 15;
        } else if (v < 20) {
            limit = (0.1f * (v - 10) * 2 / 3 + 1.0f / 3) * 0.5f;
        }
        float phi;
        // In the frame's axes z points backwards, so -z is the distance ahead and a target to the
        // right needs a negative lean. With x = 10 and z = -40 the lean is -0.125. A target more
        // than 45 degrees off takes the full limit towards its side.
        if (std::fabs(x) <= -z)
            phi = z != 0 ? ai_clampf(0.5f * x / z, -limit, limit) : 0;
        else
            phi = x >= 0 ? -limit : limit;
        bool jump = false;
        int32_t c = int32_t(ai_line_position(r));
        for (int32_t j = c; j < c + 8 && j + 1 < ai_point_count(r); j++)
            jump |= ai_points(r)[j].speed < 0 && ai_points(r)[j + 1].speed < 0;
        // State 3 is kept while the target is more than about 14 degrees off the nose or a jump
        // comes within the next points, so that normal driving does not resume badly aligned or
        // just before a take-off.
        if (-z < 4 * std::fabs(x) || jump)
            r->robot_state = 3;
        // The lean error sets a wanted roll rate, and the bars turn against it, since a bike leans
        // by countersteering. An error of 0.05 with no roll gives e = 0.2 and steering -0.4.
        float e = ai_clampf((phi - lean) * 4, -4, 4);
        rider_set_steering(r, ai_finite(ai_clampf((w[2] - e) * 2, -1, 1)));
        ai_speed_control(r, v, wanted);
        // Must follow ai_speed_control, which would open the throttle at this speed. ai_update
        // clears the back-up control each tick, so the robot walks backwards just as long as this
        // test holds.
        if (v < BLOCKED_SPEED && since > BLOCKED_FROM && since < BLOCKED_TO && rider_alongside(r)) {
            rider_set_back_up(r, 1);
            rider_set_throttle(r, 0);
        }
        return;
    }
    float f[3];
    ai_body_pos(frame, f);
    float d[3] = {p.x - f[0], p.y - f[1], p.z - f[2]};
    float l = ai_length(d);
    float target[3] = {0, 0, 0};
    // The vector has length 5 however far the point is, and stays zero when the frame is already
    // on it, which avoids a division by zero.
    if (l > 1e-6f)
        for (int k = 0; k < 3; k++)
            target[k] = d[k] * 5 / l;
    rphys_pull_towards(frame, 2000, target);
    // Carries half the weight, with gravity taken as 32 ft/s², so that the pull can drag the bike
    // over the ground.
    dBodyAddForce(frame, 0, 16 * r->total_mass, 0);
    float angle = float(dJointGetHingeAngle(r->joint[RIDER_STEERING]));
    float rate = float(dJointGetHingeAngleRate(r->joint[RIDER_STEERING]));
    rider_set_steering(r, ai_finite(ai_clampf((-angle - rate) * 0.25f, -1, 1)));
    rider_set_dab(r, 1);
    rider_set_throttle(r, 0);
    rider_set_clutch(r, 0);
    rider_set_front_brake(r, 0);
    rider_set_rear_brake(r, 0);
}

void ai_update(Rider *r) {
    if (!r || r->personality <= 0 || r->personality >= AI_PERSONALITIES)
        return;
    r->flags |= ROBOT_FLAGS;
    rider_set_back_up(r, 0);
    // Advancing comes first because it can empty the list, and the pick below must see that.
    // Picking precedes the start sequence, so a waiting robot already has its line.
    advance_look_ahead(r);
    if (r->line_point_index >= ai_point_count(r) - PICK_MARGIN && !r->finished && lines &&
        section_has_line(r->robot_section))
        ai_pick_line(r);
    // The code below indexes the line points and relies on this exit. A finished robot picks no
    // more lines and ends here once its last points are used up.
    if (r->line_point_index >= ai_point_count(r)) {
        stand_still(r);
        return;
    }
    double T = double(race_tick) * RACE_TICK;
    if (T < double(gate_drop_tick) * RACE_TICK + START_SECONDS && ai_start_sequence(r, T))
        return;
    // When ai_control finds the robot stuck it sets state 3 and returns without setting controls,
    // so recovery starts on the next tick.
    if (r->robot_state == 0)
        ai_control(r);
    else
        recovery_drive(r);
}

// ---- normal driving ----

namespace {

// Working values of one tick, filled in stages by ai_control and its helpers. v and V are present
// and wanted speed, lean and phi present and wanted lean, r the present turn radius and g the load
// factor. G turns lean error into roll rate, rho caps that rate, s scales the throttle, and tj is
// the time to the jump at point j. Points are counted from i, the whole part of pos.
struct DriveState {
    float v, V, lean, g, rho, r, G, phi, s, tj;
    float w[3];
    float pos;
    int32_t i, j;
    AiFrame frame;
    float fpos[3];
};

// Step 3: time until the next jump (two airborne points) within 20 points.
void find_jump(const Rider *r, DriveState *st) {
    int32_t n = ai_point_count(r);
    // Large enough that the ramps on tj in aim and ai_control come out at zero when no jump is
    // near.
    st->tj = 1000000;
    st->j = -1;
    for (int32_t j = st->i; j < std::min(st->i + 20, n) && j + 1 < n; j++)
        if (ai_points(r)[j].speed < 0 && ai_points(r)[j + 1].speed < 0) {
            const LinePoint &pi = ai_point(r, st->i);
            // Points are a quarter second apart, and the time to reach point i is added. A jump
            // six points on, with point i 20 ft away at 40 ft/s, gives 1.5 + 0.5 = 2 s.
            st->tj =
                float(j - st->i) * 0.25f + ai_dist(&pi.x, st->fpos) / std::max(st->v, MIN_SPEED);
            st->j = j;
            return;
        }
}

// Step 5: the probe rectangle of a rider in its own velocity frame.
void probe(const Rider *r, float out[4][3]) {
    AiFrame f;
    ai_velocity_frame(r, &f);
    float c[3], vel[3];
    ai_body_pos(r->body[RIDER_FRAME], c);
    ai_body_vel(r->body[RIDER_FRAME], vel);
    // Height is dropped from the centre. The rectangle is 4 ft wide and runs from 4 ft behind the
    // frame to 4 ft plus one second of travel ahead, so at 40 ft/s it reaches 44 ft forward.
    c[1] = 0;
    ai_probe_corners(out, c, f, -2, -4 - ai_length(vel), 2, 4);
}

bool probes_touch(const float a[4][3], const float b[4][3]) {
    for (int k = 0; k < 4; k++)
        if (lines_segments_cross(a[k], a[(k + 1) & 3], b[k], b[(k + 1) & 3]))
            return true;
    return false;
}

void avoid_riders(Rider *r, DriveState *st) {
    float mine[4][3];
    probe(r, mine);
    float vh[3];
    ai_body_vel(r->body[RIDER_FRAME], vh);
    float lv = ai_length(vh);
    const Rider *best = nullptr;
    float best_d = 0;
    for (Rider *o : rider_slots) {
        if (!o || o == r)
            continue;
        float theirs[4][3];
        probe(o, theirs);
        if (!probes_touch(mine, theirs))
            continue;
        float op[3], ov[3];
        ai_body_pos(o->body[RIDER_FRAME], op);
        ai_body_vel(o->body[RIDER_FRAME], ov);
        float lo = ai_length(ov);
        // Who is ahead is judged along the sum of both headings. Both riders of a pair get the
        // same axis, so at most one of them sees the other in front and gives way. A standing
        // rider adds no heading.
        float hx = (lv > 0 ? vh[0] / lv : 0) + (lo > 0 ? ov[0] / lo : 0);
        float hz = (lv > 0 ? vh[2] / lv : 0) + (lo > 0 ? ov[2] / lo : 0);
        if ((op[0] - st->fpos[0]) * hx + (op[2] - st->fpos[2]) * hz <= 0)
            continue;
        float d = ai_hdist(op, st->fpos);
        if (!best || d < best_d) {
            best = o;
            best_d = d;
        }
    }
    // Just the nearest rider ahead is passed on, and it changes the wanted speed, not the target
    // point.
    if (best)
        st->V = ai_avoid_rider(r, st->r, st->frame, st->v, st->V, best);
}

// Step 6: the target point on the line.
void aim(const Rider *r, DriveState *st, float T[3]) {
    st->G = 4;
    // Before the first gate the robot aims one second along its line and keeps the full gain and
    // roll limit.
    if (r->gates_passed == 0) {
        ai_point_at(r, st->pos + 4, T);
        return;
    }
    int32_t ns = 0;
    for (int32_t k = st->i + 1; k <= st->i + 6 && k < ai_point_count(r); k++) {
        const LinePoint &p = ai_points(r)[k];
        float d[3] = {p.x - st->fpos[0], p.y - st->fpos[1], p.z - st->fpos[2]};
        float ahead = -(d[0] * st->frame.z[0] + d[1] * st->frame.z[1] + d[2] * st->frame.z[2]);
        float side = d[0] * st->frame.x[0] + d[1] * st->frame.x[1] + d[2] * st->frame.x[2];
        if (ahead > 0 && std::fabs(side) <= 0.125f * ahead)
            ns++;
    }
    // The more of the next six points lie nearly straight ahead, the softer the steering. Up to
    // three leave k at 1; six give 14 × 0.0588 = 0.82, so G falls to 3.29 and the roll limit
    // shrinks alike.
    float k = ai_clampf(float(ns - 20) * -0.05882353f, 0, 1);
    st->G = 4 * k;
    st->rho *= k;
    if (st->tj >= 2) {
        ai_point_at(r, st->pos + (ns > 4 && std::fabs(st->lean) < AI_PI / 8 ? 3.0f : 2.0f), T);
        return;
    }
    // Close to a take-off the target moves from the third point ahead to the direction of flight:
    // the step from the jump point to three points beyond it, laid off from the bike's own
    // position. At tj = 1.75 s the two are mixed half and half, and from 1.5 s down the flight
    // direction alone counts.
    float h = ai_clampf((st->tj - 2) * -2, 0, 1);
    const LinePoint &p3 = ai_point(r, st->i + 3), &pj = ai_point(r, st->j),
                    &pj3 = ai_point(r, int64_t(st->j) + 3);
    T[0] = p3.x + ((pj3.x + st->fpos[0] - pj.x) - p3.x) * h;
    T[1] = p3.y + ((pj3.y + st->fpos[1] - pj.y) - p3.y) * h;
    T[2] = p3.z + ((pj3.z + st->fpos[2] - pj.z) - p3.z) * h;
}

// Step 8: no more lean than the ground's slope and grip allow at the points
// ahead and a quarter second ahead of the front wheel.
void traction(Rider *r, DriveState *st, float R) {
    if (!terrain)
        return;
    float probe_at[6][2];
    int n = 0;
    // Runs from far to near, with the front wheel's spot last. The limits are applied one after
    // another, so where two ranges do not overlap the nearer ground decides.
    for (int32_t k = st->i + 4; k >= st->i; k--) {
        const LinePoint &p = ai_point(r, k);
        probe_at[n][0] = p.x;
        probe_at[n++][1] = p.z;
    }
    float fw[3], fv[3];
    ai_body_pos(r->body[RIDER_FRONT_WHEEL], fw);
    ai_body_vel(r->body[RIDER_FRONT_WHEEL], fv);
    probe_at[n][0] = fw[0] + 0.25f * fv[0];
    probe_at[n++][1] = fw[2] + 0.25f * fv[2];
    dBodyID frame = r->body[RIDER_FRAME];
    for (int k = 0; k < n; k++) {
        float nw[3];
        terrain_normal_at(terrain, probe_at[k][0], probe_at[k][1], nw);
        dVector3 nl;
        dBodyVectorFromWorld(frame, nw[0], nw[1], nw[2], nl);
        float alpha = std::atan2(float(nl[0]), float(nl[1]));
        int32_t tile = terrain_tile_at(terrain, probe_at[k][0], probe_at[k][1]);
        float mu =
            tile >= 0 && tile < TERRAIN_MAX_TILES ? terrain->tile_friction_value[tile][0] : 1;
        // The angle of the friction cone, capped at 67.5 degrees to keep the tangent below finite.
        // Friction 0.8 gives 0.675 rad, so on level ground the lean stays within that on either
        // side; an invalid tile counts as friction 1.
        float beta = std::min(std::atan(mu), 3 * AI_PI / 8);
        float phi = ai_clampf(st->phi, st->lean - alpha - beta, st->lean - alpha + beta);
        // A reduced lean cannot hold the same radius at the same speed, so the speed drops to what
        // it can hold. With tan(phi) = 0.5, g = 1 and R = 100 ft the limit is sqrt(1600) = 40
        // ft/s. The recorded tick makes ai_control hold back throttle increases.
        if (phi != st->phi) {
            st->phi = phi;
            st->V =
                std::min(st->V, std::sqrt(std::tan(std::fabs(phi)) * st->g * std::fabs(R) * 32));
            r->traction_limit_tick = race_tick;
        }
    }
}

} // namespace

void ai_control(Rider *r) {
    if (float(race_tick - r->last_progress_tick) * AI_TICK > STUCK_SECONDS) {
        r->robot_state = 3;
        return;
    }
    dBodyID frame = r->body[RIDER_FRAME];
    DriveState st = {};
    rider_set_dab(r, 0);
    st.pos = ai_line_position(r);
    st.i = int32_t(st.pos);
    ai_body_pos(frame, st.fpos);
    float vel[3];
    ai_body_vel(frame, vel);
    st.v = ai_length(vel);
    // A negative speed marks an airborne point, hence the absolute values. At position 12.25
    // between speeds 40 and 44 the wanted speed is 41.
    float s0 = std::fabs(ai_point(r, st.i).speed), s1 = std::fabs(ai_point(r, st.i + 1).speed);
    st.V = s0 + (s1 - s0) * (st.pos - float(st.i));
    find_jump(r, &st);
    st.lean = rphys_get_lean_angle(frame);
    ai_body_spin(frame, st.w);
    float load = 0;
    for (const WheelContact &w : r->wheel)
        if (w.depth > 0)
            load += float(w.feedback.f1[1]);
    load /= 32 * std::max(r->total_mass, 1e-3f);
    // Load is the vertical wheel force over the weight. It raises g above 1 only beyond twice the
    // weight: a load of 3 gives g = 2, which halves the roll limit rho.
    st.g = std::max(1.0f, load - 1);
    st.rho = AI_PI / st.g;
    float tl = std::tan(st.lean);
    st.r = std::fabs(tl) < MIN_TAN ? STRAIGHT_RADIUS : -st.v * st.v / (32 * st.g * tl);
    st.r = ai_clampf(st.r, -STRAIGHT_RADIUS, STRAIGHT_RADIUS);
    ai_velocity_frame(r, &st.frame);
    avoid_riders(r, &st);
    float T[3];
    aim(r, &st, T);
    float R = ai_turn_radius(r, st.r, st.frame, T);
    st.phi = std::atan((-st.v * st.v / R) / (32 * st.g));
    traction(r, &st, R);
    st.s = 1;
    const WheelContact &front = r->wheel[0];
    float front_slip = ai_length(front.point_velocity);
    // Speed of the front contact point cuts the throttle: 4 ft/s leaves 0.75 of it, 16 or more
    // leaves none.
    if (front.depth >= 0)
        st.s = ai_clampf((front_slip - 16) * -0.0625f, 0, 1);
    // Too slow to balance by leaning: below 7.5 ft/s the bike is kept upright with no throttle
    // cut, and both effects fade in up to 10 ft/s.
    if (st.v < 7.5f) {
        st.phi = 0;
        st.s = 1;
    } else if (st.v < 10) {
        float f = ai_clampf((st.v - 7.5f) * 0.4f, 0, 1);
        st.phi *= f;
        st.s = 1 - (1 - st.s) * f;
    }
    // Preparation for a jump, from none at 3 s to full at 1 s before it. The throttle cut
    // disappears, the lean limit closes from 90 to about 11 degrees, and the wanted speed moves to
    // at least the present one, overriding the earlier limits so the bike does not brake short of
    // the take-off.
    float f = ai_clampf((st.tj - 3) * -0.5f, 0, 1);
    st.s += (1 - st.s) * f;
    st.V += (std::max(st.v, s0 + 2) - st.V) * f;
    float lim = AI_PI / 2 - 1.3744469f * f;
    st.phi = ai_clampf(st.phi, -lim, lim);
    st.rho += (AI_PI / 8 - st.rho) * ai_clampf((st.tj - 3) * (-1.0f / 3), 0, 1);
    float e = (st.phi - st.lean) * st.G;
    // Lean and wanted roll have opposite signs when the bike is coming upright, which may go twice
    // as fast as leaning further.
    if ((st.lean >= 0) != (e >= 0))
        st.rho *= 2;
    e = ai_clampf(e, -st.rho, st.rho);
    // Leaves a dead band of 0.125 rad/s around the wanted roll rate, in which the correction is
    // zero. With e = 0.5 and a roll rate of 0.2 the correction is (0.2 - 0.375) × 4 = -0.7.
    float d = ai_clampf(e - st.w[2], -0.125f, 0.125f);
    float base = rphys_calc_steer_command(r, rphys_get_front_travel_angle(r));
    float steering = ai_clampf(base, -1, 1);
    // The roll correction needs front grip. It fades out as the contact point's speed nears 4
    // ft/s, leaving the base command from the wheel's travel angle, which is also used in the air.
    if (front.depth > 0) {
        float q = ai_clampf((front_slip - 4) * -0.25f, 0, 1);
        steering = ai_clampf(base + ((st.w[2] - (e - d)) * 4 - base) * q, -1, 1);
    }
    rider_set_steering(r, ai_finite(steering));
    ai_speed_control(r, st.v, ai_finite(st.V));
    // Reads the throttle that ai_speed_control has just set, so it must come after that call.
    float t = ai_finite(st.s) * r->throttle;
    // Shortly after a traction limit the throttle may rise by at most 1/32 per tick but drop at
    // once; otherwise it may rise at once and falls by at most 1/32, taking 32 ticks from full to
    // closed.
    if (float(race_tick - r->traction_limit_tick) * AI_TICK <= TRACTION_HOLD)
        t = ai_clampf(t, 0, r->smoothed_throttle + THROTTLE_STEP);
    else
        t = ai_clampf(t, r->smoothed_throttle - THROTTLE_STEP, 1);
    t = ai_clampf(ai_finite(t), 0, 1);
    r->smoothed_throttle = t;
    rider_set_throttle(r, t);
}
