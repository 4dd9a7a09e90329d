// Timing gates: reads and writes a track's "timing_gates" file (start slots,
// gates, first-lap and normal-lap sequences), adds the start-gate statues and
// counts the robot switch points. The data lives while a track is loaded.
#include "track/gates.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/mathutil.h"
#include "kobl/kobl.h"
#include "track/statue.h"
#include "track/track.h"

// Loads, serves and saves the start slots, the timing gates and the order in which a race passes
// them. gates_read parses into local vectors and publishes gates and sequences only when both lap
// parts are usable, while start slots and their statues take effect as they are read.
// gates_entry_at then turns a running position in the race into a sequence entry, which
// gates_mark_incidents uses to flag gates. gates_read overwrites the two heap pointers without
// freeing them, so gates_free has to come before another load.
StartingGate starting_gates[GATES_MAX_START_SLOTS];
// Index i means the same start slot in each of the starting_gate arrays.
float starting_gate_angle[GATES_MAX_START_SLOTS];
int32_t starting_gate_statue[GATES_MAX_START_SLOTS];
int32_t starting_gate_count;
float starting_gate_swing[GATES_MAX_START_SLOTS];

// Heap block owned by this module, null when no usable gates are loaded.
TimingGate *timing_gate_list;
int32_t timing_gate_count;
// Holds first_lap_gates entries followed by lap_gates entries. An entry is a gate index, with
// GATES_NO_SWITCH added when it is not a switch point.
int32_t *gate_sequence;
int32_t first_lap_gates, lap_gates;
// Switch points in each part, that is, entries below GATES_NO_SWITCH.
int32_t first_lap_sections, lap_sections;
void (*gates_sections_hook)(int32_t sections);

namespace {

// Headings already within -pi to pi return unchanged, as does NaN. For 1.5 pi, u is 1.25, its
// fraction 0.25 gives 0.5 pi, and the result is -0.5 pi.
float wrap_heading(float a) {
    if (!(a < -MATH_PI_F || a > MATH_PI_F))
        return a;
    float two_pi = 2.0f * MATH_PI_F;
    float u = (a + MATH_PI_F) / two_pi;
    float frac = u - std::floor(u);
    float r = two_pi * frac;
    return r - MATH_PI_F;
}

void read_slots(Stream *s) {
    int32_t n = 0;
    float x, y, z, a;
    // Ends at the first text that is not a complete slot, normally the next section word, or when
    // the arrays are full.
    while (n < GATES_MAX_START_SLOTS && fs_scanf(s, " [ %f %f %f ] %f ", &x, &y, &z, &a) == 4) {
        a = wrap_heading(a);
        starting_gates[n] = {x, y, z};
        starting_gate_angle[n] = a;
        // The statue stands 3 units back along the heading: heading 0 puts it at z - 3, heading
        // pi/2 at x - 3.
        starting_gate_statue[n] = statue_add(x - 3.0f * std::sin(a), y, z - 3.0f * std::cos(a), a,
                                             "@startgate.vk", "@startgate.ppm", "@startgate.shp");
        n++;
    }
    starting_gate_count = n;
}

// Reads "%d" entries of one lap part; returns the switch points among them.
int32_t read_entries(Stream *s, std::vector<int32_t> *seq, int32_t *entries) {
    int32_t v, switches = 0, n = 0;
    // The word that starts the next section stops the number scan, and the caller reads it.
    while (n < GATES_MAX_LAP_ENTRIES && fs_scanf(s, "%d", &v) == 1) {
        seq->push_back(v);
        // Negative entries count as switch points too, which agrees with gates_read later turning
        // them into plain gate 0.
        if (v < GATES_NO_SWITCH)
            switches++;
        n++;
    }
    *entries = n;
    return switches;
}

} // namespace

// Leaves the start slots alone; gates_clear_starts drops those.
void gates_free() {
    std::free(timing_gate_list);
    std::free(gate_sequence);
    timing_gate_list = nullptr;
    gate_sequence = nullptr;
    timing_gate_count = 0;
    first_lap_gates = lap_gates = first_lap_sections = lap_sections = 0;
    if (gates_sections_hook)
        gates_sections_hook(0);
}

void gates_clear_starts() {
    // Only the count is reset, so the statues added for the slots stay.
    starting_gate_count = 0;
}

void gates_mark_incidents(const int64_t *positions, int32_t count) {
    // Clearing first makes the flags show only the positions of this call.
    for (int32_t i = 0; i < timing_gate_count && timing_gate_list; i++)
        timing_gate_list[i].incident_flag = 0;
    for (int32_t k = 0; k < count; k++) {
        int32_t gate = gates_entry_at(positions[k]);
        // Takes off the no-switch mark to get the gate index: GATES_NO_SWITCH + 4 flags gate 4.
        // The -1 for a position without an entry fails the range test below.
        if (gate >= GATES_NO_SWITCH)
            gate -= GATES_NO_SWITCH;
        if (gate >= 0 && gate < timing_gate_count && timing_gate_list)
            timing_gate_list[gate].incident_flag = 1;
    }
}

void gates_load(const char *path) {
    Stream *s = fs_fopen(path, "rb");
    gates_read(s);
    fs_fclose(s);
}

void gates_read(Stream *s) {
    // Resetting before the null check means a missing file leaves an empty state, not the previous
    // track's numbers.
    timing_gate_count = 0;
    timing_gate_list = nullptr;
    gate_sequence = nullptr;
    first_lap_gates = lap_gates = first_lap_sections = lap_sections = 0;
    starting_gate_count = 0;
    if (!s)
        return;
    char word[81] = "";
    // The start section is optional; any other first word is tested as the checkpoints heading
    // instead.
    if (fs_scanf(s, " %80s ", word) == 1 && !std::strcmp(word, "startinggate:")) {
        read_slots(s);
        // Emptied so that a failed scan at the end of the file does not leave the old word to be
        // matched again.
        word[0] = 0;
        fs_scanf(s, " %80s ", word);
    }
    if (std::strcmp(word, "checkpoints:") != 0)
        return;
    std::vector<TimingGate> gates;
    TimingGate g = {};
    while (gates.size() < size_t(GATES_MAX_GATES) &&
           fs_scanf(s, "%f [ %f %f %f ] [ %f %f %f ] ", &g.radius, &g.centre[0], &g.centre[1],
                    &g.centre[2], &g.direction[0], &g.direction[1], &g.direction[2]) == 7) {
        g.incident_flag = 0;
        gates.push_back(g);
    }
    std::vector<int32_t> seq;
    int32_t first_entries = 0, lap_entries = 0, first_switches = 0, lap_switches = 0;
    word[0] = 0;
    fs_scanf(s, " %80s ", word);
    if (!std::strcmp(word, "firstlap:")) {
        first_switches = read_entries(s, &seq, &first_entries);
        word[0] = 0;
        fs_scanf(s, " %80s ", word);
    }
    if (!std::strcmp(word, "normallap:"))
        lap_switches = read_entries(s, &seq, &lap_entries);
    int32_t count = int32_t(gates.size());
    // Entries are limited only now that the number of gates is known. With 3 gates,
    // GATES_NO_SWITCH + 3 becomes GATES_NO_SWITCH + 2, keeping its mark.
    for (int32_t &v : seq) {
        if (v < 0) {
            v = 0;
            continue;
        }
        int32_t flag = v >= GATES_NO_SWITCH ? GATES_NO_SWITCH : 0;
        int32_t gate = v % GATES_NO_SWITCH;
        if (gate > count - 1)
            gate = count - 1;
        v = flag + gate;
    }
    // Either everything is published or nothing is. This also guarantees that lap_gates is at
    // least 1 whenever gate_sequence is set, which the modulo in gates_entry_at relies on.
    if (count < 1 || first_entries < 1 || lap_entries < 1 || first_switches < 1 || lap_switches < 1)
        return;
    timing_gate_count = count;
    timing_gate_list = static_cast<TimingGate *>(util_xmalloc(sizeof(TimingGate) * size_t(count)));
    std::memcpy(timing_gate_list, gates.data(), sizeof(TimingGate) * size_t(count));
    first_lap_gates = first_entries;
    lap_gates = lap_entries;
    first_lap_sections = first_switches;
    lap_sections = lap_switches;
    gate_sequence = static_cast<int32_t *>(util_xmalloc(sizeof(int32_t) * seq.size()));
    std::memcpy(gate_sequence, seq.data(), sizeof(int32_t) * seq.size());
    if (gates_sections_hook)
        gates_sections_hook(first_switches + lap_switches);
    if (track_verbosity)
        kobl_log("Found %d timing gates, first lap has %d gates, normal lap has %d\n",
                 timing_gate_count, first_lap_gates, lap_gates);
}

// Writes the sections in the order gates_read expects and omits empty ones. After a failed write
// the rest is skipped, but track_save_close still runs and receives the failure in ok.
int gates_save() {
    Stream *s = track_save_open("timing_gates");
    if (!s)
        return 0;
    int ok = 1;
    if (starting_gate_count > 0) {
        ok &= fs_puts(s, "startinggate:\n") >= 0;
        for (int32_t i = 0; i < starting_gate_count && ok; i++)
            ok &= fs_printf(s, "[%f %f %f]", starting_gates[i].x, starting_gates[i].y,
                            starting_gates[i].z) > 0 &&
                  fs_printf(s, " %f\n", starting_gate_angle[i]) > 0;
    }
    if (timing_gate_count > 0 && ok) {
        ok &= fs_puts(s, "checkpoints:\n") >= 0;
        for (int32_t i = 0; i < timing_gate_count && ok; i++) {
            const TimingGate &g = timing_gate_list[i];
            ok &= fs_printf(s, "%f ", g.radius) > 0 &&
                  fs_printf(s, "[%f %f %f]", g.centre[0], g.centre[1], g.centre[2]) > 0 &&
                  fs_puts(s, " ") >= 0 &&
                  fs_printf(s, "[%f %f %f]", g.direction[0], g.direction[1], g.direction[2]) > 0 &&
                  fs_puts(s, "\n") >= 0;
        }
    }
    if (first_lap_gates > 0 && gate_sequence && ok) {
        ok &= fs_puts(s, "firstlap:\n") >= 0;
        for (int32_t i = 0; i < first_lap_gates && ok; i++)
            ok &= fs_printf(s, "%d ", gate_sequence[i]) > 0;
        ok &= fs_puts(s, "\n") >= 0;
    }
    if (lap_gates > 0 && gate_sequence && ok) {
        ok &= fs_puts(s, "normallap:\n") >= 0;
        // Normal-lap entries begin right after the first lap's in the shared array.
        for (int32_t i = 0; i < lap_gates && ok; i++)
            ok &= fs_printf(s, "%d ", gate_sequence[first_lap_gates + i]) > 0;
        ok &= fs_puts(s, "\n") >= 0;
    }
    return track_save_close(s, ok, "timing_gates");
}

// Maps a position counted over the whole race to its entry, repeating the normal lap without end.
// It returns -1 for a negative position or when no sequence is loaded.
int32_t gates_entry_at(int64_t p) {
    if (!gate_sequence || p < 0)
        return -1;
    if (p < first_lap_gates)
        return gate_sequence[p];
    // With 5 first-lap and 4 normal-lap entries, position 11 gives 5 + 6 % 4 = index 7.
    return gate_sequence[first_lap_gates + (p - first_lap_gates) % lap_gates];
}
