// Settings table: every setting's record, key, label, range and default in
// writing order, the graphics presets, the stability preset's copy into the
// handling sliders, and the values handed to the layers below. Records and
// table live for the whole run; the bike, scene and track layers read copies.
#include "frontend/cfg.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/model.h"
#include "assets/tex.h"
#include "bike/bikeinfo.h"
#include "bike/setup.h"
#include "frontend/bind.h"
#include "frontend/camera.h"
#include "frontend/menu.h"
#include "track/scene.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Choice lists end in a null pointer because choice_count finds their length by walking to it. A
// setting holds the position of its choice, so reordering a list changes what the defaults and
// preset numbers select.
const char *const no_yes[] = {"No", "Yes", nullptr};
const char *const skills[] = {"Novice", "Amateur", "Expert", nullptr};
const char *const gates[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)",
                             nullptr};
const char *const brakes[] = {"Normal", "Antilock", nullptr};
// cfg_push translates positions 1 and 2 of this list into setup constants by hand, so a change of
// order here has to be made there too.
const char *const wheelies[] = {"No", "Yes", "Front Only", nullptr};
// Position k stands for 32 << k texels, which is how cfg_derive turns the choice into a size: 0
// gives 32 and 5 gives 1024. A size that breaks the doubling would no longer match its label.
const char *const dims[] = {"32x32",   "64x64",     "128x128", "256x256",
                            "512x512", "1024x1024", nullptr};
// cfg_push adds the position in this list to TERRAIN_METHOD_SOFTWARE, so the order has to follow
// the terrain methods as well as the CFG_RENDER constants used in the presets.
const char *const renders[] = {"Software", "Hardware/Copy", "Hardware/Direct", nullptr};
const char *const playbacks[] = {"Playback Only", "Race Against", nullptr};
// Choices of a list its owner has not filled yet.
const char *const default_only[] = {"default", nullptr};
const char *const fullscreen_only[] = {"Default Fullscreen", "Windowed", nullptr};
// One empty entry rather than none, so that track_setting.current = 0 is a valid position before a
// track list exists.
const char *const no_track[] = {"", nullptr};

// Rectangle that cfg_defaults gives the widget records, so a reset also forgets where they were
// last laid out.
constexpr WidgetRect HIDDEN = {-1, -1, -1, -1};

// Settings of the graphics presets, in column order.
struct PresetColumn {
    // Slider values, kept as doubles of the same type as the sliders so that cfg_preset_current
    // can compare them exactly.
    double ground_detail, ground_texture_detail;
    // These are positions in the choice lists, not sizes or flags of their own: a
    // ground_texture_dim of 2 means "128x128".
    int32_t ground_texture_dim, ground_mipmaps, render_texture, use_shader;
    double model_detail, model_texture_detail, roost_density;
    int32_t lens_flare;
};
// cfg_preset_apply indexes this table with a CfgPreset and cfg_preset_current casts a row number
// back to one, so rows must stay in enum order. Rows must also differ from each other, since the
// first match wins; Compatibility and Normal differ just in texture resolution (1 against 2) and
// rendering method.
const PresetColumn presets[CFG_PRESETS] = {
    {70, 9, 1, 1, CFG_RENDER_SOFTWARE, 1, 50, 9, 1000, 1}, // Compatibility
    {50, 7, 1, 1, CFG_RENDER_DIRECT, 0, 25, 7, 0, 0},      // High FPS
    {70, 9, 2, 1, CFG_RENDER_DIRECT, 1, 50, 9, 1000, 1},   // Normal
    {90, 10, 3, 1, CFG_RENDER_DIRECT, 1, 75, 10, 1000, 1}, // High Detail
};
// One title per preset in the same order, plus a last one at index CFG_PRESETS for settings that
// match no preset.
const char *const preset_titles[CFG_PRESETS + 1] = {
    "Current Settings: Compatibility", "Current Settings: High FPS", "Current Settings: Normal",
    "Current Settings: High Detail", "Current Settings: Custom"};

// Storage behind the text records, which hold pointers into it. Each buffer has one byte more than
// the field's max_len for the terminating zero.
char name_text[CFG_NAME_MAX + 1];
char number_text[CFG_NUMBER_MAX + 1];
char server_text[CFG_SERVER_NAME_MAX + 1];
char hist_text[CFG_SERVER_HISTORY][CFG_SERVER_NAME_MAX + 1];
// The Bike choices: the model names of the bike table in its order.
const char *bike_names[BIKEINFO_COUNT + 1];

// The empty braces null every pointer that is not set, and cfg_push relies on that: a null mirror
// means no layer below wants a copy.
constexpr CfgSetting int_row(const char *key, int32_t *n, int32_t def, int32_t *mirror = nullptr) {
    CfgSetting s{};
    s.key = key;
    s.kind = CFG_INT;
    s.number = n;
    s.def = def;
    s.mirror_int = mirror;
    return s;
}

// Passing null for choices marks a list that is filled at run time; set_option then keeps the
// filled list or uses a fallback. The def argument is a position in the list, and setup is 1 for
// rows that belong to a bike setup file.
constexpr CfgSetting option_row(const char *key, WidgetOption *o, const char *label,
                                const char *const *choices, int32_t def, int32_t setup = 0,
                                int32_t *mirror = nullptr) {
    CfgSetting s{};
    s.key = key;
    s.kind = CFG_OPTION;
    s.setup = setup;
    s.option = o;
    s.label = label;
    s.choices = choices;
    s.def = def;
    s.mirror_int = mirror;
    return s;
}

// There are three mirror pointers because the receiving variables differ in type. They are
// positional, so a row with a float or int mirror has to pass null for the ones before it, as
// "fov" and "model_detail" do.
constexpr CfgSetting slider_row(const char *key, WidgetSlider *sl, const char *label, double min,
                                double max, double step, double def, int32_t setup = 0,
                                double *mirror_double = nullptr, float *mirror_float = nullptr,
                                int32_t *mirror_int = nullptr) {
    CfgSetting s{};
    s.key = key;
    s.kind = CFG_SLIDER;
    s.setup = setup;
    s.slider = sl;
    s.label = label;
    s.min = min;
    s.max = max;
    s.step = step;
    s.def = def;
    s.mirror_double = mirror_double;
    s.mirror_float = mirror_float;
    s.mirror_int = mirror_int;
    return s;
}

// A setup slider whose value the bike layer keeps a copy of.
constexpr CfgSetting setup_slider(const char *key, WidgetSlider *sl, const char *label, double min,
                                  double max, double step, double def, double *mirror) {
    // The 1 marks the row as part of the bike setup. Together with the double mirror it is what
    // cfg_apply_stability looks for when it reads sliders back, so a slider built here takes part
    // in that.
    return slider_row(key, sl, label, min, max, step, def, 1, mirror);
}

// max_len counts characters without the terminator and must agree with the size of the buffer the
// record points at. The buffer itself is not part of the row; it comes from the record's
// initializer.
constexpr CfgSetting text_row(const char *key, WidgetTextField *t, const char *label,
                              int32_t max_len, int32_t insert, const char *def, int32_t setup) {
    CfgSetting s{};
    s.key = key;
    s.kind = CFG_TEXT;
    s.setup = setup;
    s.text = t;
    s.label = label;
    s.max_len = max_len;
    s.insert = insert;
    s.def_text = def;
    return s;
}

// For rows with no single record to point at: the code handling the kind knows its variables
// itself, as cfg_defaults does for the track, the gates and the server history.
constexpr CfgSetting kind_row(const char *key, CfgKind kind) {
    CfgSetting s{};
    s.key = key;
    s.kind = kind;
    return s;
}

// The row's own key stays null, so code that walks the table must not assume that each row has
// one. Its default is not here either; bind_defaults sets it.
constexpr CfgSetting binding_row(BindId id) {
    CfgSetting s{};
    s.kind = CFG_BINDING;
    s.binding = &key_bindings[id];
    return s;
}

// An option whose default is the choice of this text (the Bike choices).
constexpr CfgSetting named_default(CfgSetting s, const char *text) {
    // The numeric default stays in the row: set_option first selects that position and then looks
    // up the text.
    s.def_text = text;
    return s;
}

// Replaces the option kind, which has two effects here: cfg_defaults still treats the row as an
// option, but cfg_push skips it, so a mirror on such a row would never be written.
constexpr CfgSetting read_only(CfgSetting s) {
    s.kind = CFG_USE_FBO;
    return s;
}

// Adds a tag and leaves the kind alone, so the row still gets its default and is pushed like any
// other of its kind.
constexpr CfgSetting special(CfgSetting s, CfgSpecial how) {
    s.special = how;
    return s;
}

} // namespace

int32_t xres, yres, draw_fps, draw_time, draw_ping, spy, billboard_optimize_lookahead;
// Points at a string literal, so a new track is set by assigning the pointer and never by writing
// through it. cfg_defaults assigns the same name again on a reset.
const char *config_track = "rabbithill";
WidgetOption track_setting;
// Starting value until cfg_derive replaces it with the roost density; cfg_defaults does not touch
// it.
int32_t roost_frequency = 1000;

// These records need no initializers: they start zeroed, and cfg_defaults fills them from the
// table or, for the gates, from its own loop.
WidgetOption cfg_record, cfg_skill, cfg_slot[CFG_GATES], cfg_time_trial_abort, cfg_playback_mode;
WidgetSlider cfg_minutes, cfg_laps, cfg_ghost_fade_distance;
WidgetOption cfg_bike, cfg_rider_texture, cfg_head_texture, cfg_bike_texture, cfg_wheel_texture;
// The buffer pointer must be given here. cfg_defaults rewrites label, length, insert flag,
// rectangle, text and cursor of a text record but never the pointer, and it needs the buffer to
// store the default text.
WidgetTextField cfg_name = {"Name", CFG_NAME_MAX, name_text, 0, 1, HIDDEN};
WidgetTextField cfg_number = {"Number", CFG_NUMBER_MAX, number_text, 0, 0, HIDDEN};
WidgetSlider cfg_stability, cfg_leveling, cfg_roll_damping, cfg_roll_limit_angle,
    cfg_roll_limit_factor, cfg_steering_damping, cfg_steering_strength, cfg_max_steering_force,
    cfg_direct_steering, cfg_slow_damping_speed, cfg_slow_damping_factor, cfg_land_damping_falloff,
    cfg_land_damping_factor;
WidgetOption cfg_arcade, cfg_front_brake, cfg_rear_brake, cfg_stop_wheelies, cfg_auto_shift,
    cfg_auto_dab, cfg_sticky_dab, cfg_reverse_steering, cfg_lean_indicator;
WidgetSlider cfg_auto_clutch_rpms, cfg_brake_torque, cfg_rear_brake_torque, cfg_max_dab_speed,
    cfg_front_sprocket_adjustment, cfg_rear_sprocket_adjustment, cfg_fork_compression_adjustment,
    cfg_fork_rebound_adjustment, cfg_fork_spring_rate_adjustment, cfg_fork_preload_adjustment,
    cfg_fork_oil_level_adjustment, cfg_shock_compression_adjustment, cfg_shock_rebound_adjustment,
    cfg_shock_spring_rate_adjustment, cfg_shock_preload_adjustment, cfg_rider_yspring,
    cfg_rider_ydamping, cfg_rider_zspring, cfg_rider_zdamping, cfg_rider_mass_distribution;
WidgetOption cfg_video_mode;
WidgetTextField cfg_server_name = {"Server", CFG_SERVER_NAME_MAX, server_text, 0, 1, HIDDEN};
// Unlike the single text fields, these get their buffers from cfg_defaults, which rebuilds each
// record whole.
WidgetTextField cfg_server_hist[CFG_SERVER_HISTORY];
WidgetSlider cfg_ground_detail, cfg_ground_texture_detail, cfg_roost_density, cfg_model_detail,
    cfg_model_texture_detail, cfg_fov, cfg_first_person_height, cfg_first_person_angle, cfg_volume;
WidgetOption cfg_ground_texture_dim, cfg_ground_mipmaps, cfg_render_texture, cfg_use_shader,
    cfg_lens_flare, cfg_hide_rider, cfg_rigid_camera, cfg_use_fbo;

// The rows are built by constexpr functions from constants and addresses, so the table is complete
// before the dynamic initialization that runs cfg_defaults from this file. The extern is needed
// because a const object at namespace scope otherwise has internal linkage. Moving a row changes
// the writing order; adding one is enough for the loops below to handle it.
extern const CfgSetting cfg_settings[] = {
    int_row("xres", &xres, 640),
    int_row("yres", &yres, 480),
    int_row("draw_fps", &draw_fps, 0),
    int_row("draw_time", &draw_time, 0),
    int_row("draw_ping", &draw_ping, 1),
    int_row("spy", &spy, 0),
    kind_row("track", CFG_TRACK),
    option_row("record", &cfg_record, "Record Demo", no_yes, 0),
    option_row("skill", &cfg_skill, "Robot Skill", skills, 0),
    slider_row("minutes", &cfg_minutes, "Minutes", 0, 60, 1, 0),
    slider_row("laps", &cfg_laps, "Laps", 0, 50, 1, 5),
    kind_row("slot", CFG_GATE),
    slider_row("ghost_fade_distance", &cfg_ghost_fade_distance, "Ghost Fade Distance", 0, 40, 1, 10,
               0, nullptr, &scene_settings.ghost_fade_distance),
    option_row("time_trial_abort", &cfg_time_trial_abort, "Backing Up Aborts Attempt", no_yes, 1),
    // The bike setup: the whole of a setup file, in its order.
    special(named_default(option_row("bike", &cfg_bike, "Bike", nullptr, 0, 1), "450sxf(2011)"),
            CFG_BIKE_KEY),
    text_row("name", &cfg_name, "Name", CFG_NAME_MAX, 1, "Sam Scrambler", 1),
    text_row("number", &cfg_number, "Number", CFG_NUMBER_MAX, 0, "999", 1),
    option_row("rider_texture", &cfg_rider_texture, "Riding Gear", nullptr, 0, 1),
    option_row("head_texture", &cfg_head_texture, "Helmet", nullptr, 0, 1),
    option_row("bike_texture", &cfg_bike_texture, "Bike Graphics", nullptr, 0, 1),
    option_row("wheel_texture", &cfg_wheel_texture, "Wheel Graphics", nullptr, 0, 1),
    special(slider_row("stability", &cfg_stability, "Stability", 0, 100, 1, 100, 1),
            CFG_STABILITY_KEY),
    setup_slider("leveling", &cfg_leveling, "Leveling", 0, 100, 1, 20, &setup_values.leveling),
    setup_slider("roll_damping", &cfg_roll_damping, "Roll Damping", 0, 100, 1, 80,
                 &setup_values.roll_damping),
    setup_slider("roll_limit_angle", &cfg_roll_limit_angle, "Roll Limit Angle", 0, 180, 1, 35,
                 &setup_values.roll_limit_angle),
    setup_slider("roll_limit_factor", &cfg_roll_limit_factor, "Roll Limit Factor", 0, 64, 1, 32,
                 &setup_values.roll_limit_factor),
    setup_slider("steering_damping", &cfg_steering_damping, "Steering Damping", 0, 100, 1, 45,
                 &setup_values.steering_damping),
    setup_slider("steering_strength", &cfg_steering_strength, "Steering Strength", 0, 100, 1, 75,
                 &setup_values.steering_strength),
    setup_slider("max_steering_force", &cfg_max_steering_force, "Max Steering Force", 0, 1000, 5,
                 400, &setup_values.max_steering_force),
    setup_slider("direct_steering", &cfg_direct_steering, "Direct Steering", 0, 1, 0.125, 0,
                 &setup_values.direct_steering),
    setup_slider("slow_damping_speed", &cfg_slow_damping_speed, "Slow Damping Speed", 0, 100, 1, 40,
                 &setup_values.slow_damping_speed),
    setup_slider("slow_damping_factor", &cfg_slow_damping_factor, "Slow Damping Factor", 1, 10,
                 0.25, 2, &setup_values.slow_damping_factor),
    setup_slider("land_damping_falloff", &cfg_land_damping_falloff, "Landing Damping Falloff", 0,
                 0.5, 0.0625, 0.25, &setup_values.land_damping_falloff),
    setup_slider("land_damping_factor", &cfg_land_damping_factor, "Landing Damping Factor", 1, 3,
                 0.25, 2, &setup_values.land_damping_factor),
    option_row("arcade", &cfg_arcade, "Arcade Physics", no_yes, 1, 1, &setup_values.arcade),
    option_row("front_brake", &cfg_front_brake, "Front Brake", brakes, 1, 1,
               &setup_values.front_brake),
    option_row("rear_brake", &cfg_rear_brake, "Rear Brake", brakes, 0, 1, &setup_values.rear_brake),
    option_row("stop_wheelies", &cfg_stop_wheelies, "Stop Wheelies", wheelies, 0, 1),
    option_row("auto_shift", &cfg_auto_shift, "Automatic Shifting", no_yes, 1, 1,
               &setup_values.auto_shift),
    option_row("auto_dab", &cfg_auto_dab, "Dab When Stopped", no_yes, 1, 1, &setup_values.auto_dab),
    option_row("sticky_dab", &cfg_sticky_dab, "Sticky Sit/Dab", no_yes, 0, 1),
    option_row("reverse_steering", &cfg_reverse_steering, "Reversed Steering", no_yes, 1, 1),
    option_row("lean_indicator", &cfg_lean_indicator, "Lean Indicator", no_yes, 1, 1),
    setup_slider("auto_clutch_rpms", &cfg_auto_clutch_rpms, "Auto Clutch RPMs", 0, 5000, 100, 5000,
                 &setup_values.auto_clutch_rpms),
    setup_slider("brake_torque", &cfg_brake_torque, "Braking Torque (Front)", 0, 500, 10, 250,
                 &setup_values.brake_torque),
    setup_slider("rear_brake_torque", &cfg_rear_brake_torque, "Braking Torque (Rear)", 0, 500, 10,
                 250, &setup_values.rear_brake_torque),
    setup_slider("max_dab_speed", &cfg_max_dab_speed, "Max Dab Speed (MPH)", 5, 20, 1, 20,
                 &setup_values.max_dab_speed),
    setup_slider("front_sprocket_adjustment", &cfg_front_sprocket_adjustment,
                 "Countershaft Sprocket", -2, 2, 1, 0, &setup_values.front_sprocket_adjustment),
    setup_slider("rear_sprocket_adjustment", &cfg_rear_sprocket_adjustment, "Rear Sprocket", -2, 2,
                 1, 0, &setup_values.rear_sprocket_adjustment),
    setup_slider("fork_compression_adjustment", &cfg_fork_compression_adjustment,
                 "Fork Compression Damping", 0, 100, 1, 50,
                 &setup_values.fork_compression_adjustment),
    setup_slider("fork_rebound_adjustment", &cfg_fork_rebound_adjustment, "Fork Rebound Damping", 0,
                 100, 1, 50, &setup_values.fork_rebound_adjustment),
    setup_slider("fork_spring_rate_adjustment", &cfg_fork_spring_rate_adjustment,
                 "Fork Spring Rate", 0, 100, 1, 50, &setup_values.fork_spring_rate_adjustment),
    setup_slider("fork_preload_adjustment", &cfg_fork_preload_adjustment, "Fork Preload", 0, 100, 1,
                 50, &setup_values.fork_preload_adjustment),
    setup_slider("fork_oil_level_adjustment", &cfg_fork_oil_level_adjustment, "Fork Oil Level", 0,
                 100, 1, 50, &setup_values.fork_oil_level_adjustment),
    setup_slider("shock_compression_adjustment", &cfg_shock_compression_adjustment,
                 "Shock Compression Damping", 0, 100, 1, 50,
                 &setup_values.shock_compression_adjustment),
    setup_slider("shock_rebound_adjustment", &cfg_shock_rebound_adjustment, "Shock Rebound Damping",
                 0, 100, 1, 50, &setup_values.shock_rebound_adjustment),
    setup_slider("shock_spring_rate_adjustment", &cfg_shock_spring_rate_adjustment,
                 "Shock Spring Rate", 0, 100, 1, 50, &setup_values.shock_spring_rate_adjustment),
    setup_slider("shock_preload_adjustment", &cfg_shock_preload_adjustment, "Shock Preload", 0, 100,
                 1, 50, &setup_values.shock_preload_adjustment),
    setup_slider("rider_yspring", &cfg_rider_yspring, "Rider Vertical Spring", 0, 100, 1, 50,
                 &setup_values.rider_yspring),
    setup_slider("rider_ydamping", &cfg_rider_ydamping, "Rider Vertical Damping", 0, 100, 1, 50,
                 &setup_values.rider_ydamping),
    setup_slider("rider_zspring", &cfg_rider_zspring, "Rider Forward Spring", 0, 100, 1, 50,
                 &setup_values.rider_zspring),
    setup_slider("rider_zdamping", &cfg_rider_zdamping, "Rider Forward Damping", 0, 100, 1, 50,
                 &setup_values.rider_zdamping),
    setup_slider("rider_mass_distribution", &cfg_rider_mass_distribution, "Rider Mass Distribution",
                 0.33, 0.5, 0.01, 0.33, &setup_values.rider_mass_distribution),
    // The rest of "@config".
    option_row("video_mode", &cfg_video_mode, "Video Mode", nullptr, CFG_VIDEO_DEFAULT_FULLSCREEN),
    text_row("server_name", &cfg_server_name, "Server", CFG_SERVER_NAME_MAX, 1, "", 0),
    kind_row("server_name_hist", CFG_HISTORY),
    // The records' own starting values of the graphics settings are those of
    // no preset; start-up applies the Compatibility preset over them.
    slider_row("ground_detail", &cfg_ground_detail, "Ground Geometric Detail", 0, 100, 1, 50),
    slider_row("ground_texture_detail", &cfg_ground_texture_detail, "Ground Texture Levels", 0, 10,
               1, 9),
    option_row("ground_texture_dim", &cfg_ground_texture_dim, "Ground Texture Resolution", dims, 2),
    option_row("ground_mipmaps", &cfg_ground_mipmaps, "Enable Ground Mipmaps", no_yes, 1),
    option_row("render_texture", &cfg_render_texture, "Terrain Rendering Method", renders,
               CFG_RENDER_DIRECT),
    option_row("use_shader", &cfg_use_shader, "Use Shader Programs", no_yes, 1),
    slider_row("roost_density", &cfg_roost_density, "Roost Density", 0, 1000, 10, 250),
    option_row("lens_flare", &cfg_lens_flare, "Enable Lens Flares", no_yes, 1, 0,
               &scene_settings.lens_flare),
    option_row("hide_rider", &cfg_hide_rider, "Hide 1st Person Rider", no_yes, 0, 0,
               &scene_settings.hide_rider),
    option_row("rigid_camera", &cfg_rigid_camera, "Rigid 3rd person camera", no_yes, 0, 0,
               &rigid_camera),
    slider_row("model_detail", &cfg_model_detail, "Model Geometric Detail", 0, 100, 1, 50, 0,
               nullptr, nullptr, &scene_settings.model_detail),
    slider_row("model_texture_detail", &cfg_model_texture_detail, "Model Texture Detail", 0, 10, 1,
               9),
    slider_row("fov", &cfg_fov, "Field Of View", 10, 170, 1, 110, 0, nullptr, &scene_settings.fov),
    slider_row("first_person_height", &cfg_first_person_height, "1st Person Height", 0, 1, 0.03125,
               0, 0, nullptr, &scene_settings.first_person_height),
    slider_row("first_person_angle", &cfg_first_person_angle, "1st Person Angle", 0, 40, 1, 0, 0,
               nullptr, &scene_settings.first_person_angle),
    slider_row("volume", &cfg_volume, "Volume", 0, 10, 1, 10),
    option_row("playback_mode", &cfg_playback_mode, "Playback Mode", playbacks, 0),
    int_row("billboard_optimize_lookahead", &billboard_optimize_lookahead, 8,
            &scene_settings.billboard_optimize_lookahead),
    binding_row(BIND_THROTTLE),
    binding_row(BIND_FRONT_BRAKE),
    binding_row(BIND_REAR_BRAKE),
    binding_row(BIND_LEFT),
    binding_row(BIND_RIGHT),
    binding_row(BIND_CLUTCH),
    binding_row(BIND_UPSHIFT),
    binding_row(BIND_DOWNSHIFT),
    binding_row(BIND_DAB),
    binding_row(BIND_BACK_UP),
    binding_row(BIND_LEAN_FORWARD),
    binding_row(BIND_LEAN_BACKWARD),
    binding_row(BIND_PAUSE),
    binding_row(BIND_STEP),
    binding_row(BIND_REWIND),
    binding_row(BIND_SKIP),
    binding_row(BIND_PREV),
    binding_row(BIND_NEXT),
    binding_row(BIND_CONSOLE),
    binding_row(BIND_SCREENSHOT),
    // Read but never written.
    read_only(option_row("use_fbo", &cfg_use_fbo, "Use Framebuffer Objects", no_yes, 1)),
    kind_row("ground_texture_distance", CFG_IGNORED),
};
// Taken from the array itself, so it follows added or removed rows. It has to stand before
// defaults_ready, whose initializer calls cfg_defaults.
extern const int32_t cfg_setting_count = sizeof cfg_settings / sizeof cfg_settings[0];
// The records hold their defaults before any other code runs.
static const bool defaults_ready = (cfg_defaults(), true);

// A null list counts as empty, which is the state of a record whose list nobody has filled.
static int32_t choice_count(const char *const *choices) {
    int32_t n = 0;
    while (choices && choices[n])
        n++;
    return n;
}

// Resets one option record from its row. The list is settled first because both the range check on
// the position and the lookup by name work on it.
static void set_option(WidgetOption *o, const CfgSetting &s, const char *const *fallback) {
    o->label = s.label;
    const char *const *choices = s.choices ? s.choices : fallback;
    // A run-time list its owner has filled stays.
    if (s.choices || !o->names || o->count <= 0) {
        // Reached for rows with a fixed list, or when a run-time list is missing or empty. With
        // the "default" fallback the count becomes 1.
        o->names = choices;
        o->count = choice_count(choices);
    }
    // The default may lie beyond a short run-time list; it then falls back to the first choice.
    // With a one-entry list, for example, a default of 1 becomes 0.
    o->current = static_cast<int32_t>(s.def);
    if (o->current >= o->count)
        o->current = 0;
    // Comes after the numeric default so that the name has the last word; for the Bike row it
    // selects "450sxf(2011)" wherever that stands in the bike table.
    if (s.def_text)
        widget_option_set_by_name(o, s.def_text);
    o->rect = HIDDEN;
}

// Puts each setting back to its default, once during static initialization and again whenever it
// is called. Run-time lists for skins and tracks survive a later call, while their selection
// returns to the start. The copies below are refreshed through cfg_push, but the values of
// cfg_derive are not recomputed.
void cfg_defaults() {
    (void)defaults_ready;
    // Stops at the first empty table slot. The names array has one spare element that is never
    // written, so it stays null-terminated even when the table is full.
    for (int32_t i = 0; i < BIKEINFO_COUNT && bike_info_table[i]; i++)
        bike_names[i] = bike_info_table[i]->name;
    // Must happen before the loop over the rows: set_option keeps a filled list, and the default
    // bike is looked up in it by name.
    cfg_bike.names = bike_names;
    cfg_bike.count = choice_count(bike_names);
    // Clearing the names makes set_option install the two-entry fallback even if a longer mode
    // list was filled in earlier. Without this the old list would stay.
    cfg_video_mode.names = nullptr;
    for (int32_t r = 0; r < cfg_setting_count; r++) {
        const CfgSetting &s = cfg_settings[r];
        switch (s.kind) {
        case CFG_INT:
            *s.number = static_cast<int32_t>(s.def);
            break;
        // The read-but-not-written option shares this path, so it has a valid list and position
        // like the rest.
        case CFG_OPTION:
        case CFG_USE_FBO:
            set_option(s.option, s, s.option == &cfg_video_mode ? fullscreen_only : default_only);
            break;
        // The whole record is replaced, which also clears its trailing state. Note the order of
        // the initializer: value, step, min, max, where slider_row takes min, max, step, default.
        case CFG_SLIDER:
            *s.slider = WidgetSlider{s.label, s.def, s.step, s.min, s.max, HIDDEN, 0, 0};
            break;
        // Set field by field, not as a whole, to keep the buffer pointer from the record's
        // initializer.
        case CFG_TEXT:
            s.text->label = s.label;
            s.text->max_len = s.max_len;
            s.text->insert = s.insert;
            s.text->rect = HIDDEN;
            widget_text_set(s.text, s.def_text);
            // Set after the text, so the cursor ends at the start whatever position
            // widget_text_set left it in.
            s.text->cursor = 0;
            break;
        case CFG_TRACK:
            config_track = "rabbithill";
            // A list that is already filled stays, and just the selection returns to its first
            // entry.
            if (!track_setting.names || track_setting.count <= 0) {
                track_setting.names = no_track;
                track_setting.count = 1;
            }
            track_setting.label = "Track";
            track_setting.current = 0;
            track_setting.rect = HIDDEN;
            break;
        case CFG_GATE: {
            // Static because the gate records keep pointers to these labels after the call.
            // Sixteen bytes hold "Gate ", up to ten digits and the terminator.
            static char gate_labels[CFG_GATES][16];
            for (int32_t g = 0; g < CFG_GATES; g++) {
                std::snprintf(gate_labels[g], sizeof gate_labels[g], "Gate %d", g + 1);
                // One table row stands for all the gates. Position 0 selects "Empty", and labels
                // count from 1, so cfg_slot[0] shows "Gate 1".
                cfg_slot[g] = WidgetOption{gate_labels[g], gates, choice_count(gates), 0, HIDDEN};
            }
            break;
        }
        case CFG_HISTORY:
            for (int32_t h = 0; h < CFG_SERVER_HISTORY; h++) {
                // The text is emptied along with the record, so a reset also drops the remembered
                // server names.
                hist_text[h][0] = 0;
                cfg_server_hist[h] =
                    WidgetTextField{nullptr, CFG_SERVER_NAME_MAX, hist_text[h], 0, 1, HIDDEN};
            }
            break;
        // Bindings get their defaults from bind_defaults after the loop, and an ignored key has no
        // record to set.
        case CFG_BINDING:
        case CFG_IGNORED:
            break;
        }
    }
    bind_defaults();
    // The menus and the skin lists reach these settings through pointers.
    menu_track_option = &track_setting;
    menu_bike_option = &cfg_bike;
    // The addresses are of records that live for the whole run, so these pointers stay valid; the
    // menus then change the very records the table refers to.
    menu_skin_option[MENU_SKIN_RIDER] = &cfg_rider_texture;
    menu_skin_option[MENU_SKIN_HEAD] = &cfg_head_texture;
    menu_skin_option[MENU_SKIN_BIKE] = &cfg_bike_texture;
    menu_skin_option[MENU_SKIN_WHEEL] = &cfg_wheel_texture;
    // Last, because it copies the values set above; earlier it would hand old ones to the layers
    // below.
    cfg_push();
}

// Copies the current values into the variables the other layers read. Nothing here watches the
// records, so code that changes one must call this before the change shows below. Text, track,
// gate, history, binding and read-only rows are skipped.
void cfg_push() {
    for (int32_t r = 0; r < cfg_setting_count; r++) {
        const CfgSetting &s = cfg_settings[r];
        // Each kind is brought to a double first, which holds any int32_t exactly, so one set of
        // conversions serves all mirrors.
        double v = 0.0;
        if (s.kind == CFG_INT)
            v = *s.number;
        else if (s.kind == CFG_OPTION)
            v = s.option->current;
        else if (s.kind == CFG_SLIDER)
            v = s.slider->value;
        else
            continue;
        if (s.mirror_double)
            *s.mirror_double = v;
        if (s.mirror_float)
            *s.mirror_float = static_cast<float>(v);
        // The fraction is dropped, not rounded: a slider at 50.9 would arrive as 50.
        if (s.mirror_int)
            *s.mirror_int = static_cast<int32_t>(v);
    }
    // This row has no mirror in the table because its positions are mapped to named setup
    // constants. Any position other than 1 or 2 counts as No.
    int32_t sw = cfg_stop_wheelies.current;
    setup_values.stop_wheelies = sw == 1   ? SETUP_STOP_WHEELIES_YES
                                 : sw == 2 ? SETUP_STOP_WHEELIES_FRONT_ONLY
                                           : SETUP_STOP_WHEELIES_NO;
    // Position 0 is software rendering and the next two follow it, so the terrain method constants
    // must be consecutive and in the order of the choice list.
    track_render_method = TERRAIN_METHOD_SOFTWARE + cfg_render_texture.current;
}

static double clamp(double v, double lo, double hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Turns the detail settings, where more is finer, into the units of the terrain, model and texture
// code, where mostly less is finer. Neither cfg_push nor cfg_preset_apply calls this, so a change
// to a detail setting needs this call as well to take effect.
void cfg_derive() {
    // Inverse relation: detail 50 gives a threshold of 0.0025 and detail 100 half of that.
    ground_lod_threshold = static_cast<float>(0.125 / cfg_ground_detail.value);
    // The slider counts levels to keep and the result counts levels to drop: 10 gives 0 and 7
    // gives 3. The clamp keeps it within 0 to 10 if the record holds a value outside the slider's
    // range.
    ground_texture_reduction =
        static_cast<int32_t>(clamp(10.0 - cfg_ground_texture_detail.value, 0.0, 10.0));
    // Position 2 gives 32 << 2 = 128, matching the label "128x128".
    ground_texture_size = 32 << cfg_ground_texture_dim.current;
    // Detail 100 gives 0, 75 gives 0.5 and 50 gives 1. Below 50 the value passes 1 and is cubed,
    // so detail 25 goes from 1.5 to 3.375. The two branches meet at 1, so there is no jump at 50.
    double s = 0.02 * clamp(100.0 - cfg_model_detail.value, 0.0, 100.0);
    model_lod_scale = static_cast<float>(s > 1.0 ? s * s * s : s);
    // Falls in a straight line from 50 at detail 10 or less to 0 at detail 30 or more; detail 20
    // gives 25.
    model_lod_bias =
        static_cast<float>(50.0 - 50.0 * clamp((cfg_model_detail.value - 10.0) * 0.05, 0.0, 1.0));
    texture_detail = static_cast<int32_t>(clamp(10.0 - cfg_model_texture_detail.value, 0.0, 10.0));
    roost_frequency = static_cast<int32_t>(cfg_roost_density.value);
}

// Overwrites ten graphics settings and leaves the others, such as field of view, as they were. A
// value outside the table changes nothing.
void cfg_preset_apply(CfgPreset preset) {
    if (preset < 0 || preset >= CFG_PRESETS)
        return;
    const PresetColumn &p = presets[preset];
    cfg_ground_detail.value = p.ground_detail;
    cfg_ground_texture_detail.value = p.ground_texture_detail;
    cfg_ground_texture_dim.current = p.ground_texture_dim;
    cfg_ground_mipmaps.current = p.ground_mipmaps;
    cfg_render_texture.current = p.render_texture;
    cfg_use_shader.current = p.use_shader;
    cfg_model_detail.value = p.model_detail;
    cfg_model_texture_detail.value = p.model_texture_detail;
    cfg_roost_density.value = p.roost_density;
    cfg_lens_flare.current = p.lens_flare;
    // Passes on the mirrored values, here lens flare and model detail, and the rendering method.
    // Thresholds and sizes wait for cfg_derive.
    cfg_push();
}

// No chosen preset is stored; it is recognized from the settings each time. So changing one of the
// ten values by hand turns the result to custom, and changing it back restores the preset.
CfgPreset cfg_preset_current() {
    for (int32_t i = 0; i < CFG_PRESETS; i++) {
        const PresetColumn &p = presets[i];
        // Exact comparison of doubles works because cfg_preset_apply copies these same constants
        // into the sliders. Normal with its resolution set to 1 and software rendering is reported
        // as Compatibility, since then all ten values agree.
        if (cfg_ground_detail.value == p.ground_detail &&
            cfg_ground_texture_detail.value == p.ground_texture_detail &&
            cfg_ground_texture_dim.current == p.ground_texture_dim &&
            cfg_ground_mipmaps.current == p.ground_mipmaps &&
            cfg_render_texture.current == p.render_texture &&
            cfg_use_shader.current == p.use_shader && cfg_model_detail.value == p.model_detail &&
            cfg_model_texture_detail.value == p.model_texture_detail &&
            cfg_roost_density.value == p.roost_density && cfg_lens_flare.current == p.lens_flare)
            return static_cast<CfgPreset>(i);
    }
    return CFG_PRESET_CUSTOM;
}

// Takes any value: whatever lies outside the presets gets the "Custom" title in the extra last
// slot.
const char *cfg_preset_title(CfgPreset preset) {
    return preset_titles[preset >= 0 && preset < CFG_PRESETS ? preset : CFG_PRESETS];
}

// The bike layer computes the preset into its copy of the setup; the
// handling sliders take it back from there.
void cfg_apply_stability() {
    // The read-back below covers all mirrored setup sliders, including ones the stability preset
    // may not touch. Pushing first brings the copy up to date; otherwise unpushed slider changes
    // would be overwritten with old values.
    cfg_push();
    double v = cfg_stability.value;
    // Converting a NaN or infinity to an integer is undefined in C++, so such a value is taken as
    // 0.
    setup_apply_stability(std::isfinite(v) ? static_cast<int32_t>(v) : 0);
    for (int32_t r = 0; r < cfg_setting_count; r++) {
        const CfgSetting &s = cfg_settings[r];
        // The stability slider is a setup slider without a mirror, so it fails this test and keeps
        // the value the user chose. Setup options are not read back either.
        if (s.setup && s.kind == CFG_SLIDER && s.mirror_double)
            s.slider->value = *s.mirror_double;
    }
}

// Works from the currently selected bike, so cfg_bike has to be set before the call. Rider, helmet
// and wheel selections are not changed directly here.
void cfg_bike_skins_reset() {
    menu_reset_bike_skins(cfg_bike.current);
    // If no list results for this bike, a single "default" entry takes its place, so the option
    // still has something to show.
    if (!cfg_bike_texture.names || cfg_bike_texture.count <= 0) {
        cfg_bike_texture.names = default_only;
        cfg_bike_texture.count = 1;
    }
    // An old position could lie beyond the end of the new list or mean another skin there, so the
    // selection starts again at the first entry.
    cfg_bike_texture.current = 0;
}
