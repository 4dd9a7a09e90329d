// qv_mkdemo GAME_DIR: records the sample demo "demos/sample.qvdemo" into the
// generated game folder by running a short scripted race of two robots on
// the flat sample track with the game's own race code, headless. The riders
// are moved along a path through the gates; everything else is the game's.
#include <ftw.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <ode/ode.h>

#include "assets/fs.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/results.h"
#include "track/track.h"

namespace {

constexpr int32_t MAX_TICKS = 128 * 120;
constexpr int32_t LAPS = 1;

struct Waypoint {
    float x, z;
};
// Just beyond each gate of the flat track's loop, in the order of its sequence.
constexpr Waypoint LOOP[4] = {{512, 412}, {712, 512}, {512, 688}, {288, 512}};

struct Scripted {
    int32_t slot;
    float speed;   // ft/s
    int32_t delay; // ticks after the gate drop
    float x, y, z; // frame body at the start
};

int32_t flat_track = 0;

void settings(RaceSettings *s) {
    s->track = flat_track;
}

int remove_one(const char *path, const struct stat *, int, struct FTW *) {
    return std::remove(path);
}

// Frame body position and heading at distance d along the path.
void along(const Scripted &s, double d, float *x, float *z, float *h) {
    float px = s.x, pz = s.z;
    for (int32_t k = 0;; k++) {
        const Waypoint &w = LOOP[k % 4];
        double len = std::hypot(w.x - px, w.z - pz);
        if (d <= len && len > 0) {
            *x = float(px + (w.x - px) * d / len);
            *z = float(pz + (w.z - pz) * d / len);
            *h = std::atan2(-(w.x - px), -(w.z - pz));
            return;
        }
        d -= len;
        px = w.x;
        pz = w.z;
    }
}

// Every body where the rest pose has it, turned by h, the frame at (x, y, z).
void pose(Rider *r, float x, float y, float z, float h) {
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
        dBodySetRotation(r->body[p.body], R);
        dBodySetPosition(r->body[p.body], x + R[0] * lx + R[1] * ly + R[2] * lz,
                         y + R[4] * lx + R[5] * ly + R[6] * lz,
                         z + R[8] * lx + R[9] * ly + R[10] * lz);
        dBodySetLinearVel(r->body[p.body], 0, 0, 0);
        dBodySetAngularVel(r->body[p.body], 0, 0, 0);
    }
}

bool record(const std::string &home) {
    std::vector<int32_t> lineup(RACE_SLOTS, 0);
    lineup[0] = lineup[1] = LINEUP_ROBOT;
    race_tick = 0;
    race_start(lineup.data(), 0, 1, 0, LAPS, 0);
    if (!rider_slots[0] || !rider_slots[1] || !demo_record_stream)
        return false;
    std::vector<Scripted> script = {{0, 90.0f, 0, 0, 0, 0}, {1, 84.0f, 30, 0, 0, 0}};
    for (Scripted &s : script) {
        const dReal *p = dBodyGetPosition(rider_get_frame_body(rider_slots[s.slot]));
        s.x = float(p[0]);
        s.y = float(p[1]);
        s.z = float(p[2]);
    }
    for (int32_t n = 0; n < MAX_TICKS && !results_final; n++) {
        for (const Scripted &s : script) {
            double d = (race_tick - gate_drop_tick - s.delay) * RACE_TICK * s.speed;
            if (d <= 0)
                continue;
            float x, z, h;
            along(s, d, &x, &z, &h);
            pose(rider_slots[s.slot], x, s.y, z, h);
        }
        race_step();
    }
    demo_record_stop();
    race_free_riders();
    if (!results_final)
        return false;
    std::string from = home + "Quorvel/demos/default.qvdemo";
    return std::rename(from.c_str(), (home + "sample.qvdemo").c_str()) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_mkdemo GAME_DIR\n");
        return 2;
    }
    std::string game = argv[1];
    if (game.empty() || game.back() != '/')
        game += '/';
    char tmpl[] = "/tmp/qv_mkdemo_XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("qv_mkdemo");
        return 1;
    }
    std::string home = std::string(tmpl) + "/";
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("QV_HOME", game.c_str(), 1);
    setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
    fs_reset();
    track_use_gl = 0;
    bool ok = track_list_build() > 0 && (flat_track = track_list_find("tracks/flat")) >= 0;
    if (ok) {
        race_settings_hook = settings;
        rphys_world_open();
        ok = record(home);
        if (track_folder)
            track_unload();
        rphys_world_close();
    }
    if (ok) {
        std::string cmd = "mkdir -p '" + game + "demos' && mv '" + home + "sample.qvdemo' '" +
                          game + "demos/sample.qvdemo'";
        ok = std::system(cmd.c_str()) == 0;
    }
    nftw(tmpl, remove_one, 16, FTW_DEPTH | FTW_PHYS);
    if (!ok) {
        std::fprintf(stderr, "qv_mkdemo: recording the sample demo failed\n");
        return 1;
    }
    return 0;
}
