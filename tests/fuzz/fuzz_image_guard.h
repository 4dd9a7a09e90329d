// Shared by the image fuzz targets: tells whether an input declares images
// so large that decoding them under the sanitizers would take seconds. The
// readers' own caps are covered by the unit tests; here such inputs are
// skipped so that every run stays fast.
#pragma once

#include "assets/fs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Largest declared width x height a fuzz run decodes.
constexpr int64_t FUZZ_IMAGE_MAX_PIXELS = int64_t(1) << 20;

// Reads two header numbers the way the image readers do (comment lines
// allowed before each); 1 when both read and their product exceeds the limit.
inline int fuzz_header_too_big(const uint8_t *data, size_t size) {
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    int64_t v[2] = {0, 0};
    char hash[2];
    for (int i = 0; i < 2; i++) {
        while (fs_scanf(s, " %1[#]%*[^\n]", hash) == 1) {
        }
        int32_t n = 0;
        if (fs_scanf(s, "%d", &n) != 1)
            break;
        v[i] = n;
    }
    fs_fclose(s);
    return v[0] > 0 && v[1] > 0 && v[0] * v[1] > FUZZ_IMAGE_MAX_PIXELS;
}

// 1 when any magic word of the PPM/PGM/V6/V7 families in the input is
// followed by a header that declares too many pixels.
inline int fuzz_declares_huge_image(const uint8_t *data, size_t size) {
    for (size_t i = 0; i + 2 <= size; i++) {
        if ((data[i] == 'P' && data[i + 1] >= '2' && data[i + 1] <= '6') ||
            (data[i] == 'V' && (data[i + 1] == '6' || data[i + 1] == '7'))) {
            size_t at = i + 2;
            while (at < size && data[at] > ' ' && data[at] != '#')
                at++;
            if (fuzz_header_too_big(data + at, size - at))
                return 1;
        }
    }
    return 0;
}
