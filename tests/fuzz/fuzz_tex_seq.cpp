// Fuzz target for the ".seq" animation reader (header, sequence, inline V7
// frames and named PNG frames), reading from memory without a GL context the
// way the texture loader does: the first word, then the rest after "ANIM1".
// PNG frames can name the small pictures written into the working folder.
#include "assets/img.h"
#include "assets/tex.h"
#include "tests/fuzz/fuzz_image_guard.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

// Ticks at which a read animation is asked for its frame.
constexpr int64_t FUZZ_SEQ_TICKS_MAX = 1024;
constexpr int32_t FUZZ_SEQ_TICK_STEP = 7;

// Images of up to the size caps are allocated and freed at a high rate; a
// small quarantine keeps the freed blocks from adding up towards the RSS limit.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=32";
}

// Frames the seeds name: "seq_a.png" and "seq_b.png" are 2 x 2 RGB pictures,
// "seq_c.png" is 1 x 1 (a size that differs) and "seq_d.png" a 16-bit grey
// 2 x 2 picture (read as RGB as well).
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const uint8_t a[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
    uint8_t b[12];
    for (int i = 0; i < 12; i++)
        b[i] = uint8_t(255 - a[i]);
    const uint8_t c[3] = {1, 2, 3};
    const uint16_t d[4] = {0, 1000, 40000, 65535};
    img_write_png_rgb("seq_a.png", a, 2, 2);
    img_write_png_rgb("seq_b.png", b, 2, 2);
    img_write_png_rgb("seq_c.png", c, 1, 1);
    img_write_png_gray16("seq_d.png", d, 2, 2);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (fuzz_declares_huge_image(data, size))
        return 0;
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    char magic[IMG_MAGIC_SIZE];
    if (fs_scanf(s, "%15s", magic) == 1 && !std::strcmp(magic, "ANIM1")) {
        if (TextureAnim *a = tex_anim_read(s)) {
            int64_t end = std::min<int64_t>(4 * int64_t(a->frame_ticks), FUZZ_SEQ_TICKS_MAX);
            for (int32_t tick = 0; tick < end; tick += FUZZ_SEQ_TICK_STEP)
                (void)tex_anim_frame_at(a, tick);
            tex_anim_free(a);
        }
    }
    fs_fclose(s);
    return 0;
}
