// The roost as a player sees it: the game itself ("quorvel --track" with
// "--record-video" and "--lock-fps", under the test's X display) races a
// robot on the sample quarry track whose roost is dyed magenta; the video frames
// show the dirt behind the robot's rear wheel, none with "--roostfrequency
// 0"; "--erode 1" changes the terrain's heights (the digest in the log) and
// repeats byte for byte. Skipped without a display or a built game.
#include "bike/roost.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "assets/fs.h"
#include "assets/ripemd.h"
#include "tests/support/test_support.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

namespace fs = std::filesystem;

constexpr int W = 160, H = 120;
constexpr size_t FRAME_BYTES = 15 + size_t(W) * H * 3; // "P6\n160 120\n255\n" + pixels
constexpr int FRAMES = 100;                            // 25 s at 4 frames a second
const char *const TRACK = "tracks/quarry";

struct GameRun {
    std::vector<std::string> frames; // pixels of each whole frame
    std::string log;
    int status = -1;
};

bool magenta(const unsigned char *p) {
    return p[0] > 110 && p[2] > 110 && p[1] < 70 && std::abs(int(p[0]) - int(p[2])) < 80;
}

// The rider's red shirt.
bool red(const unsigned char *p) {
    return p[0] > 100 && p[1] < 70 && p[2] < 70;
}

struct Dye {
    int count = 0;
    double row = 0, column = 0; // mean position of the dyed pixels
    int rider = 0;
    double rider_row = 0, rider_column = 0;
    double nearest = 1e9; // from the rider's centre to the nearest dyed pixel
};

Dye dyed(const std::string &f) {
    Dye d;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(f.data());
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const unsigned char *q = p + (size_t(y) * W + x) * 3;
            if (magenta(q)) {
                d.count++;
                d.row += y;
                d.column += x;
            } else if (red(q)) {
                d.rider++;
                d.rider_row += y;
                d.rider_column += x;
            }
        }
    if (d.count) {
        d.row /= d.count;
        d.column /= d.count;
    }
    if (d.rider) {
        d.rider_row /= d.rider;
        d.rider_column /= d.rider;
    }
    for (int y = 0; y < H && d.rider; y++)
        for (int x = 0; x < W; x++)
            if (magenta(p + (size_t(y) * W + x) * 3))
                d.nearest = std::min(d.nearest, std::hypot(x - d.rider_column, y - d.rider_row));
    return d;
}

std::string log_value(const std::string &log, const std::string &key) {
    size_t at = log.rfind("] " + key);
    if (at == std::string::npos)
        return "";
    at += 2 + key.size();
    return log.substr(at, log.find('\n', at) - at);
}

class RoostGame : public ::testing::Test {
  protected:
    fs::path root, data, xdg, home;
    TestDisplay own_display;
    void SetUp() override {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        fs::path game = QV_GAME_DIR;
        if (!fs::exists(game / "quorvel") || !fs::exists(game / TRACK / "terrain.hf"))
            GTEST_SKIP() << "the game is not built";
        // The keys typed below need a display no other test's window shares.
        test_display_start(&own_display);
        root = test_make_temp_dir("qv_roost_game_");
        ASSERT_FALSE(root.empty());
        data = root / "data";
        xdg = root / "xdg";
        home = xdg / "Quorvel";
        // The game data without the executable and with only the sample track.
        fs::create_directories(data);
        for (const fs::directory_entry &e : fs::directory_iterator(game)) {
            std::string name = e.path().filename().string();
            if (name == "quorvel" || name == "tracks")
                continue;
            fs::copy(e.path(), data / name, fs::copy_options::recursive);
        }
        fs::create_directories(data / "tracks");
        fs::copy(game / TRACK, data / TRACK, fs::copy_options::recursive);
        // Magenta dirt that does not fade, so that the frames show each particle.
        std::string info = test_read_file((data / TRACK / "tileinfo").string(), "");
        info = std::regex_replace(info, std::regex("r=\\d+ g=\\d+ b=\\d+"), "r=255 g=0 b=255");
        info = std::regex_replace(info, std::regex("a=\\d+ "), "");
        info = std::regex_replace(info, std::regex("fade_a=-?\\d+"), "fade_a=0 size=0.4");
        std::ofstream(data / TRACK / "tileinfo", std::ios::binary) << info;
        fs::create_directories(home);
        std::ofstream(home / "config") << "video_mode=Windowed\nxres=160\nyres=120\n";
    }
    void TearDown() override {
        if (!root.empty())
            fs::remove_all(root);
        test_display_stop(&own_display);
    }

    // Runs the robot race of "--track" with the options until FRAMES frames
    // have been read, then ends it with SIGTERM (a normal shut-down that logs
    // the terrain's heights).
    GameRun run(std::vector<std::string> options, bool chase = false) {
        GameRun r;
        fs::remove(home / "lastlog.txt");
        std::string runtime = (root / "run").string();
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        int fds[2];
        if (pipe(fds) != 0)
            return r;
        std::vector<std::string> args = {std::string(QV_GAME_DIR) + "/quorvel",
                                         "--record-video",
                                         "--lock-fps",
                                         "4",
                                         "--nosound",
                                         "--debug",
                                         "--track",
                                         TRACK};
        args.insert(args.end(), options.begin(), options.end());
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            setenv("QV_HOME", data.c_str(), 1);
            setenv("XDG_DATA_HOME", xdg.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
            if (!own_display.name.empty())
                setenv("DISPLAY", own_display.name.c_str(), 1);
            unsetenv("KOBL_LOGFILE");
            std::vector<char *> argv;
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0) {
            close(fds[0]);
            return r;
        }
        // A watchdog ends a game that hangs.
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(240);
            while (!done && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!done)
                kill(pid, SIGKILL);
        });
        std::string out;
        char buf[65536];
        ssize_t n;
        bool asked = false;
        std::thread keys;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) {
            if (asked)
                continue; // drained so that the shut-down is not blocked
            out.append(buf, size_t(n));
            if (chase && !keys.joinable() && out.size() >= FRAME_BYTES) {
                // As a player would: Escape hides the menu, Tab switches to
                // the chase camera. Only the drawing depends on when.
                std::string x = own_display.name.empty() ? "" : "DISPLAY=" + own_display.name + " ";
                keys = std::thread([pid, x] {
                    std::string cmd = x + "xdotool search --sync --onlyvisible --pid " +
                                      std::to_string(pid) +
                                      " windowfocus key --delay 200 Escape Tab > /dev/null 2>&1";
                    if (std::system(cmd.c_str()) != 0)
                        std::fprintf(stderr, "xdotool failed\n");
                });
            }
            if (out.size() >= FRAMES * FRAME_BYTES) {
                kill(pid, SIGTERM);
                asked = true;
            }
        }
        close(fds[0]);
        if (keys.joinable())
            keys.join();
        int st = 0;
        waitpid(pid, &st, 0);
        done = true;
        watchdog.join();
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        for (size_t pos = 0; pos + FRAME_BYTES <= out.size() && r.frames.size() < FRAMES;
             pos += FRAME_BYTES) {
            if (out.compare(pos, 15, "P6\n160 120\n255\n") != 0)
                break;
            r.frames.push_back(out.substr(pos + 15, FRAME_BYTES - 15));
        }
        r.log = test_read_file((home / "lastlog.txt").string(), "");
        return r;
    }

    // Digest of the sample track's heights as loaded, in this process.
    std::string loaded_heights() {
        setenv("QV_HOME", data.c_str(), 1);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        fs_reset();
        track_use_gl = 0;
        track_list_build();
        track_folder = TRACK;
        std::string hex;
        if (track_load()) {
            char h[RMD160_HEX_SIZE + 1];
            terrain_heights_digest(terrain, h);
            hex = h;
            track_unload();
        }
        track_folder = nullptr;
        fs_reset();
        return hex;
    }
};

TEST_F(RoostGame, DirtFliesBehindTheSpinningRearWheelUnlessSwitchedOff) {
    if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool to switch to the chase camera";
    struct Case {
        std::vector<std::string> options;
        bool roost;
    } cases[] = {{{}, true}, {{"--roostfrequency", "0"}, false}};
    for (const Case &c : cases) {
        std::string what = c.options.empty() ? "default" : c.options[0];
        GameRun r = run(c.options, true);
        EXPECT_EQ(r.status, 0) << what;
        ASSERT_EQ(int(r.frames.size()), FRAMES) << what << "\n" << r.log.substr(0, 2000);
        int with_dirt = 0, most = 0;
        double closest = 1e9; // nearest dirt to a drawn rider over all frames
        Dye best;
        for (const std::string &f : r.frames) {
            Dye d = dyed(f);
            with_dirt += d.count > 0;
            if (d.count > 0 && d.rider > 0)
                closest = std::min(closest, d.nearest);
            if (d.count > most) {
                most = d.count;
                best = d;
            }
        }
        if (!c.roost) {
            EXPECT_EQ(most, 0) << what;
            continue;
        }
        // Behind the closed gates (they drop 13 to 15 s into the race) the
        // robot waits: no dirt. Once they have dropped it launches with its
        // rear wheel spinning: dirt in many frames, a cloud of it beside the
        // rider, starting close to the bike (the biggest cloud has drifted).
        for (int i = 0; i < 13 * 4; i++)
            EXPECT_EQ(dyed(r.frames[i]).count, 0) << what << " frame " << i;
        std::printf("dirt in %d frames, at most %d pixels at (%.1f, %.1f); rider %d pixels "
                    "at (%.1f, %.1f), nearest dirt %.1f px away (closest in any frame %.1f)\n",
                    with_dirt, most, best.column, best.row, best.rider, best.rider_column,
                    best.rider_row, best.nearest, closest);
        EXPECT_GE(with_dirt, 5) << what;
        EXPECT_GE(most, 50) << what;
        ASSERT_GT(best.rider, 0) << what;
        EXPECT_GT(std::fabs(best.column - best.rider_column), 8.0) << what;
        EXPECT_LT(closest, 30.0) << what;
    }
}

TEST_F(RoostGame, ErosionWearsTheGroundAndRunsRepeatByteForByte) {
    std::string loaded = loaded_heights();
    ASSERT_EQ(loaded.size(), size_t(RMD160_HEX_SIZE));
    GameRun plain = run({});
    EXPECT_EQ(log_value(plain.log, "Terrain heights "), loaded) << "without --erode";
    GameRun eroded = run({"--erode", "1"});
    GameRun again = run({"--erode", "1"});
    ASSERT_EQ(int(eroded.frames.size()), FRAMES);
    ASSERT_EQ(int(again.frames.size()), FRAMES);
    std::string worn = log_value(eroded.log, "Terrain heights ");
    EXPECT_EQ(worn.size(), size_t(RMD160_HEX_SIZE));
    EXPECT_NE(worn, loaded) << "with --erode 1";
    int differing = 0;
    for (int i = 0; i < FRAMES; i++)
        differing += eroded.frames[i] != again.frames[i];
    EXPECT_EQ(differing, 0) << "frames that differ between two runs with the same options";
    // The two eroded runs wore the ground alike only if they stopped at the
    // same tick; the frames compared above are the proof of equal runs.
}

} // namespace
