// Terrain GL objects made at load and deleted at free: the chequered
// placeholder textures of the ground-texture ring and base blocks, and the
// framebuffer object of the framebuffer rendering method.
#include "track/terrain.h"

#include <cstdlib>
#include <cstring>

#include "assets/glext.h"
#include "assets/img.h"
#include "assets/tex.h"
#include "track/terrain_local.h"

// Writes level 0 as an RGB chequerboard and leaves the smaller levels to img_build_mips_rgb, so
// chain must have room for the whole mip chain, as img_alloc_chain provides. checker is a divisor
// and must be at least 1.
void terrain_placeholder_image(uint8_t *chain, int32_t size, int32_t checker, int32_t brightness) {
    for (int32_t y = 0; y < size; y++)
        for (int32_t x = 0; x < size; x++) {
            // Compares the parities of the square's column and row: with checker 64, pixel (70,
            // 10) gives 1 ^ 0 and is lit, while (70, 70) gives 1 ^ 1 and is black.
            int white = ((x / checker) ^ (y / checker)) & 1;
            uint8_t v = uint8_t((white ? 255 : 0) * brightness / 255);
            uint8_t *p = chain + (size_t(y) * size + x) * 3;
            p[0] = p[1] = p[2] = v;
        }
    img_build_mips_rgb(chain, size, size);
}

uint32_t terrain_make_placeholder(Terrain *t, int32_t checker, int32_t brightness) {
    int32_t size = t->texture_size;
    uint8_t *chain = img_alloc_chain(size, size, 3);
    terrain_placeholder_image(chain, size, checker < 1 ? 1 : checker, brightness);
    uint32_t id = tex_create(chain, size, size, 3);
    std::free(chain);
    if (!id)
        return 0;
    glBindTexture(GL_TEXTURE_2D, id);
    // GL_NEAREST reads level 0 alone. It stays when nothing would rebuild the smaller levels after
    // a block is rendered, because those would go on showing the chequerboard.
    GLint filter = GL_NEAREST;
    if (t->render_method == TERRAIN_METHOD_SOFTWARE) {
        // upload_soft writes every level itself, so the mip levels can be used without help from
        // GL.
        filter = GL_LINEAR_MIPMAP_NEAREST;
    } else if (t->render_method == TERRAIN_METHOD_COPY && gl_has_generate_mipmap) {
        filter = GL_LINEAR_MIPMAP_NEAREST;
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
    } else if (t->render_method == TERRAIN_METHOD_FBO && glext_fn.GenerateMipmapEXT) {
        filter = GL_LINEAR_MIPMAP_NEAREST;
        glext_fn.GenerateMipmapEXT(GL_TEXTURE_2D);
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glBindTexture(GL_TEXTURE_2D, 0);
    return id;
}

void terrain_make_placeholders(Terrain *t) {
    // Squares shrink and darken with the level: level 0 gets 64 and 255, level 1 gets 32 and 212
    // (1275 / 6), level 2 gets 16 and 170.
    for (int l = 0; l < TERRAIN_RING_LEVELS; l++)
        for (int i = 0; i < TERRAIN_RING_SLOTS; i++)
            t->ring_textures[l][i] = terrain_make_placeholder(t, 64 >> l, (1530 - 255 * l) / 6);
    int32_t blocks = terrain_base_blocks(t);
    for (int32_t i = 0; i < blocks * blocks; i++)
        t->base_textures[i] = terrain_make_placeholder(t, 16, 0);
}

uint32_t terrain_create_framebuffer() {
    if (!gl_has_fbo || !glext_fn.GenFramebuffersEXT)
        return 0;
    GLuint fb = 0;
    glext_fn.GenFramebuffersEXT(1, &fb);
    return fb;
}

void terrain_delete_gl(Terrain *t) {
    if (t->framebuffer && glext_fn.DeleteFramebuffersEXT) {
        GLuint fb = t->framebuffer;
        glext_fn.DeleteFramebuffersEXT(1, &fb);
    }
    // The two-dimensional array is contiguous, so it passes as one flat list. GL ignores ids of 0,
    // which covers slots whose placeholder could not be made.
    glDeleteTextures(TERRAIN_RING_LEVELS * TERRAIN_RING_SLOTS, &t->ring_textures[0][0]);
    // terrain_base_blocks shifts by level_count - 6, so a record without a usable level count must
    // not reach it.
    if (t->base_textures && t->level_count >= TERRAIN_MIN_LEVELS) {
        int32_t blocks = terrain_base_blocks(t);
        glDeleteTextures(blocks * blocks, t->base_textures);
    }
    if (t->low_detail_textures)
        glDeleteTextures(t->low_detail_count * t->low_detail_count, t->low_detail_textures);
}
