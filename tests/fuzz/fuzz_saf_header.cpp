// libFuzzer target for the ".saf" archive header reader: any bytes as an
// archive; every member it accepts must lie inside the archive.
#include "assets/fs.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char one[1];
    FILE *fp = fmemopen(size ? const_cast<uint8_t *>(data) : (void *)one, size ? size : 1, "r");
    if (!fp)
        return 0;
    std::vector<FsArchiveMember> members;
    int ok = fs_archive_read_header(fp, int64_t(size), &members);
    fclose(fp);
    if (!ok && !members.empty())
        __builtin_trap();
    int64_t end = 0;
    for (const FsArchiveMember &m : members) {
        if (m.size < 0 || m.offset < end || m.offset + m.size > int64_t(size))
            __builtin_trap();
        if (m.name.find("//") != std::string::npos)
            __builtin_trap();
        end = m.offset + m.size;
        (void)fs_name_is_safe(m.name.c_str());
    }
    return 0;
}
