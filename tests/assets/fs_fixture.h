// Fixture helpers for the file-layer tests: a private temporary tree with a
// home folder (through XDG_DATA_HOME) and a data folder (through QV_HOME),
// file writers and whole-stream readers.
#pragma once

#include "assets/fs.h"
#include "tests/support/test_support.h"
#include "tools/mkdata/mkdata.h"

#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

inline std::vector<uint8_t> fs_fixture_bytes(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads a whole stream with fs_read in pieces of `piece` bytes.
inline std::vector<uint8_t> fs_fixture_read_all(Stream *s, size_t piece = 4096) {
    std::vector<uint8_t> out, buf(piece);
    for (;;) {
        size_t n = fs_read(s, buf.data(), piece);
        out.insert(out.end(), buf.begin(), buf.begin() + long(n));
        if (n < piece)
            return out;
    }
}

// Opens name for reading and returns its bytes; *ok is false when it does not open.
inline std::string fs_fixture_slurp(const char *name, bool *ok) {
    Stream *s = fs_fopen(name, "rb");
    *ok = s != nullptr;
    if (!s)
        return std::string();
    std::vector<uint8_t> b = fs_fixture_read_all(s);
    fs_fclose(s);
    return std::string(b.begin(), b.end());
}

// A temporary tree: root/xdg is XDG_DATA_HOME (home = root/xdg/Quorvel/),
// root/data is QV_HOME. The file layer is reset on set-up and tear-down.
class FsTree : public ::testing::Test {
  protected:
    std::string root, home, data;

    void SetUp() override {
        root = test_make_temp_dir("qv_fs_test_");
        ASSERT_FALSE(root.empty());
        home = root + "/xdg/Quorvel/";
        data = root + "/data/";
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        mkdata_make_parents(data);
        fs_reset();
    }
    void TearDown() override {
        fs_reset();
        test_remove_tree(root);
    }
    void put(const std::string &path, const std::string &text) {
        ASSERT_TRUE(mkdata_write_text(path, text));
    }
    void put(const std::string &path, const std::vector<uint8_t> &bytes) {
        ASSERT_TRUE(mkdata_write_file(path, bytes));
    }
    static std::string file_text(const std::string &path) {
        return test_read_file(path, "<missing>");
    }
    static bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
};
