// Shared set-up of the track-file fuzz targets: a private data folder holding
// the generated flat test track, in which one file is replaced by the input
// before the track (or one reader) runs. Headless: no GL textures or models.
#pragma once

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "tools/mkdata/mkdata.h"
#include "track/shape.h"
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
        if (!mkdata_make_parents(data) || !mkdata_gen_track_flat(data))
            std::abort();
        track_use_gl = 0;
    }
    return data;
}

// Replaces the flat track's file rel (below the data folder) with the input.
inline void fuzz_track_put(const std::string &rel, const uint8_t *bytes, size_t size) {
    std::vector<uint8_t> b(bytes, bytes + size);
    if (!mkdata_write_file(fuzz_track_data() + rel, b))
        std::abort();
    fs_reset();
}

// Loads and unloads the flat track, restoring the original file afterwards.
inline void fuzz_track_run(const std::string &rel, const uint8_t *bytes, size_t size) {
    const std::string &data = fuzz_track_data();
    std::string path = data + rel, saved;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            saved.append(buf, n);
        std::fclose(f);
    }
    fuzz_track_put(rel, bytes, size);
    track_folder = "tracks/flat";
    track_list_build();
    if (track_load())
        track_unload();
    track_folder = nullptr;
    fuzz_track_put(rel, reinterpret_cast<const uint8_t *>(saved.data()), saved.size());
    con_clear();
}
