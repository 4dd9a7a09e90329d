// Small float helpers shared by the simulation and drawing code: clamping,
// the dot product of two 3-vectors and pi in single precision. Header only,
// no state; the same expressions everywhere so every copy gives the same bits.
#pragma once

constexpr float MATH_PI_F = 3.14159265f;

// v clamped to lo..hi; NaN becomes lo.
inline float math_clampf(float v, float lo, float hi) {
    if (!(v >= lo))
        return lo;
    return v > hi ? hi : v;
}

// v clamped to 0..1; NaN becomes 0.
inline float math_clamp01(float v) {
    return math_clampf(v, 0.0f, 1.0f);
}

inline float math_dot3(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
