// Ground textures: the per-frame scheduler that keeps the base blocks and
// the rings of finer blocks around the camera rendered, the three ways of
// rendering one block (software upload, frame-buffer copy, framebuffer
// object) and the low-detail shading pieces of the hardware ways. GL objects
// belong to the Terrain (made at load, deleted at free).
#include "track/terrain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/con.h"
#include "assets/glext.h"
#include "assets/img.h"
#include "assets/shader.h"
#include "assets/tex.h"
#include "kobl/kobl.h"
#include "track/terrain_local.h"

namespace {

constexpr int32_t CHUNK_CELLS = 64;           // shading chunk of the hardware ways
constexpr int32_t WORKAROUND_MAX_DECAL = 256; // largest decal quad with the work-around

struct TexState {
    int checked;    // renderer string looked at
    int workaround; // split large decals into smaller quads
};
// Shared by all terrains: check_renderer fills it once and hw_decals reads it.
TexState tex_state = {0, 0};

void check_renderer() {
    if (tex_state.checked)
        return;
    // Set before the string is tested, so a missing renderer name is not looked at again either.
    tex_state.checked = 1;
    if (gl_renderer && std::strstr(gl_renderer, "ATI Radeon X1270")) {
        tex_state.workaround = 1;
        kobl_log("Working around ATI Radeon X1270 bug\n");
    }
}

// Uploads the T x T RGB work buffer and its averaged mip levels into tex.
void upload_soft(Terrain *t, uint32_t tex) {
    int32_t s = t->texture_size;
    // The work buffer must hold the whole mip chain, since each smaller level is written right
    // behind the one it is made from. At T = 256 level 1 starts at byte 196608.
    uint8_t *level = t->work_buffer;
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Rows are packed tightly, and those of the smallest levels (6 bytes, then 3) are no multiple
    // of GL's default alignment of 4. The pushed client state keeps the change from reaching other
    // uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, tex);
    for (int lv = 0;; lv++) {
        // A sub-image upload only replaces the contents of a level that already exists, which is
        // why the placeholder is made with a full chain.
        glTexSubImage2D(GL_TEXTURE_2D, lv, 0, 0, s, s, GL_RGB, GL_UNSIGNED_BYTE, level);
        if (s <= 1)
            break;
        int32_t h = s / 2;
        uint8_t *next = level + size_t(s) * s * 3;
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < h; x++)
                for (int c = 0; c < 3; c++) {
                    const uint8_t *p = level + (size_t(2 * y) * s + 2 * x) * 3 + c;
                    const uint8_t *q = p + size_t(s) * 3;
                    // Average of a 2 x 2 square, rounded down: 10, 11, 11 and 11 give 43 >> 2 =
                    // 10.
                    next[(size_t(y) * h + x) * 3 + c] = uint8_t((p[0] + p[3] + q[0] + q[3]) >> 2);
                }
        level = next;
        s = h;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopClientAttrib();
}

void quad(float x0, float y0, float x1, float y1, float s0, float t0, float s1, float t1) {
    glTexCoord2f(s0, t0);
    glVertex3f(x0, y0, -1.0f);
    glTexCoord2f(s1, t0);
    glVertex3f(x1, y0, -1.0f);
    glTexCoord2f(s1, t1);
    glVertex3f(x1, y1, -1.0f);
    glTexCoord2f(s0, t1);
    glVertex3f(x0, y1, -1.0f);
}

// The decals over the block as textured quads in the block's view.
void hw_decals(Terrain *t, int32_t tile_x, int32_t tile_z, int32_t size) {
    if (!t->decals.data)
        return;
    // Tiles are two cells wide, so the block's corner and width in world units are twice the tile
    // numbers times cell_size.
    float bx = 2.0f * float(tile_x) * t->cell_size, bz = 2.0f * float(tile_z) * t->cell_size;
    float bw = 2.0f * float(size) * t->cell_size;
    const GrowArray *list = terrain_decal_query(t, bx, bz, bx + bw, bz + bw);
    t->decals_drawn += list->count;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Modulating with white passes the texture's own alpha to the blend. GL_DECAL, which the tile
    // pass leaves set, would output the alpha of the current colour instead.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor3f(1.0f, 1.0f, 1.0f);
    uint32_t bound = 0;
    // Drawn in list order, so where decals overlap the later one covers the earlier. Entries
    // without a record or texture are skipped.
    for (int32_t n = 0; n < list->count; n++) {
        int32_t i = static_cast<const int32_t *>(list->data)[n];
        const Decal *d = static_cast<const Decal *>(util_grow_at(&t->decals, i));
        if (!d || !d->texture)
            continue;
        if (d->texture != bound) {
            glBindTexture(GL_TEXTURE_2D, d->texture);
            bound = d->texture;
        }
        // u and v are half the decal's sides, turned by its angle, and p is the corner at texture
        // (0, 0). With size 4, aspect 2 and angle 0, u is (4, 0) and v is (0, 2), so p lies 4 left
        // of the centre in x and 2 below it in z.
        float ux = d->size * d->aspect / 2 * d->cos_angle,
              uz = -d->size * d->aspect / 2 * d->sin_angle;
        float vx = d->size / 2 * d->sin_angle, vz = d->size / 2 * d->cos_angle;
        float px = d->x - ux - vx, pz = d->z - uz - vz;
        int32_t parts = 1;
        // Doubles the split until a piece is small enough: size 600 gives 300 with 2 parts, still
        // over 256, then 150 with 4 parts, drawn as 16 quads. The upper limit on parts ends the
        // loop even for an infinite size.
        if (tex_state.workaround && d->size > float(WORKAROUND_MAX_DECAL)) {
            parts = 2;
            while (parts < (1 << 20) && d->size / float(parts) > float(WORKAROUND_MAX_DECAL))
                parts <<= 1;
        }
        glBegin(GL_QUADS);
        for (int32_t b = 0; b < parts; b++)
            for (int32_t a = 0; a < parts; a++) {
                float s0 = float(a) / float(parts), s1 = float(a + 1) / float(parts);
                float r0 = float(b) / float(parts), r1 = float(b + 1) / float(parts);
                const float su[4] = {s0, s1, s1, s0}, sv[4] = {r0, r0, r1, r1};
                for (int c = 0; c < 4; c++) {
                    // Corners are found in world space and then mapped so that the block spans -1
                    // to 1; whatever hangs over the block's border is clipped by the view.
                    float wx = px + 2 * ux * su[c] + 2 * vx * sv[c];
                    float wz = pz + 2 * uz * su[c] + 2 * vz * sv[c];
                    glTexCoord2f(su[c], sv[c]);
                    glVertex3f(-1.0f + 2.0f * (wx - bx) / bw, -1.0f + 2.0f * (wz - bz) / bw, -1.0f);
                }
            }
        glEnd();
    }
}

// The shading multiplied in from the low-detail pieces, 64 x 64 cells a chunk.
void hw_shading(Terrain *t, int32_t tile_x, int32_t tile_z, int32_t size) {
    if (!t->low_detail_textures)
        return;
    glEnable(GL_BLEND);
    // Source times destination is added twice, so the result is 2 * shading * ground. This undoes
    // the halving in terrain_shade_sample: light 1.0 is stored as 128 and leaves the ground colour
    // nearly unchanged.
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    int32_t cx0 = 2 * tile_x, cz0 = 2 * tile_z, cells = 2 * size;
    float scale = 2.0f / float(cells);
    // Steps to the next multiple of 64 rather than by 64, so a block that starts inside a chunk
    // stays aligned. Cells 32 to 48 make one short strip, cells 0 to 128 make two full ones.
    for (int32_t z = cz0; z < cz0 + cells; z = (z / CHUNK_CELLS + 1) * CHUNK_CELLS) {
        int32_t z1 = (z / CHUNK_CELLS + 1) * CHUNK_CELLS;
        z1 = z1 > cz0 + cells ? cz0 + cells : z1;
        int32_t q = z / TERRAIN_LOW_DETAIL_CELLS;
        // Holds the piece index to the last piece, so that the texture lookup below stays inside
        // the array.
        q = q >= t->low_detail_count ? t->low_detail_count - 1 : q;
        // Sizes are asked for per piece index, so rows and columns each need their own texel
        // scale.
        float th = 1.0f / float(terrain_low_detail_size(t, q));
        for (int32_t x = cx0; x < cx0 + cells; x = (x / CHUNK_CELLS + 1) * CHUNK_CELLS) {
            int32_t x1 = (x / CHUNK_CELLS + 1) * CHUNK_CELLS;
            x1 = x1 > cx0 + cells ? cx0 + cells : x1;
            int32_t p = x / TERRAIN_LOW_DETAIL_CELLS;
            p = p >= t->low_detail_count ? t->low_detail_count - 1 : p;
            float tw = 1.0f / float(terrain_low_detail_size(t, p));
            glBindTexture(GL_TEXTURE_2D, t->low_detail_textures[q * t->low_detail_count + p]);
            // texel centres of the chunk's samples, relative to its piece
            int32_t ox = p * TERRAIN_LOW_DETAIL_CELLS - TERRAIN_LOW_DETAIL_BORDER,
                    oz = q * TERRAIN_LOW_DETAIL_CELLS - TERRAIN_LOW_DETAIL_BORDER;
            glBegin(GL_QUADS);
            // A grid sample x is texel x - p * TERRAIN_LOW_DETAIL_CELLS +
            // TERRAIN_LOW_DETAIL_BORDER of its piece. Both ends of the quad sit on texel centres,
            // so neighbouring chunks meet on the same sample value.
            quad(-1.0f + float(x - cx0) * scale, -1.0f + float(z - cz0) * scale,
                 -1.0f + float(x1 - cx0) * scale, -1.0f + float(z1 - cz0) * scale,
                 (float(x - ox) + 0.5f) * tw, (float(z - oz) + 0.5f) * th,
                 (float(x1 - ox) + 0.5f) * tw, (float(z1 - oz) + 0.5f) * th);
            glEnd();
        }
    }
}

// Draws the block in three layers, each needing the one before: opaque tiles, decals blended over
// them, then the shading multiplied into both. The result goes straight into tex with the
// framebuffer object, or is copied there from the current frame buffer.
void render_hardware(Terrain *t, uint32_t tex, int32_t tile_x, int32_t tile_z, int32_t size) {
    int32_t T = t->texture_size, side = 1 << t->level_count;
    int fbo = t->render_method == TERRAIN_METHOD_FBO;
    shader_use(SHADER_FIXED); // the blending below is fixed-function texturing
    // Every way out has to pop this. The matrices and the framebuffer binding are not part of the
    // saved state and are put back by hand.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_VIEWPORT_BIT |
                 GL_TEXTURE_BIT | GL_CURRENT_BIT);
    if (fbo) {
        glext_fn.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, t->framebuffer);
        glext_fn.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT,
                                         GL_TEXTURE_2D, tex, 0);
        GLenum status = glext_fn.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        // This exit comes before the matrices are pushed, so only the binding and the attributes
        // need undoing. The texture keeps its former contents.
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
            char line[64];
            std::snprintf(line, sizeof line, "Framebuffer error %x", unsigned(status));
            con_print(line);
            glext_fn.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            glPopAttrib();
            return;
        }
    }
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glDisable(GL_ALPHA_TEST);
    glViewport(0, 0, T, T);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // The near plane at 0.5 is one unit wide, so at depth 1, where the quads lie, the view spans
    // -1 to 1 both ways and fills the T x T viewport.
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glColor3f(1.0f, 1.0f, 1.0f);
    float step = 2.0f / float(size);
    // An id no tile is expected to have, so the first tile binds its texture even when that id is
    // 0.
    uint32_t bound = ~0u;
    for (int32_t r = 0; r < size; r++)
        for (int32_t c = 0; c < size; c++) {
            int32_t gx = tile_x + c, gz = tile_z + r;
            // Blocks may reach past the map; tiles outside it are left undrawn because the tile
            // map has no entry for them.
            if (gx < 0 || gz < 0 || gx >= side || gz >= side)
                continue;
            uint32_t tt = t->tile_texture[t->tilemap[int64_t(gz) * side + gx]];
            if (tt != bound) {
                glBindTexture(GL_TEXTURE_2D, tt);
                bound = tt;
            }
            glBegin(GL_QUADS);
            // Leaves out a sixteenth of the tile image at each side: of a 64-texel image, texels 4
            // to 60 are shown.
            quad(-1.0f + float(c) * step, -1.0f + float(r) * step, -1.0f + float(c + 1) * step,
                 -1.0f + float(r + 1) * step, 0.0625f, 0.0625f, 0.9375f, 0.9375f);
            glEnd();
        }
    t->decals_drawn += size * size;
    hw_decals(t, tile_x, tile_z, size);
    hw_shading(t, tile_x, tile_z, size);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    if (fbo) {
        // Rendering into tex has to end before it is bound as a source for its mip levels.
        glext_fn.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glBindTexture(GL_TEXTURE_2D, tex);
        if (glext_fn.GenerateMipmapEXT)
            glext_fn.GenerateMipmapEXT(GL_TEXTURE_2D);
    } else {
        glBindTexture(GL_TEXTURE_2D, tex);
        // Takes the lower left T x T pixels just drawn, so this way overwrites that corner of the
        // current frame buffer. Where terrain_make_placeholder turned on automatic mipmaps, GL
        // rebuilds the smaller levels from this copy.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, T, T);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopAttrib();
}

// The texture, valid flag and dirty stamp of one ring slot moved together.
struct Slot {
    uint32_t tex;
    int32_t valid, dirty;
};

// Scan of steps 6 and 7: the first invalid slot, coarse levels first; else
// the slot dirty longest. 1 with (k, i) when one was found.
int pick_ring_slot(const Terrain *t, int *k_out, int *i_out) {
    // A reduction of n leaves the n finest levels out of both scans; a negative setting counts as
    // 0.
    int first = ground_texture_reduction < 0 ? 0 : ground_texture_reduction;
    // A coarse level covers more ground per block, so filling it first gives the surroundings a
    // usable texture soonest.
    for (int k = TERRAIN_RING_LEVELS - 1; k >= first; k--) {
        if (!terrain_ring_level_exists(t, k))
            continue;
        for (int i = 0; i < TERRAIN_RING_SLOTS; i++)
            if (!t->ring_valid[k][i]) {
                *k_out = k;
                *i_out = i;
                return 1;
            }
    }
    int found = 0;
    int32_t best = 0;
    for (int k = first; k < TERRAIN_RING_LEVELS; k++) {
        if (!terrain_ring_level_exists(t, k))
            continue;
        for (int i = 0; i < TERRAIN_RING_SLOTS; i++) {
            int32_t d = t->ring_dirty[k][i];
            // Zero means clean, and a smaller stamp is an older one: 9 at level 2 beats 12 at
            // level 0. On equal stamps the finer level wins, being scanned first.
            if (d > 0 && (!found || d < best)) {
                found = 1;
                best = d;
                *k_out = k;
                *i_out = i;
            }
        }
    }
    return found;
}

// Creates every low-detail piece texture from the shading.
void create_low_detail(Terrain *t) {
    int32_t count = t->low_detail_count;
    for (int32_t q = 0; q < count; q++)
        for (int32_t p = 0; p < count; p++) {
            int32_t w = terrain_low_detail_size(t, p), h = terrain_low_detail_size(t, q);
            uint8_t *chain = img_alloc_chain(w, h, 3);
            terrain_low_detail_image(t, p, q, w, h, chain);
            img_build_mips_rgb(chain, w, h);
            t->low_detail_textures[q * count + p] = tex_create(chain, w, h, 3);
            std::free(chain);
        }
    int64_t pieces = int64_t(count) * count;
    // Every piece was just built from the current shading, so earlier dirty marks have nothing
    // left to report.
    std::memset(t->low_detail_dirty, 0, size_t(terrain_bit_words(pieces)) * sizeof(uint32_t));
    t->low_detail_cursor = 0;
}

int has_low_detail(const Terrain *t) {
    // Guards the users of the pieces: both arrays must exist, and the method must be one that
    // draws shading from them.
    return t->low_detail_textures && t->low_detail_dirty && t->low_detail_count > 0 &&
           (t->render_method == TERRAIN_METHOD_COPY || t->render_method == TERRAIN_METHOD_FBO);
}

// Re-uploads every level of piece index i from the shading.
void upload_low_detail(Terrain *t, int32_t i) {
    // Inverse of q * count + p: with 4 pieces a side, index 6 is column 2, row 1.
    int32_t count = t->low_detail_count, p = i % count, q = i / count;
    int32_t w = terrain_low_detail_size(t, p), h = terrain_low_detail_size(t, q);
    uint8_t *chain = img_alloc_chain(w, h, 3);
    terrain_low_detail_image(t, p, q, w, h, chain);
    img_build_mips_rgb(chain, w, h);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glBindTexture(GL_TEXTURE_2D, t->low_detail_textures[i]);
    const uint8_t *level = chain;
    // Walks the chain in the layout img_build_mips_rgb leaves, one level behind the other. Sides
    // stop at 1 separately, so an 8 x 2 piece goes 4 x 1, 2 x 1, 1 x 1.
    for (int lv = 0;; lv++) {
        glTexSubImage2D(GL_TEXTURE_2D, lv, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, level);
        if (w <= 1 && h <= 1)
            break;
        level += size_t(w) * h * 3;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glPopClientAttrib();
    std::free(chain);
}

} // namespace

// Reuses ring blocks when the camera moves: textures still inside a level's 4 x 4 window change
// slots, and those that drop out are recycled for the blocks that come in. Expects the new cell in
// camera_cell_x and camera_cell_z and the former one as arguments.
void terrain_scroll_rings(Terrain *t, int32_t old_x, int32_t old_z) {
    for (int k = TERRAIN_RING_LEVELS - 1; k >= 0; k--) {
        if (!terrain_ring_level_exists(t, k))
            continue;
        int none = old_x < -999999; // after loading or a forced rebuild
        // Without a former cell the far-off marker itself is used as the window start, so no slot
        // counts as still inside. Differences are kept in 64 bits because of its size.
        int64_t ox = none ? TERRAIN_NO_CAMERA_CELL : terrain_ring_window(t, k, old_x);
        int64_t oz = none ? TERRAIN_NO_CAMERA_CELL : terrain_ring_window(t, k, old_z);
        int64_t dx = terrain_ring_window(t, k, t->camera_cell_x) - ox;
        int64_t dz = terrain_ring_window(t, k, t->camera_cell_z) - oz;
        if (dx == 0 && dz == 0)
            continue;
        // The slots are permuted, so all are copied first; moving them in place would overwrite
        // ids still to be read.
        Slot old[TERRAIN_RING_SLOTS];
        for (int i = 0; i < TERRAIN_RING_SLOTS; i++)
            old[i] = {t->ring_textures[k][i], t->ring_valid[k][i], t->ring_dirty[k][i]};
        for (int j = 0; j < 4; j++)
            for (int i = 0; i < 4; i++) {
                int s = j * 4 + i;
                // Wrapping with & 3, also for negative shifts, uses each texture exactly once. For
                // dx = 1, column 0 takes old column 1 with its contents, while column 3 gets the
                // texture of old column 0 and is marked invalid below.
                t->ring_textures[k][s] = old[int((j + dz) & 3) * 4 + int((i + dx) & 3)].tex;
                int64_t si = i + dx, sj = j + dz;
                int inside = si >= 0 && si < 4 && sj >= 0 && sj < 4;
                t->ring_valid[k][s] = inside ? old[sj * 4 + si].valid : 0;
                t->ring_dirty[k][s] = inside ? old[sj * 4 + si].dirty : 0;
            }
    }
}

void terrain_render_block(Terrain *t, uint32_t texture, int32_t tile_x, int32_t tile_z,
                          int32_t size_in_tiles) {
    // An id of 0 means the texture could not be made. The framebuffer method without a framebuffer
    // object likewise renders nothing.
    if (!texture)
        return;
    if (t->render_method == TERRAIN_METHOD_SOFTWARE) {
        terrain_soft_block(t, tile_x, tile_z, size_in_tiles);
        upload_soft(t, texture);
    } else if (t->render_method == TERRAIN_METHOD_COPY ||
               (t->render_method == TERRAIN_METHOD_FBO && t->framebuffer)) {
        render_hardware(t, texture, tile_x, tile_z, size_in_tiles);
    }
}

void terrain_set_view(Terrain *t, const float position[3], const float rotation[9]) {
    for (int k = 0; k < 3; k++) {
        t->camera_pos[k] = position[k];
        // The camera looks along its negative z axis, which is the third column of the row-major
        // rotation.
        t->view_dir[k] = -rotation[k * 3 + 2];
    }
}

// Call once a frame, after terrain_set_view. All dirty base blocks are rendered at once, but at
// most one ring block, which spreads the cost of camera movement over several frames.
void terrain_update_textures(Terrain *t) {
    if (!t->heights || !t->base_textures || !t->base_dirty)
        return;
    check_renderer();
    // Pieces are made on first use, and a first id of 0 marks that as still to be done. It must
    // come before any block is rendered, since hw_shading binds these textures.
    if (has_low_detail(t) && !t->low_detail_textures[0])
        create_low_detail(t);
    // Saved before the cell is replaced below, because terrain_scroll_rings needs both to find the
    // shift.
    int32_t old_x = t->camera_cell_x, old_z = t->camera_cell_z;
    int32_t blocks = terrain_base_blocks(t);
    for (int32_t bz = 0; bz < blocks; bz++)
        for (int32_t bx = 0; bx < blocks; bx++) {
            int64_t i = int64_t(bz) * blocks + bx;
            if (!terrain_bit_get(t->base_dirty, i))
                continue;
            terrain_render_block(t, t->base_textures[i], bx * TERRAIN_BASE_BLOCK_TILES,
                                 bz * TERRAIN_BASE_BLOCK_TILES, TERRAIN_BASE_BLOCK_TILES);
            t->base_dirty[i >> 5] &= ~(1u << (i & 31));
        }
    // the same cell as the mesh takes for this frame
    t->camera_cell_x = terrain_camera_cell(t, t->camera_pos[0]);
    t->camera_cell_z = terrain_camera_cell(t, t->camera_pos[2]);
    // Reset after the base blocks, so the count covers only the ring block rendered in this call.
    t->decals_drawn = 0;
    terrain_scroll_rings(t, old_x, old_z);
    if (ground_texture_reduction >= TERRAIN_RING_LEVELS)
        return;
    int k, i;
    // Has to follow the scroll, which decides which slots are still valid for the new camera cell.
    if (!pick_ring_slot(t, &k, &i))
        return;
    t->ring_valid[k][i] = 1;
    t->ring_dirty[k][i] = 0;
    // The slot number is row * 4 + column, and the window counts blocks of 2^k tiles. At level 3
    // with both windows starting at 5, slot 6 is block (7, 6), so tiles (56, 48) and a size of 8.
    int32_t bx = terrain_ring_window(t, k, t->camera_cell_x) + (i & 3);
    int32_t bz = terrain_ring_window(t, k, t->camera_cell_z) + (i >> 2);
    terrain_render_block(t, t->ring_textures[k][i], bx << k, bz << k, 1 << k);
}

void terrain_refresh_low_detail(Terrain *t, int32_t n) {
    if (!has_low_detail(t))
        return;
    // Creation uploads every piece from the current shading, so nothing remains to refresh in this
    // call.
    if (!t->low_detail_textures[0]) {
        create_low_detail(t);
        return;
    }
    int32_t count = t->low_detail_count, pieces = count * count;
    if (n <= 0)
        n = pieces;
    int32_t refreshed = 0;
    for (int32_t examined = 0; examined < pieces && refreshed < n; examined++) {
        // The cursor stays in the Terrain between calls, so successive calls with a small n go
        // round the pieces instead of starting at piece 0 each time.
        int32_t i = t->low_detail_cursor;
        t->low_detail_cursor = (i + 1) % pieces;
        if (!terrain_bit_get(t->low_detail_dirty, i))
            break;
        t->low_detail_dirty[i >> 5] &= ~(1u << (i & 31));
        int32_t p = i % count, q = i / count;
        // the ground textures over the piece's square follow at the next frames
        int32_t x0 = p * TERRAIN_LOW_DETAIL_CELLS, z0 = q * TERRAIN_LOW_DETAIL_CELLS;
        // This only marks blocks; they are rendered later by terrain_update_textures, when the
        // upload below is done. The far edge is included because that row and column of samples
        // borders the next piece.
        terrain_flag_cells(t, x0, z0, x0 + TERRAIN_LOW_DETAIL_CELLS, z0 + TERRAIN_LOW_DETAIL_CELLS);
        upload_low_detail(t, i);
        refreshed++;
    }
}
