// Shared set-up of the track-file fuzz targets: a private data folder holding
// the generated flat test track, made smaller (6 levels) so that each run is
// short, in which one file is replaced by the input before the terrain loads;
// and the loaded track whose object readers run on memory streams. Headless:
// no GL textures or models, no track hash.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "tools/mkdata/mkdata.h"
#include "track/billboard.h"
#include "track/objgrid.h"
#include "track/shape.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

inline std::string &fuzz_track_root() {
    static std::string root;
    return root;
}

inline int fuzz_track_remove_one(const char *path, const struct stat *, int, struct FTW *) {
    std::remove(path);
    return 0;
}

inline void fuzz_track_cleanup() {
    if (!fuzz_track_root().empty())
        nftw(fuzz_track_root().c_str(), fuzz_track_remove_one, 16, FTW_DEPTH | FTW_PHYS);
}

// The flat track at 6 levels (129 x 129 samples): flat raw heights, a grey
// shading and the tile map's first 64 x 64 squares.
inline bool fuzz_track_shrink(const std::string &dir) {
    const int U = 129;
    std::string hf = "6 4.000000 0.000000 10.000000 :";
    std::vector<uint8_t> bytes(hf.begin(), hf.end());
    bytes.resize(bytes.size() + size_t(U) * U * 2, 0);
    std::string head = "P6\n129 129\n255\n";
    std::vector<uint8_t> shading(head.begin(), head.end());
    shading.resize(shading.size() + size_t(U) * U * 3, 128);
    std::vector<uint8_t> tiles(64 * 64);
    for (size_t i = 0; i < tiles.size(); i++)
        tiles[i] = uint8_t(i % 16);
    return mkdata_write_file(dir + "terrain.hf", bytes) &&
           mkdata_write_file(dir + "shading.ppm", shading) &&
           mkdata_write_file(dir + "tilemap", tiles);
}

inline const std::string &fuzz_track_data() {
    static std::string data;
    if (data.empty()) {
        char tmpl[] = "/tmp/qv_fuzz_track_XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        std::string root = tmpl;
        fuzz_track_root() = root;
        std::atexit(fuzz_track_cleanup);
        data = root + "/data/";
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        if (!mkdata_make_parents(data) || !mkdata_gen_track_flat(data) ||
            !fuzz_track_shrink(data + "tracks/flat/"))
            std::abort();
        track_use_gl = 0;
    }
    return data;
}

// Replaces the flat track's file rel (below the data folder) with the bytes.
inline void fuzz_track_put(const std::string &rel, const uint8_t *bytes, size_t size) {
    std::vector<uint8_t> b(bytes, bytes + size);
    if (!mkdata_write_file(fuzz_track_data() + rel, b))
        std::abort();
    fs_reset();
}

// The flat track's original file rel (empty when it has none).
inline const std::string &fuzz_track_original(const std::string &rel) {
    static std::map<std::string, std::string> saved;
    auto it = saved.find(rel);
    if (it != saved.end())
        return it->second;
    std::string text;
    if (FILE *f = std::fopen((fuzz_track_data() + rel).c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        std::fclose(f);
    }
    return saved[rel] = text;
}

// Loads and frees the flat track's terrain with file rel replaced by the
// input, then puts the original file back.
inline void fuzz_terrain_run(const std::string &rel, const uint8_t *bytes, size_t size) {
    const std::string &original = fuzz_track_original(rel);
    fuzz_track_put(rel, bytes, size);
    if (terrain_load(terrain, "@tracks/flat", TERRAIN_METHOD_SOFTWARE))
        terrain_free(terrain);
    fuzz_track_put(rel, reinterpret_cast<const uint8_t *>(original.data()), original.size());
    con_clear();
}

// The object lists of the loaded flat track as they were after loading.
struct FuzzTrackBase {
    int32_t billboards, statues, flaggers;
};

// Loads the flat track once; the object readers then run against it.
inline const FuzzTrackBase &fuzz_track_loaded() {
    static FuzzTrackBase base = [] {
        fuzz_track_data();
        track_folder = "tracks/flat";
        track_list_build();
        if (!track_load())
            std::abort();
        return FuzzTrackBase{billboard_list.count, statue_list.count, flagger_list.count};
    }();
    return base;
}

// Drops every billboard, statue and flagger added since loading.
inline void fuzz_track_truncate(const FuzzTrackBase &base) {
    for (int32_t i = base.statues; i < statue_list.count; i++)
        std::free(static_cast<Statue *>(util_grow_at(&statue_list, i))->shape);
    statue_list.count = base.statues;
    billboard_list.count = base.billboards;
    billboard_order.count = 2 * base.billboards;
    flagger_list.count = base.flaggers;
    objgrid_rebuild();
}
