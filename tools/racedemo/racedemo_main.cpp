// qv_racedemo GAME_DIR OUT [ROBOTS] [SECONDS]: races ROBOTS robots (default
// 40) on the sample track with its shipped expert lines from the race start
// to SECONDS (default 30) after the gate drop with the game's own race code,
// headless, records the race as a demo into OUT and prints a RIPEMD-160
// digest of every body's position, rotation and velocities at every tick.
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <ode/ode.h>

#include "tools/headless.h"
#include "assets/fs.h"
#include "assets/ripemd.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "race/ai.h"
#include "race/demo.h"
#include "race/race.h"
#include "track/track.h"

namespace {

constexpr int32_t LAPS = 3;
constexpr int32_t SKILL = 2;

int32_t quarry = 0;

void settings(RaceSettings *s) {
    s->track = quarry;
}

// Copies the recorded demo to where it was asked for (maybe another file
// system than the temporary home).
bool copy_file(const std::string &from, const std::string &to) {
    FILE *in = std::fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE *out = std::fopen(to.c_str(), "wb");
    bool ok = out != nullptr;
    char block[65536];
    size_t n;
    while (ok && (n = std::fread(block, 1, sizeof block, in)) > 0)
        ok = std::fwrite(block, 1, n, out) == n;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    if (out)
        ok = std::fclose(out) == 0 && ok;
    return ok;
}

void digest_bodies(Rmd160Context *ctx) {
    for (Rider *r : rider_slots) {
        if (!r)
            continue;
        for (dBodyID b : r->body) {
            rmd160_update(ctx, dBodyGetPosition(b), 3 * sizeof(dReal));
            rmd160_update(ctx, dBodyGetRotation(b), 12 * sizeof(dReal));
            rmd160_update(ctx, dBodyGetLinearVel(b), 3 * sizeof(dReal));
            rmd160_update(ctx, dBodyGetAngularVel(b), 3 * sizeof(dReal));
        }
    }
}

bool race(const std::string &home, const std::string &out, int32_t robots, int32_t seconds,
          char *hex) {
    int32_t lineup[RACE_SLOTS] = {};
    for (int32_t i = 0; i < robots && i < RACE_SLOTS; i++)
        lineup[i] = LINEUP_ROBOT;
    race_start(lineup, 0, 1, 0, LAPS, SKILL);
    if (!demo_record_stream)
        return false;
    Rmd160Context ctx;
    rmd160_init(&ctx);
    int32_t end = gate_drop_tick + seconds * RACE_TICKS_PER_SECOND;
    while (race_tick < end) {
        race_step();
        digest_bodies(&ctx);
    }
    rmd160_final(&ctx);
    rmd160_to_hex(ctx.digest, hex);
    demo_record_stop();
    race_free_riders();
    return copy_file(home + "Quorvel/demos/default.qvdemo", out);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: qv_racedemo GAME_DIR OUT [ROBOTS] [SECONDS]\n");
        return 2;
    }
    int32_t robots = argc > 3 ? std::atoi(argv[3]) : 40;
    int32_t seconds = argc > 4 ? std::atoi(argv[4]) : 30;
    if (robots < 1 || robots > RACE_SLOTS || seconds < 0 || seconds > 3600) {
        std::fprintf(stderr, "qv_racedemo: 1 to %d robots, 0 to 3600 seconds\n", int(RACE_SLOTS));
        return 2;
    }
    HeadlessRun run;
    if (!headless_begin("qv_racedemo", argv[1], &run))
        return 1;
    const std::string &home = run.home;
    char hex[RMD160_HEX_SIZE + 1] = {};
    bool ok = track_list_build() > 0 && (quarry = track_list_find("tracks/quarry")) >= 0;
    if (ok) {
        race_settings_hook = settings;
        rphys_world_open();
        ai_install_hooks();
        ok = race(home, argv[2], robots, seconds, hex);
        if (track_folder)
            track_unload();
        rphys_world_close();
    }
    headless_end(run);
    if (!ok) {
        std::fprintf(stderr, "qv_racedemo: racing or recording failed\n");
        return 1;
    }
    std::printf("%d robots, %d s after the drop: bodies %s\n", int(robots), int(seconds), hex);
    return 0;
}
