// The platform clock: the monotonic system clock since system start, shared
// by input events and the log stamp. Keeps no state.
#include "kobl/kobl.h"

#include <time.h>

int kobl_time_now(int32_t *sec, int32_t *usec) {
    struct timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    *sec = int32_t(now.tv_sec);
    *usec = int32_t(now.tv_nsec / 1000);
    return 1;
}
