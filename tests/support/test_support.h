// Small helpers shared by the test programs: private temporary folders and
// their removal, whole-file reads of plain paths, the OpenGL test window
// (opened only with a display; the GL suites skip without one) and an X
// server of a test's own.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/glext.h"
#include "kobl/kobl.h"

// nftw callback of test_remove_tree: removes each file and (depth first) folder.
inline int test_remove_one(const char *path, const struct stat *, int, struct FTW *) {
    std::remove(path);
    return 0;
}

// Removes the folder path with everything in it, not following symbolic links.
inline void test_remove_tree(const std::string &path) {
    nftw(path.c_str(), test_remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// The whole content of the file at path, or missing_text when it does not open.
inline std::string test_read_file(const std::string &path, const std::string &missing_text) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return missing_text;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// Makes a new private folder "/tmp/<stem>XXXXXX" and returns its path (without
// a trailing slash); empty when it could not be made.
inline std::string test_make_temp_dir(const std::string &stem) {
    std::string tmpl = "/tmp/" + stem + "XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return std::string();
    return tmpl;
}

// Opens the OpenGL test window (24-bit colour, 8 alpha and 24 depth bits) and
// fetches the extension entry points; NULL without a display or on failure.
inline KoblWindow *test_gl_window_open(const char *title, int32_t width, int32_t height) {
    if (!std::getenv("DISPLAY"))
        return nullptr;
    KoblWindow *window = kobl_win_open_gl(title, width, height, 24, 8, 24, 0, 0);
    if (window)
        glext_init(kobl_gl_get_proc);
    return window;
}

// Closes the window of test_gl_window_open (NULL is ignored) and clears it.
inline void test_gl_window_close(KoblWindow *&window) {
    kobl_win_close_gl(window);
    window = nullptr;
}

// An X server of a test's own (Xvfb, one 1024x768x24 screen): the windows of
// tests running beside it can neither cover a game's window nor take its
// keys or pointer.
struct TestDisplay {
    pid_t server = -1;
    std::string name; // ":N" while the server runs, else empty
};

// Starts the server and waits until it accepts clients; false when Xvfb is
// missing or did not start.
inline bool test_display_start(TestDisplay *d) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    d->server = fork();
    if (d->server == 0) {
        close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char number[16] = {};
    ssize_t n = d->server > 0 ? read(fds[0], number, sizeof number - 1) : -1;
    close(fds[0]);
    if (n <= 0) {
        if (d->server > 0)
            waitpid(d->server, nullptr, 0);
        d->server = -1;
        return false;
    }
    d->name = ":" + std::to_string(std::atoi(number));
    return true;
}

// Stops the server of test_display_start (nothing when none runs).
inline void test_display_stop(TestDisplay *d) {
    if (d->server > 0) {
        kill(d->server, SIGTERM);
        waitpid(d->server, nullptr, 0);
    }
    d->server = -1;
    d->name.clear();
}
