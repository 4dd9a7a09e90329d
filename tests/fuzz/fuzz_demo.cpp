// libFuzzer target for demo files: the input is a whole ".qvdemo" file whose
// header is parsed by the demo reader and whose frames, at the size of the
// header's version, are decoded into one rider on a flat test terrain.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <ode/ode.h>

#include "assets/fs.h"
#include "bike/frame.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "race/demo.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int LEVELS = 6;
constexpr int MAX_FRAMES = 64;
const char *const folders[] = {"tracks/flat"};

Rider *setup() {
    rphys_world_open();
    Terrain *t = static_cast<Terrain *>(std::calloc(1, sizeof(Terrain)));
    t->level_count = LEVELS;
    t->grid_size = 2 * (1 << LEVELS) + 1;
    t->cell_size = 4;
    t->tile_size = 8;
    t->extent = 2 * 4 * (1 << LEVELS);
    t->heights =
        static_cast<float *>(std::calloc(size_t(t->grid_size) * t->grid_size, sizeof(float)));
    t->tilemap = static_cast<uint8_t *>(std::calloc(size_t(1) << (2 * LEVELS), 1));
    t->tile_count = 1;
    terrain = t;
    track_folders = const_cast<const char **>(folders);
    track_count = 1;
    return rider_create("yz250(2012)", 0, "1", nullptr, nullptr, nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static Rider *rider = setup();
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    int32_t count = 0, version = 0, length = 0, laps = 0, drop = 0;
    if (demo_read_header(s, &count, &version, &length, &laps, &drop) >= 0) {
        int32_t n = frame_get_size(version);
        uint8_t f[FRAME_V5_SIZE];
        race_tick = 1;
        for (int i = 0; i < MAX_FRAMES && n > 0; i++) {
            if (fs_read(s, f, static_cast<size_t>(n)) != static_cast<size_t>(n))
                break;
            frame_decode(rider, f, version, 1 + i % 3);
        }
        dJointGroupEmpty(contact_group);
    }
    fs_fclose(s);
    return 0;
}
