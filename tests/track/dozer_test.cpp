// Tests of the terrain-shaping vehicle: construction, driving and skid
// steering on a test terrain in its own physics world, the blade's pace, the
// tile painting with corner transitions, the material slide and the blade's
// cut, fill and smooth.
#include "track/dozer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "track/terrain.h"

namespace {

constexpr int LEVELS = 6;
constexpr int U = 2 * (1 << LEVELS) + 1;
constexpr int T = 1 << LEVELS;

struct Field {
    Terrain *t;
    explicit Field(float cell = 2.0f) {
        t = static_cast<Terrain *>(std::calloc(1, sizeof(Terrain)));
        t->level_count = LEVELS;
        t->grid_size = U;
        t->cell_size = cell;
        t->tile_size = 2 * cell;
        t->extent = 2 * cell * T;
        t->heights = static_cast<float *>(std::calloc(U * U, sizeof(float)));
        t->tilemap = static_cast<uint8_t *>(std::calloc(T * T, 1));
        t->tile_count = 1;
    }
    ~Field() {
        std::free(t->heights);
        std::free(t->tilemap);
        std::free(t);
    }
    float &h(int x, int z) { return t->heights[z * U + x]; }
    uint8_t &tile(int x, int z) { return t->tilemap[z * T + x]; }
    double sum() const {
        double s = 0;
        for (int i = 0; i < U * U; i++)
            s += t->heights[i];
        return s;
    }
};

class Dozer : public ::testing::Test {
  protected:
    dWorldID world = nullptr;
    dJointGroupID group = nullptr;
    void SetUp() override {
        dInitODE2(0);
        world = dWorldCreate();
        dWorldSetGravity(world, 0, -32, 0);
        group = dJointGroupCreate(0);
    }
    void TearDown() override {
        dJointGroupDestroy(group);
        dWorldDestroy(world);
        dCloseODE();
    }
    void step(TerrainVehicle *v, Terrain *t, int ticks, bool blade = false) {
        for (int i = 0; i < ticks; i++) {
            dozer_collide(v, t, world, group);
            dWorldStep(world, DOZER_TICK);
            dJointGroupEmpty(group);
            dozer_update_blade(v);
            if (blade)
                dozer_apply_blade(v, t);
        }
    }
    static float heading(const TerrainVehicle *v) {
        const dReal *R = dBodyGetRotation(dozer_body(v));
        return float(std::atan2(R[2], R[10])); // 0 facing -z, positive turned to the left (-x)
    }
    static void pos(const TerrainVehicle *v, float out[3]) {
        const dReal *p = dBodyGetPosition(dozer_body(v));
        for (int k = 0; k < 3; k++)
            out[k] = float(p[k]);
    }
};

TEST_F(Dozer, BuildsAtItsStartPlaces) {
    EXPECT_EQ(dozer, nullptr); // nothing in the game makes one
    TerrainVehicle *v = dozer_create(world);
    ASSERT_NE(v, nullptr);
    const dReal *p = dBodyGetPosition(v->bodies[0]);
    EXPECT_FLOAT_EQ(float(p[0]), -5.0f);
    EXPECT_FLOAT_EQ(float(p[1]), 1.0f);
    EXPECT_FLOAT_EQ(float(p[2]), -5.0f);
    p = dBodyGetPosition(v->bodies[7]);
    EXPECT_FLOAT_EQ(float(p[0]), 5.0f);
    EXPECT_FLOAT_EQ(float(p[2]), 5.0f);
    p = dBodyGetPosition(v->bodies[DOZER_CHASSIS]);
    EXPECT_FLOAT_EQ(float(p[1]), 2.0f);
    dMass m;
    dBodyGetMass(v->bodies[DOZER_CHASSIS], &m);
    EXPECT_FLOAT_EQ(float(m.mass), 7.8125f);
    EXPECT_FLOAT_EQ(v->blade_height, 0.5f);
    dozer_translate(v, 10, 1, -3);
    p = dBodyGetPosition(v->bodies[3]);
    EXPECT_FLOAT_EQ(float(p[0]), 15.0f);
    EXPECT_FLOAT_EQ(float(p[1]), 2.0f);
    dozer_reset(v);
    p = dBodyGetPosition(v->bodies[3]);
    EXPECT_FLOAT_EQ(float(p[0]), 5.0f);
    dozer_destroy(v);
    dozer_destroy(nullptr);
}

TEST_F(Dozer, DrivesAndSkidSteers) {
    struct Case {
        const char *what;
        float drive, steer;
        float min_forward, max_forward; // feet along the start heading (-z)
        float min_turn, max_turn;       // radians, positive to the left
    } cases[] = {
        {"stands still", 0, 0, -0.2f, 0.2f, -0.01f, 0.01f},
        {"forward", 4, 0, 4, 1e9f, -0.02f, 0.02f},
        {"reverse", -4, 0, -1e9f, -4, -0.02f, 0.02f},
        {"spins in place to the left", 0, 3, -0.5f, 0.5f, 0.2f, 10},
        {"spins in place to the right", 0, -3, -0.5f, 0.5f, -10, -0.2f},
        {"curves while driving", 4, 1.5f, 2, 1e9f, 0.05f, 10},
    };
    for (const Case &c : cases) {
        Field f;
        TerrainVehicle *v = dozer_create(world);
        ASSERT_NE(v, nullptr);
        dozer_translate(v, 64, 0, 64);
        step(v, f.t, 128); // settle on the wheels
        float p0[3], p1[3];
        pos(v, p0);
        float h0 = heading(v);
        dozer_set_steer(v, c.steer);
        dozer_set_drive(v, c.drive);
        step(v, f.t, 256);
        pos(v, p1);
        float forward = -(p1[2] - p0[2]);
        float turn = heading(v) - h0;
        EXPECT_GE(forward, c.min_forward) << c.what;
        EXPECT_LE(forward, c.max_forward) << c.what;
        EXPECT_GE(turn, c.min_turn) << c.what;
        EXPECT_LE(turn, c.max_turn) << c.what;
        EXPECT_GT(p1[1], 1.0f) << c.what; // on its wheels, not through the ground
        dozer_destroy(v);
    }
}

TEST_F(Dozer, BladeFollowsItsTargetWithTheTravel) {
    Field f;
    TerrainVehicle *v = dozer_create(world);
    dozer_translate(v, 64, 0, 64);
    dozer_set_control(v, -0.5f);
    step(v, f.t, 32);
    EXPECT_GT(v->blade_height, 0.4f); // barely moving: the blade stays
    dozer_set_drive(v, 6);
    step(v, f.t, 512);
    EXPECT_FLOAT_EQ(v->blade_height, -0.5f); // travelled far enough to reach it
    dozer_set_drive(v, 0);
    dozer_set_blade_rate(v, -1.0f);
    step(v, f.t, 256);
    EXPECT_FLOAT_EQ(v->blade_height, -1.0f); // the rate adds, clamped to -1
    dozer_destroy(v);
}

// Tiles 0 dirt, 1 grass, then every grass-to-dirt transition: code
// 1 << 16 | 0 << 8 | bits, a set bit showing dirt in that corner.
void add_transitions(Terrain *t, bool with_transitions) {
    t->tile_transition[0] = 0;
    t->tile_transition[1] = 1u << 16 | 1u << 8;
    t->tile_count = 2;
    if (!with_transitions)
        return;
    for (uint32_t bits = 1; bits < 15; bits++)
        t->tile_transition[t->tile_count++] = 1u << 16 | bits;
}

TEST_F(Dozer, PaintsTilesWithCornerTransitions) {
    Field f;
    add_transitions(f.t, true);
    for (int i = 0; i < T * T; i++)
        f.t->tilemap[i] = 1;
    dozer_paint_tile(f.t, 10, 10, 0);
    EXPECT_EQ(f.tile(10, 10), 0);
    struct Case {
        int x, z;
        uint32_t bits; // the neighbour's corners that now show dirt
    } cases[] = {{9, 9, 1},    {10, 9, 3}, {11, 9, 2},   {9, 10, 5},
                 {11, 10, 10}, {9, 11, 4}, {10, 11, 12}, {11, 11, 8}};
    for (const Case &c : cases)
        EXPECT_EQ(f.t->tile_transition[f.tile(c.x, c.z)], 1u << 16 | c.bits) << c.x << "," << c.z;
    EXPECT_EQ(f.tile(12, 10), 1);
    // Painting the square to the right: the shared neighbours' corners add up.
    dozer_paint_tile(f.t, 11, 10, 0);
    EXPECT_EQ(f.tile(11, 10), 0);
    EXPECT_EQ(f.t->tile_transition[f.tile(10, 9)], 1u << 16 | 3);
    EXPECT_EQ(f.t->tile_transition[f.tile(11, 9)], 1u << 16 | 3);
    EXPECT_EQ(f.t->tile_transition[f.tile(12, 9)], 1u << 16 | 2);
    // Painting the same tile again changes nothing.
    std::vector<uint8_t> before(f.t->tilemap, f.t->tilemap + T * T);
    dozer_paint_tile(f.t, 10, 10, 0);
    EXPECT_EQ(std::vector<uint8_t>(f.t->tilemap, f.t->tilemap + T * T), before);
    // At the map's corner the squares outside are skipped.
    dozer_paint_tile(f.t, 0, 0, 0);
    EXPECT_EQ(f.tile(0, 0), 0);
    EXPECT_EQ(f.t->tile_transition[f.tile(1, 1)], 1u << 16 | 8);
    // Without transition tiles the neighbours stay as they were.
    Field g;
    add_transitions(g.t, false);
    for (int i = 0; i < T * T; i++)
        g.t->tilemap[i] = 1;
    dozer_paint_tile(g.t, 10, 10, 0);
    EXPECT_EQ(g.tile(10, 10), 0);
    EXPECT_EQ(g.tile(9, 9), 1);
    EXPECT_EQ(g.tile(11, 11), 1);
}

TEST_F(Dozer, MaterialSlidesDownhillAndSettles) {
    struct Case {
        const char *what;
        float drop_per_cell; // along +x up to x = 20, then flat
        int first;
        float dir[2];
        int want_x, want_z;
    } cases[] = {
        {"flat ground keeps it where it starts", 0.0f, 0, {1, 0}, 5, 5},
        {"flat ground, first step skipped", 0.0f, 1, {1, 0}, 6, 5},
        {"steep slope: it settles where the ground levels", 2.0f, 1, {1, 0}, 20, 5},
        {"gentle slope holds it", 0.5f, 0, {1, 0}, 5, 5},
        {"uphill holds it", -2.0f, 1, {1, 0}, 6, 5},
        {"no direction: it stays", 2.0f, 1, {0, 0}, 5, 5},
    };
    for (const Case &c : cases) {
        Field f(1.0f);
        for (int z = 0; z < U; z++)
            for (int x = 0; x < U; x++)
                f.h(x, z) = -c.drop_per_cell * float(x < 20 ? x : 20);
        double before = f.sum();
        int32_t ox = -1, oz = -1;
        EXPECT_EQ(dozer_slide_material(f.t, 5, 5, c.dir, 0.75f, c.first, &ox, &oz), 1) << c.what;
        EXPECT_EQ(ox, c.want_x) << c.what;
        EXPECT_EQ(oz, c.want_z) << c.what;
        EXPECT_NEAR(f.sum() - before, 0.75, 1e-4) << c.what;
        EXPECT_EQ(f.t->heights_modified, 1) << c.what;
    }
    // A slope down to the grid's edge: it stops at the edge.
    Field e(1.0f);
    for (int z = 0; z < U; z++)
        for (int x = 0; x < U; x++)
            e.h(x, z) = -2.0f * float(x + z);
    const float diag[2] = {1, 1};
    int32_t ox = -1, oz = -1;
    EXPECT_EQ(dozer_slide_material(e.t, 100, 110, diag, 1.0f, 1, &ox, &oz), 1);
    EXPECT_EQ(ox, U - 1);
    EXPECT_EQ(oz, U - 1);
    // Locked ground and starts outside the grid store nothing.
    e.t->deform_locked = 1;
    double before = e.sum();
    EXPECT_EQ(dozer_slide_material(e.t, 5, 5, diag, 1.0f, 1, nullptr, nullptr), 0);
    EXPECT_EQ(e.sum(), before);
    e.t->deform_locked = 0;
    EXPECT_EQ(dozer_slide_material(e.t, -1, 5, diag, 1.0f, 1, nullptr, nullptr), 0);
    EXPECT_EQ(dozer_slide_material(e.t, 5, U, diag, 1.0f, 1, nullptr, nullptr), 0);
}

TEST_F(Dozer, BladeCutsFillsAndSmooths) {
    struct Case {
        const char *what;
        int32_t mode;
        float blade;
        bool conserves; // the material only moves
    } cases[] = {
        {"cut pushes the mound ahead", DOZER_BLADE_CUT, 0.25f, true},
        {"fill raises the ground to the blade", DOZER_BLADE_FILL, 0.25f, false},
        {"smooth evens the mound out", DOZER_BLADE_SMOOTH, 0.25f, false},
    };
    for (const Case &c : cases) {
        Field f;
        add_transitions(f.t, true);
        for (int i = 0; i < T * T; i++)
            f.t->tilemap[i] = 1;
        // A mound 2 ft high in the blade's way (narrower than the wheel
        // track) and a ditch 1 ft deep just before it.
        for (int z = 0; z < U; z++)
            for (int x = 0; x < U; x++) {
                if (z >= 28 && z <= 30 && x >= 31 && x <= 33)
                    f.h(x, z) = 2.0f;
                if (z == 33 && x >= 31 && x <= 33)
                    f.h(x, z) = -1.0f;
            }
        double before = f.sum();
        TerrainVehicle *v = dozer_create(world);
        dozer_translate(v, 64, 0, 74); // blade at z = 68, heading -z
        step(v, f.t, 64);
        v->blade_height = v->blade_target = c.blade;
        dozer_set_blade_mode(v, c.mode);
        dozer_set_drive(v, 4);
        step(v, f.t, 640, true);
        float p[3];
        pos(v, p);
        EXPECT_LT(p[2], 60.0f) << c.what; // it drove over the ditch and into the mound
        float mound_max = 0, ditch_min = 0;
        for (int x = 30; x <= 34; x++) {
            for (int z = 28; z <= 30; z++)
                mound_max = std::max(mound_max, f.h(x, z));
            ditch_min = std::min(ditch_min, f.h(x, 33));
        }
        if (c.mode == DOZER_BLADE_CUT) {
            EXPECT_LT(mound_max, 1.0f) << c.what;
            EXPECT_NEAR(f.sum(), before, 1e-3) << c.what;
            // Cut squares show dirt.
            EXPECT_EQ(f.tile(16, 14), 0) << c.what;
            float ahead = 0;
            for (int z = 0; z < 28; z++)
                for (int x = 28; x <= 36; x++)
                    ahead += f.h(x, z);
            EXPECT_GT(ahead, 1.0f) << c.what; // the material went on ahead
        } else if (c.mode == DOZER_BLADE_FILL) {
            EXPECT_GT(ditch_min, -0.5f) << c.what;
            EXPECT_GT(f.sum(), before) << c.what;
        } else {
            EXPECT_LT(mound_max, 1.5f) << c.what;
            EXPECT_GT(ditch_min, -1.0f) << c.what;
        }
        EXPECT_EQ(f.t->heights_modified, 1) << c.what;
        dozer_destroy(v);
    }
    // Locked ground: the blade leaves it alone.
    Field l;
    l.h(32, 30) = 2.0f;
    l.t->deform_locked = 1;
    TerrainVehicle *v = dozer_create(world);
    dozer_translate(v, 64, 0, 70);
    v->blade_height = -0.5f;
    dozer_apply_blade(v, l.t);
    EXPECT_EQ(l.h(32, 30), 2.0f);
    EXPECT_EQ(l.t->heights_modified, 0);
    dozer_destroy(v);
}

} // namespace
