// Scene drawing: the whole 3D picture of one frame from a camera (projection,
// sky box, fog, terrain, light, bikes, statues, depth-sorted billboards,
// ghost bikes, lens flares) and the first-person camera from a physics body.
// Owns the per-frame camera and statistics globals below for the whole run;
// reads the loaded track; riders and race state come through the hooks.
#pragma once

#include <cstdint>

#include <ode/ode.h>

#include "assets/util.h"

struct Statue;

constexpr float SCENE_NEAR = 0.25f;               // near plane, feet
constexpr float SCENE_FAR = 5000.0f;              // far plane, feet
constexpr float SCENE_SKY_SCALE = 2886.0f;        // sky box half side, inside the far plane
constexpr int32_t SCENE_SLOTS = UTIL_RIDER_SLOTS; // rider slots the hooks are asked about
constexpr int32_t SCENE_KEY_BIAS = 1 << 24;       // added to every billboard depth key
constexpr float SCENE_KEY_SCALE = 1024.0f;        // depth key units per foot
constexpr float SCENE_ALPHA_REF = 0.75f;          // alpha test reference of opaque passes
constexpr int32_t SCENE_FLARE_WHITE = 223;        // a flare's pixel must be brighter than this
constexpr float SCENE_FLARE_INFINITE_DEPTH = 0.4f;

// Settings the scene reads; the front end copies its settings here (the
// defaults are the built-in ones).
struct SceneSettings {
    float fov;                 // "Field Of View", degrees
    float first_person_height; // 0..1
    float first_person_angle;  // degrees
    int32_t lens_flare;        // "Enable Lens Flares" (No 0, Yes 1)
    float ghost_fade_distance; // feet
    int32_t hide_rider;        // "Hide 1st Person Rider" (No 0, Yes 1)
    int32_t billboard_optimize_lookahead;
    int32_t model_detail; // 0..100
    int32_t fugly_mode;   // "--fugly": no sky box, the colour buffer is cleared
    int32_t print_orientation;
    int32_t verbosity;
};
extern SceneSettings scene_settings;

// Camera and frame statistics (main thread only). camera_pos is the model
// drawing's (assets/model.h); the camera, the view and the counters are
// written by the scene drawing (the counters set to 0 by scene_draw_world,
// texture binds of other drawing modules counted through
// scene_count_texture_bind). model_alpha and listener_velocity are driven from
// above: the front end's camera sets them for each view.
extern float camera_matrix[9]; // rows; columns = right, up, back axes
extern float view_half_width;  // half extents of the view at depth 1
extern float view_half_height;
extern float model_alpha;          // material alpha of bikes and statues (1 but for ghosts)
extern float listener_velocity[3]; // camera velocity for the engine sound's Doppler shift
extern int32_t billboards_drawn;
extern int32_t texture_binds;

// Race state read for the starter, the lap board and the flaggers.
struct SceneRaceInfo {
    int32_t race_tick;
    int32_t ready_tick;
    int32_t leader_gates; // gates passed by the first classification entry (0 when none)
    int32_t final_lap;
    int32_t halfway_lap;
    int32_t incident_count;                  // entries used in incident_positions
    int64_t incident_positions[SCENE_SLOTS]; // gates passed by riders with an incident
};
// Which riders a call of scene_riders_hook draws.
enum SceneRiderPass : int32_t {
    SCENE_RIDERS_OPAQUE = 0, // fade 1, drawn before the statues
    SCENE_RIDERS_GHOSTS = 1, // fade below 1, drawn see-through after the billboards
};
// Hooks installed by the upper layers at start-up (NULL = none):
// fills the race state (without it the billboards stay as they are);
extern void (*scene_race_info_hook)(SceneRaceInfo *out);
// draws the riders of one pass with the light and depth state of that step of
// the frame; viewed_slot -1 draws every bike as an ordinary rider.
extern void (*scene_riders_hook)(SceneRiderPass pass, int32_t viewed_slot, const float camera[3]);

// the robot lines shown with verbosity 2: line i (0, 1, ...) of the
// first-lap sections, its points as x, y, z at the start of every stride
// floats; returns the point count, or -1 past the last line.
extern int32_t (*scene_robot_line_hook)(int32_t i, const float **points, int32_t *stride);

// Viewport and projection for a window of width x height pixels; keeps the
// half extents in view_half_width and view_half_height.
void scene_set_projection(float width, float height);
// Half extents at depth 1 for a field of view of fov degrees (no GL).
void scene_view_extents(float fov, float width, float height, float *half_width,
                        float *half_height);
// The frame from a camera (position, rotation by rows), viewed_slot 0..159 or -1.
// Uses the window size of the last scene_set_projection.
void scene_draw_world(const float position[3], const float rotation[9], int32_t viewed_slot);
// First-person camera from a physics body, then scene_draw_world.
void scene_draw_from_body(dBodyID body, int32_t viewed_slot);
// First-person eye (world) and view rotation of a body, without drawing.
void scene_body_camera(dBodyID body, float eye[3], float rotation[9]);
void scene_draw_statues(const float camera[3]);
void scene_draw_statue(Statue *statue, const float camera[3], int chrome_pass);
void scene_draw_lens_flares(const float camera[3], const float rotation[9]);
// Linear depth 0 (near) .. 1 (far) of a depth-buffer value.
float scene_depth_to_linear(float z);
// 1 when models are drawn with the shader programs (fragment shaders and a
// second texture unit).
int scene_shaders_on();
// Binds tex on texture unit 1 or 2 and enables it, or disables the unit for
// tex 0 (texture unit 0 is active afterwards); counts the bind.
void scene_bind_unit(int32_t unit, uint32_t tex);

// Counts one texture bind of a drawing module outside the scene (the bikes).
void scene_count_texture_bind();

// ---- frame steps, also used by the tests (no GL unless stated) ----

// Animates the starter, lap board and flaggers from the race state.
void scene_animate_track(const SceneRaceInfo *info);
// Ghost fade of a rider d feet from the player with fade distance g:
// 0 within g/2, 1 from g on.
float scene_ghost_fade(float d, float g);
// Depth key of a point at depth (view axis . position), feet.
int32_t scene_depth_key(float depth);
// Fills billboard_order with the visible billboards, farthest first, for the
// back axis v and camera position; batches textures with the lookahead.
// Returns the number listed (the list ends with -1).
int32_t scene_sort_billboards(const float v[3], const float camera[3], int32_t lookahead);
// Draws the sorted billboards (GL).
void scene_draw_billboards(const float rotation[9], const float camera[3]);
