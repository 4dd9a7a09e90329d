// Track editor object and surface tools on a small field: timing-gate drags
// and switch points, billboards, statues, tile painting with corners and
// decals in every orientation mode.
#include "editor/ed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "frontend/main.h"
#include "tests/support/test_support.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/lighting.h"
#include "track/objgrid.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int32_t KEY_LEFT_BUTTON = 300, KEY_RIGHT_BUTTON = 301;
// Wide enough that the panel (at either edge) covers no world point used here.
constexpr int32_t WIN = 400, WIN_W = 1000;
constexpr float PI = 3.14159265f;

float flat0(int32_t, int32_t) {
    return 0.0f;
}
float tilted(int32_t j, int32_t i) {
    return 0.25f * float(j) + 0.5f * float(i);
}

// A 64 ft field (1 ft cells) with empty object lists and a temporary home
// folder for the savers. Pick radius 0.5 ft at Zoom 1.
class EdObjects : public ::testing::Test {
  protected:
    Terrain *t = nullptr;
    int32_t U = 0;
    std::string root;

    void SetUp() override {
        root = test_make_temp_dir("qv_ed_objects_");
        ASSERT_FALSE(root.empty());
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        fs_reset();
    }
    void make(float (*height)(int32_t j, int32_t i) = flat0) {
        t = new Terrain();
        std::memset(t, 0, sizeof *t);
        t->level_count = 5;
        t->grid_size = U = 2 * 32 + 1;
        t->cell_size = 1.0f;
        t->tile_size = 2.0f;
        t->extent = 64.0f;
        t->heights = static_cast<float *>(std::malloc(size_t(U) * U * sizeof(float)));
        t->shading = static_cast<uint8_t *>(std::calloc(size_t(U) * U * 3, 1));
        t->tilemap = static_cast<uint8_t *>(std::calloc(32 * 32, 1));
        for (int32_t i = 0; i < U; i++)
            for (int32_t j = 0; j < U; j++)
                t->heights[i * U + j] = height(j, i);
        util_grow_init(&t->decals, int32_t(sizeof(Decal)));
        for (GrowArray &g : t->decal_grid)
            util_grow_init(&g, int32_t(sizeof(int32_t)));
        scene_light.sun_vector[1] = 1;
        terrain = t;
        util_grow_init(&billboard_list, int32_t(sizeof(Billboard)));
        util_grow_init(&billboard_order, int32_t(sizeof(int32_t)));
        util_grow_init(&statue_list, int32_t(sizeof(Statue)));
        objgrid_create();
        first_editable_billboard = first_editable_statue = 0;
        menu_keys[MENU_KEY_CURSOR_LEFT] = KEY_LEFT_BUTTON;
        menu_keys[MENU_KEY_CURSOR_RIGHT] = KEY_RIGHT_BUTTON;
        track_folder = "tracks/t";
        ed_set_input(WIN_W / 2, WIN / 2, WIN_W, WIN);
        ed_init(nullptr, t);
        ed_panel.zoom.value = 1;
        ed_panel.spacing.value = 1;
        ed_panel.decal_spacing.value = 0.75;
        ed_panel.orientation.current = 2;
        ed_panel.hide_different.current = 0;
        ed_panel.radius.value = 1;
    }
    void TearDown() override {
        ed_free();
        gates_free();
        for (int32_t i = 0; i < statue_list.count; i++)
            std::free(static_cast<Statue *>(util_grow_at(&statue_list, i))->shape);
        util_grow_free(&statue_list);
        util_grow_free(&billboard_list);
        util_grow_free(&billboard_order);
        objgrid_free();
        if (t) {
            util_grow_free(&t->decals);
            for (GrowArray &g : t->decal_grid)
                util_grow_free(&g);
            std::free(t->heights);
            std::free(t->shading);
            std::free(t->tilemap);
            delete t;
        }
        terrain = nullptr;
        track_folder = nullptr;
        con_clear();
        fs_reset();
        test_remove_tree(root);
    }
    // Puts the mouse on world (x, z) (nearest pixel).
    static void point_at(float x, float z) {
        const EditorState &S = ed_state;
        float scale = S.terrain->extent / std::exp2(float(ed_panel.zoom.value));
        ed_set_input(int32_t(std::lround((x - S.view_centre[0]) / scale * WIN + WIN_W / 2)),
                     int32_t(std::lround((z - S.view_centre[1]) / scale * WIN + WIN / 2)), WIN_W,
                     WIN);
    }
    // Left press at a, held while the mouse moves to b over ticks, released.
    static void drag(float ax, float az, float bx, float bz, int32_t ticks = 4) {
        point_at(ax, az);
        ed_key(KEY_LEFT_BUTTON, 1);
        for (int32_t k = 1; k <= ticks; k++) {
            point_at(ax + (bx - ax) * float(k) / float(ticks),
                     az + (bz - az) * float(k) / float(ticks));
            ed_update();
        }
        ed_key(KEY_LEFT_BUTTON, 0);
    }
    static void key_at(int32_t code, float x, float z) {
        point_at(x, z);
        ed_key(code, 1);
        ed_key(code, 0);
    }
    static void set_mode(EdMode m) {
        ed_state.mode = m;
        ed_layout_panel();
    }
    std::string saved(const char *name) const {
        return test_read_file(root + "/xdg/Quorvel/tracks/t/" + name, "<missing>");
    }
};

Billboard *bb(int32_t i) {
    return static_cast<Billboard *>(util_grow_at(&billboard_list, i));
}
Statue *st(int32_t i) {
    return static_cast<Statue *>(util_grow_at(&statue_list, i));
}
Decal *dc(Terrain *t, int32_t i) {
    return static_cast<Decal *>(util_grow_at(&t->decals, i));
}

// Two gates and a sequence; gate 0 appears in both lap parts.
void make_gates(const int32_t *seq, int32_t first, int32_t laps) {
    timing_gate_count = 2;
    timing_gate_list = static_cast<TimingGate *>(std::calloc(2, sizeof(TimingGate)));
    timing_gate_list[0] = {{20, 0, 20}, {0, 0, 1}, 5, 0};
    timing_gate_list[1] = {{40, 0, 40}, {1, 0, 0}, 3, 0};
    gate_sequence = static_cast<int32_t *>(std::malloc(size_t(first + laps) * sizeof(int32_t)));
    std::memcpy(gate_sequence, seq, size_t(first + laps) * sizeof(int32_t));
    first_lap_gates = first;
    lap_gates = laps;
}

TEST_F(EdObjects, GatePressAndDrags) {
    make();
    const int32_t seq[] = {0, 1, 0, 1};
    make_gates(seq, 2, 2);
    set_mode(ED_TIMING_GATE);
    struct Case {
        float x, z;
        int32_t gate, drag_state;
    } presses[] = {
        {20, 20, 0, 1},   // centre
        {20, 25, 0, 2},   // handle
        {21, 22, 0, 0},   // inside, ahead of the centre
        {21, 18, -1, 0},  // inside, behind
        {43, 40, 1, 2},   // handle of gate 1
        {41.5f, 41, 1, 0} // inside gate 1
    };
    for (const Case &c : presses) {
        ed_gate_press(c.x, c.z);
        EXPECT_EQ(ed_state.selected_gate, c.gate) << c.x << " " << c.z;
        EXPECT_EQ(ed_state.drag_state, c.drag_state) << c.x << " " << c.z;
    }
    // A press inside without a handle drags nothing.
    drag(21, 22, 30, 30);
    EXPECT_FLOAT_EQ(timing_gate_list[0].centre[0], 20);
    EXPECT_EQ(t->heights_modified, 0);
    // The handle dragged to a point 20 ft from the centre.
    drag(20, 25, 32, 36);
    const TimingGate &g = timing_gate_list[0];
    EXPECT_NEAR(g.radius, 20, 0.01);
    EXPECT_NEAR(std::hypot(g.direction[0], g.direction[2]), 20, 0.01);
    EXPECT_NEAR(g.direction[0] / 20, 0.6, 0.001);
    EXPECT_EQ(g.direction[1], 0);
    EXPECT_EQ(t->heights_modified, 1);
    // Onto the centre: the old direction and radius stay.
    ed_state.selected_gate = 0;
    ed_state.drag_state = 2;
    ed_gate_drag(20, 20);
    EXPECT_NEAR(g.radius, 20, 0.01);
    EXPECT_TRUE(std::isfinite(g.direction[0]) && std::isfinite(g.direction[2]));
    // The centre moves; y is 0.
    drag(20, 20, 10, 12);
    EXPECT_NEAR(g.centre[0], 10, 0.1);
    EXPECT_NEAR(g.centre[2], 12, 0.1);
    ASSERT_EQ(gates_save(), 1);
    char radius[64];
    std::snprintf(radius, sizeof radius, "%f [", double(g.radius));
    EXPECT_EQ(std::string(radius).substr(0, 5), "20.00");
    EXPECT_NE(saved("timing_gates").find(radius), std::string::npos) << saved("timing_gates");
    // Locked: no drag changes the gate.
    t->deform_locked = 1;
    drag(g.centre[0], g.centre[2], 30, 30);
    EXPECT_NEAR(g.centre[0], 10, 0.1);
}

TEST_F(EdObjects, SwitchPointsSetClearAndRefuse) {
    make();
    // Gate 0 is a switch point in both parts, gate 1 in the normal laps only.
    const int32_t seq[] = {0, 100001, 1, 0};
    make_gates(seq, 2, 2);
    struct Want {
        int32_t gate, plain, flagged;
        const char *text;
    };
    auto check = [](const Want &w) {
        int32_t plain = -1, flagged = -1;
        ed_gate_switch_counts(w.gate, &plain, &flagged);
        EXPECT_EQ(plain, w.plain) << w.gate;
        EXPECT_EQ(flagged, w.flagged) << w.gate;
        EXPECT_STREQ(ed_gate_switch_text(w.gate), w.text) << w.gate;
    };
    check({0, 2, 0, "Switch Point: Yes"});
    check({1, 1, 1, "Switch Point: Mixed"});
    check({5, 0, 0, "Gate not referenced"});
    // Clearing gate 0 would leave the first lap without a switch point.
    ed_state.selected_gate = 0;
    ed_gate_clear_switch();
    EXPECT_STREQ(ed_state.status, "Can't clear the last switch point of a lap!");
    EXPECT_EQ(gate_sequence[0], 0);
    EXPECT_EQ(gate_sequence[3], 0);
    // Set gate 1 in the first lap; now gate 0 clears in both places.
    ed_state.selected_gate = 1;
    ed_gate_set_switch();
    EXPECT_EQ(gate_sequence[1], 1);
    check({1, 2, 0, "Switch Point: Yes"});
    ed_state.selected_gate = 0;
    ed_state.status = "OK";
    ed_gate_clear_switch();
    EXPECT_STREQ(ed_state.status, "OK");
    EXPECT_EQ(gate_sequence[0], 100000);
    EXPECT_EQ(gate_sequence[3], 100000);
    check({0, 0, 2, "Switch Point: No"});
    ASSERT_EQ(gates_save(), 1);
    std::string file = saved("timing_gates");
    EXPECT_NE(file.find("firstlap:\n100000 1 \n"), std::string::npos) << file;
    EXPECT_NE(file.find("1 100000 \n"), std::string::npos) << file;
    // The panel buttons reach the same actions; no gate selected does nothing.
    ed_state.selected_gate = -1;
    ed_gate_set_switch();
    EXPECT_EQ(gate_sequence[0], 100000);
}

TEST_F(EdObjects, BillboardsPickCopyLineDeleteAndHeight) {
    make();
    billboard_add(5, 0, 5, 2, 1, nullptr); // a fixed one (as the flaggers)
    first_editable_billboard = 1;
    int32_t real = billboard_add(10, 1.5f, 10, 2, 0.5f, nullptr);
    bb(real)->rgba[0] = 10;
    bb(real)->rgba[3] = 200;
    set_mode(ED_BILLBOARDS);
    // Empty ground right after loading copies billboard 0.
    drag(30, 30, 30, 30, 1);
    ASSERT_EQ(billboard_list.count, 3);
    EXPECT_FLOAT_EQ(bb(2)->size, 2);
    EXPECT_FLOAT_EQ(bb(2)->aspect, 1);
    EXPECT_EQ(ed_state.last_billboard, 2);
    // Selecting the real one takes its height into the slider; a copy then
    // takes its colour but a full alpha.
    ed_billboard_press(10.2f, 10);
    EXPECT_EQ(ed_state.selected_billboard, real);
    EXPECT_EQ(ed_state.last_billboard, -1);
    EXPECT_FLOAT_EQ(float(ed_panel.height.value), 1.5f);
    ed_billboard_press(40, 20);
    ASSERT_EQ(billboard_list.count, 4);
    EXPECT_EQ(bb(3)->rgba[0], 10);
    EXPECT_EQ(bb(3)->rgba[3], 255);
    EXPECT_FLOAT_EQ(bb(3)->y_offset, 1.5f);
    // A drag lays copies at least width * Spacing (1 ft) apart.
    ed_panel.spacing.value = 1;
    int32_t before = billboard_list.count;
    drag(40, 30, 40, 34.5f, 9);
    int32_t added = billboard_list.count - before;
    EXPECT_GE(added, 4);
    EXPECT_LE(added, 5);
    for (int32_t i = before; i < billboard_list.count; i++)
        for (int32_t j = before; j < i; j++)
            EXPECT_GE(std::hypot(bb(i)->x - bb(j)->x, bb(i)->z - bb(j)->z), 1.0f - 1e-3f);
    EXPECT_EQ(billboard_order.count, 2 * billboard_list.count);
    // Delete: the fixed one stays, an editable one goes with its order entries.
    int32_t n = billboard_list.count;
    key_at('x', 5, 5);
    EXPECT_EQ(billboard_list.count, n);
    key_at(127, 40, 20);
    EXPECT_EQ(billboard_list.count, n - 1);
    EXPECT_EQ(billboard_order.count, 2 * billboard_list.count);
    // The Height slider moves the selected billboard.
    ed_state.selected_billboard = real;
    ed_panel.height.value = 4;
    ed_billboard_height_changed();
    EXPECT_FLOAT_EQ(bb(real)->y_offset, 4);
    EXPECT_FLOAT_EQ(bb(real)->y, 4);
    ed_state.selected_billboard = 999;
    ed_billboard_height_changed(); // no billboard: nothing
}

TEST_F(EdObjects, StatuesPickDragTurnCopyDeleteInterpolate) {
    make();
    statue_add(5, 0, 5, 0, nullptr, nullptr, nullptr); // a start-gate statue
    first_editable_statue = 1;
    statue_add(10, 0, 10, 0, nullptr, nullptr, nullptr);
    statue_add(20, 0, 10, -2 * PI - 0.5f, nullptr, nullptr, nullptr); // upright
    statue_add(30, 0, 10, 3.3f, nullptr, nullptr, nullptr);           // faces the camera
    set_mode(ED_STATUES);
    ed_statue_press(5, 5);
    EXPECT_EQ(ed_state.selected_statue, -1) << "start-gate statues are never picked";
    key_at('x', 5, 5);
    EXPECT_EQ(statue_list.count, 4);
    // Move statue 1.
    drag(10, 10, 12, 14);
    EXPECT_EQ(ed_state.selected_statue, 1);
    EXPECT_NEAR(st(1)->x, 12, 0.1);
    EXPECT_NEAR(st(1)->z, 14, 0.1);
    EXPECT_EQ(t->heights_modified, 1);
    // Turn it by its handle (4 ft towards -z at angle 0, m = 1).
    float hx = st(1)->x, hz = st(1)->z - 4;
    drag(hx, hz, st(1)->x + 4, st(1)->z);
    EXPECT_EQ(ed_state.drag_state, 2);
    EXPECT_NEAR(st(1)->angle, -PI / 2, 0.05);
    // An upright statue stays upright; a camera-facing one does not turn.
    ed_state.selected_statue = 2;
    ed_state.drag_state = 2;
    ed_statue_drag(20, 14);
    EXPECT_NEAR(st(2)->angle, PI - 4 * PI, 1e-4);
    EXPECT_LE(st(2)->angle, -2 * PI);
    ed_state.selected_statue = 3;
    ed_statue_drag(30, 14);
    EXPECT_FLOAT_EQ(st(3)->angle, 3.3f);
    // "d" copies the selected statue at the cursor; the selection stays.
    ed_state.selected_statue = 1;
    key_at('d', 40, 40);
    ASSERT_EQ(statue_list.count, 5);
    EXPECT_NEAR(st(4)->x, 40, 0.1);
    EXPECT_FLOAT_EQ(st(4)->angle, st(1)->angle);
    EXPECT_EQ(ed_state.selected_statue, 1);
    // "i": statues 2 and 3 move onto the line from 1 to 4.
    key_at('i', 0, 0);
    for (int32_t j = 2; j <= 3; j++) {
        float f = float(j - 1) / 3.0f;
        EXPECT_NEAR(st(j)->x, st(1)->x + (st(4)->x - st(1)->x) * f, 1e-3) << j;
        EXPECT_NEAR(st(j)->z, st(1)->z + (st(4)->z - st(1)->z) * f, 1e-3) << j;
    }
    st(3)->texture = 7;
    float x2 = st(2)->x;
    st(2)->x += 1;
    key_at('i', 0, 0);
    EXPECT_STREQ(ed_state.status, "Bad match for interpolate!");
    EXPECT_FLOAT_EQ(st(2)->x, x2 + 1);
    // Delete one statue per press.
    key_at('x', st(4)->x, st(4)->z);
    EXPECT_EQ(statue_list.count, 4);
    ASSERT_EQ(statue_save(), 1);
    std::string file = saved("statues");
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3) << file;
    // Locked: no statue action changes anything.
    t->deform_locked = 1;
    float x1 = st(1)->x;
    drag(x1, st(1)->z, x1 + 5, st(1)->z);
    key_at('d', 50, 50);
    key_at('x', st(1)->x, st(1)->z);
    EXPECT_FLOAT_EQ(st(1)->x, x1);
    EXPECT_EQ(statue_list.count, 4);
}

uint32_t code(int32_t first, int32_t second, int32_t bits) {
    return uint32_t(first) << 16 | uint32_t(second) << 8 | uint32_t(bits);
}

TEST_F(EdObjects, TilePaintingAndCorners) {
    make();
    // Plain tiles 0, 1, 2; transitions 0/2 for the (-1,-1) and (0,-1)
    // neighbours only; a second plain tile of type 2 to choose at random.
    const uint32_t codes[] = {code(0, 0, 0), code(1, 1, 0), code(2, 2, 0),
                              code(0, 2, 1), code(0, 2, 3), code(2, 2, 0)};
    t->tile_count = 6;
    std::memcpy(t->tile_transition, codes, sizeof codes);
    ed_free();
    ed_init(nullptr, t);
    EXPECT_EQ(ed_panel.tile.max, 2);
    ed_panel.zoom.value = 1;
    ed_panel.radius.value = 1; // R = 64 / (2 * 400) ft
    ed_panel.tile.value = 2;
    set_mode(ED_TILEMAP);
    auto tile = [&](int32_t x, int32_t z) { return int32_t(t->tilemap[z * 32 + x]); };
    drag(9, 9, 9, 9, 1);
    EXPECT_TRUE(tile(4, 4) == 2 || tile(4, 4) == 5) << tile(4, 4);
    EXPECT_EQ(tile(3, 3), 3); // shares its (+x, +z) corner
    EXPECT_EQ(tile(4, 3), 4); // shares both +z corners
    EXPECT_EQ(tile(5, 3), 0); // no tile with that corner: kept
    EXPECT_EQ(tile(3, 4), 0);
    EXPECT_EQ(tile(5, 5), 0);
    EXPECT_EQ(t->heights_modified, 1);
    // Both tiles of type 2 come up over repeated painting.
    int seen2 = 0, seen5 = 0;
    for (int k = 0; k < 40; k++) {
        drag(9, 9, 9, 9, 1);
        seen2 |= tile(4, 4) == 2;
        seen5 |= tile(4, 4) == 5;
    }
    EXPECT_TRUE(seen2 && seen5);
    // Corners already of the type: the neighbour keeps its transition tile.
    EXPECT_EQ(tile(3, 3), 3);
    // Direct corner cases, outside squares only read.
    struct Case {
        int32_t x, z, type, mask, before, after;
    } cases[] = {
        {10, 10, 2, 1, 0, 3},  {10, 10, 2, 3, 0, 4},  {10, 10, 2, 2, 0, 0},  {10, 10, 0, 1, 3, 0},
        {10, 10, 2, 15, 0, 2}, {10, 10, 1, 15, 3, 1}, {-1, 10, 2, 1, 0, -1}, {32, 40, 2, 3, 0, -1},
    };
    for (const Case &c : cases) {
        if (c.after >= 0)
            t->tilemap[c.z * 32 + c.x] = uint8_t(c.before);
        uint8_t copy[32 * 32];
        std::memcpy(copy, t->tilemap, sizeof copy);
        ed_tile_set_corners(t, c.x, c.z, c.type, c.mask);
        if (c.after >= 0)
            EXPECT_EQ(tile(c.x, c.z), c.after) << c.x << " " << c.z << " " << c.mask;
        else
            EXPECT_EQ(std::memcmp(copy, t->tilemap, sizeof copy), 0) << c.x << " " << c.z;
    }
    // Locked: painting changes no tile.
    t->deform_locked = 1;
    ed_panel.tile.value = 1;
    drag(21, 21, 21, 21, 1);
    EXPECT_EQ(tile(10, 10), 1); // left by the case table
    EXPECT_EQ(tile(9, 9), 0);
}

class EdDecals : public EdObjects {
  protected:
    uint8_t pixels[4] = {};
    uint8_t other_pixels[4] = {};
    void add(float x, float z, float angle, uint8_t *px, uint32_t tex) {
        Decal d = {};
        d.pixels = px;
        d.width = d.height = 1;
        d.texture = tex;
        d.x = x;
        d.z = z;
        d.angle = angle;
        d.size = 2;
        d.aspect = 1;
        d.sin_angle = std::sin(angle);
        d.cos_angle = std::cos(angle);
        ASSERT_TRUE(util_grow_append(&t->decals, &d));
        terrain_decal_grid_add(t, t->decals.count - 1);
    }
    Decal *last() { return dc(t, t->decals.count - 1); }
};

TEST_F(EdDecals, PlacementInEveryOrientation) {
    make();
    add(20, 20, 0.5f, pixels, 7);
    set_mode(ED_DECALS);
    const float L = 1.5f; // Spacing 0.75 * size 2
    float sb = std::sin(0.5f), cb = std::cos(0.5f);
    float bx = 20 - L / 2 * sb, bz = 20 - L / 2 * cb;
    struct Case {
        int orientation;
        int stepped;
        float cx, cz;
        float want_x, want_z, want_angle; // NaN angle: random
    } cases[] = {
        {0, 0, 30, 30, 30, 30, 0.5f},
        {2, 0, 20, 25, 20, 25, PI},
        {3, 0, 20, 27, 20 + L / 2 * std::sin(std::atan2(bx - 20, bz - 27)),
         27 + L / 2 * std::cos(std::atan2(bx - 20, bz - 27)), std::atan2(bx - 20, bz - 27)},
        {1, 0, 34, 30, 34, 30, NAN},
        {4, 0, 38, 30, 38, 30, NAN}, // flat: random
        {0, 1, 20, 30, 20, 20 + L, 0.5f},
        {2, 1, 20, 30, 20, 20 + L, PI},
        {3, 1, 20, 30, bx - L / 2 * std::sin(std::atan2(bx - 20, bz - 30)),
         bz - L / 2 * std::cos(std::atan2(bx - 20, bz - 30)), std::atan2(bx - 20, bz - 30)},
        // Stepped with the cursor on the decal: along its own heading.
        {0, 1, 20, 20, 20 + L * sb, 20 + L * cb, 0.5f},
        {2, 1, 20, 20, 20 + L * sb, 20 + L * cb, 0.5f - PI},
    };
    for (const Case &c : cases) {
        ed_panel.orientation.current = c.orientation;
        ed_state.selected_decal = 0;
        int32_t n = t->decals.count;
        if (c.stepped)
            ed_decal_add(c.cx, c.cz, 1);
        else
            ed_decal_click(c.cx, c.cz);
        ASSERT_EQ(t->decals.count, n + 1) << c.orientation << " " << c.stepped;
        EXPECT_EQ(ed_state.selected_decal, n);
        const Decal *d = last();
        EXPECT_NEAR(d->x, c.want_x, 1e-4) << c.orientation << " " << c.stepped;
        EXPECT_NEAR(d->z, c.want_z, 1e-4) << c.orientation << " " << c.stepped;
        if (std::isnan(c.want_angle)) {
            EXPECT_GE(d->angle, -PI);
            EXPECT_LE(d->angle, PI);
        } else {
            EXPECT_NEAR(d->angle, c.want_angle, 1e-4) << c.orientation << " " << c.stepped;
        }
        EXPECT_FLOAT_EQ(d->sin_angle, std::sin(d->angle));
        EXPECT_FLOAT_EQ(d->cos_angle, std::cos(d->angle));
        EXPECT_EQ(d->pixels, pixels);
        EXPECT_EQ(d->texture, 7u);
        // Entered into the grid.
        const GrowArray *q = terrain_decal_query(t, d->x, d->z, d->x, d->z);
        bool found = false;
        for (int32_t k = 0; k < q->count; k++)
            found |= static_cast<int32_t *>(q->data)[k] == n;
        EXPECT_TRUE(found);
    }
    // Random angles differ from one decal to the next.
    ed_panel.orientation.current = 1;
    ed_decal_add(40, 40, 0);
    float a1 = last()->angle;
    ed_decal_add(45, 45, 0);
    EXPECT_NE(last()->angle, a1);
    // Stepping from a stepped decal on itself repeatedly stays finite.
    ed_panel.orientation.current = 3;
    for (int k = 0; k < 5; k++) {
        ed_decal_add(last()->x, last()->z, 1);
        ASSERT_TRUE(std::isfinite(last()->x) && std::isfinite(last()->z) &&
                    std::isfinite(last()->angle));
    }
    // A non-finite cursor adds nothing.
    int32_t n = t->decals.count;
    ed_decal_add(NAN, 3, 0);
    ed_decal_add(INFINITY, 3, 1);
    EXPECT_EQ(t->decals.count, n);
    // Key "d" steps from the selection toward the mouse.
    ed_panel.orientation.current = 0;
    ed_state.selected_decal = 0;
    key_at('d', 20, 40);
    EXPECT_NEAR(last()->x, 20, 0.01);
    EXPECT_NEAR(last()->z, 20 + L, 0.01);
}

TEST_F(EdDecals, UphillOnATiltedField) {
    make(tilted);
    add(20, 20, 0, pixels, 7);
    ed_panel.orientation.current = 4;
    ed_decal_add(30, 30, 0);
    float n[3];
    terrain_normal_at(t, 30, 30, n);
    EXPECT_NEAR(last()->angle, std::atan2(n[0], n[2]), 1e-5);
    EXPECT_LT(n[0], 0);
}

TEST_F(EdDecals, DragsTrailsAndDeletes) {
    make();
    add(20, 20, 0, pixels, 7);
    add(30, 20, 0, other_pixels, 8);
    set_mode(ED_DECALS);
    ed_panel.orientation.current = 0;
    // Move by the centre, turn by the handle (4 ft towards -z).
    drag(20, 20, 22, 24);
    EXPECT_NEAR(dc(t, 0)->x, 22, 0.1);
    EXPECT_NEAR(dc(t, 0)->z, 24, 0.1);
    drag(22, 20, 26, 24);
    EXPECT_NEAR(dc(t, 0)->angle, -PI / 2, 0.05);
    EXPECT_FLOAT_EQ(dc(t, 0)->sin_angle, std::sin(dc(t, 0)->angle));
    // A trail on empty ground: decals 1.5 ft apart.
    ed_state.selected_decal = 0;
    int32_t n = t->decals.count;
    drag(40, 40, 40, 50, 100);
    int32_t added = t->decals.count - n;
    EXPECT_GE(added, 6);
    EXPECT_LE(added, 8);
    for (int32_t i = n + 1; i < t->decals.count; i++)
        EXPECT_GT(std::hypot(dc(t, i)->x - dc(t, i - 1)->x, dc(t, i)->z - dc(t, i - 1)->z), 1.5f);
    // Hide different: only decals like the selection can be deleted.
    ed_panel.hide_different.current = 1;
    ed_state.selected_decal = 0;
    key_at('x', 30, 20);
    EXPECT_NEAR(dc(t, 1)->x, 30, 1e-4) << "decal 1 is unlike the selection";
    // "X" deletes all like decals within 50 ft; the selection then goes to
    // the highest remaining like one, else the last decal.
    int32_t total = t->decals.count;
    key_at('X', 30, 30);
    EXPECT_EQ(t->decals.count, 1);
    EXPECT_EQ(dc(t, 0)->texture, 8u);
    EXPECT_EQ(ed_state.selected_decal, 0);
    EXPECT_GT(total, 1);
    ed_panel.hide_different.current = 0;
    add(10, 10, 0, pixels, 7);
    add(12, 10, 0, other_pixels, 8);
    add(40, 40, 0, other_pixels, 8);
    ed_state.selected_decal = 3;
    key_at(127, 40, 40);
    ASSERT_EQ(t->decals.count, 3);
    EXPECT_EQ(ed_state.selected_decal, 2) << "highest remaining like the removed selection";
    ed_state.selected_decal = 1;
    key_at('x', 10, 10);
    EXPECT_EQ(ed_state.selected_decal, 1) << "last decal: none like it left";
    ed_state.selected_decal = 1;
    key_at('x', 30, 20);
    EXPECT_EQ(ed_state.selected_decal, 0);
    // Grid agrees with the list after the rebuild.
    for (int32_t i = 0; i < t->decals.count; i++) {
        const GrowArray *q =
            terrain_decal_query(t, dc(t, i)->x, dc(t, i)->z, dc(t, i)->x, dc(t, i)->z);
        bool found = false;
        for (int32_t k = 0; k < q->count; k++)
            found |= static_cast<int32_t *>(q->data)[k] == i;
        EXPECT_TRUE(found) << i;
    }
}

// The panel reaches the tools: the Height slider moves the selected
// billboard, the switch-point buttons act on the selected gate.
TEST_F(EdObjects, PanelWidgetsReachTheTools) {
    make();
    constexpr int32_t KEY_RIGHT = 305;
    menu_keys[MENU_KEY_RIGHT] = KEY_RIGHT;
    int32_t b = billboard_add(10, 0, 10, 2, 1, nullptr);
    ed_state.selected_billboard = b;
    ed_panel.height.value = 1;
    ed_state.focus = ED_W_HEIGHT;
    ed_activate_widget(KEY_RIGHT);
    EXPECT_FLOAT_EQ(bb(b)->y_offset, 1.25f);
    EXPECT_FLOAT_EQ(bb(b)->y, 1.25f);
    const int32_t seq[] = {0, 1, 100001, 0};
    make_gates(seq, 2, 2);
    ed_state.selected_gate = 1;
    ed_state.focus = ED_W_SET_SWITCH;
    ed_activate_widget(WIDGET_CODE_SPACE);
    EXPECT_EQ(gate_sequence[2], 1);
    ed_state.focus = ED_W_CLEAR_SWITCH;
    ed_activate_widget(WIDGET_CODE_SPACE);
    EXPECT_EQ(gate_sequence[1], 100001);
    EXPECT_EQ(gate_sequence[2], 100001);
    // Locked for an online race: the gates stay.
    t->deform_locked = 1;
    ed_state.focus = ED_W_SET_SWITCH;
    ed_activate_widget(WIDGET_CODE_SPACE);
    EXPECT_EQ(gate_sequence[1], 100001);
}

} // namespace
