// libFuzzer target for the formatted reader: the first byte picks one of the
// formats the game's files use, the rest is the input, scanned repeatedly
// as the file readers do until the scan stops making progress.
#include "assets/fs.h"

#include <cstddef>
#include <cstdint>

namespace {

char text[1100];
char word[100];
int32_t a, b;
float f[5];
double d;

int scan(Stream *s, int which) {
    switch (which % 13) {
    case 0:
        return fs_scanf(s, "%d", &a);
    case 1:
        return fs_scanf(s, "%d %d", &a, &b);
    case 2:
        return fs_scanf(s, "%f", &f[0]);
    case 3:
        return fs_scanf(s, " %1023s ", text);
    case 4:
        return fs_scanf(s, "%15s", word);
    case 5:
        return fs_scanf(s, " %80s ", word);
    case 6:
        return fs_scanf(s, " %1[#]%*[^\n]", word);
    case 7:
        return fs_scanf(s, " [ %f %f %f ] %f %f ", &f[0], &f[1], &f[2], &f[3], &f[4]);
    case 8:
        return fs_scanf(s, "%d %1023s", &a, text);
    case 9:
        return fs_scanf(s, "SOUNDTABLE %d %d", &a, &b);
    case 10:
        return fs_scanf(s, "ct03 %d ", &a);
    case 11:
        return fs_scanf(s, "%i %x %o %hd %lf %3c", &a, &b, &a, (int16_t *)&b, &d, word);
    default:
        fs_skip_comments(s);
        return fs_read_int(s) != INT32_MIN;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    Stream *s = fs_open_memory(data + 1, size - 1, 0);
    if (!s)
        return 0;
    for (int i = 0; i < 10000; i++) {
        int64_t before = s->pos - (s->pushback >= 0);
        int r = scan(s, data[0] + i % 2);
        int64_t after = s->pos - (s->pushback >= 0);
        if (r < -1 || r > 6 || after < before)
            __builtin_trap();
        if (after == before && fs_peekc(s) >= 0)
            fs_getc(s); // no progress: drop a byte so that the loop moves on
        if (fs_peekc(s) < 0)
            break;
    }
    fs_fclose(s);
    return 0;
}
