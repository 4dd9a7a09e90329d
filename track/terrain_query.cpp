// Ground queries over the loaded height field: the surface height of the
// drawn mesh, the triangle normal, the ground basis that seats an object and
// the tile under a point. No locks, no allocation.
#include "track/terrain.h"

#include <cmath>

#include "track/terrain_local.h"

namespace {

// Grid coordinate of world coordinate c, clamped so that it converts to an
// integer safely; outside the field the sampler does not depend on it.
float grid_coord(const Terrain *t, float c) {
    float f = c * (1.0f / t->cell_size);
    if (!(f >= -2.0f)) // also NaN
        return f != f ? 0.0f : -2.0f;
    // One cell past the last sample is far enough: both corners of such a cell clamp to the same
    // edge sample in terrain_sample, as those of cells -2 and -1 do at the low side.
    float hi = float(t->grid_size + 1);
    return f > hi ? hi : f;
}

// Grid indices of a triangle corner. They may lie outside the field; terrain_sample clamps them
// when the height is read.
struct Corner {
    int32_t x, z;
};

// Cell, triangle corners and weights of a point, as the mesh splits its cells.
void locate(const Terrain *t, float x, float z, Corner p[3], float *u_out, float *v_out) {
    float fx = grid_coord(t, x), fz = grid_coord(t, z);
    float flx = std::floor(fx), flz = std::floor(fz);
    int32_t ix = int32_t(flx), iz = int32_t(flz);
    float tx = fx - flx, tz = fz - flz;
    int32_t a, b;
    float u;
    // The cell diagonal alternates like a chequerboard, and each diagonal joins nodes whose x + z
    // is even. Cell (2, 3) is odd, so a = 2 and the diagonal runs from (3, 3) to (2, 4); cell (2,
    // 2) is even and mirrored, with the diagonal from (2, 2) to (3, 3).
    if (((ix + iz) & 1) != 0) {
        a = ix;
        b = ix + 1;
        u = tx;
    } else {
        a = ix + 1;
        b = ix;
        u = 1.0f - tx;
    }
    float v = tz;
    if (u + v <= 1.0f) {
        p[0] = {a, iz};
        p[1] = {b, iz};
        p[2] = {a, iz + 1};
    } else {
        // The far triangle has its right angle at (b, iz + 1). Flipping both weights measures them
        // from that corner, so p[0] keeps the weight 1 - u - v in either triangle.
        p[0] = {b, iz + 1};
        p[1] = {a, iz + 1};
        p[2] = {b, iz};
        u = 1.0f - u;
        v = 1.0f - v;
    }
    *u_out = u;
    *v_out = v;
}

void normalize(float v[3]) {
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    }
}

void cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

} // namespace

float terrain_sample(const Terrain *t, int32_t ix, int32_t iz) {
    if (!t->heights)
        return 0.0f;
    int32_t last = t->grid_size - 1;
    ix = ix < 0 ? 0 : ix > last ? last : ix;
    iz = iz < 0 ? 0 : iz > last ? last : iz;
    return t->heights[int64_t(iz) * t->grid_size + ix];
}

float terrain_height_at(const Terrain *t, float x, float z) {
    if (!t->heights)
        return 0.0f;
    Corner p[3];
    float u, v;
    locate(t, x, z, p, &u, &v);
    float h0 = terrain_sample(t, p[0].x, p[0].z);
    float h1 = terrain_sample(t, p[1].x, p[1].z);
    float h2 = terrain_sample(t, p[2].x, p[2].z);
    // Linear over the triangle: with u = 0.25 and v = 0.5 the corners weigh 0.25, 0.25 and 0.5. A
    // point exactly on a node gets that node's sample.
    return h0 + u * (h1 - h0) + v * (h2 - h0);
}

// The result is not of unit length: its y component is cell_size squared, whatever the slope.
// Without heights it is plain up.
void terrain_normal_at(const Terrain *t, float x, float z, float out[3]) {
    out[0] = 0;
    out[1] = 1;
    out[2] = 0;
    if (!t->heights)
        return;
    Corner p[3];
    float u, v;
    locate(t, x, z, p, &u, &v);
    float w[3][3];
    for (int i = 0; i < 3; i++) {
        w[i][0] = float(p[i].x) * t->cell_size;
        w[i][1] = terrain_sample(t, p[i].x, p[i].z);
        w[i][2] = float(p[i].z) * t->cell_size;
    }
    float e1[3] = {w[1][0] - w[0][0], w[1][1] - w[0][1], w[1][2] - w[0][2]};
    float e2[3] = {w[2][0] - w[0][0], w[2][1] - w[0][1], w[2][2] - w[0][2]};
    cross(e1, e2, out);
    // Corner order is mirrored between cells, so the cross product may point down. A flat odd cell
    // has edges along +x and +z, which gives a negative y and is turned over here.
    if (out[1] < 0) {
        out[0] = -out[0];
        out[1] = -out[1];
        out[2] = -out[2];
    }
}

// Reads the global terrain. The angle a is also a selector: 3.25 or more gives the identity, -2 pi
// or less keeps the object upright at heading a, and values between tilt it to the ground.
void terrain_ground_basis(float out[9], float x, float z, float a) {
    if (a >= 3.25f) {
        for (int i = 0; i < 9; i++)
            out[i] = (i % 4 == 0) ? 1.0f : 0.0f;
        return;
    }
    float xh[3] = {std::cos(a), 0.0f, -std::sin(a)};
    float up[3] = {0.0f, 1.0f, 0.0f};
    if (!(a <= -6.2831855f)) {
        float h0 = terrain_height_at(terrain, x, z);
        float h1 = terrain_height_at(terrain, x + 1.0f, z);
        float h2 = terrain_height_at(terrain, x, z + 1.0f);
        // The step is measured as the floats hold it, since x + 1 is rounded for large x and the
        // slope must be divided by the real distance.
        float dx = (x + 1.0f) - x, dz = (z + 1.0f) - z;
        up[0] = -(h1 - h0) * dz;
        up[1] = dx * dz;
        up[2] = -(h2 - h0) * dx;
        normalize(up);
    }
    float za[3], xa[3];
    cross(xh, up, za);
    normalize(za);
    // Heading and up need not be perpendicular, so the z axis is taken first and x is rebuilt from
    // up and z. Both are perpendicular unit vectors by then, so x needs no normalizing.
    cross(up, za, xa);
    for (int r = 0; r < 3; r++) {
        out[r * 3 + 0] = xa[r];
        out[r * 3 + 1] = up[r];
        out[r * 3 + 2] = za[r];
    }
}

int32_t terrain_tile_index_at(const Terrain *t, float x, float z) {
    if (!t->tilemap)
        return 0;
    float last = float((1 << t->level_count) - 1);
    // A tile is two cells wide: with cell_size 1, x = 5 gives 2.5 and so tile column 2.
    float fx = x * 0.5f / t->cell_size, fz = z * 0.5f / t->cell_size;
    fx = fx > 0.0f ? (fx < last ? fx : last) : 0.0f; // NaN gives 0
    fz = fz > 0.0f ? (fz < last ? fz : last) : 0.0f;
    return (int32_t(fz) << t->level_count) + int32_t(fx);
}

int32_t terrain_tile_at(const Terrain *t, float x, float z) {
    if (!t->tilemap)
        return 0;
    return t->tilemap[terrain_tile_index_at(t, x, z)];
}
