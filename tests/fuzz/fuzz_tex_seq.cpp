// Fuzz target for the ".seq" animation reader (header, sequence, inline V7
// frames and named PNG frames), reading from memory without a GL context.
#include "assets/fs.h"
#include "assets/tex.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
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
