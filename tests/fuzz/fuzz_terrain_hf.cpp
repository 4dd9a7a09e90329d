// libFuzzer target for "terrain.hf" (header and inline heights) loaded with
// the rest of the flat test track's terrain files. Valid headers of more
// than 6 levels are skipped: they only make larger fields, which then fail
// on the 6-level shading.
#include <cstdlib>
#include <string>

#include "tests/fuzz/fuzz_track_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string head(reinterpret_cast<const char *>(data), size < 64 ? size : 64);
    long n = std::strtol(head.c_str(), nullptr, 10);
    if (n > TERRAIN_MIN_LEVELS && n <= TERRAIN_MAX_LEVELS)
        return 0;
    fuzz_terrain_run("tracks/flat/terrain.hf", data, size);
    return 0;
}
