// Terrain mesh: per-frame level of detail over the node quadtree (forced
// windows around the camera plus the node-error test) and the drawing of the
// chosen nodes as crack-free triangle fans, far to near, each bound to the
// finest ground texture available for it. State lives for one frame only.
#include "track/terrain.h"

#include <cmath>
#include <cstring>

#include "assets/glext.h"
#include "assets/model.h"
#include "track/terrain_local.h"

namespace {

constexpr int FAN_MAX = 10; // centre plus up to nine perimeter points

// Perimeter directions: offset from the centre in half sizes, x then z.
constexpr int32_t DIR_X[8] = {0, -1, -1, -1, 0, 1, 1, 1};
constexpr int32_t DIR_Z[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// Children (cx, cz) by child index.
constexpr int32_t CHILD_X[4] = {0, 1, 0, 1};
constexpr int32_t CHILD_Z[4] = {0, 0, 1, 1};
// Quadrants in perimeter order and the first direction of each one's span.
constexpr int32_t ROUND_CHILD[4] = {0, 2, 3, 1};
// Children nearest to farthest by the camera's quadrant.
constexpr int32_t NEAR_ORDER[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};

struct DrawState {
    GrowArray *capture;    // test capture, NULL = draw with GL
    uint32_t bound_tex;    // last bound ground texture
    int32_t bound_level;   // and its level, -1 = none
    int arrays;            // vertex-array path in use this frame
    float fan[FAN_MAX][5]; // position, texture coordinate
};
DrawState draw_state = {nullptr, 0, -1, 0, {}};

int64_t node_index(int32_t d, int32_t x, int32_t z) {
    return terrain_level_first(d) + (int64_t(z) << d) + x;
}

int node_subdivided(const Terrain *t, int32_t d, int32_t x, int32_t z) {
    int32_t side = 1 << d;
    if (x < 0 || z < 0 || x >= side || z >= side)
        return 0;
    return terrain_bit_get(t->subdivided, node_index(d, x, z));
}

void subdivide(Terrain *t, int32_t d, int32_t x, int32_t z) {
    int32_t h = (t->grid_size - 1) >> (d + 1);
    float dx = float((2 * x + 1) * h) * t->cell_size - t->camera_pos[0];
    float dz = float((2 * z + 1) * h) * t->cell_size - t->camera_pos[2];
    int64_t i = node_index(d, x, z);
    if (t->node_error[i] > dx * dx + dz * dz)
        terrain_bit_set(t->subdivided, i);
    if (!terrain_bit_get(t->subdivided, i) || d >= t->level_count)
        return;
    for (int c = 0; c < 4; c++)
        subdivide(t, d + 1, 2 * x + CHILD_X[c], 2 * z + CHILD_Z[c]);
}

// The 4 x 4 windows of full detail around the camera, level n up to 1, each
// widened where it would share a boundary exactly with the finer one.
void camera_windows(Terrain *t) {
    int n = t->level_count;
    int32_t px0 = -1, pz0 = -1, px1 = -1, pz1 = -1;
    for (int L = n; L >= 1; L--) {
        int s = n - L;
        int32_t side = 1 << L;
        int32_t x0 = terrain_ring_window(t, s, t->camera_cell_x);
        int32_t z0 = terrain_ring_window(t, s, t->camera_cell_z);
        int32_t xs = 2 * x0 == px0 ? x0 - 1 : x0, zs = 2 * z0 == pz0 ? z0 - 1 : z0;
        int32_t xe = 2 * (x0 + 4) == px1 ? x0 + 5 : x0 + 4;
        int32_t ze = 2 * (z0 + 4) == pz1 ? z0 + 5 : z0 + 4;
        xs = xs < 0 ? 0 : xs;
        zs = zs < 0 ? 0 : zs;
        xe = xe > side ? side : xe;
        ze = ze > side ? side : ze;
        for (int32_t z = zs; z < ze; z++)
            for (int32_t x = xs; x < xe; x++)
                terrain_bit_set(t->subdivided, node_index(L, x, z));
        px0 = xs;
        pz0 = zs;
        px1 = xe;
        pz1 = ze;
    }
}

void bind_node_texture(Terrain *t, int32_t d, int32_t x, int32_t z, int32_t k) {
    int n = t->level_count;
    int32_t tx = x << (n - d), tz = z << (n - d);
    uint32_t tex;
    if (k >= TERRAIN_RING_LEVELS) {
        tex = t->base_textures[(tz >> 6) * terrain_base_blocks(t) + (tx >> 6)];
    } else {
        int32_t col = ((tx >> k) - terrain_ring_window(t, k, t->camera_cell_x)) & 3;
        int32_t row = ((tz >> k) - terrain_ring_window(t, k, t->camera_cell_z)) & 3;
        tex = t->ring_textures[k][row * 4 + col];
    }
    if (tex == draw_state.bound_tex && k == draw_state.bound_level)
        return;
    draw_state.bound_tex = tex;
    draw_state.bound_level = k;
    if (draw_state.capture)
        return;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
}

// One fan of node (d, x, z): the centre, then count perimeter points from
// direction start; edge midpoints only where the neighbour is finer or absent.
void emit_fan(Terrain *t, int32_t d, int32_t x, int32_t z, int32_t start, int32_t count,
              int32_t k) {
    if (count < 1)
        return;
    int32_t U = t->grid_size;
    int32_t h = (U - 1) >> (d + 1);
    int32_t cx = (2 * x + 1) * h, cz = (2 * z + 1) * h;
    int32_t block = k >= TERRAIN_RING_LEVELS ? 2 * TERRAIN_BASE_BLOCK_TILES : 2 << k;
    int32_t ox = (2 * x * h) & ~(block - 1), oz = (2 * z * h) & ~(block - 1);
    float inv = 1.0f / float(block);
    TerrainFan rec = {d, x, z, start, count, k, 0, {}, {}};
    int32_t cols[FAN_MAX], rows[FAN_MAX], m = 0;
    cols[m] = cx;
    rows[m++] = cz;
    for (int32_t i = 0; i < count && m < FAN_MAX; i++) {
        int dir = (start + i) & 7;
        if ((dir & 1) == 0) {
            int32_t nx = x + DIR_X[dir], nz = z + DIR_Z[dir], side = 1 << d;
            int outside = nx < 0 || nz < 0 || nx >= side || nz >= side;
            if (!outside && !node_subdivided(t, d, nx, nz))
                continue;
        }
        cols[m] = cx + DIR_X[dir] * h;
        rows[m] = cz + DIR_Z[dir] * h;
        rec.px[rec.points] = cols[m];
        rec.pz[rec.points++] = rows[m];
        m++;
    }
    t->ground_polygons += rec.points;
    if (draw_state.capture) {
        util_grow_append(draw_state.capture, &rec);
        return;
    }
    glColor3f(1.0f, 1.0f, 1.0f);
    if (!draw_state.arrays)
        glBegin(GL_TRIANGLE_FAN);
    for (int32_t i = 0; i < m; i++) {
        float *v = draw_state.fan[i];
        v[0] = float(cols[i]) * t->cell_size;
        v[1] = t->heights[int64_t(rows[i]) * U + cols[i]];
        v[2] = float(rows[i]) * t->cell_size;
        v[3] = float(cols[i] - ox) * inv;
        v[4] = float(rows[i] - oz) * inv;
        if (!draw_state.arrays) {
            glTexCoord2f(v[3], v[4]);
            glVertex3f(v[0], v[1], v[2]);
        }
    }
    if (draw_state.arrays)
        glDrawArrays(GL_TRIANGLE_FAN, 0, m);
    else
        glEnd();
}

// 1 when the node's farthest corner along the view lies in front of the camera.
int node_in_view(const Terrain *t, int32_t d, int32_t x, int32_t z) {
    int32_t h = (t->grid_size - 1) >> (d + 1);
    int32_t col = (t->view_octant & 1) ? (2 * x + 2) * h : 2 * x * h;
    int32_t row = (t->view_octant & 4) ? (2 * z + 2) * h : 2 * z * h;
    float y = (t->view_octant & 2) ? t->max_height : t->min_height;
    float vx = float(col) * t->cell_size - t->camera_pos[0];
    float vy = y - t->camera_pos[1];
    float vz = float(row) * t->cell_size - t->camera_pos[2];
    return vx * t->view_dir[0] + vy * t->view_dir[1] + vz * t->view_dir[2] >= 0.0f;
}

void draw_node(Terrain *t, int32_t d, int32_t x, int32_t z) {
    if (!node_in_view(t, d, x, z))
        return;
    int32_t k = terrain_node_texture_level(t, d, x, z);
    if (d >= t->level_count) {
        bind_node_texture(t, d, x, z, k);
        emit_fan(t, d, x, z, 1, 9, k);
        return;
    }
    int mask = 0;
    for (int c = 0; c < 4; c++)
        if (node_subdivided(t, d + 1, 2 * x + CHILD_X[c], 2 * z + CHILD_Z[c]))
            mask |= 1 << c;
    if (mask == 0) {
        bind_node_texture(t, d, x, z, k);
        emit_fan(t, d, x, z, 1, 9, k);
        return;
    }
    int32_t h = (t->grid_size - 1) >> (d + 1);
    int q = ((2 * x + 1) * h <= t->camera_cell_x ? 1 : 0) |
            ((2 * z + 1) * h <= t->camera_cell_z ? 2 : 0);
    int drawn = 0; // perimeter positions already covered by a fan piece
    for (int o = 3; o >= 0; o--) {
        int c = NEAR_ORDER[q][o];
        if (mask & (1 << c)) {
            draw_node(t, d + 1, 2 * x + CHILD_X[c], 2 * z + CHILD_Z[c]);
            continue;
        }
        int p = 0;
        while (ROUND_CHILD[p] != c)
            p++;
        if (drawn & (1 << p))
            continue;
        // widen to the maximal run of non-subdivided quadrants around p
        int first = p, len = 1;
        while (len < 4 && !(mask & (1 << ROUND_CHILD[(first + 3) & 3]))) {
            first = (first + 3) & 3;
            len++;
        }
        while (len < 4 && !(mask & (1 << ROUND_CHILD[(first + len) & 3])))
            len++;
        for (int i = 0; i < len; i++)
            drawn |= 1 << ((first + i) & 3);
        bind_node_texture(t, d, x, z, k);
        emit_fan(t, d, x, z, 2 * first, 2 * len + 1, k);
    }
}

} // namespace

int32_t terrain_camera_cell(const Terrain *t, float c) {
    float f = std::floor(c * (1.0f / t->cell_size));
    if (!(f > -1073741824.0f)) // also NaN
        return f != f ? 0 : -1073741824;
    return f < 1073741824.0f ? int32_t(f) : 1073741824;
}

void terrain_draw_capture(GrowArray *fans) {
    draw_state.capture = fans;
}

int32_t terrain_node_texture_level(const Terrain *t, int32_t d, int32_t x, int32_t z) {
    int n = t->level_count;
    int32_t tx = x << (n - d), tz = z << (n - d);
    int32_t k = n - d > ground_texture_reduction ? n - d : ground_texture_reduction;
    for (; k < TERRAIN_RING_LEVELS; k++) {
        if (!terrain_ring_level_exists(t, k))
            continue;
        int32_t bx = (tx >> k) - terrain_ring_window(t, k, t->camera_cell_x);
        int32_t bz = (tz >> k) - terrain_ring_window(t, k, t->camera_cell_z);
        if (bx < 0 || bx >= 4 || bz < 0 || bz >= 4)
            continue;
        if (t->ring_valid[k][bz * 4 + bx])
            return k;
    }
    return TERRAIN_RING_LEVELS;
}

void terrain_lod_prepare(Terrain *t) {
    int n = t->level_count;
    t->camera_cell_x = terrain_camera_cell(t, t->camera_pos[0]);
    t->camera_cell_z = terrain_camera_cell(t, t->camera_pos[2]);
    t->ground_polygons = 0;
    t->view_octant = (t->view_dir[0] >= 0 ? 1 : 0) | (t->view_dir[1] >= 0 ? 2 : 0) |
                     (t->view_dir[2] >= 0 ? 4 : 0);
    int64_t nodes = terrain_node_count(n);
    std::memset(t->subdivided, 0, size_t(terrain_bit_words(nodes)) * sizeof(uint32_t));
    int64_t forced = terrain_level_first(n - 5) + 1;
    for (int64_t i = 0; i < forced; i++)
        terrain_bit_set(t->subdivided, i);
    camera_windows(t);
    subdivide(t, 0, 0, 0);
}

void terrain_draw(Terrain *t) {
    if (!t->heights || !t->subdivided || !t->base_textures)
        return;
    draw_state.bound_tex = 0;
    draw_state.bound_level = -1;
    draw_state.arrays = !no_vertex_arrays && !draw_state.capture;
    if (draw_state.arrays) {
        glVertexPointer(3, GL_FLOAT, 5 * sizeof(float), &draw_state.fan[0][0]);
        glTexCoordPointer(2, GL_FLOAT, 5 * sizeof(float), &draw_state.fan[0][3]);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    terrain_lod_prepare(t);
    draw_node(t, 0, 0, 0);
    if (draw_state.arrays) {
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    t->frame_stamp = t->frame_stamp >= 2147483647 ? 1 : t->frame_stamp + 1;
}
