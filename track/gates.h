// Timing gates: the start slots with their start-gate statues, the timing
// gates and the gate sequence of first lap and normal laps, read from and
// written to a track's "timing_gates" file. Valid while a track is loaded.
#pragma once

#include <cstdint>

#include "assets/util.h"

struct Stream;

constexpr int GATES_MAX_START_SLOTS = UTIL_RIDER_SLOTS;
constexpr int GATES_MAX_GATES = 256;
constexpr int GATES_MAX_LAP_ENTRIES = 256;
constexpr int32_t GATES_NO_SWITCH = 100000; // entries >= this are no robot switch point

struct TimingGate {
    float centre[3];
    float direction[3];
    float radius;
    int32_t incident_flag; // set each frame through gates_mark_incidents
};

struct StartingGate {
    float x, y, z; // ground position; y = height of the statue above the terrain
};

// The start slots: written only by the timing data's reader (and emptied by
// gates_clear_starts when the track is unloaded). The swing of each gate is
// held here but driven from above: only the race step writes it.
extern StartingGate starting_gates[GATES_MAX_START_SLOTS];
extern float starting_gate_angle[GATES_MAX_START_SLOTS]; // heading in [-pi, pi]
extern int32_t starting_gate_statue[GATES_MAX_START_SLOTS];
extern int32_t starting_gate_count;
extern float starting_gate_swing[GATES_MAX_START_SLOTS]; // owned by the race step

// The timing data: written only by gates_read and gates_free (the incident
// flags through gates_mark_incidents).
extern TimingGate *timing_gate_list; // exactly timing_gate_count records, NULL when none
extern int32_t timing_gate_count;
extern int32_t *gate_sequence; // first_lap_gates + lap_gates entries, NULL when none
extern int32_t first_lap_gates, lap_gates;
extern int32_t first_lap_sections, lap_sections;

// Called with the number of robot sections after a successful read (the
// robot layer allocates its line tables) and with 0 when the track's timing
// data is freed. Installed by the race layer; NULL = none.
extern void (*gates_sections_hook)(int32_t sections);

// Reads path into the timing data; adds one start-gate statue per start slot.
// A file that can't be opened leaves no timing data.
void gates_load(const char *path);
// The same from an open stream (left open); the previous data must be freed.
void gates_read(Stream *s);
// Writes "@" + track_folder + "/timing_gates"; 1, or 0 with "Can't open 'timing_gates'".
int gates_save();
// Frees the gate list and sequence and empties the timing data.
void gates_free();
// Forgets the start slots (the track is unloaded).
void gates_clear_starts();
// Sets the incident flag of the gates whose sequence entries the passing
// positions fall on (count of them) and clears it on every other gate.
void gates_mark_incidents(const int64_t *positions, int32_t count);
// Sequence entry of passing position p (laps after the first repeat the
// normal-lap part); -1 without a sequence.
int32_t gates_entry_at(int64_t p);
