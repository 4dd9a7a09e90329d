// libFuzzer target for the terrain's other files: the first byte chooses
// shading.ppm, shadingx2.ppm, shadows.pgm, tilemap or decals of the flat test
// track, the rest replaces that file, and the terrain is loaded.
#include "tests/fuzz/fuzz_track_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    static const char *const files[] = {"shading.ppm", "shadingx2.ppm", "shadows.pgm", "tilemap",
                                        "decals"};
    fuzz_terrain_run(std::string("tracks/flat/") + files[data[0] % 5], data + 1, size - 1);
    return 0;
}
