// The game run as a separate process for tests that drive it like a player:
// a private home and data folder, the window found and given the keyboard
// with xdotool, keys typed into it, and a clean quit by SIGINT.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

class GameProcess {
  public:
    std::filesystem::path root, data, home;

    // False (with the reason in why) when the game, its data or the tools
    // are missing; the caller then skips. With own_display the game runs on
    // an X server of its own, so that no other test takes its keyboard.
    bool prepare(std::string *why, bool own_display = false) {
        exe = std::filesystem::path(QV_GAME_DIR) / "quorvel";
        std::filesystem::path marker = std::filesystem::path(QV_GAME_DIR) / "zzzz.saf";
        if (!std::getenv("DISPLAY"))
            return fail(why, "no X display");
        if (!std::filesystem::exists(exe) || !std::filesystem::exists(marker))
            return fail(why, "the game or its data is not built");
        if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
            return fail(why, "no xdotool");
        root = test_make_temp_dir("qv_game_process_");
        if (root.empty())
            return fail(why, "no temporary folder");
        data = root / "data";
        home = root / "xdg" / "Quorvel";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home);
        std::filesystem::copy_file(marker, data / "zzzz.saf");
        display = std::getenv("DISPLAY");
        if (own_display && !start_display())
            return fail(why, "no X server of its own");
        return true;
    }
    ~GameProcess() {
        stop();
        test_display_stop(&server);
        if (!root.empty())
            std::filesystem::remove_all(root);
    }

    // A copy of the sample track "flat" under the folder name given.
    bool add_sample_track(const std::string &folder) {
        std::filesystem::path sample = std::filesystem::path(QV_GAME_DIR) / "tracks" / "flat";
        if (!std::filesystem::exists(sample / "terrain.hf"))
            return false;
        std::filesystem::copy(sample, data / folder, std::filesystem::copy_options::recursive);
        return true;
    }

    // Starts the game; false when it could not be started.
    bool start(const std::vector<std::string> &args) {
        std::string runtime = (root / "run").string();
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::string err = (root / "stderr.txt").string();
        pid = fork();
        if (pid == 0) {
            FILE *e = std::freopen(err.c_str(), "w", stderr);
            (void)e;
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QV_HOME", data.c_str(), 1);
            setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            unsetenv("KOBL_LOGFILE");
            std::vector<char *> argv;
            std::string prog = exe.string();
            argv.push_back(prog.data());
            std::vector<std::string> copy = args;
            for (std::string &a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        return pid > 0;
    }

    // Waits until the game has drawn its first frame (the log names the GL
    // version) and its window is mapped, then gives it the keyboard and
    // moves the pointer out of its way. False after 30 s.
    bool wait_ready() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            std::string log = test_read_file((home / "lastlog.txt").string(), "");
            if (log.find("GL_VERSION") != std::string::npos && find_window())
                break;
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (window.empty())
            return false;
        xdotool("mousemove 1020 760");
        xdotool("windowfocus --sync " + window);
        // A few frames for the focus to arrive.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return true;
    }

    // Types keys (xdotool names), one at a time with a pause for the ticks.
    void keys(const std::vector<std::string> &names) {
        for (const std::string &k : names) {
            xdotool("key " + k);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }

    // Asks for a normal quit (SIGINT) and returns the exit status, -1 when
    // the game had to be killed after 20 s.
    int quit() {
        if (pid <= 0)
            return -1;
        kill(pid, SIGINT);
        return wait_exit(20);
    }
    // Waits up to seconds for the game to end by itself; its exit status, or
    // -1 when it is still running.
    int wait_exit(int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (pid > 0 && std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    std::string config() const { return test_read_file((home / "config").string(), ""); }
    std::string errors() const { return test_read_file((root / "stderr.txt").string(), ""); }

  private:
    std::filesystem::path exe;
    pid_t pid = -1;
    TestDisplay server;
    std::string window;
    std::string display;

    // An X server of the run's own.
    bool start_display() {
        if (!test_display_start(&server))
            return false;
        display = server.name;
        return true;
    }

    static bool fail(std::string *why, const char *text) {
        *why = text;
        return false;
    }
    bool find_window() {
        std::string cmd =
            "DISPLAY=" + display + " xdotool search --pid " + std::to_string(pid) + " 2>/dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return false;
        char line[64] = {};
        std::string last;
        while (std::fgets(line, sizeof line, p))
            last = std::string(line).substr(0, std::string(line).find('\n'));
        pclose(p);
        window = last;
        return !window.empty();
    }
    void xdotool(const std::string &args) const {
        std::string cmd = "DISPLAY=" + display + " xdotool " + args + " > /dev/null 2>&1";
        int rc = std::system(cmd.c_str());
        (void)rc;
    }
};
