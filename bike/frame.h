// Rider frames: the packed state of one rider at one tick (39 bytes in
// version 5, the only one written; 26 bytes in version 4, still read), its
// encoder and decoder, and the helpers that move remote riders between
// frames. Frames are scaled to the loaded terrain's box. No state of its own.
#pragma once

#include <cstdint>

struct Rider;

constexpr int FRAME_V5_SIZE = 39;
constexpr int FRAME_V4_SIZE_BYTES = 26;
constexpr int FRAME_VERSION_WRITTEN = 5;

// Bytes per rider of a version-4 frame (a constant of the frame codec).
extern const int32_t frame_v4_size;

// Writes the version-5 frame of the rider's current state (only read).
void frame_encode(const Rider *rider, uint8_t out[FRAME_V5_SIZE]);
// Rebuilds all seven bodies of the rider from a frame of version 4 (any other
// version is read as 5). With n > 0 and race_tick above 0 every body's
// velocities become the motion from the previous pose over n ticks.
void frame_decode(Rider *rider, const uint8_t *frame, int32_t version, int32_t n);
// Bytes per rider of a frame version: 26 for 4, 39 for 5, 0 for any other.
int32_t frame_get_size(int32_t version);

// Angular velocity (rad/s) that turns orientation q0 (w, x, y, z) into q1 in
// one tick; (0, 0, 0) when they give the same axes.
void frame_rotation_between(const float q0[4], const float q1[4], float out[3]);

// Moves a remote rider's bodies n ticks forward from their last decoded
// positions along the frame body's velocity, lifted out of the ground.
void rider_extrapolate(Rider *rider, int32_t n);
// Keep / put back the linear and angular velocities of the seven bodies
// (saved_linear, saved_angular) across the world step.
void rider_save_velocities(Rider *rider);
void rider_restore_velocities(Rider *rider);
