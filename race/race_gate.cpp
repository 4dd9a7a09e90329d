// Gate crossing: detects the crossing of the next timing gates of the gate
// sequence by a rider's front wheel, records the crossing tick, counts laps
// and decides when the rider has finished. The robots' line bookkeeping at
// the gates is handed to the robot layer. Reads the track's timing gates.
#include "race/race.h"

#include "bike/rider.h"
#include "race/ai.h"
#include "race/laptime.h"
#include "race/results.h"
#include "track/gates.h"

namespace {

constexpr int32_t PATH_SAMPLE_TICKS = 32;
constexpr int CANDIDATES = 5;
constexpr int32_t candidate_offsets[CANDIDATES] = {-3, -2, 0, 1, 2};

bool crosses(const Rider *r, int32_t n) {
    int32_t e = gates_entry_at(n);
    if (e >= GATES_NO_SWITCH)
        e -= GATES_NO_SWITCH;
    if (e < 0 || e >= timing_gate_count)
        return false;
    const TimingGate &g = timing_gate_list[e];
    const dReal *p = dBodyGetPosition(r->body[RIDER_FRONT_WHEEL]);
    float dx = static_cast<float>(p[0]) - g.centre[0];
    float dz = static_cast<float>(p[2]) - g.centre[2];
    return dx * dx + dz * dz <= g.radius * g.radius &&
           dx * g.direction[0] + dz * g.direction[2] >= 0;
}

bool ends_lap(int32_t n) {
    int32_t k = n - (first_lap_gates - 1);
    return k >= 0 && k % lap_gates == 0;
}

// The position crossed this tick, or -1; *which is its candidate offset.
int32_t find_crossing(const Rider *r, int32_t *which) {
    bool missed = false;
    for (int32_t i : candidate_offsets) {
        int32_t n = r->gates_passed + i;
        if (n < 0)
            continue;
        bool no_tick = laptime_gate_tick(r, n) == LAPTIME_MISSED;
        if (no_tick)
            missed = true;
        bool crossed = crosses(r, n);
        if (crossed && (missed || i >= 0)) {
            *which = i;
            return n;
        }
        if (!crossed && ends_lap(n) && no_tick)
            return -1;
    }
    return -1;
}

void lap_end(Rider *r) {
    int32_t done = r->gates_passed - first_lap_gates;
    if (done < 0 || done % lap_gates != 0)
        return;
    int32_t H = final_lap;
    int64_t f = H == 0 ? 0 : int64_t(first_lap_gates) + int64_t(lap_gates) * (H - 1) - 1;
    const Rider *leader = classification_count > 0 ? rider_slots[classification[0].slot] : nullptr;
    int32_t leader_gates = leader ? leader->gates_passed : 0;
    int32_t laps = done / lap_gates + 1;
    if (f >= leader_gates && laps < H)
        return;
    r->finished = 1;
    if (r->personality != 0)
        ai_gate_finished(r);
}

} // namespace

int race_gate_update(Rider *r) {
    if (timing_gate_count <= 0 || !gate_sequence || lap_gates <= 0 || r->finished)
        return 0;
    if (r->personality == 0 && race_tick % PATH_SAMPLE_TICKS == 0)
        ai_gate_record_path(r);
    if (r->incident == 1) {
        r->incident = 2;
        if (r->personality != 0)
            ai_gate_crash(r);
    }
    int32_t which = 0;
    int32_t n = find_crossing(r, &which);
    if (n < 0)
        return 0;
    if (r->incident != 0)
        r->learn_crashed |= 1 << (ai_section_of_gate(r->gates_passed) % 2);
    r->gates_passed = n;
    laptime_record_gate(r, n, race_tick);
    int32_t e = gates_entry_at(n);
    if (e >= 0 && e < GATES_NO_SWITCH)
        ai_gate_switch_point(r, n, which);
    r->gates_passed = n + 1;
    lap_end(r);
    results_update();
    r->incident = 0;
    return 1;
}
