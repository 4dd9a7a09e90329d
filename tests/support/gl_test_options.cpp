// Sanitizer defaults for test programs that open a window or start the game.
// Mesa's software rasteriser keeps worker threads and JIT code whose blocks
// the exit-time leak check, running after the driver is gone, reports now
// and then from an unknown module; these programs, and the game processes
// they start (through the environment), keep AddressSanitizer but skip that
// check.
#include <cstdlib>

extern "C" const char *__asan_default_options() {
    return "detect_leaks=0";
}

namespace {
const int children_skip_leak_check = setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
}
