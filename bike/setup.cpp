// Bike setup application and the stability preset. Owns setup_values (the
// player's setup in menu units) and server_no_arcade for the whole run.
#include "bike/setup.h"

#include <cmath>

#include "bike/rider.h"

namespace {

// Turns the global setup_values into the units a rider works in. setup_apply hands the fields to
// the rider_set_* functions, converting degrees, miles per hour and menu positions on the way.
// setup_apply_stability works one step earlier: it overwrites twelve fields of the same global by
// interpolating in stability_rows and touches no rider. A new stability therefore takes effect
// only when setup_apply runs after it.
constexpr double DEG_TO_RAD = 0.017453292519943295;
// 5280 feet / 3600 seconds: the default dab speed of 20 mph becomes about 29.33 ft/s.
constexpr double MPH_TO_FTS = 1.466666666666666563;

// Indexed by SetupStopWheelies, whose order differs from the rider's mode numbers: Yes gives 3,
// Front Only gives 2.
const int32_t stop_wheelies_modes[] = {0, 3, 2};

// Rows of the stability preset, columns are levels 0..5.
struct StabilityRow {
    // A pointer to member lets one loop write different fields; it fits only the double fields of
    // SetupValues.
    double SetupValues::*field;
    float level[SETUP_STABILITY_LEVELS];
};

// Neighbouring columns lie 20 stability points apart and are blended linearly, so direct_steering
// stays 1 up to stability 80, is 0.5 at 90 and 0 at 100.
const StabilityRow stability_rows[] = {
    {&SetupValues::max_steering_force, {400, 400, 400, 400, 400, 400}},
    {&SetupValues::land_damping_factor, {1, 1.5f, 2, 2, 2, 2}},
    {&SetupValues::land_damping_falloff, {0, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f}},
    {&SetupValues::slow_damping_factor, {1, 1, 1.5f, 2, 2, 2}},
    {&SetupValues::slow_damping_speed, {40, 40, 40, 40, 40, 40}},
    {&SetupValues::direct_steering, {1, 1, 1, 1, 1, 0}},
    {&SetupValues::steering_strength, {75, 75, 75, 75, 75, 75}},
    {&SetupValues::steering_damping, {45, 45, 45, 45, 45, 45}},
    {&SetupValues::roll_limit_factor, {0, 5, 10, 32, 32, 32}},
    {&SetupValues::roll_limit_angle, {90, 45, 45, 40, 35, 35}},
    {&SetupValues::roll_damping, {40, 50, 60, 70, 75, 80}},
    {&SetupValues::leveling, {20, 20, 20, 20, 20, 20}},
};

// Exponential around the middle position: 0 gives 0.5, 50 gives 1 and 100 gives 2, so equal steps
// scale damping by equal ratios.
float damping_factor(double v) {
    return static_cast<float>(std::pow(2.0, v * 0.02 - 1));
}

float percent(double v) {
    return static_cast<float>(v * 0.01);
}

} // namespace

// Positional initialisers: the order must follow SetupValues, since two swapped neighbours of the
// same type still compile.
SetupValues setup_values = {
    20,   80,  35,  32,
    45,   75,  400, // leveling .. max_steering_force
    1,    1,   0,   SETUP_STOP_WHEELIES_NO,
    1,    1, // arcade .. auto_dab
    0,    40,  2,   0.25,
    2,                  // direct_steering .. land_damping_factor
    5000, 250, 250, 20, // auto clutch, brakes, dab speed
    0,    0,            // sprockets
    50,   50,  50,  50,
    50,                 // fork
    50,   50,  50,  50, // shock
    50,   50,  50,  50, // rider springs and damping
    0.33,               // mass distribution
};
int32_t server_no_arcade = 0;

void setup_apply(Rider *r) {
    const SetupValues &s = setup_values;
    rider_set_leveling(r, static_cast<float>(s.leveling));
    rider_set_roll_damping(r, static_cast<float>(s.roll_damping));
    rider_set_roll_limit_angle(r, static_cast<float>(s.roll_limit_angle * DEG_TO_RAD));
    rider_set_roll_limit_factor(r, static_cast<float>(s.roll_limit_factor));
    rider_set_steering_damping(r, static_cast<float>(s.steering_damping));
    rider_set_steering_strength(r, static_cast<float>(s.steering_strength));
    rider_set_max_steering_force(r, static_cast<float>(s.max_steering_force));
    // The server's ban overrides the value passed on but leaves setup_values.arcade as the player
    // set it.
    rider_set_arcade(r, server_no_arcade ? 0 : s.arcade);
    rider_set_front_antilock(r, s.front_brake);
    rider_set_rear_antilock(r, s.rear_brake);
    int32_t sw = s.stop_wheelies;
    // The range test guards the table index; a value outside 0..2 acts like No.
    rider_set_stop_wheelies(r, sw >= 0 && sw <= 2 ? stop_wheelies_modes[sw] : 0);
    rider_set_auto_shift(r, s.auto_shift);
    rider_set_auto_dab(r, s.auto_dab);
    rider_set_direct_steering(r, static_cast<float>(s.direct_steering));
    rider_set_slow_damping_speed(r, static_cast<float>(s.slow_damping_speed));
    rider_set_slow_damping_factor(r, static_cast<float>(s.slow_damping_factor));
    rider_set_land_damping_falloff(r, static_cast<float>(s.land_damping_falloff));
    rider_set_land_damping_factor(r, static_cast<float>(s.land_damping_factor));
    rider_set_auto_clutch_rpm(r, static_cast<float>(s.auto_clutch_rpms));
    rider_set_brake_torque_f(r, static_cast<float>(s.brake_torque));
    rider_set_brake_torque_r(r, static_cast<float>(s.rear_brake_torque));
    rider_set_max_dab_speed(r, static_cast<float>(s.max_dab_speed * MPH_TO_FTS));
    rider_set_sprockets(r, static_cast<float>(s.front_sprocket_adjustment),
                        static_cast<float>(s.rear_sprocket_adjustment));
    rider_set_fork(r, damping_factor(s.fork_compression_adjustment),
                   damping_factor(s.fork_rebound_adjustment),
                   percent(s.fork_spring_rate_adjustment), percent(s.fork_preload_adjustment),
                   percent(s.fork_oil_level_adjustment));
    rider_set_shock(r, damping_factor(s.shock_compression_adjustment),
                    damping_factor(s.shock_rebound_adjustment),
                    percent(s.shock_spring_rate_adjustment), percent(s.shock_preload_adjustment));
    rider_set_rider_springs(r, percent(s.rider_yspring), percent(s.rider_zspring));
    rider_set_rider_damping(r, percent(s.rider_ydamping), percent(s.rider_zdamping));
    rider_set_mass_distribution(r, static_cast<float>(s.rider_mass_distribution));
}

// Stability 50 gives L = 2.5, so i = 2 and t = 0.5; roll_limit_factor becomes 10 + 0.5 * (32 - 10)
// = 21.
void setup_apply_stability(int32_t stability) {
    float L = static_cast<float>(stability) * 5 * 0.01f;
    L = L < 0 ? 0 : L > 5 ? 5 : L;
    int i = static_cast<int>(std::floor(L));
    // Stops at 4 because the loop also reads column i + 1. Stability 100 gives L = 5, hence i = 4
    // and t = 1, which yields exactly the last column.
    i = i < 0 ? 0 : i > 4 ? 4 : i;
    float t = L - static_cast<float>(i);
    for (const StabilityRow &row : stability_rows)
        setup_values.*row.field = row.level[i] + t * (row.level[i + 1] - row.level[i]);
}
