// Fixture of the race tests that run whole races headless: private home and
// data folders holding the flat sample track and the bike data, the physics
// world, the track list, and a scripted driver that moves riders along a
// path through the track's gates once the gates have dropped.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ode/ode.h>

#include "assets/con.h"
#include "assets/fs.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "race/demo.h"
#include "race/laptime.h"
#include "race/race.h"
#include "race/results.h"
#include "tests/support/test_support.h"
#include "tools/mkdata/mkdata.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

namespace race_track {

inline std::string file_text(const std::string &path) {
    return test_read_file(path, "<missing>");
}

inline int32_t &track_choice() {
    static int32_t choice = 0;
    return choice;
}

inline void settings(RaceSettings *s) {
    s->track = track_choice();
    s->bike = "yz250(2012)";
    s->number = "42";
}

// Points the scripted riders pass, each just beyond a gate of the flat
// track's square loop (gates 0, 1, 2, 3 in turn).
struct Waypoint {
    float x, z;
};
constexpr Waypoint LOOP[4] = {{512, 412}, {712, 512}, {512, 688}, {288, 512}};

struct Scripted {
    int32_t slot;
    float speed;    // ft/s along the path
    int32_t delay;  // ticks after the gate drop
    float start[2]; // frame body position when the script began
    int32_t first;  // first waypoint of the loop
    int32_t begin_tick;
    float y; // frame body height when the script began
};

class TrackRace : public ::testing::Test {
  protected:
    std::string root, home, data;
    std::vector<Scripted> script;

    void SetUp() override {
        root = test_make_temp_dir("qv_race_track_");
        ASSERT_FALSE(root.empty());
        home = root + "/xdg/Quorvel/";
        data = root + "/data/";
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        ASSERT_TRUE(mkdata_make_parents(data));
        ASSERT_TRUE(mkdata_gen_track_flat(data));
        ASSERT_TRUE(mkdata_gen_bike(data));
        ASSERT_EQ(std::system(("mkdir -p '" + home + "'").c_str()), 0);
        fs_reset();
        con_clear();
        track_use_gl = 0;
        track_verbosity = 0;
        ASSERT_GT(track_list_build(), 0);
        track_choice() = track_list_find("tracks/flat");
        ASSERT_GE(track_choice(), 0);
        race_settings_hook = settings;
        rphys_world_open();
        race_tick = 0;
        demo_play_name = nullptr;
    }
    void TearDown() override {
        demo_play_close();
        demo_record_stop();
        race_free_riders();
        if (track_folder)
            track_unload();
        track_folder = nullptr;
        race_settings_hook = nullptr;
        rphys_world_close();
        fs_reset();
        test_remove_tree(root);
    }

    static void frame_xz(const Rider *r, float out[2]) {
        const dReal *p = dBodyGetPosition(rider_get_frame_body(r));
        out[0] = float(p[0]);
        out[1] = float(p[2]);
    }
    // Scripts slot to ride the loop from its present place, starting with
    // waypoint first.
    void drive(int32_t slot, float speed, int32_t delay, int32_t first = 0) {
        Scripted s{slot, speed, delay, {0, 0}, first, race_tick, 0};
        frame_xz(rider_slots[slot], s.start);
        s.y = float(dBodyGetPosition(rider_get_frame_body(rider_slots[slot]))[1]);
        script.push_back(s);
    }
    // The point at distance d along the path from start through the loop,
    // and the heading of the bike travelling there.
    static void along(const Scripted &s, double d, float out[2], float *heading) {
        float px = s.start[0], pz = s.start[1];
        for (int32_t k = 0;; k++) {
            const Waypoint &w = LOOP[(s.first + k) % 4];
            double len = std::hypot(w.x - px, w.z - pz);
            if (d <= len && len > 0) {
                out[0] = float(px + (w.x - px) * d / len);
                out[1] = float(pz + (w.z - pz) * d / len);
                *heading = std::atan2(-(w.x - px), -(w.z - pz));
                return;
            }
            d -= len;
            px = w.x;
            pz = w.z;
        }
    }
    // Puts every body of the rider where the rest pose has it, turned by h
    // about y, with the frame body at (x, frame y, z), and stops it.
    static void pose_rider(Rider *r, float x, float y, float z, float h) {
        const BikeInfo &b = r->info;
        const struct {
            RiderBody body;
            const float *pos;
        } places[] = {{RIDER_FRAME, b.frame_pos},
                      {RIDER_FRONT_WHEEL, b.front_wheel_pos},
                      {RIDER_REAR_WHEEL, b.rear_wheel_pos},
                      {RIDER_FORK_UPPER, b.steering_head},
                      {RIDER_FORK_LOWER, b.fork_lower_pos},
                      {RIDER_SWINGARM, b.swingarm_pos},
                      {RIDER_BODY, b.rider_pos}};
        dMatrix3 R;
        dRFromAxisAndAngle(R, 0, 1, 0, h);
        for (const auto &p : places) {
            float lx = p.pos[0] - b.frame_pos[0], ly = p.pos[1] - b.frame_pos[1],
                  lz = p.pos[2] - b.frame_pos[2];
            dBodyID body = r->body[p.body];
            dBodySetRotation(body, R);
            dBodySetPosition(body, x + R[0] * lx + R[1] * ly + R[2] * lz,
                             y + R[4] * lx + R[5] * ly + R[6] * lz,
                             z + R[8] * lx + R[9] * ly + R[10] * lz);
            dBodySetLinearVel(body, 0, 0, 0);
            dBodySetAngularVel(body, 0, 0, 0);
        }
    }
    // Moves every scripted rider to its place for this tick.
    void place_scripted() {
        for (const Scripted &s : script) {
            Rider *r = rider_slots[s.slot];
            if (!r)
                continue;
            int32_t from = std::max(gate_drop_tick, s.begin_tick) + s.delay;
            double d = race_tick > from ? (race_tick - from) * RACE_TICK * s.speed : 0.0;
            if (d <= 0)
                continue;
            float want[2], h = 0;
            along(s, d, want, &h);
            pose_rider(r, want[0], s.y, want[1], h);
        }
    }
    // Runs ticks (script first, then the race step) until the results are
    // final or max ticks passed; returns the ticks run.
    int32_t run_race(int32_t max_ticks) {
        int32_t n = 0;
        for (; n < max_ticks && !results_final; n++) {
            place_scripted();
            race_step();
        }
        return n;
    }
    static std::vector<int32_t> lineup(std::initializer_list<int32_t> codes) {
        std::vector<int32_t> l(RACE_SLOTS, 0);
        size_t i = 0;
        for (int32_t c : codes)
            l[i++] = c;
        return l;
    }
};

} // namespace race_track
