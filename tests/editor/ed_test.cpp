// Track editor tests on small fields: brush weights and sub-modes, the
// samplers, Smooth, Smudge and Snap, gradient profiles and tools, the undo
// ring, the keys and the "edinfo" reader and writer.
#include "editor/ed.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "frontend/main.h"
#include "tests/support/test_support.h"
#include "track/gates.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int32_t KEY_LEFT_BUTTON = 300, KEY_RIGHT_BUTTON = 301;
constexpr int32_t KEY_UP = 302, KEY_DOWN = 303, KEY_LEFT = 304, KEY_RIGHT = 305;
constexpr int32_t WIN = 400; // square test window; the panel takes its left side

// A field of 2 * 2^n + 1 samples a side, 1 ft apart, under a sun overhead.
class EdField : public ::testing::Test {
  protected:
    Terrain *t = nullptr;
    int32_t U = 0;

    void make(int32_t n, float (*height)(int32_t j, int32_t i)) {
        t = new Terrain();
        std::memset(t, 0, sizeof *t);
        t->level_count = n;
        t->grid_size = U = 2 * (1 << n) + 1;
        t->cell_size = 1.0f;
        t->extent = float(U - 1);
        t->heights = static_cast<float *>(std::malloc(size_t(U) * U * sizeof(float)));
        t->shading = static_cast<uint8_t *>(std::calloc(size_t(U) * U * 3, 1));
        t->min_height = 1e30f;
        t->max_height = -1e30f;
        for (int32_t i = 0; i < U; i++)
            for (int32_t j = 0; j < U; j++) {
                float h = height(j, i);
                t->heights[i * U + j] = h;
                t->min_height = std::fmin(t->min_height, h);
                t->max_height = std::fmax(t->max_height, h);
            }
        scene_light.sun_vector[1] = 1;
        for (int c = 0; c < 3; c++)
            scene_light.sun_color[c] = scene_light.ambient[c] = 0.5f;
        menu_keys[MENU_KEY_CURSOR_LEFT] = KEY_LEFT_BUTTON;
        menu_keys[MENU_KEY_CURSOR_RIGHT] = KEY_RIGHT_BUTTON;
        menu_keys[MENU_KEY_UP] = KEY_UP;
        menu_keys[MENU_KEY_DOWN] = KEY_DOWN;
        menu_keys[MENU_KEY_LEFT] = KEY_LEFT;
        menu_keys[MENU_KEY_RIGHT] = KEY_RIGHT;
        track_folder = nullptr;
        ed_set_input(WIN / 2, WIN / 2, WIN, WIN);
        ed_init(nullptr, t);
        reset_panel();
    }
    static void reset_panel() {
        ed_panel.zoom.value = 1;
        ed_panel.strength.value = 3;
        ed_panel.focus.value = 0.5;
        ed_panel.radius.value = 256; // Ro = 5.12 ft on the 16 ft field
        ed_panel.submode.current = ED_ASSIGN;
        ed_panel.granularity.value = 0;
    }
    void TearDown() override {
        ed_free();
        if (t) {
            std::free(t->heights);
            std::free(t->shading);
            delete t;
        }
        con_clear();
    }
    float h(int32_t j, int32_t i) const { return t->heights[i * U + j]; }
    float &w(int32_t j, int32_t i) const { return ed_state.working_heights[i * U + j]; }
    // Pixel of world (x, z) in the test window.
    static void pixel_of(float x, float z, int32_t *sx, int32_t *sy) {
        const EditorState &S = ed_state;
        float scale = S.terrain->extent / std::exp2(float(ed_panel.zoom.value));
        *sx = int32_t(std::lround((x - S.view_centre[0]) / scale * WIN + WIN / 2));
        *sy = int32_t(std::lround((z - S.view_centre[1]) / scale * WIN + WIN / 2));
    }
    // A left-button stroke held for ticks at world (x, z).
    void stroke(float x, float z, int32_t ticks) {
        int32_t sx, sy;
        pixel_of(x, z, &sx, &sy);
        ed_set_input(sx, sy, WIN, WIN);
        ed_key(KEY_LEFT_BUTTON, 1);
        for (int32_t k = 0; k < ticks; k++)
            ed_update();
        ed_key(KEY_LEFT_BUTTON, 0);
    }
    void set_mode(EdMode m) {
        ed_state.mode = m;
        ed_layout_panel();
    }
};

float flat0(int32_t, int32_t) {
    return 0.0f;
}
float tilted(int32_t j, int32_t i) {
    return 0.25f * float(j) + 0.5f * float(i) + 3.0f;
}
// Deterministic rough heights.
float rough(int32_t j, int32_t i) {
    uint32_t v = uint32_t(j) * 73856093u ^ uint32_t(i) * 19349663u;
    v = v * 2654435761u;
    return float(v >> 20) / 256.0f;
}

TEST(EdBrushWeight, AtAndBeyondTheRadii) {
    struct Case {
        float r, ri, ro, want;
    } cases[] = {
        {0, 1, 2, 1},
        {0.5f, 1, 2, 1},
        {1, 1, 2, 1},
        {1.5f, 1, 2, 0.5f},
        {2, 1, 2, 0},
        {3, 1, 2, 0},
        {0, 0, 2, 1},
        {1, 0, 2, 0.5f},
        {1.99f, 2, 2, 1},
        {2, 2, 2, 0},
        {1.25f, 1, 2, 2 * 0.015625f - 3 * 0.0625f + 1},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(ed_brush_weight(c.r, c.ri, c.ro), c.want)
            << c.r << " " << c.ri << " " << c.ro;
}

TEST_F(EdField, RaiseHeldStillRaisesTheCentreByExactlyTheAmount) {
    make(3, tilted);
    float before = h(8, 8);
    stroke(8, 8, 300);
    EXPECT_EQ(h(8, 8), before + 8.0f);
    // Ro = 64 px * 0.08 ft = 5.12 ft; the point at 6 ft is untouched.
    EXPECT_EQ(h(14, 8), tilted(14, 8));
    EXPECT_GT(h(12, 8), tilted(12, 8)); // inside Ro, beyond Ri
    EXPECT_LT(h(12, 8), tilted(12, 8) + 8.0f);
    EXPECT_EQ(t->heights_modified, 1);
    float top = t->heights[0];
    for (int32_t k = 0; k < U * U; k++)
        top = std::fmax(top, t->heights[k]);
    EXPECT_EQ(t->max_height, top);
    stroke(8, 8, 40); // a second stroke builds on the commit of the first
    EXPECT_EQ(h(8, 8), before + 16.0f);
    set_mode(ED_LOWER);
    stroke(8, 8, 100);
    EXPECT_EQ(h(8, 8), before + 8.0f);
}

TEST_F(EdField, SubModesAndFocusOne) {
    make(3, flat0);
    ed_panel.submode.current = ED_RAISE_ONLY;
    set_mode(ED_LOWER);
    stroke(8, 8, 64);
    for (int32_t k = 0; k < U * U; k++)
        ASSERT_EQ(t->heights[k], 0.0f);
    // Lower Only: a stronger raise over an uncommitted raise writes h0 back.
    ed_panel.submode.current = ED_ASSIGN;
    set_mode(ED_RAISE);
    ed_brush_step(8, 8);
    EXPECT_EQ(h(8, 8), 8.0f);
    ed_panel.submode.current = ED_LOWER_ONLY;
    ed_panel.strength.value = 4;
    ed_brush_step(8, 8);
    EXPECT_EQ(h(8, 8), 0.0f);
    EXPECT_EQ(h(10, 8), 0.0f);
    // Focus 1: flat inside Ro, hard edge.
    ed_panel.submode.current = ED_ASSIGN;
    ed_panel.strength.value = 0;
    ed_panel.focus.value = 1;
    ed_commit();
    ed_brush_step(8, 8);
    EXPECT_EQ(h(13, 8), 1.0f); // 5 ft < Ro
    EXPECT_EQ(h(12, 11), 1.0f);
    EXPECT_EQ(h(12, 12), 0.0f); // 5.66 ft >= Ro
    EXPECT_EQ(ed_state.status, std::string("Update needed!"));
}

TEST_F(EdField, GradientStepLimitReachesTheTargetAfterThirtyTwoApplications) {
    make(3, flat0);
    ed_gradient_new();
    Gradient *g = ed_selected_gradient();
    g->x0 = 0;
    g->z0 = 8;
    g->x1 = 16;
    g->z1 = 8;
    g->profile.count = g->seg_types.count = 0;
    ASSERT_TRUE(ed_gradient_append(g, 0, 32, ED_SEG_LINE));
    ed_panel.strength.value = -5;
    ed_panel.focus.value = 1;
    set_mode(ED_LINEAR_PAINT);
    for (int k = 1; k <= 40; k++) {
        ed_brush_step(8, 8);
        float want = float(k < 32 ? k : 32);
        ASSERT_EQ(h(8, 8), want) << k;
    }
    // Strokes in the gradient modes do not commit: the working copy stays.
    EXPECT_EQ(w(8, 8), 0.0f);
}

TEST_F(EdField, SmudgeWaitsForOneFootOfMotion) {
    make(3, tilted);
    set_mode(ED_SMUDGE);
    ed_panel.strength.value = 2;
    ed_state.smudge_point[0] = 8;
    ed_state.smudge_point[1] = 8;
    ed_brush_step(8.5f, 8);
    EXPECT_EQ(ed_state.smudge_point[0], 8.0f);
    for (int32_t k = 0; k < U * U; k++)
        ASSERT_EQ(t->heights[k], tilted(k % U, k / U));
    ed_brush_step(10.5f, 8);
    EXPECT_FLOAT_EQ(ed_state.smudge_point[0], 9.5f);
    EXPECT_FLOAT_EQ(ed_state.smudge_point[1], 8.0f);
    // The mean of the plane at t = 0, 0.5, ... 3.5 ft back along -x.
    EXPECT_FLOAT_EQ(h(10, 8), tilted(10, 8) - 0.25f * 1.75f);
}

TEST_F(EdField, SamplerTrianglesOnEvenAndOddBlocks) {
    make(3, rough);
    const int32_t n = 3;
    // Level n - 1: blocks of 2. Block (0,0) is even, block (2,0) odd.
    auto W = [&](int32_t j, int32_t i) { return w(j, i); };
    struct Case {
        int32_t j, i;
        float want;
    } cases[] = {
        {0, 0, W(0, 0)},
        {1, 0, (W(0, 0) + W(2, 0)) / 2}, // even, v <= u
        {1, 1, (W(0, 0) + W(2, 2)) / 2}, // on the diagonal
        {0, 1, (W(0, 0) + W(0, 2)) / 2}, // even, v > u
        {3, 0, (W(2, 0) + W(4, 0)) / 2}, // odd, u + v <= d
        {3, 1, (W(4, 0) + W(2, 2)) / 2}, // odd, on its diagonal
        {2, 1, (W(2, 0) + W(2, 2)) / 2}, // odd, left edge
        {16, 16, W(16, 16)},             // last corner
    };
    for (const Case &c : cases)
        EXPECT_NEAR(ed_sample_level_grid(t, n - 1, c.j, c.i), c.want, 1e-5f) << c.j << "," << c.i;
    // Odd block, u + v > d: plane through (4,2), (2,2), (4,0) at (3.5, 1.5).
    float x = 3.5f, z = 1.5f;
    float want = W(4, 2) + (W(2, 2) - W(4, 2)) * 0.25f + (W(4, 0) - W(4, 2)) * 0.25f;
    EXPECT_NEAR(ed_sample_level_world(t, n - 1, x, z), want, 1e-5f);
    // At the full level the sampler is the drawn mesh.
    for (float zz = 0.1f; zz < 16; zz += 0.7f)
        for (float xx = 0.05f; xx < 16; xx += 0.55f)
            ASSERT_NEAR(ed_sample_level_world(t, n, xx, zz), terrain_height_at(t, xx, zz), 1e-4f)
                << xx << "," << zz;
    // Level 0: blocks of 2^n; beyond the last row and column the corners clamp.
    EXPECT_NEAR(ed_sample_level_grid(t, 0, 4, 0), (W(0, 0) + W(8, 0)) / 2, 1e-4f);
    EXPECT_NEAR(ed_sample_level_grid(t, 0, 16, 4), (W(16, 0) + W(16, 8)) / 2, 1e-4f);
}

TEST_F(EdField, SmoothCarriedSumMatchesTheBruteForceMeanWithClampedEdges) {
    make(4, rough);
    set_mode(ED_SMOOTH);
    ed_panel.strength.value = std::log2(3.0); // Y = 3 cells
    ed_panel.focus.value = 1;
    std::vector<float> before(t->heights, t->heights + size_t(U) * U);
    ed_brush_step(1, 1); // near the corner: the disc is clamped
    float ro = float(ed_panel.radius.value) * t->extent / (2.0f * WIN);
    int checked = 0;
    for (int32_t i = 0; i < U; i++)
        for (int32_t j = 0; j < U; j++) {
            float r = std::hypot(float(j) - 1, float(i) - 1);
            double sum = 0;
            int count = 0;
            for (int m = -2; m <= 2; m++) {
                int k = int(std::floor(std::sqrt(9.0 - m * m)));
                for (int c = -k; c <= k; c++, count++) {
                    int jj = std::clamp(j + c, 0, U - 1), ii = std::clamp(i + m, 0, U - 1);
                    sum += before[size_t(ii) * U + jj];
                }
            }
            float mean = float(sum / count);
            if (r >= ro) {
                ASSERT_EQ(h(j, i), before[size_t(i) * U + j]);
            } else if (mean != before[size_t(i) * U + j]) {
                ASSERT_NEAR(h(j, i), mean, 1e-4f) << j << "," << i;
                checked++;
            }
        }
    EXPECT_GT(checked, 20);
}

TEST_F(EdField, SnapBlocksAreClampedAndPlanar) {
    make(3, rough);
    set_mode(ED_SNAP);
    ed_panel.strength.value = 2; // A = 4: blocks of 4 cells, level n - 2
    ed_snap_step(5.5f, 6.2f);
    for (int32_t i = 4; i <= 8; i++)
        for (int32_t j = 4; j <= 8; j++)
            ASSERT_NEAR(h(j, i), ed_sample_level_grid(t, 1, j, i), 1e-5f);
    EXPECT_EQ(h(9, 4), rough(9, 4));
    EXPECT_EQ(h(3, 4), rough(3, 4));
    // Planar: the middle of the block's diagonal is the corners' mean.
    EXPECT_NEAR(h(6, 6), (w(4, 4) + w(8, 8)) / 2, 1e-5f);
    // Far beyond the field: the level is clamped to 0 and the block to the grid.
    ed_commit();
    ed_panel.strength.value = 5;
    ed_snap_step(-100, -100);
    EXPECT_NEAR(h(4, 0), ed_sample_level_grid(t, 0, 4, 0), 1e-5f);
    EXPECT_TRUE(std::isfinite(h(16, 16)));
    // Strength below log2(cell size): level n rewrites the committed heights.
    ed_commit();
    std::vector<float> now(t->heights, t->heights + size_t(U) * U);
    ed_panel.strength.value = -1;
    ed_snap_step(3, 3);
    for (int32_t k = 0; k < U * U; k++)
        ASSERT_EQ(t->heights[k], now[size_t(k)]);
    ed_snap_step(NAN, 3);
    ed_brush_step(NAN, NAN);
    for (int32_t k = 0; k < U * U; k++)
        ASSERT_TRUE(std::isfinite(t->heights[k]));
}

TEST_F(EdField, LockedTerrainIsNotChanged) {
    make(3, flat0);
    t->deform_locked = 1;
    stroke(8, 8, 64);
    set_mode(ED_SNAP);
    ed_snap_step(8, 8);
    for (int32_t k = 0; k < U * U; k++)
        ASSERT_EQ(t->heights[k], 0.0f);
    EXPECT_EQ(t->heights_modified, 0);
}

// Profile (0,0) C, (10,10) C, (20,0) L, (30,5) L.
void shaped_profile(Gradient *g) {
    g->profile.count = g->seg_types.count = 0;
    ed_gradient_append(g, 0, 0, ED_SEG_CURVE);
    ed_gradient_append(g, 10, 10, ED_SEG_CURVE);
    ed_gradient_append(g, 20, 0, ED_SEG_LINE);
    ed_gradient_append(g, 30, 5, ED_SEG_LINE);
}

TEST_F(EdField, HermiteAndProfileValues) {
    make(3, flat0);
    EXPECT_EQ(ed_gradient_profile_at(5), 0.0f); // nothing selected
    ed_gradient_new();
    shaped_profile(ed_selected_gradient());
    struct Case {
        float s, want;
    } profile[] = {{-5, 0}, {0, 0},  {10, 10},   {25, 2.5f},
                   {30, 5}, {35, 5}, {5, 6.25f}, {15, 0 /* set below */}};
    EXPECT_FLOAT_EQ(ed_gradient_tangent(0), 1.0f);
    EXPECT_FLOAT_EQ(ed_gradient_tangent(1), 0.0f); // mean of 1 and -1
    EXPECT_FLOAT_EQ(ed_gradient_tangent(2), 0.5f); // segment 2 is a Line
    EXPECT_FLOAT_EQ(ed_gradient_tangent(3), 0.5f);
    EXPECT_FLOAT_EQ(ed_gradient_hermite(0, 0.5f), 6.25f);
    EXPECT_FLOAT_EQ(ed_gradient_hermite(3, 0.5f), 5.0f);
    // Segment 1 (Curve): m0 = 0, m1 = -10 * ... tangent(2) = 0.5 -> m1 = 5, dh = -10.
    float m0 = 0, m1 = 5, dh = -10, tt = 0.5f;
    profile[7].want =
        10 + m0 * tt + (3 * dh - 2 * m0 - m1) * tt * tt + (m0 + m1 - 2 * dh) * tt * tt * tt;
    for (const Case &c : profile)
        EXPECT_FLOAT_EQ(ed_gradient_profile_at(c.s), c.want) << c.s;
    // One point: flat with slope 0; a point not beyond the last is dropped.
    Gradient *g = ed_selected_gradient();
    g->profile.count = g->seg_types.count = 0;
    EXPECT_TRUE(ed_gradient_append(g, 4, 2, ED_SEG_CURVE));
    EXPECT_FALSE(ed_gradient_append(g, 4, 7, ED_SEG_CURVE));
    EXPECT_FALSE(ed_gradient_append(g, 1, 7, ED_SEG_CURVE));
    EXPECT_FALSE(ed_gradient_append(g, 9, NAN, ED_SEG_CURVE));
    EXPECT_EQ(g->profile.count, 1);
    EXPECT_EQ(ed_gradient_tangent(0), 0.0f);
    EXPECT_EQ(ed_gradient_profile_at(-3), 2.0f);
    EXPECT_EQ(ed_gradient_profile_at(9), 2.0f);
    EXPECT_EQ(ed_gradient_hermite(0, 0.5f), 2.0f);
}

TEST_F(EdField, LinearAndRadialHeights) {
    make(3, flat0);
    ed_gradient_new();
    Gradient *g = ed_selected_gradient();
    g->x0 = 10, g->z0 = 10, g->x1 = 20, g->z1 = 10;
    g->profile.count = g->seg_types.count = 0;
    ed_gradient_append(g, 0, 0, ED_SEG_LINE);
    ed_gradient_append(g, 5, 5, ED_SEG_LINE);
    ed_gradient_append(g, 10, 6, ED_SEG_LINE);
    struct Case {
        float x, z, linear, radial;
    } cases[] = {
        {12, 10, 2, 2},   {12, 50, 2, 0 /* set below */},
        {10, 13, 0, 3},   {0, 14, 0, 4},
        {-500, 14, 0, 4}, {40, 10, 6, 6},
        {5, 10, 0, 0},    {13, 14, 3, 5},
    };
    cases[1].radial = ed_gradient_profile_at(std::hypot(2.0f, 40.0f));
    for (const Case &c : cases) {
        EXPECT_FLOAT_EQ(ed_gradient_linear_height(c.x, c.z), c.linear) << c.x << "," << c.z;
        EXPECT_FLOAT_EQ(ed_gradient_radial_height(c.x, c.z), c.radial) << c.x << "," << c.z;
    }
    // Behind the start at 10 ft from the axis: the profile at 10 however far.
    EXPECT_FLOAT_EQ(ed_gradient_radial_height(-1000, 20), 6.0f);
    // A gradient of no length evaluates to 0.
    g->x1 = g->x0;
    g->z1 = g->z0;
    EXPECT_EQ(ed_gradient_linear_height(12, 10), 0.0f);
    EXPECT_EQ(ed_gradient_radial_height(12, 10), 0.0f);
}

TEST_F(EdField, PlacementFlatVersusShaped) {
    make(6, flat0); // extent 128: pick radius 0.64 ft
    ed_gradient_new();
    Gradient *g = ed_selected_gradient();
    EXPECT_EQ(g->x0, 64.0f);
    EXPECT_EQ(g->x1, 114.0f);
    EXPECT_EQ(g->z1, 64.0f);
    ASSERT_EQ(g->profile.count, 2);
    set_mode(ED_PLACEMENT);
    // Flat: the end follows the cursor and the release flattens to the new length.
    ed_placement_press(114.2f, 64.1f);
    EXPECT_EQ(ed_state.drag_state, 2);
    ed_placement_drag(64, 64); // onto the start: no direction, the end stays
    EXPECT_EQ(g->x1, 114.0f);
    ed_placement_drag(64, 144);
    ed_placement_release();
    ASSERT_EQ(g->profile.count, 2);
    EXPECT_FLOAT_EQ(static_cast<ProfilePoint *>(util_grow_at(&g->profile, 1))->distance, 80.0f);
    EXPECT_EQ(static_cast<ProfilePoint *>(util_grow_at(&g->profile, 1))->height, 0.0f);
    // Shaped: the end only turns, keeping the last point's distance.
    static_cast<ProfilePoint *>(util_grow_at(&g->profile, 1))->height = 3;
    ed_placement_press(64, 144);
    ed_placement_drag(164, 64);
    EXPECT_FLOAT_EQ(g->x1, 144.0f);
    EXPECT_FLOAT_EQ(g->z1, 64.0f);
    // Dragging the start of a shaped gradient moves it whole.
    ed_placement_press(64, 64);
    EXPECT_EQ(ed_state.drag_state, 1);
    ed_placement_drag(60, 70);
    EXPECT_FLOAT_EQ(g->x1, 140.0f);
    EXPECT_FLOAT_EQ(g->z1, 70.0f);
    // A press away from every end selects nothing new.
    ed_gradient_new();
    ed_placement_press(140, 70);
    EXPECT_EQ(ed_state.selected_gradient, 0);
}

TEST_F(EdField, GradientEditGranularityInsertAndDeletion) {
    make(6, flat0);
    ed_gradient_new(); // (64,64)-(114,64), points (0,0), (50,0)
    Gradient *g = ed_selected_gradient();
    set_mode(ED_GRADIENT_EDIT);
    ed_gradient_edit_click(64 + 20, 64 - 1); // between the points: inserted
    ASSERT_EQ(g->profile.count, 3);
    EXPECT_EQ(ed_state.selected_point, 1);
    EXPECT_EQ(ed_state.drag_state, 1);
    ed_panel.granularity.value = 0.5;
    ed_gradient_edit_drag(64 + 7.3f, 64 - 2.2f);
    const ProfilePoint *p = static_cast<const ProfilePoint *>(util_grow_at(&g->profile, 1));
    EXPECT_EQ(p->distance, 7.5f);
    EXPECT_EQ(p->height, 2.0f);
    // The end point takes only the height.
    ed_gradient_edit_click(114, 64);
    EXPECT_EQ(ed_state.selected_point, 2);
    ed_gradient_edit_drag(120, 60);
    p = static_cast<const ProfilePoint *>(util_grow_at(&g->profile, 2));
    EXPECT_EQ(p->distance, 50.0f);
    EXPECT_EQ(p->height, 4.0f);
    // Dragged past its right neighbour, an inner point is deleted.
    ed_gradient_edit_click(64 + 7.5f, 64 - 2);
    EXPECT_EQ(ed_state.selected_point, 1);
    ed_gradient_edit_drag(64 + 60, 64);
    EXPECT_EQ(g->profile.count, 2);
    EXPECT_EQ(g->seg_types.count, 2);
    EXPECT_EQ(ed_state.selected_point, -1);
    EXPECT_EQ(ed_state.drag_state, 0);
}

TEST_F(EdField, CopySetFromTerrainAndFlatten) {
    make(6, flat0);
    ed_gradient_copy();
    EXPECT_STREQ(ed_state.status, "No gradient selected");
    ed_gradient_new();
    shaped_profile(ed_selected_gradient());
    ed_gradient_copy();
    ASSERT_EQ(ed_state.gradients.count, 2);
    Gradient *c = ed_selected_gradient();
    EXPECT_EQ(c->x0, 64.0f);
    EXPECT_EQ(c->z0, 54.0f);
    EXPECT_EQ(c->x1, 114.0f);
    EXPECT_EQ(c->profile.count, 4);
    // A gradient of no length is still offset.
    c->x1 = c->x0;
    c->z1 = c->z0;
    ed_gradient_copy();
    EXPECT_EQ(ed_selected_gradient()->z0, 44.0f);
    // On flat ground: two points joined by a Line.
    ed_gradient_new();
    ed_gradient_set_from_terrain();
    Gradient *g = ed_selected_gradient();
    ASSERT_EQ(g->profile.count, 2);
    EXPECT_EQ(*static_cast<uint8_t *>(util_grow_at(&g->seg_types, 0)), ED_SEG_LINE);
    EXPECT_EQ(static_cast<ProfilePoint *>(util_grow_at(&g->profile, 1))->distance, 50.0f);
    ed_gradient_flatten();
    EXPECT_EQ(g->profile.count, 2);
}

TEST_F(EdField, UndoRing) {
    make(3, flat0);
    ed_key(8, 1);
    EXPECT_STREQ(ed_state.status, "No more undo levels!");
    for (int k = 1; k <= 9; k++) {
        ed_panel.strength.value = 0;
        stroke(8, 8, 1);
        ASSERT_EQ(h(8, 8), float(k));
    }
    EXPECT_EQ(ed_state.undo_count, ED_UNDO_LEVELS);
    for (int k = 1; k <= 7; k++) {
        ed_key(8, 1);
        EXPECT_STREQ(ed_state.status, "Undo!");
        ASSERT_EQ(h(8, 8), float(9 - k));
        ASSERT_EQ(w(8, 8), float(9 - k));
    }
    ed_key(8, 1);
    EXPECT_STREQ(ed_state.status, "No more undo levels!");
    EXPECT_EQ(h(8, 8), 2.0f);
}

TEST_F(EdField, KeysZoomModesAndPanel) {
    make(3, flat0);
    ed_set_input(WIN - 10, 50, WIN, WIN); // over the map, away from the panel
    EXPECT_EQ(ed_key(9, 1), 0);           // Tab is never consumed
    for (int k = 0; k < 30; k++)
        ed_key('=', 1);
    EXPECT_EQ(ed_panel.zoom.value, 16.0);
    for (int k = 0; k < 60; k++)
        ed_key('-', 1);
    EXPECT_EQ(ed_panel.zoom.value, -3.0);
    for (int k = 0; k < 30; k++)
        ed_key(']', 1);
    EXPECT_EQ(ed_panel.strength.value, 5.0);
    ed_key('3', 1);
    EXPECT_EQ(ed_state.mode, ED_LINEAR_PAINT);
    EXPECT_STREQ(ed_state.status, "OK"); // the mode change committed
    ed_key('3', 1);
    EXPECT_STREQ(ed_state.status, "Pressed 0x33 ('3')"); // same mode: no commit
    ed_key(KEY_RIGHT, 1);
    EXPECT_FLOAT_EQ(ed_state.view_centre[0], 8.0f + 16.0f / 0.125f * 0.25f);
    EXPECT_EQ(ed_key('z', 1), 0);
    // A field that is no listed track is neither saved nor exported.
    EXPECT_EQ(ed_key('p', 1), 1);
    EXPECT_STREQ(ed_state.status, "This track can't be saved!");
    // A key over a panel slider goes to the slider.
    ed_layout_panel();
    const WidgetRect &r = ed_panel.strength.rect;
    ASSERT_GE(r.x0, 0);
    ed_set_input((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, WIN, WIN);
    ed_panel.strength.value = 1;
    EXPECT_EQ(ed_key(KEY_LEFT, 1), 1);
    EXPECT_EQ(ed_panel.strength.value, 0.75);
    // A click on the panel background starts no stroke and is not consumed.
    ed_set_input(ed_panel.dummy.rect.x1 - 2, WIN - 2, WIN, WIN);
    EXPECT_EQ(ed_key(KEY_LEFT_BUTTON, 1), 0);
    EXPECT_EQ(ed_state.left_state, ED_W_DUMMY + ED_WIDGET_HELD);
    ed_key(KEY_LEFT_BUTTON, 0);
    // A click on a mode button selects its mode.
    const WidgetRect &b = ed_panel.modes[ED_LOWER].rect;
    ed_set_input((b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2, WIN, WIN);
    ed_key(KEY_LEFT_BUTTON, 1);
    ed_key(KEY_LEFT_BUTTON, 0);
    EXPECT_EQ(ed_state.mode, ED_LOWER);
}

TEST(EdScreen, ScreenToWorld) {
    Terrain *t = new Terrain();
    std::memset(t, 0, sizeof *t);
    t->extent = 1024;
    ed_state.terrain = t;
    ed_state.view_centre[0] = ed_state.view_centre[1] = 512;
    ed_state.window_width = 1024;
    ed_state.window_height = 768;
    ed_panel.zoom.value = 1;
    float c[2];
    ed_screen_to_world(512, 384, c);
    EXPECT_EQ(c[0], 512.0f);
    EXPECT_EQ(c[1], 512.0f);
    ed_screen_to_world(512 + 768, 0, c);
    EXPECT_EQ(c[0], 1024.0f);
    EXPECT_EQ(c[1], 256.0f);
    ed_state.terrain = nullptr;
    delete t;
}

// Reads text as an "edinfo" file into a fresh editor on a small field.
class EdInfo : public EdField {
  protected:
    void read(const std::string &text) {
        ed_gradients_free();
        Stream *s = fs_open_memory(text.data(), text.size(), 0);
        ed_read_edinfo(s);
        fs_fclose(s);
    }
    Gradient *at(int32_t i) {
        return static_cast<Gradient *>(util_grow_at(&ed_state.gradients, i));
    }
};

TEST_F(EdInfo, ReaderCases) {
    make(3, flat0);
    struct Case {
        const char *text;
        int gradients;
        int points_of_last;
    } cases[] = {
        {"add_point 1 10 2\nadd_gradient 1 2 3 4\n", 1, 0},
        {"add_gradientx 1 2 3 4\n", 0, 0},
        {"add_gradient 1 2 3\n", 0, 0},
        {"  \tadd_gradient 1 2 3 4\nadd_point 1 0 0\nadd_point 0 5 1\n", 1, 2},
        {"add_gradient 1 2 3 4\nadd_point 1 5 0\nadd_point 1 5 1\nadd_point 1 2 1\n", 1, 1},
        {"add_gradient nan 2 3 4\nadd_gradient 1 2 inf 4\n", 0, 0},
        {"add_gradient 1 2 3 4\nadd_point 1 nan 0\nadd_point 99999999999999999999 1 1\n", 1, 0},
        {"add_gradient 0 0 0 0\nadd_point 1 0 3\n", 1, 1},
        {"add_gradient 1 2 3 4\nadd_gradient 5 6 7 8\nadd_point 7 1 1\n#x\n\n", 2, 1},
        {"add_point\nadd_gradient\n", 0, 0},
    };
    for (const Case &c : cases) {
        read(c.text);
        ASSERT_EQ(ed_state.gradients.count, c.gradients) << c.text;
        if (c.gradients) {
            EXPECT_EQ(ed_state.selected_gradient, c.gradients - 1);
            EXPECT_EQ(at(c.gradients - 1)->profile.count, c.points_of_last) << c.text;
            for (float s = -5; s < 30; s += 0.5f) {
                ASSERT_TRUE(std::isfinite(ed_gradient_linear_height(s, s))) << c.text;
                ASSERT_TRUE(std::isfinite(ed_gradient_radial_height(s, -s))) << c.text;
            }
        }
    }
    // A curve towards a point at the end of the float range stays finite.
    read("add_gradient 1 2 30 4\nadd_point 2 0 0\nadd_point 1 1 0\nadd_point 1 2 30\n"
         "add_point 1 2e38 1\n");
    for (float s : {1.5f, 3.0f, 1e30f, 1e37f, 1.5e38f})
        EXPECT_TRUE(std::isfinite(ed_gradient_profile_at(s))) << s;
    read("add_gradient 0 0 0 0\nadd_point 1 0 3\n");
    EXPECT_EQ(ed_gradient_linear_height(1, 1), 0.0f); // degenerate
    read("add_gradient 0 0 10 0\nadd_point 1 4 3\n");
    EXPECT_EQ(ed_gradient_linear_height(1, 1), 3.0f); // one point: flat
    read("add_gradient 1 2 3 4\nadd_point 7 1 1\nadd_point 1 2 1\n");
    EXPECT_EQ(*static_cast<uint8_t *>(util_grow_at(&at(0)->seg_types, 0)), ED_SEG_LINE);
    EXPECT_EQ(*static_cast<uint8_t *>(util_grow_at(&at(0)->seg_types, 1)), ED_SEG_CURVE);
}

// A home folder for the writer.
class EdInfoFile : public EdInfo {
  protected:
    std::string root;
    void SetUp() override {
        root = test_make_temp_dir("qv_ed_test_");
        ASSERT_FALSE(root.empty());
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        fs_reset();
    }
    void TearDown() override {
        EdInfo::TearDown();
        track_folder = nullptr;
        fs_reset();
        test_remove_tree(root);
    }
};

TEST_F(EdInfoFile, WriteReadWriteIsIdentical) {
    make(6, flat0);
    track_folder = "tracks/t";
    ed_gradient_new();
    ASSERT_EQ(ed_write_edinfo(), 1);
    std::string path = root + "/xdg/Quorvel/tracks/t/edinfo";
    std::string first = test_read_file(path, "<missing>");
    EXPECT_EQ(first, "add_gradient 64.000000 64.000000 114.000000 64.000000\n"
                     "add_point 0 0.000000 0.000000\n"
                     "add_point 0 50.000000 0.000000\n");
    ed_gradient_new();
    shaped_profile(ed_selected_gradient());
    Gradient *g = ed_selected_gradient();
    g->x0 = 1.0f / 3.0f;
    ASSERT_EQ(ed_write_edinfo(), 1);
    std::string second = test_read_file(path, "<missing>");
    read(second);
    ASSERT_EQ(ed_state.gradients.count, 2);
    ASSERT_EQ(ed_write_edinfo(), 1);
    EXPECT_EQ(test_read_file(path, "<missing>"), second);
    EXPECT_NE(second.find("add_point 1 10.000000 10.000000\n"), std::string::npos);
    EXPECT_NE(second.find("add_gradient 0.333333 64.000000"), std::string::npos);
}

} // namespace

// ---- the editor screen ----

namespace {

// The widgets only some modes show, by focus index, and their rectangles.
const int32_t mode_widgets[] = {ED_W_SPACING,          ED_W_HEIGHT,        ED_W_NEW_GRADIENT,
                                ED_W_COPY_GRADIENT,    ED_W_SEGMENT_TYPE,  ED_W_GRANULARITY,
                                ED_W_SET_FROM_TERRAIN, ED_W_FLATTEN,       ED_W_SET_SWITCH,
                                ED_W_CLEAR_SWITCH,     ED_W_TILE,          ED_W_DECAL_SPACING,
                                ED_W_ORIENTATION,      ED_W_HIDE_DIFFERENT};

const WidgetRect &rect_of(int32_t index) {
    EdPanel &P = ed_panel;
    if (index < ED_MODE_COUNT)
        return P.modes[index].rect;
    switch (index) {
    case ED_W_SUBMODE:
        return P.submode.rect;
    case ED_W_SAVE:
        return P.save.rect;
    case ED_W_ZOOM:
        return P.zoom.rect;
    case ED_W_STRENGTH:
        return P.strength.rect;
    case ED_W_FOCUS:
        return P.focus.rect;
    case ED_W_RADIUS:
        return P.radius.rect;
    case ED_W_SPACING:
        return P.spacing.rect;
    case ED_W_HEIGHT:
        return P.height.rect;
    case ED_W_NEW_GRADIENT:
        return P.new_gradient.rect;
    case ED_W_COPY_GRADIENT:
        return P.copy_gradient.rect;
    case ED_W_SEGMENT_TYPE:
        return P.segment_type.rect;
    case ED_W_GRANULARITY:
        return P.granularity.rect;
    case ED_W_SET_FROM_TERRAIN:
        return P.set_from_terrain.rect;
    case ED_W_FLATTEN:
        return P.flatten.rect;
    case ED_W_SET_SWITCH:
        return P.set_switch.rect;
    case ED_W_CLEAR_SWITCH:
        return P.clear_switch.rect;
    case ED_W_TILE:
        return P.tile.rect;
    case ED_W_DECAL_SPACING:
        return P.decal_spacing.rect;
    case ED_W_ORIENTATION:
        return P.orientation.rect;
    case ED_W_HIDE_DIFFERENT:
        return P.hide_different.rect;
    default:
        return P.dummy.rect;
    }
}

bool is_hidden(const WidgetRect &r) {
    return r.x0 == -1 && r.y0 == -1 && r.x1 == -1 && r.y1 == -1;
}

std::vector<std::string> texts_of(const WidgetDrawLog &log) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < log.count; i++)
        if (log.items[i].kind == WIDGET_DRAW_TEXT)
            out.push_back(log.items[i].text);
    return out;
}

bool has_text(const std::vector<std::string> &texts, const std::string &t) {
    for (const std::string &x : texts)
        if (x == t)
            return true;
    return false;
}

// Draws the panel into a log and returns its texts.
struct PanelLog {
    std::vector<WidgetDrawItem> items = std::vector<WidgetDrawItem>(2000);
    WidgetDrawLog log = {nullptr, 0, 0, 0};
    std::vector<std::string> draw() {
        log = {items.data(), int32_t(items.size()), 0, 0};
        widget_record(&log);
        ed_draw_panel();
        widget_record(nullptr);
        EXPECT_EQ(log.dropped, 0);
        return texts_of(log);
    }
};

} // namespace

TEST_F(EdField, HiddenWidgetsPerModeCannotBeHit) {
    make(3, flat0);
    struct Case {
        EdMode mode;
        std::vector<int32_t> shown; // of the mode widgets
    } cases[] = {
        {ED_RAISE, {}},
        {ED_LOWER, {}},
        {ED_SMOOTH, {}},
        {ED_SMUDGE, {}},
        {ED_SNAP, {}},
        {ED_LINEAR_PAINT, {}},
        {ED_LINEAR_ADD, {}},
        {ED_RADIAL_PAINT, {}},
        {ED_RADIAL_ADD, {}},
        {ED_PLACEMENT, {ED_W_NEW_GRADIENT, ED_W_COPY_GRADIENT}},
        {ED_GRADIENT_EDIT,
         {ED_W_SEGMENT_TYPE, ED_W_GRANULARITY, ED_W_SET_FROM_TERRAIN, ED_W_FLATTEN}},
        {ED_TIMING_GATE, {ED_W_SET_SWITCH, ED_W_CLEAR_SWITCH}},
        {ED_BILLBOARDS, {ED_W_SPACING, ED_W_HEIGHT}},
        {ED_STATUES, {}},
        {ED_TILEMAP, {ED_W_TILE}},
        {ED_DECALS, {ED_W_DECAL_SPACING, ED_W_ORIENTATION, ED_W_HIDE_DIFFERENT}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        set_mode(c.mode);
        // Every widget is laid out or hidden, never both, also after a draw.
        for (int pass = 0; pass < 2; pass++) {
            if (pass) {
                PanelLog log;
                log.draw();
            }
            for (int32_t w : mode_widgets) {
                bool shown = false;
                for (int32_t s : c.shown)
                    shown = shown || s == w;
                EXPECT_EQ(is_hidden(rect_of(w)), !shown) << "widget " << w;
            }
            for (int32_t w = 0; w <= ED_W_RADIUS; w++)
                EXPECT_FALSE(is_hidden(rect_of(w))) << "widget " << w;
        }
        // The panel sits at the left edge: everything it shows lies in the
        // dummy rectangle, which spans the window height.
        const WidgetRect &d = ed_panel.dummy.rect;
        EXPECT_EQ(d.x0, 0);
        EXPECT_EQ(d.y0, 0);
        EXPECT_EQ(d.x1, WIN * 21 / 64);
        EXPECT_EQ(d.y1, WIN);
        // No pixel of the window focuses a hidden widget; the panel's
        // background focuses the dummy widget, the map nothing.
        for (int32_t y = 0; y < WIN; y += 2)
            for (int32_t x = 0; x < WIN; x += 2) {
                ed_set_input(x, y, WIN, WIN);
                ed_update();
                int32_t f = ed_state.focus;
                if (f < 0) {
                    ASSERT_TRUE(x >= d.x1 || x == 0 || y == 0) << x << " " << y;
                    continue;
                }
                ASSERT_LT(x, d.x1 + 1);
                ASSERT_FALSE(is_hidden(rect_of(f))) << "widget " << f << " at " << x << " " << y;
            }
    }
}

TEST_F(EdField, SwitchPointReadoutCounts) {
    make(3, flat0);
    int32_t *saved = gate_sequence;
    int32_t saved_first = first_lap_gates, saved_lap = lap_gates;
    struct Case {
        std::vector<int32_t> sequence;
        int32_t first;
        int32_t gate;
        const char *text;
    } cases[] = {
        {{0, 1, 2, 1, 2}, 2, 1, "Switch Point: Yes"},       // plain twice
        {{0, 100001, 2, 100001}, 2, 1, "Switch Point: No"}, // flagged only
        {{0, 1, 2, 100001}, 2, 1, "Switch Point: Mixed"},   // one of each
        {{0, 100001, 2, 1}, 2, 1, "Switch Point: Mixed"},   // across the parts
        {{0, 2, 0, 2}, 2, 1, "Gate not referenced"},        // not in the sequence
        {{}, 0, 0, "Gate not referenced"},                  // no sequence
        {{100000, 0}, 1, 0, "Switch Point: Mixed"},         // gate 0 flagged and plain
        {{1, 100001, 1}, 3, 1, "Switch Point: Mixed"},      // first lap only
        {{5}, 0, 5, "Switch Point: Yes"},                   // laps only
        {{100005}, 0, 5, "Switch Point: No"},
    };
    PanelLog log;
    set_mode(ED_TIMING_GATE);
    for (const Case &c : cases) {
        std::vector<int32_t> seq = c.sequence;
        gate_sequence = seq.empty() ? nullptr : seq.data();
        first_lap_gates = c.first;
        lap_gates = int32_t(seq.size()) - c.first;
        ed_state.selected_gate = c.gate;
        EXPECT_STREQ(ed_gate_switch_text(c.gate), c.text);
        EXPECT_TRUE(has_text(log.draw(), c.text)) << c.text;
    }
    gate_sequence = saved;
    first_lap_gates = saved_first;
    lap_gates = saved_lap;
}

TEST_F(EdField, PanelReadoutsThroughTheDrawRecorder) {
    make(3, flat0);
    PanelLog log;
    // Zoom 1 on the 16 ft field in a 400 pixel window: 0.02 ft per pixel.
    set_mode(ED_RAISE);
    ed_set_input(WIN - 100, WIN / 2, WIN, WIN); // world (10, 8)
    ed_state.status = "OK";
    std::vector<std::string> texts = log.draw();
    EXPECT_TRUE(has_text(texts, "Actual Radius: 5.12 (2.56)"));
    EXPECT_TRUE(has_text(texts, "Actual Strength: 8.000"));
    EXPECT_TRUE(has_text(texts, "10.00 0.00 8.00"));
    EXPECT_EQ(texts.back(), "OK"); // the status line is the last row
    for (const char *absent : {"[none]", "Gate not referenced", "Set AI Switch Point"})
        EXPECT_FALSE(has_text(texts, absent)) << absent;
    // The panel: a black quad at half alpha over the window height and its
    // fading edge, the rows 1.5 units apart from the top.
    const WidgetDrawItem &back = log.items[1];
    EXPECT_EQ(back.kind, WIDGET_DRAW_QUAD);
    EXPECT_FLOAT_EQ(back.x0, 0);
    EXPECT_FLOAT_EQ(back.y0, 0);
    EXPECT_FLOAT_EQ(back.x1, 21);
    EXPECT_FLOAT_EQ(back.y1, -64);
    EXPECT_FLOAT_EQ(back.colour.a, 0.5f);
    EXPECT_EQ(back.colour.r + back.colour.g + back.colour.b, 0);
    EXPECT_FLOAT_EQ(log.items[2].x0, 21);
    EXPECT_LT(log.items[9].colour.a, log.items[2].colour.a);
    const WidgetRect &m1 = ed_panel.modes[1].rect, &m0 = ed_panel.modes[0].rect;
    EXPECT_EQ(m0.x0, int32_t(0.5f * WIN / 64));
    EXPECT_EQ(m0.y0, 0);
    EXPECT_EQ(m1.y0 - m0.y0, int32_t(1.5f * WIN / 64));
    EXPECT_EQ(m0.x1 - m0.x0, int32_t(20.5f * WIN / 64) - int32_t(0.5f * WIN / 64));
    // Focus 0.
    ed_panel.focus.value = 0;
    EXPECT_TRUE(has_text(log.draw(), "Actual Radius: 5.12 (0.00)"));
    ed_panel.focus.value = 0.5;
    // Billboards: no billboard selected.
    set_mode(ED_BILLBOARDS);
    ed_state.selected_billboard = -1;
    EXPECT_TRUE(has_text(log.draw(), "[none]"));
    // Placement: the length of the selected gradient.
    set_mode(ED_PLACEMENT);
    EXPECT_FALSE(has_text(log.draw(), "Length: 50.00"));
    ed_gradient_new();
    ASSERT_NE(ed_selected_gradient(), nullptr);
    EXPECT_TRUE(has_text(log.draw(), "Length: 50.00"));
    // Gradient Edit: slope and height of the selected point, Line and Curve.
    set_mode(ED_GRADIENT_EDIT);
    Gradient *g = ed_selected_gradient();
    g->profile.count = 0;
    g->seg_types.count = 0;
    ed_gradient_append(g, 0, 0, ED_SEG_LINE);
    ed_gradient_append(g, 10, 5, ED_SEG_LINE);
    ed_gradient_append(g, 20, 5, ED_SEG_LINE);
    ed_state.selected_point = -1;
    texts = log.draw();
    EXPECT_FALSE(has_text(texts, "Height: 5.00"));
    struct Point {
        int32_t index;
        uint8_t seg;
        const char *slope, *height;
    } points[] = {
        {0, ED_SEG_LINE, "Slope: 0.500", "Height: 0.00"},
        {1, ED_SEG_LINE, "Slope: 0.000", "Height: 5.00"},
        {2, ED_SEG_LINE, "Slope: 0.000", "Height: 5.00"},  // the last point: its segment
        {1, ED_SEG_CURVE, "Slope: 0.250", "Height: 5.00"}, // tangent between 0.5 and 0
    };
    for (const Point &pt : points) {
        static_cast<uint8_t *>(g->seg_types.data)[1] = pt.seg;
        static_cast<uint8_t *>(g->seg_types.data)[0] = pt.seg;
        ed_state.selected_point = pt.index;
        texts = log.draw();
        EXPECT_TRUE(has_text(texts, pt.slope)) << pt.index << " " << int(pt.seg);
        EXPECT_TRUE(has_text(texts, pt.height)) << pt.index;
    }
    // Hovering the panel background: focus 36 and only the current mode's
    // button is drawn lit.
    ed_set_input(ed_panel.dummy.rect.x1 - 2, WIN - 2, WIN, WIN);
    ed_update();
    EXPECT_EQ(ed_state.focus, ED_W_DUMMY);
    log.draw();
    int32_t lit = 0;
    for (int32_t i = 0; i < log.log.count; i++) {
        const WidgetDrawItem &it = log.items[i];
        if (it.kind == WIDGET_DRAW_TEXT && it.colour.r == WIDGET_FOCUSED.text.r &&
            it.colour.a == WIDGET_FOCUSED.text.a) {
            lit++;
            EXPECT_STREQ(it.text, "Gradient Edit");
        }
    }
    EXPECT_EQ(lit, 1);
}

TEST_F(EdField, PinUnit) {
    make(3, flat0);
    struct Case {
        float extent;
        double zoom;
        float M;
    } cases[] = {{2048, 8, 1}, {2048, 0, 20.48f}, {2048, 1, 10.24f}, {16, 1, 1}, {100000, 3, 125}};
    float extent = t->extent;
    for (const Case &c : cases) {
        t->extent = c.extent;
        ed_panel.zoom.value = c.zoom;
        EXPECT_FLOAT_EQ(ed_pin_unit(), c.M) << c.extent << " " << c.zoom;
    }
    t->extent = extent;
}
