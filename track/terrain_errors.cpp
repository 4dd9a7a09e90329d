// Node errors of the terrain mesh quadtree: a resumable pass, level by level
// from the finest, that measures how far each node's two flat triangles lie
// from the real heights and propagates errors so that neighbours split
// together. Sliced by a work budget; the result does not depend on the slicing.
#include "track/terrain.h"

#include <cmath>

#include "track/terrain_local.h"

namespace {

struct Tri {
    int32_t ax, az; // right-angle corner
    int32_t bx, bz; // end of the first leg
    int32_t cx, cz; // end of the second leg
};

// The two triangles of node (level i, column j, row k).
void node_triangles(const Terrain *t, int i, int32_t j, int32_t k, Tri out[2]) {
    int32_t h = (t->grid_size - 1) >> (i + 1);
    int32_t c0 = 2 * j * h, c1 = c0 + 2 * h, r0 = 2 * k * h, r1 = r0 + 2 * h;
    if (((j + k) & 1) == 0) {
        out[0] = {c0, r0, c1, r0, c0, r1};
        out[1] = {c1, r1, c0, r1, c1, r0};
    } else {
        out[0] = {c1, r0, c0, r0, c1, r1};
        out[1] = {c0, r1, c1, r1, c0, r0};
    }
}

float height(const Terrain *t, int32_t x, int32_t z) {
    return t->heights[int64_t(z) * t->grid_size + x];
}

// A node triangle with its steps along both legs and its corner heights.
struct Plane {
    int32_t ax, az;
    int32_t ux, uz; // one sample along the first leg
    int32_t vx, vz; // one sample along the second leg
    float ha, hb, hc;
};

Plane plane_of(const Terrain *t, const Tri &tr, int32_t L) {
    return {tr.ax,
            tr.az,
            (tr.bx - tr.ax) / L,
            (tr.bz - tr.az) / L,
            (tr.cx - tr.ax) / L,
            (tr.cz - tr.az) / L,
            height(t, tr.ax, tr.az),
            height(t, tr.bx, tr.bz),
            height(t, tr.cx, tr.cz)};
}

// Largest deviation on line a of a triangle of leg length L: the samples
// a steps along the first leg, then 0..L-a along the second.
float line_deviation(const Terrain *t, const Plane &p, int32_t L, int32_t a) {
    float along = p.ha + (p.hb - p.ha) * float(a) / float(L); // the plane where the line starts
    int64_t at = int64_t(p.az + p.uz * a) * t->grid_size + (p.ax + p.ux * a);
    int64_t step = int64_t(p.vz) * t->grid_size + p.vx;
    float worst = 0;
    for (int32_t b = 0; b <= L - a; b++, at += step) {
        float plane = along + (p.hc - p.ha) * float(b) / float(L);
        float d = std::fabs(t->heights[at] - plane);
        if (d > worst)
            worst = d;
    }
    return worst;
}

float stored_error(const Terrain *t, int n, int i, int32_t j, int32_t k, float deviation) {
    float r = t->extent * 0.70710678f * std::ldexp(1.0f, -i);
    float e = deviation / t->ground_lod_threshold + r;
    e *= e;
    if (i >= n)
        return e;
    const float *next = t->node_error_next;
    int32_t side = 1 << (i + 1);
    int64_t first = terrain_level_first(i + 1);
    static const int32_t around[8][2] = {{0, -1}, {1, -1}, {2, 0},  {2, 1},
                                         {1, 2},  {0, 2},  {-1, 1}, {-1, 0}};
    float a = 0;
    int any = 0;
    for (const auto &o : around) {
        int32_t x = 2 * j + o[0], z = 2 * k + o[1];
        if (x < 0 || z < 0 || x >= side || z >= side)
            continue;
        float v = next[first + int64_t(z) * side + x];
        if (!any || v > a)
            a = v;
        any = 1;
    }
    if (any) {
        float p =
            std::sqrt(a) + t->extent * std::ldexp(1.0f, -(i + 1)) * 3.1622777f * 0.50048828125f;
        p *= p;
        if (p > e)
            e = p;
    }
    for (int c = 0; c < 4; c++) {
        float v = next[first + int64_t(2 * k + (c >> 1)) * side + 2 * j + (c & 1)];
        if (v > e)
            e = v;
    }
    return e;
}

} // namespace

int terrain_compute_errors(Terrain *t, int32_t budget) {
    if (!t->heights || !t->node_error_next)
        return 1;
    if (t->error_generation_done >= 0) {
        if (t->error_generation_done == t->error_generation_wanted)
            return 1;
        t->error_generation_done = -t->error_generation_wanted;
    }
    int n = t->level_count;
    int64_t left = budget;
    while (t->error_level >= 0) {
        int i = t->error_level;
        int32_t side = 1 << i;
        int32_t L = (t->grid_size - 1) >> i; // leg length of the node's triangles, in samples
        Tri tri[2];
        node_triangles(t, i, t->error_column, t->error_row, tri);
        while (t->error_phase < 2) {
            Plane plane = plane_of(t, tri[t->error_phase], L);
            while (t->error_line <= L) {
                int32_t len = L - t->error_line + 1;
                left -= (t->error_line == 0 ? 10 : 0) + (len > 2 ? len - 2 : 0);
                float d = line_deviation(t, plane, L, t->error_line);
                if (d > t->error_partial_max)
                    t->error_partial_max = d;
                t->error_line++;
                if (left < 0) {
                    t->error_budget = 0;
                    return 0;
                }
            }
            t->error_phase++;
            t->error_line = 0;
        }
        int64_t index = terrain_level_first(i) + int64_t(t->error_row) * side + t->error_column;
        t->node_error_next[index] =
            stored_error(t, n, i, t->error_column, t->error_row, t->error_partial_max);
        t->error_partial_max = 0;
        t->error_phase = 0;
        t->error_line = 0;
        if (++t->error_column >= side) {
            t->error_column = 0;
            if (++t->error_row >= side) {
                t->error_row = 0;
                t->error_level--;
            }
        }
        if (left < 0 && t->error_level >= 0) {
            t->error_budget = 0;
            return 0;
        }
    }
    float *swap = t->node_error;
    t->node_error = t->node_error_next;
    t->node_error_next = swap;
    t->error_generation_done = -t->error_generation_done;
    t->error_level = n;
    t->error_column = t->error_row = 0;
    t->error_budget = int32_t(left > 2147483647 ? 2147483647 : left);
    return 1;
}
