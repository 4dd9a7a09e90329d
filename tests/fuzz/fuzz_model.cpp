// libFuzzer target for the VK model reader: any bytes as a model file read
// from memory (no context, so no display lists are made).
#include "assets/fs.h"
#include "assets/model.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    Model *m = model_read_stream(s, "fuzz.vk");
    fs_fclose(s);
    for (Model *p = m; p; p = p->next_part)
        for (int32_t i = 0; i < 3 * p->triangle_count; i++)
            if (p->triangles[i] < 0 || p->triangles[i] >= p->vertex_count)
                __builtin_trap();
    model_free(m);
    return 0;
}
