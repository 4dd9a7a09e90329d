// Small float helpers shared by the rider physics files (rphys_*.cpp only):
// clamping, dot products and copies of the physics library's double vectors
// and body poses into single precision.
#pragma once

#include <ode/ode.h>

// v clamped to lo..hi; NaN becomes lo.
inline float rphys_clamp(float v, float lo, float hi) {
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

inline float rphys_dot3(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

inline void rphys_to_float(const dReal *v, float out[3]) {
    for (int k = 0; k < 3; k++)
        out[k] = static_cast<float>(v[k]);
}

// Position and rotation (nine floats by rows) of a body.
inline void rphys_body_pose(dBodyID b, float pos[3], float rot[9]) {
    rphys_to_float(dBodyGetPosition(b), pos);
    const dReal *R = dBodyGetRotation(b);
    for (int k = 0; k < 3; k++)
        for (int c = 0; c < 3; c++)
            rot[3 * k + c] = static_cast<float>(R[4 * k + c]);
}
