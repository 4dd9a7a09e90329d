// qv_mkdata OUT_DIR: writes the whole sample data set below OUT_DIR.
#include "tools/mkdata/mkdata.h"

#include <cstdio>

// Each generator module adds its entry here.
static const MkdataEntry generators[] = {
    {"track_flat", mkdata_gen_track_flat},
    {"track_mx", mkdata_gen_track_mx},
    {"marker", mkdata_gen_marker},
    {"fonts", mkdata_gen_fonts},
    {"models", mkdata_gen_models},
    {"images", mkdata_gen_images},
    {"bike", mkdata_gen_bike},
    {"sound", mkdata_gen_sound},
    {"series", mkdata_gen_series},
    {nullptr, nullptr},
};

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qv_mkdata OUT_DIR\n");
        return 2;
    }
    std::string out = argv[1];
    // The empty test comes first because back() on an empty string is undefined. Both "data" and
    // "data/" end up as "data/".
    if (out.empty() || out.back() != '/')
        out += '/';
    for (const MkdataEntry &g : generators) {
        // The range loop also visits the closing null entry, whose function pointer must not be
        // called.
        if (!g.run)
            continue;
        // The first failure ends the run with status 1, so later generators do not start.
        if (!g.run(out)) {
            std::fprintf(stderr, "qv_mkdata: %s failed\n", g.name);
            return 1;
        }
    }
    return 0;
}
