// The game plays a demo: a scripted race is recorded headless, then played
// by the game itself ("quorvel <demo>" with "--lock-fps" and
// "--record-video", under the test's X display) until the results file
// appears; the results match the live race and two playbacks stream the
// same video frames. Skipped without a display or a built game.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "race_track_fixture.h"

namespace {

using race_track::file_text;
using race_track::TrackRace;

constexpr int32_t MAX_TICKS = 128 * 200;
constexpr int MAX_FRAMES = 4000;

struct Playback {
    bool finished = false;
    int frames = 0;
    uint64_t hash = 1469598103934665603ull;
    std::string results;
};

bool file_exists(const std::string &p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Runs the game on the demo; reads frames until the results file exists
// (and, when want_frames >= 0, at least that many frames were read; only those
// are counted and hashed), then ends the game (it plays on after a demo, so it
// is killed).
Playback play(const std::string &demo, const std::string &home_root, int want_frames) {
    Playback out;
    setenv("XDG_DATA_HOME", home_root.c_str(), 1);
    setenv("QV_HOME", QV_GAME_DIR, 1);
    int fds[2];
    if (pipe(fds) != 0)
        return out;
    const std::string game = std::string(QV_GAME_DIR) + "/quorvel";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        execl(game.c_str(), game.c_str(), "--nosound", "--lock-fps", "8", "--record-video",
              demo.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return out;
    }
    FILE *p = fdopen(fds[0], "rb");
    const std::string results = home_root + "/Quorvel/results.txt";
    std::vector<char> frame;
    for (int f = 0; p && f < MAX_FRAMES; f++) {
        // The game may be some frames ahead of this reader (the pipe holds
        // them), so a replay that has read as many frames as the first one
        // reads on until the results appear, hashing only those frames.
        if ((want_frames < 0 || out.frames >= want_frames) && file_exists(results)) {
            out.finished = true;
            break;
        }
        int w = 0, h = 0, max = 0;
        if (std::fscanf(p, "P6 %d %d %d", &w, &h, &max) != 3 || std::fgetc(p) == EOF || w <= 0 ||
            h <= 0)
            break;
        frame.resize(size_t(w) * size_t(h) * 3);
        if (std::fread(frame.data(), 1, frame.size(), p) != frame.size())
            break;
        if (want_frames >= 0 && out.frames >= want_frames)
            continue;
        uint64_t hash = out.hash;
        for (char c : frame)
            hash = (hash ^ uint8_t(c)) * 1099511628211ull;
        out.hash = hash;
        out.frames++;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    if (p)
        std::fclose(p);
    out.results = file_text(results);
    return out;
}

std::vector<std::string> result_rows(const std::string &text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (n++ < 2)
            continue;
        if (line.empty() || line == "\r")
            break;
        // Number, bike, laps and the best lap; the total time may be a tick later.
        std::vector<std::string> f;
        std::string cell;
        std::istringstream cells(line);
        while (std::getline(cells, cell, '|'))
            f.push_back(cell);
        if (f.size() == 6)
            rows.push_back(f[0] + "|" + f[1] + "|" + f[2] + "|" + f[4] + "|" + f[5]);
    }
    return rows;
}

TEST_F(TrackRace, TheGamePlaysARecordedRace) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    if (!file_exists(std::string(QV_GAME_DIR) + "/quorvel") ||
        !file_exists(std::string(QV_GAME_DIR) + "/tracks/flat/terrain.hf"))
        GTEST_SKIP() << "the game is not built";
    std::vector<int32_t> l = lineup({2, 2});
    race_start(l.data(), 0, 1, 0, 2, 0);
    drive(0, 90.0f, 0);
    drive(1, 84.0f, 30);
    for (int32_t n = 0; n < MAX_TICKS && !results_final; n++) {
        place_scripted();
        race_step();
    }
    ASSERT_EQ(results_final, 1);
    std::string live = file_text(home + "results.txt");
    demo_record_stop();
    const std::string demo = root + "/race.qvdemo";
    ASSERT_EQ(std::rename((home + "demos/default.qvdemo").c_str(), demo.c_str()), 0);

    Playback first = play(demo, root + "/play1", -1);
    ASSERT_TRUE(first.finished) << first.frames << " frames";
    std::vector<std::string> want = result_rows(live), got = result_rows(first.results);
    ASSERT_EQ(want.size(), 2u);
    EXPECT_EQ(got, want);
    Playback second = play(demo, root + "/play2", first.frames);
    EXPECT_EQ(second.frames, first.frames);
    EXPECT_EQ(second.hash, first.hash);
    EXPECT_TRUE(second.finished);
}

} // namespace
