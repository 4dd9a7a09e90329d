// Bike and rider pose: the two-bone inverse kinematics of the rider's limbs
// and the foot positions (pegs, dabbing, crashed), computed from the physics
// bodies without any OpenGL work so that the simulation can use them too.
// Reads the rider's bodies only; no state.
#pragma once

struct Rider;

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
