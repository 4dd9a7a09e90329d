// Fixtures for the track tests: a private temporary tree whose data folder
// (QV_HOME) holds the generated flat test track and the shared track assets,
// and whose home folder (XDG_DATA_HOME) receives everything written (the
// track is generated once per test program and copied into each test's
// tree); and the same tree with a track loaded from it.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "tests/support/test_support.h"
#include "tools/mkdata/mkdata.h"
#include "track/billboard.h"
#include "track/shape.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

class TrackTree : public ::testing::Test {
  protected:
    std::string root, home, data;

    void SetUp() override {
        root = test_make_temp_dir("qv_track_test_");
        ASSERT_FALSE(root.empty());
        home = root + "/xdg/Quorvel/";
        data = root + "/data/";
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        ASSERT_TRUE(mkdata_make_parents(data));
        const std::string &flat = generated_flat();
        ASSERT_FALSE(flat.empty());
        copy_root() = data;
        copy_from() = flat;
        ASSERT_EQ(nftw(flat.c_str(), copy_one, 16, FTW_PHYS), 0);
        fs_reset();
        con_clear();
        track_verbosity = 0;
    }
    void TearDown() override {
        fs_reset();
        test_remove_tree(root);
    }
    static std::string &copy_root() {
        static std::string s;
        return s;
    }
    static std::string &copy_from() {
        static std::string s;
        return s;
    }
    static int copy_one(const char *path, const struct stat *, int type, struct FTW *) {
        if (type != FTW_F)
            return 0;
        std::string text = file_text(path);
        std::string rel = std::string(path).substr(copy_from().size());
        return mkdata_write_file(copy_root() + rel, std::vector<uint8_t>(text.begin(), text.end()))
                   ? 0
                   : 1;
    }
    // The flat test track with the shared assets, generated on first use into
    // a folder removed at exit; empty when generating failed.
    static const std::string &generated_flat() {
        static char tmpl[] = "/tmp/qv_track_flat_XXXXXX"; // outlives the exit handler
        static const std::string dir = [] {
            if (!mkdtemp(tmpl))
                return std::string();
            std::atexit([] { test_remove_tree(tmpl); });
            std::string d = std::string(tmpl) + "/";
            return mkdata_gen_track_flat(d) ? d : std::string();
        }();
        return dir;
    }
    // Writes a data file (relative to the data folder) and forgets the index.
    void put(const std::string &rel, const std::string &text) {
        ASSERT_TRUE(mkdata_write_text(data + rel, text));
        fs_reset();
    }
    void put_bytes(const std::string &rel, const std::vector<uint8_t> &bytes) {
        ASSERT_TRUE(mkdata_write_file(data + rel, bytes));
        fs_reset();
    }
    void drop(const std::string &rel) {
        std::remove((data + rel).c_str());
        fs_reset();
    }
    static std::string file_text(const std::string &path) {
        return test_read_file(path, "<missing>");
    }
    // 1 when any of the newest lines of the message ring contains text.
    static bool said(const char *text, int lines = 20) {
        for (int i = 1; i <= lines; i++)
            if (std::strstr(con_line(i), text))
                return true;
        return false;
    }
};

// The tree with the track list built; load() loads a track folder of it
// afresh, and the track is unloaded after each test.
class TrackLoad : public TrackTree {
  protected:
    void SetUp() override {
        TrackTree::SetUp();
        track_list_build();
    }
    void TearDown() override {
        if (track_folder)
            track_unload();
        track_folder = nullptr;
        TrackTree::TearDown();
    }
    int load(const char *folder = "tracks/flat") {
        if (track_folder && terrain->heights)
            track_unload();
        fs_reset();
        shape_clear_cache();
        track_list_build();
        track_folder = folder;
        return track_load();
    }
    static const Statue *statue(int i) {
        return static_cast<const Statue *>(util_grow_at(&statue_list, i));
    }
    static const Billboard *billboard(int i) {
        return static_cast<const Billboard *>(util_grow_at(&billboard_list, i));
    }
};
