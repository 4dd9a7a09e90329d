// qv_mkdemo GAME_DIR: records the sample demo "demos/sample.qvdemo" into the
// generated game folder: a one-lap race of a few robots on the sample track
// "tracks/quarry" with its expert lines, ridden headless by the game's own
// race, robot and bike code (run after qv_mklines has made the lines).
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/headless.h"
#include "assets/fs.h"
#include "bike/rphys.h"
#include "race/ai.h"
#include "race/demo.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/results.h"
#include "track/track.h"

namespace {

constexpr const char *TRACK = "tracks/quarry";
// A small field over one lap keeps the demo a few megabytes.
constexpr int32_t ROBOTS = 4;
constexpr int32_t LAPS = 1;
constexpr int32_t SKILL = 2;
// Race time after which the recording stops even with riders still out, s.
constexpr int32_t MAX_SECONDS = 240;

int32_t quarry = 0;

void settings(RaceSettings *s) {
    s->track = quarry;
}

bool record(const std::string &home) {
    int32_t lineup[RACE_SLOTS] = {};
    for (int32_t i = 0; i < ROBOTS; i++)
        lineup[i] = LINEUP_ROBOT;
    race_tick = 0; // the start's shuffle of the robots depends on it
    race_start(lineup, 0, 1, 0, LAPS, SKILL);
    if (!demo_record_stream || !lines)
        return false;
    while (race_tick < MAX_SECONDS * RACE_TICKS_PER_SECOND && !results_final)
        race_step();
    bool done = results_final != 0;
    std::printf("qv_mkdemo: %d robots, %s after %.1f s\n", int(ROBOTS),
                done ? "all finished" : "stopped with riders still out",
                double(race_tick) / RACE_TICKS_PER_SECOND);
    demo_record_stop();
    race_free_riders();
    std::string from = home + "Quorvel/demos/default.qvdemo";
    return std::rename(from.c_str(), (home + "sample.qvdemo").c_str()) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_mkdemo GAME_DIR\n");
        return 2;
    }
    HeadlessRun run;
    if (!headless_begin("qv_mkdemo", argv[1], &run))
        return 1;
    const std::string &game = run.game, &home = run.home;
    bool ok = track_list_build() > 0 && (quarry = track_list_find(TRACK)) >= 0;
    if (ok) {
        race_settings_hook = settings;
        ai_install_hooks();
        learn_lines = 0; // the shipped lines stay as qv_mklines made them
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
    headless_end(run);
    if (!ok) {
        std::fprintf(stderr, "qv_mkdemo: recording the sample demo failed\n");
        return 1;
    }
    return 0;
}
