// Tests of the terrain shading and deformation: natural shading under the
// sun and shadows, the shading adjustment and its dither, ground deformation
// inside and at the border with its rut darkening and the lock, the texture
// flagging, and the normal query, on a small in-memory field.
#include "track/terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "track/lighting.h"
#include "track/terrain_local.h"

namespace {

constexpr int LEVELS = 6;
constexpr int U = 2 * (1 << LEVELS) + 1;

struct Field {
    Terrain *t;
    Field() {
        t = static_cast<Terrain *>(std::calloc(1, sizeof(Terrain)));
        t->level_count = LEVELS;
        t->grid_size = U;
        t->cell_size = 2.0f;
        t->tile_size = 4.0f;
        t->extent = 2.0f * 2.0f * (1 << LEVELS);
        t->heights = static_cast<float *>(std::calloc(U * U, sizeof(float)));
        t->shading = static_cast<uint8_t *>(std::calloc(U * U * 3, 1));
        t->shadows = static_cast<uint8_t *>(std::calloc(U * U, 1));
        t->render_method = TERRAIN_METHOD_SOFTWARE;
        terrain_reshade_rect(t, 0, 0, U - 1, U - 1);
    }
    ~Field() {
        std::free(t->heights);
        std::free(t->shading);
        std::free(t->shadows);
        std::free(t);
    }
    double sum() const {
        double s = 0;
        for (int i = 0; i < U * U; i++)
            s += t->heights[i];
        return s;
    }
    const uint8_t *rgb(int x, int z) const { return &t->shading[(z * U + x) * 3]; }
};

class TerrainShade : public ::testing::Test {
  protected:
    Lighting saved;
    void SetUp() override {
        saved = scene_light;
        scene_light = {{0, 1, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}};
        terrain_shade_tick = 0;
    }
    void TearDown() override { scene_light = saved; }
};

TEST_F(TerrainShade, NaturalShadingValues) {
    Field f;
    struct Case {
        const char *what;
        float sun[3];
        uint8_t shadow;
        int want;
    } cases[] = {
        {"sun straight up, lit", {0, 1, 0}, 0, 191},
        {"full shadow", {0, 1, 0}, 255, 64},
        {"sun below the horizon: ambient only", {0, -1, 0}, 0, 64},
        {"half shadow", {0, 1, 0}, 128, 127}, // (1 * (127/255) + 0.5) * 127.5 = 127.26
        {"sun at 60 degrees", {0.8660254f, 0.5f, 0}, 0, 128}, // (0.5 + 0.5) * 127.5 = 127.5
    };
    for (const Case &c : cases) {
        std::memcpy(scene_light.sun_vector, c.sun, sizeof c.sun);
        f.t->shadows[40 * U + 40] = c.shadow;
        uint8_t rgb[3];
        terrain_shade_sample(f.t, 40, 40, rgb);
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(rgb[k], c.want) << c.what;
    }
    // A slope facing away from the sun is darker than one facing it.
    scene_light.sun_vector[0] = 0.6f;
    scene_light.sun_vector[1] = 0.8f;
    scene_light.sun_vector[2] = 0;
    for (int z = 0; z < U; z++)
        for (int x = 0; x < U; x++)
            f.t->heights[z * U + x] = x < 60 ? float(x) : float(120 - x); // ridge at x = 60
    uint8_t up[3], down[3];
    terrain_shade_sample(f.t, 50, 50, up);   // rises toward +x: faces -x
    terrain_shade_sample(f.t, 70, 50, down); // falls toward +x: faces the sun
    EXPECT_LT(up[0], down[0]);
    // Indices beyond the grid are clamped to the border sample.
    uint8_t a[3], b[3];
    terrain_shade_sample(f.t, -5, 1000, a);
    terrain_shade_sample(f.t, 0, U - 1, b);
    EXPECT_EQ(std::memcmp(a, b, 3), 0);
}

TEST_F(TerrainShade, AdjustmentReachesTheTargetWithWeightOne) {
    Field f;
    const int target[3] = {10, -20, 300};
    terrain_adjust_shading(f.t, 5, 5, 1.0f, target);
    EXPECT_EQ(f.rgb(5, 5)[0], 191 + 10);
    EXPECT_EQ(f.rgb(5, 5)[1], 191 - 20);
    EXPECT_EQ(f.rgb(5, 5)[2], 255); // clamped
    // A small weight moves by at most one step per call, dithered by the tick.
    const int rut[3] = {-32, -64, -64};
    int moved = 0;
    for (int tick = 0; tick < 64; tick++) {
        terrain_shade_tick = tick;
        uint8_t before = f.rgb(9, 9)[1];
        terrain_adjust_shading(f.t, 9, 9, 0.25f, rut);
        int d = int(f.rgb(9, 9)[1]) - before;
        EXPECT_LE(d, 0);
        EXPECT_GE(d, -16);
        moved += d;
    }
    EXPECT_LT(moved, 0);
    EXPECT_GE(int(f.rgb(9, 9)[1]), 191 - 64); // never past the target
}

TEST_F(TerrainShade, DeformSumsInsideAndAtTheBorder) {
    struct Case {
        const char *what;
        float x, z, d;
        bool full; // every touched sample inside the grid
    } cases[] = {
        {"at a sample", 40.0f, 40.0f, 1.0f, true},
        {"between samples, lowering", 41.3f, 38.7f, -0.5f, true},
        {"at the border", 0.5f, 60.0f, 1.0f, false},
        {"at the far corner", 256.0f, 256.0f, 2.0f, false},
        {"far away", -1e9f, 3e8f, 1.0f, false},
    };
    for (const Case &c : cases) {
        Field f;
        double before = f.sum();
        terrain_deform(f.t, c.x, c.z, c.d);
        double change = f.sum() - before;
        if (c.full)
            EXPECT_NEAR(change, c.d, 1e-5) << c.what;
        else
            EXPECT_LT(std::fabs(change), std::fabs(c.d) - 1e-3) << c.what;
        EXPECT_EQ(f.t->heights_modified, change != 0.0) << c.what;
    }
    // At a sample point that sample takes the largest share and the 8 others
    // nearer than 2 cells less; those at exactly 2 cells get a weight of 0.
    Field f;
    terrain_deform(f.t, 40.0f, 40.0f, 1.0f);
    float centre = f.t->heights[20 * U + 20];
    int raised = 0;
    for (int z = 17; z <= 23; z++)
        for (int x = 17; x <= 23; x++) {
            float h = f.t->heights[z * U + x];
            if (h > 0 && !(x == 20 && z == 20)) {
                raised++;
                EXPECT_LT(h, centre);
            }
        }
    EXPECT_EQ(raised, 8);
    EXPECT_FLOAT_EQ(f.t->max_height, centre);
    terrain_deform(f.t, 80.0f, 80.0f, -3.0f);
    EXPECT_FLOAT_EQ(f.t->min_height, f.t->heights[40 * U + 40]); // about -3 * 0.26
    // NaN and zero change nothing.
    Field g;
    terrain_deform(g.t, NAN, 3.0f, 1.0f);
    terrain_deform(g.t, 3.0f, 3.0f, NAN);
    terrain_deform(g.t, 3.0f, 3.0f, 0.0f);
    EXPECT_EQ(g.sum(), 0.0);
    EXPECT_EQ(g.t->heights_modified, 0);
}

TEST_F(TerrainShade, RutsDarkenBoundedAndLockKeepsHeights) {
    Field f;
    for (int i = 0; i < 4000; i++) {
        terrain_shade_tick = i;
        terrain_deform(f.t, 60.0f, 60.0f, (i & 1) ? 0.01f : -0.01f);
    }
    uint8_t nat[3];
    terrain_shade_sample(f.t, 30, 30, nat);
    const uint8_t *s = f.rgb(30, 30);
    EXPECT_EQ(int(s[0]), nat[0] - 32);
    EXPECT_EQ(int(s[1]), nat[1] - 64);
    EXPECT_EQ(int(s[2]), nat[2] - 64);
    // On dark ground the rut stops at 0.
    Field dark;
    scene_light.ambient[0] = scene_light.ambient[1] = scene_light.ambient[2] = 0;
    scene_light.sun_color[0] = scene_light.sun_color[1] = scene_light.sun_color[2] = 0.2f;
    terrain_reshade_rect(dark.t, 0, 0, U - 1, U - 1);
    for (int i = 0; i < 4000; i++) {
        terrain_shade_tick = i;
        terrain_deform(dark.t, 60.0f, 60.0f, (i & 1) ? 0.01f : -0.01f);
    }
    EXPECT_EQ(dark.rgb(30, 30)[1], 0);
    EXPECT_EQ(dark.rgb(30, 30)[0], 0);
    // Painted colour away from the rut follows the slope but keeps its offset.
    Field p;
    scene_light = {{0.6f, 0.8f, 0}, {1, 1, 1}, {0.3f, 0.3f, 0.3f}, {0, 0, 0}};
    terrain_reshade_rect(p.t, 0, 0, U - 1, U - 1);
    const int paint[3] = {20, 0, -20};
    terrain_adjust_shading(p.t, 41, 40, 1.0f, paint);
    terrain_deform(p.t, 80.0f, 80.0f, 3.0f); // sample (40, 40): (41, 40) is within 2 cells
    uint8_t n2[3];
    terrain_shade_sample(p.t, 41, 40, n2);
    EXPECT_NEAR(int(p.rgb(41, 40)[0]) - n2[0], 20, 1);
    EXPECT_NEAR(int(p.rgb(41, 40)[2]) - n2[2], -20, 1);
    // deform_locked: heights, the flag and the range stay; the shading still darkens.
    Field l;
    l.t->deform_locked = 1;
    uint8_t before = l.rgb(20, 20)[1];
    for (int i = 0; i < 50; i++)
        terrain_deform(l.t, 40.0f, 40.0f, 1.0f);
    EXPECT_EQ(l.sum(), 0.0);
    EXPECT_EQ(l.t->heights_modified, 0);
    EXPECT_EQ(l.t->max_height, 0.0f);
    EXPECT_EQ(l.t->min_height, 0.0f);
    EXPECT_LT(l.rgb(20, 20)[1], before);
}

TEST_F(TerrainShade, FlagDirtyStampsOnlyCleanSlots) {
    Field f;
    std::vector<uint32_t> base(1, 0);
    f.t->base_dirty = base.data();
    f.t->camera_cell_x = f.t->camera_cell_z = 0;
    f.t->frame_stamp = 7;
    int saved = ground_texture_reduction;
    ground_texture_reduction = 0;
    f.t->ring_dirty[0][0] = 3; // already dirty
    terrain_flag_dirty(f.t, 0, 0, 1, 1);
    EXPECT_EQ(f.t->ring_dirty[0][0], 3);
    EXPECT_EQ(f.t->ring_dirty[1][0], 7);
    EXPECT_EQ(f.t->ring_dirty[0][5], 0); // block (1, 1) of level 0 starts at cell 2
    EXPECT_EQ(base[0], 1u);
    // Hardware methods flag the low-detail pieces only, clamped to those that exist.
    std::vector<uint32_t> low(1, 0);
    f.t->base_dirty = nullptr;
    f.t->render_method = TERRAIN_METHOD_FBO;
    f.t->low_detail_dirty = low.data();
    f.t->low_detail_count = 1;
    f.t->ring_dirty[1][0] = 0;
    terrain_flag_dirty(f.t, -100, -100, 5000, 5000);
    EXPECT_EQ(low[0], 1u);
    EXPECT_EQ(f.t->ring_dirty[1][0], 0);
    f.t->low_detail_dirty = nullptr;
    ground_texture_reduction = saved;
}

TEST_F(TerrainShade, NormalQueryFollowsTheMeshSplit) {
    Field f;
    for (int z = 0; z < U; z++)
        for (int x = 0; x < U; x++)
            f.t->heights[z * U + x] = 0.5f * float(x); // slope 0.25 per foot along x
    struct Case {
        float x, z;
    } cases[] = {{1.0f, 1.0f}, {3.0f, 1.5f}, {2.5f, 3.9f}, {-50.0f, 10.0f}};
    for (const Case &c : cases) {
        float n[3];
        terrain_normal_at(f.t, c.x, c.z, n);
        EXPECT_GT(n[1], 0) << c.x;
        // Length proportional to cell_size^2 (area of the triangle doubled).
        if (c.x > 0) {
            EXPECT_NEAR(n[0] / n[1], -0.25f, 1e-5) << c.x;
            EXPECT_NEAR(n[1], f.t->cell_size * f.t->cell_size, 1e-4) << c.x;
        } else {
            EXPECT_NEAR(n[0], 0, 1e-5); // clamped heights: flat beyond the border
        }
        EXPECT_NEAR(n[2], 0, 1e-5) << c.x;
    }
    // A cell's two triangles differ in a twisted cell and meet on the diagonal.
    f.t->heights[1 * U + 1] = 2.0f;
    float a[3], b[3];
    terrain_normal_at(f.t, 0.5f, 0.3f, a); // cell (0, 0): diagonal (0,0)-(1,1)
    terrain_normal_at(f.t, 0.3f, 0.5f, b);
    EXPECT_NE(a[0], b[0]);
}

TEST_F(TerrainShade, HeightsDigestChangesWithTheHeights) {
    Field f;
    char a[41], b[41], c[41];
    terrain_heights_digest(f.t, a);
    terrain_deform(f.t, 30.0f, 30.0f, 0.25f);
    terrain_heights_digest(f.t, b);
    terrain_deform(f.t, 30.0f, 30.0f, -0.25f);
    terrain_heights_digest(f.t, c);
    EXPECT_EQ(std::strlen(a), 40u);
    EXPECT_STRNE(a, b);
    EXPECT_STRNE(b, c);
}

} // namespace
