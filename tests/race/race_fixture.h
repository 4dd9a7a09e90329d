// Fixture of the race tests: synthetic riders (rider records with a number,
// a bike name and crossing ticks, no physics bodies) in the race slots, a
// gate sequence of F first-lap and L lap positions, and private home and
// data folders for the files a race writes.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/fs.h"
#include "assets/util.h"
#include "bike/bikeinfo.h"
#include "bike/rider.h"
#include "race/laptime.h"
#include "race/race.h"
#include "race/results.h"
#include "tests/support/test_support.h"
#include "track/gates.h"
#include "track/track.h"

namespace race_fixture {

inline std::string file_text(const std::string &path) {
    return test_read_file(path, "<missing>");
}

// The race state here is global, so SetUp gives each test the same starting values and TearDown
// empties the slots and clears the pointers before the next test runs.
class Synthetic : public ::testing::Test {
  protected:
    std::string root, home;
    // Backing storage for the global gate_sequence, which points into this vector, so it must not
    // be resized except through set_gates.
    std::vector<int32_t> sequence;

    void SetUp() override {
        root = test_make_temp_dir("qv_race_test_");
        ASSERT_FALSE(root.empty());
        home = root + "/xdg/Quorvel/";
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        // The single quotes keep the shell from splitting the paths, and -p also creates the xdg
        // parent folder.
        std::string cmd = "mkdir -p '" + root + "/data' '" + home + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        fs_reset();
        set_gates(3, 2);
        race_tick = 0;
        gate_drop_tick = 1000;
        race_length_ticks = 0;
        race_laps = 3;
        halfway_lap = 2;
        final_lap = 3;
        results_final = 0;
        classification_count = 0;
        track_folder = "tracks/flat";
        time_trial_mode = 0;
    }
    void TearDown() override {
        // Goes over all slots, since drop ignores empty ones and a test need not remove its own
        // riders.
        for (int32_t i = 0; i < RACE_SLOTS; i++)
            drop(i);
        timing_gate_count = 0;
        gate_sequence = nullptr;
        first_lap_gates = lap_gates = 0;
        track_folder = nullptr;
        classification_count = 0;
        fs_reset();
        test_remove_tree(root);
    }
    // Gate sequence 0..F-1 then the last L gates again.
    void set_gates(int32_t F, int32_t L) {
        // With F = 3 and L = 2 this yields 0, 1, 2, 1, 2. L must not exceed F, or F - L + i starts
        // below zero.
        sequence.clear();
        for (int32_t i = 0; i < F; i++)
            sequence.push_back(i);
        for (int32_t i = 0; i < L; i++)
            sequence.push_back(F - L + i);
        first_lap_gates = F;
        lap_gates = L;
        timing_gate_count = F;
        // Taken after the last push_back, because growth can move the vector's data.
        gate_sequence = sequence.data();
    }
    void no_gates() {
        timing_gate_count = 0;
        gate_sequence = nullptr;
        first_lap_gates = lap_gates = 0;
    }
    // A rider in slot with these crossing ticks (-1 = missed).
    Rider *add(int32_t slot, const char *number, const char *bike, std::vector<int32_t> ticks,
               RiderControl control = RIDER_ROBOT) {
        // Frees an earlier occupant, so a test can refill a slot without leaking it.
        drop(slot);
        // Zeroed memory leaves every field not set below at zero, including the rest of info when
        // the bike is not found.
        Rider *r = static_cast<Rider *>(std::calloc(1, sizeof(Rider)));
        const BikeInfo *info = bikeinfo_find(bike);
        if (info)
            r->info = *info;
        else
            r->info.name = bike;
        std::snprintf(r->number, sizeof r->number, "%s", number);
        util_grow_init(&r->gate_ticks, sizeof(int32_t));
        for (int32_t t : ticks)
            util_grow_append(&r->gate_ticks, &t);
        // Missed gates count as passed: ticks {1200, -1, 1500} give 3.
        r->gates_passed = static_cast<int32_t>(ticks.size());
        r->slot = slot;
        rider_slots[slot] = r;
        rider_control[slot] = control;
        return r;
    }
    void drop(int32_t slot) {
        Rider *r = rider_slots[slot];
        if (!r)
            return;
        // Must come before the free of r, which holds the array's only handle here.
        util_grow_free(&r->gate_ticks);
        std::free(r);
        rider_slots[slot] = nullptr;
    }
    void classify() {
        int32_t n = 0;
        for (int32_t i = 0; i < RACE_SLOTS; i++) {
            const Rider *r = rider_slots[i];
            if (!r)
                continue;
            int32_t g = r->gates_passed;
            // The last crossing is at index g - 1; a rider with no crossings gets tick 0 instead
            // of a lookup at -1. Empty slots are skipped, so riders in slots 0 and 4 fill entries
            // 0 and 1.
            classification[n++] = {i, g, g > 0 ? laptime_gate_tick(r, g - 1) : 0};
        }
        util_heapsort(classification, n, sizeof(ClassEntry), results_compare_classification);
        classification_count = n;
    }
};

} // namespace race_fixture
