// Lap timing over the gate sequence: the crossing list of each rider, laps
// completed, lap times and the finished test against the leader.
// Reads the loaded track's gate sequence and the classification.
#include "race/laptime.h"

#include "bike/rider.h"
#include "race/race.h"
#include "race/results.h"
#include "track/gates.h"

namespace {

// These three tests must hold before any lap arithmetic here, because it divides by lap_gates.
bool have_gates() {
    return timing_gate_count > 0 && gate_sequence && lap_gates > 0;
}

int32_t *ticks_of(const Rider *r) {
    return static_cast<int32_t *>(r->gate_ticks.data);
}

} // namespace

int32_t laptime_gates_passed(const Rider *r) {
    return r->gates_passed;
}

int32_t laptime_gate_tick(const Rider *r, int32_t n) {
    // The list can be shorter than gates_passed, as laptime_rewind may set that beyond it; such
    // positions read as missed.
    if (n < 0 || n >= r->gate_ticks.count || !r->gate_ticks.data)
        return LAPTIME_MISSED;
    return ticks_of(r)[n];
}

void laptime_record_gate(Rider *r, int32_t n, int32_t tick) {
    if (n < 0)
        return;
    if (!r->gate_ticks.data)
        util_grow_init(&r->gate_ticks, sizeof(int32_t));
    const int32_t missed = LAPTIME_MISSED;
    // With 3 entries and n = 5, -1 is appended at 3, 4 and 5, and the tick then overwrites the
    // last. Returning on a failed append keeps the write below inside the list.
    while (r->gate_ticks.count <= n)
        if (!util_grow_append(&r->gate_ticks, &missed))
            return;
    ticks_of(r)[n] = tick;
}

void laptime_rewind(Rider *r, int32_t n) {
    if (n < 0)
        n = 0;
    // Must run before gates_passed is overwritten below.
    if (n < r->gates_passed)
        r->finished = 0;
    if (r->gate_ticks.count > n)
        r->gate_ticks.count = n;
    r->gates_passed = n;
    r->incident = 0;
}

int32_t laptime_laps_of(int32_t g) {
    if (!have_gates() || g < first_lap_gates)
        return 0;
    // With first_lap_gates 5 and lap_gates 6, g = 5 to 10 gives 1 lap and g = 11 gives 2.
    return (g - first_lap_gates) / lap_gates + 1;
}

int32_t laptime_laps_completed(const Rider *r) {
    return laptime_laps_of(r->gates_passed);
}

int32_t laptime_gate_in_lap(const Rider *r) {
    if (!have_gates())
        return 0;
    int32_t g = r->gates_passed;
    if (g < first_lap_gates)
        return g;
    // Runs from 1 to lap_gates, as the crossing that ends a lap counts as 1 of the next: with 5
    // and 6 gates, g = 5 gives 1, g = 10 gives 6, g = 11 gives 1.
    return (g - first_lap_gates) % lap_gates + 1;
}

int32_t laptime_lap_end(int32_t k) {
    // Widened to 64 bits so that a large k saturates instead of overflowing.
    int64_t e = int64_t(first_lap_gates) - 1 + int64_t(k - 1) * lap_gates;
    return e > INT32_MAX ? INT32_MAX : static_cast<int32_t>(e);
}

float laptime_lap_time(const Rider *r, int32_t n) {
    if (!have_gates())
        return 0;
    int32_t c = laptime_laps_completed(r);
    if (n < 0)
        n = c;
    if (n <= 0 || n > c)
        return 0;
    // Lap 1 has no earlier lap end to start from. Ticks are 1/128 second, so 11520 of them make 90
    // s.
    int32_t start = n == 1 ? gate_drop_tick : laptime_gate_tick(r, laptime_lap_end(n - 1));
    int32_t end = laptime_gate_tick(r, laptime_lap_end(n));
    if (start == LAPTIME_MISSED || end == LAPTIME_MISSED)
        return 0;
    return static_cast<float>(end - start) * (1.0f / 128.0f);
}

int laptime_check_finished(Rider *r) {
    if (r->finished)
        return 1;
    if (!have_gates() || classification_count <= 0)
        return 0;
    const Rider *leader = rider_slots[classification[0].slot];
    if (!leader)
        return 0;
    // Last position of the final lap: with 5 and 6 gates and final_lap 3 it is 5 + 12 - 1 = 16.
    int64_t e =
        final_lap == 0 ? 0 : int64_t(first_lap_gates) + int64_t(lap_gates) * (final_lap - 1) - 1;
    if (leader->gates_passed <= e)
        return 0;
    int32_t d = laptime_gate_tick(leader, static_cast<int32_t>(e));
    if (d == LAPTIME_MISSED)
        return 0;
    int32_t g = r->gates_passed;
    // The last lap line this rider crossed, or position 0 during the first lap: g = 20 gives 5 + 6
    // * 2 - 1 = 16.
    int32_t last_end = g < first_lap_gates
                           ? 0
                           : first_lap_gates + lap_gates * ((g - first_lap_gates) / lap_gates) - 1;
    int32_t h = laptime_gate_tick(r, last_end);
    // A missed line reads as -1 and so counts as not finished. The leader compares equal on its
    // own final line and passes.
    if (h < d)
        return 0;
    r->finished = 1;
    return 1;
}
