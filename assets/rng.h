// The game's random numbers: one MT19937 generator, seeded by the race start.
// Its state is static and used on the main thread only.
#pragma once

#include <cstdint>

// Words of generator state.
constexpr int RNG_STATE_WORDS = 624;

// The standard MT19937 initialisation from seed; the next rng_next starts a
// new pass at word 0.
void rng_seed(uint32_t seed);
// The next output of the standard MT19937 sequence; twists one state word per
// call, so every call costs the same.
uint32_t rng_next();
