// Rider physics: body helpers, engine, gearbox, clutch and brakes, the
// per-tick terrain, object and rider-pair contacts, and the rider step with
// steering, balance, dab, crash and recovery. The physics world and contact
// group are shared by every rider; the race code creates, steps and destroys
// them. Depends on ODE, riders, contacts and the track's statues.
#pragma once

#include <cstdint>

#include <ode/ode.h>

struct Rider;

// One physics tick in seconds.
constexpr float RPHYS_TICK = 1.0f / 128.0f;
// Engine speed in rpm per rad/s.
constexpr float RPHYS_RPM_PER_RADS = 9.549296585513721f;
// Ticks between two automatic shifts.
constexpr int32_t RPHYS_SHIFT_INTERVAL = 32;
// Speed of a sliding tyre beyond which antilock and automatic shifting act,
// squared (ft/s)^2.
constexpr float RPHYS_SLIDE_SPEED2 = 4.0f;
// Engine speed above the automatic-clutch point over which it closes, rpm.
constexpr float RPHYS_AUTO_CLUTCH_SPAN = 2000.0f;

// The physics world (gravity -32 ft/s^2 along y) and its one group of contact
// joints, emptied after every world step; NULL until start-up creates them.
// Written only by rphys_world_open and rphys_world_close.
extern dWorldID physics_world;
extern dJointGroupID contact_group;
// Ticks since the race started. Held here because the contacts and the frame
// codec read it, but driven from above: only the race layer (race start and
// the race step) writes it, and the headless tools and benchmarks that step
// riders without a race.
extern int32_t race_tick;

// Gravity along y, ft/s^2.
constexpr double RPHYS_GRAVITY_Y = -32.0;

// Starts the physics library (ODE's messages go to the log) and creates
// physics_world with gravity and contact_group.
void rphys_world_open();
// Destroys contact_group and physics_world and closes the physics library,
// each only when it exists.
void rphys_world_close();

// Roll angle of a body: 0 upright, positive leaning to its left; +-pi/2 when
// its forward axis points straight up or down.
float rphys_get_lean_angle(dBodyID body);
// Horizontal force that drives the body's velocity towards target (ft/s),
// ramping from nothing at 0.25 ft/s difference to strength at 1.5 ft/s.
void rphys_pull_towards(dBodyID body, float strength, const float *target);

// Engine speed in rpm.
float rphys_get_rpm(const Rider *rider);
// Engine torque at the crankshaft (ft*lbf) for the current speed and
// throttle, with the wheelie cut.
float rphys_engine_torque(const Rider *rider);
// One tick of automatic shifting, engine, clutch and brakes: torques on the
// frame and rear wheel, motors of both axle hinges.
void rphys_drivetrain(Rider *rider);

// All terrain contacts of one rider for the coming step (tyres and hulls);
// 1 when anything touches. Throws the rider off when its hull touches upside
// down at speed.
int rphys_collide_terrain(Rider *rider);
// Throws the rider off the bike (detaches the rider joint, frees the feet,
// starts the crash countdown) when allowed: not crashed, bump timer >= 0.
void rphys_throw_off(Rider *rider);
// Starts the crashed feet where the current pose has them, moving with the
// rider body's velocity at those points.
void rphys_release_feet(Rider *rider);
// A rider whose bodies hold a non-finite position, rotation or velocity is
// reset to its rest pose at the place it was last reset; 1 when that happened.
int rphys_check_finite(Rider *rider);

// ---- rider step, handling, crash and recovery ----

struct Shape;
enum ContactMode : int;

// Speed below which a bike counts as stopped, ft/s.
constexpr float stop_speed = 5.0f;
// Speed from which a rider running into another loses his balance aid, ft/s.
constexpr float rider_bump_speed = 10.0f;

// Race values the rider step reads from the race layer, which owns the race:
// it sets them at race start and keeps the leader up to date with the
// classification. Defaults: gate drop at tick 0, final lap 0, no leader.
extern int32_t rphys_gate_drop_tick;
extern int32_t rphys_final_lap;
extern const Rider *rphys_leader;

// Point (world, ft) a stopped rider's dab pivot turns the bike towards. The
// robot layer installs its target-point function at start-up; while it is
// NULL the centre of the rider's next timing gate is used. Returns 0 when
// there is no target.
extern int (*rphys_target_point_hook)(const Rider *rider, float out[3]);

// The once-per-tick control step after the world step: forces, motors and
// soft joints for the next step, crashes and recovery. simulate = 0 for a
// rider posed from the network or a demo (accumulators cleared only).
void rphys_step_rider(Rider *rider, int simulate);
// Separation (31 ft/s) and impact (43 g over four ticks) tests; throws off.
void rphys_crash_test(Rider *rider);
// One-sided distance limit between a point of each body (body frames, ft):
// a soft joint for one step when the points are farther apart than length.
void rphys_add_rope(dBodyID body_a, const float *point_a, dBodyID body_b, const float *point_b,
                    float length);
// Pull-back ropes and the foot swing of a crashed rider.
void rphys_recover(Rider *rider);
// Lowers dab_blend and moves a crashed rider's free feet (also called by the
// rider frame decoder).
void rphys_update_crash_feet(Rider *rider);
// Keeps a foot within length of the hip / on the positive side of a plane;
// the velocity along the limit's direction becomes the body's there.
void rphys_limit_foot_to_leg(dBodyID body, const float *hip, float length, float *position,
                             float *velocity);
void rphys_limit_foot_to_plane(dBodyID body, const float *point, const float *normal,
                               float *position, float *velocity);
// Fork slider and shock hinge motors from the suspension setup (one piece
// of the step, exposed for the tests).
void rphys_suspension(Rider *rider);

// ---- steering, balance and dab ----

// Torque tau about the steering axis: +tau on the front wheel, -tau on the frame.
void rphys_apply_steering(Rider *rider, float tau);
// Angle (rad) between the front wheel's direction of travel and where the
// fork points; 0 below 1 ft/s.
float rphys_get_front_travel_angle(const Rider *rider);
// Steering servo towards the hinge angle target: a torque factor in -2/3..2/3
// with dead bands on angle error and rate.
float rphys_calc_steer_command(const Rider *rider, float target);
// Removes the net force and moment the six internal joints applied in the
// last step (skipped entirely when a joint is detached).
void rphys_cancel_joint_momentum(Rider *rider);
// Dab pose blend, stopped-bike pivot and balance push.
void rphys_dab_balance(Rider *rider);
// Dab raised with falling speed, brakes held when stopped (dab option).
void rphys_dab_assist(Rider *rider);
// Steering and balance torque of the normal handling.
void rphys_handling_torque(Rider *rider);
// Roll motor, travel-following steering and tail damping of the arcade option.
void rphys_arcade_handling(Rider *rider);
// Lean (rad) that full steering asks for at the frame's speed; power 4 for
// the handling torque, 32 for the balance push.
float rphys_target_lean(const Rider *rider, int power);

// ---- object and rider contacts ----

// Bits of a rider's parts in the results of the contacts below.
enum RphysPart : int {
    RPHYS_PART_FRAME = 1,
    RPHYS_PART_FRONT_TYRE = 2,
    RPHYS_PART_REAR_TYRE = 4,
    RPHYS_PART_FORK_UPPER = 8,
    RPHYS_PART_FORK_LOWER = 16,
    RPHYS_PART_SWINGARM = 32,
    RPHYS_PART_RIDER = 64,
};

// Contacts of the rider with a hull (body NULL for a static object; position
// world ft, rotation nine floats by rows) in a ContactMode; bit set of the
// rider's parts touched (RphysPart). remote: fork hulls tested only.
int rphys_collide_shape_rider(Rider *rider, Shape *shape, dBodyID body, const float *position,
                              const float *rotation, ContactMode mode, int remote);
// Rider against one track object (joints); throws the rider off when the
// object hits the rider hull faster than 20 ft/s. Part bit set.
int rphys_collide_object(Rider *rider, Shape *shape, dBodyID body, const float *position,
                         const float *rotation);
// The rider's contacts with the track: terrain, then every statue near its
// frame (stamping each statue touched with race_tick). 1 when any touched.
int rphys_collide_track(Rider *rider);
// Rider a against rider b (remote = 1: b is driven by a network peer); bump
// rules and pair tags; the bit set of b's parts touched. A rider takes joints
// with at most one other rider per tick; later pairs get forces only.
int rphys_collide_riders(Rider *a, Rider *b, int remote);
// Every pair of the n riders in list order (list[a] against list[b] for a <
// b, a ascending, then b), with the same contacts and results as
// rphys_collide_riders(list[a], list[b], 0) called pair by pair; each rider's
// reach is worked out once and pairs too far apart for any contact are
// skipped without being tried, so the cost grows with the field and the
// pairs that meet. Returns the number of pairs that touched.
int32_t rphys_collide_field(Rider *const *list, int32_t n);
// Stand-in for the object pass of a rider posed from outside: nothing, 0.
int rphys_collide_remote();
