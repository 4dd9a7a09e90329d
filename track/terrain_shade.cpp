// Terrain shading and deformation: the natural light of a sample from the
// sun, the ambient light and the shadow map, re-shading and flagging of the
// ground textures, and the roost's raising and lowering of the ground that
// keeps painted or worn colour while the slope changes. Works on the loaded
// Terrain's arrays in place; no allocation.
#include "track/terrain.h"

#include <cmath>
#include <cstring>

#include "assets/ripemd.h"
#include "track/lighting.h"
#include "track/terrain_local.h"

// Seeds the dither of terrain_adjust_shading. The same tick, sample and inputs give the same
// rounding, so a repeated run with the same ticks repeats its shading.
int32_t terrain_shade_tick = 0;

namespace {

// Neighbours of a sample (column, row), once around.
constexpr int NEIGHBOURS[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                  {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
// Offset from the natural light that a rut tends to, in 8-bit steps for red, green and blue. Red
// falls half as far as the others, so worn ground gets darker and warmer.
constexpr int RUT_OFFSET[3] = {-32, -64, -64};
constexpr float RUT_RATE = 1.0f / 16.0f; // share of the deformation weight given to the rut colour
constexpr float DEFORM_RADIUS = 2.0f;    // cells
constexpr float DEFORM_OUTSIDE = 3.0f;   // cells beyond the grid at which far points are held
constexpr uint32_t DITHER_MUL = 29773421u;
constexpr uint32_t DITHER_ADD = 12345u;

int32_t clamp_index(const Terrain *t, int32_t i) {
    int32_t last = t->grid_size - 1;
    return i < 0 ? 0 : i > last ? last : i;
}

void normalize(float v[3]) {
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector is left as it is, which avoids a division by zero.
    if (l > 0) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    }
}

void natural(const Terrain *t, int32_t x, int32_t z, int out[3]) {
    uint8_t rgb[3];
    terrain_shade_sample(t, x, z, rgb);
    for (int c = 0; c < 3; c++)
        out[c] = rgb[c];
}

// Grid coordinate of a world coordinate, held a few cells outside the grid
// so that far points convert to indices safely; NaN gives false.
bool deform_coord(const Terrain *t, float c, float *out) {
    float f = c * (1.0f / t->cell_size);
    if (f != f)
        return false;
    // At the limit the whole 4 x 4 window of terrain_deform lies off the grid: a coordinate of -3
    // gives columns -4 to -1, so a far point changes no height.
    float lo = -DEFORM_OUTSIDE, hi = float(t->grid_size - 1) + DEFORM_OUTSIDE;
    *out = f < lo ? lo : f > hi ? hi : f;
    return true;
}

} // namespace

void terrain_set_shade_tick(int32_t tick) {
    terrain_shade_tick = tick;
}

// Sums the unit normals of the eight triangles around the sample, lights the result with the sun
// and adds the ambient light. It reads only heights, shadows and scene_light, never the stored
// shading, so it tells what the colour would be without paint or wear.
void terrain_shade_sample(const Terrain *t, int32_t x, int32_t z, uint8_t out[3]) {
    x = clamp_index(t, x);
    z = clamp_index(t, z);
    const float cs = t->cell_size;
    float p0[3] = {float(x) * cs, terrain_sample(t, x, z), float(z) * cs};
    float p[8][3];
    for (int k = 0; k < 8; k++) {
        int32_t nx = x + NEIGHBOURS[k][0], nz = z + NEIGHBOURS[k][1];
        p[k][0] = float(nx) * cs - p0[0];
        // Past the edge the height repeats the edge sample while the position goes on outward, so
        // border triangles keep their area and still give a normal.
        p[k][1] = terrain_sample(t, nx, nz) - p0[1];
        p[k][2] = float(nz) * cs - p0[2];
    }
    float sum[3] = {0, 0, 0};
    for (int k = 0; k < 8; k++) {
        const float *a = p[k], *b = p[(k + 1) % 8];
        // The product is b x a, not a x b, because the neighbours run in the order that makes this
        // one point up: (-1, -1) followed by (0, -1) gives a positive y on flat ground.
        float n[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2],
                      b[0] * a[1] - b[1] * a[0]};
        // Normalizing before the sum gives every triangle the same weight, however steep and
        // therefore large it is.
        normalize(n);
        for (int c = 0; c < 3; c++)
            sum[c] += n[c];
    }
    normalize(sum);
    const Lighting &L = scene_light;
    float d = sum[0] * L.sun_vector[0] + sum[1] * L.sun_vector[1] + sum[2] * L.sun_vector[2];
    float light = !(d > 0.0f) ? 0.0f : d > 1.0f ? 1.0f : d;
    // A shadow value of 255 removes the sun completely; the ambient part below is not affected.
    if (t->shadows)
        light *= 1.0f - float(t->shadows[int64_t(z) * t->grid_size + x]) / 255.0f;
    for (int c = 0; c < 3; c++) {
        // Halving leaves room for light up to 2.0, and hw_shading doubles it again when blending.
        // Sun 1.0 at light 0.5 plus ambient 0.4 gives 0.9 * 127.5 + 0.5 = 115.25, stored as 115.
        float v = std::floor((L.sun_color[c] * light + L.ambient[c]) * 0.5f * 255.0f + 0.5f);
        out[c] = uint8_t(!(v > 0.0f) ? 0.0f : v > 255.0f ? 255.0f : v);
    }
}

// Overwrites painted and worn colour with the natural light. A sample's light depends on its eight
// neighbours, so after a height change the inclusive rectangle must reach one sample further on
// each side.
void terrain_reshade_rect(Terrain *t, int32_t x0, int32_t z0, int32_t x1, int32_t z1) {
    if (!t->heights || !t->shading)
        return;
    x0 = clamp_index(t, x0);
    z0 = clamp_index(t, z0);
    x1 = clamp_index(t, x1);
    z1 = clamp_index(t, z1);
    for (int32_t z = z0; z <= z1; z++)
        for (int32_t x = x0; x <= x1; x++)
            terrain_shade_sample(t, x, z, &t->shading[(int64_t(z) * t->grid_size + x) * 3]);
    terrain_flag_dirty(t, x0, z0, x1, z1);
}

void terrain_flag_dirty(Terrain *t, int32_t x0, int32_t z0, int32_t x1, int32_t z1) {
    // Software blocks read the shading directly and are flagged at once. The hardware ways draw it
    // from the low-detail pieces, so only those are marked here, and terrain_refresh_low_detail
    // flags the blocks when a piece is uploaded.
    if (t->render_method == TERRAIN_METHOD_SOFTWARE) {
        terrain_flag_cells(t, x0, z0, x1, z1);
        return;
    }
    if ((t->render_method != TERRAIN_METHOD_COPY && t->render_method != TERRAIN_METHOD_FBO) ||
        !t->low_detail_dirty || t->low_detail_count <= 0)
        return;
    int32_t last = t->low_detail_count - 1;
    auto piece = [last](int32_t c) {
        int32_t p = c / TERRAIN_LOW_DETAIL_CELLS;
        return p < 0 ? 0 : p > last ? last : p;
    };
    for (int32_t q = piece(z0); q <= piece(z1); q++)
        for (int32_t p = piece(x0); p <= piece(x1); p++)
            terrain_bit_set(t->low_detail_dirty, int64_t(q) * t->low_detail_count + p);
}

// Moves the sample's deviation from its natural light towards target by the share weight. Weight 1
// lands exactly on natural plus target, apart from clamping to 0..255; terrain_deform relies on
// that to restore colours.
void terrain_adjust_shading(Terrain *t, int32_t x, int32_t z, float weight, const int target[3]) {
    if (!t->shading || !t->heights)
        return;
    x = clamp_index(t, x);
    z = clamp_index(t, z);
    int nat[3];
    natural(t, x, z, nat);
    uint32_t seed =
        (uint32_t(terrain_shade_tick) + uint32_t(x) + uint32_t(z)) * DITHER_MUL + DITHER_ADD;
    float m = float((seed >> 16) & 4095u) / 4095.0f;
    uint8_t *s = &t->shading[(int64_t(z) * t->grid_size + x) * 3];
    for (int c = 0; c < 3; c++) {
        int dev = int(s[c]) - nat[c];
        float o = float(target[c] - dev) * weight;
        float r = std::floor(o);
        if (!(r >= -512.0f && r <= 512.0f)) // also NaN: a weight no caller gives
            continue;
        // Rounds up with a chance equal to the fraction: 0.3 adds 1 in about three of ten draws
        // and otherwise 0. Small weights therefore build up over many ticks instead of vanishing,
        // and a whole number is applied unchanged.
        int add = int(r) + (o - r > m ? 1 : 0);
        int v = int(s[c]) + add;
        s[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

void terrain_deform(Terrain *t, float x, float z, float d) {
    if (d == 0.0f || !std::isfinite(d) || !t->heights || !(t->cell_size > 0))
        return;
    float fx, fz;
    if (!deform_coord(t, x, &fx) || !deform_coord(t, z, &fz))
        return;
    const int32_t U = t->grid_size;
    // The window starts one sample before the cell so that it covers the radius: at 5.3 it spans
    // columns 4 to 7, and column 3 is already 2.3 cells away.
    int32_t cx = int32_t(std::floor(fx)) - 1, cz = int32_t(std::floor(fz)) - 1;
    float weight[4][4];
    float sum = 0.0f;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            float dx = fx - float(cx + i), dz = fz - float(cz + j);
            float r = std::sqrt(dx * dx + dz * dz);
            float w = 0.0f;
            if (r <= DEFORM_RADIUS) {
                float s = r / DEFORM_RADIUS;
                // Falls smoothly from 1 at the centre to 0 at the radius; one cell away s is 0.5
                // and the weight is 1 - 0.75 + 0.25 = 0.5.
                w = 1.0f - 3.0f * s * s + 2.0f * s * s * s;
            }
            weight[j][i] = w;
            sum += w;
        }
    if (!(sum > 0.0f))
        return;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            int32_t sx = cx + i, sz = cz + j;
            // Dividing by the sum makes the shares add up to 1, so the total height added is d
            // wherever the point lies between samples, less any share that falls off the grid.
            float w = weight[j][i] / sum;
            // Deviations must be taken before the height changes. One height affects the natural
            // light of its own sample and of the eight around it, hence the 3 x 3 block.
            int dev[3][3][3];
            if (t->shading) {
                for (int b = 0; b < 3; b++)
                    for (int a = 0; a < 3; a++) {
                        int32_t nx = clamp_index(t, sx + a - 1), nz = clamp_index(t, sz + b - 1);
                        int nat[3];
                        natural(t, nx, nz, nat);
                        const uint8_t *s = &t->shading[(int64_t(nz) * U + nx) * 3];
                        for (int c = 0; c < 3; c++)
                            dev[b][a][c] = int(s[c]) - nat[c];
                    }
            }
            float h = terrain_sample(t, sx, sz) + d * w;
            // Locked or off-grid samples keep their heights, but the colour work below still runs
            // for them.
            if (sx >= 0 && sx < U && sz >= 0 && sz < U && !t->deform_locked) {
                t->heights[int64_t(sz) * U + sx] = h;
                t->heights_modified = 1;
                // The bounds only widen here; lowering the highest sample does not bring
                // max_height down.
                if (h > t->max_height)
                    t->max_height = h;
                if (h < t->min_height)
                    t->min_height = h;
            }
            if (!t->shading)
                continue;
            // Natural light is now computed from the new height, so putting the old deviations
            // back at weight 1 changes the slope's light and keeps paint and wear.
            for (int b = 0; b < 3; b++)
                for (int a = 0; a < 3; a++)
                    terrain_adjust_shading(t, sx + a - 1, sz + b - 1, 1.0f, dev[b][a]);
            // Comes after the restoring pass, which would otherwise undo it. With w = 0.25 the
            // weight is 1/64, so an unworn sample loses one step of green and blue.
            terrain_adjust_shading(t, sx, sz, w * RUT_RATE, RUT_OFFSET);
        }
}

// Hashes the bit patterns row by row, so even 0.0 and -0.0 differ. Without heights it is the
// digest of empty input. hex must hold the 40 digits that a 20-byte digest takes.
void terrain_heights_digest(const Terrain *t, char *hex) {
    Rmd160Context ctx;
    rmd160_init(&ctx);
    int64_t n = t->heights ? int64_t(t->grid_size) * t->grid_size : 0;
    for (int64_t i = 0; i < n; i++) {
        uint32_t bits;
        static_assert(sizeof bits == sizeof t->heights[0]);
        std::memcpy(&bits, &t->heights[i], sizeof bits);
        // Bytes are sent lowest first by shifting, so the digest does not depend on the machine's
        // byte order.
        uint8_t le[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16),
                         uint8_t(bits >> 24)};
        rmd160_update(&ctx, le, sizeof le);
    }
    rmd160_final(&ctx);
    rmd160_to_hex(ctx.digest, hex);
}
