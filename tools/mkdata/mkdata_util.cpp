// File helpers shared by the sample data generators and the tests that build
// fixtures with them.
#include "tools/mkdata/mkdata.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

// Writes whole files from memory, making the missing parent folders before the file is opened;
// text takes the same path as bytes, and a failure at any step returns false.
bool mkdata_make_parents(const std::string &path) {
    // Starting at 1 skips a leading slash. "a/b/c.bin" makes "a", then "a/b"; the part after the
    // last slash is left for the file.
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/')
            continue;
        std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "mkdata: can't create folder '%s'\n", dir.c_str());
            return false;
        }
    }
    return true;
}

bool mkdata_write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    if (!mkdata_make_parents(path))
        return false;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "mkdata: can't open '%s'\n", path.c_str());
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes buffered bytes, so it can fail too. It stands first so that the file is
    // closed even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok)
        std::fprintf(stderr, "mkdata: can't write '%s'\n", path.c_str());
    return ok;
}

bool mkdata_write_text(const std::string &path, const std::string &text) {
    return mkdata_write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}
