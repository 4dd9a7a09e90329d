// Terrain shading: the natural light of a sample from the sun, the ambient
// light and the shadow map, re-shading a rectangle after height edits and
// flagging the ground textures over it. Reads the terrain and scene_light.
#include "track/terrain.h"

#include <cmath>

#include "track/lighting.h"
#include "track/terrain_local.h"

static int32_t clamp_index(const Terrain *t, int32_t v) {
    return v < 0 ? 0 : v > t->grid_size - 1 ? t->grid_size - 1 : v;
}

void terrain_shade_sample(const Terrain *t, int32_t x, int32_t z, uint8_t out[3]) {
    static const int32_t nb[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                     {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
    x = clamp_index(t, x);
    z = clamp_index(t, z);
    int32_t U = t->grid_size;
    float cs = t->cell_size;
    float h0 = t->heights[int64_t(z) * U + x];
    float p[8][3];
    for (int k = 0; k < 8; k++) {
        int32_t nx = x + nb[k][0], nz = z + nb[k][1];
        p[k][0] = float(nb[k][0]) * cs;
        p[k][1] = t->heights[int64_t(clamp_index(t, nz)) * U + clamp_index(t, nx)] - h0;
        p[k][2] = float(nb[k][1]) * cs;
    }
    float n[3] = {0, 0, 0};
    for (int k = 0; k < 8; k++) {
        const float *a = p[k], *b = p[(k + 1) % 8];
        float c[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2],
                      b[0] * a[1] - b[1] * a[0]};
        float len = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        if (len > 0)
            for (int i = 0; i < 3; i++)
                n[i] += c[i] / len;
    }
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    const Lighting &L = scene_light;
    float d = len > 0
                  ? (n[0] * L.sun_vector[0] + n[1] * L.sun_vector[1] + n[2] * L.sun_vector[2]) / len
                  : 0.0f;
    float light = d < 0 ? 0 : d > 1 ? 1 : d;
    if (t->shadows)
        light *= 1.0f - float(t->shadows[int64_t(z) * U + x]) / 255.0f;
    for (int c = 0; c < 3; c++) {
        float v = std::round((L.sun_color[c] * light + L.ambient[c]) * 0.5f * 255.0f);
        out[c] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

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
