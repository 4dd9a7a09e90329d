// Bike and rider pose and drawing: the two-bone inverse kinematics of the
// rider's limbs, the foot positions (pegs, dabbing, crashed) and the bones of
// the skinned rider, computed from the physics bodies without OpenGL work so
// that the simulation can use them too; and the drawing of a whole rider with
// its bike for the scene. Reads the rider's bodies only; no state.
#pragma once

#include <cstdint>

#include <ode/ode.h>

#include "bike/bikeinfo.h"

struct Rider;

// Draw modes of bikedraw_draw_rider.
enum BikedrawMode : int32_t {
    BIKEDRAW_ORDINARY = 0,      // any rider seen from outside
    BIKEDRAW_VIEWED_HIDDEN = 1, // the viewed rider, "Hide 1st Person Rider" on
    BIKEDRAW_VIEWED_SHOWN = 2,  // the viewed rider shown (first-person body model)
};

// A rigid pose: world position and rotation (9 floats by rows, columns = axes).
struct BikedrawFrame {
    float position[3];
    float rotation[9];
};

// The nine bones of the skinned rider (order of rider_skeleton): posed pivot
// positions and the images of the model's x, y, z axes (m0..m8), with the
// joints the inverse kinematics found.
struct BikedrawBones {
    float translations[BIKEINFO_BONES][3];
    float matrices[BIKEINFO_BONES][9];
    float elbow_l[3], elbow_r[3];
    float knee_l[3], knee_r[3];
};

// Both feet of a rider in world coordinates with their dab weights (0 on the
// peg, 1 fully on the ground or crashed).
struct BikedrawFeet {
    float left[3];
    float right[3];
    float left_weight;
    float right_weight;
};

// Middle joint of a two-bone limb from root with bone lengths l1, l2 towards
// target, bent towards hint, into out. A target beyond 95 % of the reach is
// treated as lying at that distance; one nearer than |l1 - l2| gets the
// joint at its nearest reachable place; a target on the root or a hint on
// the limb's line bend in a fixed direction instead of dividing by zero.
void bikedraw_ik(float out[3], const float root[3], float l1, const float target[3], float l2,
                 const float hint[3]);
// The rider's feet: on the pegs while riding, moved to the ground beside the
// hips by the dab blend, and towards crash_feet while crashed.
BikedrawFeet bikedraw_feet(const Rider *rider);

// The pose of a physics body.
BikedrawFrame bikedraw_body_frame(dBodyID body);
// The rider body's pose for drawing: leaned towards the grips by the
// upper-body tilt when the shoulders come near them (the hip_l point keeps
// its place). The physics body is not changed.
BikedrawFrame bikedraw_rider_frame(const Rider *rider);
// Bones 0..3 (forearms, upper arms) with the rider body at pose body.
void bikedraw_pose_arms(const Rider *rider, const BikedrawFrame *body, BikedrawBones *out);
// Bones 4..7 (shins, thighs) from bikedraw_feet.
void bikedraw_pose_legs(const Rider *rider, const BikedrawFrame *body, BikedrawBones *out);
// Bone 8 (pelvis).
void bikedraw_pose_pelvis(const Rider *rider, const BikedrawFrame *body, BikedrawBones *out);
// Head position and rotation (columns = head axes): facing where the rider goes.
BikedrawFrame bikedraw_head_pose(const Rider *rider, const BikedrawFrame *body);

// ---- drawing (main thread, context current) ----

// The whole rider with its bike, normal and chrome pass, at the camera.
void bikedraw_draw_rider(Rider *rider, BikedrawMode mode, const float camera[3]);
// Pushes the modelview matrix and applies the body's pose (model to world);
// the caller pops. Returns the pose.
BikedrawFrame bikedraw_push_body(dBodyID body);
// Binds a skin texture with its normal and specular maps (0 = none) and the
// shader program that fits them.
void bikedraw_bind_skin(uint32_t texture, uint32_t normal_map, uint32_t specular_map);
// Chrome program with the skin's normal map (shaders only).
void bikedraw_bind_chrome(uint32_t normal_map);
// One robot line point as squares (inside a GL_QUADS batch).
void bikedraw_point_squares(const float point[3], const float colour[3], float height);
