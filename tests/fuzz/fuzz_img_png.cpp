// Fuzz target for the PNG readers: the texture reader (info text, custom
// levels), the RGBA reader and the 16-bit grey reader, on a file in the
// working folder that holds the input.
#include "assets/img.h"
#include "tests/fuzz/fuzz_image_guard.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

static const char *const fuzz_png_name = "fuzz_img_png.input.png";

// Images of up to the size caps are allocated and freed at a high rate; a
// small quarantine keeps the freed blocks from adding up towards the RSS limit.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzz_declares_huge_image(data, size))
        return 0;
    FILE *f = std::fopen(fuzz_png_name, "wb");
    if (!f)
        return 0;
    size_t put = size ? std::fwrite(data, 1, size, f) : 0;
    std::fclose(f);
    if (put != size)
        return 0;
    uint8_t *px = nullptr;
    int32_t w, h, depth;
    char *info = nullptr;
    if (img_read_png(fuzz_png_name, &px, &w, &h, &depth, &info)) {
        std::free(px);
        std::free(info);
    }
    if (img_read_rgba(fuzz_png_name, &px, &w, &h))
        std::free(px);
    uint16_t *grey = nullptr;
    if (img_read_png_gray16(fuzz_png_name, &grey, &w, &h))
        std::free(grey);
    return 0;
}
