// Terrain files: loading the height field, shading, shadows, ground tiles,
// tile map and decals of a track folder into the one Terrain record, writing
// them back for the editor, and freeing the record. Depends on streams,
// images, textures and the message lines.
#include "track/terrain.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/img.h"
#include "assets/ripemd.h"
#include "assets/tex.h"
#include "kobl/kobl.h"
#include "track/terrain_local.h"
#include "track/tiles.h"
#include "track/track.h"

// Static storage starts zeroed, so heights is null before the first load and terrain_step_errors,
// terrain_finish_errors and terrain_save return at once. The record also holds the 4 MB
// work_buffer, too large for a stack.
static Terrain terrain_record;
Terrain *terrain = &terrain_record;

// An eighth of a foot of height error at 70 feet, so a quarter foot at 140. read_header copies it
// into the record, so a new value reaches the mesh with the next load.
float ground_lod_threshold = 0.125f / 70.0f;
int32_t ground_texture_size = 128;
int32_t ground_texture_reduction = 1;

static void clear_record(Terrain *t);
static int read_header(Terrain *t, Stream *s);
static void read_heights(Terrain *t, Stream *s, const char *folder, int raw);
static int read_shading(Terrain *t, const char *folder);
static int read_tiles(Terrain *t, const char *folder);
static int read_tilemap(Terrain *t, const char *folder);
static int read_shadows(Terrain *t, const char *folder);
static void read_decals(Terrain *t, const char *folder);
static void choose_method(Terrain *t, int requested);
static void setup_ground_textures(Terrain *t);
static int fail_load(Terrain *t, const char *message);
[[gnu::format(printf, 1, 2)]] static void say(const char *format, ...);
static int save_heights(Terrain *t);
static int save_shading(Terrain *t, const char *name, int doubled);
static int save_bytes(const char *name, const void *data, size_t n);
static int save_decals(Terrain *t);

// The first index of the level after the last equals the number of nodes in levels 0 to n: n = 6
// gives (4^7 - 1) / 3 = 5461.
int64_t terrain_node_count(int n) {
    return terrain_level_first(n + 1);
}

// The caller closes the stream. Optional files pass required 0 and treat null as absent, without a
// message.
Stream *terrain_open_file(const char *folder, const char *name, const char *mode, int required) {
    std::string path = std::string(folder) + "/" + name;
    Stream *s = fs_fopen(path.c_str(), mode);
    if (!s && required)
        say("Can't open '%.950s'", path.c_str());
    return s;
}

// Starts by overwriting the record's pointers, so a loaded terrain must go through terrain_free
// first. The order of the steps matters: the header gives the sizes, the tile count must be known
// before the tile map is clamped, and the method must be chosen before the low-detail arrays are
// sized and decal images are fetched.
int terrain_load(Terrain *t, const char *folder, int requested_method) {
    clear_record(t);
    Stream *s = terrain_open_file(folder, "terrain.hf", "rb", 1);
    if (!s)
        return 0;
    if (!read_header(t, s)) {
        say("Bad height field parameters");
        say("Error reading heights");
        fs_fclose(s);
        clear_record(t);
        return 0;
    }
    // The header's format ends in a space that skips white space, so this is the first character
    // after it. A ':' means the raw samples follow in the same stream, and reading it here leaves
    // the stream at the first sample; otherwise the heights come from terrain.png.
    int next = fs_getc(s);
    int n = t->level_count;
    int64_t samples = int64_t(t->grid_size) * t->grid_size;
    int64_t nodes = terrain_node_count(n);
    t->subdivided =
        static_cast<uint32_t *>(util_xmalloc(size_t(terrain_bit_words(nodes)) * sizeof(uint32_t)));
    std::memset(t->subdivided, 0, size_t(terrain_bit_words(nodes)) * sizeof(uint32_t));
    t->heights = static_cast<float *>(util_xmalloc(size_t(samples) * sizeof(float)));
    read_heights(t, s, folder, next == ':');
    t->node_error = static_cast<float *>(util_xmalloc(size_t(nodes) * sizeof(float)));
    t->node_error_next = static_cast<float *>(util_xmalloc(size_t(nodes) * sizeof(float)));
    std::memset(t->node_error, 0, size_t(nodes) * sizeof(float));
    std::memset(t->node_error_next, 0, size_t(nodes) * sizeof(float));
    // read_header left the wanted generation at 1 and the done one at 0, so a pass is due; the
    // full budget lets it finish here and not in slices.
    terrain_compute_errors(t, TERRAIN_ERROR_FULL_BUDGET);
    fs_fclose(s);

    choose_method(t, requested_method);
    if (!read_shading(t, folder))
        return 0;
    if (track_verbosity >= 1)
        kobl_log("%lu bytes texture memory used before ground tiles loaded\n",
                 (unsigned long)texture_memory);
    if (!read_tiles(t, folder))
        return 0;
    if (track_verbosity >= 1)
        kobl_log("%lu bytes texture memory used after ground tiles loaded\n",
                 (unsigned long)texture_memory);
    if (!read_tilemap(t, folder))
        return 0;
    setup_ground_textures(t);
    if (!read_shadows(t, folder))
        return 0;
    if (track_gl_active())
        terrain_make_placeholders(t);
    // Marks each base block dirty, so that the first terrain_update_textures renders them all.
    int32_t blocks = terrain_base_blocks(t);
    for (int32_t i = 0; i < blocks * blocks; i++)
        terrain_bit_set(t->base_dirty, i);
    // Must follow setup_ground_textures, because entering decals in the grid flags the ground
    // textures under them and needs the dirty bits to exist. A track without decals still loads.
    read_decals(t, folder);
    return 1;
}

// Call it after terrain_load: clear_record resets the lock at the start of a load, so an earlier
// call would be lost.
void terrain_lock_deformation(Terrain *t) {
    t->deform_locked = 1;
}

// Also works on a half-loaded record, which fail_load relies on: arrays not yet allocated are null
// and free ignores them. GL objects go first, while the arrays holding their ids still exist. Tile
// and decal images belong to the image cache and are not freed here.
void terrain_free(Terrain *t) {
    if (track_gl_active())
        terrain_delete_gl(t);
    terrain_decals_free(t);
    std::free(t->base_textures);
    std::free(t->tilemap);
    std::free(t->subdivided);
    std::free(t->low_detail_dirty);
    std::free(t->low_detail_textures);
    std::free(t->base_dirty);
    std::free(t->shadows);
    std::free(t->shading);
    std::free(t->heights);
    std::free(t->node_error);
    std::free(t->node_error_next);
    clear_record(t);
}

void terrain_step_errors(Terrain *t) {
    if (!t->heights)
        return;
    terrain_compute_errors(t, TERRAIN_ERROR_STEP_BUDGET);
    if (track_gl_active())
        terrain_refresh_low_detail(t, 1);
}

void terrain_finish_errors(Terrain *t) {
    if (!t->heights)
        return;
    terrain_compute_errors(t, TERRAIN_ERROR_FULL_BUDGET);
    // Examines at most one dirty piece; others still dirty are left to later terrain_step_errors
    // calls.
    if (track_gl_active())
        terrain_refresh_low_detail(t, 1);
    t->camera_cell_x = TERRAIN_NO_CAMERA_CELL;
}

// Stops at the first file that fails, so files written before it stay in their new state.
int terrain_save(Terrain *t) {
    if (!t->heights || !track_folder)
        return 0;
    if (!save_heights(t))
        return 0;
    // Memory holds shading at half intensity. shading.ppm gets it doubled, shadingx2.ppm gets the
    // bytes as they are; read_shading prefers the latter, which keeps values of 128 and above that
    // doubling would cut to 255.
    if (!save_shading(t, "shading.ppm", 1) || !save_shading(t, "shadingx2.ppm", 0))
        return 0;
    // One byte per tile square, 2^n on a side: n = 6 gives 64 * 64 = 4096.
    int64_t tiles = int64_t(1) << (2 * t->level_count);
    if (!save_bytes("tilemap", t->tilemap, size_t(tiles)))
        return 0;
    // No list means no decals file was loaded, so none is written. A list that exists but is empty
    // still goes through save_decals, so decals removed since loading do not return from the old
    // file.
    if (!t->decals.data)
        return 1;
    return save_decals(t);
}

// Only overwrites pointers and frees nothing, so the arrays must be released before or never
// allocated. Fields not named here, such as cell_size and work_buffer, keep their old contents.
static void clear_record(Terrain *t) {
    t->heights = nullptr;
    t->node_error = nullptr;
    t->node_error_next = nullptr;
    t->low_detail_textures = nullptr;
    t->shading = nullptr;
    t->shadows = nullptr;
    t->tilemap = nullptr;
    t->subdivided = nullptr;
    t->low_detail_dirty = nullptr;
    t->base_dirty = nullptr;
    t->base_textures = nullptr;
    std::memset(&t->decals, 0, sizeof t->decals);
    std::memset(t->decal_grid, 0, sizeof t->decal_grid);
    std::memset(&t->decal_query_a, 0, sizeof t->decal_query_a);
    std::memset(&t->decal_query_b, 0, sizeof t->decal_query_b);
    std::memset(t->tile_texture, 0, sizeof t->tile_texture);
    std::memset(t->tile_image, 0, sizeof t->tile_image);
    std::memset(t->ring_textures, 0, sizeof t->ring_textures);
    std::memset(t->ring_valid, 0, sizeof t->ring_valid);
    std::memset(t->ring_dirty, 0, sizeof t->ring_dirty);
    t->camera_cell_x = TERRAIN_NO_CAMERA_CELL;
    t->camera_cell_z = TERRAIN_NO_CAMERA_CELL;
    t->frame_stamp = 0;
    t->heights_modified = 0;
    t->deform_locked = 0;
    t->render_method = TERRAIN_METHOD_NONE;
    t->framebuffer = 0;
    t->texture_size = TERRAIN_DEFAULT_TEXTURE_SIZE;
    t->tile_count = 0;
    t->level_count = 0;
    t->grid_size = 0;
    t->low_detail_count = 0;
}

// Reads and validates "%d %f %f %f "; nothing is allocated before it passes.
static int read_header(Terrain *t, Stream *s) {
    int32_t n = 0;
    float cell = 0, mn = 0, mx = 0;
    if (fs_scanf(s, "%d %f %f %f ", &n, &cell, &mn, &mx) != 4)
        return 0;
    // Bounds the shifts and array sizes that follow: the largest n, 11, gives a grid of 4097
    // samples a side.
    if (n < TERRAIN_MIN_LEVELS || n > TERRAIN_MAX_LEVELS)
        return 0;
    // Equal minimum and maximum are accepted and give a flat field.
    if (!std::isfinite(cell) || !(cell > 0) || !std::isfinite(mn) || !std::isfinite(mx) ||
        !(mn <= mx))
        return 0;
    // Checked again because a finite cell can still overflow when multiplied. With n = 6 and a
    // cell of 1 the extent is 128.
    float extent = 2.0f * cell * float(1 << n);
    if (!std::isfinite(extent))
        return 0;
    t->level_count = n;
    t->cell_size = cell;
    // Two cells per tile square plus the closing sample: n = 6 gives 2 * 64 + 1 = 129.
    t->grid_size = 2 * (1 << n) + 1;
    t->tile_size = 2.0f * cell;
    t->extent = extent;
    t->ground_lod_threshold = ground_lod_threshold;
    t->max_height = mx;
    t->min_height = mn;
    // Wanted differs from done, which makes a full error pass due for the new heights.
    t->error_generation_wanted = 1;
    t->error_generation_done = 0;
    t->error_level = n;
    t->error_column = t->error_row = t->error_phase = t->error_line = 0;
    t->error_partial_max = 0;
    t->error_budget = 0;
    return 1;
}

// Fills 16-bit samples from either source, then scales them to the header's height range. Needs
// heights allocated and the header fields set.
static void read_heights(Terrain *t, Stream *s, const char *folder, int raw) {
    int32_t U = t->grid_size;
    size_t samples = size_t(U) * size_t(U);
    std::vector<uint16_t> v(samples, 0);
    if (raw) {
        std::vector<uint8_t> bytes(samples * 2, 0);
        fs_read(s, bytes.data(), bytes.size()); // samples missing at the end stay 0
        // The low byte comes first: bytes 0x34, 0x12 give 0x1234 on any host.
        for (size_t i = 0; i < samples; i++)
            v[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    } else {
        std::string path = std::string(folder) + "/terrain.png";
        uint16_t *img = nullptr;
        int32_t w = 0, h = 0;
        // An unreadable image does not fail the load: the samples stay 0 and the ground lies flat
        // at min_height.
        if (img_read_png_gray16(path.c_str(), &img, &w, &h) && w > 0 && h > 0) {
            // An image of another size is cropped or has its last row and column repeated: with
            // 100 columns on a grid of 129, columns 99 to 128 all take image column 99.
            for (int32_t iz = 0; iz < U; iz++)
                for (int32_t ix = 0; ix < U; ix++)
                    v[size_t(iz) * U + ix] =
                        img[size_t(std::min(iz, h - 1)) * w + std::min(ix, w - 1)];
        }
        std::free(img);
    }
    // Sample 0 maps to min_height and 65535 to max_height; with a range from 10 to 30, sample
    // 32768 becomes just over 20.
    float mn = t->min_height, range = t->max_height - t->min_height;
    for (size_t i = 0; i < samples; i++)
        t->heights[i] = mn + float(v[i]) * range / 65535.0f;
    if (track_verbosity < 2)
        return; // the digest is only logged
    Rmd160Context ctx;
    rmd160_init(&ctx);
    // Hashes the 16-bit samples low byte first, so the digest is the same for raw and PNG sources
    // with equal samples and on any host.
    for (size_t i = 0; i < samples; i++) {
        uint8_t le[2] = {uint8_t(v[i] & 0xFF), uint8_t(v[i] >> 8)};
        rmd160_update(&ctx, le, 2);
    }
    rmd160_final(&ctx);
    char hex[RMD160_HEX_SIZE + 1];
    rmd160_to_hex(ctx.digest, hex);
    kobl_log("%s\n", hex);
}

// Hardware methods need a GL context. If the framebuffer can't be created, the choice falls to the
// software method, not to the copy method, because the second test looks at the request. The
// framebuffer id stays 0 then.
static void choose_method(Terrain *t, int requested) {
    // Only the framebuffer method may exceed 256 texels; terrain_soft_block accepts no larger
    // block.
    int32_t size = ground_texture_size < 256 ? ground_texture_size : 256;
    if (requested == TERRAIN_METHOD_FBO && track_gl_active() &&
        (t->framebuffer = terrain_create_framebuffer()) != 0) {
        t->render_method = TERRAIN_METHOD_FBO;
        t->texture_size = ground_texture_size;
        con_print("Terrain texture rendering with framebuffer objects");
        return;
    }
    if (requested == TERRAIN_METHOD_COPY && track_gl_active()) {
        t->render_method = TERRAIN_METHOD_COPY;
        t->texture_size = size;
        con_print("Terrain texture rendering with CopyTexSubImage");
        return;
    }
    t->render_method = TERRAIN_METHOD_SOFTWARE;
    t->texture_size = size;
    con_print("Terrain texture rendering with TexSubImage");
}

// Stores RGB at half intensity whichever file is found. Unlike the shadows, shading is required,
// and its size must match the grid exactly.
static int read_shading(Terrain *t, const char *folder) {
    int32_t U = t->grid_size;
    size_t bytes = size_t(U) * size_t(U) * 3;
    int halve = 0;
    Stream *s = terrain_open_file(folder, "shadingx2.ppm", "rb", 0);
    if (!s) {
        s = terrain_open_file(folder, "shading.ppm", "rb", 1);
        if (!s)
            return fail_load(t, nullptr);
        // shading.ppm holds full intensity, so its bytes are halved below: 200 becomes 100.
        halve = 1;
    }
    uint8_t *px = nullptr;
    int32_t w = 0, h = 0;
    int ok = img_read_rgb(s, &px, &w, &h);
    fs_fclose(s);
    if (!ok) {
        std::free(px);
        return fail_load(t, "Error reading shading");
    }
    // The copy below reads U * U * 3 bytes from px, so a smaller image would be read past its end.
    if (w != U || h != U) {
        std::free(px);
        say("Bad shading dimensions (%dx%d)", w, h);
        return fail_load(t, nullptr);
    }
    t->shading = static_cast<uint8_t *>(util_xmalloc(bytes));
    for (size_t i = 0; i < bytes; i++)
        t->shading[i] = halve ? uint8_t(px[i] >> 1) : px[i];
    std::free(px);
    return 1;
}

// Prefers tileinfo and needs texturelist only when that is absent.
static int read_tiles(Terrain *t, const char *folder) {
    Stream *s = terrain_open_file(folder, "tileinfo", "rb", 0);
    if (s) {
        tiles_load_tileinfo(t, s);
    } else {
        s = terrain_open_file(folder, "texturelist", "rb", 1);
        if (!s)
            return fail_load(t, nullptr);
        tiles_load_texturelist(t, s);
    }
    fs_fclose(s);
    // read_tilemap clamps to tile_count - 1, so at least one tile must exist for a valid index.
    if (t->tile_count < 1) {
        say("No ground tiles in '%.950s'", folder);
        return fail_load(t, nullptr);
    }
    return 1;
}

static int read_tilemap(Terrain *t, const char *folder) {
    Stream *s = terrain_open_file(folder, "tilemap", "rb", 1);
    if (!s)
        return fail_load(t, nullptr);
    size_t tiles = size_t(1) << (2 * t->level_count);
    t->tilemap = static_cast<uint8_t *>(util_xmalloc(tiles));
    std::memset(t->tilemap, 0, tiles); // a short file leaves tile 0 in the missing squares
    fs_read(s, t->tilemap, tiles);
    fs_fclose(s);
    // Keeps each index below tile_count, so later lookups in the tile tables need no check: with 5
    // tiles a byte of 9 becomes 4.
    for (size_t i = 0; i < tiles; i++)
        if (t->tilemap[i] > t->tile_count - 1)
            t->tilemap[i] = uint8_t(t->tile_count - 1);
    return 1;
}

// Sizes and bit arrays of the base blocks and low-detail pieces; the textures
// themselves are made by the drawing code when a context exists.
static void setup_ground_textures(Terrain *t) {
    // Blocks are 64 tiles a side, so n = 8 gives 4 * 4 = 16 of them.
    int32_t blocks = terrain_base_blocks(t);
    size_t bw = size_t(terrain_bit_words(int64_t(blocks) * blocks));
    t->base_dirty = static_cast<uint32_t *>(util_xmalloc(bw * sizeof(uint32_t)));
    std::memset(t->base_dirty, 0, bw * sizeof(uint32_t));
    t->base_textures =
        static_cast<uint32_t *>(util_xmalloc(size_t(blocks) * blocks * sizeof(uint32_t)));
    // Id 0 means no texture has been made yet.
    std::memset(t->base_textures, 0, size_t(blocks) * blocks * sizeof(uint32_t));
    // The software method has no low-detail pieces; their arrays stay null and the count stays 0.
    if (t->render_method == TERRAIN_METHOD_COPY || t->render_method == TERRAIN_METHOD_FBO) {
        int32_t cells = 2 << t->level_count;
        // Cells divided by 448, rounded up, done in units of 64 cells: n = 8 has 512 cells, so (8
        // + 6) / 7 = 2 pieces a side.
        t->low_detail_count = ((cells / 64) + 6) / 7;
        // Sized for the last piece, which covers the cells the others leave plus 32 samples of
        // border on both sides. For n = 8 that is 512 - 448 + 64 = 128, so k becomes 128; the loop
        // rounds up to a power of two and stops at 512.
        int32_t need = cells - (t->low_detail_count - 1) * TERRAIN_LOW_DETAIL_CELLS + 64, k = 1;
        while (k < need && k < 512)
            k <<= 1;
        t->low_detail_texel = 1.0f / float(k);
        size_t pieces = size_t(t->low_detail_count) * t->low_detail_count;
        t->low_detail_textures = static_cast<uint32_t *>(util_xmalloc(pieces * sizeof(uint32_t)));
        std::memset(t->low_detail_textures, 0, pieces * sizeof(uint32_t));
        size_t lw = size_t(terrain_bit_words(int64_t(pieces)));
        t->low_detail_dirty = static_cast<uint32_t *>(util_xmalloc(lw * sizeof(uint32_t)));
        std::memset(t->low_detail_dirty, 0, lw * sizeof(uint32_t));
        t->low_detail_cursor = 0;
        if (track_verbosity >= 1)
            kobl_log("%dx%d low detail textures needed for %dx%d field\n", t->low_detail_count,
                     t->low_detail_count, t->grid_size, t->grid_size);
    }
    if (track_verbosity >= 1)
        kobl_log("%lu bytes texture memory used after low detail ground textures\n",
                 (unsigned long)texture_memory);
}

// A missing file is fine and leaves the field fully lit, but a file that exists and is unreadable
// or of the wrong size fails the whole load.
static int read_shadows(Terrain *t, const char *folder) {
    int32_t U = t->grid_size;
    size_t samples = size_t(U) * size_t(U);
    t->shadows = static_cast<uint8_t *>(util_xmalloc(samples));
    std::memset(t->shadows, 0, samples);
    Stream *s = terrain_open_file(folder, "shadows.pgm", "rb", 0);
    if (!s)
        return 1;
    uint8_t *px = nullptr;
    int32_t w = 0, h = 0;
    int ok = img_read_pgm(s, &px, &w, &h);
    fs_fclose(s);
    if (!ok) {
        std::free(px);
        return fail_load(t, "Error reading shadows");
    }
    if (w != U || h != U) {
        std::free(px);
        kobl_log("Bad shadow dimensions (%dx%d)\n", w, h);
        return fail_load(t, nullptr);
    }
    // The file stores light and the record stores shadow, so 255 in the file becomes 0, fully lit.
    for (size_t i = 0; i < samples; i++)
        t->shadows[i] = uint8_t(255 - px[i]);
    std::free(px);
    return 1;
}

// Reads records until the first that does not parse or the end of the file, and keeps those before
// it.
static void read_decals(Terrain *t, const char *folder) {
    Stream *s = terrain_open_file(folder, "decals", "rb", 0);
    if (!s)
        return;
    terrain_decals_create(t);
    char name[TERRAIN_NAME_MAX + 1];
    for (;;) {
        Decal d = {};
        // The width limit of 1023 matches TERRAIN_NAME_MAX and leaves room for the final NUL. A
        // name ends at white space, so it can't contain spaces.
        if (fs_scanf(s, "[ %f %f ] %f %f %f %1023s ", &d.x, &d.z, &d.angle, &d.size, &d.aspect,
                     name) != 6)
            break;
        // The buffer is reused for the next record, so the decal keeps the interned copy.
        d.name = util_intern(name);
        if (!track_asset_name_ok(name)) {
            // not loaded, but kept with its name
        } else if (t->render_method == TERRAIN_METHOD_SOFTWARE) {
            if (!tex_load_image(name, &d.pixels, &d.width, &d.height))
                d.pixels = nullptr;
        } else {
            d.texture = tex_load(name);
        }
        d.sin_angle = std::sin(d.angle);
        d.cos_angle = std::cos(d.angle);
        util_grow_append(&t->decals, &d); // kept even without an image, so a save writes it back
    }
    fs_fclose(s);
    // The grid holds indices into the decal list, so it is built once after the last append.
    terrain_decal_grid_rebuild(t);
}

// Empties the whole record and returns 0, so loaders can return its result directly. They must
// first close their stream and free their pixels, which are not in the record. A null message
// means the cause was already reported.
static int fail_load(Terrain *t, const char *message) {
    if (message)
        con_print(message);
    terrain_free(t);
    return 0;
}

// Longer text is cut to 1023 characters; callers limit paths to 950 so that the closing quote
// survives.
static void say(const char *format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    con_print(buf);
}

// ---- saving ----

// terrain.png first (through a temporary file), then the header that reads it.
static int save_heights(Terrain *t) {
    // The range is measured afresh, since deformed or edited heights may lie outside the loaded
    // one, and this spreads all 65536 steps over it. A reload can differ from memory by about half
    // a step.
    int32_t U = t->grid_size;
    size_t samples = size_t(U) * size_t(U);
    float mn = t->heights[0], mx = t->heights[0];
    for (size_t i = 0; i < samples; i++) {
        mn = std::fmin(mn, t->heights[i]);
        mx = std::fmax(mx, t->heights[i]);
    }
    std::vector<uint16_t> v(samples, 0);
    // A flat field keeps all samples at 0, which avoids dividing by zero and reloads as mn. Adding
    // 0.5 rounds to the nearest step: a height of 5 in a range of 0 to 10 gives 32768.
    if (mx > mn)
        for (size_t i = 0; i < samples; i++)
            v[i] = uint16_t((int)((t->heights[i] - mn) / (mx - mn) * 65535.0f + 0.5f));
    if (!terrain_write_png_gray16(std::string("@") + track_folder + "/terrain.png", v.data(), U,
                                  U)) {
        say("Can't open '%s'", "terrain.png");
        return 0;
    }
    // Changed only after the image is written, so the record's range does not move when that step
    // fails.
    t->min_height = mn;
    t->max_height = mx;
    Stream *s = track_save_open("terrain.hf");
    if (!s)
        return 0;
    // No ':' follows the numbers, which is what sends the next load to terrain.png.
    int ok = fs_printf(s, "%d %f %f %f\n", t->level_count, t->cell_size, mn, mx) > 0;
    return track_save_close(s, ok, "terrain.hf");
}

static int save_shading(Terrain *t, const char *name, int doubled) {
    int32_t U = t->grid_size;
    size_t bytes = size_t(U) * size_t(U) * 3;
    Stream *s = track_save_open(name);
    if (!s)
        return 0;
    std::vector<uint8_t> px(bytes);
    // Doubling stops at 255, because 128 * 2 no longer fits a byte; 100 becomes 200.
    for (size_t i = 0; i < bytes; i++)
        px[i] = doubled ? (t->shading[i] >= 128 ? 255 : uint8_t(t->shading[i] * 2)) : t->shading[i];
    int ok = fs_printf(s, "P6\n%d %d\n255\n", U, U) > 0 && fs_write(s, px.data(), bytes) == bytes;
    return track_save_close(s, ok, name);
}

static int save_bytes(const char *name, const void *data, size_t n) {
    Stream *s = track_save_open(name);
    if (!s)
        return 0;
    // A short write counts as failure, and the stream is still handed to track_save_close with
    // that result.
    int ok = fs_write(s, data, n) == n;
    return track_save_close(s, ok, name);
}

static int save_decals(Terrain *t) {
    Stream *s = track_save_open("decals");
    if (!s)
        return 0;
    int ok = 1;
    for (int32_t i = 0; i < t->decals.count && ok; i++) {
        const Decal *d = static_cast<const Decal *>(util_grow_at(&t->decals, i));
        // The image cache names software decals and the texture cache names hardware ones. Decals
        // whose image was refused or did not load have neither and fall back to the name read from
        // the file, so saving does not lose them.
        const char *name = d->pixels    ? tex_image_name_of(d->pixels)
                           : d->texture ? tex_name_of(d->texture)
                                        : nullptr;
        if (!name)
            name = d->name;
        // Without a name the line could not be read back, so the decal is left out.
        if (!name)
            continue;
        ok = fs_printf(s, "[%f %f] %f %f %f %s\n", d->x, d->z, d->angle, d->size, d->aspect, name) >
             0;
    }
    return track_save_close(s, ok, "decals");
}

// Written through a replacing stream: the old file stays until the new one
// is complete.
int terrain_write_png_gray16(const std::string &name, const uint16_t *samples, int32_t w,
                             int32_t h) {
    Stream *out = fs_fopen_replace(name.c_str());
    int ok = out && img_write_png_gray16_stream(out, samples, w, h);
    // Commits only a complete image. After a failed write the stream is closed uncommitted, and
    // the comma expression makes the result 0.
    if (out)
        ok = ok ? fs_fcommit(out) : (fs_fclose(out), 0);
    return ok;
}
