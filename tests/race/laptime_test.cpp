// Lap timing on synthetic riders: laps completed, the position within the
// lap and lap times with missed positions, the crossing list's growth and
// rewind, the lap ends, and finishing after the leader.
#include "race/laptime.h"

#include <gtest/gtest.h>

#include <climits>

#include "race_fixture.h"
#include "track/gates.h"

namespace {

using race_fixture::Synthetic;

} // namespace

TEST_F(Synthetic, LapsAndLapTimes) {
    struct Case {
        std::vector<int32_t> ticks;
        int32_t laps, in_lap;
        float lap1, lap2, last;
    } cases[] = {
        {{}, 0, 0, 0, 0, 0},
        {{1100, 1200}, 0, 2, 0, 0, 0},
        {{1100, 1200, 1256}, 1, 1, 2.0f, 0, 2.0f},
        {{1100, 1200, 1256, 1300}, 1, 2, 2.0f, 0, 2.0f},
        {{1100, 1200, 1256, 1300, 1384}, 2, 1, 2.0f, 1.0f, 1.0f},
        {{1100, 1200, -1, 1300, 1384}, 2, 1, 0, 0, 0}, // a missed lap end: no times
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case &c = cases[i];
        Rider *r = add(0, "1", "kx125", c.ticks);
        EXPECT_EQ(laptime_laps_completed(r), c.laps) << i;
        EXPECT_EQ(laptime_gate_in_lap(r), c.in_lap) << i;
        EXPECT_FLOAT_EQ(laptime_lap_time(r, 1), c.lap1) << i;
        EXPECT_FLOAT_EQ(laptime_lap_time(r, 2), c.lap2) << i;
        EXPECT_FLOAT_EQ(laptime_lap_time(r, -1), c.last) << i;
        EXPECT_FLOAT_EQ(laptime_lap_time(r, 3), 0) << i;
    }
    // Without timing gates nobody has laps or lap times.
    Rider *r = add(0, "1", "kx125", {1100, 1200, 1256, 1300, 1384});
    no_gates();
    EXPECT_EQ(laptime_laps_completed(r), 0);
    EXPECT_FLOAT_EQ(laptime_lap_time(r, 1), 0);
}

TEST_F(Synthetic, RecordAndRewind) {
    Rider *r = add(0, "1", "kx125", {});
    laptime_record_gate(r, 3, 500);
    EXPECT_EQ(r->gate_ticks.count, 4);
    EXPECT_EQ(laptime_gate_tick(r, 1), -1);
    EXPECT_EQ(laptime_gate_tick(r, 3), 500);
    EXPECT_EQ(laptime_gate_tick(r, 9), -1);
    EXPECT_EQ(laptime_gate_tick(r, -1), -1);
    r->gates_passed = 4;
    r->finished = 1;
    r->incident = 1;
    laptime_rewind(r, 4);
    EXPECT_EQ(r->finished, 1);
    EXPECT_EQ(r->incident, 0);
    laptime_rewind(r, 2);
    EXPECT_EQ(r->finished, 0);
    EXPECT_EQ(r->gate_ticks.count, 2);
    EXPECT_EQ(laptime_gates_passed(r), 2);
}

TEST_F(Synthetic, FinishedAfterTheLeader) {
    // Final lap 3 ends at position 6.
    Rider *leader = add(0, "1", "kx125", {1100, 1200, 1300, 1400, 1500, 1600, 1700});
    Rider *behind = add(1, "2", "kx125", {1110, 1210, 1310, 1410, 1510, 1610});
    Rider *lapped = add(2, "3", "kx125", {1150, 1250, 1350, 1750, 1800});
    Rider *early = add(3, "4", "kx125", {1150, 1250, 1350, 1500, 1650});
    classify();
    EXPECT_EQ(laptime_check_finished(leader), 1);
    EXPECT_EQ(laptime_check_finished(behind), 0); // on its last lap
    EXPECT_EQ(laptime_check_finished(lapped), 1); // crossed a lap line after the leader
    EXPECT_EQ(laptime_check_finished(early), 0);  // its last lap line came before
    EXPECT_EQ(lapped->finished, 1);
}

TEST_F(Synthetic, LapEndsAndLapsOfPositions) {
    // The fixture's sequence has first-lap and lap parts; lap k ends at F - 1 + (k - 1) L.
    const int32_t F = first_lap_gates, L = lap_gates;
    ASSERT_GT(F, 0);
    ASSERT_GT(L, 0);
    for (int32_t k = 1; k <= 5; k++) {
        EXPECT_EQ(laptime_lap_end(k), F - 1 + (k - 1) * L) << k;
        // passing the lap's last position completes it, one short does not
        EXPECT_EQ(laptime_laps_of(laptime_lap_end(k) + 1), k) << k;
        EXPECT_EQ(laptime_laps_of(laptime_lap_end(k)), k - 1) << k;
    }
    EXPECT_EQ(laptime_laps_of(0), 0);
    EXPECT_EQ(laptime_laps_of(-5), 0);
    // a far lap does not wrap around
    EXPECT_EQ(laptime_lap_end(INT32_MAX), INT32_MAX);
    EXPECT_GT(laptime_laps_of(INT32_MAX), 0);
}
