// libFuzzer target for the ground tile files: the first byte chooses
// "tileinfo" or "texturelist", the rest is the file, read from memory.
#include "assets/con.h"
#include "assets/fs.h"
#include "tests/fuzz/fuzz_track_common.h"
#include "track/terrain.h"
#include "track/tiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    fuzz_track_data();
    Stream *s = fs_open_memory(data + 1, size - 1, 0);
    if (!s)
        return 0;
    terrain->render_method = TERRAIN_METHOD_SOFTWARE;
    if (data[0] & 1)
        tiles_load_texturelist(terrain, s);
    else
        tiles_load_tileinfo(terrain, s);
    fs_fclose(s);
    if (terrain->tile_count < 0 || terrain->tile_count > TERRAIN_MAX_TILES)
        __builtin_trap();
    con_clear();
    return 0;
}
