// Steering, balance and dab: the handling torque about the steering axis
// (direct term, lean controller, leveling, roll damping), the arcade roll
// motor, the steering servo, the joint-momentum correction and the dab pose,
// pivot and balance push. Works on one rider; the robot target-point hook and
// the race values for the finish check are the only globals defined here.
#include "bike/rphys.h"

#include <cmath>

#include "assets/mathutil.h"
#include "bike/contact.h"
#include "bike/rider.h"
#include "bike/rphys_local.h"
#include "track/gates.h"
#include "track/terrain.h"

namespace {

constexpr float TWO_PI_F = 6.2831855f;
constexpr float H = RPHYS_TICK;
constexpr float AXLE_TURNING_RATE = 0.7853982f;
// The steering limits and dead bands below serve rphys_calc_steer_command: angles in radians,
// rates in radians per second.
constexpr float STEER_ERROR_MAX = 0.25f;
constexpr float STEER_DEAD_BAND = 1.0f / 32;
constexpr float STEER_RATE_DEAD_BAND = 0.0004166666666666667f;
constexpr float STEER_COMMAND_MAX = 2.0f / 3;
constexpr float CENTRING_SPRING = 50.0f;
constexpr float LEAN_GAIN = 2.5f;
constexpr float LEAN_RATE_UPRIGHT = 9.817477f;
constexpr float LEAN_RATE_OUTWARD = 3.926991f;
constexpr float LEAN_RATE_DEAD_BAND = 0.125f;
constexpr float BUMP_FADE_TICKS = 192.0f;
constexpr float BUMP_REVERSE_TICKS = 64.0f;
constexpr float BUMP_LIMIT = 200.0f;
constexpr float TORQUE_GAIN = 1.5f;
constexpr float ARCADE_MOTOR_FORCE = 1000.0f;
constexpr float TAIL_ARM = 20.0f;
constexpr float TAIL_DAMPING = 0.25f;
constexpr float PROTECTED_BUMP = -512.0f;
constexpr float PROTECTED_DAB_SPEED = 75.0f;
constexpr float DAB_BLEND_RATE = 8.0f;
constexpr float DAB_PIVOT_LEAN_MAX = 1.0995574f;
constexpr float DAB_FAST_LEAN = 0.5890486f;
constexpr float PIVOT_FORCE = 320.0f;
constexpr float BALANCE_PUSH = 400.0f;
constexpr float PUSH_HEIGHT = 4.0f;
constexpr float UPRIGHT_Y = 0.707f;
constexpr float BACK_UP_ACTIVE = 0.125f;

float len3(const float *v) {
    return std::sqrt(rphys_dot3(v, v));
}

float frame_speed(const Rider *r) {
    float v[3];
    rphys_to_float(dBodyGetLinearVel(r->body[RIDER_FRAME]), v);
    return len3(v);
}

// Frame angular velocity in the frame's own axes (z = roll rate).
void local_spin(const Rider *r, float out[3]) {
    dBodyID f = r->body[RIDER_FRAME];
    const dReal *w = dBodyGetAngularVel(f);
    dVector3 l;
    dBodyVectorFromWorld(f, w[0], w[1], w[2], l);
    rphys_to_float(l, out);
}

// Unit steering axis in the frame's coordinates.
void steering_axis(const Rider *r, float out[3]) {
    const float *h = r->info.steering_head, *l = r->info.fork_lower_pos;
    float s[3] = {h[0] - l[0], h[1] - l[1], h[2] - l[2]};
    float n = len3(s);
    // Coinciding points, or a NaN length, would make the division useless; straight up stands in
    // as the axis.
    if (!(n > 0)) {
        out[0] = out[2] = 0;
        out[1] = 1;
        return;
    }
    for (int k = 0; k < 3; k++)
        out[k] = s[k] / n;
}

bool touches(const WheelContact &w) {
    return w.depth > 0;
}

// A bump_timer at or below PROTECTED_BUMP raises the limit to at least PROTECTED_DAB_SPEED, so
// such a rider can still dab at a higher speed. A larger max_dab_speed is kept.
float dab_speed_limit(const Rider *r) {
    float m = r->max_dab_speed;
    if (r->bump_timer <= PROTECTED_BUMP)
        m = std::fmax(m, PROTECTED_DAB_SPEED);
    return m;
}

// A one-step angular motor between the frame and the world about a world axis.
void frame_motor(const Rider *r, const float *axis, float velocity, float fmax) {
    // The motor goes into contact_group, so it lives until that group is emptied. The null second
    // body stands for the world, and axis mode 0 fixes the axis in world coordinates. Each call
    // adds another motor rather than replacing an earlier one.
    dJointID m = dJointCreateAMotor(physics_world, contact_group);
    dJointAttach(m, r->body[RIDER_FRAME], nullptr);
    dJointSetAMotorNumAxes(m, 1);
    dJointSetAMotorAxis(m, 0, 0, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(m, dParamVel, velocity);
    dJointSetAMotorParam(m, dParamFMax, fmax);
}

// Gives -1 for a position outside the recorded ticks. The 64-bit range check comes before the
// narrowing cast, so a large lap product can't wrap into a valid index.
int32_t gate_tick(const Rider *r, int64_t position) {
    if (position < 0 || position >= r->gate_ticks.count)
        return -1;
    return *static_cast<const int32_t *>(
        util_grow_at(&r->gate_ticks, static_cast<int32_t>(position)));
}

// The leader has finished and this rider has completed its last lap since:
// the race is over for it. Tracks without normal-lap gates have no laps to
// count, so nobody is finished by this check there.
bool finished_after_leader(const Rider *r) {
    const Rider *leader = rphys_leader;
    if (!leader || lap_gates <= 0)
        return false;
    // Index of the gate that ends the final lap. With first_lap_gates 10, lap_gates 12 and final
    // lap 3 it is 2 * 12 + 10 - 1 = 33. The leader has passed it once gates_passed exceeds 33.
    int64_t f =
        rphys_final_lap == 0 ? 0 : (int64_t(rphys_final_lap) - 1) * lap_gates + first_lap_gates - 1;
    if (f < 0 || !(f < leader->gates_passed))
        return false;
    int32_t leader_tick = gate_tick(leader, f);
    if (leader_tick == -1)
        return false;
    // End of this rider's last completed lap, by integer division. With 10 and 12 gates as above,
    // 40 gates passed gives 10 + 30 / 12 * 12 - 1 = 33. Before the first lap is complete, entry 0
    // is used.
    int64_t end = 0;
    if (r->gates_passed >= first_lap_gates)
        end = first_lap_gates +
              (int64_t(r->gates_passed) - first_lap_gates) / lap_gates * lap_gates - 1;
    int32_t mine = gate_tick(r, end);
    // Compares ticks, not laps, so a lapped rider is finished too. Completing a lap on the
    // leader's own finishing tick counts.
    return mine != -1 && mine >= leader_tick;
}

// Fallback target of the pivot: the centre of the next gate to pass.
int next_gate_target(const Rider *r, float out[3]) {
    int32_t e = gates_entry_at(r->gates_passed);
    if (e < 0)
        return 0;
    int32_t g = e % GATES_NO_SWITCH;
    if (g >= timing_gate_count || !timing_gate_list)
        return 0;
    for (int k = 0; k < 3; k++)
        out[k] = timing_gate_list[g].centre[k];
    return 1;
}

// The pivot of a stopped, leaning rider; true when the balance push is to be
// skipped.
bool pivot(Rider *r) {
    // Setting finished also keeps rphys_dab_balance from calling pivot again, since it requires
    // finished == 0. Returning false leaves the balance push active, so the rider is still held
    // up.
    if (finished_after_leader(r)) {
        r->finished = 1;
        return false;
    }
    if (!(r->flags & RIDER_FLAG_AUTO_DAB) || r->back_up > BACK_UP_ACTIVE)
        return false;
    float target[3];
    // An installed hook replaces the gate target entirely: if it returns 0 there is no pivot, not
    // a fallback to the next gate.
    int ok =
        rphys_target_point_hook ? rphys_target_point_hook(r, target) : next_gate_target(r, target);
    if (!ok)
        return false;
    dBodyID frame = r->body[RIDER_FRAME];
    float p[3];
    rphys_to_float(dBodyGetPosition(frame), p);
    float d[3] = {target[0] - p[0], target[1] - p[1], target[2] - p[2]};
    const dReal *R = dBodyGetRotation(frame);
    // Horizontal part of the frame's z axis, which points backwards. When it is shorter than 1/32
    // the bike stands nearly on end and has no usable heading.
    float zx = static_cast<float>(R[2]), zz = static_cast<float>(R[10]);
    float l2 = zx * zx + zz * zz;
    if (!(l2 > 1.0f / 1024))
        return false;
    float l = std::sqrt(l2);
    zx /= l;
    zz /= l;
    // a is the distance to the target along the backward axis, so it is negative for a target
    // ahead; c is the sideways distance, positive to the right. A negative rate about the up axis
    // turns the nose right, hence the sign flip of P.
    float a = d[0] * zx + d[2] * zz;
    float c = d[0] * zz - d[2] * zx;
    float P = r->bump_timer < 0 ? MATH_PI_F : MATH_PI_F / 2;
    if (c >= 0)
        P = -P;
    static const float up[3] = {0, 1, 0};
    float weight = r->total_mass * PIVOT_FORCE;
    // Full force when the target is behind, or at least a quarter as far to the side as ahead.
    // With a = -40, a side offset of 10 gets full force, while an offset of 4 takes the branch
    // below with 4 / 10 of it. Only the full pivot replaces the balance push.
    if (a >= 0 || -0.25f * a <= std::fabs(c)) {
        frame_motor(r, up, P, weight);
        for (const WheelContact &w : r->wheel)
            if (touches(w))
                dBodyAddForce(w.body, 0, r->total_mass * 32, 0);
        return true;
    }
    frame_motor(r, up, P, std::fabs(c / (0.25f * a)) * weight);
    return false;
}

void balance_push(Rider *r, float rho, float roll_rate) {
    // F is the wanted roll rate, directed against the lean. Below pi/16 it shrinks in proportion,
    // so an upright bike is given no roll rate to reach.
    float F = rho >= 0 ? -MATH_PI_F / 8 : MATH_PI_F / 8;
    if ((r->flags & RIDER_FLAG_AUTO_DAB) && r->bump_timer < 0)
        F *= 3;
    float arho = std::fabs(rho);
    if (arho < 0.19634954f)
        F *= arho * 5.092958f;
    // Pushes only while the roll back to upright is slower than F; a faster roll is not braked. A
    // negative G pushes to the frame's left, which raises rho.
    float G = 0;
    if (F > 0 && roll_rate < F)
        G = -BALANCE_PUSH;
    else if (F < 0 && roll_rate > F)
        G = BALANCE_PUSH;
    if (arho < 0.09817477f)
        G *= arho * 10.185916f;
    if (r->back_up < BACK_UP_ACTIVE) {
        // Reduces the push while the lean is one the current speed allows, so that the dab doesn't
        // fight a turn. k grows over the 0.25 rad beyond the allowance a. j grows as the rider
        // steers away from the lean, from half to full steering. Either one at 1 restores the full
        // push; k = 0.2 and j = 0.5 give 0.6.
        float a = 1.25f * rphys_target_lean(r, 32);
        float sigma = F >= 0 ? -r->steering : r->steering;
        float j = rphys_clamp(2 * (sigma - 0.5f), 0, 1);
        float k = rphys_clamp((arho - a) / 0.25f, 0, 1);
        G *= k + j * (1 - k);
    }
    if (G == 0)
        return;
    dBodyID frame = r->body[RIDER_FRAME];
    const dReal *R = dBodyGetRotation(frame);
    // R[5] is the height of the frame's up axis, so this holds within about 45 degrees of upright.
    // There the push is mainly sideways. Further over, a sideways push in frame axes would point
    // largely up or down, so the bike is lifted along world up instead.
    if (R[5] >= UPRIGHT_Y) {
        dBodyAddForceAtRelPos(frame, 0, std::fabs(G) / 8, 0, 0, PUSH_HEIGHT, 0);
        dBodyAddRelForceAtRelPos(frame, G, 0, 0, 0, PUSH_HEIGHT, 0);
    } else {
        dBodyAddForceAtRelPos(frame, 0, std::fabs(G), 0, 0, PUSH_HEIGHT, 0);
    }
}

} // namespace

int32_t rphys_gate_drop_tick = 0;
int32_t rphys_final_lap = 0;
// Null while there is no leader, which turns finished_after_leader off. It is only read here, not
// owned.
const Rider *rphys_leader = nullptr;
int (*rphys_target_point_hook)(const Rider *rider, float out[3]) = nullptr;

// Allowed lean by squared speed. Up to dab_speed_base it approaches the roll limit along a curve,
// sooner for a higher power: with max_dab_speed 40 and speed 10, x = 0.0625, giving 23% of the
// limit for power 4 and 87% for power 32. Above that it runs linearly from the limit to 2 pi,
// which no lean can reach. The earlier returns guarantee a positive divisor in the last line.
float rphys_target_lean(const Rider *r, int power) {
    float v = frame_speed(r);
    float s2 = v * v;
    float m = r->max_dab_speed, b = dab_speed_base, L = r->roll_limit_angle;
    if (s2 <= 0)
        return 0;
    if (s2 >= m * m)
        return TWO_PI_F;
    if (s2 <= b * b) {
        float x = rphys_clamp(s2 / (m * m), 0, 1);
        return L * (1 - std::pow(1 - x, static_cast<float>(power)));
    }
    return L + (TWO_PI_F - L) * rphys_clamp((s2 - b * b) / (m * m - b * b), 0, 1);
}

// Equal and opposite torques on wheel and frame, so steering adds no net turning moment to the
// bike. The axis points up the fork, so positive tau steers left.
void rphys_apply_steering(Rider *r, float tau) {
    float s[3];
    steering_axis(r, s);
    dVector3 w;
    dBodyVectorToWorld(r->body[RIDER_FRAME], s[0], s[1], s[2], w);
    dBodyAddTorque(r->body[RIDER_FRONT_WHEEL], tau * w[0], tau * w[1], tau * w[2]);
    dBodyAddTorque(r->body[RIDER_FRAME], -tau * w[0], -tau * w[1], -tau * w[2]);
}

float rphys_get_front_travel_angle(const Rider *r) {
    const dReal *v = dBodyGetLinearVel(r->body[RIDER_FRONT_WHEEL]);
    dVector3 ul;
    dBodyVectorFromWorld(r->body[RIDER_FORK_UPPER], v[0], v[1], v[2], ul);
    float u[3];
    rphys_to_float(ul, u);
    float s[3];
    steering_axis(r, s);
    // Backward speed across the steering axis. Below a combined speed of 1 the direction is too
    // uncertain to steer by, so the angle is 0. Moving 10 forward and 1 to the right gives about
    // -0.1; left is positive.
    float g = u[1] * -s[2] + u[2] * s[1];
    if (u[0] * u[0] + g * g <= 1)
        return 0;
    return -std::atan2(u[0], -g);
}

// Two stages: the angle error sets a wanted steering rate, and the rate error sets the command.
// From rest at angle 0, target 0.1 leaves 0.06875 after the dead band, a wanted rate of 0.55 and a
// command of about 0.275.
float rphys_calc_steer_command(const Rider *r, float target) {
    dJointID j = r->joint[RIDER_STEERING];
    float angle = static_cast<float>(dJointGetHingeAngle(j));
    float rate = static_cast<float>(dJointGetHingeAngleRate(j));
    float c = rphys_clamp(target - angle, -STEER_ERROR_MAX, STEER_ERROR_MAX);
    float cb = c >= 0 ? c - STEER_DEAD_BAND : c + STEER_DEAD_BAND;
    // Subtracting the band from a smaller error flips its sign; such an error counts as zero. The
    // rate stage does the same.
    if ((c >= 0) != (cb >= 0))
        cb = 0;
    float d = 8 * cb - rate;
    float db = d >= 0 ? d - STEER_RATE_DEAD_BAND : d + STEER_RATE_DEAD_BAND;
    if ((d >= 0) != (db >= 0))
        db = 0;
    return rphys_clamp(0.5f * db, -STEER_COMMAND_MAX, STEER_COMMAND_MAX);
}

// Adds a stabilising torque g to the rider's torque T. rho is positive to the left and positive
// torque steers left, so a torque with the sign of the lean steers into the fall and brings the
// bike upright.
void rphys_handling_torque(Rider *r) {
    float rho = rphys_get_lean_angle(r->body[RIDER_FRAME]);
    float w[3];
    local_spin(r, w);
    float v = frame_speed(r);
    float T = r->steering_strength * r->steering * r->direct_steering;
    float g;
    float axle_rate = static_cast<float>(dJointGetHingeAngleRate(r->joint[RIDER_FRONT_AXLE]));
    if (touches(r->wheel[0]) && axle_rate > AXLE_TURNING_RATE) {
        // Uses landing_damping before this tick's decay, so the first tick after a landing gets
        // the full factor. It then falls linearly to 1 over land_damping_falloff seconds; a zero
        // falloff drops it at once and avoids the division.
        float damp = w[2] * r->roll_damping * r->landing_damping;
        if (r->landing_damping > 1) {
            if (r->land_damping_falloff == 0) {
                r->landing_damping = 1;
            } else {
                r->landing_damping -= (r->land_damping_factor - 1) * H / r->land_damping_falloff;
                if (r->landing_damping < 1)
                    r->landing_damping = 1;
            }
        }
        g = r->leveling * rho;
        // Scales from slow_damping_factor at rest to 1 at slow_damping_speed: a factor of 0.4
        // gives 0.7 at half that speed. The comparison also rules out a zero divisor, since v is
        // not negative.
        if (v < r->slow_damping_speed) {
            float f = r->slow_damping_factor +
                      rphys_clamp(v / r->slow_damping_speed, 0, 1) * (1 - r->slow_damping_factor);
            damp *= f;
            g *= f;
        }
        // True while the bike rolls further over. Past the roll limit the damping then grows with
        // the excess: limit 0.8, factor 2 and a lean of 1.0 give 1.4 times. Rolling back up is not
        // slowed by this.
        bool same = (w[2] < 0 && rho < 0) || (w[2] >= 0 && rho >= 0);
        if (same && std::fabs(rho) > r->roll_limit_angle)
            damp *= (std::fabs(rho) - r->roll_limit_angle) * r->roll_limit_factor + 1;
        g += damp;
        if (r->direct_steering < 1) {
            // Lean controller: q is the roll rate that would bring rho to the lean asked for by
            // the steering. Returning to upright may be faster than leaning further out.
            float q = (-r->steering * rphys_target_lean(r, 4) - rho) * LEAN_GAIN;
            bool upright = (rho >= 0 && q < 0) || (rho < 0 && q >= 0);
            float limit = upright ? LEAN_RATE_UPRIGHT : LEAN_RATE_OUTWARD;
            q = rphys_clamp(q, -limit, limit);
            // Zero while the roll rate is within 0.125 of q, and saturated once it is 0.375 away,
            // so the torque doesn't chatter around the wanted rate.
            float e =
                4 * (w[2] - q + rphys_clamp(q - w[2], -LEAN_RATE_DEAD_BAND, LEAN_RATE_DEAD_BAND));
            e = rphys_clamp(e, -1, 1);
            float l = e * r->steering_strength;
            T = l + (T - l) * r->direct_steering;
        }
    } else {
        // With the front wheel off the ground or hardly turning, the landing damping is rearmed
        // for the next touchdown. Lean control would have no grip to work with, so a spring
        // centres the steering.
        r->landing_damping = r->land_damping_factor;
        g = -CENTRING_SPRING * static_cast<float>(dJointGetHingeAngle(r->joint[RIDER_STEERING]));
        if (!(r->flags & RIDER_FLAG_DIRECT_TERM))
            T = 0;
    }
    // A positive bump timer disturbs only g; the rider's T stays. At 96 g is limited to ±100, at
    // 192 it is zero, and from there to 256 it grows to full strength reversed, steering the bike
    // out of balance. Both branches meet at zero.
    float b = r->bump_timer;
    if (b > 0 && b <= BUMP_FADE_TICKS) {
        float lim = BUMP_LIMIT * rphys_clamp((BUMP_FADE_TICKS - b) / BUMP_FADE_TICKS, 0, 1);
        g = rphys_clamp(g, -lim, lim);
    } else if (b > BUMP_FADE_TICKS) {
        g = -g * rphys_clamp((b - BUMP_FADE_TICKS) / BUMP_REVERSE_TICKS, 0, 1);
    }
    float tau = rphys_clamp((g + T) * TORQUE_GAIN, -r->max_steering_force, r->max_steering_force);
    rphys_apply_steering(r, tau);
}

void rphys_arcade_handling(Rider *r) {
    dBodyID frame = r->body[RIDER_FRAME];
    float rho = rphys_get_lean_angle(frame);
    // Roll damping from 40 to 80 slows the motor's top roll rate from 1.5 to 1 radian per second.
    // Within 0.0625 rad of the aimed lean the rate shrinks in proportion, so the bike settles
    // without overshooting.
    float k = rphys_clamp((r->roll_damping - 40) * 0.025f, 0, 1);
    float aim = -r->steering * MATH_PI_F / 4;
    float e = rho - aim;
    float speed = (1.5f - 0.5f * k) * std::fmin(std::fabs(e), 0.0625f) * 16;
    if (rho >= aim)
        speed = -speed;
    const dReal *R = dBodyGetRotation(frame);
    float z[3] = {static_cast<float>(R[2]), static_cast<float>(R[6]), static_cast<float>(R[10])};
    frame_motor(r, z, speed, ARCADE_MOTOR_FORCE);
    // Points the front wheel along its actual travel, offset by half the steering input, so a
    // slide is countered automatically.
    float cmd = rphys_calc_steer_command(r, rphys_get_front_travel_angle(r) - 0.5f * r->steering);
    rphys_apply_steering(r, cmd * r->steering_strength);
    dVector3 w;
    // Drag on a point TAIL_ARM behind the frame's centre. It mainly resists yaw and pitch, but
    // also slows the bike a little as a whole.
    dBodyGetRelPointVel(frame, 0, 0, TAIL_ARM, w);
    dBodyAddForceAtRelPos(frame, -TAIL_DAMPING * w[0], -TAIL_DAMPING * w[1], -TAIL_DAMPING * w[2],
                          0, 0, TAIL_ARM);
}

void rphys_dab_assist(Rider *r) {
    float m = dab_speed_limit(r);
    float v = frame_speed(r);
    float rho = rphys_get_lean_angle(r->body[RIDER_FRAME]);
    bool idle = r->throttle == 0 || r->clutch == 0;
    // Within the speed limit, one reason is still needed: idling controls, near standstill, or a
    // lean over 11 degrees. The negated tests also return on a NaN speed.
    if (!(v <= m) || !(idle || v < stop_speed || std::fabs(rho) > MATH_PI_F / 16))
        return;
    // Raises dab but doesn't lower it: at a quarter of the limit it becomes at least 0.75. A
    // crashed rider gets 0.
    r->dab = r->crash_countdown > 0 ? 0 : rphys_clamp(std::fmax(1 - v / m, r->dab), 0, 1);
    if (v < stop_speed && idle && touches(r->wheel[0]) && touches(r->wheel[1])) {
        // The brake inputs reach the axle motors through rphys_drivetrain. The pull removes
        // remaining horizontal drift, but does nothing below a speed of 0.25.
        r->brake_f = r->brake_r = 1;
        static const float still[3] = {0, 0, 0};
        rphys_pull_towards(r->body[RIDER_FRAME], 1000, still);
    }
}

// Forces between jointed bodies should add up to nothing. This sums what the solver reported for
// all joints and applies the remainder, reversed, to the frame, so the joints can't push the bike
// by themselves. The feedback must come from an earlier step, hence the tick test.
void rphys_cancel_joint_momentum(Rider *r) {
    if (race_tick <= 1 || r->crash_countdown >= 1)
        return;
    dBodyID frame = r->body[RIDER_FRAME];
    const dReal *p0 = dBodyGetPosition(frame);
    // Checks all joints before reading any positions: a thrown rider's hinge has no bodies, and a
    // partial sum would be wrong.
    for (int i = 0; i < RIDER_JOINTS; i++)
        if (!dJointGetBody(r->joint[i], 0) || !dJointGetBody(r->joint[i], 1))
            return;
    double F[3] = {0, 0, 0}, M[3] = {0, 0, 0};
    for (int i = 0; i < RIDER_JOINTS; i++) {
        const dJointFeedback &fb = r->feedback[i];
        const dReal *p1 = dBodyGetPosition(dJointGetBody(r->joint[i], 0));
        const dReal *p2 = dBodyGetPosition(dJointGetBody(r->joint[i], 1));
        double a[3], b[3];
        for (int k = 0; k < 3; k++) {
            a[k] = p1[k] - p0[k];
            b[k] = p2[k] - p0[k];
            F[k] += fb.f1[k] + fb.f2[k];
            M[k] += fb.t1[k] + fb.t2[k];
        }
        // Adds the moments a x f1 and b x f2 about the frame's centre, where the correction is
        // applied.
        M[0] += a[1] * fb.f1[2] - a[2] * fb.f1[1] + b[1] * fb.f2[2] - b[2] * fb.f2[1];
        M[1] += a[2] * fb.f1[0] - a[0] * fb.f1[2] + b[2] * fb.f2[0] - b[0] * fb.f2[2];
        M[2] += a[0] * fb.f1[1] - a[1] * fb.f1[0] + b[0] * fb.f2[1] - b[1] * fb.f2[0];
    }
    dBodyAddForce(frame, -F[0], -F[1], -F[2]);
    dBodyAddTorque(frame, -M[0], -M[1], -M[2]);
}

void rphys_dab_balance(Rider *r) {
    // A crashed rider still blends into the pose, in an eighth of a second from 0, but gets no
    // supporting forces.
    if (r->crash_countdown > 0) {
        r->dab_blend = std::fmin(r->dab_blend + DAB_BLEND_RATE * H, 1.0f);
        return;
    }
    if (r->dab == 0)
        return;
    // With the front wheel in the air, dabbing needs ground within the rider's mounted height plus
    // 1 of the body.
    if (!touches(r->wheel[0])) {
        float c[3], point[3], normal[3], depth;
        rphys_to_float(dBodyGetPosition(r->body[RIDER_BODY]), c);
        if (!terrain ||
            !contact_probe_sphere(terrain, c, r->info.rider_pos[1] + 1, point, normal, &depth))
            return;
    }
    float v = frame_speed(r);
    if (v > dab_speed_limit(r))
        return;
    float rho = rphys_get_lean_angle(r->body[RIDER_FRAME]);
    // Above the base speed only a hard lean of about 34 degrees with both wheels down justifies a
    // foot.
    if (v > dab_speed_base &&
        !(touches(r->wheel[0]) && touches(r->wheel[1]) && std::fabs(rho) >= DAB_FAST_LEAN))
        return;
    r->dab_blend = std::fmin(r->dab_blend + DAB_BLEND_RATE * H, 1.0f);
    // Only the pose applies here: the arcade motor already holds the roll, and a positive bump
    // timer is meant to unsettle the bike.
    if ((r->flags & RIDER_FLAG_ARCADE) || r->bump_timer > 0)
        return;
    float arho = std::fabs(rho);
    // Pivoting is for a nearly stopped bike leaning between 22.5 and 63 degrees. When pivot
    // returns false, the balance push below still runs.
    if (v < stop_speed && arho > MATH_PI_F / 8 && arho < DAB_PIVOT_LEAN_MAX &&
        timing_gate_count > 0 && r->gates_passed > 0 && r->finished == 0) {
        if (pivot(r))
            return;
    }
    float w[3];
    local_spin(r, w);
    balance_push(r, rho, w[2]);
}
