// System folders: the user's data folder after the XDG base-directory rules,
// the executable's own path, and opening a folder in the desktop's file
// manager through xdg-open. Holds no state.
#include "kobl/kobl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h> // environ

static int copy_out(const std::string &text, char *out, size_t size);

// Only works out the path and does not create the folder. Returns 0 when no absolute home is found
// or the result does not fit in size bytes with its terminator.
int kobl_sys_data_folder(char *out, size_t size) {
    const char *xdg = getenv("XDG_DATA_HOME");
    // The base-directory rules ignore a relative or empty value.
    if (xdg && xdg[0] == '/')
        return copy_out(xdg, out, size);
    const char *home = getenv("HOME");
    std::string base;
    if (home && home[0] == '/') {
        base = home;
    } else {
        struct passwd pw, *found = nullptr;
        char buf[4096];
        if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !found->pw_dir ||
            found->pw_dir[0] != '/')
            return 0;
        // Copied at once, because pw_dir points into buf, which ends with this block.
        base = found->pw_dir;
    }
    // "/home/u//" becomes "/home/u", and a home of "/" becomes empty, so the result is
    // "/.local/share" without a doubled slash.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    if (base == "/")
        base.clear();
    return copy_out(base + "/.local/share", out, size);
}

int kobl_sys_exe_path(char *out, size_t size) {
    if (size < 2)
        return 0;
    ssize_t n = readlink("/proc/self/exe", out, size);
    // readlink cuts a long path short without an error and adds no terminator. A result that fills
    // the buffer may be cut, so it is refused: with size 16, 15 characters pass and 16 do not.
    if (n <= 0 || size_t(n) >= size)
        return 0;
    out[n] = 0;
    return 1;
}

// Blocks until xdg-open exits. No shell is involved, so spaces and quotes in the path reach it
// unchanged.
int kobl_sys_open_folder(const char *path) {
    char program[] = "xdg-open";
    std::string arg = path ? path : "";
    char *argv[] = {program, arg.data(), nullptr};
    pid_t pid = 0;
    int err = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
    if (err != 0) {
        if (err == ENOENT)
            kobl_log("Can't open folder '%s': xdg-open not found\n", arg.c_str());
        else
            kobl_log("Can't open folder '%s': %s\n", arg.c_str(), strerror(err));
        return 0;
    }
    int status = 0;
    // A signal may interrupt the wait; only other errors give up.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            kobl_log("Can't open folder '%s': %s\n", arg.c_str(), strerror(errno));
            return 0;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        kobl_log("Can't open folder '%s': xdg-open failed\n", arg.c_str());
        return 0;
    }
    return 1;
}

static int copy_out(const std::string &text, char *out, size_t size) {
    // size counts the terminator too. On failure out is left untouched.
    if (text.empty() || text.size() >= size)
        return 0;
    memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}
