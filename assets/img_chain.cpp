// Mip chains: sizes, allocation and the level builder that makes each smaller
// level from the one above it (alpha-weighted colour for RGBA images).
// Works on caller-owned buffers only.
#include "assets/img.h"

#include "assets/util.h"

#include <algorithm>
#include <cstring>

// Builds mip chains inside one contiguous buffer, where each level sits directly behind the one it
// was made from. The chain size is computed first, the caller fills level 0, and the builder then
// walks down to 1 x 1, deriving each level from the previous one. Four-channel levels weight
// colour by alpha so that transparent pixels do not bleed into visible ones, while other depths
// use plain averages. Sizing and building must halve the sides identically, or the writes would
// leave the allocated block.
static void halve_blocks_rgba(uint8_t *level, int32_t width, int32_t height, uint32_t flags);
static void halve_plain(uint8_t *level, int32_t width, int32_t height, int32_t depth);

size_t img_chain_bytes(int32_t width, int32_t height, int32_t depth) {
    uint64_t w = uint64_t(std::max(width, 1));
    uint64_t h = uint64_t(std::max(height, 1));
    // Starts at 1 for the final 1 x 1 level, which the loop never adds. A 5 x 2 image gives 1 + 10
    // + 2 = 13 pixels, or 39 bytes at depth 3.
    uint64_t pixels = 1;
    while (w * h > 1) {
        pixels += w * h;
        w = std::max<uint64_t>(1, w / 2);
        h = std::max<uint64_t>(1, h / 2);
    }
    return size_t(pixels * uint64_t(depth));
}

int img_size_ok(int64_t width, int64_t height) {
    // Bounding both sides first keeps the product below from overflowing, even for huge 64-bit
    // inputs.
    if (width < 1 || height < 1 || width > IMG_MAX_SIDE || height > IMG_MAX_SIDE)
        return 0;
    return width * height <= IMG_MAX_PIXELS ? 1 : 0;
}

uint8_t *img_alloc_chain(int32_t width, int32_t height, int32_t depth) {
    return static_cast<uint8_t *>(util_xmalloc(img_chain_bytes(width, height, depth)));
}

void img_halve_line_rgba(uint8_t *level, int32_t width, int32_t height, uint32_t flags) {
    int64_t n = int64_t(width) * height;
    const uint8_t *src = level;
    uint8_t *dst = level + n * 4;
    // With one side equal to 1 the pixels form a single run, so neighbours pair up in memory
    // order. An odd last pixel is dropped: 5 pixels give 2.
    for (int64_t i = 0; i < n / 2; i++) {
        const uint8_t *p0 = src + i * 8;
        const uint8_t *p1 = p0 + 4;
        uint32_t a0 = p0[3], a1 = p1[3];
        uint32_t t = a0 + a1;
        for (int c = 0; c < 3; c++) {
            // Equal weights need only a plain average, and the zero case must stay out of the
            // division below.
            if (t == 0 || t == 510)
                dst[c] = uint8_t((p0[c] + p1[c]) >> 1);
            else
                dst[c] = uint8_t((p0[c] * a0 + p1[c] * a1) / t);
        }
        dst[3] = (flags & IMG_MIP_MAX_ALPHA) ? uint8_t(std::max(a0, a1)) : uint8_t(t >> 1);
        dst += 4;
    }
}

void img_downsample(uint8_t *level, int32_t width, int32_t height, int32_t depth, uint32_t flags) {
    if (int64_t(width) * height <= 1)
        return;
    if (depth != 4)
        halve_plain(level, width, height, depth);
    else if (width == 1 || height == 1)
        img_halve_line_rgba(level, width, height, flags);
    else
        halve_blocks_rgba(level, width, height, flags);
}

void img_build_mips(uint8_t *chain, int32_t width, int32_t height, int32_t depth, uint32_t flags) {
    uint8_t *level = chain;
    int32_t w = std::max(width, 1), h = std::max(height, 1);
    while (int64_t(w) * h > 1) {
        img_downsample(level, w, h, depth, flags);
        // Steps over the level just read, landing on the one img_downsample has just written.
        level += int64_t(w) * h * depth;
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
}

void img_build_mips_rgb(uint8_t *chain, int32_t width, int32_t height) {
    img_build_mips(chain, width, height, 3, IMG_MIP_PLAIN);
}

void img_build_mips_rgba(uint8_t *chain, int32_t width, int32_t height) {
    img_build_mips(chain, width, height, 4, IMG_MIP_PLAIN);
}

void img_rgb_to_rgba(uint8_t *rgba, const uint8_t *rgb, size_t count) {
    for (size_t i = 0; i < count; i++) {
        // Front to back, so the buffers must not overlap: widening in place would overwrite the
        // next pixel's red before it is read.
        std::memcpy(rgba + i * 4, rgb + i * 3, 3);
        rgba[i * 4 + 3] = 255;
    }
}

static void halve_blocks_rgba(uint8_t *level, int32_t width, int32_t height, uint32_t flags) {
    int64_t row = int64_t(width) * 4;
    uint8_t *dst = level + row * height;
    // Needs both sides at least 2. An odd last row or column is ignored.
    for (int32_t y = 0; y < height / 2; y++) {
        for (int32_t x = 0; x < width / 2; x++) {
            const uint8_t *p[4];
            p[0] = level + (2 * y) * row + (2 * x) * 4;
            p[1] = p[0] + 4;
            p[2] = p[0] + row;
            p[3] = p[2] + 4;
            uint32_t t = 0, amax = 0;
            for (int k = 0; k < 4; k++) {
                t += p[k][3];
                amax = std::max<uint32_t>(amax, p[k][3]);
            }
            for (int c = 0; c < 3; c++) {
                uint32_t sum = 0;
                if (t == 0 || t == 1020) {
                    for (int k = 0; k < 4; k++)
                        sum += p[k][c];
                    dst[c] = uint8_t(sum >> 2);
                } else {
                    // Alphas 255, 0, 0, 0 give t = 255, so the first pixel's colour survives
                    // unchanged; alpha becomes 63, or 255 with IMG_MIP_MAX_ALPHA.
                    for (int k = 0; k < 4; k++)
                        sum += uint32_t(p[k][c]) * p[k][3];
                    dst[c] = uint8_t(sum / t);
                }
            }
            dst[3] = (flags & IMG_MIP_MAX_ALPHA) ? uint8_t(amax) : uint8_t(t >> 2);
            dst += 4;
        }
    }
}

static void halve_plain(uint8_t *level, int32_t width, int32_t height, int32_t depth) {
    int64_t row = int64_t(width) * depth;
    uint8_t *dst = level + row * height;
    // The 2 x 2 loop below would write nothing here, since one halved side is 0, so pixels are
    // averaged in pairs instead.
    if (width == 1 || height == 1) {
        int64_t n = int64_t(width) * height;
        for (int64_t i = 0; i < n / 2; i++)
            for (int c = 0; c < depth; c++)
                *dst++ = uint8_t((level[2 * i * depth + c] + level[(2 * i + 1) * depth + c]) >> 1);
        return;
    }
    for (int32_t y = 0; y < height / 2; y++) {
        const uint8_t *r0 = level + (2 * y) * row;
        const uint8_t *r1 = r0 + row;
        for (int32_t x = 0; x < width / 2; x++) {
            for (int c = 0; c < depth; c++) {
                int64_t i = int64_t(2 * x) * depth + c;
                *dst++ = uint8_t((r0[i] + r0[i + depth] + r1[i] + r1[i + depth]) >> 2);
            }
        }
    }
}
