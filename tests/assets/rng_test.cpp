// Tests of the MT19937 generator against the standard library's reference
// engine, across the boundaries of the 624-word passes.
#include "assets/rng.h"

#include <gtest/gtest.h>

#include <random>

TEST(Rng, MatchesReferenceForSeveralSeeds) {
    for (uint32_t seed : {0u, 1u, 42u, 5489u, 19650218u, 0x80000000u, 0xffffffffu}) {
        std::mt19937 reference(seed);
        rng_seed(seed);
        for (int i = 0; i < RNG_STATE_WORDS * 3 + 7; i++)
            ASSERT_EQ(rng_next(), reference()) << "seed " << seed << " output " << i;
    }
}

TEST(Rng, ReseedMidPassStartsAfresh) {
    rng_seed(7);
    for (int i = 0; i < RNG_STATE_WORDS + 100; i++)
        rng_next();
    rng_seed(7);
    std::mt19937 reference(7);
    for (int i = 0; i < RNG_STATE_WORDS * 2; i++)
        ASSERT_EQ(rng_next(), reference()) << i;
}

TEST(Rng, KnownOutput) {
    // The 10000th output of the reference generator with its default seed.
    rng_seed(5489u);
    uint32_t v = 0;
    for (int i = 0; i < 10000; i++)
        v = rng_next();
    EXPECT_EQ(v, 4123659995u);
}
