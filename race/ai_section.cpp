// Robot sections: the stretches between switch points of the gate sequence
// (entries below the no-switch mark), counted from the start of the race
// and mapped onto the sections of the line store. Reads the gate sequence.
#include "race/ai.h"

#include "track/gates.h"

namespace {

bool is_switch_point(int64_t p) {
    int32_t e = gates_entry_at(p);
    return e >= 0 && e < GATES_NO_SWITCH;
}

int32_t switch_points(int64_t from, int64_t to) {
    int32_t n = 0;
    for (int64_t p = from; p < to; p++)
        n += is_switch_point(p) ? 1 : 0;
    return n;
}

} // namespace

int32_t ai_section_of_gate(int32_t n) {
    if (n <= 0 || !gate_sequence)
        return 0;
    if (n < first_lap_gates || lap_gates <= 0)
        return switch_points(0, n < first_lap_gates ? n : first_lap_gates);
    int32_t laps = (n - first_lap_gates) / lap_gates;
    int32_t part = (n - first_lap_gates) % lap_gates;
    return first_lap_sections + laps * lap_sections + switch_points(n - part, n);
}

int32_t ai_table_section(int32_t s) {
    if (s < first_lap_sections || lap_sections <= 0)
        return s;
    return first_lap_sections + (s - first_lap_sections) % lap_sections;
}
