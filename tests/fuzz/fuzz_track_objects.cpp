// libFuzzer target for the track object files: the first byte chooses
// timing_gates, billboards, statues, flaggers or lighting of the flat test
// track, the rest replaces that file, and the track is loaded.
#include "tests/fuzz/fuzz_track_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const char *const files[] = {"timing_gates", "billboards", "statues", "flaggers",
                                        "lighting"};
    fuzz_track_run(std::string("tracks/flat/") + files[data[0] % 5], data + 1, size - 1);
    return 0;
}
