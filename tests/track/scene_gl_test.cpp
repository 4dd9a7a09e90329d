// Scene drawing under a real OpenGL context (Xvfb with Mesa) on the quarry
// sample track without riders: sky above and ground below, the fugly clear,
// the billboards counted (none when looking straight down) and the lens
// flare's pixel, depth and edge tests.
#include "track/scene.h"

#include <GL/gl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/model.h"
#include "kobl/kobl.h"
#include "tests/support/test_support.h"
#include "track/lighting.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int W = 128, H = 96;

struct Pixel {
    int r, g, b;
};

// The window and the quarry track are set up once and shared by all tests of the suite through the
// static members. A null window means that the setup gave up, for example without a display; each
// test then skips itself and the teardown does nothing.
class SceneGl : public ::testing::Test {
  protected:
    static KoblWindow *window;
    static std::string root;
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY"))
            return;
        root = test_make_temp_dir("qv_scene_");
        if (root.empty())
            return;
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("QV_HOME", QV_GAME_DIR, 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        window = test_gl_window_open("scene test", W, H);
        if (!window)
            return;
        fs_reset();
        con_clear();
        track_use_gl = 1;
        track_list_build();
        track_folder = "tracks/quarry";
        // A failed load clears track_folder, which makes the assertion in SetUp fail for each test
        // and keeps the teardown from unloading a track that isn't there.
        if (!track_load())
            track_folder = nullptr;
    }
    static void TearDownTestSuite() {
        if (!window)
            return;
        // The track goes first, while the OpenGL context its resources were created in still
        // exists.
        if (track_folder)
            track_unload();
        track_folder = nullptr;
        test_gl_window_close(window);
        test_remove_tree(root);
    }
    void SetUp() override {
        if (!window)
            GTEST_SKIP() << "no display for an OpenGL window";
        ASSERT_NE(track_folder, nullptr);
        // Both settings are global and are changed by single tests, so they are put back before
        // each one.
        scene_settings.fugly_mode = 0;
        scene_settings.lens_flare = 0;
    }
    // Camera above the field's centre looking along yaw (0 = north, -z)
    // pitched down by pitch radians.
    std::vector<uint8_t> draw(float yaw, float pitch, float height = 12) {
        float c = terrain->extent / 2;
        float pos[3] = {c, terrain_height_at(terrain, c, c) + height, c};
        // Points opposite to the view direction: yaw 0 and pitch 0 give (0, 0, 1), a camera
        // looking along -z. A positive pitch raises y, which tips the view down.
        float back[3] = {std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                         std::cos(yaw) * std::cos(pitch)};
        // The cosine of a float pi / 2 is tiny but not zero, so the vertical view has to be set by
        // hand to be exact.
        if (pitch >= 1.5707f) { // exactly vertical
            back[0] = back[2] = 0;
            back[1] = 1;
        }
        // Depends on yaw alone, so it stays a level unit vector even when looking straight down,
        // and up = back x right is defined for that view too.
        float right[3] = {std::cos(yaw), 0, -std::sin(yaw)};
        float up[3] = {back[1] * right[2] - back[2] * right[1],
                       back[2] * right[0] - back[0] * right[2],
                       back[0] * right[1] - back[1] * right[0]};
        float rot[9];
        for (int r = 0; r < 3; r++) {
            // The three axes become the columns of a row-major matrix.
            rot[r * 3] = right[r];
            rot[r * 3 + 1] = up[r];
            rot[r * 3 + 2] = back[r];
        }
        scene_set_projection(W, H);
        scene_draw_world(pos, rot, -1);
        glFinish();
        std::vector<uint8_t> px(size_t(W) * H * 3);
        // Rows must arrive without padding to match the W * 3 bytes per row in px. The default
        // alignment of 4 happens to fit 128 * 3 = 384, but would pad a width such as 127.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    static Pixel at(const std::vector<uint8_t> &px, int x, int y_from_top) {
        // glReadPixels delivers the bottom row first, so y_from_top = 1 reads row 96 - 1 - 1 = 94.
        const uint8_t *p = px.data() + (size_t(H - 1 - y_from_top) * W + x) * 3;
        return {p[0], p[1], p[2]};
    }
    // Magenta (255, 0, 255) fails this test because its red equals its blue, so the clear colour
    // of the fugly test can't pass for sky.
    static bool blue(Pixel p) { return p.b > p.r + 20 && p.b > 100; }
};
KoblWindow *SceneGl::window;
std::string SceneGl::root;

TEST_F(SceneGl, SkyAboveGroundBelowAndBillboards) {
    for (float yaw : {0.0f, 1.5f, 3.0f, -1.5f}) {
        SCOPED_TRACE(yaw);
        std::vector<uint8_t> px = draw(yaw, 0.15f);
        int sky = 0, ground = 0;
        for (int x = 0; x < W; x++) {
            sky += blue(at(px, x, 1));
            ground += !blue(at(px, x, H - 2));
        }
        // W * 9 / 10 is 115 in integers, so at least 116 of the 128 columns must match, which
        // leaves up to 12 for things standing in the way.
        EXPECT_GT(sky, W * 9 / 10);
        EXPECT_GT(ground, W * 9 / 10);
        EXPECT_GT(texture_binds, 5);
    }
    int seen = 0;
    // Thirteen directions from -3 to 3 radians cover nearly the full circle. The counter holds one
    // frame's billboards, so it is added up after each draw.
    for (float yaw = -3.0f; yaw < 3.2f; yaw += 0.5f) {
        draw(yaw, 0.1f);
        seen += billboards_drawn;
    }
    EXPECT_GT(seen, 0) << "the quarry's trees and banners";
    // Straight down the view axis is vertical: no billboard this frame.
    draw(0, 3.14159265f / 2);
    EXPECT_EQ(billboards_drawn, 0);
}

TEST_F(SceneGl, FuglyModeClearsInsteadOfTheSky) {
    glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
    scene_settings.fugly_mode = 1;
    Pixel top = at(draw(0, 0.15f), W / 2, 1);
    EXPECT_EQ(top.r, 255);
    EXPECT_EQ(top.g, 0);
    EXPECT_EQ(top.b, 255);
    scene_settings.fugly_mode = 0;
    // The clear colour is still magenta, so blue at the top can only come from a sky drawn over
    // it.
    top = at(draw(0, 0.15f), W / 2, 1);
    EXPECT_TRUE(blue(top));
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
}

TEST_F(SceneGl, LensFlareNeedsABrightUncoveredPixel) {
    // One flare at infinity straight ahead, drawn over a cleared white frame.
    GrowArray saved = lens_flare_list;
    // The list is started anew without being freed, because the copy in saved still refers to the
    // track's flares. The end of the test frees the temporary array and puts the copy back.
    util_grow_init(&lens_flare_list, int32_t(sizeof(LensFlare)));
    LensFlare f = {};
    f.is_vector = 1;
    f.element_count = 1;
    f.sizes[0] = 0.1f;
    f.colours[0][0] = f.colours[0][1] = f.colours[0][2] = 1;
    ASSERT_TRUE(util_grow_append(&lens_flare_list, &f));
    // Points into the list itself, so the loop can turn the flare that is drawn and read back its
    // brightness.
    LensFlare *lf = static_cast<LensFlare *>(util_grow_at(&lens_flare_list, 0));
    scene_settings.lens_flare = 1;
    const float cam[3] = {0, 0, 0}, rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}; // looking along -z
    scene_set_projection(W, H);
    // glClear leaves the depth buffer alone while depth writes are masked, so the depth set for
    // each case depends on this.
    glDepthMask(GL_TRUE);
    struct Case {
        const char *what;
        float direction[3];
        GLclampf white, depth;
        float brightness;
    } cases[] = {
        {"ahead, white and uncovered", {0, 0, -1}, 1, 1, 1},
        {"grey pixel", {0, 0, -1}, 0.5f, 1, 0},
        {"covered nearby", {0, 0, -1}, 1, 0.5f, 0},
        {"behind the camera", {0, 0, 1}, 1, 1, 0},
        // sx = -W + K/2: half brightness at the left edge.
        {"near the left edge",
         {-(view_half_width - std::fmin(view_half_width, view_half_height) / 64), 0, -1},
         1,
         1,
         0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (int k = 0; k < 3; k++)
            lf->position[k] = c.direction[k];
        // The cleared colour and depth take the place of a drawn scene: a depth of 0.5 acts as
        // something in front of the flare, a depth of 1 as open sky.
        glClearColor(c.white, c.white, c.white, 1);
        glClearDepth(c.depth);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene_draw_lens_flares(cam, rot);
        EXPECT_NEAR(lf->brightness, c.brightness, 0.02f);
    }
    glClearDepth(1);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    util_grow_free(&lens_flare_list);
    lens_flare_list = saved;
    scene_settings.lens_flare = 0;
}

} // namespace
