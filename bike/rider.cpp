// Rider record interface: defaults, the control setters called every tick,
// the setup setters with their clamps, the option bits and the getters.
// Only fields of the rider given are touched; no module state.
#include "bike/rider.h"

#include <cmath>
#include <cstring>

#include <ode/ode.h>

#include "assets/mathutil.h"
#include "assets/tex.h"

namespace {

// 3600 seconds per hour over 5280 feet per mile; speeds from the physics world are in ft/s.
constexpr float MPH_PER_FTS = 0.6818182f;

// Clamps t first, so a setup position outside 0..1 gives an end of the range and never
// extrapolates; 0.5 gives the midpoint.
float range_at(float lo, float hi, float t) {
    return lo + math_clampf(t, 0, 1) * (hi - lo);
}

// Replaces only the bits in mask and keeps the other options. The value is masked after the shift,
// so excess bits are dropped: for a one-bit option only the lowest bit of v counts, and v = 2
// clears it. The unsigned cast keeps the shift of a negative v well defined.
void set_bits(Rider *r, uint8_t mask, int shift, int v) {
    r->flags =
        static_cast<uint8_t>((r->flags & ~mask) | ((static_cast<unsigned>(v) << shift) & mask));
}

int get_bits(const Rider *r, uint8_t mask, int shift) {
    return (r->flags & mask) >> shift;
}

// Driven over driving teeth, so a larger rear sprocket gives a larger ratio: 13 and 49 teeth give
// 3.77. The floor of 3 teeth also keeps an adjusted front count of zero or less from dividing by
// zero or flipping the sign.
float teeth_ratio(float front, float rear) {
    float f = front < 3 ? 3 : front;
    float b = rear < 3 ? 3 : rear;
    return b / f;
}

} // namespace

float dab_speed_base = 15.0f;

// Reads r->info, so the bike data must be copied into the record first. Suspension positions start
// at the middle of their ranges and damping at the bases, which is what rider_set_fork and
// rider_set_shock give for factors of 1 and positions of 0.5.
void rider_set_defaults(Rider *r) {
    const BikeInfo &b = r->info;
    r->final_drive = teeth_ratio(b.front_teeth, b.rear_teeth);
    r->fork_compression = b.fork_compression_base;
    r->fork_rebound = b.fork_rebound_base;
    r->fork_spring = range_at(b.fork_spring_min, b.fork_spring_max, 0.5f);
    r->fork_preload = range_at(b.fork_preload_min, b.fork_preload_max, 0.5f);
    // The exception to the midpoints: the gap starts at its minimum, equal to oil = 0 in
    // rider_set_fork.
    r->fork_air_gap = b.fork_gap_min;
    r->shock_compression = b.shock_compression_base;
    r->shock_rebound = b.shock_rebound_base;
    r->shock_spring = range_at(b.shock_spring_min, b.shock_spring_max, 0.5f);
    r->shock_preload = range_at(b.shock_preload_min, b.shock_preload_max, 0.5f);
    r->rider_y_spring = r->rider_y_damping = r->rider_z_spring = r->rider_z_damping = 0.5f;
    r->leveling = 20;
    r->roll_damping = 60;
    // Radians, 45 degrees.
    r->roll_limit_angle = MATH_PI_F / 4;
    r->roll_limit_factor = 10;
    r->steering_damping = 45;
    r->steering_strength = 75;
    r->max_steering_force = 400;
    r->direct_steering = 1;
    r->slow_damping_speed = 0;
    r->slow_damping_factor = 1;
    r->land_damping_falloff = 0.25f;
    r->land_damping_factor = 2;
    r->brake_torque_f = 250;
    r->brake_torque_r = 250;
    r->auto_clutch_rpm = 5000;
    // With the base of 15 both arguments are 30. rider_set_max_dab_speed uses the same base + 15
    // as its upper limit, so raise the two together.
    r->max_dab_speed = std::fmin(dab_speed_base + 15, 30.0f);
    // 0x0D sets the direct term, the stoppie release and the front antilock, so
    // rider_get_stop_wheelies starts at 2.
    r->flags = RIDER_DEFAULT_FLAGS;
}

// ---- controls ----

void rider_set_throttle(Rider *r, float v) {
    // During a crash the throttle, dab, back-up and lean inputs are stored as 0, while clutch,
    // brakes and steering stay live. The zero takes effect when the setter is next called, not
    // when the countdown starts.
    r->throttle = r->crash_countdown > 0 ? 0 : math_clampf(v, 0, 1);
}
void rider_set_clutch(Rider *r, float v) {
    r->clutch = math_clampf(v, 0, 1);
}
void rider_set_front_brake(Rider *r, float v) {
    r->brake_f = math_clampf(v, 0, 1);
}
void rider_set_rear_brake(Rider *r, float v) {
    r->brake_r = math_clampf(v, 0, 1);
}
void rider_set_steering(Rider *r, float v) {
    r->steering = math_clampf(v, -1, 1);
}
void rider_set_dab(Rider *r, float v) {
    r->dab = r->crash_countdown > 0 ? 0 : math_clampf(v, 0, 1);
}
void rider_set_back_up(Rider *r, float v) {
    r->back_up = r->crash_countdown > 0 ? 0 : math_clampf(v, 0, 1);
}
void rider_set_lean(Rider *r, float v) {
    r->lean = r->crash_countdown > 0 ? 0 : math_clampf(v, -1, 1);
}

// Clamps the index, then steps down past gears without a positive ratio; the negated test rejects
// NaN too. With ratios only in gears 0 to 4, a request for 5 stores 4, so an upshift from top gear
// changes nothing. Gear 0 is accepted without looking at its ratio.
void rider_set_gear(Rider *r, int32_t gear) {
    int32_t g = gear < 0 ? 0 : gear > RIDER_MAX_GEAR ? RIDER_MAX_GEAR : gear;
    while (g > 0 && !(r->info.gear_ratio[g] > 0))
        g--;
    r->gear = g;
}

// Acts on a change of input: the sequence 1, 1, 0, 1 shifts up twice, so callers must also pass
// the released state 0. Going straight from 1 to -1 counts as a new press.
void rider_shift_gear(Rider *r, int32_t input) {
    // Returning before last_shift is stored means that a press first made during a crash and still
    // held shifts once the countdown is over.
    if (r->crash_countdown > 0 || input == r->last_shift || input < -1 || input > 1)
        return;
    r->last_shift = input;
    rider_set_gear(r, r->gear + input);
}

// ---- setup ----

void rider_set_leveling(Rider *r, float v) {
    r->leveling = math_clampf(v, 0, 200);
}
void rider_set_roll_damping(Rider *r, float v) {
    r->roll_damping = math_clampf(v, 0, 200);
}
void rider_set_roll_limit_angle(Rider *r, float v) {
    // In radians, up to half a turn.
    r->roll_limit_angle = math_clampf(v, 0, MATH_PI_F);
}
void rider_set_roll_limit_factor(Rider *r, float v) {
    r->roll_limit_factor = math_clampf(v, 0, 64);
}
void rider_set_steering_damping(Rider *r, float v) {
    r->steering_damping = math_clampf(v, 0, 100);
}
void rider_set_steering_strength(Rider *r, float v) {
    r->steering_strength = math_clampf(v, 0, 200);
}
void rider_set_max_steering_force(Rider *r, float v) {
    r->max_steering_force = math_clampf(v, 0, 1000);
}
void rider_set_direct_steering(Rider *r, float v) {
    r->direct_steering = math_clampf(v, 0, 1);
}
void rider_set_slow_damping_speed(Rider *r, float v) {
    r->slow_damping_speed = math_clampf(v, 0, 100);
}
void rider_set_slow_damping_factor(Rider *r, float v) {
    // The lower limit is 1, the default, so the factor can be raised but not drop below neutral.
    r->slow_damping_factor = math_clampf(v, 1, 10);
}
void rider_set_land_damping_falloff(Rider *r, float v) {
    r->land_damping_falloff = math_clampf(v, 0, 1);
}
void rider_set_land_damping_factor(Rider *r, float v) {
    r->land_damping_factor = math_clampf(v, 1, 3);
}
void rider_set_auto_clutch_rpm(Rider *r, float v) {
    // The upper limit equals the default, so the setup can only lower it.
    r->auto_clutch_rpm = math_clampf(v, 0, 5000);
}
void rider_set_brake_torque_f(Rider *r, float v) {
    r->brake_torque_f = math_clampf(v, 0, 500);
}
void rider_set_brake_torque_r(Rider *r, float v) {
    r->brake_torque_r = math_clampf(v, 0, 500);
}
void rider_set_max_dab_speed(Rider *r, float v) {
    // The upper limit follows dab_speed_base: 7..30 for a base of 15.
    r->max_dab_speed = math_clampf(v, 7, dab_speed_base + 15);
}

void rider_set_direct_term(Rider *r, int v) {
    set_bits(r, RIDER_FLAG_DIRECT_TERM, 0, v);
}
void rider_set_stop_wheelies(Rider *r, int mode) {
    // A two-bit field: mode 1 is the wheelie cut, 2 the stoppie release, 3 both and 0 neither.
    // Mode 3 shifted by 1 gives 0x06, exactly the mask.
    set_bits(r, RIDER_FLAG_WHEELIE_CUT | RIDER_FLAG_STOPPIE_RELEASE, 1, mode);
}
void rider_set_front_antilock(Rider *r, int v) {
    set_bits(r, RIDER_FLAG_FRONT_ANTILOCK, 3, v);
}
void rider_set_rear_antilock(Rider *r, int v) {
    set_bits(r, RIDER_FLAG_REAR_ANTILOCK, 4, v);
}
void rider_set_auto_shift(Rider *r, int v) {
    set_bits(r, RIDER_FLAG_AUTO_SHIFT, 5, v);
}
void rider_set_auto_dab(Rider *r, int v) {
    set_bits(r, RIDER_FLAG_AUTO_DAB, 6, v);
}
void rider_set_arcade(Rider *r, int v) {
    set_bits(r, RIDER_FLAG_ARCADE, 7, v);
}

// Works from the bike's own tooth counts, not the current ratio, so repeated calls don't
// accumulate. Adding 1 and -2 to 13 and 49 gives 47 / 14 = 3.36.
void rider_set_sprockets(Rider *r, float front_adj, float rear_adj) {
    r->final_drive = teeth_ratio(r->info.front_teeth + front_adj, r->info.rear_teeth + rear_adj);
}

// Damping factors scale the bases, so 1 is stock and 0 removes the damping. oil runs from the
// smallest gap at 0 to the largest at 1.
void rider_set_fork(Rider *r, float comp, float reb, float spring, float preload, float oil) {
    const BikeInfo &b = r->info;
    r->fork_compression = math_clampf(comp, 0, 2) * b.fork_compression_base;
    r->fork_rebound = math_clampf(reb, 0, 2) * b.fork_rebound_base;
    r->fork_spring = range_at(b.fork_spring_min, b.fork_spring_max, spring);
    r->fork_preload = range_at(b.fork_preload_min, b.fork_preload_max, preload);
    r->fork_air_gap = range_at(b.fork_gap_min, b.fork_gap_max, oil);
}

void rider_set_shock(Rider *r, float comp, float reb, float spring, float preload) {
    const BikeInfo &b = r->info;
    r->shock_compression = math_clampf(comp, 0, 2) * b.shock_compression_base;
    r->shock_rebound = math_clampf(reb, 0, 2) * b.shock_rebound_base;
    r->shock_spring = range_at(b.shock_spring_min, b.shock_spring_max, spring);
    r->shock_preload = range_at(b.shock_preload_min, b.shock_preload_max, preload);
}

void rider_set_rider_springs(Rider *r, float y, float z) {
    r->rider_y_spring = math_clampf(y, 0, 1);
    r->rider_z_spring = math_clampf(z, 0, 1);
}

void rider_set_rider_damping(Rider *r, float y, float z) {
    r->rider_y_damping = math_clampf(y, 0, 1);
    r->rider_z_damping = math_clampf(z, 0, 1);
}

// ---- getters ----

dBodyID rider_get_frame_body(const Rider *r) {
    // The rider keeps ownership; the handle is dead after rider_free.
    return r->body[RIDER_FRAME];
}
dBodyID rider_get_rider_body(const Rider *r) {
    return r->body[RIDER_BODY];
}
int32_t rider_get_gear(const Rider *r) {
    return r->gear;
}
float rider_get_clutch(const Rider *r) {
    return r->clutch;
}
float rider_get_throttle(const Rider *r) {
    return r->throttle;
}
const char *rider_get_bike_name(const Rider *r) {
    return r->info.name;
}
const char *rider_get_bike_class(const Rider *r) {
    return r->info.bike_class;
}
const char *rider_get_number_text(const Rider *r) {
    // Points into the record, so it's valid only as long as the rider.
    return r->number;
}

const char *rider_get_rider_texture_name(const Rider *r) {
    // Texture id 0 means none is loaded, as for a rider created without an OpenGL context.
    return r->rider_tex ? tex_name_of(r->rider_tex) : nullptr;
}
const char *rider_get_head_texture_name(const Rider *r) {
    return r->head_tex ? tex_name_of(r->head_tex) : nullptr;
}
const char *rider_get_bike_texture_name(const Rider *r) {
    return r->bike_tex ? tex_name_of(r->bike_tex) : nullptr;
}
const char *rider_get_wheel_texture_name(const Rider *r) {
    return r->wheel_tex ? tex_name_of(r->wheel_tex) : nullptr;
}

int rider_had_incident(const Rider *r) {
    // Folds the incident codes 1 and 2 into a plain 1.
    return r->incident != 0 && r->finished == 0 ? 1 : 0;
}

int rider_get_direct_term(const Rider *r) {
    return get_bits(r, RIDER_FLAG_DIRECT_TERM, 0);
}
int rider_get_stop_wheelies(const Rider *r) {
    // Returns the same 0..3 mode that rider_set_stop_wheelies takes.
    return get_bits(r, RIDER_FLAG_WHEELIE_CUT | RIDER_FLAG_STOPPIE_RELEASE, 1);
}
int rider_get_front_antilock(const Rider *r) {
    return get_bits(r, RIDER_FLAG_FRONT_ANTILOCK, 3);
}
int rider_get_rear_antilock(const Rider *r) {
    return get_bits(r, RIDER_FLAG_REAR_ANTILOCK, 4);
}
int rider_get_auto_shift(const Rider *r) {
    return get_bits(r, RIDER_FLAG_AUTO_SHIFT, 5);
}
int rider_get_auto_dab(const Rider *r) {
    return get_bits(r, RIDER_FLAG_AUTO_DAB, 6);
}
int rider_get_arcade(const Rider *r) {
    return get_bits(r, RIDER_FLAG_ARCADE, 7);
}
float rider_get_direct_steering(const Rider *r) {
    return r->direct_steering;
}
float rider_get_slow_damping_speed(const Rider *r) {
    return r->slow_damping_speed;
}
float rider_get_slow_damping_factor(const Rider *r) {
    return r->slow_damping_factor;
}
float rider_get_leveling(const Rider *r) {
    return r->leveling;
}
float rider_get_max_steering_force(const Rider *r) {
    return r->max_steering_force;
}
float rider_get_roll_damping(const Rider *r) {
    return r->roll_damping;
}
float rider_get_roll_limit_angle(const Rider *r) {
    return r->roll_limit_angle;
}
float rider_get_roll_limit_factor(const Rider *r) {
    return r->roll_limit_factor;
}
float rider_get_steering_damping(const Rider *r) {
    return r->steering_damping;
}
float rider_get_steering_strength(const Rider *r) {
    return r->steering_strength;
}
float rider_get_max_rpm(const Rider *r) {
    return r->info.max_rpm;
}

// Projects the frame's world velocity on its own z axis, so sideways sliding adds nothing.
float rider_get_speed_mph(const Rider *r) {
    dBodyID f = r->body[RIDER_FRAME];
    const dReal *v = dBodyGetLinearVel(f);
    // ODE stores the rotation as three rows of four values, hence the indices 2, 6 and 10 below.
    const dReal *R = dBodyGetRotation(f);
    // The frame's z axis is the third column of the rotation.
    double vz = v[0] * R[2] + v[1] * R[6] + v[2] * R[10];
    // The bike faces negative z, so the sign is turned: in the rest orientation a velocity of (0,
    // 0, -88) ft/s reads 60 mph, and rolling backwards reads negative.
    return static_cast<float>(-vz) * MPH_PER_FTS;
}
