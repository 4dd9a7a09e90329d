// Sample points series (gen_series.cpp): "series/sample.series", three events
// over the sample tracks against four robots of the roster, the last event
// ending the round; "series/sprint.series", a field of fifteen robots over
// two rounds of one event each.
#include "tools/mkdata/mkdata.h"

namespace {

std::string points(const int *first, int n) {
    std::string s;
    for (int k = 0; k < 40; k++)
        s += std::to_string(k < n ? first[k] : 0) + (k % 10 == 9 ? "\n" : " ");
    return s;
}

} // namespace

bool mkdata_gen_series(const std::string &out_dir) {
    static const int moto[] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11,
                               10, 9,  8,  7,  6,  5,  4,  3,  2,  1};
    static const int round[] = {50, 44, 40, 36, 32, 30, 28, 26, 24, 22};
    const std::string none = points(nullptr, 0);
    std::string s = "\"Sample Cup\"\n4 Amateur\n333 972 156 406\n3\n";
    s += "\"Flat Opener\" tracks/flat 0 3\n" + points(moto, 20) + none;
    s += "\"Quarry Sprint\" tracks/quarry 0 2\n" + points(moto, 20) + none;
    s += "\"Quarry Final\" tracks/quarry 5 1\n" + points(moto, 20) + points(round, 10);
    // Fifteen robots: the later event's gates fill from gate 11 outwards.
    std::string t = "\"Sprint Championship\"\n15 Pro\n";
    t += "668 51 76 842 550 98 376 598 61 933 521 221 40 90 446\n2\n";
    t += "\"Flat Sprint\" tracks/flat 0 1\n" + points(moto, 20) + points(round, 10);
    t += "\"Quarry Dash\" tracks/quarry 0 1\n" + points(moto, 20) + points(round, 10);
    return mkdata_write_text(out_dir + "series/sample.series", s) &&
           mkdata_write_text(out_dir + "series/sprint.series", t);
}
