// Main program: the frame-step rules, the per-tick event horizon, and the
// built game run as a process: start-up failures with their messages and
// exit statuses, and a video run under the X server that ends on SIGTERM.
#include "frontend/main.h"

#include "frontend/main_local.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "assets/fs.h"
#include "assets/img.h"
#include "assets/con.h"
#include "race/laptime.h"
#include "bike/rider.h"
#include "frontend/bind.h"
#include "frontend/cfg.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/results.h"
#include "tests/support/test_support.h"
#include "track/gates.h"
#include "track/track.h"

#ifdef QV_TEST_X11
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#endif

namespace fs = std::filesystem;

namespace {

struct StepCase {
    double dt, lock_fps;
    bool warp, online;
    double sleep, step; // step < 0: sleep and measure again
};

TEST(MainFrameStep, Rules) {
    const double tick = 1.0 / 128.0;
    const StepCase cases[] = {
        // Free running: the measured time, capped at 16 ticks.
        {0.02, 0, false, false, 0, 0.02},
        {0.5, 0, false, false, 0, 0.125},
        {0.125, 0, false, false, 0, 0.125},
        {tick, 0, false, false, 0, tick},
        // Less than one tick: sleep the rest and measure again.
        {0.003, 0, false, false, tick - 0.003, -1},
        {0.0, 0, false, false, tick, -1},
        // "--lock-fps 30": exactly 1/30 s, paced by a sleep.
        {0.01, 30, false, false, 1.0 / 30 - 0.01, 1.0 / 30},
        {0.5, 30, false, false, 0, 1.0 / 30},
        {0.0, -5, false, false, tick, -1}, // 0 or less is off
        // "--warp": 100 ticks, no sleep, no cap; lock wins over warp.
        {0.001, 0, true, false, 0, 100 * tick},
        {0.9, 0, true, false, 0, 100 * tick},
        {0.001, 30, true, false, 1.0 / 30 - 0.001, 1.0 / 30},
        // Online both options are ignored.
        {0.5, 30, true, true, 0, 0.125},
        {0.001, 30, true, true, tick - 0.001, -1},
    };
    for (const StepCase &c : cases) {
        MainFrameStep r = main_frame_step(c.dt, c.lock_fps, c.warp, c.online);
        EXPECT_NEAR(r.sleep, c.sleep, 1e-12) << c.dt << " " << c.lock_fps << " " << c.warp;
        EXPECT_NEAR(r.step, c.step, 1e-12) << c.dt << " " << c.lock_fps << " " << c.warp;
    }
}

TEST(MainFrameStep, LockedFramesCarryTheFractionInTheClocks) {
    // At 30 frames per second the ticks per frame alternate 4 and 5 and stay
    // exactly in step with the frames.
    double play = 0.0, ticks = 0.0;
    int32_t run = 0, counts[6] = {};
    for (int frame = 0; frame < 30; frame++) {
        play += main_frame_step(0.0, 30, false, false).step;
        int n = 0;
        while (ticks < play) {
            ticks += RACE_TICK;
            n++;
        }
        run += n;
        ASSERT_TRUE(n == 4 || n == 5) << n;
        counts[n]++;
    }
    EXPECT_EQ(run, 128);
    EXPECT_GT(counts[4], 0);
    EXPECT_GT(counts[5], 0);
}

TEST(MainFrameStep, DriftAndHistogram) {
    EXPECT_DOUBLE_EQ(main_drift_factor(0.5, true), 2.5);
    EXPECT_DOUBLE_EQ(main_drift_factor(5.0, true), 4.0);
    EXPECT_DOUBLE_EQ(main_drift_factor(0.5, false), 1.125);
    EXPECT_DOUBLE_EQ(main_drift_factor(0.0, false), 1.0);
    EXPECT_DOUBLE_EQ(main_drift_factor(-0.5, true), 0.75);
    EXPECT_DOUBLE_EQ(main_drift_factor(-3.0, false), 0.5);
    const double tick = RACE_TICK;
    EXPECT_EQ(main_histogram_bucket(0.5 * tick), 0);
    EXPECT_EQ(main_histogram_bucket(tick), 1);
    EXPECT_EQ(main_histogram_bucket(3 * tick), 2);
    EXPECT_EQ(main_histogram_bucket(63 * tick), 6);
    EXPECT_EQ(main_histogram_bucket(64 * tick), 7);
    EXPECT_EQ(main_histogram_bucket(10.0), 7);
}

TEST(MainTicks, EventsLandInTheTickTheyHappened) {
    // A frame of 5 ticks measured at now: a press 1.5 ticks into the frame and
    // its release 3.5 ticks in reach the ticks 2 and 4.
    const int64_t tick_us = 7812; // 1/128 s, rounded down
    const int64_t start = 10'000'000, now = start + 5 * 7812 + 4;
    KoblEventRing ring{};
    kobl_event_push(&ring, 7, 1, int32_t((start + tick_us * 3 / 2) / 1000000),
                    int32_t((start + tick_us * 3 / 2) % 1000000));
    kobl_event_push(&ring, 7, 0, int32_t((start + tick_us * 7 / 2) / 1000000),
                    int32_t((start + tick_us * 7 / 2) % 1000000));
    double play = 5 * RACE_TICK, ticks = 0.0;
    int tick_of_press = -1, tick_of_release = -1;
    for (int t = 1; ticks < play; t++) {
        ticks += RACE_TICK;
        int64_t h = main_tick_horizon_usec(now, play, ticks);
        int32_t code = 0;
        int pressed = 0;
        while (kobl_event_take_until(&ring, &code, &pressed, int32_t(h / 1000000),
                                     int32_t(h % 1000000), nullptr, nullptr)) {
            (pressed ? tick_of_press : tick_of_release) = t;
        }
    }
    EXPECT_EQ(tick_of_press, 2);
    EXPECT_EQ(tick_of_release, 4);
    EXPECT_EQ(main_tick_horizon_usec(now, play, play), now);
}

// ---- the local rider's controls ----

struct InputCase {
    const char *what;
    float steer, throttle, front, rear, shift, clutch, dab, back_up, lean;
    float present_clutch;
    bool reversed;
    MainRiderInputs want;
};

TEST(MainRiderInputs, TotalsBecomeControls) {
    const float t = 1.0f / 128.0f;
    // clang-format off
    const InputCase cases[] = {
        {"nothing held", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, false, {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"left, reversed", 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, true, {-1, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"right, not reversed", -1, 0, 0, 0, 0, 0, 0, 0, 0, 1, false, {-1, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"throttle and brakes", 0, 0.75f, 1, 0.5f, 0, 0, 0, 0, 0, 1, false,
         {0, 1, 0.5f, 0.75f, 0, 0, 0, 1, 0}},
        {"back up and lean", 0, 0, 0, 0, 0, 0, 0, 1, -1, 1, false, {0, 0, 0, 0, 0, 1, -1, 1, 0}},
        {"upshift", 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, false, {0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"downshift", 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, false, {0, 0, 0, 0, 0, 0, 0, 1, -1}},
        {"half an axis is no shift", 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, false,
         {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        // The lever has disengaged fully at 7/8 of its travel.
        {"clutch pulled in at once", 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, false,
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"clutch at 7/8", 0, 0, 0, 0, 0, 0.875f, 0, 0, 0, 1, false, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"clutch half pulled", 0, 0, 0, 0, 0, 0.4375f, 0, 0, 0, 1, false,
         {0, 0, 0, 0, 0, 0, 0, 0.5f, 0}},
        // Let out at most 4 per second.
        {"clutch let out", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, {0, 0, 0, 0, 0, 0, 0, 4 * t, 0}},
        {"clutch let out to its target", 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 - t, false,
         {0, 0, 0, 0, 0, 0, 0, 1, 0}},
        {"sit/dab", 0, 0, 0, 0, 0, 0, 0.25f, 0, 0, 1, false, {0, 0, 0, 0, 0.25f, 0, 0, 1, 0}},
    };
    // clang-format on
    for (const InputCase &c : cases) {
        float totals[CONTROL_COUNT] = {};
        totals[CONTROL_STEER] = c.steer;
        totals[CONTROL_THROTTLE] = c.throttle;
        totals[CONTROL_FRONT_BRAKE] = c.front;
        totals[CONTROL_REAR_BRAKE] = c.rear;
        totals[CONTROL_SHIFT] = c.shift;
        totals[CONTROL_CLUTCH] = c.clutch;
        totals[CONTROL_DAB] = c.dab;
        totals[CONTROL_BACK_UP] = c.back_up;
        totals[CONTROL_LEAN] = c.lean;
        MainStickyDab latch{};
        MainRiderInputs in = main_rider_inputs(totals, c.present_clutch, c.reversed, false, &latch);
        EXPECT_FLOAT_EQ(in.steering, c.want.steering) << c.what;
        EXPECT_FLOAT_EQ(in.front_brake, c.want.front_brake) << c.what;
        EXPECT_FLOAT_EQ(in.rear_brake, c.want.rear_brake) << c.what;
        EXPECT_FLOAT_EQ(in.throttle, c.want.throttle) << c.what;
        EXPECT_FLOAT_EQ(in.dab, c.want.dab) << c.what;
        EXPECT_FLOAT_EQ(in.back_up, c.want.back_up) << c.what;
        EXPECT_FLOAT_EQ(in.lean, c.want.lean) << c.what;
        EXPECT_FLOAT_EQ(in.clutch, c.want.clutch) << c.what;
        EXPECT_EQ(in.shift, c.want.shift) << c.what;
    }
}

TEST(MainRiderInputs, ClutchReleaseTakesAQuarterSecond) {
    float totals[CONTROL_COUNT] = {};
    MainStickyDab latch{};
    float clutch = 0.0f;
    int ticks = 0;
    while (clutch < 1.0f && ticks < 100) {
        clutch = main_rider_inputs(totals, clutch, false, false, &latch).clutch;
        ticks++;
    }
    EXPECT_EQ(ticks, 32);
    EXPECT_FLOAT_EQ(clutch, 1.0f);
}

TEST(MainRiderInputs, StickySitDabTogglesOnEachPress) {
    // Totals per tick: press, hold, release, press, release, half a press.
    const float dab[] = {1, 1, 0, 1, 0, 0.5f, 0.49f, 0.5f};
    const float want[] = {1, 1, 1, 0, 0, 1, 1, 0};
    float totals[CONTROL_COUNT] = {};
    MainStickyDab latch{};
    for (size_t i = 0; i < std::size(dab); i++) {
        totals[CONTROL_DAB] = dab[i];
        EXPECT_FLOAT_EQ(main_rider_inputs(totals, 1, false, true, &latch).dab, want[i]) << i;
    }
}

TEST(MainViewedBike, PreviousAndNextFollowTheClassification) {
    const ClassEntry list[] = {{7, 9, 100}, {3, 9, 120}, {12, 4, 50}};
    struct Case {
        int32_t viewed, direction, want;
    } cases[] = {
        {3, -1, 7},   {3, 1, 12}, {7, -1, 7}, // the leader stays the leader
        {12, 1, 12},                          // the last stays the last
        {99, -1, 12},                         // not classified: just behind the end
        {99, 1, 12},
    };
    for (const Case &c : cases)
        EXPECT_EQ(main_pick_bike(list, 3, c.viewed, c.direction), c.want)
            << c.viewed << " " << c.direction;
    EXPECT_EQ(main_pick_bike(list, 0, 3, 1), -1);
}

TEST(MainWarp, LineupRotatesByOneSlot) {
    int32_t codes[RACE_SLOTS] = {};
    codes[0] = LINEUP_PLAYER;
    codes[1] = LINEUP_ROBOT;
    codes[RACE_SLOTS - 1] = LINEUP_ROBOT_250;
    main_rotate_lineup(codes, RACE_SLOTS);
    EXPECT_EQ(codes[0], LINEUP_ROBOT_250);
    EXPECT_EQ(codes[1], LINEUP_PLAYER);
    EXPECT_EQ(codes[2], LINEUP_ROBOT);
    EXPECT_EQ(codes[RACE_SLOTS - 1], LINEUP_EMPTY);
}

// ---- the game as a process ----

struct RunResult {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

std::string read_file(const fs::path &p) {
    return test_read_file(p.string(), "");
}

void write_file(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << text;
}

// Whether text holds line (with its newline) as a whole line.
bool has_line(const std::string &text, const std::string &line) {
    size_t at = text.find(line);
    while (at != std::string::npos) {
        if (at == 0 || text[at - 1] == '\n')
            return true;
        at = text.find(line, at + 1);
    }
    return false;
}

// Counts the places in text where tail occurs (lines that end in it).
int count_lines(const std::string &text, const std::string &tail) {
    int n = 0;
    for (size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1))
        n++;
    return n;
}

// The first of lines (texts of log lines after their time stamps) that does
// not follow the one before it in the log; empty when all are in order.
std::string first_out_of_order(const std::string &log, const std::vector<std::string> &lines) {
    size_t at = 0;
    for (const std::string &line : lines) {
        at = log.find("] " + line, at);
        if (at == std::string::npos)
            return line;
        at += line.size();
    }
    return "";
}

#ifdef QV_TEST_X11
// The process id a window carries in _NET_WM_PID, 0 when it has none.
long window_pid(Display *display, Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = 0;
    Atom prop = XInternAtom(display, "_NET_WM_PID", True);
    if (prop &&
        XGetWindowProperty(display, w, prop, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
        if (format == 32 && count == 1)
            pid = *reinterpret_cast<long *>(data);
        XFree(data);
    }
    return pid;
}

// The window below w (w included) whose name is title and that belongs to
// process pid (other tests' games share the display), 0 when none.
Window find_window(Display *display, Window w, const char *title, pid_t pid) {
    char *name = nullptr;
    if (XFetchName(display, w, &name) && name) {
        bool same = std::strcmp(name, title) == 0 && window_pid(display, w) == pid;
        XFree(name);
        if (same)
            return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; i++)
        found = find_window(display, children[i], title, pid);
    if (children)
        XFree(children);
    return found;
}

// How a test takes the game's window away from outside.
enum class WindowLoss {
    DESTROYED,         // another client destroys the window
    CONNECTION_KILLED, // xdotool kills the game's display connection
};

// Takes process pid's window named title away; false when there is no such
// window (or the tool failed).
bool lose_window(const char *title, pid_t pid, WindowLoss how) {
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Window w = find_window(display, DefaultRootWindow(display), title, pid);
    bool done = w != 0;
    if (w && how == WindowLoss::DESTROYED) {
        XDestroyWindow(display, w);
        XSync(display, False);
    }
    XCloseDisplay(display);
    if (w && how == WindowLoss::CONNECTION_KILLED)
        done = std::system(("xdotool windowkill " + std::to_string(w)).c_str()) == 0;
    return done;
}

// Sends process pid's window named title the close request of its close
// button (WM_DELETE_WINDOW); false when there is no such window.
bool press_close_button(const char *title, pid_t pid) {
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    Window w = find_window(display, DefaultRootWindow(display), title, pid);
    if (w) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, w, False, NoEventMask, &ev);
        XFlush(display);
    }
    XCloseDisplay(display);
    return w != 0;
}
#endif

class GameRun : public ::testing::Test {
  protected:
    fs::path root, data, xdg, home;

    void SetUp() override {
        exe = fs::path(QV_GAME_DIR) / "quorvel";
        if (!fs::exists(exe))
            GTEST_SKIP() << "quorvel is not built";
        fs::path marker = fs::path(QV_GAME_DIR) / "zzzz.saf";
        if (!fs::exists(marker))
            GTEST_SKIP() << "the game data has no marker archive";
        root = test_make_temp_dir("qv_main_test_");
        ASSERT_FALSE(root.empty());
        data = root / "data";
        xdg = root / "xdg";
        home = xdg / "Quorvel";
        fs::create_directories(data);
        fs::copy_file(marker, data / "zzzz.saf");
    }
    void TearDown() override {
        if (!root.empty())
            fs::remove_all(root);
    }

    // A small flat track folder with its description.
    void add_track(const std::string &folder, const std::string &desc) {
        fs::path dir = data / folder;
        write_file(dir / "terrain.hf", "6 4.000000 0.000000 10.000000\n");
        write_file(dir / "desc", desc + "\n");
        std::string shading = "P6\n129 129\n255\n" + std::string(129 * 129 * 3, char(128));
        write_file(dir / "shading.ppm", shading);
        write_file(dir / "tilemap", std::string(64 * 64, char(0)));
        write_file(dir / "texturelist", "1\ngrass.png\n");
    }

    // Runs the game with args. With ready set, the game is asked to quit
    // (stop, else stop_signal) once ready(bytes of standard output so far)
    // holds, or after 30 s. With close_stdout the read end of standard
    // output is closed at once.
    RunResult run(std::vector<std::string> args, std::function<bool(size_t)> ready = nullptr,
                  bool close_stdout = false) {
        RunResult r;
        std::string runtime = (root / "run").string();
        std::string supp = "suppressions=" QV_SOURCE_DIR "/tests/frontend/lsan_platform.supp";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        int out_pipe[2], err_pipe[2];
        if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
            return r;
        pid_t pid = fork();
        child_pid = pid;
        if (pid == 0) {
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            close(out_pipe[0]);
            close(err_pipe[0]);
            setenv("QV_HOME", data.c_str(), 1);
            setenv("XDG_DATA_HOME", xdg.c_str(), 1);
            setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("LSAN_OPTIONS", supp.c_str(), 1);
            unsetenv("KOBL_LOGFILE");
            for (auto &[name, value] : extra_env)
                setenv(name.c_str(), value.c_str(), 1);
            for (const std::string &name : dropped_env)
                unsetenv(name.c_str());
            std::vector<char *> argv;
            std::string prog = exe.string();
            argv.push_back(prog.data());
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        std::atomic<size_t> out_bytes{0};
        std::atomic<bool> done{false};
        std::thread err_reader([&] {
            char buf[4096];
            ssize_t n;
            while ((n = read(err_pipe[0], buf, sizeof buf)) > 0)
                r.err.append(buf, size_t(n));
        });
        // A run that is expected to end by itself gets 30 s before it is
        // killed; one that waits for ready is asked to quit, and killed when
        // it has not ended 20 s later. So no run outlasts the test.
        std::thread stopper([&] {
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!done && !(ready && ready(out_bytes)) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (done)
                return;
            if (ready) {
                // The request is repeated every second: a window that is still
                // being mapped on a busy display may miss the first close.
                until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                auto next = std::chrono::steady_clock::now();
                while (!done && std::chrono::steady_clock::now() < until) {
                    if (std::chrono::steady_clock::now() >= next) {
                        if (!stop || !stop(pid))
                            kill(pid, stop_signal);
                        next += std::chrono::seconds(1);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            }
            if (!done)
                kill(pid, SIGKILL);
        });
        if (close_stdout) {
            close(out_pipe[0]);
        } else {
            char buf[65536];
            ssize_t n;
            while ((n = read(out_pipe[0], buf, sizeof buf)) > 0) {
                r.out.append(buf, size_t(n));
                out_bytes = r.out.size();
            }
            close(out_pipe[0]);
        }
        // Wait for the end without reaping, so that the stopper never
        // signals a process id that has been handed on.
        siginfo_t info{};
        waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT);
        done = true;
        stopper.join();
        int st = 0;
        waitpid(pid, &st, 0);
        err_reader.join();
        close(err_pipe[0]);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return r;
    }

    // The generated sample track when the game data has it, else a fixture.
    std::string add_sample_track() {
        fs::path sample = fs::path(QV_GAME_DIR) / "tracks" / "flat";
        if (fs::exists(sample / "terrain.hf")) {
            fs::create_directories(data / "tracks");
            fs::copy(sample, data / "tracks" / "flat", fs::copy_options::recursive);
        } else {
            add_track("tracks/flat", "Flat");
        }
        return "tracks/flat";
    }

    // The game's files and physics world inside the test process itself.
    void start_world() {
        setenv("QV_HOME", data.c_str(), 1);
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        fs_reset();
        rphys_world_open();
    }
    void stop_world() {
        rphys_world_close();
        fs_reset();
    }

    // Records "@demos/default.qvdemo" in the home folder: a one-lap race of
    // the player on the sample track, the bike carried through the gates of
    // the lap once the starting gates have dropped (its bodies set every tick).
    // Returns the demo's path, empty when the race did not finish.
    std::string record_demo(const std::string &track);
    std::string play_to_results(const std::string &demo);

    fs::path exe;
    std::vector<std::pair<std::string, std::string>> extra_env;
    std::vector<std::string> dropped_env; // unset in the game's environment
    int stop_signal = SIGTERM;
    // The game process of the current run (set once it is started).
    std::atomic<pid_t> child_pid{0};
    // Asks the game to quit instead of stop_signal; false when it could not.
    std::function<bool(pid_t)> stop;
};

int32_t demo_track_index = 0;

void demo_race_settings(RaceSettings *out) {
    out->track = demo_track_index;
    out->bike = "450sxf(2011)";
    out->number = "7";
}

// Point at distance d along the polyline pts (x, z pairs); false
// beyond its end.
bool along(const std::vector<std::array<float, 2>> &pts, float d, float *x, float *z) {
    for (size_t i = 1; i < pts.size(); i++) {
        float dx = pts[i][0] - pts[i - 1][0], dz = pts[i][1] - pts[i - 1][1];
        float len = std::sqrt(dx * dx + dz * dz);
        if (d <= len) {
            *x = pts[i - 1][0] + dx * d / len;
            *z = pts[i - 1][1] + dz * d / len;
            return true;
        }
        d -= len;
    }
    return false;
}

std::string GameRun::record_demo(const std::string &track) {
    start_world();
    track_use_gl = 0;
    track_list_build();
    demo_track_index = track_list_find(track.c_str());
    race_settings_hook = demo_race_settings;
    int32_t lineup[RACE_SLOTS] = {LINEUP_PLAYER};
    race_start(lineup, 0, 1, 0, 1, 0);
    Rider *r = rider_slots[0];
    bool finished = false;
    if (r && demo_record_stream && timing_gate_count > 0) {
        // Through each gate of the first lap to a point just past its centre.
        const dReal *f = dBodyGetPosition(r->body[RIDER_FRAME]);
        float x0 = float(f[0]), z0 = float(f[2]), x = x0, z = z0;
        std::vector<std::array<float, 2>> path = {{x0, z0}};
        for (int32_t p = 0; p < first_lap_gates; p++) {
            int32_t e = gates_entry_at(p) % GATES_NO_SWITCH;
            const TimingGate &g = timing_gate_list[e];
            const float past = 0.5f * g.radius;
            path.push_back(
                {g.centre[0] + g.direction[0] * past, g.centre[2] + g.direction[2] * past});
        }
        dVector3 start[RIDER_BODIES];
        dMatrix3 turn[RIDER_BODIES];
        for (int b = 0; b < RIDER_BODIES; b++) {
            std::memcpy(start[b], dBodyGetPosition(r->body[b]), sizeof(dVector3));
            std::memcpy(turn[b], dBodyGetRotation(r->body[b]), sizeof(dMatrix3));
        }
        float travelled = 0.0f;
        for (int i = 0; i < 20000 && !results_final; i++) {
            if (race_tick > gate_drop_tick + 64) {
                travelled += 100.0f / 128.0f;
                if (!along(path, travelled, &x, &z))
                    break;
            }
            for (int b = 0; b < RIDER_BODIES; b++) {
                dBodySetPosition(r->body[b], start[b][0] + (x - x0), start[b][1],
                                 start[b][2] + (z - z0));
                dBodySetRotation(r->body[b], turn[b]);
                dBodySetLinearVel(r->body[b], 0, 0, 0);
                dBodySetAngularVel(r->body[b], 0, 0, 0);
            }
            race_step();
        }
        finished = results_final && r->finished;
    }
    demo_record_stop();
    race_free_riders();
    track_unload();
    track_folder = nullptr;
    race_settings_hook = nullptr;
    stop_world();
    fs::path demo = home / "demos" / "default.qvdemo";
    fs::remove(home / "results.txt");
    if (!finished || !fs::exists(demo))
        return "";
    fs::path kept = root / "race.qvdemo";
    fs::rename(demo, kept);
    return kept.string();
}

TEST_F(GameRun, BadOptionsEndWithStatusOne) {
    add_track("hill", "Hill");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--fugly=1"}, "bad option '--fugly=1'\n"},
        {{"--lock-fps", "x"}, "Bad arg for --lock-fps\n"},
        {{"a.qvdemo", "b.qvdemo"}, "Too many files!\n"},
    };
    for (Case &c : cases) {
        RunResult r = run(c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_TRUE(has_line(r.err, c.err)) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_FALSE(fs::exists(home / "config"));
}

TEST_F(GameRun, MissingGameDataIsReportedAndEndsNormally) {
    fs::remove(data / "zzzz.saf");
    RunResult r = run({"--nosound"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Can't find game data"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

TEST_F(GameRun, EmptyTrackList) {
    RunResult r = run({"--nosound"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "No tracks found\n")) << r.err;
}

TEST_F(GameRun, WindowThatCannotOpen) {
    add_track("hill", "Hill");
    extra_env.push_back({"SDL_VIDEODRIVER", "no-such-driver"});
    RunResult r = run({"--nosound"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has_line(r.err, "Can't open the game window\n")) << r.err;
}

TEST_F(GameRun, NoDisplayIsAWindowThatCannotOpen) {
    add_track("hill", "Hill");
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n");
    fs::path log = home / "lastlog.txt";
    // Without a display SDL would fall back to its offscreen driver and the
    // game would run unseen.
    const char *const displays[] = {nullptr, ":4711"}; // unset; names no server
    for (const char *display : displays) {
        extra_env.clear();
        dropped_env = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
        if (display)
            extra_env.push_back({"DISPLAY", display});
        else
            dropped_env.push_back("DISPLAY");
        RunResult r = run({"--nosound"});
        std::string what = display ? display : "no DISPLAY";
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        EXPECT_TRUE(has_line(r.err, "Can't open the game window\n")) << what << "\n" << r.err;
        EXPECT_NE(
            read_file(log).find("] No display for the window (SDL video driver 'offscreen')\n"),
            std::string::npos)
            << what << "\n"
            << read_file(log);
        fs::remove(log);
    }
    // The offscreen driver asked for by name is the user's choice.
    extra_env = {{"SDL_VIDEODRIVER", "offscreen"}};
    dropped_env = {"WAYLAND_DISPLAY", "DISPLAY"};
    RunResult r = run({"--nosound"}, [&](size_t) {
        return read_file(log).find("GL_VERSION") != std::string::npos;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(log).find("] GL_VERSION: "), std::string::npos) << read_file(log);
}

TEST_F(GameRun, InterruptEndsNormally) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    add_track("hill", "Hill");
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\nspy=1\n");
    fs::path log = home / "lastlog.txt";
    stop_signal = SIGINT;
    RunResult r = run({"--nosound"}, [&](size_t) {
        return read_file(log).find("GL_VERSION") != std::string::npos;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string config = read_file(home / "config");
    EXPECT_NE(config.find("\nspy=1\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\npause_key=(k)pause\n"), std::string::npos) << config;
}

TEST_F(GameRun, ClosingTheWindowEndsNormallyAndLogsInOrder) {
#ifndef QV_TEST_X11
    GTEST_SKIP() << "built without X11";
#else
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    add_track("hill", "Hill");
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\nrecord=Yes\n");
    fs::path log = home / "lastlog.txt";
    bool closed = false;
    stop = [&](pid_t pid) { return closed = press_close_button("Quorvel", pid) || closed; };
    // No track given: the game waits at the main menu until it is closed.
    RunResult r = run({"--nosound"}, [&](size_t) {
        return read_file(log).find("GL_EXTENSIONS") != std::string::npos;
    });
    EXPECT_TRUE(closed) << "no window titled Quorvel";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    std::string config = read_file(home / "config");
    EXPECT_EQ(config.compare(0, 9, "xres=64\ny"), 0) << config;
    EXPECT_NE(config.find("\nrecord=Yes\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\nthrottle_key=(k)x\n"), std::string::npos) << config;
    // The log banner, then the start-up and shut-down lines in their order.
    std::string text = read_file(log);
    EXPECT_EQ(text.find("] Logfile \"" + log.string() + "\" opened\n"), text.find(']'))
        << text.substr(0, 300);
    EXPECT_EQ(text.find("] KOBL 0.31\n"), text.find(']', text.find('\n'))) << text.substr(0, 300);
    EXPECT_EQ(first_out_of_order(text, {"KOBL 0.31\n", "GL_VENDOR: ", "GL_RENDERER: ",
                                        "GL_VERSION: ", "GL_EXTENSIONS: ", "Deallocating bikes\n",
                                        "Finished deallocating bikes\n", "Destroying window\n"}),
              "")
        << text;
    EXPECT_EQ(count_lines(text, "] Deallocating bikes\n"), 1);
#endif
}

TEST_F(GameRun, WindowLostFromOutsideEndsNormally) {
#ifndef QV_TEST_X11
    GTEST_SKIP() << "built without X11";
#else
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    add_track("hill", "Hill");
    fs::path log = home / "lastlog.txt";
    struct Case {
        WindowLoss how;
        const char *why;
    } cases[] = {
        {WindowLoss::DESTROYED, "] The window was lost: destroyed from outside"},
        {WindowLoss::CONNECTION_KILLED,
         "] The window was lost: the display connection was closed\n"},
    };
    for (const Case &c : cases) {
        if (c.how == WindowLoss::CONNECTION_KILLED &&
            std::system("command -v xdotool > /dev/null 2>&1") != 0) {
            std::printf("xdotool is not installed: the killed connection is not tried\n");
            continue;
        }
        write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n");
        bool lost = false;
        // No quit is ever asked for: the game must end by itself (or be
        // killed by the harness after 20 s).
        stop = [&](pid_t pid) {
            if (!lost)
                lost = lose_window("Quorvel", pid, c.how);
            return true;
        };
        RunResult r = run({"--nosound", "--track", "hill"}, [&](size_t) {
            return read_file(log).find(" MB texture memory used\n") != std::string::npos;
        });
        EXPECT_TRUE(lost) << c.why;
        EXPECT_EQ(r.status, 0) << c.why << "\n" << r.err;
        // The normal shut-down ran, once, and wrote the configuration.
        std::string text = read_file(log);
        EXPECT_EQ(first_out_of_order(text, {c.why + 2, "Deallocating bikes\n",
                                            "Finished deallocating bikes\n", "Destroying window\n",
                                            "Window shutdown complete\n"}),
                  "")
            << text;
        EXPECT_EQ(count_lines(text, "] The window was lost: "), 1) << text;
        EXPECT_EQ(text.find("Quit requested by signal"), std::string::npos) << text;
        std::string config = read_file(home / "config");
        EXPECT_NE(config.find("\npause_key=(k)pause\n"), std::string::npos) << config;
        EXPECT_NE(config.find("\ntrack=hill\n"), std::string::npos) << config;
        fs::remove(log);
    }
#endif
}

TEST_F(GameRun, SaysWhyItFallsBack) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    add_track("hill", "Hill");
    write_file(root / "bad.qvdemo", "QV05 garbage\n");
    fs::path log = home / "lastlog.txt";
    struct Case {
        std::vector<std::string> args;
        const char *line;
        bool race;
    } cases[] = {
        // The configuration's track is raced and stays the choice.
        {{"--track", "nosuch"}, "No track \"nosuch\": racing on \"Hill\" instead\n", true},
        {{(root / "nosuch.qvdemo").string()},
         "Can't play the demo \"nosuch.qvdemo\": no such file\n",
         false},
        {{(root / "bad.qvdemo").string()},
         "Can't play the demo \"bad.qvdemo\": not a readable demo of an installed track\n",
         false},
    };
    for (const Case &c : cases) {
        write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\ntrack=hill\n");
        std::vector<std::string> args = {"--nosound"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run(
            args, [&](size_t) { return read_file(log).find("GL_VERSION") != std::string::npos; });
        EXPECT_EQ(r.status, 0) << c.line << r.err;
        std::string text = read_file(log);
        EXPECT_EQ(count_lines(text, std::string("] ") + c.line), 1) << c.line << text;
        EXPECT_EQ(count_lines(text, " MB texture memory used\n"), c.race ? 1 : 0) << c.line;
        EXPECT_NE(read_file(home / "config").find("\ntrack=hill\n"), std::string::npos) << c.line;
        fs::remove(log);
    }
    // A home folder that cannot be written: the log goes where KOBL_LOGFILE
    // says, and standard error names the folder.
    fs::remove_all(home);
    write_file(home, "not a folder");
    fs::path other_log = root / "elsewhere.txt";
    extra_env.push_back({"KOBL_LOGFILE", other_log.string()});
    RunResult r = run({"--nosound"}, [&](size_t) {
        return read_file(other_log).find("GL_VERSION") != std::string::npos;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = read_file(other_log);
    EXPECT_EQ(
        count_lines(text,
                    "] Can't write to the home folder (Not a directory): nothing will be saved\n"),
        1)
        << text;
    EXPECT_TRUE(has_line(r.err, "Can't write to the home folder '" + home.string() +
                                    "/' (Not a directory): nothing will be saved\n"))
        << r.err;
    EXPECT_EQ(read_file(home), "not a folder");
}

TEST_F(GameRun, AudioFileThatCannotBeOpened) {
    add_track("hill", "Hill");
    // A folder on the way that is a plain file: no folder can be made there.
    write_file(root / "no", "a file");
    RunResult r = run({"--record-audio", (root / "no" / "such" / "dir" / "a.raw").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("for --record-audio: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home / "config"));
}

TEST_F(GameRun, WithoutSoundTheLogSaysSoOnce) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    add_track("hill", "Hill");
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n");
    fs::path log = home / "lastlog.txt";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *options;
    } cases[] = {
        {"--nosound", {"--nosound"}, "[msgbox:off]"},
        {"both outputs off", {}, "[msgbox:off][dsnd:off][waveout:off]"},
    };
    for (const Case &c : cases) {
        extra_env = {{"KOBL_OPTIONS", c.options}};
        RunResult r = run(
            c.args, [&](size_t) { return read_file(log).find("GL_VERSION") != std::string::npos; });
        EXPECT_EQ(r.status, 0) << r.err;
        std::string text = read_file(log);
        EXPECT_EQ(count_lines(text, "the game runs silent\n"), 1) << c.what << "\n" << text;
        fs::remove(log);
    }
}

TEST_F(GameRun, TrackChoiceFallsBack) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    add_track("a", "Bravo");
    add_track("b", "Alpha");
    fs::path log = home / "lastlog.txt";
    auto started = [&](size_t) { return read_file(log).find("GL_VERSION") != std::string::npos; };
    struct Case {
        const char *config_track, *option, *chosen;
    } cases[] = {
        {"a", "nosuch", "a"},   // "--track" not in the list: the configuration's track
        {"zzz", "nosuch", "b"}, // neither: the first track by long name
        {"zzz", "a", "a"},
    };
    for (const Case &c : cases) {
        write_file(home / "config", std::string("video_mode=Windowed\nxres=64\nyres=48\ntrack=") +
                                        c.config_track + "\n");
        RunResult r = run({"--nosound", "--track", c.option}, started);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string config = read_file(home / "config");
        EXPECT_NE(config.find(std::string("\ntrack=") + c.chosen + "\n"), std::string::npos)
            << c.option << "\n"
            << config;
        fs::remove(log);
    }
}

TEST_F(GameRun, TrackAndDemoLists) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    add_track("twice", "Twice");
    write_file(data / "twice" / "terrain.hf.gz", "not read");
    add_track("nodesc", "x");
    fs::remove(data / "nodesc" / "desc");
    write_file(data / "demos" / "race1.qvdemo", "QV05 0 0 0 0\n");
    write_file(data / "demos" / "notes.txt", "-");
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n");
    fs::path log = home / "lastlog.txt";
    RunResult r = run({"--nosound", "--debug"}, [&](size_t) {
        return read_file(log).find("GL_VERSION") != std::string::npos;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = read_file(log);
    size_t at = text.find("] twice -> Twice\n");
    ASSERT_NE(at, std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(text.find("] twice -> Twice\n", at + 1), std::string::npos);
    EXPECT_NE(text.find("] nodesc -> nodesc\n"), std::string::npos);
    EXPECT_NE(text.find("] demos/race1.qvdemo -> race1\n"), std::string::npos);
    EXPECT_EQ(text.find("notes"), std::string::npos);
}

// Parses PPM frames "P6\n%d %d\n255\n" + rows; returns the count of whole
// frames, all of which must be w x h.
int count_frames(const std::string &s, int w, int h, std::string *why) {
    size_t pos = 0;
    int frames = 0;
    while (pos < s.size()) {
        int fw = 0, fh = 0, used = 0;
        if (std::sscanf(s.c_str() + pos, "P6\n%d %d\n255\n%n", &fw, &fh, &used) != 2 || used == 0) {
            *why = "bad header at byte " + std::to_string(pos);
            return -1;
        }
        if (fw != w || fh != h) {
            *why = "frame of " + std::to_string(fw) + "x" + std::to_string(fh);
            return -1;
        }
        size_t size = size_t(used) + size_t(fw) * size_t(fh) * 3;
        if (pos + size > s.size())
            break; // cut off by the end of the run
        frames++;
        pos += size;
    }
    return frames;
}

TEST_F(GameRun, RecordsVideoAndQuitsOnSigterm) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    std::string track = add_sample_track();
    write_file(home / "config", "video_mode=Windowed\nxres=160\nyres=120\n");
    const size_t frame_bytes = 15 + 160 * 120 * 3;
    RunResult r =
        run({"--record-video", "--lock-fps", "30", "--nosound", "--debug", "--track", track},
            [&](size_t bytes) { return bytes >= 10 * frame_bytes; });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string why;
    int frames = count_frames(r.out, 160, 120, &why);
    EXPECT_GE(frames, 5) << why << " (" << r.out.size() << " bytes) " << r.err;
    // A video tool reads the same stream: one decoded frame per whole frame.
    if (frames > 0 && std::system("command -v ffmpeg > /dev/null 2>&1") == 0) {
        fs::path video = root / "video.ppm";
        write_file(video, r.out.substr(0, size_t(frames) * frame_bytes));
        std::string cmd = "ffmpeg -nostdin -v error -f image2pipe -c:v ppm -i '" + video.string() +
                          "' -f framecrc - 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string decoded;
        char line[512];
        int decoded_frames = 0;
        while (std::fgets(line, sizeof line, p)) {
            decoded += line;
            decoded_frames += line[0] != '#';
        }
        EXPECT_EQ(pclose(p), 0) << decoded;
        EXPECT_EQ(decoded_frames, frames) << decoded;
    }
    if (frames > 0) {
        // The frames hold what was drawn (the scene or the clear colour),
        // not a buffer that was never read back.
        std::string first = r.out.substr(frame_bytes - 160 * 120 * 3, 160 * 120 * 3);
        EXPECT_NE(first.find_first_not_of('\0'), std::string::npos);
    }
    std::string config = read_file(home / "config");
    EXPECT_NE(config.find("xres=160\n"), std::string::npos) << config;
    EXPECT_NE(config.find("video_mode=Windowed\n"), std::string::npos) << config;
    EXPECT_NE(config.find("track=" + track + "\n"), std::string::npos) << config;
    std::string log = read_file(home / "lastlog.txt");
    EXPECT_EQ(log.compare(0, 1, "["), 0) << log.substr(0, 200);
    EXPECT_NE(log.find("] Logfile \""), std::string::npos) << log.substr(0, 200);
    size_t first_nl = log.find('\n');
    ASSERT_NE(first_nl, std::string::npos);
    EXPECT_NE(log.find("] KOBL 0.31\n", first_nl), std::string::npos) << log.substr(0, 200);
    // The robot's race started on the track (riders freed, the track loaded,
    // the texture memory reported) and ran at least 4 ticks a frame.
    size_t freed = log.find("] Deallocating bikes\n");
    size_t started = log.find(" MB texture memory used\n");
    ASSERT_NE(freed, std::string::npos) << log;
    ASSERT_NE(started, std::string::npos) << log;
    EXPECT_LT(freed, started);
    size_t ended = log.find("] Race ended at tick ");
    ASSERT_NE(ended, std::string::npos) << log;
    EXPECT_LT(started, ended);
    int ticks = std::atoi(log.c_str() + ended + std::strlen("] Race ended at tick "));
    EXPECT_GE(ticks, 4 * (frames - 1)) << frames;
}

// ---- the engine sound of a robot race, recorded ----

// RMS of one side (0 left, 1 right) of 8-bit stereo sound, bytes from..to.
double side_rms(const std::string &raw, int side, size_t from, size_t to) {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from + size_t(side); i + 1 < to && i < raw.size(); i += 2, n++) {
        double v = double(uint8_t(raw[i])) - 128.0;
        sum += v * v;
    }
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

class SoundRun : public GameRun {
  protected:
    void SetUp() override {
        GameRun::SetUp();
        if (IsSkipped())
            return;
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display";
        if (!fs::exists(fs::path(QV_GAME_DIR) / "tracks" / "quarry" / "terrain.hf") &&
            !fs::exists(fs::path(QV_GAME_DIR) / "tracks" / "quarry" / "terrain.hf.gz"))
            GTEST_SKIP() << "no sample track";
        // The whole sample data, read in place; the home folder is private.
        data = fs::path(QV_GAME_DIR);
        // The keys typed below need a display no other test's window shares.
        if (test_display_start(&own_display))
            extra_env.push_back({"DISPLAY", own_display.name});
    }
    void TearDown() override {
        GameRun::TearDown();
        test_display_stop(&own_display);
    }
    TestDisplay own_display;
    // The sound of "--track tracks/quarry --lock-fps 30 --record-audio f.raw"
    // once at least seconds of it are written; ticks gets the race ticks run.
    // Each key press (xdotool key names) is typed into the game's window as
    // soon as its second of sound has been recorded. The robot's starting
    // gate drops 13 to 15 s into the race.
    std::string record(const std::string &config, double seconds, int *ticks,
                       std::vector<std::pair<double, std::string>> keys = {}) {
        write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n" + config);
        fs::path raw = root / "f.raw";
        fs::remove(raw);
        fs::path log = home / "lastlog.txt";
        size_t next_key = 0;
        RunResult r = run({"--track", "tracks/quarry", "--lock-fps", "30", "--debug",
                           "--record-audio", raw.string()},
                          [&](size_t) {
                              std::error_code ec;
                              uintmax_t n = fs::file_size(raw, ec);
                              if (ec)
                                  return false;
                              while (next_key < keys.size() &&
                                     n >= uintmax_t(keys[next_key].first * 128) * 1380)
                                  type_keys(keys[next_key++].second);
                              return n >= uintmax_t(seconds * 128) * 1380;
                          });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(next_key, keys.size()) << "keys not typed";
        std::string text = read_file(log);
        size_t ended = text.find("] Race ended at tick ");
        EXPECT_NE(ended, std::string::npos) << text;
        *ticks = ended == std::string::npos
                     ? -1
                     : std::atoi(text.c_str() + ended + std::strlen("] Race ended at tick "));
        fs::remove(log);
        return read_file(raw);
    }
    // Types the keys into the running game's window, on the game's own
    // display when it has one. The window is given the focus (SDL passes keys
    // on only to a focused window) and the keys are sent to the window itself. With a locked frame
    // rate the game runs faster than real time, so it is stopped while xdotool works and the keys
    // arrive at the race time they were meant for, however loaded the machine is.
    void type_keys(const std::string &keys) {
        pid_t pid = child_pid.load();
        std::string x = own_display.name.empty() ? "" : "DISPLAY=" + own_display.name + " ";
        std::string cmd = "w=$(" + x + "xdotool search --pid " + std::to_string(pid) +
                          " --name '^Quorvel$' | head -n 1) && [ -n \"$w\" ] && "
                          "{ " +
                          x + "xdotool windowfocus --sync \"$w\"; " + x +
                          "xdotool key --window \"$w\" --delay 100 " + keys +
                          "; } > /dev/null 2>&1";
        kill(pid, SIGSTOP);
        int rc = std::system(cmd.c_str());
        kill(pid, SIGCONT);
        EXPECT_EQ(rc, 0) << cmd;
    }
};

// Level (RMS, of 128) of one side over seconds from..to of recorded sound.
double level(const std::string &raw, int side, double from, double to) {
    return side_rms(raw, side, size_t(from * 128) * 1380, size_t(to * 128) * 1380);
}

TEST_F(SoundRun, RecordsTheRobotsEngineOneBlockPerTick) {
    int ticks = 0;
    std::string a = record("", 18.0, &ticks);
    // 690 stereo frames at 88320 Hz for every race tick.
    EXPECT_EQ(a.size(), size_t(ticks) * 1380) << ticks;
    ASSERT_GE(a.size(), size_t(18 * 128 * 1380));
    // Riding (16 to 18 s): clearly above silence on both sides, centred
    // for the rider's own camera. Behind the main menu that start-up shows,
    // a watched race plays at a quarter of the volume.
    double left = level(a, 0, 16, 18), right = level(a, 1, 16, 18);
    RecordProperty("rms", std::to_string(left) + " " + std::to_string(right));
    EXPECT_GT(left, 1.0);
    EXPECT_NEAR(left, right, 0.1 * left);
    // The same with sox, as a user would measure it.
    if (std::system("command -v sox > /dev/null 2>&1") == 0) {
        fs::path raw = root / "a.raw";
        write_file(raw, a);
        std::string cmd = "sox -t raw -r 88320 -e unsigned-integer -b 8 -c 2 '" + raw.string() +
                          "' -n trim 16 stat 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char line[256];
        while (std::fgets(line, sizeof line, p))
            out += line;
        pclose(p);
        size_t at = out.find("RMS     amplitude:");
        ASSERT_NE(at, std::string::npos) << out;
        double rms = std::atof(out.c_str() + at + std::strlen("RMS     amplitude:"));
        RecordProperty("sox_rms", std::to_string(rms));
        EXPECT_GT(rms, 0.008) << out;
    }
    // A second run gives the same bytes for as long as both ran.
    std::string b = record("", 18.0, &ticks);
    size_t common = std::min(a.size(), b.size());
    ASSERT_GE(common, size_t(18 * 128 * 1380));
    EXPECT_TRUE(a.compare(0, common, b, 0, common) == 0);
}

TEST_F(SoundRun, VolumeZeroIsSilence) {
    int ticks = 0;
    std::string a = record("volume=0\n", 17.0, &ticks);
    EXPECT_EQ(a.size(), size_t(ticks) * 1380);
    ASSERT_GE(a.size(), size_t(17 * 128 * 1380));
    EXPECT_EQ(a.find_first_not_of(char(128)), std::string::npos);
}

TEST_F(SoundRun, FreeCameraHearsTheBikeToOneSideAndFading) {
    if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    // ESC hides the main menu (full volume); after the gate drop Tab, Tab
    // switch from the rider's view to the free camera, which stays above the
    // start while the robot rides off.
    int ticks = 0;
    std::string a = record("", 25.0, &ticks, {{1.0, "Escape"}, {16.0, "Tab Tab"}});
    ASSERT_GE(a.size(), size_t(25 * 128 * 1380));
    // The rider's own camera: full volume, centred.
    double left = level(a, 0, 6, 12), right = level(a, 1, 6, 12);
    EXPECT_GT(left, 6.0);
    EXPECT_NEAR(left, right, 0.05 * left);
    // The free camera: one side only, fading as the bike rides away.
    double near_side = std::max(level(a, 0, 20, 21), level(a, 1, 20, 21));
    double far_side = std::min(level(a, 0, 20, 21), level(a, 1, 20, 21));
    double later = std::max(level(a, 0, 24, 25), level(a, 1, 24, 25));
    RecordProperty("levels", std::to_string(left) + " " + std::to_string(near_side) + " " +
                                 std::to_string(far_side) + " " + std::to_string(later));
    EXPECT_GT(near_side, 4.0 * far_side + 0.5);
    EXPECT_LT(later, near_side);
}

// The strongest frequency of the left side of 8-bit stereo sound at 88320 Hz
// over seconds from..to, between 20 and 1000 Hz in 2 Hz steps (Goertzel on
// every fourth frame).
double dominant_hz(const std::string &raw, double from, double to) {
    std::vector<double> x;
    for (size_t i = size_t(from * 88320) * 2; i < size_t(to * 88320) * 2 && i < raw.size(); i += 8)
        x.push_back(double(uint8_t(raw[i])) - 128.0);
    const double rate = 88320.0 / 4;
    double best = 0.0, best_power = -1.0;
    for (double f = 20.0; f <= 1000.0; f += 2.0) {
        double w = 2.0 * std::cos(2.0 * M_PI * f / rate), s1 = 0.0, s2 = 0.0;
        for (double v : x) {
            double s0 = v + w * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - w * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

TEST_F(SoundRun, PitchFollowsTheEngine) {
    // A demo of the player standing at the start, the engine held at 3000
    // rpm for 5 s and then at 9000 rpm for 5 s, played back and recorded.
    start_world();
    track_use_gl = 0;
    track_list_build();
    demo_track_index = track_list_find("tracks/flat");
    ASSERT_GE(demo_track_index, 0);
    race_settings_hook = demo_race_settings;
    int32_t lineup[RACE_SLOTS] = {LINEUP_PLAYER};
    race_start(lineup, 0, 1, 0, 1, 0);
    Rider *r = rider_slots[0];
    ASSERT_NE(r, nullptr);
    ASSERT_NE(demo_record_stream, nullptr);
    rider_set_throttle(r, 0.5f);
    for (int i = 0; i < 10 * 128; i++) {
        r->engine_speed = (i < 5 * 128 ? 3000.0f : 9000.0f) / 9.549297f;
        rider_set_clutch(r, 0.0f);
        race_step();
    }
    demo_record_stop();
    race_free_riders();
    track_unload();
    track_folder = nullptr;
    race_settings_hook = nullptr;
    stop_world();
    fs::path demo = root / "rpm.qvdemo";
    fs::rename(home / "demos" / "default.qvdemo", demo);
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n");
    fs::path raw = root / "f.raw";
    const uintmax_t want = uintmax_t(9.5 * 128) * 1380;
    RunResult run_result =
        run({"--lock-fps", "30", "--record-audio", raw.string(), demo.string()}, [&](size_t) {
            std::error_code ec;
            uintmax_t n = fs::file_size(raw, ec);
            return !ec && n >= want;
        });
    EXPECT_EQ(run_result.status, 0) << run_result.err;
    std::string a = read_file(raw);
    ASSERT_GE(a.size(), size_t(want));
    double low = dominant_hz(a, 1.5, 4.5), high = dominant_hz(a, 6.5, 9.5);
    RecordProperty("hz", std::to_string(low) + " " + std::to_string(high));
    EXPECT_GT(high, 1.5 * low) << low << " " << high;
}

TEST_F(GameRun, ControlsReachOnlyThePlayersOwnViewedRider) {
    start_world();
    Rider *r = rider_create("450sxf(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    rider_slots[0] = r;
    rider_control[0] = RIDER_LOCAL;
    viewed_slot = 0;
    float totals[CONTROL_COUNT] = {};
    totals[CONTROL_STEER] = 1.0f; // left
    totals[CONTROL_THROTTLE] = 0.5f;
    totals[CONTROL_FRONT_BRAKE] = 0.25f;
    totals[CONTROL_CLUTCH] = 1.0f;
    main_apply_rider_controls(totals);
    EXPECT_FLOAT_EQ(r->steering, -1.0f); // "Reversed Steering" is Yes by default
    EXPECT_FLOAT_EQ(r->throttle, 0.5f);
    EXPECT_FLOAT_EQ(r->brake_f, 0.25f);
    EXPECT_FLOAT_EQ(r->clutch, 0.0f);
    // A robot (or a demo rider) in the viewed slot keeps its own controls.
    rider_control[0] = RIDER_ROBOT;
    totals[CONTROL_THROTTLE] = 1.0f;
    main_apply_rider_controls(totals);
    EXPECT_FLOAT_EQ(r->throttle, 0.5f);
    rider_slots[0] = nullptr;
    rider_control[0] = RIDER_REMOTE;
    rider_free(r);
    stop_world();
}

TEST_F(GameRun, FirstRaceOnlyWithATrackOrAReadableDemo) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    std::string track = add_sample_track();
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n");
    std::string missing = (root / "nosuch.qvdemo").string();
    struct Case {
        std::vector<std::string> args;
        bool race;
    } cases[] = {
        {{}, false},
        {{missing}, false},
        {{missing, "--track", track}, true},
        {{"--connect", "127.0.0.1:1", "--track", track}, false},
        {{"--track", "nosuch"}, true}, // on the configuration's track
    };
    fs::path log = home / "lastlog.txt";
    for (Case &c : cases) {
        std::vector<std::string> args = {"--nosound", "--debug"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A quit by signal is taken at the top of the main loop, so any first
        // race has started by then; the shut-down frees the bikes once more.
        RunResult r = run(
            args, [&](size_t) { return read_file(log).find("GL_VERSION") != std::string::npos; });
        EXPECT_EQ(r.status, 0) << r.err;
        std::string text = read_file(log);
        std::string what = c.args.empty() ? "no arguments" : c.args[0];
        EXPECT_EQ(count_lines(text, "] Deallocating bikes\n"), c.race ? 2 : 1) << what;
        EXPECT_EQ(count_lines(text, " MB texture memory used\n"), c.race ? 1 : 0) << what;
        fs::remove(log);
    }
}

// Plays demo with "--warp" until its results are written and the next race
// has started; returns "@results.txt". The demo's lap is over at once: the
// results are written when its last rider crosses the line, and the warp
// restart begins a robot race with the rotated lineup as soon as the leader
// has (so only a demo whose riders all finish with the leader gets results).
std::string GameRun::play_to_results(const std::string &demo) {
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n");
    fs::path log = home / "lastlog.txt";
    fs::path results = home / "results.txt";
    RunResult r = run({"--nosound", "--warp", demo}, [&](size_t) {
        std::string text = read_file(log);
        return fs::exists(results) && count_lines(text, "] Deallocating bikes\n") >= 2;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    std::string events = read_file(log);
    EXPECT_GE(count_lines(events, " MB texture memory used\n"), 2) << events;
    return read_file(results);
}

TEST_F(GameRun, PlaysADemoToItsEnd) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    std::string track = add_sample_track();
    std::string demo = record_demo(track);
    ASSERT_FALSE(demo.empty()) << "the recorded race did not finish";
    std::string text = play_to_results(demo);
    EXPECT_EQ(text.compare(0, 5, "Time="), 0) << text;
    EXPECT_NE(text.find("|Laps=1|Track=" + track + "|"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n   7 | 450sxf(2011) |    1 | "), std::string::npos) << text;
}

TEST(MainScreenshot, NumberFollowsTheLargestInTheIndex) {
    struct Case {
        std::vector<const char *> names;
        int32_t largest;
    } cases[] = {
        {{}, 0},
        {{"screenshot007.png", "screenshot012.ppm", "demos/default.qvdemo"}, 12},
        {{"screenshot3.jpg", "screenshot0020.png.gz"}, 20},
        // Digits only: signs, blanks and names without a number or an
        // extension do not count, nor do other folders.
        {{"screenshot+50.png", "screenshot -60.png", "screenshot 70.png", "screenshot.png",
          "screenshot80", "shots/screenshot90.png", "Screenshot95.png", "screenshot2.png"},
         2},
        // A number too large to count on from is ignored.
        {{"screenshot99999999999.png", "screenshot2147483646.png", "screenshot5.png"}, 5},
    };
    for (Case &c : cases) {
        c.names.push_back(nullptr);
        EXPECT_EQ(main_screenshot_largest(c.names.data()), c.largest) << c.names[0];
    }
}

TEST(MainVideoModes, FixedChoicesThenTheDesktopSizes) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    main_list_video_modes();
    std::vector<std::string> names;
    for (int32_t i = 0; i < cfg_video_mode.count; i++)
        names.push_back(cfg_video_mode.names[i]);
    ASSERT_GE(names.size(), size_t(2));
    EXPECT_EQ(names[0], "Default Fullscreen");
    EXPECT_EQ(names[1], "Windowed");
    ASSERT_EQ(video_modes.size(), names.size());
    EXPECT_EQ(video_modes[0].width, 0);
    EXPECT_EQ(video_modes[1].width, 0);
    const KoblDisplayMode *modes = kobl_win_display_modes();
    if (modes && modes[0].width == 1024 && modes[0].height == 768 && modes[1].width == 0) {
        // The test server's one screen, listed once whatever its refresh rates.
        std::vector<std::string> expected = {"Default Fullscreen", "Windowed", "1024x768"};
        EXPECT_EQ(names, expected);
        EXPECT_EQ(video_modes[2].width, 1024);
        EXPECT_EQ(video_modes[2].height, 768);
    }
}

TEST_F(GameRun, ScreenshotKeySavesNumberedPictures) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "no xdotool";
    // The whole sample data, so that the scene has its textures and models.
    extra_env.push_back({"QV_HOME", QV_GAME_DIR});
    std::string track = "tracks/flat";
    write_file(home / "config", "video_mode=Windowed\nxres=320\nyres=240\n");
    write_file(home / "screenshot007.png", "old");
    write_file(home / "screenshot012.png", "old");
    fs::path log = home / "lastlog.txt";
    auto key = [&](const char *name) {
        std::string cmd = "w=$(xdotool search --onlyvisible --pid " +
                          std::to_string(child_pid.load()) +
                          " | head -n 1) && [ -n \"$w\" ] && xdotool windowfocus --sync $w && "
                          "xdotool key --window $w " +
                          name + " && sleep 0.5";
        return std::system(cmd.c_str()) == 0;
    };
    auto wait_for = [&](const fs::path &p) {
        for (int i = 0; i < 100 && !fs::exists(p); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return fs::exists(p);
    };
    int stage = 0;
    bool shown_menu_kept_key = false;
    RunResult r = run({"--nosound", "--track", track}, [&](size_t) {
        if (read_file(log).find(" MB texture memory used\n") == std::string::npos)
            return false;
        // The first race starts behind the main menu: the key does nothing
        // there; ESC hides the menu and the key works.
        if (stage == 0 && key("s")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            shown_menu_kept_key = !fs::exists(home / "screenshot013.png");
            stage = 1;
        }
        if (stage == 1 && key("Escape") && key("s") && wait_for(home / "screenshot013.png"))
            stage = 2;
        if (stage == 2 && key("s") && wait_for(home / "screenshot014.png"))
            stage = 3;
        return stage == 3;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shown_menu_kept_key);
    ASSERT_EQ(stage, 3);
    std::string text = read_file(log);
    EXPECT_NE(text.find("] Saved \"screenshot013.png\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] Saved \"screenshot014.png\"\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(home / "screenshot015.png"));
    for (const char *name : {"screenshot013.png", "screenshot014.png"}) {
        fs::path p = home / name;
        if (std::system("command -v pngcheck > /dev/null 2>&1") == 0) {
            std::string cmd = "pngcheck -q '" + p.string() + "'";
            EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
        }
        std::string png = read_file(p);
        ASSERT_GT(png.size(), size_t(33)) << name;
        auto be32 = [&](size_t at) {
            return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
                   uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
        };
        EXPECT_EQ(png.compare(12, 4, "IHDR"), 0);
        EXPECT_EQ(be32(16), 320u) << name;
        EXPECT_EQ(be32(20), 240u) << name;
        EXPECT_EQ(png[24], 8) << name; // 8 bits
        EXPECT_EQ(png[25], 2) << name; // RGB
        // The scene: sky above, ground below, not one clear colour.
        uint8_t *pixels = nullptr;
        int32_t w = 0, h = 0, depth = 0;
        char *info = nullptr;
        start_world();
        ASSERT_EQ(img_read_png((std::string("@") + name).c_str(), &pixels, &w, &h, &depth, &info),
                  1)
            << name;
        stop_world();
        std::set<uint32_t> colours;
        for (int32_t i = 0; i < w * h; i += 97) {
            const uint8_t *q = pixels + size_t(i) * size_t(depth);
            colours.insert(uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2]);
        }
        EXPECT_GT(colours.size(), size_t(20)) << name;
        std::free(pixels);
        std::free(info);
    }
}

// Plays demo in this process from race start: ticks race steps with
// during(tick) called before each; the gate ticks of the demo rider at the end.
struct Playback {
    std::vector<int32_t> gates;
    int32_t end_tick = 0;
    std::string winner;
};

Playback play_demo(const std::string &demo, const std::string &track, int32_t max_ticks,
                   const std::function<void()> &during) {
    Playback out;
    track_use_gl = 0;
    track_list_build();
    demo_track_index = track_list_find(track.c_str());
    race_settings_hook = demo_race_settings;
    demo_play_name = demo.c_str();
    int32_t lineup[RACE_SLOTS] = {};
    race_start(lineup, 1, 0, 0, 1, 0);
    demo_play_name = nullptr;
    for (int32_t i = 0; i < max_ticks && rider_slots[0] && !results_final; i++) {
        during();
        race_step();
    }
    if (Rider *r = rider_slots[0]) {
        for (int32_t n = 0; n < laptime_gates_passed(r); n++)
            out.gates.push_back(laptime_gate_tick(r, n));
    }
    out.end_tick = race_tick;
    if (results_final && classification_count > 0)
        out.winner = std::to_string(classification[0].slot);
    race_free_riders();
    demo_play_close();
    track_unload();
    track_folder = nullptr;
    race_settings_hook = nullptr;
    return out;
}

std::array<double, 3> frame_position() {
    const dReal *p = dBodyGetPosition(rider_slots[0]->body[RIDER_FRAME]);
    return {p[0], p[1], p[2]};
}

TEST_F(GameRun, DemoSeekMovesPlaybackBySeconds) {
    std::string track = add_sample_track();
    std::string demo = record_demo(track);
    ASSERT_FALSE(demo.empty()) << "the recorded race did not finish";
    start_world();
    // The plain playback, with the poses at the ticks the seeks land on.
    std::map<int32_t, std::array<double, 3>> pose;
    Playback plain = play_demo(demo, track, 30000, [&] {
        if (race_tick == 2 || race_tick == 130)
            pose[race_tick] = frame_position();
    });
    ASSERT_TRUE(rider_slots[0] == nullptr);
    ASSERT_GE(plain.gates.size(), size_t(2));
    ASSERT_FALSE(plain.winner.empty());

    // Back from tick 100 lands on tick 2 and forward skips a second; a rider
    // who is not a demo rider (racing against it) stops any seek; after the
    // first gate the rewind takes the crossing back; the race ends the same.
    int32_t after_gate = plain.gates[0] + 64;
    std::vector<std::string> seen;
    Playback seeked = play_demo(demo, track, 30000, [&] {
        char what[96];
        if (race_tick == 100) {
            main_demo_seek(-1.0);
            std::snprintf(what, sizeof what, "back to %d", race_tick);
            seen.push_back(what);
            EXPECT_EQ(frame_position(), pose[2]);
            main_demo_seek(1.0);
            std::snprintf(what, sizeof what, "on to %d", race_tick);
            seen.push_back(what);
            EXPECT_EQ(frame_position(), pose[130]);
            rider_control[1] = RIDER_ROBOT; // an empty slot's entry does not count
            main_demo_seek(1.0);
            RiderControl kept = rider_control[0];
            rider_control[0] = RIDER_ROBOT;
            main_demo_seek(1.0);
            rider_control[0] = kept;
            std::snprintf(what, sizeof what, "racing at %d", race_tick);
            seen.push_back(what);
            rider_control[1] = RIDER_REMOTE;
        } else if (race_tick == after_gate && seen.size() == 3) {
            int32_t passed = laptime_gates_passed(rider_slots[0]);
            main_demo_seek(-1.0);
            int32_t b = race_tick;
            std::snprintf(what, sizeof what, "rewound %d gates",
                          passed - laptime_gates_passed(rider_slots[0]));
            seen.push_back(what);
            for (int32_t n = 0; n < laptime_gates_passed(rider_slots[0]); n++)
                EXPECT_LE(laptime_gate_tick(rider_slots[0], n), b);
        }
    });
    int32_t taken = 0;
    for (int32_t t : plain.gates)
        taken += t > after_gate - 128 && t <= after_gate;
    std::vector<std::string> expected = {"back to 2", "on to 130", "racing at 258",
                                         "rewound " + std::to_string(taken) + " gates"};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seeked.gates, plain.gates);
    EXPECT_EQ(seeked.winner, plain.winner);

    // With "--accurate-skip" a skip forward runs the race exactly, so the
    // results are those of the plain playback.
    main_state.opt.accurate_skip = 1;
    int32_t skipped_to = 0;
    Playback accurate = play_demo(demo, track, 30000, [&] {
        if (race_tick == 100) {
            main_demo_seek(1.0);
            skipped_to = race_tick;
        }
    });
    main_state.opt.accurate_skip = 0;
    EXPECT_EQ(skipped_to, 228);
    EXPECT_EQ(accurate.gates, plain.gates);
    EXPECT_EQ(accurate.winner, plain.winner);

    // Past the end of the demo a skip changes nothing.
    int32_t near_end = 0, after_skip = 0;
    play_demo(demo, track, plain.end_tick - 20, [&] {
        if (race_tick == plain.end_tick - 30) {
            near_end = race_tick;
            main_demo_seek(1.0);
            after_skip = race_tick;
        }
    });
    EXPECT_EQ(after_skip, near_end);

    // A compressed demo cannot seek and says so.
    fs::path gz = root / "packed.qvdemo";
    std::string cmd = "gzip -c '" + demo + "' > '" + gz.string() + ".gz'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    int32_t before = 0, after = 0;
    play_demo(gz.string(), track, 200, [&] {
        if (race_tick == 100) {
            before = race_tick;
            main_demo_seek(-1.0);
            after = race_tick;
        }
    });
    EXPECT_EQ(before, 100);
    EXPECT_EQ(after, 100);
    EXPECT_STREQ(con_line(1), "Can't skip in a compressed demo\n");
    stop_world();
}

TEST_F(GameRun, BrokenVideoPipeEndsTheVideoNotTheGame) {
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display";
    std::string track = add_sample_track();
    write_file(home / "config", "video_mode=Windowed\nxres=64\nyres=48\n");
    // Nobody reads standard output: the first frame stops the video with
    // one log line, and the game runs on until SIGTERM ends it normally.
    fs::path log = home / "lastlog.txt";
    RunResult r = run(
        {"--record-video", "--lock-fps", "30", "--nosound", "--track", track},
        [&](size_t) { return read_file(log).find("Video recording stopped") != std::string::npos; },
        true);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string text = read_file(log);
    size_t at = text.find("Video recording stopped");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("Video recording stopped", at + 1), std::string::npos);
    EXPECT_NE(text.find("Finished deallocating bikes"), std::string::npos);
    EXPECT_TRUE(fs::exists(home / "config"));
}

} // namespace
