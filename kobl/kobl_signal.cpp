// Quit requests from outside the game: SIGINT and SIGTERM and the window's
// close button set one flag the main loop reads; SIGPIPE can be ignored for
// the video stream on standard output. The flags live for the run.
#include "kobl/kobl_local.h"

#include <signal.h>

static struct {
    volatile sig_atomic_t signalled;
    volatile sig_atomic_t signal_seen;
    int close_pressed;
} quit;

static void on_quit_signal(int sig);

int kobl_quit_requested() {
    return quit.signalled || quit.close_pressed;
}

void kobl_sig_catch_quit() {
    struct sigaction sa = {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void kobl_sig_ignore_pipe() {
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGPIPE, &sa, nullptr);
}

void kobl_win_note_close() {
    quit.close_pressed = 1;
}

int kobl_sig_take_quit() {
    if (!quit.signalled || quit.signal_seen)
        return 0;
    quit.signal_seen = 1;
    return 1;
}

static void on_quit_signal(int sig) {
    (void)sig;
    quit.signalled = 1;
}
