// Sanitizer defaults for test programs that open a window. Mesa's software
// rasteriser keeps worker threads and JIT code whose blocks the exit-time
// leak check, running after the driver is gone, reports now and then from an
// unknown module; these programs keep AddressSanitizer but skip that check.
extern "C" const char *__asan_default_options() {
    return "detect_leaks=0";
}
