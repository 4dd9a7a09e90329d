// libFuzzer target for the editor's "edinfo" reader: the input is the file,
// read from memory; every gradient read must hold finite end points and a
// profile of finite points in increasing distance, and evaluate finitely.
#include <cmath>

#include "assets/fs.h"
#include "editor/ed.h"

static bool start() {
    util_grow_init(&ed_state.gradients, int32_t(sizeof(Gradient)));
    ed_state.selected_gradient = -1;
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool ready = start();
    (void)ready;
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    ed_read_edinfo(s);
    fs_fclose(s);
    for (int32_t g = 0; g < ed_state.gradients.count; g++) {
        const Gradient *gr = static_cast<const Gradient *>(util_grow_at(&ed_state.gradients, g));
        if (!std::isfinite(gr->x0) || !std::isfinite(gr->z0) || !std::isfinite(gr->x1) ||
            !std::isfinite(gr->z1) || gr->profile.count != gr->seg_types.count)
            __builtin_trap();
        for (int32_t i = 0; i < gr->profile.count; i++) {
            const ProfilePoint *p =
                static_cast<const ProfilePoint *>(util_grow_at(&gr->profile, i));
            const ProfilePoint *q =
                i ? static_cast<const ProfilePoint *>(util_grow_at(&gr->profile, i - 1)) : nullptr;
            if (!std::isfinite(p->distance) || !std::isfinite(p->height) ||
                (q && !(p->distance > q->distance)))
                __builtin_trap();
        }
        ed_state.selected_gradient = g;
        for (float t = -2; t <= 2; t += 0.5f) {
            float x = gr->x0 + t * (gr->x1 - gr->x0), z = gr->z0 + t * (gr->z1 - gr->z0);
            if (std::isnan(ed_gradient_linear_height(x, z)) ||
                std::isnan(ed_gradient_radial_height(x, z + 3)))
                __builtin_trap();
        }
    }
    ed_gradients_free();
    return 0;
}
