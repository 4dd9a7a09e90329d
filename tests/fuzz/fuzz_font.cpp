// libFuzzer target for font cutting: the first two bytes give the image
// size, the rest its RGBA pixels (zero-filled when short), cut for the text
// font's characters; every glyph rectangle must stay inside the image.
#include "assets/font.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    int32_t w = data[0] % 64 + 1, h = data[1] % 64 + 1;
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 0);
    std::memcpy(px.data(), data + 2, std::min(px.size(), size - 2));
    char chars[95];
    for (int c = '!'; c <= '~'; c++)
        chars[c - '!'] = char(c);
    chars[94] = 0;
    static Font f;
    font_cut(&f, px.data(), w, h, chars);
    for (const FontGlyph &g : f.glyph)
        if (g.s0 < 0 || g.s1 > 1 || g.t0 < 0 || g.t1 > 1 || g.s0 > g.s1 || g.t0 > g.t1)
            __builtin_trap();
    return 0;
}
