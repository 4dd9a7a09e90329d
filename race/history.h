// Remote rider history: the last 128 version-5 frames of each slot stamped
// with the race tick they describe, and the frame of any tick interpolated
// from them. Filled by the network client; read by the race step and online
// demo recording. Owns its rings for the whole run. Depends on the frame codec.
#pragma once

#include <cstdint>

#include "assets/util.h"
#include "bike/frame.h"

constexpr int HISTORY_LENGTH = 128;

// The last frames of every slot: written only by the history module
// (history_clear, history_append).
extern uint8_t history_frames[UTIL_RIDER_SLOTS][HISTORY_LENGTH][FRAME_V5_SIZE];
extern int32_t history_ticks[UTIL_RIDER_SLOTS][HISTORY_LENGTH]; // -1 = empty
extern int32_t history_newest[UTIL_RIDER_SLOTS];

// Empties every ring (all ticks -1, newest 0).
void history_clear();
// Appends a frame for tick to slot's ring; nothing when the newest entry
// already has that tick.
void history_append(int32_t slot, const uint8_t frame[FRAME_V5_SIZE], int32_t tick);
// The slot's state at tick t: interpolated, the nearest entry, or the
// rider's current state (39 zero bytes without a rider).
void history_frame_at_tick(int32_t slot, uint8_t out[FRAME_V5_SIZE], int32_t t);
// out = the frame between a and b at fraction f (0 <= f < 1).
void history_interpolate_frame(uint8_t out[FRAME_V5_SIZE], const uint8_t a[FRAME_V5_SIZE],
                               const uint8_t b[FRAME_V5_SIZE], float f);
