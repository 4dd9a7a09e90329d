// Object grid: 8 x 8 cells of statue indices over the middle three quarters
// of the terrain; a rider's query merges the cells within reach into one
// ascending list without duplicates. Cells live while a track is loaded, the
// two scratch lists for the whole run.
#include "track/objgrid.h"

#include <cmath>

#include "track/shape.h"
#include "track/statue.h"
#include "track/terrain.h"

GrowArray object_grid[OBJGRID_SIZE * OBJGRID_SIZE];

namespace {

struct ObjgridState {
    GrowArray scratch_a, scratch_b;
};
ObjgridState state;

} // namespace

int32_t objgrid_cell(float c) {
    float f = std::floor(((c / terrain->extent) - 0.125f) * (4.0f / 3.0f) * 8.0f);
    if (!(f >= 0.0f)) // also NaN
        return 0;
    return f > float(OBJGRID_SIZE - 1) ? OBJGRID_SIZE - 1 : int32_t(f);
}

void objgrid_create() {
    for (GrowArray &g : object_grid)
        util_grow_init(&g, int32_t(sizeof(int32_t)));
}

void objgrid_free() {
    for (GrowArray &g : object_grid)
        util_grow_free(&g);
}

void objgrid_insert(int32_t i) {
    const Statue *s = static_cast<const Statue *>(util_grow_at(&statue_list, i));
    if (!s || !s->shape || !object_grid[0].data)
        return;
    float r = shape_get_radius(s->shape);
    int32_t cx0 = objgrid_cell(s->x - r), cx1 = objgrid_cell(s->x + r);
    int32_t cz0 = objgrid_cell(s->z - r), cz1 = objgrid_cell(s->z + r);
    for (int32_t cz = cz0; cz <= cz1; cz++)
        for (int32_t cx = cx0; cx <= cx1; cx++)
            util_grow_append(&object_grid[cz * OBJGRID_SIZE + cx], &i);
}

void objgrid_rebuild() {
    if (!object_grid[0].data)
        return;
    for (GrowArray &g : object_grid)
        g.count = 0;
    for (int32_t i = 0; i < statue_list.count; i++)
        objgrid_insert(i);
}

const GrowArray *objgrid_query(float x, float z, float reach) {
    if (!object_grid[0].data)
        return nullptr;
    if (!state.scratch_a.data) {
        util_grow_init(&state.scratch_a, int32_t(sizeof(int32_t)));
        util_grow_init(&state.scratch_b, int32_t(sizeof(int32_t)));
    }
    return terrain_grid_union(object_grid, OBJGRID_SIZE, objgrid_cell(x - reach),
                              objgrid_cell(x + reach), objgrid_cell(z - reach),
                              objgrid_cell(z + reach), &state.scratch_a, &state.scratch_b);
}
