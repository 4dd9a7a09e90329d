// The game-data marker "zzzz.saf": a small archive of fixed content. The game
// compares its digest with the one compiled into the file layer, so any
// change here needs the new digest there too.
#include "tools/mkdata/mkdata.h"

std::vector<uint8_t> mkdata_marker_bytes() {
    static const char text[] = "Quorvel sample data set\nmarker 1\n";
    MkdataSafMember m;
    m.name = "quorvel-data.txt";
    m.data.assign(text, text + sizeof text - 1);
    return mkdata_saf_build({m});
}

bool mkdata_gen_marker(const std::string &out_dir) {
    return mkdata_write_file(out_dir + "zzzz.saf", mkdata_marker_bytes());
}
