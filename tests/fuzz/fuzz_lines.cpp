// libFuzzer target for the robot lines file reader: any bytes as a lines file
// for a track of five robot sections; every slot read must be sound.
#include <cmath>

#include "assets/fs.h"
#include "race/lines.h"
#include "track/gates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!lines) {
        first_lap_sections = 2;
        lap_sections = 3;
        lines_alloc(5);
    }
    lines_clear_all();
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    lines_read_stream(s);
    fs_fclose(s);
    for (int32_t i = 0; i < lines_section_count * LINES_SLOTS; i++) {
        const LineRecord &l = lines[i];
        if (l.point_count < 0 || l.point_count > LINES_MAX_POINTS ||
            (l.point_count > 0) != (l.points != nullptr))
            __builtin_trap();
        if (l.runs < 0 || l.runs > LINES_COUNT_CAP || l.crashes < 0 ||
            l.crashes > LINES_COUNT_CAP || l.sum_end < 0 || l.sum_end > LINES_SUM_CAP ||
            l.sum_mid < 0 || l.time_end < 0)
            __builtin_trap();
        for (int32_t k = 0; k < l.point_count; k++)
            if (!std::isfinite(l.points[k].x) || !std::isfinite(l.points[k].speed))
                __builtin_trap();
    }
    return 0;
}
