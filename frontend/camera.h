// Cameras of the main loop: the chase camera that follows the viewed bike
// (orbited, zoomed and raised by the riding keys while another rider is
// watched) and the free-flying camera, both kept clear of the smoothed
// ground; and the scene hooks through which the scene draws the riders and
// reads the race. Camera state lives for the whole run.
#pragma once

#include <cstdint>

struct Rider;

constexpr float CAMERA_CHASE_DISTANCE = 10.0f; // feet behind the player's bike
constexpr float CAMERA_CHASE_HEIGHT = 5.0f;    // feet above the target and the ground
constexpr float CAMERA_GROUND_RADIUS = 10.0f;  // radius of the smoothed ground height
constexpr float CAMERA_MIN_ORBIT_DISTANCE = 0.25f;
constexpr float CAMERA_FREE_CLEARANCE = 2.0f; // feet the free camera keeps above the ground
constexpr float CAMERA_FREE_MAX_SPEED = 100.0f;
constexpr float CAMERA_FREE_ACCEL = 80.0f; // ft/s^2
constexpr float CAMERA_FREE_COAST = 60.0f; // ft/s^2 lost without input

// The chase camera's orbit around another rider.
struct ChaseOrbit {
    float angle;    // radians
    float distance; // feet
    float height;   // feet
};

struct FreeCam {
    float yaw, pitch; // radians
    float x, y, z;    // feet
    float yaw_rate, pitch_rate;
    float speed; // ft/s
};

// A placed camera: position and rotation (9 floats by rows; columns right, up, back).
struct CameraView {
    float position[3];
    float rotation[9];
};

// What the free camera may track: the viewed rider's frame body.
struct CameraTarget {
    float position[3];
    float velocity[3];
};

// The cameras' state: written by the camera module; chase_center is copied
// by the front end's start-up from its options ("--chase-center"),
// rigid_camera by the settings (cfg_push).
extern float chase_center[3]; // target point in the frame body's coordinates
extern ChaseOrbit chase_orbit;
extern FreeCam free_cam;
extern int32_t rigid_camera; // "Rigid 3rd person camera" (No 0, Yes 1)

// Smoothed terrain height around (x, z) within radius r (cells up to r count
// fully, falling to nothing one cell further); 0 without a terrain.
float camera_ground_height(float x, float z, float r);

// Per tick (control totals indexed by the rider-control numbers):
// the chase orbit while another rider is watched;
void camera_chase_orbit_step(ChaseOrbit *orbit, const float *totals);
// the free camera; target NULL when nothing is tracked, paused stops the
// tracked motion from counting.
void camera_free_step(FreeCam *cam, const float *totals, const CameraTarget *target, bool paused);

// Per frame: the free camera's view;
CameraView camera_free_view(const FreeCam *cam);
// the chase view of target point p with the frame body's back axis and
// velocity: behind the heading or the path when local, else on the orbit;
CameraView camera_chase_view(const float p[3], const float back_axis[3], const float velocity[3],
                             bool local, bool rigid, const ChaseOrbit *orbit);
// the chase view of a rider (target at chase_center of its frame body).
CameraView camera_chase_rider(Rider *rider, bool local);
// A camera at position looking at target without roll.
void camera_look_at(const float position[3], const float target[3], float rotation[9]);
// The free camera 5 feet above a rider's frame body (race start).
void camera_place_free_above(Rider *viewed);

// Installs the scene's riders and race hooks and the race-start hook that
// places the free camera.
void camera_install_scene_hooks();

// The main loop's use of the cameras, by screen mode (ViewMode of main.h):
// per tick while another rider is watched and no menu is shown, the chase
// orbit (VIEW_CHASE) or the free camera motion (VIEW_FREE);
void camera_tick(int32_t view_mode, const float *totals, bool paused);
// per drawn frame after scene_set_projection: the scene of the screen mode
// (rider, chase or free view); 0 when the mode draws no scene.
int camera_draw_view(int32_t view_mode);
