// Sample data generator: one function per kind of data, each writing its files
// below the output folder given on the command line. Every generator is
// deterministic and uses nothing but this project's own code and tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A generator writes its files below out_dir (which ends in "/") and returns
// true on success; on failure it prints one line to standard error.
using MkdataGenerator = bool (*)(const std::string &out_dir);

struct MkdataEntry {
    const char *name;
    MkdataGenerator run;
};

// Writes bytes to out_dir + rel, creating parent folders.
bool mkdata_write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool mkdata_write_text(const std::string &path, const std::string &text);
// Makes every missing folder of path (not the last component).
bool mkdata_make_parents(const std::string &path);
