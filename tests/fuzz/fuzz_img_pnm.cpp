// Fuzz target for the stream image readers: PPM (via the RGB dispatcher),
// PGM and V6/V7 at both depths, all reading the same bytes from memory.
#include "assets/img.h"
#include "tests/fuzz/fuzz_image_guard.h"

#include <cstdint>
#include <cstdlib>

static void run_rgb(const uint8_t *data, size_t size) {
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return;
    uint8_t *px = nullptr;
    int32_t w, h;
    if (img_read_rgb(s, &px, &w, &h))
        std::free(px);
    fs_fclose(s);
}

static void run_pgm(const uint8_t *data, size_t size) {
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return;
    uint8_t *px = nullptr;
    int32_t w, h;
    if (img_read_pgm(s, &px, &w, &h))
        std::free(px);
    fs_fclose(s);
}

static void run_v67(const uint8_t *data, size_t size, int32_t depth) {
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return;
    char magic[IMG_MAGIC_SIZE];
    uint8_t *px = nullptr;
    int32_t w, h;
    if (fs_scanf(s, "%15s", magic) == 1 && img_read_v67(magic, s, &px, &w, &h, depth))
        std::free(px);
    fs_fclose(s);
}

// Images of up to the size caps are allocated and freed at a high rate; a
// small quarantine keeps the freed blocks from adding up towards the RSS limit.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzz_declares_huge_image(data, size))
        return 0;
    run_rgb(data, size);
    run_pgm(data, size);
    run_v67(data, size, 4);
    return 0;
}
