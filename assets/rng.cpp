// The game's MT19937 generator. The state is twisted one word per call, in
// place, so every call costs the same; outputs equal the reference generator's.
#include "assets/rng.h"

static constexpr int SHIFT_WORDS = 397;
static constexpr uint32_t MATRIX_A = 0x9908b0dfu;
static constexpr uint32_t UPPER_MASK = 0x80000000u;
static constexpr uint32_t LOWER_MASK = 0x7fffffffu;
// The reference generator's seed when nothing has seeded it.
static constexpr uint32_t DEFAULT_SEED = 5489u;

static struct {
    uint32_t rng_state[RNG_STATE_WORDS];
    int32_t rng_index;
    bool seeded;
} rng;

void rng_seed(uint32_t seed) {
    rng.rng_state[0] = seed;
    for (int i = 1; i < RNG_STATE_WORDS; i++) {
        uint32_t prev = rng.rng_state[i - 1];
        rng.rng_state[i] = 1812433253u * (prev ^ (prev >> 30)) + uint32_t(i);
    }
    rng.rng_index = 0;
    rng.seeded = true;
}

uint32_t rng_next() {
    if (!rng.seeded)
        rng_seed(DEFAULT_SEED);
    int k = rng.rng_index;
    uint32_t *mt = rng.rng_state;
    uint32_t y = (mt[k] & UPPER_MASK) | (mt[(k + 1) % RNG_STATE_WORDS] & LOWER_MASK);
    mt[k] = mt[(k + SHIFT_WORDS) % RNG_STATE_WORDS] ^ (y >> 1) ^ ((y & 1u) ? MATRIX_A : 0u);
    rng.rng_index = (k + 1) % RNG_STATE_WORDS;
    y = mt[k];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}
