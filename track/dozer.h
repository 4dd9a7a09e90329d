// Terrain-shaping vehicle: a small bulldozer of nine physics bodies (eight
// powered wheels with skid steering and a chassis) whose blade cuts, fills or
// smooths the terrain and repaints the ground tiles it disturbs. Nothing in
// the game creates one; the record is the caller's from dozer_create to
// dozer_destroy. Depends on ODE and the Terrain.
#pragma once

#include <cstdint>

#include <ode/ode.h>

struct Terrain;

constexpr int DOZER_WHEELS = 8;
constexpr int DOZER_BODIES = DOZER_WHEELS + 1; // the chassis is the last
constexpr int DOZER_CHASSIS = DOZER_WHEELS;
constexpr float DOZER_WIDTH = 10.0f;  // feet, wheel track
constexpr float DOZER_LENGTH = 10.0f; // feet, first to last wheel pair
constexpr float DOZER_HEIGHT = 5.0f;  // feet, of the chassis box
constexpr float DOZER_START_HEIGHT = 2.0f;
constexpr float DOZER_WHEEL_HEIGHT = 1.0f;
constexpr float DOZER_WHEEL_RADIUS = 1.0f;
constexpr float DOZER_CHASSIS_MASS = 7.8125f; // slugs
constexpr float DOZER_MOTOR_FORCE = 10000.0f;
constexpr float DOZER_SLIDE_SLOPE = 0.5f; // height per cell at which slid material settles
constexpr int DOZER_SMOOTH_RADIUS = 10;   // samples around the blade averaged when smoothing
constexpr float DOZER_TICK = 1.0f / 128.0f;

enum DozerBladeMode : int32_t {
    DOZER_BLADE_CUT = 0, // also any value other than fill and smooth
    DOZER_BLADE_FILL = 2,
    DOZER_BLADE_SMOOTH = 3,
};

struct TerrainVehicle {
    dBodyID bodies[DOZER_BODIES]; // 0..7 wheels (even left, odd right), 8 the chassis
    dJointID hinges[DOZER_WHEELS];
    float steer;
    float blade_height; // -1..1, feet relative to the ground under the chassis
    float blade_target;
    float blade_rate; // per second
    int32_t blade_mode;
    float last_position[3]; // chassis position at the last blade update
};

// The one vehicle of the game: NULL throughout (nothing creates one).
extern TerrainVehicle *dozer;

// Creates the bodies in world at their start places (no rotation, no
// velocity), the chassis mass and the eight wheel hinges (axis x); NULL when
// the record cannot be allocated.
TerrainVehicle *dozer_create(dWorldID world);
// Destroys the bodies and joints and frees the record (NULL is ignored).
void dozer_destroy(TerrainVehicle *v);
// Back to the start places without velocity; blade at 0.5, controls cleared.
void dozer_reset(TerrainVehicle *v);
// Moves every body by the offset.
void dozer_translate(TerrainVehicle *v, float dx, float dy, float dz);
// Wheel motors: v - steer on the left, v + steer on the right (rad/s);
// positive v drives forward (the chassis's -z).
void dozer_set_drive(TerrainVehicle *v, float speed);
void dozer_set_steer(TerrainVehicle *v, float steer);
void dozer_set_blade_rate(TerrainVehicle *v, float rate);
void dozer_set_blade_mode(TerrainVehicle *v, int32_t mode);
void dozer_set_control(TerrainVehicle *v, float blade_target);
// Moves the blade toward its target by half the chassis's travel of this tick
// over 7 ft per unit, adds tick * blade_rate and clamps to -1..1.
void dozer_update_blade(TerrainVehicle *v);
// The chassis body.
dBodyID dozer_body(const TerrainVehicle *v);
// Wheel contacts with the terrain for one world step (joints in group).
void dozer_collide(TerrainVehicle *v, const Terrain *t, dWorldID world, dJointGroupID group);

// Paints tile square (x, z) with tile and fixes the shared corners of its
// eight neighbours.
void dozer_paint_tile(Terrain *t, int32_t x, int32_t z, int32_t tile);
// Square (x, z) with the corners named by bits showing tile: becomes the
// first tile whose transition code has those four corners; stays as it was
// when none has.
void dozer_set_tile_corners(Terrain *t, int32_t x, int32_t z, int32_t tile, uint32_t bits);
// Slides amount of material from sample (x, z) downhill, stepping along the
// signs of direction (x, z), and deposits it at the first sample whose slope
// to the lower neighbour is at most DOZER_SLIDE_SLOPE per cell (with first 1
// never at the starting sample), or at the grid's edge. 1 with the deposit
// sample in out_x, out_z (either may be NULL); 0 when nothing was stored
// (deform_locked, or a start outside the grid).
int dozer_slide_material(Terrain *t, int32_t x, int32_t z, const float direction[2], float amount,
                         int first, int32_t *out_x, int32_t *out_z);
// One blade step on t: cut (material above the blade slid forward, tile 0
// painted under cut squares), fill (material slid under the blade up to its
// level) or smooth (21 x 21 average), then the touched samples re-shaded.
void dozer_apply_blade(TerrainVehicle *v, Terrain *t);
