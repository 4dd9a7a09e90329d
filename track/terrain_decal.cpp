// Terrain decals: the 8 x 8 grid of decal indices over the field, kept sorted
// so that the ground-texture rendering finds the decals over a block quickly,
// and the flagging of the ground textures under a decal. The lists belong to
// the Terrain and live while it is loaded.
#include "track/terrain.h"

#include <cmath>
#include <cstring>

#include "track/terrain_local.h"

namespace {

// Files each decal's index under the grid cells its rotated bounding box touches, so a query
// merges a few sorted lists instead of scanning the decals. Adding and removing both go through
// flag_and_range, so either one also marks the ground textures under the box dirty. The cells are
// worked out from the decal's current position, angle and size, so take it out of the grid before
// changing these and add it again afterwards. Query results can sit in shared scratch lists that
// the next query overwrites.
constexpr int GRID = TERRAIN_DECAL_GRID;

// With an extent of 1024, coordinate 300 gives 2.34 and so cell 2. Coordinates off the field land
// in the edge cells, so decals there are still listed.
int32_t grid_cell(const Terrain *t, float c) {
    float f = std::floor(c / t->extent * float(GRID));
    if (!(f >= 0.0f)) // also NaN
        return 0;
    return f > float(GRID - 1) ? GRID - 1 : int32_t(f);
}

// Nearest cell index of a world coordinate, clamped to a range that converts safely.
int32_t round_cell(const Terrain *t, float c) {
    float f = std::round(c / t->cell_size);
    // The limit lies just outside the field, so a box wholly off it stays off after clamping
    // instead of being pulled onto the border.
    float lim = float(t->grid_size + 1);
    if (!(f >= -lim))
        return f != f ? 0 : -int32_t(lim);
    return f > lim ? int32_t(lim) : int32_t(f);
}

struct CellRange {
    int32_t x0, x1, z0, z1;
};

// Flags the textures under decal i and gives the grid cells its bounding box
// touches; 0 when there is no decal i.
int flag_and_range(Terrain *t, int32_t i, CellRange *r) {
    const Decal *d = static_cast<const Decal *>(util_grow_at(&t->decals, i));
    if (!d)
        return 0;
    terrain_decal_flag_dirty(t, i);
    float ex, ez;
    terrain_decal_extents(d, &ex, &ez);
    *r = {grid_cell(t, d->x - ex), grid_cell(t, d->x + ex), grid_cell(t, d->z - ez),
          grid_cell(t, d->z + ez)};
    return 1;
}

int32_t *ints(const GrowArray *a) {
    return static_cast<int32_t *>(a->data);
}

// The usual merge of two ascending lists, equal heads taken once.
void merge(const GrowArray *a, const GrowArray *b, GrowArray *out) {
    out->count = 0;
    int32_t i = 0, j = 0;
    while (i < a->count && j < b->count) {
        int32_t va = ints(a)[i], vb = ints(b)[j];
        int32_t v = va < vb ? va : vb;
        if (va <= vb)
            i++;
        if (vb <= va)
            j++;
        util_grow_append(out, &v);
    }
    for (; i < a->count; i++)
        util_grow_append(out, &ints(a)[i]);
    for (; j < b->count; j++)
        util_grow_append(out, &ints(b)[j]);
}

} // namespace

// Blocks of level k are 2 << k cells wide, and the result is the first of four that keep the
// camera near the middle. For k = 0 and camera cell 100 it is 48, covering cells 96 to 104. The
// upper limit keeps all four on the field.
int32_t terrain_ring_window(const Terrain *t, int k, int32_t camera_cell) {
    int32_t hi = (1 << (t->level_count - k)) - 4;
    if (hi < 0)
        return 0;
    int32_t v = ((camera_cell - (1 << k)) >> (k + 1)) - 1;
    return v < 0 ? 0 : v > hi ? hi : v;
}

int terrain_ring_level_exists(const Terrain *t, int k) {
    return k >= 0 && k < TERRAIN_RING_LEVELS && t->level_count - k >= 2;
}

void terrain_flag_cells(Terrain *t, int32_t x0, int32_t z0, int32_t x1, int32_t z1) {
    if (t->base_dirty && t->level_count >= TERRAIN_MIN_LEVELS) {
        int32_t blocks = terrain_base_blocks(t);
        // The shift rounds down for negative cells too, so a box wholly before the field ends at a
        // negative block and the loops do not run. Cells 100 to 300 give blocks 0 to 2.
        int32_t bx0 = x0 >> 7, bx1 = x1 >> 7, bz0 = z0 >> 7, bz1 = z1 >> 7;
        bx0 = bx0 < 0 ? 0 : bx0;
        bz0 = bz0 < 0 ? 0 : bz0;
        bx1 = bx1 > blocks - 1 ? blocks - 1 : bx1;
        bz1 = bz1 > blocks - 1 ? blocks - 1 : bz1;
        for (int32_t bz = bz0; bz <= bz1; bz++)
            for (int32_t bx = bx0; bx <= bx1; bx++)
                terrain_bit_set(t->base_dirty, int64_t(bz) * blocks + bx);
    }
    int first = ground_texture_reduction < 0 ? 0 : ground_texture_reduction;
    for (int k = first; k < TERRAIN_RING_LEVELS; k++) {
        if (!terrain_ring_level_exists(t, k))
            continue;
        int32_t wx = terrain_ring_window(t, k, t->camera_cell_x),
                wz = terrain_ring_window(t, k, t->camera_cell_z);
        int32_t block = 2 << k;
        for (int j = 0; j < 4; j++)
            for (int i = 0; i < 4; i++) {
                int64_t ax = int64_t(wx + i) * block, bx = ax + block;
                int64_t az = int64_t(wz + j) * block, bz = az + block;
                // Blocks that only share an edge with the box count as touched.
                if (bx < x0 || ax > x1 || bz < z0 || az > z1)
                    continue;
                // A block already dirty keeps its earlier stamp; 0 means not dirty, and
                // terrain_draw wraps the stamp to 1, not 0.
                if (t->ring_dirty[k][j * 4 + i] == 0)
                    t->ring_dirty[k][j * 4 + i] = t->frame_stamp;
            }
    }
}

// Half sizes of the upright box around the rotated rectangle. Aspect 2 and size 4 give 4 by 2
// unrotated and 2 by 4 after a quarter turn.
void terrain_decal_extents(const Decal *d, float *ex, float *ez) {
    *ex = std::fabs(d->cos_angle * d->aspect * d->size / 2) + std::fabs(d->sin_angle * d->size / 2);
    *ez = std::fabs(d->cos_angle * d->size / 2) + std::fabs(d->sin_angle * d->aspect * d->size / 2);
}

void terrain_decals_create(Terrain *t) {
    util_grow_init(&t->decals, int32_t(sizeof(Decal)));
    util_grow_init(&t->decal_query_a, int32_t(sizeof(int32_t)));
    util_grow_init(&t->decal_query_b, int32_t(sizeof(int32_t)));
    for (GrowArray &g : t->decal_grid)
        util_grow_init(&g, int32_t(sizeof(int32_t)));
}

void terrain_decals_free(Terrain *t) {
    if (!t->decals.data)
        return;
    util_grow_free(&t->decals);
    util_grow_free(&t->decal_query_a);
    util_grow_free(&t->decal_query_b);
    for (GrowArray &g : t->decal_grid)
        util_grow_free(&g);
}

void terrain_decal_flag_dirty(Terrain *t, int32_t i) {
    const Decal *d = static_cast<const Decal *>(util_grow_at(&t->decals, i));
    if (!d)
        return;
    float ex, ez;
    terrain_decal_extents(d, &ex, &ez);
    terrain_flag_cells(t, round_cell(t, d->x - ex), round_cell(t, d->z - ez),
                       round_cell(t, d->x + ex), round_cell(t, d->z + ez));
}

// Adding an index twice lists it twice, and terrain_decal_grid_remove drops only one entry per
// cell.
void terrain_decal_grid_add(Terrain *t, int32_t i) {
    CellRange r;
    if (!flag_and_range(t, i, &r))
        return;
    for (int32_t cz = r.z0; cz <= r.z1; cz++)
        for (int32_t cx = r.x0; cx <= r.x1; cx++) {
            GrowArray *cell = &t->decal_grid[cz * GRID + cx];
            int32_t at = 0;
            while (at < cell->count && ints(cell)[at] <= i)
                at++;
            int32_t old = cell->count;
            // Appending first makes room at the end; the data pointer is read again afterwards
            // because growing may move it. Putting 7 into {2, 5, 9} shifts the 9 up and writes 7
            // at position 2.
            if (!util_grow_append(cell, &i) || cell->count != old + 1)
                continue;
            std::memmove(ints(cell) + at + 1, ints(cell) + at, size_t(old - at) * sizeof(int32_t));
            ints(cell)[at] = i;
        }
}

void terrain_decal_grid_remove(Terrain *t, int32_t i) {
    CellRange r;
    if (!flag_and_range(t, i, &r))
        return;
    for (int32_t cz = r.z0; cz <= r.z1; cz++)
        for (int32_t cx = r.x0; cx <= r.x1; cx++) {
            GrowArray *cell = &t->decal_grid[cz * GRID + cx];
            for (int32_t at = 0; at < cell->count; at++)
                if (ints(cell)[at] == i) {
                    util_grow_remove(cell, at);
                    break;
                }
        }
}

void terrain_decal_grid_rebuild(Terrain *t) {
    if (!t->decals.data)
        return;
    for (GrowArray &g : t->decal_grid)
        g.count = 0;
    // Ascending order means each index goes at the end of its cells, with nothing to shift.
    for (int32_t i = 0; i < t->decals.count; i++)
        terrain_decal_grid_add(t, i);
}

// The result covers whole grid cells, so it can include decals outside the rectangle; callers
// needing exact overlap must test for it.
const GrowArray *terrain_decal_query(Terrain *t, float x0, float z0, float x1, float z1) {
    if (!t->decals.data)
        return nullptr;
    return terrain_grid_union(t->decal_grid, GRID, grid_cell(t, x0), grid_cell(t, x1),
                              grid_cell(t, z0), grid_cell(t, z1), &t->decal_query_a,
                              &t->decal_query_b);
}

const GrowArray *terrain_grid_union(GrowArray *cells, int32_t side, int32_t cx0, int32_t cx1,
                                    int32_t cz0, int32_t cz1, GrowArray *a, GrowArray *b) {
    // A single cell is returned directly, without a copy, so the result may be the live grid list
    // and changes with it.
    if (cx0 == cx1 && cz0 == cz1)
        return &cells[cz0 * side + cx0];
    a->count = 0;
    b->count = 0;
    GrowArray *prev = a, *next = b;
    for (int32_t cz = cz0; cz <= cz1; cz++)
        for (int32_t cx = cx0; cx <= cx1; cx++) {
            // The two buffers swap roles after each merge, so prev holds the union so far: {1, 4}
            // then {4, 6} gives {1, 4, 6}.
            merge(prev, &cells[cz * side + cx], next);
            GrowArray *swap = prev;
            prev = next;
            next = swap;
        }
    return prev;
}
