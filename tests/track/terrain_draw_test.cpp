// Tests of the terrain mesh level of detail (which nodes are drawn, watertight
// fans, view test, texture level choice), the ring scrolling and the software
// ground-texture rasteriser, all without a GL context (fans are captured).
#include "track/terrain.h"

#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "assets/img.h"
#include "tests/track/track_fixture.h"
#include "track/terrain_local.h"

namespace {

const char *FLAT = "@tracks/flat";
const std::string DIR = "tracks/flat/";

std::vector<uint8_t> raw_hf8(float mx, uint16_t (*v)(int, int)) {
    std::string h = "8 2.000000 0.000000 " + std::to_string(mx) + " :";
    std::vector<uint8_t> out(h.begin(), h.end());
    int U = 513;
    for (int iz = 0; iz < U; iz++)
        for (int ix = 0; ix < U; ix++) {
            uint16_t s = v(ix, iz);
            out.push_back(uint8_t(s));
            out.push_back(uint8_t(s >> 8));
        }
    return out;
}

std::vector<uint8_t> ppm(int w, int h, uint8_t value) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), size_t(w) * h * 3, value);
    return out;
}

uint16_t flat(int, int) {
    return 0;
}
uint16_t bumpy(int ix, int iz) {
    double v = 0.5 + 0.2 * std::sin(ix * 0.05) * std::cos(iz * 0.037) +
               0.1 * std::sin(ix * 0.31 + iz * 0.23) + (ix > 300 && ix < 310 ? 0.15 : 0.0);
    return uint16_t(v * 65535.0);
}

class TerrainDraw : public TrackTree {
  protected:
    GrowArray fans = {};
    void SetUp() override {
        TrackTree::SetUp();
        ground_texture_reduction = 1;
        util_grow_init(&fans, int32_t(sizeof(TerrainFan)));
    }
    void TearDown() override {
        terrain_draw_capture(nullptr);
        util_grow_free(&fans);
        terrain_free(terrain);
        ground_texture_reduction = 1;
        TrackTree::TearDown();
    }
    // An n = 8 field of 2-foot cells from v, maximum height mx.
    int load8(uint16_t (*v)(int, int), float mx) {
        put_bytes(DIR + "terrain.hf", raw_hf8(mx, v));
        put_bytes(DIR + "shadingx2.ppm", ppm(513, 513, 128));
        put_bytes(DIR + "tilemap", std::vector<uint8_t>(256 * 256, 0));
        return terrain_load(terrain, FLAT, 1);
    }
    // Captures the fans drawn for a camera at (x, y, z) looking along dir.
    void draw(float x, float y, float z, float dx = 0, float dy = -1, float dz = 0) {
        terrain->camera_pos[0] = x;
        terrain->camera_pos[1] = y;
        terrain->camera_pos[2] = z;
        terrain->view_dir[0] = dx;
        terrain->view_dir[1] = dy;
        terrain->view_dir[2] = dz;
        fans.count = 0;
        terrain_draw_capture(&fans);
        terrain_draw(terrain);
        terrain_draw_capture(nullptr);
    }
    const TerrainFan &fan(int32_t i) {
        return *static_cast<const TerrainFan *>(util_grow_at(&fans, i));
    }
    // Level of the fan whose node contains sample (sx, sz), -1 when none.
    int level_at(int32_t sx, int32_t sz) {
        int best = -1;
        for (int32_t i = 0; i < fans.count; i++) {
            const TerrainFan &f = fan(i);
            int32_t span = (terrain->grid_size - 1) >> f.level;
            if (sx >= f.x * span && sx < (f.x + 1) * span && sz >= f.z * span &&
                sz < (f.z + 1) * span)
                best = std::max(best, f.level);
        }
        return best;
    }
    int node_bit(int d, int32_t x, int32_t z) {
        int32_t side = 1 << d;
        if (x < 0 || z < 0 || x >= side || z >= side)
            return 0;
        return terrain_bit_get(terrain->subdivided, terrain_level_first(d) + int64_t(z) * side + x);
    }
    // No node that is not subdivided has a subdivided node among the eight
    // finer nodes next to it.
    void expect_invariant() {
        static const int OX[8] = {0, 1, 2, 2, 1, 0, -1, -1}, OZ[8] = {-1, -1, 0, 1, 2, 2, 1, 0};
        for (int d = 0; d < terrain->level_count; d++)
            for (int32_t z = 0; z < (1 << d); z++)
                for (int32_t x = 0; x < (1 << d); x++) {
                    if (node_bit(d, x, z))
                        continue;
                    for (int k = 0; k < 8; k++)
                        ASSERT_FALSE(node_bit(d + 1, 2 * x + OX[k], 2 * z + OZ[k]))
                            << "node " << d << " " << x << " " << z << " neighbour " << k;
                }
    }
    // Sum of twice the triangle areas (cells^2), and no vertex of any fan lies
    // inside an edge of another triangle (no T-junction, so no crack).
    int64_t expect_watertight() {
        int32_t U = terrain->grid_size;
        std::vector<uint8_t> vertex(size_t(U) * U, 0);
        struct Tri {
            int32_t x[3], z[3];
        };
        std::vector<Tri> tris;
        for (int32_t i = 0; i < fans.count; i++) {
            const TerrainFan &f = fan(i);
            int32_t h = (U - 1) >> (f.level + 1);
            int32_t cx = (2 * f.x + 1) * h, cz = (2 * f.z + 1) * h;
            vertex[size_t(cz) * U + cx] = 1;
            for (int p = 0; p < f.points; p++)
                vertex[size_t(f.pz[p]) * U + f.px[p]] = 1;
            for (int p = 0; p + 1 < f.points; p++)
                tris.push_back({{cx, f.px[p], f.px[p + 1]}, {cz, f.pz[p], f.pz[p + 1]}});
        }
        int64_t area2 = 0;
        for (const Tri &t : tris) {
            area2 += std::llabs(int64_t(t.x[1] - t.x[0]) * (t.z[2] - t.z[0]) -
                                int64_t(t.z[1] - t.z[0]) * (t.x[2] - t.x[0]));
            for (int e = 0; e < 3; e++) {
                int32_t ax = t.x[e], az = t.z[e], bx = t.x[(e + 1) % 3], bz = t.z[(e + 1) % 3];
                int32_t g = std::gcd(std::abs(bx - ax), std::abs(bz - az));
                for (int32_t s = 1; s < g; s++) {
                    int32_t px = ax + (bx - ax) / g * s, pz = az + (bz - az) / g * s;
                    EXPECT_FALSE(vertex[size_t(pz) * U + px])
                        << "T-junction at " << px << "," << pz;
                    if (vertex[size_t(pz) * U + px])
                        return area2;
                }
            }
        }
        return area2;
    }
};

} // namespace

// Which nodes are drawn: full detail under the camera, the coarse levels far
// away, a watertight mesh for cameras all over the field and outside it.
TEST_F(TerrainDraw, LevelOfDetailTable) {
    ASSERT_EQ(load8(flat, 0.0f), 1);
    struct Case {
        float x, z;     // camera, feet (cells are 2 feet)
        int32_t sx, sz; // probe sample
        int level;      // level of the fan drawn over it
    } cases[] = {
        {512, 512, 256, 256, 8}, // under the camera: full detail
        {512, 512, 511, 0, 2},   // far corner: the coarsest forced level n - 6
        {512, 512, 0, 0, 3},     // node 0 of level n - 5 is forced as well
        {512, 512, 100, 0, 2},   // and its parent draws the other three quadrants
        {10, 10, 5, 5, 8},       // camera near a corner: windows clamp to the field
        {10, 10, 511, 511, 2},
        {-5000, -5000, 1, 1, 8}, // outside: the windows still clamp to the corner
        {-5000, -5000, 300, 300, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z << " probe " << c.sx << "," << c.sz);
        draw(c.x, 100, c.z);
        EXPECT_EQ(level_at(c.sx, c.sz), c.level);
        expect_invariant();
        EXPECT_EQ(expect_watertight(), int64_t(2) * 512 * 512);
        EXPECT_GT(terrain->ground_polygons, 0);
    }
}

TEST_F(TerrainDraw, BumpyFieldStaysWatertight) {
    ASSERT_EQ(load8(bumpy, 40.0f), 1);
    const float cams[][2] = {{512, 512}, {3, 1020}, {610, 200}, {1023, 1023}, {-100, 400}};
    for (float thr : {ground_lod_threshold, ground_lod_threshold / 4}) {
        terrain->ground_lod_threshold = thr;
        terrain->error_generation_wanted++;
        terrain_finish_errors(terrain);
        for (const auto &c : cams) {
            SCOPED_TRACE(testing::Message() << c[0] << "," << c[1] << " thr " << thr);
            draw(c[0], 60, c[1]);
            expect_invariant();
            EXPECT_EQ(expect_watertight(), int64_t(2) * 512 * 512);
            int64_t points = 0;
            for (int32_t i = 0; i < fans.count; i++)
                points += fan(i).points;
            EXPECT_EQ(terrain->ground_polygons, points);
        }
    }
    // a smaller threshold splits more
    terrain->ground_lod_threshold = ground_lod_threshold;
    terrain->error_generation_wanted++;
    terrain_finish_errors(terrain);
    draw(512, 60, 512);
    int32_t coarse = fans.count;
    terrain->ground_lod_threshold = ground_lod_threshold / 4;
    terrain->error_generation_wanted++;
    terrain_finish_errors(terrain);
    draw(512, 60, 512);
    EXPECT_GT(fans.count, coarse);
}

// Fan pieces of a partly subdivided node run from edge midpoint to edge
// midpoint; a node with only child 0 subdivided covers directions 2 .. 0.
TEST_F(TerrainDraw, FanPiecesOfPartlySubdividedNodes) {
    ASSERT_EQ(load8(flat, 0.0f), 1);
    draw(512, 100, 512);
    int full = 0, pieces = 0;
    for (int32_t i = 0; i < fans.count; i++) {
        const TerrainFan &f = fan(i);
        if (f.start == 1 && f.count == 9) {
            full++;
            continue;
        }
        pieces++;
        EXPECT_EQ(f.start % 2, 0);
        EXPECT_TRUE(f.count == 3 || f.count == 5 || f.count == 7) << f.count;
        // both ends are edge midpoints, always emitted
        int32_t h = (terrain->grid_size - 1) >> (f.level + 1);
        int32_t cx = (2 * f.x + 1) * h, cz = (2 * f.z + 1) * h;
        EXPECT_TRUE(f.px[0] == cx || f.pz[0] == cz);
        EXPECT_TRUE(f.px[f.points - 1] == cx || f.pz[f.points - 1] == cz);
        if (f.count == 7) {
            // the subdivided quadrant is the one the piece does not cover
            int child = f.start == 2 ? 0 : f.start == 4 ? 2 : f.start == 6 ? 3 : 1;
            EXPECT_TRUE(node_bit(f.level + 1, 2 * f.x + (child & 1), 2 * f.z + (child >> 1)));
        }
    }
    EXPECT_GT(full, 0);
    EXPECT_GT(pieces, 0);
}

// Nodes entirely behind the camera plane are not drawn.
TEST_F(TerrainDraw, ViewTestSkipsNodesBehind) {
    ASSERT_EQ(load8(bumpy, 40.0f), 1);
    draw(600, 30, 500, 1, 0, 0); // looking along +x
    int64_t area = expect_watertight();
    EXPECT_LT(area, int64_t(2) * 512 * 512);
    EXPECT_GT(area, int64_t(2) * 512 * 150);
    for (int32_t i = 0; i < fans.count; i++) {
        const TerrainFan &f = fan(i);
        int32_t span = (terrain->grid_size - 1) >> f.level;
        EXPECT_GE(float((f.x + 1) * span) * terrain->cell_size, 600.0f);
    }
    // straight down: everything in view
    draw(600, 30, 500);
    EXPECT_EQ(expect_watertight(), int64_t(2) * 512 * 512);
}

TEST_F(TerrainDraw, TextureLevelChoice) {
    ASSERT_EQ(load8(flat, 0.0f), 1);
    terrain->camera_cell_x = terrain->camera_cell_z = 256;
    // no valid ring slot: base blocks
    EXPECT_EQ(terrain_node_texture_level(terrain, 8, 128, 128), 6);
    // level-1 window at 256 cells: blocks of 2 tiles, start ((256 - 2) >> 2) - 1 = 62
    ASSERT_EQ(terrain_ring_window(terrain, 1, 256), 62);
    terrain->ring_valid[1][1 * 4 + 2] = 1; // block (64, 63): tiles 128..129, 126..127
    terrain->ring_valid[3][5] = 1;         // level 3, slot (1, 1)
    int32_t w3 = terrain_ring_window(terrain, 3, 256);
    struct Case {
        int32_t d, x, z;
        int k;
    } cases[] = {
        {8, 128, 126, 1},                       // leaf in the valid level-1 block
        {8, 129, 127, 1},       {7, 64, 63, 1}, // the whole block
        {6, 32, 31, 6},   // larger than a level-1 block: levels 2.. are not valid there
        {8, 130, 126, 6}, // next block, invalid
        {5, w3 + 1, w3 + 1, 3}, {8, (w3 + 1) * 8 + 3, (w3 + 1) * 8 + 7, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(terrain_node_texture_level(terrain, c.d, c.x, c.z), c.k)
            << c.d << " " << c.x << " " << c.z;
    // levels below ground_texture_reduction are never used
    ground_texture_reduction = 2;
    EXPECT_EQ(terrain_node_texture_level(terrain, 8, 128, 126), 6);
    ground_texture_reduction = 10;
    EXPECT_EQ(terrain_node_texture_level(terrain, 5, w3 + 1, w3 + 1), 6);
}

// Moving by one level-0 block shifts the level-0 ring by one column, keeping
// the other three columns' textures and validity.
TEST_F(TerrainDraw, RingScroll) {
    ASSERT_EQ(load8(flat, 0.0f), 1);
    for (int k = 0; k < TERRAIN_RING_LEVELS; k++)
        for (int i = 0; i < 16; i++) {
            terrain->ring_textures[k][i] = uint32_t(1000 + k * 16 + i);
            terrain->ring_valid[k][i] = 1;
            terrain->ring_dirty[k][i] = i == 6 ? 77 : 0;
        }
    terrain->camera_cell_z = 200;
    terrain->camera_cell_x = 200; // one level-0 block (2 cells) along +x from 198
    ASSERT_EQ(terrain_ring_window(terrain, 0, 200), terrain_ring_window(terrain, 0, 198) + 1);
    terrain_scroll_rings(terrain, 198, 200);
    int unchanged = 0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            int s = j * 4 + i;
            EXPECT_EQ(terrain->ring_textures[0][s], uint32_t(1000 + j * 4 + ((i + 1) & 3)));
            EXPECT_EQ(terrain->ring_valid[0][s], i < 3 ? 1 : 0);
            for (int k = 1; k < TERRAIN_RING_LEVELS; k++) {
                if (terrain_ring_window(terrain, k, 198) != terrain_ring_window(terrain, k, 200))
                    continue;
                unchanged += s == 0;
                EXPECT_EQ(terrain->ring_textures[k][s], uint32_t(1000 + k * 16 + s));
                EXPECT_EQ(terrain->ring_valid[k][s], 1);
            }
        }
    EXPECT_GE(unchanged, 2);
    EXPECT_EQ(terrain->ring_dirty[0][5], 77); // moved along with its slot
    // the "no camera" cell invalidates every slot of every level
    terrain_scroll_rings(terrain, TERRAIN_NO_CAMERA_CELL, 5);
    for (int k = 0; k < TERRAIN_RING_LEVELS; k++)
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(terrain->ring_valid[k][i], 0);
}

// ---- software rasteriser ----

namespace {

// A solid RGBA chain of w x h.
std::vector<uint8_t> solid(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    std::vector<uint8_t> out(img_chain_bytes(w, h, 4));
    for (size_t i = 0; i < out.size(); i += 4) {
        out[i] = r;
        out[i + 1] = g;
        out[i + 2] = b;
        out[i + 3] = a;
    }
    return out;
}

} // namespace

TEST_F(TerrainDraw, SoftwareBlockTilesAndShading) {
    ASSERT_EQ(load8(flat, 0.0f), 1);
    ASSERT_EQ(terrain->render_method, TERRAIN_METHOD_SOFTWARE);
    ASSERT_EQ(terrain->texture_size, 128);
    // tile 0: columns of the image carry their index in red
    std::vector<uint8_t> ramp = solid(16, 16, 0, 100, 50, 255);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            ramp[(y * 16 + x) * 4] = uint8_t(x * 10);
    std::vector<uint8_t> green = solid(8, 8, 10, 200, 30, 255);
    terrain->tile_count = 3;
    terrain->tile_image[0] = ramp.data();
    terrain->tile_image_width[0] = terrain->tile_image_height[0] = 16;
    terrain->tile_image[1] = green.data();
    terrain->tile_image_width[1] = terrain->tile_image_height[1] = 8;
    terrain->tile_image[2] = nullptr; // no image: black
    terrain->tilemap[0] = 0;
    terrain->tilemap[1] = 1;
    terrain->tilemap[256] = 2;
    terrain->tilemap[257] = 1;
    const uint8_t *b = terrain->work_buffer;
    auto px = [&](int x, int y, int c) { return int(b[(y * 128 + x) * 3 + c]); };

    // one tile over the whole texture: the inner 7/8 of the image, margins unused
    terrain_soft_block(terrain, 0, 0, 1);
    EXPECT_EQ(px(0, 0, 0), 10);    // image column 1
    EXPECT_EQ(px(127, 0, 0), 140); // image column 14
    EXPECT_EQ(px(64, 9, 0), 80);   // centre: 1 + 64.5/128 * 14 = 8.05
    EXPECT_EQ(px(64, 9, 1), 100);  // shading 128 multiplies by one
    EXPECT_EQ(terrain->decals_drawn, 1);

    // 2 x 2 tiles: quadrants by tile, the missing image stays black
    terrain_soft_block(terrain, 0, 0, 2);
    EXPECT_EQ(px(100, 10, 1), 200);
    EXPECT_EQ(px(10, 100, 0) + px(10, 100, 1) + px(10, 100, 2), 0);
    EXPECT_EQ(px(100, 100, 2), 30);
    EXPECT_EQ(px(63, 63, 1), 100);

    // shading: half the stored value halves the texel, more brightens and clamps
    int32_t U = terrain->grid_size;
    for (int32_t i = 0; i < U * U * 3; i++)
        terrain->shading[i] = 64;
    terrain_soft_block(terrain, 0, 0, 1);
    EXPECT_EQ(px(64, 9, 1), 50);
    for (int32_t i = 0; i < U * U * 3; i++)
        terrain->shading[i] = 255;
    terrain_soft_block(terrain, 1, 0, 1);
    EXPECT_EQ(px(5, 5, 1), 255);
    EXPECT_EQ(px(5, 5, 0), 19); // 10 * 255 / 128
    // bilinear shading along x: sample ix holds 2 * ix in red; a one-tile
    // block at tile 1 samples cells 2 + c * 2/128
    for (int32_t z = 0; z < U; z++)
        for (int32_t x = 0; x < U; x++)
            terrain->shading[(z * U + x) * 3] = uint8_t(std::min(2 * x, 255));
    std::vector<uint8_t> grey = solid(8, 8, 128, 128, 128, 255);
    terrain->tile_image[1] = grey.data();
    terrain_soft_block(terrain, 1, 0, 1);
    EXPECT_EQ(px(0, 0, 0), 4);  // shading 4 at cell 2: 128 * 4 / 128
    EXPECT_EQ(px(64, 0, 0), 6); // cell 3: 6
    EXPECT_EQ(px(32, 0, 0), 5); // halfway: 5

    // a base block picks a coarser mip of the tile image (64 tiles in 128 texels)
    for (int32_t i = 0; i < U * U * 3; i++)
        terrain->shading[i] = 128;
    std::vector<uint8_t> two = solid(16, 16, 10, 10, 10, 255);
    size_t l3 = size_t(16 * 16 + 8 * 8 + 4 * 4) * 4; // level 3 (2 x 2)
    for (int i = 0; i < 4; i++)
        two[l3 + i * 4] = 222;
    terrain->tile_image[0] = two.data();
    std::memset(terrain->tilemap, 0, 256 * 256);
    terrain_soft_block(terrain, 0, 0, 64);
    EXPECT_EQ(px(77, 33, 0), 222);
    EXPECT_EQ(px(77, 33, 1), 10);
}

TEST_F(TerrainDraw, SoftwareDecalsBlend) {
    put(DIR + "decals", "[ 2 2 ] 0 4 1 @tiles/dirt.ppm\n[ 600 600 ] 0.5 10 2 @tiles/dirt.ppm\n");
    ASSERT_EQ(load8(flat, 0.0f), 1);
    ASSERT_EQ(terrain->decals.count, 2);
    std::vector<uint8_t> white = solid(8, 8, 255, 255, 255, 255);
    std::vector<uint8_t> shade = solid(4, 4, 0, 0, 0, 128);
    terrain->tile_image[0] = white.data();
    terrain->tile_image_width[0] = terrain->tile_image_height[0] = 8;
    Decal *d = static_cast<Decal *>(util_grow_at(&terrain->decals, 0));
    d->pixels = shade.data();
    d->width = d->height = 4;
    // the decal covers tile (0, 0) exactly: black at alpha 128 over white gives 127
    terrain->decals_drawn = 0;
    terrain_soft_block(terrain, 0, 0, 1);
    EXPECT_EQ(terrain->work_buffer[(64 * 128 + 64) * 3], 127);
    EXPECT_EQ(terrain->work_buffer[0], 127);
    EXPECT_EQ(terrain->decals_drawn, 2);
    // beside it the tile is untouched
    terrain_soft_block(terrain, 1, 0, 1);
    EXPECT_EQ(terrain->work_buffer[(64 * 128 + 64) * 3], 255);
}

TEST(TerrainRaster, QuadFillAndSampling) {
    std::vector<uint8_t> target(8 * 8 * 3, 0);
    std::vector<uint8_t> img(4 * 4 * 4, 0);
    for (int i = 0; i < 16; i++) {
        img[i * 4] = uint8_t(10 + i * 15); // red from the index
        img[i * 4 + 3] = 255;
    }
    TerrainQuad q = {};
    const float cx[4] = {2, 6, 6, 2}, cy[4] = {2, 2, 6, 6};
    std::memcpy(q.cx, cx, sizeof cx);
    std::memcpy(q.cy, cy, sizeof cy);
    q.dudx = 1;
    q.dvdy = 1;
    q.image = img.data();
    q.iw = q.ih = 4;
    terrain_raster_triangle(target.data(), 8, 8, &q);
    int filled = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            uint8_t want = inside ? uint8_t(10 + ((y - 2) * 4 + (x - 2)) * 15) : 0;
            EXPECT_EQ(target[(y * 8 + x) * 3], want) << x << "," << y;
            filled += inside;
        }
    EXPECT_EQ(filled, 16);
    // clipped at the target's edges, rotated by 45 degrees: only centres inside
    std::fill(target.begin(), target.end(), 0);
    const float rx[4] = {4, 9, 4, -1}, ry[4] = {-1, 4, 9, 4};
    std::memcpy(q.cx, rx, sizeof rx);
    std::memcpy(q.cy, ry, sizeof ry);
    terrain_raster_triangle(target.data(), 8, 8, &q);
    EXPECT_EQ(target[(0 * 8 + 0) * 3 + 1], 0);
    int count = 0;
    for (int i = 0; i < 64; i++)
        count += target[i * 3] != 0;
    EXPECT_GT(count, 30);
    EXPECT_LT(count, 50);
    // magnified: bilinear between texel centres
    std::fill(target.begin(), target.end(), 0);
    const float bx[4] = {0, 8, 8, 0}, by[4] = {0, 0, 8, 8};
    std::memcpy(q.cx, bx, sizeof bx);
    std::memcpy(q.cy, by, sizeof by);
    q.dudx = q.dvdy = 0.5f;
    terrain_raster_triangle(target.data(), 8, 8, &q);
    // texel x = 2 sits at image u = 1.25, 0.75 past the first centre: 10 .. 25
    EXPECT_EQ(target[2 * 3], 21);
    EXPECT_EQ(target[0], 10); // clamped to the first texel
}

TEST_F(TerrainDraw, LowDetailPieces) {
    ASSERT_EQ(load8(flat, 0.0f), 1);
    EXPECT_EQ(terrain_low_detail_size(terrain, 0), 512);
    EXPECT_EQ(terrain_low_detail_size(terrain, 1), 128);
    int32_t U = terrain->grid_size;
    for (int32_t z = 0; z < U; z++)
        for (int32_t x = 0; x < U; x++) {
            terrain->shading[(z * U + x) * 3] = uint8_t(x);
            terrain->shading[(z * U + x) * 3 + 1] = uint8_t(z);
        }
    std::vector<uint8_t> img(size_t(512) * 128 * 3);
    terrain_low_detail_image(terrain, 1, 0, 128, 512, img.data());
    // texel (i, j) holds sample (448 - 32 + i, -32 + j), clamped to the field
    EXPECT_EQ(img[0], uint8_t(416));
    EXPECT_EQ(img[1], 0);
    EXPECT_EQ(img[(40 * 128 + 100) * 3], uint8_t(512));
    EXPECT_EQ(img[(40 * 128 + 10) * 3 + 1], 8);
}

// After an edit the old level of detail stays until the sliced error pass has
// finished, then the new one shows at once.
TEST_F(TerrainDraw, EditShowsWhenTheErrorPassCompletes) {
    ASSERT_EQ(load8(flat, 0.0f), 1);
    draw(200, 20, 200);
    int32_t before = fans.count;
    int32_t U = terrain->grid_size;
    for (int32_t z = 300; z < 340; z++)
        for (int32_t x = 300; x < 340; x++)
            terrain->heights[z * U + x] = float((x * 7 + z * 13) % 11);
    terrain->error_generation_wanted++;
    terrain_step_errors(terrain);
    ASSERT_LT(terrain->error_generation_done, 0); // still under way
    draw(200, 20, 200);
    EXPECT_EQ(fans.count, before);
    terrain_finish_errors(terrain);
    draw(200, 20, 200);
    EXPECT_GT(fans.count, before);
    expect_invariant();
    EXPECT_EQ(expect_watertight(), int64_t(2) * 512 * 512);
}
