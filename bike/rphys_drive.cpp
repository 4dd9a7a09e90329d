// Engine, gearbox, clutch and brakes: the engine is one rotating inertia
// whose speed is integrated here, coupled to the rear wheel through a
// torsion-spring clutch; the brakes are velocity motors on the axle hinges.
// All state lives in the rider record.
#include "bike/rphys.h"

#include <cmath>

#include "assets/mathutil.h"
#include "bike/rider.h"
#include "bike/rphys_local.h"

namespace {

constexpr float TWO_PI_F = 6.2831853f;
constexpr float QUARTER_PI_F = 0.7853982f;
// Turns rpm into a position on the torque curves: one curve point per BIKEINFO_RPM_STEP.
constexpr float CURVE_SCALE = 1.0f / BIKEINFO_RPM_STEP;
constexpr float CLUTCH_DAMPING_LIMIT = 500.0f;
constexpr float CLUTCH_TORQUE_LIMIT = 1000000.0f;
constexpr float WHEELIE_PITCH_RATE = -0.03125f;
constexpr float LOADED_SWINGARM_ANGLE = -0.01f;
// Beyond this the wind-up is folded back with one remainder instead of
// repeated steps of 2 pi, which a huge value would never finish.
constexpr float WINDUP_FOLD_LIMIT = 1000.0f;

float curve_at(const float *curve, int i, int j, float t) {
    return curve[i] + (curve[j] - curve[i]) * t;
}

float len2(const float *v) {
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
}

bool touching(const WheelContact &w) {
    return w.depth > 0;
}

bool sliding(const WheelContact &w) {
    return touching(w) && len2(w.point_velocity) > RPHYS_SLIDE_SPEED2;
}

float overall_ratio(const Rider *r) {
    return r->info.primary_ratio * r->info.gear_ratio[r->gear] * r->final_drive;
}

// Judges by the rear axle's rate scaled to rpm, not by engine_speed, so clutch slip alone causes
// no shift. A sliding rear wheel would give a false reading and blocks the shift.
void auto_shift(Rider *r) {
    if (!(r->flags & RIDER_FLAG_AUTO_SHIFT))
        return;
    if (!(dJointGetHingeAngle(r->joint[RIDER_SWINGARM_HINGE]) < LOADED_SWINGARM_ANGLE))
        return;
    if (race_tick % RPHYS_SHIFT_INTERVAL != 0 || sliding(r->wheel[1]))
        return;
    float rate = static_cast<float>(dJointGetHingeAngleRate(r->joint[RIDER_REAR_AXLE]));
    float wheel_rpm = overall_ratio(r) * rate * RPHYS_RPM_PER_RADS;
    int32_t candidate;
    if (wheel_rpm < r->info.shift_down_rpm)
        candidate = r->gear - 1;
    else if (wheel_rpm > r->info.shift_up_rpm)
        candidate = r->gear + 1;
    else
        return;
    candidate = candidate < 0 ? 0 : candidate > RIDER_MAX_GEAR ? RIDER_MAX_GEAR : candidate;
    // Falls back past gears without a positive ratio: from gear 5, with gear 6 unset, candidate 6
    // returns to 5. Gear 0 ends the search whatever its ratio.
    while (candidate >= 1 && !(r->info.gear_ratio[candidate] > 0))
        candidate--;
    r->gear = candidate;
}

// One turn is enough here: windup is kept within ±pi and the hinge angle lies in the same range,
// so their difference stays within ±2 pi. For example, 3.0 - (-3.0) = 6.0 becomes -0.28.
float wrap_once(float w) {
    if (w > MATH_PI_F)
        return w - TWO_PI_F;
    if (w < -MATH_PI_F)
        return w + TWO_PI_F;
    return w;
}

// The motor aims at zero speed with at most this torque, so it can stop the wheel but not drive it
// backwards. Zero torque switches it off.
void set_brake(dJointID hinge, float torque) {
    dJointSetHingeParam(hinge, dParamVel, 0);
    dJointSetHingeParam(hinge, dParamFMax, torque);
}

void brakes(Rider *r) {
    const WheelContact &front = r->wheel[0];
    const WheelContact &rear = r->wheel[1];
    float tf = r->brake_torque_f * r->brake_f;
    if ((r->flags & RIDER_FLAG_FRONT_ANTILOCK) && sliding(front))
        tf = 0;
    if ((r->flags & RIDER_FLAG_STOPPIE_RELEASE) && touching(front) && !touching(rear))
        tf = 0;
    set_brake(r->joint[RIDER_FRONT_AXLE], tf);
    float tr = r->brake_torque_r * r->brake_r;
    if ((r->flags & RIDER_FLAG_REAR_ANTILOCK) && sliding(rear))
        tr = 0;
    set_brake(r->joint[RIDER_REAR_AXLE], tr);
}

} // namespace

float rphys_get_rpm(const Rider *r) {
    return r->engine_speed * RPHYS_RPM_PER_RADS;
}

float rphys_engine_torque(const Rider *r) {
    // The clamp keeps the index inside the curves and maps NaN to 0. A position of 3.25 mixes 75%
    // of point 3 with 25% of point 4; at the last point j equals i.
    float x = rphys_clamp(rphys_get_rpm(r) * CURVE_SCALE, 0, BIKEINFO_TORQUE_POINTS - 1);
    int i = static_cast<int>(std::floor(x));
    float t = x - static_cast<float>(i);
    int j = i + 1 < BIKEINFO_TORQUE_POINTS ? i + 1 : BIKEINFO_TORQUE_POINTS - 1;
    float closed = curve_at(r->info.torque_closed, i, j, t);
    float open = curve_at(r->info.torque_open, i, j, t);
    float T = closed + (open - closed) * r->throttle;
    // Removes only driving torque; negative torque (engine braking) passes, as it helps bring the
    // front down.
    if ((r->flags & RIDER_FLAG_WHEELIE_CUT) && !touching(r->wheel[0]) && touching(r->wheel[1])) {
        dBodyID frame = r->body[RIDER_FRAME];
        const dReal *w = dBodyGetAngularVel(frame);
        dVector3 local;
        dBodyVectorFromWorld(frame, w[0], w[1], w[2], local);
        if (local[0] > WHEELIE_PITCH_RATE && T >= 0)
            T = 0;
    }
    return T;
}

// Shifting comes first so that the whole tick uses one ratio. Both exits call brakes(), otherwise
// the axle motors would keep the previous tick's torque.
void rphys_drivetrain(Rider *r) {
    auto_shift(r);
    float G = overall_ratio(r);
    if (!(G > 0) || !std::isfinite(r->engine_speed) || !std::isfinite(r->windup)) {
        // No drive without a gear; a broken engine state restarts from rest.
        r->engine_speed = 0;
        r->windup = 0;
        brakes(r);
        return;
    }
    const BikeInfo &b = r->info;
    float Te = rphys_engine_torque(r);
    dJointID axle = r->joint[RIDER_REAR_AXLE];
    float a = static_cast<float>(dJointGetHingeAngle(axle));
    float rate = static_cast<float>(dJointGetHingeAngleRate(axle));
    float w = wrap_once(r->windup - a);
    float rpm = rphys_get_rpm(r);
    float e;
    // The automatic clutch closes linearly over the span and can only reduce the rider's own
    // clutch value.
    if (rpm <= r->auto_clutch_rpm + RPHYS_AUTO_CLUTCH_SPAN)
        e = std::fmin(rphys_clamp((rpm - r->auto_clutch_rpm) / RPHYS_AUTO_CLUTCH_SPAN, 0, 1),
                      r->clutch);
    else
        e = r->clutch;
    float s = rphys_clamp((r->engine_speed - G * rate) * b.clutch_damping, -CLUTCH_DAMPING_LIMIT,
                          CLUTCH_DAMPING_LIMIT);
    float T = b.clutch_stiffness * w + s;
    // When the wheel drives the engine, the automatic clutch is bypassed, so engine braking
    // survives at low rpm.
    if (T < 0)
        e = r->clutch;
    T = rphys_clamp(T, -CLUTCH_TORQUE_LIMIT, CLUTCH_TORQUE_LIMIT);
    // Slip limit of the spring: at e = 0.5 it holds at most 0.39 rad of twist, and at e = 0 windup
    // follows the axle with none.
    float L = e * QUARTER_PI_F;
    if (w > L)
        r->windup = a + L;
    else if (w < -L)
        r->windup = a - L;
    float Tc = e * e * T;
    dBodyAddRelTorque(r->body[RIDER_REAR_WHEEL], -Tc, 0, 0);
    dBodyAddRelTorque(r->body[RIDER_FRAME], Tc, 0, 0);
    // Dividing by G refers the clutch torque to the engine side. The windup step then uses the new
    // engine speed, again divided by G because windup is measured at the axle.
    r->engine_speed += RPHYS_TICK * (Te - Tc / G) / r->inertia;
    r->windup += RPHYS_TICK * r->engine_speed / G;
    if (!std::isfinite(r->windup))
        r->windup = 0;
    else if (std::fabs(r->windup) > WINDUP_FOLD_LIMIT)
        r->windup = std::remainder(r->windup, TWO_PI_F); // far out: fold in one go
    while (r->windup < -MATH_PI_F)
        r->windup += TWO_PI_F;
    while (r->windup > MATH_PI_F)
        r->windup -= TWO_PI_F;
    brakes(r);
}
