// The game run as a player runs it for the menu page tests: the sample data
// read in place, a private home folder, an X server of its own (so that the
// focus given to it is taken from no other test's window), standard output
// kept, keys typed into the game's window with xdotool (the game stopped
// meanwhile, so that they arrive at one moment of its run) and a quit by
// SIGINT.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

class MenuRun {
  public:
    std::filesystem::path root, home;

    // False with the reason when the game, the sample data or the tools are
    // missing.
    bool prepare(std::string *why) {
        exe = std::filesystem::path(QV_GAME_DIR) / "quorvel";
        if (!std::getenv("DISPLAY"))
            return fail(why, "no X display");
        if (!std::filesystem::exists(exe) ||
            !std::filesystem::exists(std::filesystem::path(QV_GAME_DIR) / "zzzz.saf"))
            return fail(why, "the game or its data is not built");
        if (!std::filesystem::exists(std::filesystem::path(QV_GAME_DIR) / "tracks/flat"))
            return fail(why, "no sample track");
        if (std::system("command -v xdotool > /dev/null 2>&1") != 0)
            return fail(why, "no xdotool");
        if (!start_display())
            return fail(why, "no X server of its own");
        root = test_make_temp_dir("qv_menu_run_");
        if (root.empty())
            return fail(why, "no temporary folder");
        home = root / "xdg" / "Quorvel";
        std::filesystem::create_directories(home);
        return true;
    }
    ~MenuRun() {
        stop();
        test_display_stop(&server);
        if (!root.empty())
            std::filesystem::remove_all(root);
    }
    void write(const std::filesystem::path &p, const std::string &text) const {
        std::filesystem::create_directories(p.parent_path());
        FILE *f = std::fopen(p.c_str(), "wb");
        if (!f)
            return;
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string read(const std::filesystem::path &p) const {
        return test_read_file(p.string(), "");
    }
    std::string log() const { return read(home / "lastlog.txt"); }
    std::string out() const { return read(root / "stdout.txt"); }
    std::string config() const { return read(home / "config"); }

    // Starts the game in a small window with the configuration lines given.
    bool start(const std::string &config, const std::vector<std::string> &args) {
        write(home / "config", "video_mode=Windowed\nxres=320\nyres=240\n" + config);
        std::string runtime = (root / "run").string();
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        std::string out_path = (root / "stdout.txt").string();
        std::string err_path = (root / "stderr.txt").string();
        pid = fork();
        if (pid == 0) {
            int o = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o >= 0)
                dup2(o, 1);
            if (e >= 0)
                dup2(e, 2);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QV_HOME", QV_GAME_DIR, 1);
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
        return pid > 0 &&
               wait_for(
                   [&] { return log().find("GL_VERSION") != std::string::npos && find_window(); },
                   60);
    }

    // Polls done every 100 ms for up to seconds; false when it never held
    // or the game ended.
    bool wait_for(const std::function<bool()> &done, int seconds) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (done())
                return true;
            int st = 0;
            if (pid > 0 && waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return done();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void sleep(double seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    }

    // Types keys (xdotool names, blank-separated) into the game's window.
    // The window gets the focus first (the game reads keys of a focused
    // window only); the keys go to that window, so that no other window on a
    // shared display takes them.
    bool keys(const std::string &names) { return xdotool("key --delay 120 " + names); }
    bool key_down(const std::string &name) { return xdotool("keydown " + name); }
    bool key_up(const std::string &name) { return xdotool("keyup " + name); }
    // Text typed into the focused field.
    bool type(const std::string &text) { return xdotool("type --delay 120 '" + text + "'"); }

    // A normal quit (SIGINT); the exit status, -1 when it had to be killed.
    int quit() {
        if (pid <= 0)
            return -1;
        kill(pid, SIGINT);
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return -1;
    }
    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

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
        std::string cmd = "DISPLAY=" + display + " xdotool search --pid " + std::to_string(pid) +
                          " --name '^Quorvel$' 2>/dev/null | head -n 1";
        FILE *p = popen(cmd.c_str(), "r");
        if (!p)
            return false;
        char line[64] = {};
        std::string w;
        if (std::fgets(line, sizeof line, p))
            w = std::string(line).substr(0, std::string(line).find('\n'));
        pclose(p);
        window = w;
        return !window.empty();
    }
    bool xdotool(const std::string &what) {
        if (pid <= 0 || window.empty())
            return false;
        std::string cmd = "{ export DISPLAY=" + display + "; xdotool windowfocus --sync " + window +
                          "; xdotool " + what.substr(0, what.find(' ')) + " --window " + window +
                          what.substr(what.find(' ')) + "; } > /dev/null 2>&1";
        kill(pid, SIGSTOP);
        int rc = std::system(cmd.c_str());
        kill(pid, SIGCONT);
        return rc == 0;
    }
};
