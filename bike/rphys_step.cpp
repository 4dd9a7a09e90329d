// The rider step: once per tick after the world step it turns a rider's
// controls and setup into the forces, motors and one-step soft joints of the
// next step; detects crashes, ties a crashed rider to its bike, pulls him
// back and moves his free feet. Works on one rider; no module state.
#include "bike/rphys.h"

#include <cmath>

#include "assets/mathutil.h"
#include "bike/bikedraw.h"
#include "bike/contact.h"
#include "bike/rider.h"
#include "bike/rphys_local.h"
#include "track/shape.h"
#include "track/terrain.h"

namespace {

constexpr float H = RPHYS_TICK;
constexpr float GRAVITY = 32.0f;
constexpr float SEPARATION_SPEED2 = 961.0f; // 31 ft/s
// Equals 43 times GRAVITY. Like the other limits ending in 2 it is a square, so it can be compared
// with a dot product without taking a root.
constexpr float IMPACT_ACCEL2 = 1893376.0f; // 1376 ft/s^2
constexpr float ROPE_SPRING = 5000.0f;
constexpr float ROPE_DAMPING = 500.0f;
constexpr float MASS_SCALE = 0.21333333f;
constexpr float SOFT_STIFF = 2500.0f;
constexpr float CRASH_MOVING_SPEED2 = 4.0f; // 2 ft/s
constexpr float HAND_ROPE_SHARE = 0.875f;
constexpr float RECOVER_ROPE = 5.0f;
constexpr int32_t FOOT_SWING_TICK = 319;
constexpr float FOOT_SWING_SPEED = 4.0f;
// Lowest height of a thrown rider's loose foot above the ground, ft.
constexpr float CRASH_FOOT_REST_HEIGHT = 0.25f;
constexpr float FOOT_DAMPING = 0.9375f;
constexpr float DAB_FALL_RATE = 4.0f;
constexpr float INCIDENT_SPEED = 5.0f;
constexpr double INCIDENT_DELAY = 2.0;
// Two pi over 127, so a tick remainder of 0 to 127 spans one full cosine period and the pulse
// starts and ends at zero.
constexpr float BACK_UP_PULSE = 0.049473900056532176f;
constexpr float BACK_UP_SPEED = 4.0f;
constexpr float BACK_UP_FORCE = 2000.0f;
constexpr float SUSPENSION_MOTOR_SPEED = 100.0f;
constexpr float FORK_AIR = 82.46169f;

void world_point(dBodyID b, const float *local, float out[3]) {
    dVector3 p;
    dBodyGetRelPointPos(b, local[0], local[1], local[2], p);
    rphys_to_float(p, out);
}

// Gives a body axis in world coordinates. ODE stores a rotation as three rows of four values, so a
// column is read with a stride of 4.
void axis_of(dBodyID b, int column, float out[3]) {
    const dReal *R = dBodyGetRotation(b);
    for (int k = 0; k < 3; k++)
        out[k] = static_cast<float>(R[4 * k + column]);
}

float speed2(dBodyID b) {
    float v[3];
    rphys_to_float(dBodyGetLinearVel(b), v);
    return rphys_dot3(v, v);
}

// A soft contact joint of one step pushing body_a along normal.
void soft_joint(dBodyID a, dBodyID b, const float *pos, const float *normal, float depth, float k,
                float c) {
    dContact ct;
    contact_fill(&ct, dContactSoftERP | dContactSoftCFM, 0, 0, k, c, pos, normal, depth, nullptr);
    dJointID j = dJointCreateContact(physics_world, contact_group, &ct);
    dJointAttach(j, a, b);
}

// The rider's rest offset from the frame is taken as a point in frame coordinates and carried to
// the world by the frame's present pose, so the result moves and turns with the bike.
void seat_point(const Rider *r, float out[3]) {
    const float *rp = r->info.rider_pos, *fp = r->info.frame_pos;
    float q[3] = {rp[0] - fp[0], rp[1] - fp[1], rp[2] - fp[2]};
    world_point(r->body[RIDER_FRAME], q, out);
}

// Does nothing for a bike part without a hull. The rider's own hull is not tested here, so the
// caller must check it first.
void own_bike_contact(Rider *r, Shape *part, RiderBody which) {
    if (!part)
        return;
    float pa[3], ra[9], pb[3], rb[9];
    rphys_body_pose(r->body[which], pa, ra);
    rphys_body_pose(r->body[RIDER_BODY], pb, rb);
    contact_hull_hull(part, r->body[which], pa, ra, r->rider_shape, r->body[RIDER_BODY], pb, rb,
                      CONTACT_JOINT);
}

// The crashed rider: hand ropes while he still moves, the countdown
// otherwise, recovery and finally back onto the seat.
void crashed(Rider *r) {
    const BikeInfo &b = r->info;
    dBodyID body = r->body[RIDER_BODY];
    dBodyID fork = r->body[RIDER_FORK_UPPER];
    // The countdown falls just on ticks in which the body is slower than 2 ft/s. A tumbling rider
    // holds it where it is.
    if (speed2(body) >= CRASH_MOVING_SPEED2) {
        float arm = HAND_ROPE_SHARE * (b.upper_arm_length + b.forearm_length);
        rphys_add_rope(body, b.shoulder_l, fork, b.grip_l, arm);
        rphys_add_rope(body, b.shoulder_r, fork, b.grip_r, arm);
        // The countdown is still full until the first slow tick, so this extra rope acts in the
        // opening part of the crash. It ties the middle of the hips (x is zero) to a point 10 ft
        // above the grips.
        if (r->crash_countdown == RIDER_CRASH_TICKS) {
            float hip[3] = {0, b.hip_r[1], b.hip_r[2]};
            float grip[3] = {0, b.grip_r[1], b.grip_r[2] + 10};
            rphys_add_rope(body, hip, fork, grip, 8);
        }
        if (r->rider_shape) {
            own_bike_contact(r, r->frame_shape, RIDER_FRAME);
            own_bike_contact(r, r->fork_upper_shape, RIDER_FORK_UPPER);
        }
    } else {
        r->crash_countdown -= 1;
    }
    // Once the countdown has started, the pull back to the bike goes on even in ticks where he
    // moves fast again.
    if (r->crash_countdown < RIDER_CRASH_TICKS)
        rphys_recover(r);
    // The pose is set to the seat before the hinge is attached again, so the joint does not start
    // with a large error to correct. The rest of this tick already sees a countdown of 0 and
    // treats him as riding.
    if (r->crash_countdown == 0) {
        float q[3];
        seat_point(r, q);
        dBodySetPosition(body, q[0], q[1], q[2]);
        dBodySetRotation(body, dBodyGetRotation(r->body[RIDER_FRAME]));
        dJointAttach(r->joint[RIDER_HINGE], body, r->body[RIDER_FRAME]);
    }
}

// Rocks the bike along the frame's z axis in smooth pulses of 128 ticks and turns it about the
// world's vertical by the steering. The motor is made anew each call in the contact group.
void back_up(Rider *r) {
    // A raised cosine: remainder 0 gives 0, 64 gives nearly 1 and 127 gives 0 again, so speed
    // never jumps between pulses.
    float w = (1 - std::cos(static_cast<float>(race_tick & 127) * BACK_UP_PULSE)) * 0.5f;
    // The first multiple of 128 after the gate drop, even if the drop falls on one: tick 300 gives
    // 384, and so does tick 256.
    int64_t first_pulse = (int64_t(rphys_gate_drop_tick) + 128) / 128 * 128;
    // Before that tick just one pulse in four is let through, the one in the first 128 ticks of
    // each 512.
    if (race_tick < first_pulse && (race_tick & 384) != 0)
        w = 0;
    // This overrides the control for the current tick; rphys_step_rider puts the saved value back
    // at its end.
    r->dab = r->crash_countdown > 0 ? 0 : 1;
    dBodyID frame = r->body[RIDER_FRAME];
    float z[3];
    axis_of(frame, 2, z);
    float target[3] = {BACK_UP_SPEED * w * z[0], BACK_UP_SPEED * w * z[1],
                       BACK_UP_SPEED * w * z[2]};
    rphys_pull_towards(frame, BACK_UP_FORCE, target);
    dJointID m = dJointCreateAMotor(physics_world, contact_group);
    dJointAttach(m, frame, nullptr);
    dJointSetAMotorNumAxes(m, 1);
    dJointSetAMotorAxis(m, 0, 0, 0, 1, 0);
    // Full steering of 1 at the peak of a pulse asks for a quarter turn per second, against the
    // sign of the steering.
    dJointSetAMotorParam(m, dParamVel, -r->steering * w * MATH_PI_F / 2);
    dJointSetAMotorParam(m, dParamFMax, BACK_UP_FORCE);
}

// Holds the rider near the seat with two soft joints, one along the frame's z axis and one along
// its y axis. Each pushes him towards a target that depends on dab and lean, and turns stiff
// outside a fixed range.
void rider_springs(Rider *r) {
    dBodyID frame = r->body[RIDER_FRAME], body = r->body[RIDER_BODY];
    // Stiffness and damping grow with the rider's mass, so the same offset gives a light and a
    // heavy rider about the same acceleration.
    float scale = r->info.rider_mass * MASS_SCALE;
    float Y[3], Z[3], p[3], q[3];
    axis_of(frame, 1, Y);
    axis_of(frame, 2, Z);
    rphys_to_float(dBodyGetPosition(body), p);
    seat_point(r, q);
    // Points from the rider to the seat, so a positive y means he is below the seat point.
    float d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    float y = rphys_dot3(d, Y), z = rphys_dot3(d, Z);

    // A thrown-off rider is free of the seat; only the ropes tie him to it.
    bool riding = r->crash_countdown == 0;
    // The z target follows the height offset: y of 1 with no dab and a lean of 0.25 gives 0.25.
    // The clamp keeps it inside the range in which the soft spring applies.
    float t = rphys_clamp((0.5f + 0.5f * r->dab) * y - r->lean, -0.75f, 0.75f);
    float e = z - t;
    // A contact joint pushes one way, along its normal. Flipping the normal with the sign of the
    // error lets the depth stay positive and the push reduce the error on either side.
    float n[3];
    for (int i = 0; i < 3; i++)
        n[i] = e < 0 ? -Z[i] : Z[i];
    float k, c;
    if (z < -0.75f || z > 0.75f) {
        k = c = SOFT_STIFF;
    } else {
        // The spring hardens with the error: an error of 0.5 and a setting of 0.5 give 50 + 300 =
        // 350 before scaling.
        k = std::fabs(e) * 100 + r->rider_z_spring * 600;
        c = 0;
    }
    k *= scale;
    c *= scale;
    if (riding && k > 0)
        soft_joint(body, frame, p, n, std::fabs(e), k, c);

    // Without dab the error vanishes at y = -0.125, with the rider slightly above the seat point.
    // Full dab moves the balance to y = 0.375, below it.
    e = y + 0.125f - 0.5f * r->dab;
    for (int i = 0; i < 3; i++)
        n[i] = e < 0 ? -Y[i] : Y[i];
    if (y > 0.5f || y < -0.75f) {
        k = c = SOFT_STIFF;
    } else {
        k = r->rider_y_spring * 400;
        c = r->rider_y_damping * 100;
    }
    k *= scale;
    c *= scale;
    // Damping alone is enough to make this joint, so a zero spring setting still leaves a damper.
    if (riding && k + c > 0)
        soft_joint(body, frame, p, n, std::fabs(e), k, c);

    dJointID j = r->joint[RIDER_HINGE];
    dJointSetHinge2Param(j, dParamSuspensionERP, 0);
    // With an ERP of 0 and a CFM of one over the damping, the hinge's suspension acts as a pure
    // damper with no spring. The added 5 keeps the divisor above zero at a zero setting, given a
    // positive mass.
    dJointSetHinge2Param(j, dParamSuspensionCFM, 1 / ((r->rider_z_damping * 30 + 5) * scale));
}

// Damps the front wheel's turning about every direction except its axle. The frame takes the
// opposite torque, so the pair adds no net turning to the bike.
void steering_damping(Rider *r) {
    dBodyID wheel = r->body[RIDER_FRONT_WHEEL];
    float w[3];
    rphys_to_float(dBodyGetAngularVel(wheel), w);
    const float *ax = r->wheel[0].axis;
    dVector3 aw;
    dBodyVectorToWorld(wheel, ax[0], ax[1], ax[2], aw);
    float a[3];
    rphys_to_float(aw, a);
    float aw_dot = rphys_dot3(a, w);
    float t[3];
    for (int k = 0; k < 3; k++)
        t[k] = (a[k] * aw_dot - w[k]) * r->steering_damping;
    dBodyAddTorque(wheel, t[0], t[1], t[2]);
    dBodyAddTorque(r->body[RIDER_FRAME], -t[0], -t[1], -t[2]);
}

// The top-out stop (at 0, the rest pose) of a suspension joint at position
// pos moving at rate. A joint resting exactly on that stop without any motion
// (a freshly reset bike in exact alignment, falling freely) gives the
// physics library's constraint solver a degenerate stop row: once the rider
// springs load it, the solver gives up ("LCP internal error") and drops the
// forces of every later constraint, the tyre contacts included. Such a stop
// is left open for that one step; the next step meets any extension as an
// ordinary limit with an error and a velocity.
dReal top_stop(dReal pos, dReal rate) {
    return pos == 0 && rate == 0 ? dInfinity : 0;
}

// Foot velocity along n replaced by the body's point velocity there.
void take_body_velocity(dBodyID body, const float *n, const float *position, float *velocity) {
    dVector3 pv;
    dBodyGetPointVel(body, position[0], position[1], position[2], pv);
    float p[3];
    rphys_to_float(pv, p);
    float vn = rphys_dot3(velocity, n), pn = rphys_dot3(p, n);
    // Needs a unit normal. Motion across it is kept.
    for (int k = 0; k < 3; k++)
        velocity[k] += n[k] * (pn - vn);
}

} // namespace

// Ties two points, each given in its own body's coordinates. The rope is slack up to its length
// and acts as a damped spring on the excess: points 6 ft apart on a 5 ft rope give a depth of 1.
void rphys_add_rope(dBodyID body_a, const float *point_a, dBodyID body_b, const float *point_b,
                    float length) {
    float a[3], b[3];
    world_point(body_a, point_a, a);
    world_point(body_b, point_b, b);
    float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    float d2 = rphys_dot3(d, d);
    // Equality counts as slack, which also keeps coinciding points on a rope of zero length from
    // giving a joint without a direction.
    if (d2 <= length * length)
        return;
    soft_joint(body_a, body_b, a, d, std::sqrt(d2) - length, ROPE_SPRING, ROPE_DAMPING);
}

// Throws the rider off for either of two reasons: he moves too fast relative to the bike, or his
// speed changed too sharply over the last four ticks. A rider already down is not tested.
void rphys_crash_test(Rider *r) {
    if (r->crash_countdown != 0)
        return;
    dBodyID body = r->body[RIDER_BODY];
    float v[3], p[3];
    rphys_to_float(dBodyGetLinearVel(body), v);
    rphys_to_float(dBodyGetPosition(body), p);
    dVector3 fv;
    // The frame's velocity is taken at the rider's position, so a spinning bike that carries him
    // round does not count as separation.
    dBodyGetPointVel(r->body[RIDER_FRAME], p[0], p[1], p[2], fv);
    float s[3] = {v[0] - static_cast<float>(fv[0]), v[1] - static_cast<float>(fv[1]),
                  v[2] - static_cast<float>(fv[2])};
    if (rphys_dot3(s, s) > SEPARATION_SPEED2)
        rphys_throw_off(r);
    if (r->crash_countdown != 0)
        return;
    // The step writes this slot at its end, so here it still holds the velocity of four ticks ago.
    // That is why the difference is divided by four tick lengths.
    const float *old = r->velocity_ring[race_tick & 3];
    float a[3];
    for (int k = 0; k < 3; k++)
        a[k] = (v[k] - old[k]) * (0.25f / H);
    // Takes gravity out, so free fall reads as zero and only other forces count towards the
    // impact.
    a[1] += GRAVITY;
    if (rphys_dot3(a, a) > IMPACT_ACCEL2)
        rphys_throw_off(r);
}

// Pulls the crashed rider to his seat with three ropes that shorten as the countdown falls, then
// swings one foot towards a point near its peg.
void rphys_recover(Rider *r) {
    const BikeInfo &b = r->info;
    dBodyID frame = r->body[RIDER_FRAME], body = r->body[RIDER_BODY];
    // A countdown of 512 gives the full 5 ft, 320 gives 2.5 and anything from 128 down gives zero.
    float s = RECOVER_ROPE * rphys_clamp(static_cast<float>(r->crash_countdown - 128) / 384, 0, 1);
    float q[3] = {b.rider_pos[0] - b.frame_pos[0], b.rider_pos[1] - b.frame_pos[1],
                  b.rider_pos[2] - b.frame_pos[2]};
    // The same offsets are used on frame and body. Three points not in one line settle his
    // rotation as well as his position as the ropes close.
    const float offsets[3][3] = {{0, 0, 0}, {-5, 10, 0}, {5, 10, 0}};
    for (const float *o : offsets) {
        float fa[3] = {q[0] + o[0], q[1] + o[1], q[2] + o[2]};
        rphys_add_rope(frame, fa, body, o, s);
    }
    if (r->crash_countdown > FOOT_SWING_TICK)
        return;
    // The sign of the lean picks which foot and peg are used.
    float rho = rphys_get_lean_angle(frame);
    RiderFoot &foot = r->crash_feet[rho < 0 ? 0 : 1];
    const float *peg = rho < 0 ? b.peg_l : b.peg_r;
    float local[3] = {peg[0], peg[1] + 3, peg[2] + 1};
    float target[3];
    world_point(frame, local, target);
    float d[3];
    for (int k = 0; k < 3; k++)
        d[k] = target[k] - foot.position[k];
    float d2 = rphys_dot3(d, d);
    if (!(d2 > 0))
        return;
    // Beyond 1/32 ft the factor is one over the distance, so the foot moves at a steady 4 ft/s.
    // Nearer, the speed falls in proportion, to 2 ft/s at 1/64 ft, so it settles without
    // overshooting.
    float l = 32 * std::sqrt(d2);
    float f = l > 1 ? 32 / l : 32;
    for (int k = 0; k < 3; k++)
        foot.velocity[k] = FOOT_SWING_SPEED * d[k] * f;
}

// Keeps a foot within leg length of the hip by moving it back onto the sphere of that radius. It
// then takes the body's speed along the leg, so it is carried with him and not left behind.
void rphys_limit_foot_to_leg(dBodyID body, const float *hip, float length, float *position,
                             float *velocity) {
    float d[3] = {position[0] - hip[0], position[1] - hip[1], position[2] - hip[2]};
    float l = std::sqrt(rphys_dot3(d, d));
    if (!(l >= length))
        return;
    float n[3] = {0, -1, 0}; // a foot on the hip itself hangs straight down
    if (l > 0)
        for (int k = 0; k < 3; k++)
            n[k] = d[k] / l;
    for (int k = 0; k < 3; k++)
        position[k] = hip[k] + length * n[k];
    take_body_velocity(body, n, position, velocity);
}

// Keeps a foot on the side of the plane the normal points to. The normal must have unit length,
// since the signed distance is used directly as the way back: -0.5 moves the foot 0.5 along it.
void rphys_limit_foot_to_plane(dBodyID body, const float *point, const float *normal,
                               float *position, float *velocity) {
    float d[3] = {position[0] - point[0], position[1] - point[1], position[2] - point[2]};
    float s = rphys_dot3(d, normal);
    if (!(s < 0))
        return;
    for (int k = 0; k < 3; k++)
        position[k] -= s * normal[k];
    take_body_velocity(body, normal, position, velocity);
}

void rphys_update_crash_feet(Rider *r) {
    // Runs for a seated rider too, before the crash check. A blend of 1 is gone after a quarter of
    // a second.
    r->dab_blend = std::fmax(r->dab_blend - DAB_FALL_RATE * H, 0.0f);
    if (r->crash_countdown <= 0)
        return;
    const BikeInfo &b = r->info;
    dBodyID body = r->body[RIDER_BODY];
    float hips[2][3];
    world_point(body, b.hip_l, hips[0]);
    world_point(body, b.hip_r, hips[1]);
    float l = b.thigh_length + b.shin_length;
    dVector3 uw;
    dBodyVectorToWorld(body, 0, -1, 0, uw);
    float u[3];
    rphys_to_float(uw, u);
    // The plane lies 1 ft below the left hip, facing down along the body, and keeps the feet from
    // folding up past the hips.
    float plane[3] = {hips[0][0] + u[0], hips[0][1] + u[1], hips[0][2] + u[2]};
    // Feet move with the velocity left by the last tick or just set by rphys_recover; gravity
    // added below shows in the next move.
    for (RiderFoot &f : r->crash_feet)
        for (int k = 0; k < 3; k++)
            f.position[k] += f.velocity[k] * H;
    for (int i = 0; i < 2; i++) {
        RiderFoot &f = r->crash_feet[i];
        f.velocity[1] -= GRAVITY * H;
        float g = terrain ? terrain_height_at(terrain, f.position[0], f.position[2]) : 0.0f;
        if (f.position[1] < g + CRASH_FOOT_REST_HEIGHT) {
            f.position[1] = g + CRASH_FOOT_REST_HEIGHT;
            // All three parts are cleared, so a foot on the ground sticks and does not slide.
            f.velocity[0] = f.velocity[1] = f.velocity[2] = 0;
        }
        for (float &v : f.velocity)
            v *= FOOT_DAMPING;
        // The body limits come after the ground, so they have the last word on where the foot ends
        // up.
        rphys_limit_foot_to_leg(body, hips[i], l, f.position, f.velocity);
        rphys_limit_foot_to_plane(body, plane, u, f.position, f.velocity);
    }
}

// Turns spring and damper forces into joint motors for the fork and the swingarm. Both joints read
// zero at full extension and go negative as they compress.
void rphys_suspension(Rider *r) {
    const BikeInfo &b = r->info;
    dJointID fork = r->joint[RIDER_FORK];
    float x = static_cast<float>(dJointGetSliderPosition(fork));
    float rate = static_cast<float>(dJointGetSliderPositionRate(fork));
    float D = rate >= 0 ? r->fork_rebound : r->fork_compression;
    float T = b.fork_travel;
    float L = T + r->fork_air_gap;
    // The clamp keeps the divisor L - s at the air gap or more, even if the slider overshoots its
    // travel. With a travel of 1 and a gap of 0.5, full compression gives an air term of 1.5 / 0.5
    // - 1 = 2.
    float s = rphys_clamp(-x, 0, T);
    float F = FORK_AIR * (L / (L - s) - 1) + (r->fork_preload - x) * r->fork_spring - rate * D;
    // Fades the force in over the first 1/32 of travel, so a preloaded spring does not hammer
    // against the top stop.
    F *= rphys_clamp(x / (-T / 32), 0, 1);
    // The motor serves as a force source: a speed it will hardly reach makes it push with its full
    // limit. A negative force means damping outweighs the spring, and a target speed of 0 then
    // brakes the motion without reversing it.
    dJointSetSliderParam(fork, dParamVel, F >= 0 ? SUSPENSION_MOTOR_SPEED : 0);
    dJointSetSliderParam(fork, dParamFMax, std::fabs(F));
    dJointSetSliderParam(
        fork, dParamHiStop,
        top_stop(dJointGetSliderPosition(fork), dJointGetSliderPositionRate(fork)));

    dJointID arm = r->joint[RIDER_SWINGARM_HINGE];
    float a = static_cast<float>(dJointGetHingeAngle(arm));
    float ar = static_cast<float>(dJointGetHingeAngleRate(arm));
    float ST = b.swingarm_travel;
    float u = -a / ST;
    float g = (b.shock_ratio_bottom - b.shock_ratio_top) * u / ST;
    float ratio = b.shock_ratio_top + g;
    // The shock's travel is the ratio summed over u. As the ratio changes evenly, half of its gain
    // is used: a top ratio of 2, a gain of 1 and u of 0.5 give 1.25.
    float sx = b.shock_ratio_top * u + 0.5f * g * u;
    float SD = ar >= 0 ? r->shock_rebound : r->shock_compression;
    // The spring term carries the ratio once, as leverage. The damper carries it twice, since the
    // ratio also sets the shock's speed.
    float tau = (ratio * (sx + r->shock_preload) * r->shock_spring - ratio * ratio * ar * SD) *
                rphys_clamp(a / (-ST / 32), 0, 1);
    dJointSetHingeParam(arm, dParamVel, tau >= 0 ? SUSPENSION_MOTOR_SPEED : 0);
    dJointSetHingeParam(arm, dParamFMax, std::fabs(tau));
    dJointSetHingeParam(arm, dParamHiStop,
                        top_stop(dJointGetHingeAngle(arm), dJointGetHingeAngleRate(arm)));
}

// Order matters here: the crash test comes first so that a crash is handled in the same tick, and
// the temporary control changes must be in place before the springs, drivetrain and balance use
// them.
void rphys_step_rider(Rider *r, int simulate) {
    dBodyID frame = r->body[RIDER_FRAME];
    // From two seconds after the gate drop, a bike slower than 5 ft/s counts as an incident. An
    // incident already set is left alone.
    if (r->incident == 0 &&
        double(race_tick) * H > double(rphys_gate_drop_tick) * H + INCIDENT_DELAY &&
        speed2(frame) < INCIDENT_SPEED * INCIDENT_SPEED)
        r->incident = 1;
    // Clears what has been gathered on the bodies, so no old force acts in the next world step.
    if (!simulate) {
        for (dBodyID b : r->body) {
            dBodySetForce(b, 0, 0, 0);
            dBodySetTorque(b, 0, 0, 0);
        }
        return;
    }
    // Counts towards zero from either side; values from -1 to 1 end at 0.
    if (r->bump_timer < -1)
        r->bump_timer += 1;
    else if (r->bump_timer > 1)
        r->bump_timer -= 1;
    else
        r->bump_timer = 0;
    rphys_crash_test(r);
    if (r->crash_countdown > 0)
        crashed(r);

    // Saved because the calls below may change these controls for this tick; they are put back
    // before the step ends.
    float saved_dab = r->dab, saved_brake_f = r->brake_f, saved_brake_r = r->brake_r;
    if (r->back_up > 0 && speed2(frame) < stop_speed * stop_speed)
        back_up(r);
    else if (r->flags & RIDER_FLAG_AUTO_DAB)
        rphys_dab_assist(r);
    rider_springs(r);
    rphys_suspension(r);
    if (r->flags & RIDER_FLAG_ARCADE) {
        if (r->crash_countdown < 1)
            rphys_arcade_handling(r);
    } else if (r->crash_countdown == 0) {
        rphys_handling_torque(r);
    }
    rphys_drivetrain(r);
    steering_damping(r);
    rphys_cancel_joint_momentum(r);
    rphys_dab_balance(r);
    r->dab = saved_dab;
    r->brake_f = saved_brake_f;
    r->brake_r = saved_brake_r;
    rphys_update_crash_feet(r);
    // Must come after the crash test, which needs the old value in this slot.
    rphys_to_float(dBodyGetLinearVel(r->body[RIDER_BODY]), r->velocity_ring[race_tick & 3]);
}
