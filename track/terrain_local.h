// Internals shared by the terrain module's files: bit arrays, grid sizes and
// the ground-texture window of a ring level.
#pragma once

#include <cstdint>
#include <string>

#include "track/terrain.h"

// Number of 32-bit words of a bit array of n bits.
inline int64_t terrain_bit_words(int64_t n) {
    return (n + 31) / 32;
}
inline void terrain_bit_set(uint32_t *bits, int64_t i) {
    bits[i >> 5] |= 1u << (i & 31);
}
inline int terrain_bit_get(const uint32_t *bits, int64_t i) {
    return (bits[i >> 5] >> (i & 31)) & 1;
}

// Index of the first node of quadtree level l: (4^l - 1) / 3.
inline int64_t terrain_level_first(int l) {
    return ((int64_t(1) << (2 * l)) - 1) / 3;
}

// Base blocks per side: 2^(n-6).
inline int32_t terrain_base_blocks(const Terrain *t) {
    return 1 << (t->level_count - 6);
}

// Start of the 4 x 4 window of ring level k along one axis, in blocks of 2^k
// tiles, from the camera cell; 0 when the level has fewer than 4 blocks per side.
int32_t terrain_ring_window(const Terrain *t, int k, int32_t camera_cell);
// 1 when ring level k has a 4 x 4 window inside the field.
int terrain_ring_level_exists(const Terrain *t, int k);
// Flags the base blocks and ring slots over the inclusive cell rectangle.
void terrain_flag_cells(Terrain *t, int32_t x0, int32_t z0, int32_t x1, int32_t z1);
// Frees the decal list, the query lists and the grid lists.
void terrain_decals_free(Terrain *t);
// Creates the empty decal list, query lists and grid lists.
void terrain_decals_create(Terrain *t);
// Creates the GL placeholder textures of the ring and base blocks (GL only).
void terrain_make_placeholders(Terrain *t);
// Creates the framebuffer object of method 3; 0 when the extension is missing (GL only).
uint32_t terrain_create_framebuffer();
// Deletes every GL object of the record (GL only).
void terrain_delete_gl(Terrain *t);
// Writes a 16-bit grey PNG to name ("@" name) through a temporary file, so
// that a failed write leaves the old file in place. 1 or 0.
int terrain_write_png_gray16(const std::string &name, const uint16_t *samples, int32_t w,
                             int32_t h);
