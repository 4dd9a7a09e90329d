// Billboards: textured upright quads facing the camera (trees, banners, and
// without a file the roost particles, starter, lap board and flaggers), and
// the track's "billboards" file writer. The list lives while a track is loaded.
#pragma once

#include <cstdint>

#include "assets/util.h"

struct Billboard {
    float x;
    float y; // terrain height at (x, z) + y_offset
    float z;
    float size; // height of the quad, feet
    float y_offset;
    float aspect; // width / height
    int32_t sort_key;
    uint32_t texture; // 0 = hidden
    uint8_t rgba[4];
    const char *name; // texture name as given (interned, without colour prefix); NULL = none
};

// Written only by the billboard module: made empty by billboard_lists_init
// when a track loads, grown by billboard_add, freed by billboard_lists_free.
// The scene drawing sorts billboard_order and sets each billboard's sort key,
// position and shown texture.
extern GrowArray billboard_list;  // of Billboard
extern GrowArray billboard_order; // int32, two per billboard

// Makes both lists empty and ready to grow.
void billboard_lists_init();
// Frees both lists.
void billboard_lists_free();

// Appends a billboard; name may carry a "#rrggbb#" colour prefix or be NULL.
// Returns its index (the last index when the list could not grow).
int32_t billboard_add(float x, float y_offset, float z, float size, float aspect, const char *name);
// Writes "@" + track_folder + "/billboards" (editable billboards only); 1, or 0
// with "Can't open 'billboards'".
int billboard_save();
