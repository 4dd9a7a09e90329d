// libFuzzer target for gzip streams: any bytes as a gzip file, read to the
// end with a mix of byte, peek, line and block reads.
#include "assets/fs.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Stream *s = fs_open_memory(data, size, 1);
    if (!s)
        return 0;
    char buf[3000];
    for (int round = 0;; round++) {
        int64_t before = s->pos;
        if (round % 4 == 0) {
            if (fs_peekc(s) < 0 || fs_getc(s) < 0)
                break;
        } else if (round % 4 == 1) {
            if (!fs_gets(s, buf, 200))
                break;
        } else {
            size_t want = round % 4 == 2 ? 1500 : sizeof buf;
            if (fs_read(s, buf, want) < want)
                break;
        }
        if (s->pos < before)
            __builtin_trap();
    }
    int64_t total = s->pos;
    if (fs_getc(s) != -1 || s->pos != total)
        __builtin_trap();
    fs_fclose(s);
    return 0;
}
