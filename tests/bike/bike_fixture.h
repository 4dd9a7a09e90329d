// Test fixture of the bike tests: a flat test terrain of one ground tile
// (friction and rolling-resistance curves chosen per test) and the physics
// world with its contact group, torn down after each test.
#pragma once

#include <gtest/gtest.h>

#include <ftw.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ode/ode.h>

#include "assets/fs.h"
#include "bike/rphys.h"
#include "tests/support/test_support.h"
#include "tools/mkdata/mkdata.h"
#include "track/shape.h"
#include "track/terrain.h"

namespace bike_fixture {

constexpr int LEVELS = 6; // 129 x 129 samples, 128 cells per side

// A flat Terrain at height h with cell size cell, every tile 0 with friction
// mu at all speeds and rolling resistance (a, b) at all speeds.
inline Terrain *make_flat_terrain(float h, float cell, float mu, float a, float b) {
    Terrain *t = static_cast<Terrain *>(std::calloc(1, sizeof(Terrain)));
    t->level_count = LEVELS;
    t->grid_size = 2 * (1 << LEVELS) + 1;
    t->cell_size = cell;
    t->tile_size = 2 * cell;
    t->extent = 2 * cell * (1 << LEVELS);
    int32_t U = t->grid_size;
    t->heights = static_cast<float *>(std::malloc(sizeof(float) * U * U));
    for (int32_t i = 0; i < U * U; i++)
        t->heights[i] = h;
    t->min_height = t->max_height = h;
    int32_t tiles = (1 << LEVELS) * (1 << LEVELS);
    t->tilemap = static_cast<uint8_t *>(std::calloc(tiles, 1));
    t->tile_count = 1;
    for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
        t->tile_friction_value[0][k] = mu;
        t->tile_friction_key[0][k] = k == 0 ? 1.0f : 0;
        t->tile_roll_value[0][k][0] = a;
        t->tile_roll_value[0][k][1] = b;
        t->tile_roll_key[0][k] = k == 0 ? 1.0f : 0;
    }
    return t;
}

inline void free_flat_terrain(Terrain *t) {
    if (!t)
        return;
    std::free(t->heights);
    std::free(t->tilemap);
    std::free(t);
}

// Creates the physics world as the start-up does and a flat terrain at 0.
class World : public ::testing::Test {
  protected:
    void SetUp() override {
        rphys_world_open();
        race_tick = 0;
        flat = make_flat_terrain(0, 4, 1, 5, 15);
        saved_terrain = terrain;
        terrain = flat;
    }
    void TearDown() override {
        terrain = saved_terrain;
        free_flat_terrain(flat);
        rphys_world_close();
    }
    // One race tick as the race step orders it: contacts made before, the
    // world step, the contact group emptied.
    void step() {
        dWorldStep(physics_world, RPHYS_TICK);
        dJointGroupEmpty(contact_group);
        race_tick++;
    }
    Terrain *flat = nullptr;
    Terrain *saved_terrain = nullptr;
};

// The world with the bike data generated into a private data folder
// (QV_HOME) and a private home (XDG_DATA_HOME), removed afterwards.
class WorldWithData : public World {
  protected:
    void SetUp() override {
        root = test_make_temp_dir("qv_bike_test_");
        ASSERT_FALSE(root.empty());
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        ASSERT_TRUE(mkdata_gen_bike(root + "/data/"));
        fs_reset();
        shape_clear_cache();
        World::SetUp();
    }
    void TearDown() override {
        World::TearDown();
        shape_clear_cache();
        fs_reset();
        test_remove_tree(root);
    }
    std::string root;
};

} // namespace bike_fixture
