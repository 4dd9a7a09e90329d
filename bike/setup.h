// Bike setup: the player's setup values in menu units (percent positions,
// miles per hour, degrees, choice indexes) and their application to a rider,
// plus the "Stability" preset that sets the twelve handling values at once.
// The front end's setting widgets read and write setup_values.
#pragma once

#include <cstdint>

struct Rider;

constexpr int SETUP_STABILITY_LEVELS = 6; // columns of the stability table
constexpr int SETUP_STABILITY_MAX = 100;

// Choices of the "stop_wheelies" setting.
enum SetupStopWheelies : int32_t {
    SETUP_STOP_WHEELIES_NO = 0,
    SETUP_STOP_WHEELIES_YES = 1,
    SETUP_STOP_WHEELIES_FRONT_ONLY = 2,
};

// One field per setup key, named after it; defaults are the settings'
// built-in defaults with the stability preset for 100 applied.
struct SetupValues {
    double leveling;
    double roll_damping;
    double roll_limit_angle; // degrees
    double roll_limit_factor;
    double steering_damping;
    double steering_strength;
    double max_steering_force;
    int32_t arcade;      // No 0, Yes 1
    int32_t front_brake; // Normal 0, Antilock 1
    int32_t rear_brake;
    SetupStopWheelies stop_wheelies;
    int32_t auto_shift;
    int32_t auto_dab;
    double direct_steering;
    double slow_damping_speed;
    double slow_damping_factor;
    double land_damping_falloff;
    double land_damping_factor;
    double auto_clutch_rpms;
    double brake_torque;
    double rear_brake_torque;
    double max_dab_speed; // mph
    double front_sprocket_adjustment;
    double rear_sprocket_adjustment;
    double fork_compression_adjustment;
    double fork_rebound_adjustment;
    double fork_spring_rate_adjustment;
    double fork_preload_adjustment;
    double fork_oil_level_adjustment;
    double shock_compression_adjustment;
    double shock_rebound_adjustment;
    double shock_spring_rate_adjustment;
    double shock_preload_adjustment;
    double rider_yspring;
    double rider_ydamping;
    double rider_zspring;
    double rider_zdamping;
    double rider_mass_distribution;
};

// Written by the setup module (setup_apply_stability) and driven from above:
// the front end's settings copy the setup sliders into it (cfg_push).
extern SetupValues setup_values;
// Set by the network client when the server forbids arcade physics; keeps it
// off for the rest of the run.
extern int32_t server_no_arcade;

// Pushes every setup value into the rider through its setters.
void setup_apply(Rider *rider);
// Writes the twelve handling values of setup_values for stability 0..100
// (clamped); the rider gets them at the next setup_apply.
void setup_apply_stability(int32_t stability);
