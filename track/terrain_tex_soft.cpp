// Software ground textures: the fixed-point rasteriser that combines the
// tiles, the decals and the shading of one block into the terrain's work
// buffer, and the shading images of the low-detail pieces. No GL; portable
// C++ loops (the same results on every processor).
#include "track/terrain.h"

#include <cmath>
#include <cstring>

#include "track/terrain_local.h"

namespace {

// Level `level` of an RGBA mip chain of w x h (sizes halved, at least 1).
const uint8_t *chain_level(const uint8_t *chain, int32_t *w, int32_t *h, int levels) {
    // Advances past whole levels of four bytes per texel and halves the caller's sizes as it goes,
    // so *w and *h end up describing the returned level. The walk stops at 1 x 1, so a count past
    // the last level yields the last level. An 8 x 2 image with levels = 2 skips 64 and then 16
    // bytes and returns a 2 x 1 level.
    for (int i = 0; i < levels && (*w > 1 || *h > 1); i++) {
        chain += size_t(*w) * size_t(*h) * 4;
        *w = *w > 1 ? *w / 2 : 1;
        *h = *h > 1 ? *h / 2 : 1;
    }
    return chain;
}

inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Converts to 16.16, rounding down rather than towards zero so that negative coordinates step
// evenly. NaN becomes 0 and huge values saturate at 1e15, because casting an out-of-range double
// to an integer is undefined. The limit also leaves the rasteriser room to add the step along a
// row without overflowing 64 bits.
inline int64_t to_fixed(float f) {
    double d = double(f) * 65536.0;
    if (!(d > -1e15))
        return d != d ? 0 : int64_t(-1e15);
    return d < 1e15 ? int64_t(std::floor(d)) : int64_t(1e15);
}

// Blends an RGBA source over an RGB texel.
inline void blend(uint8_t *dst, const uint8_t src[4]) {
    // Alpha 255 copies, 0 leaves the target alone, and anything between is mixed with a truncating
    // division: source 200 over target 100 at alpha 128 gives 38300 / 255 = 150.
    uint32_t a = src[3];
    if (a == 255) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    } else if (a != 0) {
        for (int c = 0; c < 3; c++)
            dst[c] = uint8_t((src[c] * a + dst[c] * (255 - a)) / 255);
    }
}

// Image texel of a 16.16 coordinate, point-sampled, clamped to the image.
inline void sample_point(const TerrainQuad *q, int64_t u, int64_t v, uint8_t out[4]) {
    // The clamp happens on the 64-bit value, before narrowing, so a saturated coordinate still
    // lands on an edge texel instead of wrapping.
    int32_t iu = int32_t(u >> 16 < 0 ? 0 : u >> 16 > q->iw - 1 ? q->iw - 1 : u >> 16);
    int32_t iv = int32_t(v >> 16 < 0 ? 0 : v >> 16 > q->ih - 1 ? q->ih - 1 : v >> 16);
    std::memcpy(out, q->image + (size_t(iv) * q->iw + iu) * 4, 4);
}

// Bilinear sample: the coordinate minus half a texel, clamped, 8-bit fractions.
inline void sample_bilinear(const TerrainQuad *q, int64_t u, int64_t v, uint8_t out[4]) {
    // Texel centres lie at half coordinates, so after this shift a whole number means exactly one
    // texel and the fraction is the weight of its neighbour.
    u -= 32768;
    v -= 32768;
    int64_t umax = int64_t(q->iw - 1) << 16, vmax = int64_t(q->ih - 1) << 16;
    u = u < 0 ? 0 : u > umax ? umax : u;
    v = v < 0 ? 0 : v > vmax ? vmax : v;
    int32_t x0 = int32_t(u >> 16), y0 = int32_t(v >> 16);
    // On the last column or row the neighbour is the texel itself, which keeps the reads inside
    // the image.
    int32_t x1 = x0 + 1 < q->iw ? x0 + 1 : x0, y1 = y0 + 1 < q->ih ? y0 + 1 : y0;
    uint32_t fx = uint32_t(u >> 8) & 255, fy = uint32_t(v >> 8) & 255;
    const uint8_t *p00 = q->image + (size_t(y0) * q->iw + x0) * 4;
    const uint8_t *p10 = q->image + (size_t(y0) * q->iw + x1) * 4;
    const uint8_t *p01 = q->image + (size_t(y1) * q->iw + x0) * 4;
    const uint8_t *p11 = q->image + (size_t(y1) * q->iw + x1) * 4;
    for (int c = 0; c < 4; c++) {
        // The weights of each pair sum to 256, so the two passes scale by 65536 in total. The
        // largest sum, 255 * 65536, fits 32 bits and the shift by 16 brings it back to a byte.
        uint32_t top = p00[c] * (256 - fx) + p10[c] * fx;
        uint32_t bot = p01[c] * (256 - fx) + p11[c] * fx;
        out[c] = uint8_t((top * (256 - fy) + bot * fy) >> 16);
    }
}

// Tiles of the block, stretched from their inner 7/8, point-sampled.
void draw_tiles(Terrain *t, int32_t tile_x, int32_t tile_z, int32_t size) {
    int32_t T = t->texture_size, side = 1 << t->level_count;
    uint8_t *buf = t->work_buffer;
    for (int32_t r = 0; r < size; r++)
        for (int32_t c = 0; c < size; c++) {
            int32_t gx = tile_x + c, gz = tile_z + r;
            // Tiles beyond the map edge, like those without an image below, leave their texels at
            // the zero that terrain_soft_block cleared them to.
            if (gx < 0 || gz < 0 || gx >= side || gz >= side)
                continue;
            int32_t tile = t->tilemap[int64_t(gz) * side + gx];
            const uint8_t *img = t->tile_image[tile];
            int32_t w = t->tile_image_width[tile], h = t->tile_image_height[tile];
            if (!img || w < 1 || h < 1)
                continue;
            // texels whose centres lie in the tile: from ceil((2cT - size) / 2 size)
            int32_t x0 = int32_t((int64_t(2 * c) * T + size - 1) / (2 * size));
            // The end uses the same formula as the next tile's start, so neighbours meet without
            // gap or overlap even when size does not divide T. With T = 256 and size = 3 the
            // boundaries are 0, 85, 171 and 256.
            int32_t x1 = int32_t((int64_t(2 * (c + 1)) * T + size - 1) / (2 * size));
            int32_t y0 = int32_t((int64_t(2 * r) * T + size - 1) / (2 * size));
            int32_t y1 = int32_t((int64_t(2 * (r + 1)) * T + size - 1) / (2 * size));
            // With more tiles than texels along a side, a tile can contain no texel centre at all.
            if (x1 <= x0 || y1 <= y0)
                continue;
            // image texels per target texel, 16.16: (7/8 w) / (T / size)
            int64_t su = (int64_t(w) * 14 * size << 16) / (16 * int64_t(T));
            int64_t sv = (int64_t(h) * 14 * size << 16) / (16 * int64_t(T));
            int levels = 0;
            // Picks the mip level where a target texel steps over at most one image texel,
            // stopping early once either axis gets there or a side reaches 1. A 256-texel tile at
            // T = 256 and size = 4 starts at 3.5 texels, goes to 1.75 and then 0.875, so levels =
            // 2.
            while (su > 65536 && sv > 65536 && w > 1 && h > 1) {
                su >>= 1;
                sv >>= 1;
                w >>= 1;
                h >>= 1;
                levels++;
            }
            // w and h were halved above, but chain_level has to start from the full size to
            // compute the byte offsets.
            int32_t lw = t->tile_image_width[tile], lh = t->tile_image_height[tile];
            img = chain_level(img, &lw, &lh, levels);
            // coordinate of the first texel centre: w/16 + ((x0 + 0.5) size / T - c) * 7/8 w
            int64_t u0 = (int64_t(lw) << 16) / 16 +
                         ((int64_t(2 * x0 + 1) * size - int64_t(2 * c) * T) * lw * 14 << 16) /
                             (int64_t(2) * T * 16);
            // Same start as u0, vertically. In the example above the level is 64 high, so the
            // first row of tile 0 begins at 64/16 + 0.4375 = 4.4375: the skipped border plus half
            // a step.
            int64_t v = (int64_t(lh) << 16) / 16 +
                        ((int64_t(2 * y0 + 1) * size - int64_t(2 * r) * T) * lh * 14 << 16) /
                            (int64_t(2) * T * 16);
            for (int32_t y = y0; y < y1; y++, v += sv) {
                // Keeps the row inside the level whatever rounding does to the accumulated
                // coordinate; the columns below are clamped the same way.
                int32_t iv = clampi(int32_t(v >> 16), 0, lh - 1);
                const uint8_t *row = img + size_t(iv) * lw * 4;
                uint8_t *dst = buf + (size_t(y) * T + x0) * 3;
                int64_t u = u0;
                for (int32_t x = x0; x < x1; x++, u += su, dst += 3) {
                    const uint8_t *p = row + size_t(clampi(int32_t(u >> 16), 0, lw - 1)) * 4;
                    dst[0] = p[0];
                    dst[1] = p[1];
                    dst[2] = p[2];
                }
            }
        }
}

// The decals over the block as textured quads.
void draw_decals(Terrain *t, int32_t tile_x, int32_t tile_z, int32_t size) {
    if (!t->decals.data)
        return;
    // A tile spans two terrain cells, hence the factor 2 between tile indices and world positions.
    float bx = 2.0f * float(tile_x) * t->cell_size, bz = 2.0f * float(tile_z) * t->cell_size;
    float bw = 2.0f * float(size) * t->cell_size;
    const GrowArray *list = terrain_decal_query(t, bx, bz, bx + bw, bz + bw);
    // Counts every decal the query returned, including those skipped below for having no pixels or
    // no area.
    t->decals_drawn += list->count;
    int32_t T = t->texture_size;
    float scale = float(T) / bw;
    for (int32_t n = 0; n < list->count; n++) {
        int32_t i = static_cast<const int32_t *>(list->data)[n];
        const Decal *d = static_cast<const Decal *>(util_grow_at(&t->decals, i));
        if (!d || !d->pixels || d->width < 1 || d->height < 1)
            continue;
        // (ux, uz) and (vx, vz) are half the decal's width and height as rotated world vectors;
        // size is the height and aspect scales it to the width. Centre minus both gives the corner
        // of image texel (0, 0).
        float ux = d->size * d->aspect / 2 * d->cos_angle,
              uz = -d->size * d->aspect / 2 * d->sin_angle;
        float vx = d->size / 2 * d->sin_angle, vz = d->size / 2 * d->cos_angle;
        float px = d->x - ux - vx, pz = d->z - uz - vz; // image (0, 0)
        TerrainQuad q;
        // Corners run round the outline: image origin, right end of the top edge, opposite corner,
        // lower left. The gradients below rely on corner 1 being along u and corner 3 along v.
        float wx[4] = {px, px + 2 * ux, px + 2 * ux + 2 * vx, px + 2 * vx};
        float wz[4] = {pz, pz + 2 * uz, pz + 2 * uz + 2 * vz, pz + 2 * vz};
        for (int c = 0; c < 4; c++) {
            q.cx[c] = (wx[c] - bx) * scale;
            q.cy[c] = (wz[c] - bz) * scale;
        }
        float ax = q.cx[1] - q.cx[0], ay = q.cy[1] - q.cy[0]; // image width
        float cx = q.cx[3] - q.cx[0], cy = q.cy[3] - q.cy[0]; // image height
        // The two edges form a 2 x 2 matrix from image to target, and its inverse gives the texel
        // steps per target pixel. An unrotated 128 x 64 image covering 64 x 32 texels has det =
        // 2048, dudx = 128 * 32 / 2048 = 2 and dvdy = 2. A degenerate or NaN determinant has no
        // inverse and is skipped.
        float det = ax * cy - ay * cx;
        if (!(std::fabs(det) > 1e-12f))
            continue;
        int32_t w = d->width, h = d->height;
        q.dudx = float(w) * cy / det;
        q.dudy = -float(w) * cx / det;
        q.dvdx = -float(h) * ay / det;
        q.dvdy = float(h) * ax / det;
        int levels = 0;
        // Halves the image while a step along either target axis covers two texels or more
        // (squared length 4). The 2-texel step of the example above is halved once, to 1.
        while ((q.dudx * q.dudx + q.dvdx * q.dvdx >= 4.0f ||
                q.dudy * q.dudy + q.dvdy * q.dvdy >= 4.0f) &&
               w > 1 && h > 1) {
            w >>= 1;
            h >>= 1;
            q.dudx *= 0.5f;
            q.dudy *= 0.5f;
            q.dvdx *= 0.5f;
            q.dvdy *= 0.5f;
            levels++;
        }
        q.iw = d->width;
        q.ih = d->height;
        // Rewrites q.iw and q.ih to the chosen level's size, which must match the gradients scaled
        // in the loop.
        q.image = chain_level(d->pixels, &q.iw, &q.ih, levels);
        q.u0 = 0;
        q.v0 = 0;
        terrain_raster_triangle(t->work_buffer, T, T, &q);
    }
}

// Every texel times twice the bilinear shading under its position.
void apply_shading(Terrain *t, int32_t tile_x, int32_t tile_z, int32_t size) {
    int32_t T = t->texture_size, U = t->grid_size;
    // The shading grid has two intervals per tile, so the block covers 2 * size of them across T
    // texels.
    int64_t step = (int64_t(2 * size) << 16) / T;
    // The largest position is just short of grid line U - 1, so the interpolation can read the
    // next column and row without leaving the grid.
    int64_t limit = (int64_t(U - 2) << 16) | 0xFFFF;
    uint8_t *buf = t->work_buffer;
    for (int32_t r = 0; r < T; r++) {
        int64_t pz = (int64_t(2 * tile_z) << 16) + r * step;
        pz = pz < 0 ? 0 : pz > limit ? limit : pz;
        int32_t iz = int32_t(pz >> 16);
        uint32_t fz = uint32_t(pz >> 8) & 255;
        for (int32_t c = 0; c < T; c++) {
            int64_t px = (int64_t(2 * tile_x) << 16) + c * step;
            px = px < 0 ? 0 : px > limit ? limit : px;
            int32_t ix = int32_t(px >> 16);
            uint32_t fx = uint32_t(px >> 8) & 255;
            const uint8_t *s00 = t->shading + (int64_t(iz) * U + ix) * 3;
            const uint8_t *s10 = s00 + 3, *s01 = s00 + int64_t(U) * 3, *s11 = s01 + 3;
            uint32_t w00 = (256 - fx) * (256 - fz), w10 = fx * (256 - fz);
            uint32_t w01 = (256 - fx) * fz, w11 = fx * fz;
            uint8_t *dst = buf + (size_t(r) * T + c) * 3;
            for (int k = 0; k < 3; k++) {
                uint64_t s = uint64_t(w00) * s00[k] + uint64_t(w10) * s10[k] +
                             uint64_t(w01) * s01[k] + uint64_t(w11) * s11[k];
                // The four weights sum to 65536, so the shift by 23 removes them and divides by
                // 128. Shading 128 leaves a texel unchanged, and 192 turns 100 into 150; brighter
                // results saturate at 255.
                uint64_t v = (uint64_t(dst[k]) * s) >> 23;
                dst[k] = uint8_t(v > 255 ? 255 : v);
            }
        }
    }
}

} // namespace

// Fills the whole four-cornered quad, not a triangle, one row at a time. Each row is the span
// between its leftmost and rightmost edge crossings, so the corners must form a convex outline.
void terrain_raster_triangle(uint8_t *target, int32_t w, int32_t h, const TerrainQuad *q) {
    if (!q->image || q->iw < 1 || q->ih < 1 || w < 1 || h < 1)
        return;
    float top = q->cy[0], bottom = q->cy[0];
    for (int c = 1; c < 4; c++) {
        top = std::fmin(top, q->cy[c]);
        bottom = std::fmax(bottom, q->cy[c]);
    }
    if (!(top < bottom) || !(top < float(h)) || !(bottom > 0.0f))
        return;
    // A row belongs to the quad when its centre lies from top up to but not including bottom: 2.5
    // to 5.5 covers rows 2, 3 and 4. Columns below follow the same rule, so quads sharing an edge
    // do not both draw it.
    int32_t ya = int32_t(std::ceil(std::fmax(top, 0.0f) - 0.5f));
    int32_t yb = int32_t(std::ceil(std::fmin(bottom, float(h)) - 0.5f));
    ya = ya < 0 ? 0 : ya;
    yb = yb > h ? h : yb;
    // Point sampling is used once a pixel step covers at least one texel in both directions;
    // otherwise the image is magnified along some axis and gets filtered.
    int point = q->dudx * q->dudx + q->dvdx * q->dvdx >= 1.0f &&
                q->dudy * q->dudy + q->dvdy * q->dvdy >= 1.0f;
    int64_t dudx = to_fixed(q->dudx), dvdx = to_fixed(q->dvdx);
    for (int32_t y = ya; y < yb; y++) {
        float yc = float(y) + 0.5f;
        float xl = 1e30f, xr = -1e30f;
        for (int c = 0; c < 4; c++) {
            int e = (c + 1) & 3;
            float y0 = q->cy[c], y1 = q->cy[e];
            // Counting only one end of each edge makes a corner lying exactly on the row count
            // consistently, and also rules out y1 == y0 in the division below.
            if ((yc < y0) == (yc < y1))
                continue; // the row misses this edge (or runs along it)
            float x = q->cx[c] + (yc - y0) / (y1 - y0) * (q->cx[e] - q->cx[c]);
            xl = std::fmin(xl, x);
            xr = std::fmax(xr, x);
        }
        if (!(xl < xr))
            continue;
        int32_t xa = int32_t(std::ceil(std::fmax(xl, 0.0f) - 0.5f));
        int32_t xb = int32_t(std::ceil(std::fmin(xr, float(w)) - 0.5f));
        xa = xa < 0 ? 0 : xa;
        xb = xb > w ? w : xb;
        if (xa >= xb)
            continue;
        // Coordinates are evaluated afresh at the first pixel centre of each row, so the rounding
        // of the fixed-point steps builds up only along one row.
        float ox = float(xa) + 0.5f - q->cx[0], oy = yc - q->cy[0];
        int64_t u = to_fixed(q->u0 + ox * q->dudx + oy * q->dudy);
        int64_t v = to_fixed(q->v0 + ox * q->dvdx + oy * q->dvdy);
        uint8_t *dst = target + (size_t(y) * w + xa) * 3;
        for (int32_t x = xa; x < xb; x++, u += dudx, v += dvdx, dst += 3) {
            uint8_t src[4];
            if (point) {
                sample_point(q, u, v, src);
            } else {
                sample_bilinear(q, u, v, src);
            }
            blend(dst, src);
        }
    }
}

// Order matters: the buffer is cleared, tiles go down, decals blend over them, and shading comes
// last so that decals are lit like the ground beneath.
void terrain_soft_block(Terrain *t, int32_t tile_x, int32_t tile_z, int32_t size) {
    int32_t T = t->texture_size;
    if (T < 1 || T > 256 || size < 1 || !t->tilemap || !t->shading)
        return;
    std::memset(t->work_buffer, 0, size_t(T) * T * 3);
    draw_tiles(t, tile_x, tile_z, size);
    // The counter takes in the block's tiles as well as its decals: size 4 adds 16.
    t->decals_drawn += size * size;
    draw_decals(t, tile_x, tile_z, size);
    apply_shading(t, tile_x, tile_z, size);
}

// Grid cells from the start of piece p to the map's end, plus a border on both sides, rounded up
// to a power of two. Doubling stops once the maximum is reached, and a need of 1 or less gives 1.
int32_t terrain_low_detail_size(const Terrain *t, int32_t p) {
    int32_t need =
        (2 << t->level_count) - p * TERRAIN_LOW_DETAIL_CELLS + 2 * TERRAIN_LOW_DETAIL_BORDER;
    int32_t k = 1;
    while (k < need && k < TERRAIN_LOW_DETAIL_MAX)
        k <<= 1;
    return k;
}

void terrain_low_detail_image(const Terrain *t, int32_t p, int32_t q, int32_t w, int32_t h,
                              uint8_t *out) {
    // Index of the last grid line, which is included. Positions outside 0..last repeat the edge
    // shading, so the border and any padding past the map hold valid colours. out must hold w * h
    // * 3 bytes.
    int32_t last = 2 << t->level_count, U = t->grid_size;
    for (int32_t j = 0; j < h; j++) {
        int32_t z = clampi(q * TERRAIN_LOW_DETAIL_CELLS - TERRAIN_LOW_DETAIL_BORDER + j, 0, last);
        for (int32_t i = 0; i < w; i++) {
            int32_t x =
                clampi(p * TERRAIN_LOW_DETAIL_CELLS - TERRAIN_LOW_DETAIL_BORDER + i, 0, last);
            std::memcpy(out + (size_t(j) * w + i) * 3, t->shading + (int64_t(z) * U + x) * 3, 3);
        }
    }
}
