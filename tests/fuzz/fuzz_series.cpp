// libFuzzer target for points series: the input up to the first NUL byte is
// a ".series" file, the rest its standings file; both readers and the round
// positions run on them.
#include <cstdint>
#include <cstring>

#include "assets/fs.h"
#include "race/series.h"
#include "track/track.h"

namespace {

const char *const folders[] = {"tracks/flat", "tracks/quarry"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    track_folders = const_cast<const char **>(folders);
    track_count = 2;
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    size_t first = nul ? static_cast<size_t>(nul - data) : size;
    Stream *s = fs_open_memory(data, first, 0);
    if (!s)
        return 0;
    Series se;
    int ok = series_read(s, &se);
    fs_fclose(s);
    if (!ok)
        return 0;
    size_t rest = nul ? size - first - 1 : 0;
    Stream *st = fs_open_memory(nul ? nul + 1 : data, rest, 0);
    series_read_standings(st, &se);
    fs_fclose(st);
    series_compute_rounds(&se);
    return 0;
}
