// Classification and results: the live classification rebuilt every tick,
// the fixing of a timed race's last lap, the final classification with the
// track-cutting penalties, and the "@results.txt" file. Owns the lists for
// the whole run; race_start clears them. Depends on lap timing and the race.
#pragma once

#include <cstdint>
#include <string>

#include "assets/util.h"

struct Rider;

constexpr int32_t RESULTS_NO_SECTION_TIME = 7680; // ticks used when nobody counts
constexpr int32_t RESULTS_CUT_ALLOWANCE = 128;    // ticks added to a cut section's mean
constexpr float RESULTS_OFF_COURSE_SCALE = 1.5f;
constexpr float RESULTS_OFF_COURSE_BIAS = 10.0f; // seconds
constexpr const char *RESULTS_FILE = "@results.txt";

struct ClassEntry {
    int32_t slot;
    int32_t gates_passed;
    int32_t last_gate_tick;
};

// Written only by the results module (results_update, results_clear,
// results_restart).
extern ClassEntry classification[UTIL_RIDER_SLOTS];
extern int32_t classification_count;
extern ClassEntry final_classification[UTIL_RIDER_SLOTS];
extern int32_t results_final;
// Off-course allowance of the race rules: constants unless a test changes them.
extern float off_course_scale;
extern float off_course_bias;

// Heapsort order: more gates first, then the earlier last gate, then the slot.
int results_compare_classification(const void *a, const void *b);
// Empties the running classification (its riders were freed).
void results_clear();
// Opens the results again (a new race or a restart) and rebuilds them at once.
void results_restart();
// Rebuilds the classification, fixes a timed race's laps and, once every
// rider is done, builds the final classification, writes the results file
// and records a series event. Does nothing once the results are final.
void results_update();
// The rider's track-cutting penalty in ticks.
int32_t results_cut_penalty(const Rider *rider);
// The results file text for the final classification (date: seconds since 1970).
std::string results_text(long date);
// Rewrites RESULTS_FILE whole with the current time; 1, or 0 when it cannot
// be written (the previous file then stays as it was).
int results_write_file();
