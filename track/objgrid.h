// Object grid: 8 x 8 lists of statue indices over the middle three quarters
// of the terrain, so that each rider is collided only with statues near it.
// Cells live while a track is loaded; the scratch lists for the whole run.
#pragma once

#include <cstdint>

#include "assets/util.h"

constexpr int OBJGRID_SIZE = 8;
constexpr float OBJGRID_RIDER_REACH = 6.0f; // feet around a rider searched for statues

// Statue indexes per cell; written only by the object grid (objgrid_create,
// objgrid_insert, objgrid_rebuild, objgrid_free).
extern GrowArray object_grid[OBJGRID_SIZE * OBJGRID_SIZE]; // int32, ascending

// Cell of world coordinate c along one axis (0..7); NaN gives 0.
int32_t objgrid_cell(float c);
// Creates the 64 empty cells (track loading) / frees them (track unloading).
void objgrid_create();
void objgrid_free();
// Enters statue i into the cells its shape covers (statues without shape are not entered).
void objgrid_insert(int32_t i);
// Empties all cells and enters every statue again in index order.
void objgrid_rebuild();
// Statue indices (ascending, no duplicates) entered in the cells within
// reach of (x, z); valid until the next query (may be a cell's own list).
const GrowArray *objgrid_query(float x, float z, float reach);
