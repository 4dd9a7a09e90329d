// libFuzzer target for "terrain.hf" (header and inline heights) loaded with
// the rest of the flat test track. Headers above 8 levels are skipped to keep
// each run short (they only make larger fields).
#include <cstdio>
#include <string>

#include "tests/fuzz/fuzz_track_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string head(reinterpret_cast<const char *>(data), size < 64 ? size : 64);
    int n = 0;
    if (std::sscanf(head.c_str(), "%d", &n) == 1 && n > 8)
        return 0;
    fuzz_track_run("tracks/flat/terrain.hf", data, size);
    return 0;
}
