// The 64-bit view of the platform clock and the sleep that paces the main
// loop: a coarse sleep for all but the last millisecond, then yielding until
// the deadline. Keeps no state.
#include "kobl/kobl.h"

#include <cerrno>
#include <sched.h>
#include <time.h>

static void coarse_sleep_ms(int64_t ms);

int64_t kobl_time_usec() {
    int32_t sec = 0, usec = 0;
    kobl_time_now(&sec, &usec);
    return int64_t(sec) * 1000000 + usec;
}

int32_t kobl_time_sleep(int32_t sec, int32_t usec) {
    int64_t start = kobl_time_usec();
    int64_t wait = int64_t(sec) * 1000000 + usec;
    if (wait < 0)
        wait = 0;
    int64_t ms = wait / 1000;
    coarse_sleep_ms(ms >= 2 ? ms - 1 : ms);
    int64_t deadline = start + wait;
    int64_t now = kobl_time_usec();
    while (now < deadline) {
        sched_yield();
        now = kobl_time_usec();
    }
    int64_t over = now - deadline;
    return over > INT32_MAX ? INT32_MAX : int32_t(over);
}

static void coarse_sleep_ms(int64_t ms) {
    if (ms <= 0)
        return;
    struct timespec left = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
