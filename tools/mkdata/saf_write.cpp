// ".saf" archive writer for the data generators and test fixtures: a header
// line "<size> <name>" per member, the line "-", then the members' bytes.
#include "tools/mkdata/mkdata.h"

std::vector<uint8_t> mkdata_saf_build(const std::vector<MkdataSafMember> &members) {
    std::string header;
    for (const MkdataSafMember &m : members)
        header += std::to_string(m.data.size()) + " " + m.name + "\n";
    header += "-\n";
    std::vector<uint8_t> out(header.begin(), header.end());
    for (const MkdataSafMember &m : members)
        out.insert(out.end(), m.data.begin(), m.data.end());
    return out;
}

bool mkdata_saf_write(const std::string &path, const std::vector<MkdataSafMember> &members) {
    return mkdata_write_file(path, mkdata_saf_build(members));
}
