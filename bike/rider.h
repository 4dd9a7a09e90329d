// Riders: one simulated motorcycle with its rider as seven rigid bodies and
// six joints in the physics world, a private copy of its bike model, the
// control inputs, drivetrain and suspension state, setup values and race
// bookkeeping; created from the bike table, reset, placed and freed here.
// Depends on the bike table, the contacts, shapes, textures and models.
#pragma once

#include <cstdint>
#include <string>

#include <ode/ode.h>

#include "assets/util.h"
#include "bike/bikeinfo.h"
#include "bike/contact.h"

struct Model;
struct Shape;

constexpr int RIDER_BODIES = 7;
constexpr int RIDER_JOINTS = 6;
constexpr int RIDER_NUMBER_MAX = 7;   // characters of the number text
constexpr int RIDER_PLATE_SIZE = 128; // texels per side of the number plate
// Texture memory counted for one number plate upload (RGBA with mipmaps).
constexpr int RIDER_PLATE_BYTES = 87380;
constexpr int RIDER_CRASH_TICKS = 512;
constexpr int RIDER_MAX_GEAR = BIKEINFO_GEARS - 1;
constexpr int32_t RIDER_NO_TRACTION_TICK = -1000000;
// Longest texture name accepted from outside (demo, server).
constexpr int RIDER_TEXTURE_NAME_MAX = 1023;

// Body and joint indices.
enum RiderBody {
    RIDER_FRAME = 0,
    RIDER_FRONT_WHEEL = 1,
    RIDER_REAR_WHEEL = 2,
    RIDER_FORK_UPPER = 3,
    RIDER_FORK_LOWER = 4,
    RIDER_SWINGARM = 5,
    RIDER_BODY = 6,
};
enum RiderJoint {
    RIDER_FRONT_AXLE = 0,
    RIDER_REAR_AXLE = 1,
    RIDER_STEERING = 2,
    RIDER_FORK = 3,
    RIDER_SWINGARM_HINGE = 4,
    RIDER_HINGE = 5,
};

// Option bits of Rider::flags.
enum RiderFlag : uint8_t {
    RIDER_FLAG_DIRECT_TERM = 0x01,
    RIDER_FLAG_WHEELIE_CUT = 0x02,     // stop-wheelies: no drive torque in a wheelie
    RIDER_FLAG_STOPPIE_RELEASE = 0x04, // stop-wheelies: front brake off on the front alone
    RIDER_FLAG_FRONT_ANTILOCK = 0x08,
    RIDER_FLAG_REAR_ANTILOCK = 0x10,
    RIDER_FLAG_AUTO_SHIFT = 0x20,
    RIDER_FLAG_AUTO_DAB = 0x40,
    RIDER_FLAG_ARCADE = 0x80,
};
constexpr uint8_t RIDER_DEFAULT_FLAGS = 0x0D;

// One point of a riding line: frame position, speed (negative when neither
// wheel touched) and roll angle.
struct LinePoint {
    float x, y, z;
    float speed;
    float lean;
};

struct RiderFoot {
    float position[3];
    float velocity[3];
};

struct Rider {
    BikeInfo info;
    dBodyID body[RIDER_BODIES];
    dJointID joint[RIDER_JOINTS];
    dJointFeedback feedback[RIDER_JOINTS];
    WheelContact wheel[2];
    float throttle;
    float clutch; // 1 engaged, 0 lever pulled
    float brake_f;
    float brake_r;
    float steering;
    float dab;
    float dab_blend;
    float back_up;
    float lean;
    int32_t gear; // 0 = first gear
    int32_t last_shift;
    float windup;
    float engine_speed; // rad/s
    float inertia;
    float final_drive;
    float fork_compression, fork_rebound;
    float fork_spring;
    float fork_preload;
    float fork_air_gap;
    float shock_compression, shock_rebound;
    float shock_spring;
    float shock_preload;
    float rider_y_spring, rider_y_damping, rider_z_spring, rider_z_damping;
    int32_t gates_passed;
    GrowArray gate_ticks;    // int32
    GrowArray learn_path[2]; // LinePoint
    int32_t learn_crashed;
    GrowArray line_points; // LinePoint
    int32_t robot_section;
    int32_t line_point_index;
    int32_t last_progress_tick;
    int32_t robot_state;
    int32_t personality;
    float start_reaction;
    float smoothed_throttle;
    int32_t traction_limit_tick;
    int32_t line_ids_used[4];
    float total_mass;
    float roll_damping, leveling, roll_limit_factor, roll_limit_angle, steering_damping,
        steering_strength, max_steering_force, direct_steering, slow_damping_speed,
        slow_damping_factor, land_damping_falloff, land_damping_factor;
    float auto_clutch_rpm;
    float brake_torque_f, brake_torque_r;
    float max_dab_speed;
    Model *frame_model;
    Shape *frame_shape;
    uint32_t bike_tex, bike_tex_norm, bike_tex_spec;
    Model *fork_upper_model;
    Shape *fork_upper_shape;
    Model *fork_lower_model;
    Shape *fork_lower_shape;
    Model *swingarm_model;
    Shape *swingarm_shape;
    Model *front_wheel_model;
    Shape *front_wheel_shape;
    Model *rear_wheel_model;
    Shape *rear_wheel_shape;
    uint32_t wheel_tex, wheel_tex_norm, wheel_tex_spec;
    Model *head_model;
    Model *body_model;
    Model *body_fp_model;
    Shape *rider_shape;
    uint32_t head_tex, head_tex_norm, head_tex_spec;
    uint32_t rider_tex, rider_tex_norm, rider_tex_spec;
    Model *side_plates_model;
    Model *front_plate_model;
    Model *rider_plate_model;
    uint32_t plate_tex;
    char number[RIDER_NUMBER_MAX + 1];
    int32_t slot;
    int32_t pair_tag;
    int32_t incident; // 1 terrain contacts, 2 gate code
    float landing_damping;
    int32_t crash_countdown;
    RiderFoot crash_feet[2];
    float velocity_ring[4][3];
    int32_t finished;
    float bump_timer;
    float last_pos[RIDER_BODIES][3];
    float saved_linear[RIDER_BODIES][3];
    float saved_angular[RIDER_BODIES][3];
    uint8_t flags;
    float last_finite_pos[3]; // frame position at the last check that found the bodies finite
};

// Speed below which a rider may dab starts from this base, ft/s. A tuning
// value of the rider module, not changed at run time.
extern float dab_speed_base;

// ---- creation, placement, freeing ----

// A new rider of the named model (an unknown name falls back to a model of
// the same class, with a message line), in its rest pose and a clean race
// state. Texture names may be NULL for the model's defaults; names that are
// not one of the data's skins of that kind are replaced by the default.
// Loads textures and models only while an OpenGL context is current. Needs
// physics_world. Never fails.
Rider *rider_create(const char *bike_name, int32_t slot, const char *number,
                    const char *rider_texture, const char *head_texture, const char *bike_texture,
                    const char *wheel_texture);
// Back to the rest pose (identity orientations, zero velocities) and a clean
// race and control state; setup values and flags stay.
void rider_reset(Rider *rider);
// Adds the offset to the positions of all seven bodies.
void rider_translate(Rider *rider, float dx, float dy, float dz);
// Rotation about the world origin: every body gets orientation R and
// position R * position (meant for a freshly reset rider).
void rider_rotate(Rider *rider, float ax, float ay, float az, float angle);
void rider_disable(Rider *rider);
void rider_enable(Rider *rider);
// Destroys bodies and joints, frees the arrays, shape instances, the plate
// texture and the record.
void rider_free(Rider *rider);
// Per body: position (3) and orientation quaternion (4), then throttle and rpm
// (7 * RIDER_BODIES + 2 floats).
void rider_get_pose(const Rider *rider, float *out);
// The rider's defaults before the setup is applied.
void rider_set_defaults(Rider *rider);

// ---- controls ----

void rider_set_throttle(Rider *rider, float v);
void rider_set_clutch(Rider *rider, float v);
void rider_set_front_brake(Rider *rider, float v);
void rider_set_rear_brake(Rider *rider, float v);
void rider_set_steering(Rider *rider, float v);
void rider_set_dab(Rider *rider, float v);
void rider_set_back_up(Rider *rider, float v);
void rider_set_lean(Rider *rider, float v);
// Shift input -1, 0 or +1; one gear per press, ignored while crashed.
void rider_shift_gear(Rider *rider, int32_t input);
void rider_set_gear(Rider *rider, int32_t gear);

// ---- setup ----

void rider_set_leveling(Rider *rider, float v);
void rider_set_roll_damping(Rider *rider, float v);
void rider_set_roll_limit_angle(Rider *rider, float v);
void rider_set_roll_limit_factor(Rider *rider, float v);
void rider_set_steering_damping(Rider *rider, float v);
void rider_set_steering_strength(Rider *rider, float v);
void rider_set_max_steering_force(Rider *rider, float v);
void rider_set_direct_steering(Rider *rider, float v);
void rider_set_slow_damping_speed(Rider *rider, float v);
void rider_set_slow_damping_factor(Rider *rider, float v);
void rider_set_land_damping_falloff(Rider *rider, float v);
void rider_set_land_damping_factor(Rider *rider, float v);
void rider_set_auto_clutch_rpm(Rider *rider, float v);
void rider_set_brake_torque_f(Rider *rider, float v);
void rider_set_brake_torque_r(Rider *rider, float v);
void rider_set_max_dab_speed(Rider *rider, float v);
void rider_set_direct_term(Rider *rider, int v);
void rider_set_stop_wheelies(Rider *rider, int mode);
void rider_set_front_antilock(Rider *rider, int v);
void rider_set_rear_antilock(Rider *rider, int v);
void rider_set_auto_shift(Rider *rider, int v);
void rider_set_auto_dab(Rider *rider, int v);
void rider_set_arcade(Rider *rider, int v);
// Teeth added to the countershaft and rear sprockets (each at least 3).
void rider_set_sprockets(Rider *rider, float front_adj, float rear_adj);
// Damping factors 0..2 of the bases, positions 0..1 through the ranges.
void rider_set_fork(Rider *rider, float comp, float reb, float spring, float preload, float oil);
void rider_set_shock(Rider *rider, float comp, float reb, float spring, float preload);
void rider_set_rider_springs(Rider *rider, float y, float z);
void rider_set_rider_damping(Rider *rider, float y, float z);
// Share x (clamped 0..1) of the rider's mass carried by the rider body, the
// rest by the frame.
void rider_set_mass_distribution(Rider *rider, float x);

// ---- getters ----

dBodyID rider_get_frame_body(const Rider *rider);
dBodyID rider_get_rider_body(const Rider *rider);
int32_t rider_get_gear(const Rider *rider);
float rider_get_clutch(const Rider *rider);
float rider_get_throttle(const Rider *rider);
const char *rider_get_bike_name(const Rider *rider);
const char *rider_get_bike_class(const Rider *rider);
const char *rider_get_number_text(const Rider *rider);
// File names of the skin textures in use, NULL when none.
const char *rider_get_rider_texture_name(const Rider *rider);
const char *rider_get_head_texture_name(const Rider *rider);
const char *rider_get_bike_texture_name(const Rider *rider);
const char *rider_get_wheel_texture_name(const Rider *rider);
// 1 when an incident is pending and the rider has not finished.
int rider_had_incident(const Rider *rider);
int rider_get_direct_term(const Rider *rider);
int rider_get_stop_wheelies(const Rider *rider);
int rider_get_front_antilock(const Rider *rider);
int rider_get_rear_antilock(const Rider *rider);
int rider_get_auto_shift(const Rider *rider);
int rider_get_auto_dab(const Rider *rider);
int rider_get_arcade(const Rider *rider);
float rider_get_direct_steering(const Rider *rider);
float rider_get_slow_damping_speed(const Rider *rider);
float rider_get_slow_damping_factor(const Rider *rider);
float rider_get_leveling(const Rider *rider);
float rider_get_max_steering_force(const Rider *rider);
float rider_get_roll_damping(const Rider *rider);
float rider_get_roll_limit_angle(const Rider *rider);
float rider_get_roll_limit_factor(const Rider *rider);
float rider_get_steering_damping(const Rider *rider);
float rider_get_steering_strength(const Rider *rider);
float rider_get_max_rpm(const Rider *rider);
// Forward speed in mph.
float rider_get_speed_mph(const Rider *rider);

// ---- skins ----

// The variant of a texture name ("-blue" of "@crf450-blue-stripes.png")
// applied to name with the given extension ("@crf450_frame-blue.vk"); empty
// when the name has no extension or the texture no variant.
std::string rider_skin_variant_name(const char *name, const char *texture, const char *extension);
// 1 when name is one of the data's skin images whose file part starts with
// prefix (".png", not a normal or specular map), or equals the default.
int rider_skin_is_known(const char *name, const char *prefix, const char *default_name);
