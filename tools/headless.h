// The frame the headless race tools share: the game folder named on the
// command line as the only data folder, a private home folder under /tmp
// holding the log, no message boxes and no drawing; at the end the home
// folder goes with everything in it. Header only.
#pragma once

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

#include "assets/fs.h"
#include "track/track.h"

struct HeadlessRun {
    std::string game; // the game folder, ending in "/"
    std::string home; // the private home folder, ending in "/"
};

// Sets up the run for the game folder; false (with a line on standard error
// naming the tool) when the home folder cannot be made.
inline bool headless_begin(const char *tool, const char *game_dir, HeadlessRun *run) {
    run->game = game_dir;
    if (run->game.empty() || run->game.back() != '/')
        run->game += '/';
    std::string tmpl = std::string("/tmp/") + tool + "_XXXXXX";
    if (!mkdtemp(tmpl.data())) {
        std::perror(tool);
        return false;
    }
    run->home = tmpl + "/";
    setenv("XDG_DATA_HOME", run->home.c_str(), 1);
    setenv("QV_HOME", run->game.c_str(), 1);
    setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
    setenv("KOBL_LOGFILE", (run->home + "log.txt").c_str(), 1);
    fs_reset();
    track_use_gl = 0;
    return true;
}

// Forgets the file index and removes the home folder.
inline void headless_end(const HeadlessRun &run) {
    fs_reset();
    nftw(
        run.home.c_str(),
        [](const char *path, const struct stat *, int, struct FTW *) {
            std::remove(path);
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}
