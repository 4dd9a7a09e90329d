// Turning mip chains into OpenGL textures: upload with wrap, filter and
// border colour, detail reduction and power-of-two widening, and the bike
// number plates. The chains stay the caller's; counts go to texture_memory.
#include "assets/tex.h"

#include "assets/font.h"
#include "assets/glext.h"
#include "assets/img.h"
#include "assets/util.h"

#include <cstdlib>
#include <cstring>

// Turns mip chains, whose levels lie packed one after another from largest to 1x1, into GL
// textures. tex_create and tex_create_reduced accept sides that may carry TEX_REPEAT_BIT, strip it
// and end in tex_upload, which takes plain sides. drop_levels only moves a pointer forward inside
// the chain, while widen allocates a new chain that its caller must free or hand on.
// tex_reduce_image applies the same two steps to images kept in memory. Uploading needs a current
// GL context and leaves no 2D texture bound.
static int is_pow2(int32_t n);
static int32_t next_pow2(int32_t n);
static const uint8_t *drop_levels(const uint8_t *chain, int32_t *width, int32_t *height,
                                  int32_t depth, int32_t detail, int32_t *dropped);
static uint8_t *widen(const uint8_t *level, int32_t width, int32_t height, int32_t depth,
                      int32_t *new_w, int32_t *new_h);
static void clear_plate_edges(uint8_t *chain, int32_t width, int32_t height);

uint32_t tex_upload(const uint8_t *chain, int32_t width, int32_t height, int32_t depth,
                    int repeat_s, int repeat_t) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // Plain GL_CLAMP goes in first as the fallback: if GL_CLAMP_TO_EDGE is refused below, a failed
    // call leaves this setting in place.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP);
    // Clears older errors so that the check further down sees only those of the edge clamp calls.
    // The bound keeps the loop finite if errors keep coming.
    for (int i = 0; i < TEX_GL_ERROR_DRAIN && glGetError() != GL_NO_ERROR; i++) {
    }
    if (!repeat_s)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!repeat_t)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // An error here means the edge clamp was refused, and the plainer filter is then used as well.
    GLint min_filter =
        glGetError() != GL_NO_ERROR ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    float border[4] = {0, 0, 0, 0};
    // Only for RGB, since tex_border_colour steps through the texels three bytes at a time; RGBA
    // keeps a transparent black border.
    if (depth == 3)
        tex_border_colour(chain, width, height, border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    GLenum format = depth == 4 ? GL_RGBA : GL_RGB;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const uint8_t *data = chain;
    int32_t w = width, h = height;
    // Sends every level down to 1x1, because with a mipmap filter GL treats a texture with missing
    // levels as incomplete.
    for (GLint level = 0; w > 0 || h > 0; level++) {
        int32_t lw = w > 1 ? w : 1, lh = h > 1 ? h : 1;
        glTexImage2D(GL_TEXTURE_2D, level, depth, lw, lh, 0, format, GL_UNSIGNED_BYTE, data);
        size_t bytes = size_t(lw) * size_t(lh) * size_t(depth);
        data += bytes;
        // tex_load works out a texture's size from this running total, so each level must be added
        // here.
        texture_memory += int32_t(bytes);
        w /= 2;
        h /= 2;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

uint32_t tex_create(const uint8_t *chain, int32_t width, int32_t height, int32_t depth) {
    return tex_upload(chain, width & ~TEX_REPEAT_BIT, height & ~TEX_REPEAT_BIT, depth,
                      (width & TEX_REPEAT_BIT) != 0, (height & TEX_REPEAT_BIT) != 0);
}

uint32_t tex_create_reduced(const uint8_t *chain, int32_t width, int32_t height, int32_t depth,
                            int32_t detail) {
    int32_t rs = width & TEX_REPEAT_BIT, rt = height & TEX_REPEAT_BIT;
    int32_t w = width & ~TEX_REPEAT_BIT, h = height & ~TEX_REPEAT_BIT;
    if (is_pow2(w) && is_pow2(h)) {
        int32_t dropped;
        const uint8_t *level = drop_levels(chain, &w, &h, depth, detail, &dropped);
        return tex_upload(level, w, h, depth, rs != 0, rt != 0);
    }
    int32_t nw, nh;
    uint8_t *wide = widen(chain, w, h, depth, &nw, &nh);
    // Recurses only once, as the widened sides are powers of two and take the branch above. Detail
    // is applied after widening, and the flag bits are put back for the second call.
    uint32_t id = tex_create_reduced(wide, nw | rs, nh | rt, depth, detail);
    std::free(wide);
    return id;
}

// Takes over chain: the result is either that same block or a new one, with the old one freed.
// Levels are dropped before widening, the reverse of tex_create_reduced. A side of 257 with one
// level dropped ends at 128 here but at 256 there, if the minimum side allows the step.
uint8_t *tex_reduce_image(uint8_t *chain, int32_t *width, int32_t *height, int32_t depth,
                          int32_t detail) {
    int32_t w = *width, h = *height, dropped;
    const uint8_t *level = drop_levels(chain, &w, &h, depth, detail, &dropped);
    uint8_t *result;
    if (is_pow2(w) && is_pow2(h)) {
        if (dropped == 0)
            return chain;
        size_t n = img_chain_bytes(w, h, depth);
        // level may point into the middle of chain, which cannot be freed or handed out on its
        // own. The copy must be made before the free below.
        result = static_cast<uint8_t *>(util_xmalloc(n));
        std::memcpy(result, level, n);
    } else {
        result = widen(level, w, h, depth, &w, &h);
    }
    std::free(chain);
    *width = w;
    *height = h;
    return result;
}

// Finds the most frequent colour along the four edges, with each component rounded down to eight
// steps.
void tex_border_colour(const uint8_t *level, int32_t width, int32_t height, float out[4]) {
    int32_t bins[TEX_BORDER_BINS] = {};
    auto count = [&](int32_t x, int32_t y) {
        const uint8_t *p = level + (size_t(y) * size_t(width) + size_t(x)) * 3;
        // Maps 0..255 to 0..7: 255 gives 7, 254 gives 6 and 128 gives 3. The highest index is 7 *
        // 64 + 7 * 8 + 7 = 511, so TEX_BORDER_BINS must be at least 512.
        bins[(p[0] * 7 / 255) * 64 + (p[1] * 7 / 255) * 8 + p[2] * 7 / 255]++;
    };
    for (int32_t x = 0; x < width; x++) {
        count(x, 0);
        count(x, height - 1);
    }
    // Corners were already counted by the rows, so they weigh double.
    for (int32_t y = 0; y < height; y++) {
        count(0, y);
        count(width - 1, y);
    }
    // Fullest bin; walking blue, then red, then green upwards keeps the first
    // of equal counts.
    int32_t best = 0;
    for (int32_t b = 0; b < 8; b++)
        for (int32_t r = 0; r < 8; r++)
            for (int32_t g = 0; g < 8; g++) {
                int32_t bin = r * 64 + g * 8 + b;
                if (bins[bin] > bins[best])
                    best = bin;
            }
    // Unpacks the bin index: 455 is 7 * 64 + 0 * 8 + 7, which gives red 1, green 0 and blue 1.
    out[0] = float(best / 64) / 7.0f;
    out[1] = float(best / 8 % 8) / 7.0f;
    out[2] = float(best % 8) / 7.0f;
    out[3] = 0.0f;
}

uint32_t tex_make_number_plate(const char *text, int32_t width, int32_t height,
                               const uint8_t background[3], const uint8_t foreground[3]) {
    uint8_t *chain = img_alloc_chain(width, height, 4);
    size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; i++) {
        chain[i * 4 + 0] = 255;
        chain[i * 4 + 1] = 255;
        chain[i * 4 + 2] = 255;
        chain[i * 4 + 3] = 0;
    }
    font_draw_into_image(chain, width, height, 1.0f, 1.0f, 1.0f, 1.0f, text);
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) {
            // The drawn value is a blend weight: 255 gives the background and 0 the foreground.
            // With foreground 0, background 200 and value 128 the result is 100. Alpha stays as
            // the drawing left it.
            float fg = foreground[c], bg = background[c];
            chain[i * 4 + c] = uint8_t(int32_t(fg + (bg - fg) * float(chain[i * 4 + c]) / 255.0f));
        }
    // Built after recolouring so that the smaller levels carry the plate's colours. The edges are
    // cleared last because every level needs its own clear border.
    img_build_mips_rgba(chain, width, height);
    clear_plate_edges(chain, width, height);
    uint32_t id = tex_create(chain, width, height, 4);
    std::free(chain);
    return id;
}

static int is_pow2(int32_t n) {
    // Zero passes as well, so callers need positive sides.
    return (n & (n - 1)) == 0;
}

// Gives 100 -> 128 and 128 -> 128, and 1 for anything below 2. n must not exceed 2^30, the largest
// power of two an int32_t holds.
static int32_t next_pow2(int32_t n) {
    int32_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// Steps down the chain up to detail levels while both sides exceed
// TEX_REDUCE_MIN_SIDE; returns the level reached and its sides.
static const uint8_t *drop_levels(const uint8_t *chain, int32_t *width, int32_t *height,
                                  int32_t depth, int32_t detail, int32_t *dropped) {
    const uint8_t *level = chain;
    int32_t w = *width, h = *height;
    *dropped = 0;
    while (*dropped < detail && w > TEX_REDUCE_MIN_SIDE && h > TEX_REDUCE_MIN_SIDE) {
        // Skips one whole level: 64x32 at depth 4 moves the pointer by 8192 bytes.
        level += size_t(w) * size_t(h) * size_t(depth);
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
        (*dropped)++;
    }
    *width = w;
    *height = h;
    return level;
}

// A new chain of the smallest power-of-two sides not below the level's,
// level 0 by nearest texel, the smaller levels built.
static uint8_t *widen(const uint8_t *level, int32_t width, int32_t height, int32_t depth,
                      int32_t *new_w, int32_t *new_h) {
    int32_t nw = next_pow2(width), nh = next_pow2(height);
    uint8_t *chain = img_alloc_chain(nw, nh, depth);
    for (int32_t y = 0; y < nh; y++) {
        // Scales down to a source row below height: stretching 3 rows to 4 reads rows 0, 0, 1, 2.
        // The product is 64-bit so that large sides cannot overflow.
        int64_t sy = int64_t(y) * height / nh;
        for (int32_t x = 0; x < nw; x++) {
            int64_t sx = int64_t(x) * width / nw;
            std::memcpy(chain + (size_t(y) * size_t(nw) + size_t(x)) * depth,
                        level + (size_t(sy) * size_t(width) + size_t(sx)) * depth, size_t(depth));
        }
    }
    img_build_mips(chain, nw, nh, depth, IMG_MIP_PLAIN);
    *new_w = nw;
    *new_h = nh;
    return chain;
}

// Every level's first and last row and column become white and transparent.
static void clear_plate_edges(uint8_t *chain, int32_t width, int32_t height) {
    static const uint8_t clear[4] = {255, 255, 255, 0};
    uint8_t *level = chain;
    int32_t w = width, h = height;
    for (;;) {
        // With a side of 1 or 2 every texel lies on an edge, so the smallest levels become wholly
        // transparent.
        for (int32_t x = 0; x < w; x++) {
            std::memcpy(level + size_t(x) * 4, clear, 4);
            std::memcpy(level + (size_t(h - 1) * size_t(w) + size_t(x)) * 4, clear, 4);
        }
        for (int32_t y = 0; y < h; y++) {
            std::memcpy(level + size_t(y) * size_t(w) * 4, clear, 4);
            std::memcpy(level + (size_t(y) * size_t(w) + size_t(w - 1)) * 4, clear, 4);
        }
        // Tested after clearing, so the 1x1 level is done too and the pointer never steps past the
        // chain.
        if (int64_t(w) * h <= 1)
            break;
        level += size_t(w) * size_t(h) * 4;
        w = w / 2 > 1 ? w / 2 : 1;
        h = h / 2 > 1 ? h / 2 : 1;
    }
}
