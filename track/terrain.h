// Terrain: the one height field of the loaded track with its shading, shadows,
// ground tiles, decals and the state of the mesh and ground-texture renderer.
// The record lives for the whole run; its arrays for as long as a track is
// loaded (terrain_load .. terrain_free). Depends on the stream and image layer.
#pragma once

#include <cstdint>

#include "assets/util.h"

struct Stream;

// ---- limits and fixed sizes ----
constexpr int TERRAIN_MIN_LEVELS = 6;  // ground-texture base blocks need 2^(n-6) >= 1
constexpr int TERRAIN_MAX_LEVELS = 11; // largest accepted level count n
constexpr int TERRAIN_MAX_TILES = 256;
constexpr int TERRAIN_TILE_POINTS = 8; // friction / rolling-resistance points per tile
constexpr int TERRAIN_ROOST_TYPES = 4; // roost types per tile
constexpr int TERRAIN_RING_LEVELS = 6; // ground-texture ring levels
constexpr int TERRAIN_RING_SLOTS = 16; // slots of one ring level (a square window)
constexpr int TERRAIN_DECAL_GRID = 8;  // cells per side of the decal grid
constexpr int TERRAIN_WORK_BUFFER_SIZE = 4194304;
constexpr int TERRAIN_DEFAULT_TEXTURE_SIZE = 128;
constexpr int TERRAIN_NO_CAMERA_CELL = -1000000;
constexpr int TERRAIN_BASE_BLOCK_TILES = 64;    // tiles per side of one base block
constexpr int TERRAIN_LOW_DETAIL_CELLS = 448;   // cells per side covered by one low-detail piece
constexpr int TERRAIN_ERROR_STEP_BUDGET = 1000; // work units of one background error slice
constexpr int32_t TERRAIN_ERROR_FULL_BUDGET = 2147483647;
constexpr int TERRAIN_NAME_MAX = 1023; // longest texture name in the terrain files

// Ground-texture rendering methods ("Terrain Rendering Method").
enum TerrainMethod : int32_t {
    TERRAIN_METHOD_NONE = 0,     // freed
    TERRAIN_METHOD_SOFTWARE = 1, // TexSubImage
    TERRAIN_METHOD_COPY = 2,     // CopyTexSubImage
    TERRAIN_METHOD_FBO = 3,      // framebuffer objects
};

// Roost mode of one roost type of a ground tile.
enum RoostMode : int32_t {
    ROOST_MODE_OFF = 0,
    ROOST_MODE_ROOST = 1,
    ROOST_MODE_SPLASH = 2,
};

// How a spinning wheel throws up the ground of one tile (read by the roost).
struct RoostType {
    RoostMode mode;
    uint32_t texture;
    float count;
    float dig;
    float slip_threshold;
    float slow_angle;
    float fast_angle;
    float slow_speed;
    float fast_speed;
    float size;
    float grow;
    float drag;
    float vscale;
    float randomize;
    uint8_t colour[4];
    int8_t fade[4]; // per tick
};

// One ground decal: a rotated image laid flat on the ground.
struct Decal {
    uint8_t *pixels; // RGBA mip chain from the image cache (software method), not owned
    int32_t width;
    int32_t height;
    uint32_t texture; // GL texture (hardware methods), owned by the texture cache
    float x, z;       // centre
    float angle;      // radians
    float size;
    float aspect;
    float sin_angle;
    float cos_angle;
    const char *name; // name as read from the decals file (interned); written back on save
};

struct Terrain {
    float *heights;                // U*U samples, feet, index iz*U + ix
    float *node_error;             // node_count squared LOD errors in use by the mesh
    float *node_error_next;        // filled by the resumable error pass
    uint32_t *low_detail_textures; // low_detail_count^2 GL ids (hardware methods)
    uint8_t *shading;              // U*U*3 RGB at half intensity
    uint8_t *shadows;              // U*U, 0 lit .. 255 full shadow
    uint8_t *tilemap;              // 2^n * 2^n tile indices, each < tile_count
    uint32_t *subdivided;          // node_count bits
    uint32_t *low_detail_dirty;    // low_detail_count^2 bits
    uint32_t *base_dirty;          // (2^(n-6))^2 bits
    GrowArray decals;              // of Decal; data NULL when no decals file was loaded
    GrowArray decal_grid[TERRAIN_DECAL_GRID * TERRAIN_DECAL_GRID]; // int32 indices, ascending
    GrowArray decal_query_a;
    GrowArray decal_query_b;
    uint32_t ring_textures[TERRAIN_RING_LEVELS][TERRAIN_RING_SLOTS];
    uint32_t *base_textures; // (2^(n-6))^2 GL ids
    int32_t ring_valid[TERRAIN_RING_LEVELS][TERRAIN_RING_SLOTS];
    int32_t ring_dirty[TERRAIN_RING_LEVELS]
                      [TERRAIN_RING_SLOTS]; // 0 clean, else frame_stamp when flagged
    int32_t texture_size;                   // texels per ground texture edge
    TerrainMethod render_method;
    uint32_t framebuffer; // method 3, 0 = none
    float extent;         // 2 * cell_size * 2^n
    float cell_size;
    float tile_size; // 2 * cell_size
    float camera_pos[3];
    float view_dir[3];
    float ground_lod_threshold; // copy of the setting taken at load
    float max_height, min_height;
    float tile_friction_value[TERRAIN_MAX_TILES][TERRAIN_TILE_POINTS];
    float tile_friction_key[TERRAIN_MAX_TILES][TERRAIN_TILE_POINTS]; // ascending
    float tile_roll_value[TERRAIN_MAX_TILES][TERRAIN_TILE_POINTS][2];
    float tile_roll_key[TERRAIN_MAX_TILES][TERRAIN_TILE_POINTS]; // ascending
    RoostType tile_roost[TERRAIN_MAX_TILES][TERRAIN_ROOST_TYPES];
    float low_detail_texel;                   // 1 / texels per low-detail texture edge
    int32_t level_count;                      // n
    int32_t grid_size;                        // U = 2 * 2^n + 1
    int32_t camera_cell_x, camera_cell_z;     // TERRAIN_NO_CAMERA_CELL = none
    uint32_t tile_texture[TERRAIN_MAX_TILES]; // hardware methods
    uint8_t *tile_image[TERRAIN_MAX_TILES];   // RGBA, software method, owned by the image cache
    int32_t tile_image_width[TERRAIN_MAX_TILES];
    int32_t tile_image_height[TERRAIN_MAX_TILES];
    uint32_t tile_transition[TERRAIN_MAX_TILES]; // first << 16 | second << 8 | corner bits
    int32_t tile_count;
    int32_t ground_polygons;
    int32_t decals_drawn;
    int32_t view_octant;
    int32_t low_detail_count;
    int32_t error_generation_wanted; // the editor adds 1 after changing heights
    float error_partial_max;         // resume state of the error pass
    int32_t error_generation_done;   // negative while a pass is under way
    int32_t error_budget;
    int32_t error_level, error_column, error_row;
    int32_t error_phase;
    int32_t error_line;
    uint8_t work_buffer[TERRAIN_WORK_BUFFER_SIZE];
    int32_t low_detail_cursor;
    int32_t frame_stamp; // wraps from 2147483647 to 1
    int32_t heights_modified;
    int32_t deform_locked;
};

// The one terrain of the game (points at a static record for the whole run;
// the pointer never changes). The record is written by the terrain module;
// the camera fields through terrain_set_view, the deformation lock through
// terrain_lock_deformation.
extern Terrain *terrain;

// Graphics settings read by the terrain, driven from above: the front end
// copies its options at start-up and its settings (cfg_push); defaults are
// those of the "Compatibility" preset.
extern float ground_lod_threshold;       // feet of height error per foot of distance
extern int32_t ground_texture_size;      // texels, 32 .. 1024
extern int32_t ground_texture_reduction; // first ring level in use, 0..10

// ---- loading, saving, freeing ----

// Keeps the heights as loaded for the rest of this track (an online race:
// every player rides the same ground); the next load clears it.
void terrain_lock_deformation(Terrain *t);

// Loads the terrain files of folder ("@" + track folder, no trailing "/").
// Returns 1, or 0 with a message line and the record left empty.
int terrain_load(Terrain *t, const char *folder, int requested_method);
// Writes the terrain files of the loaded track (track_folder); 1 or 0 with
// "Can't open '%s'" on the message lines. Files go through a temporary name.
int terrain_save(Terrain *t);
// Releases every array and resets the record to empty.
void terrain_free(Terrain *t);
// Opens folder + "/" + name; with required 1 a failure says "Can't open '...'".
Stream *terrain_open_file(const char *folder, const char *name, const char *mode, int required);
// Number of quadtree nodes of a field with n levels: (4^(n+1) - 1) / 3.
int64_t terrain_node_count(int n);

// ---- background work ----

// Continues the node-error pass with budget work units; 1 when node_error is
// up to date, 0 when the budget ran out (the next call resumes).
int terrain_compute_errors(Terrain *t, int32_t budget);
// Main loop, once per pass while a track is shown: one error slice and, with
// a GL context, one low-detail piece examined.
void terrain_step_errors(Terrain *t);
// Editor view left: completes the error pass and forces a ground-texture rebuild.
void terrain_finish_errors(Terrain *t);

// ---- ground queries (no lock, no allocation) ----

// Height of the stored sample, indices clamped to the grid.
float terrain_sample(const Terrain *t, int32_t ix, int32_t iz);
// Surface height of the drawn mesh at world (x, z); off the field the border
// samples extend flat along the clamped axis.
float terrain_height_at(const Terrain *t, float x, float z);
// Upward normal (not normalised) of the mesh triangle under (x, z).
void terrain_normal_at(const Terrain *t, float x, float z, float out[3]);
// Rotation (row-major, columns = axes) for an object at (x, z) with heading
// angle on the global terrain: angle >= 3.25 identity, angle <= -2*pi upright.
void terrain_ground_basis(float out[9], float x, float z, float angle);
// Tile square under world (x, z), clamped to the tile map (0 when no tile map).
int32_t terrain_tile_index_at(const Terrain *t, float x, float z);
// Tile under world (x, z): the tile-map byte of that square (0 without map).
int32_t terrain_tile_at(const Terrain *t, float x, float z);

// ---- shading and deformation ----

// Dither seed of the shading adjustments: the race tick, driven from above:
// the roost stores it (terrain_set_shade_tick) before it deforms the ground.
extern int32_t terrain_shade_tick;
// Stores the dither seed of the next shading adjustments.
void terrain_set_shade_tick(int32_t tick);
// Natural shading of sample (x, z) (indices clamped) from scene_light and the
// shadow map, RGB at half intensity.
void terrain_shade_sample(const Terrain *t, int32_t x, int32_t z, uint8_t out[3]);
// Stores the natural shading of the inclusive sample rectangle (clamped to
// the grid) and flags the ground textures over it.
void terrain_reshade_rect(Terrain *t, int32_t x0, int32_t z0, int32_t x1, int32_t z1);
// Flags the ground textures over the inclusive cell rectangle for
// re-rendering: base blocks and clean ring slots (software method) or
// low-detail pieces (hardware methods).
void terrain_flag_dirty(Terrain *t, int32_t x0, int32_t z0, int32_t x1, int32_t z1);
// Moves sample (x, z)'s deviation from its natural shading toward target by
// weight (dithered by terrain_shade_tick); weight 1 gives natural + target.
void terrain_adjust_shading(Terrain *t, int32_t x, int32_t z, float weight, const int target[3]);
// Raises (d > 0) or lowers the ground around world (x, z) over the 4 x 4
// samples within 2 cells; the stored changes sum to d inside the grid. The
// slope's shading follows while painted colour stays, and the spot darkens
// toward the rut colour. With deform_locked only the shading changes.
void terrain_deform(Terrain *t, float x, float z, float d);
// RIPEMD-160 of the height array (each float's bits, low byte first) as
// RMD160_HEX_SIZE small hex digits and a NUL into hex.
void terrain_heights_digest(const Terrain *t, char *hex);

// ---- ground tile placeholders ----

// Chequerboard of size x size RGB texels (white where (x / checker) xor
// (y / checker) is odd, scaled by brightness / 255) with its mip levels, into
// a chain of img_chain_bytes(size, size, 3).
void terrain_placeholder_image(uint8_t *chain, int32_t size, int32_t checker, int32_t brightness);
// The placeholder as a GL texture of texture_size texels; 0 on failure.
uint32_t terrain_make_placeholder(Terrain *t, int32_t checker, int32_t brightness);

// ---- shading ----

// Natural shading of sample (x, z) (indices clamped) from scene_light and the
// shadow map, RGB at half intensity.
void terrain_shade_sample(const Terrain *t, int32_t x, int32_t z, uint8_t out[3]);
// Stores the natural shading of the inclusive sample rectangle (clamped to
// the grid) and flags the ground textures over it.
void terrain_reshade_rect(Terrain *t, int32_t x0, int32_t z0, int32_t x1, int32_t z1);
// Flags the ground textures over the inclusive cell rectangle for
// re-rendering: base blocks and clean ring slots (software method) or
// low-detail pieces (hardware methods).
void terrain_flag_dirty(Terrain *t, int32_t x0, int32_t z0, int32_t x1, int32_t z1);

// ---- decal grid ----

// Enters decal i into every grid cell its bounding box touches (and flags the
// ground textures under it).
void terrain_decal_grid_add(Terrain *t, int32_t i);
// Removes decal i from those cells (and flags the textures under it).
void terrain_decal_grid_remove(Terrain *t, int32_t i);
// Empties the 64 cells and adds every decal in index order.
void terrain_decal_grid_rebuild(Terrain *t);
// Decal indices (ascending, no duplicates) of the cells touched by the world
// rectangle; valid until the next query. The list may be a cell's own list.
const GrowArray *terrain_decal_query(Terrain *t, float x0, float z0, float x1, float z1);
// Union (ascending, no duplicates) of the ascending int32 lists of the cells
// cx0..cx1 x cz0..cz1 of a grid stored row by row with side cells per row,
// visited row by row and merged alternately into the scratch lists a and b.
// A single cell gives that cell's own list. Shared with the object grid.
const GrowArray *terrain_grid_union(GrowArray *cells, int32_t side, int32_t cx0, int32_t cx1,
                                    int32_t cz0, int32_t cz1, GrowArray *a, GrowArray *b);
// Flags the ground textures under decal i for re-rendering.
void terrain_decal_flag_dirty(Terrain *t, int32_t i);
// Half extents of decal d's axis-aligned bounding box.
void terrain_decal_extents(const Decal *d, float *ex, float *ez);

// ---- mesh drawing (GL; the scene drawing calls these once per frame) ----

// Draws the terrain mesh with the ground textures; camera_pos and view_dir
// were stored and terrain_update_textures ran before. Depth func is the
// caller's: pieces are drawn far to near.
void terrain_draw(Terrain *t);
// One emitted triangle fan, recorded instead of drawn (tests).
struct TerrainFan {
    int32_t level, x, z;  // node
    int32_t start, count; // first perimeter direction and perimeter steps
    int32_t tex_level;    // ground-texture level 0..5, 6 = base block
    int32_t points;       // perimeter vertices emitted
    int32_t px[9], pz[9]; // their samples (column, row)
};
// With fans non-NULL, terrain_draw makes no GL call and appends a TerrainFan
// per fan to fans (initialised for TerrainFan); NULL draws again.
void terrain_draw_capture(GrowArray *fans);
// Sets the subdivided bits for the stored camera (steps before the walk of
// terrain_draw; no GL): camera cell, view octant, forced and camera windows,
// then the error test from the root.
void terrain_lod_prepare(Terrain *t);
// Cell of a camera coordinate: floor(c / cell_size), kept within +-2^30.
int32_t terrain_camera_cell(const Terrain *t, float c);
// Ground-texture level for node (d, x, z): the finest valid ring level at or
// above max(n - d, ground_texture_reduction) holding its first tile, else 6.
int32_t terrain_node_texture_level(const Terrain *t, int32_t d, int32_t x, int32_t z);

// ---- ground textures ----

// Once per frame after camera_pos is stored: renders every dirty base block,
// scrolls the rings with the camera and renders at most one ring block (GL).
void terrain_update_textures(Terrain *t);
// Stores the camera position and view direction (the reversed back axis, the
// third row of rotation) that the next level-of-detail and texture updates
// and drawing measure from.
void terrain_set_view(Terrain *t, const float position[3], const float rotation[9]);
// Moves the ring textures, valid and dirty flags of every level from the
// windows of camera cell (old_x, old_z) to those of the stored camera cell.
void terrain_scroll_rings(Terrain *t, int32_t old_x, int32_t old_z);
// Renders the block of size_in_tiles tiles from tile (tile_x, tile_z) into
// texture with the terrain's method (GL).
void terrain_render_block(Terrain *t, uint32_t texture, int32_t tile_x, int32_t tile_z,
                          int32_t size_in_tiles);
// Software block: tiles, decals and shading of the block into work_buffer as
// texture_size^2 RGB texels (no GL; texture_size <= 256).
void terrain_soft_block(Terrain *t, int32_t tile_x, int32_t tile_z, int32_t size_in_tiles);
// Re-uploads up to n dirty low-detail shading pieces (0 = all), creating the
// piece textures on first use; hardware methods only (GL).
void terrain_refresh_low_detail(Terrain *t, int32_t n);
constexpr int32_t TERRAIN_LOW_DETAIL_BORDER = 32; // samples of border around a shading piece
constexpr int32_t TERRAIN_LOW_DETAIL_MAX = 512;   // largest shading piece edge in texels
// Shading piece p (column), q (row) as an RGB image of w x h texels into out
// (border of 32 samples, clamped to the field; no GL).
void terrain_low_detail_image(const Terrain *t, int32_t p, int32_t q, int32_t w, int32_t h,
                              uint8_t *out);
// Edge in texels of low-detail piece index p along one axis.
int32_t terrain_low_detail_size(const Terrain *t, int32_t p);

// A textured convex quad for the software rasteriser: corners in texel space
// of a w x h RGB target, the image (RGBA level of iw x ih texels) and the
// image coordinate (texels) at corner 0 with its steps per target texel
// along x and y.
struct TerrainQuad {
    float cx[4], cy[4];
    float u0, v0;         // image coordinate at (cx[0], cy[0])
    float dudx, dvdx;     // per texel along x
    float dudy, dvdy;     // per texel along y
    const uint8_t *image; // RGBA
    int32_t iw, ih;
};
// Fills the texels whose centres lie inside the quad, blending by alpha
// (255 replaces, 0 keeps); point-sampled when both steps are >= 1 texel,
// else bilinear. Pure C++ (the same result everywhere).
void terrain_raster_triangle(uint8_t *target, int32_t w, int32_t h, const TerrainQuad *q);
