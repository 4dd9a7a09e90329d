// Render probe of the terrain with an OpenGL context: the flat test track
// drawn from above after the ground textures were brought up to date shows
// the colours of its ground tiles (times the shading) with every rendering
// method, and the scheduler renders the coarse ring levels first. Skipped
// without a display; the suite runs it under Xvfb.
#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "assets/glext.h"
#include "assets/model.h"
#include "kobl/kobl.h"
#include "tests/track/track_fixture.h"
#include "track/terrain.h"
#include "track/terrain_local.h"

namespace {

constexpr int WIN = 256;

class TerrainGl : public TrackTree {
  protected:
    static KoblWindow *window;
    static void SetUpTestSuite() { window = test_gl_window_open("terrain test", WIN, WIN); }
    static void TearDownTestSuite() { test_gl_window_close(window); }
    void SetUp() override {
        if (!window)
            GTEST_SKIP() << "no display for an OpenGL window";
        TrackTree::SetUp();
        track_use_gl = 1;
        ground_texture_reduction = 0;
    }
    void TearDown() override {
        if (!window)
            return;
        terrain_free(terrain);
        ground_texture_reduction = 1;
        TrackTree::TearDown();
    }
    // One frame from (x, h, z) looking straight down with a 90 degree view;
    // returns the mean colour of the 5 x 5 pixels at the centre.
    void frame(float x, float h, float z, int channels[3]) {
        terrain->camera_pos[0] = x;
        terrain->camera_pos[1] = h;
        terrain->camera_pos[2] = z;
        terrain->view_dir[0] = 0;
        terrain->view_dir[1] = -1;
        terrain->view_dir[2] = 0;
        terrain_update_textures(terrain);
        glViewport(0, 0, WIN, WIN);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-1, 1, -1, 1, 1, 5000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(90, 1, 0, 0);
        glTranslatef(-x, -h, -z);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        terrain_draw(terrain);
        glDepthFunc(GL_LESS);
        std::vector<uint8_t> px(25 * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(WIN / 2 - 2, WIN / 2 - 2, 5, 5, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        for (int c = 0; c < 3; c++) {
            int sum = 0;
            for (int i = 0; i < 25; i++)
                sum += px[i * 3 + c];
            channels[c] = sum / 25;
        }
    }
};
KoblWindow *TerrainGl::window;

} // namespace

// The tile under the camera's view, averaged, times the stored shading
// (half intensity, so times 2/255).
TEST_F(TerrainGl, DrawnFromAboveShowsTheTileColours) {
    ASSERT_EQ(terrain_load(terrain, "@tracks/flat", 1), 1);
    // centres of tile squares (8 feet) with tiles 0 and 1 of the flat track
    struct Probe {
        float x, z;
        int expected[3];
    } probes[2];
    int found = 0;
    int side = 1 << terrain->level_count;
    for (int ty = 40; ty < 90 && found < 2; ty++)
        for (int tx = 40; tx < 90 && found < 2; tx++) {
            int tile = terrain->tilemap[ty * side + tx];
            // a square whose neighbours share its tile, so the probe sees only it
            int same = 1;
            for (int d = -1; d <= 1; d++)
                same &= terrain->tilemap[(ty + d) * side + tx + d] == tile &&
                        terrain->tilemap[(ty - d) * side + tx + d] == tile;
            if (!same || tile != found || !terrain->tile_image[tile])
                continue;
            int w = terrain->tile_image_width[tile], h = terrain->tile_image_height[tile];
            int U = terrain->grid_size, sx = 2 * tx + 1, sz = 2 * ty + 1;
            for (int c = 0; c < 3; c++) {
                long sum = 0;
                for (int i = 0; i < w * h; i++)
                    sum += terrain->tile_image[tile][i * 4 + c];
                int shade = terrain->shading[(sz * U + sx) * 3 + c];
                probes[found].expected[c] = int(sum / (w * h)) * shade * 2 / 255;
            }
            probes[found].x = float(tx) * terrain->tile_size + terrain->tile_size / 2;
            probes[found].z = float(ty) * terrain->tile_size + terrain->tile_size / 2;
            found++;
        }
    ASSERT_EQ(found, 2);
    float terrain_tile_size = terrain->tile_size;
    terrain_free(terrain);
    int methods[] = {1, 2, 3};
    // with a decal of tile 0's image laid over the square of tile 1, that
    // square shows tile 0's colours (the flat track's shading is uniform)
    for (int pass = 0; pass < 2; pass++)
        for (int method : methods) {
            SCOPED_TRACE(testing::Message() << "method " << method << " decal " << pass);
            if (pass == 1) {
                char line[200];
                std::snprintf(line, sizeof line, "[ %f %f ] 0 %f 1 @tiles/dirt.ppm\n", probes[1].x,
                              probes[1].z, terrain_tile_size);
                put("tracks/flat/decals", line);
            }
            ASSERT_EQ(terrain_load(terrain, "@tracks/flat", method), 1);
            for (int pi = pass; pi < 2; pi++) {
                Probe p = probes[pi];
                if (pass == 1 && pi == 1)
                    std::memcpy(p.expected, probes[0].expected, sizeof p.expected);
                int got[3];
                // frames until every ring slot is rendered (one a frame), then one more
                for (int f = 0; f <= TERRAIN_RING_LEVELS * TERRAIN_RING_SLOTS; f++) {
                    frame(p.x, 40, p.z, got);
                    int valid = 0;
                    for (int k = 0; k < TERRAIN_RING_LEVELS; k++)
                        for (int i = 0; i < TERRAIN_RING_SLOTS; i++)
                            valid += terrain->ring_valid[k][i];
                    if (valid == TERRAIN_RING_LEVELS * TERRAIN_RING_SLOTS)
                        break;
                }
                frame(p.x, 40, p.z, got);
                for (int k = 0; k < TERRAIN_RING_LEVELS; k++)
                    for (int i = 0; i < TERRAIN_RING_SLOTS; i++)
                        ASSERT_EQ(terrain->ring_valid[k][i], 1);
                EXPECT_GT(terrain->ground_polygons, 0);
                for (int c = 0; c < 3; c++)
                    EXPECT_NEAR(got[c], p.expected[c], 12)
                        << "channel " << c << " at " << p.x << "," << p.z << ": " << got[0] << " "
                        << got[1] << " " << got[2];
            }
            terrain_free(terrain);
        }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Right after loading the first frame renders every base block and slot (0, 0)
// of level 5; level 0 comes last.
TEST_F(TerrainGl, CoarseRingLevelsFirst) {
    ASSERT_EQ(terrain_load(terrain, "@tracks/flat", 1), 1);
    int got[3];
    frame(500, 40, 500, got);
    EXPECT_EQ(terrain->base_dirty[0] & 1u, 0u);
    EXPECT_EQ(terrain->ring_valid[5][0], 1);
    int valid = 0;
    for (int k = 0; k < TERRAIN_RING_LEVELS; k++)
        for (int i = 0; i < TERRAIN_RING_SLOTS; i++)
            valid += terrain->ring_valid[k][i];
    EXPECT_EQ(valid, 1);
    for (int f = 1; f < 5 * TERRAIN_RING_SLOTS; f++)
        frame(500, 40, 500, got);
    for (int i = 0; i < TERRAIN_RING_SLOTS; i++) {
        EXPECT_EQ(terrain->ring_valid[1][i], 1);
        EXPECT_EQ(terrain->ring_valid[0][i], 0);
    }
    // a flagged slot is rendered again once nothing is invalid
    for (int f = 0; f < TERRAIN_RING_SLOTS; f++)
        frame(500, 40, 500, got);
    terrain->ring_dirty[2][3] = terrain->frame_stamp;
    frame(500, 40, 500, got);
    EXPECT_EQ(terrain->ring_dirty[2][3], 0);
}

// Hardware methods: a dirty shading piece is re-uploaded by one refresh step,
// flags the ground textures over it, and the next frames show the new shading.
TEST_F(TerrainGl, ShadingPieceRefresh) {
    ASSERT_EQ(terrain_load(terrain, "@tracks/flat", 2), 1);
    ASSERT_EQ(terrain->low_detail_count, 1);
    int got[3];
    for (int f = 0; f <= TERRAIN_RING_LEVELS * TERRAIN_RING_SLOTS; f++)
        frame(500, 40, 500, got);
    ASSERT_NE(terrain->low_detail_textures[0], 0u);
    EXPECT_GT(got[0] + got[1] + got[2], 60);
    int32_t U = terrain->grid_size;
    std::memset(terrain->shading, 0, size_t(U) * U * 3);
    terrain_bit_set(terrain->low_detail_dirty, 0);
    terrain_step_errors(terrain); // examines one piece
    EXPECT_EQ(terrain_bit_get(terrain->low_detail_dirty, 0), 0);
    EXPECT_NE(terrain->base_dirty[0], 0u);
    std::vector<uint8_t> px(size_t(512) * 512 * 3, 255);
    glBindTexture(GL_TEXTURE_2D, terrain->low_detail_textures[0]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(px[(100 * 512 + 100) * 3], 0);
    for (int f = 0; f <= TERRAIN_RING_LEVELS * TERRAIN_RING_SLOTS; f++)
        frame(500, 40, 500, got);
    EXPECT_EQ(got[0] + got[1] + got[2], 0);
}

// Immediate mode (vertex arrays switched off) draws the same picture with the
// same perimeter count.
TEST_F(TerrainGl, ImmediateModeMatchesArrays) {
    ASSERT_EQ(terrain_load(terrain, "@tracks/flat", 1), 1);
    int got[3];
    for (int f = 0; f <= TERRAIN_RING_LEVELS * TERRAIN_RING_SLOTS; f++)
        frame(300, 25, 420, got);
    std::vector<uint8_t> pictures[2];
    int32_t polygons[2];
    for (int immediate = 0; immediate < 2; immediate++) {
        no_vertex_arrays = immediate;
        frame(300, 25, 420, got);
        polygons[immediate] = terrain->ground_polygons;
        pictures[immediate].resize(size_t(WIN) * WIN * 3);
        glReadPixels(0, 0, WIN, WIN, GL_RGB, GL_UNSIGNED_BYTE, pictures[immediate].data());
    }
    no_vertex_arrays = 0;
    EXPECT_EQ(polygons[0], polygons[1]);
    EXPECT_TRUE(pictures[0] == pictures[1]);
    EXPECT_NE(pictures[0][0], 255); // not the clear colour
}
