// libFuzzer target for the track object files: the first byte chooses
// timing_gates, billboards, statues, flaggers or lighting, the rest is read
// from memory into the loaded flat test track, which is then put back as it
// was after loading.
#include "tests/fuzz/fuzz_track_common.h"
#include "track/gates.h"
#include "track/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const FuzzTrackBase &base = fuzz_track_loaded();
    Stream *s = fs_open_memory(data + 1, size - 1, 0);
    if (!s)
        return 0;
    switch (data[0] % 5) {
    case 0: {
        gates_free();
        gates_read(s);
        gates_free();
        const std::string &gates = fuzz_track_original("tracks/flat/timing_gates");
        Stream *g = fs_open_memory(gates.data(), gates.size(), 0);
        gates_read(g);
        fs_fclose(g);
        break;
    }
    case 1:
        track_read_billboards(s);
        break;
    case 2:
        track_read_statues(s);
        objgrid_rebuild();
        break;
    case 3:
        track_read_flaggers(s);
        break;
    default:
        lighting_read(s);
        break;
    }
    fs_fclose(s);
    fuzz_track_truncate(base);
    con_clear();
    return 0;
}
