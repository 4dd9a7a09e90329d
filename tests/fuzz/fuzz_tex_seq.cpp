// Fuzz target for the ".seq" animation reader (header, sequence, inline V7
// frames and named PNG frames), reading from memory without a GL context.
#include "assets/tex.h"
#include "tests/fuzz/fuzz_image_guard.h"

#include <cstdint>

// Images of up to the size caps are allocated and freed at a high rate; a
// small quarantine keeps the freed blocks from adding up towards the RSS limit.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=32";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzz_declares_huge_image(data, size))
        return 0;
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    if (TextureAnim *a = tex_anim_read(s)) {
        for (int32_t tick = 0; tick < 4 * a->frame_ticks && tick < 1024; tick += 7)
            (void)tex_anim_frame_at(a, tick);
        tex_anim_free(a);
    }
    fs_fclose(s);
    return 0;
}
