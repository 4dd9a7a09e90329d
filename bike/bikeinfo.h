// Bike table: the built-in description of every bike model (geometry of the
// rest pose, masses, suspension ranges, gearing, engine torque curves, part
// files and default skins), constant for the whole run, and the conversions
// the setup menus use to show suspension values in millimetres and kg/mm.
#pragma once

#include <cstdint>

// Number of bike models in the table.
constexpr int BIKEINFO_COUNT = 33;
// Entries of each engine torque curve, one every BIKEINFO_RPM_STEP rpm.
constexpr int BIKEINFO_TORQUE_POINTS = 50;
constexpr float BIKEINFO_RPM_STEP = 500.0f;
// Forward gears of the gearbox; a ratio <= 0 marks a missing gear.
constexpr int BIKEINFO_GEARS = 6;
// Bone reference points of the skinned rider model.
constexpr int BIKEINFO_BONES = 9;

// Lengths in feet, masses in slugs, in the rest pose: x to the rider's
// right, y up, the bike facing -z. Spring rates in lb/ft, torques in ft*lbf.
struct BikeInfo {
    const char *name;
    const char *bike_class;
    float front_wheel_pos[3];
    float front_ring_radius;
    float front_tyre_radius;
    float front_rim_mass;
    float front_hub_radius;
    float front_hub_mass;
    float rear_wheel_pos[3];
    float rear_ring_radius;
    float rear_tyre_radius;
    float rear_rim_mass;
    float rear_hub_radius;
    float rear_hub_mass;
    float frame_pos[3];
    float frame_mass;
    float frame_box[3];
    float steering_head[3];
    float swingarm_pos[3];
    float swingarm_pivot[3];
    float fork_lower_pos[3];
    float fork_spacing;
    float fork_length;
    float fork_mass;
    float fork_spring_min, fork_spring_max;
    float fork_preload_min, fork_preload_max;
    float fork_gap_min, fork_gap_max;
    float fork_compression_base;
    float fork_rebound_base;
    float fork_travel;
    float swingarm_mass;
    float shock_spring_min, shock_spring_max;
    float shock_preload_min, shock_preload_max;
    float shock_compression_base;
    float shock_rebound_base;
    float swingarm_travel;
    float shock_ratio_top, shock_ratio_bottom;
    float primary_ratio;
    float front_teeth, rear_teeth;
    float gear_ratio[BIKEINFO_GEARS];
    float engine_inertia;
    float clutch_stiffness, clutch_damping;
    float torque_closed[BIKEINFO_TORQUE_POINTS];
    float torque_open[BIKEINFO_TORQUE_POINTS];
    float shift_down_rpm, shift_up_rpm;
    float max_rpm;
    float slide_dir[3];
    float rider_pos[3];
    float slide_min, slide_max;
    float rider_mass;
    const char *frame_model_name;
    const char *frame_shape_name;
    const char *bike_texture_name;
    const char *fork_upper_model_name, *fork_upper_shape_name;
    const char *fork_lower_model_name, *fork_lower_shape_name;
    const char *swingarm_model_name, *swingarm_shape_name;
    const char *front_wheel_model_name, *front_wheel_shape_name;
    const char *rear_wheel_model_name, *rear_wheel_shape_name;
    const char *wheel_texture_name;
    const char *head_model_name, *head_texture_name;
    const char *body_model_name, *body_fp_model_name;
    const char *rider_shape_name;
    const char *rider_texture_name;
    const char *side_plates_model_name, *front_plate_model_name;
    const char *rider_plate_model_name;
    float head_point[3];
    float shoulder_l[3], shoulder_r[3];
    float hip_l[3], hip_r[3];
    float grip_l[3], grip_r[3];
    float peg_l[3], peg_r[3];
    float upper_arm_length, forearm_length, thigh_length, shin_length;
    const float (*skeleton)[3];
};

// Constant tables of the bike module.
// The models in table order, NULL-terminated (BIKEINFO_COUNT entries).
extern const BikeInfo *const bike_info_table[BIKEINFO_COUNT + 1];
// The nine bone reference points (x, y, z) of the skinned rider model.
extern const float rider_skeleton[BIKEINFO_BONES][3];

// The model with exactly this name, or NULL.
const BikeInfo *bikeinfo_find(const char *name);
// The model that stands in for an unknown name: the first whose name holds
// "125" when the name does, else "250f"; the first model when none matches.
const BikeInfo *bikeinfo_fallback(const char *name);

// Setup values for display at setting fraction t (clamped 0..1) of a range:
// fork spring in kg/mm per leg, shock spring in kg/mm, lengths in mm.
float bikeinfo_get_fork_spring_kgmm(const BikeInfo *info, float t);
float bikeinfo_get_fork_preload_mm(const BikeInfo *info, float t);
float bikeinfo_get_fork_oil_gap_mm(const BikeInfo *info, float t);
float bikeinfo_get_shock_spring_kgmm(const BikeInfo *info, float t);
float bikeinfo_get_shock_preload_mm(const BikeInfo *info, float t);
// Countershaft and rear sprocket teeth.
float bikeinfo_get_front_sprocket(const BikeInfo *info);
float bikeinfo_get_rear_sprocket(const BikeInfo *info);
