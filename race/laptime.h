// Lap timing: the gate-sequence positions a rider has passed with their
// crossing ticks, and what follows from them (laps completed, lap times,
// finishing). The lists live in each Rider; this module keeps no state.
// Depends on the track's gate sequence and the race clock.
#pragma once

#include <cstdint>

struct Rider;

// Tick stored for a position that was skipped.
constexpr int32_t LAPTIME_MISSED = -1;

// Positions passed so far.
int32_t laptime_gates_passed(const Rider *rider);
// Crossing tick at position n; -1 when n < 0, beyond the list or missed.
int32_t laptime_gate_tick(const Rider *rider, int32_t n);
// Stores a crossing at position n (n >= 0), filling skipped positions with
// -1; dropped when the list cannot grow.
void laptime_record_gate(Rider *rider, int32_t n, int32_t tick);
// Back to n positions passed: the list cut to at most n entries, incident
// cleared, finished cleared when n is below the positions passed.
void laptime_rewind(Rider *rider, int32_t n);
// Laps completed; 0 without timing gates.
int32_t laptime_laps_completed(const Rider *rider);
// Laps completed by a rider that has passed g positions.
int32_t laptime_laps_of(int32_t g);
// Position within the current lap (0 without timing gates).
int32_t laptime_gate_in_lap(const Rider *rider);
// Time of lap n in seconds (n < 0: the last completed lap); 0 for a lap not
// completed, lap 0, a missed end or no timing gates. Lap 1 starts at the drop.
float laptime_lap_time(const Rider *rider, int32_t n);
// Gate-sequence position at which lap k (k >= 1) ends.
int32_t laptime_lap_end(int32_t k);
// 1 once the rider has finished: it crossed a lap line after the leader
// crossed the line of the final lap. Sets the rider's finished flag.
int laptime_check_finished(Rider *rider);
