// Cameras and the drawn scene: the chase and free camera rules as tables on
// a small test terrain, and, under a real OpenGL context (Xvfb with Mesa),
// the quarry sample track raced by one robot drawn from the chase camera:
// sky at the top, ground in the lower half, the bike near the centre, and
// the physics bodies untouched by the drawing.
#include "frontend/camera.h"

#include <GL/gl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ode/ode.h>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/model.h"
#include "assets/shader.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "frontend/bind.h"
#include "race/race.h"
#include "tests/support/test_support.h"
#include "track/scene.h"
#include "track/terrain.h"
#include "track/track.h"
#include "kobl/kobl.h"

namespace {

constexpr float PI = 3.14159265358979f;

// A square test field of 33 x 33 samples, 4 feet apart, with heights h(x, z).
class GroundField : public ::testing::Test {
  protected:
    Terrain saved;
    std::vector<float> heights;
    void SetUp() override {
        saved = *terrain;
        set_heights([](float, float) { return 0.0f; });
    }
    void TearDown() override { *terrain = saved; }
    template <typename F> void set_heights(F h) {
        const int32_t u = 33;
        heights.assign(size_t(u) * u, 0.0f);
        for (int32_t j = 0; j < u; j++)
            for (int32_t i = 0; i < u; i++)
                heights[size_t(j) * u + i] = h(i * 4.0f, j * 4.0f);
        terrain->heights = heights.data();
        terrain->grid_size = u;
        terrain->cell_size = 4.0f;
    }
    static float column(const float rot[9], int c, int r) { return rot[r * 3 + c]; }
};

TEST_F(GroundField, ChasePlacement) {
    struct Case {
        const char *what;
        float velocity[3];
        bool rigid;
        float want[3]; // camera position for a target at (64, 0, 64) facing -z
    } cases[] = {
        {"standing: behind the heading", {0, 0, 0}, false, {64, 5, 74}},
        {"slow: still the heading", {10, 0, 0}, false, {64, 5, 74}},
        {"sliding fast: behind the path", {40, 0, 0}, false, {54, 5, 64}},
        {"rigid: the heading at any speed", {40, 0, 0}, true, {64, 5, 74}},
        {"20 ft/s: half way",
         {20, 0, 0},
         false,
         {64 - 10 * 10.0f / std::sqrt(100.25f), 5, 64 + 10 * 0.5f / std::sqrt(100.25f)}},
    };
    const float p[3] = {64, 0, 64}, back[3] = {0, 0, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CameraView v = camera_chase_view(p, back, c.velocity, true, c.rigid, &chase_orbit);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(v.position[k], c.want[k], 1e-3) << k;
        // Looking at the target without roll: back axis from the target, right axis level.
        float d[3] = {v.position[0] - p[0], v.position[1] - p[1], v.position[2] - p[2]};
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(column(v.rotation, 2, k), d[k] / len, 1e-5);
        EXPECT_NEAR(column(v.rotation, 0, 1), 0.0f, 1e-6);
        EXPECT_GT(column(v.rotation, 1, 1), 0.0f);
    }
}

TEST_F(GroundField, ChaseKeepsAboveSmoothedGround) {
    // A slope rising towards +z: behind a bike facing -z the ground is higher.
    set_heights([](float, float z) { return z * 0.5f; });
    const float p[3] = {64, 32 + 2.52f, 64}, back[3] = {0, 0, 1}, still[3] = {0, 0, 0};
    CameraView v = camera_chase_view(p, back, still, true, false, &chase_orbit);
    float ground = camera_ground_height(v.position[0], v.position[2], CAMERA_GROUND_RADIUS);
    EXPECT_NEAR(ground, 37.0f, 0.01f);
    EXPECT_NEAR(v.position[1], ground + 5, 1e-3);
    EXPECT_GT(v.position[1], p[1] + 5);
}

TEST_F(GroundField, SmoothedHeightUnderARidge) {
    set_heights([](float x, float) { return x == 64.0f ? 20.0f : 0.0f; });
    float h = camera_ground_height(64, 64, 10);
    EXPECT_GT(h, 0.0f);
    EXPECT_LT(h, 20.0f);
    // Flat ground reads its own height; far outside the field the border.
    set_heights([](float, float) { return 3.0f; });
    EXPECT_FLOAT_EQ(camera_ground_height(64, 64, 10), 3.0f);
    EXPECT_FLOAT_EQ(camera_ground_height(-1e6f, 5e6f, 10), 3.0f);
}

TEST_F(GroundField, ChaseOrbitControl) {
    struct Case {
        const char *what;
        int control;
        float value;
        int ticks;
        ChaseOrbit want;
    } cases[] = {
        {"throttle zooms in at 2 ft/s", CONTROL_THROTTLE, 1, 128, {0, 8, 5}},
        {"not closer than 0.25 ft", CONTROL_THROTTLE, 1, 1280, {0, 0.25f, 5}},
        {"brake zooms out", CONTROL_FRONT_BRAKE, 1, 64, {0, 11, 5}},
        {"steering orbits at pi/4 per second", CONTROL_STEER, 1, 128, {PI / 4, 10, 5}},
        {"orbit wraps", CONTROL_STEER, -1, 128 * 5, {PI * 3 / 4, 10, 5}},
        {"shift raises", CONTROL_SHIFT, 1, 128, {0, 10, 6}},
        {"half a key does nothing", CONTROL_THROTTLE, 0.5f, 128, {0, 10, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ChaseOrbit o = {0, 10, 5};
        float totals[CONTROL_COUNT] = {};
        totals[c.control] = c.value;
        for (int i = 0; i < c.ticks; i++)
            camera_chase_orbit_step(&o, totals);
        EXPECT_NEAR(o.angle, c.want.angle, 1e-3);
        EXPECT_NEAR(o.distance, c.want.distance, 1e-3);
        EXPECT_NEAR(o.height, c.want.height, 1e-3);
    }
    // Watching another rider places the camera on the orbit.
    ChaseOrbit o = {PI / 2, 4, 3};
    const float p[3] = {64, 0, 64}, back[3] = {0, 0, 1}, still[3] = {0, 0, 0};
    CameraView v = camera_chase_view(p, back, still, false, false, &o);
    EXPECT_NEAR(v.position[0], 68, 1e-4);
    EXPECT_NEAR(v.position[1], 5, 1e-4); // 3 above the target is below 5 above the ground
    EXPECT_NEAR(v.position[2], 64, 1e-4);
}

TEST_F(GroundField, FreeCameraMotion) {
    FreeCam cam = {};
    cam.x = cam.z = 64;
    cam.y = 10;
    float totals[CONTROL_COUNT] = {};
    totals[CONTROL_THROTTLE] = 1;
    for (int i = 0; i < 128 * 10; i++)
        camera_free_step(&cam, totals, nullptr, false);
    EXPECT_LE(cam.speed, CAMERA_FREE_MAX_SPEED);
    EXPECT_GT(cam.speed, 90.0f);
    totals[CONTROL_THROTTLE] = 0;
    int ticks = 0;
    while (cam.speed > 0 && ticks < 10000) {
        camera_free_step(&cam, totals, nullptr, false);
        ticks++;
    }
    EXPECT_NEAR(ticks, 100.0f / 60.0f * 128, 2); // coasts to a stop at 60 ft/s^2

    // Diving into the ground stops 2 feet above it.
    cam = {};
    cam.x = cam.z = 64;
    cam.y = 10;
    cam.pitch = -PI / 2;
    cam.speed = 50;
    for (int i = 0; i < 128; i++)
        camera_free_step(&cam, totals, nullptr, false);
    EXPECT_NEAR(cam.y, 2.0f, 1e-4);
    EXPECT_NEAR(cam.pitch, -PI / 2, 1e-6);

    // Steering turns at up to 3 pi / 8 per second, reached with a slew of pi.
    cam = {};
    totals[CONTROL_STEER] = 1;
    for (int i = 0; i < 128; i++)
        camera_free_step(&cam, totals, nullptr, false);
    EXPECT_NEAR(cam.yaw_rate, 3 * PI / 8, 1e-4);
}

TEST_F(GroundField, FreeCameraTracksTheViewedRider) {
    FreeCam cam = {};
    cam.x = 64;
    cam.y = 10;
    cam.z = 64;
    float totals[CONTROL_COUNT] = {};
    totals[CONTROL_DAB] = 1;
    CameraTarget t = {{100, 10, 64}, {0, 0, 0}}; // due +x: yaw pi/2
    for (int i = 0; i < 128 * 8; i++)
        camera_free_step(&cam, totals, &t, false);
    EXPECT_NEAR(cam.yaw, PI / 2, 0.02f);
    EXPECT_NEAR(cam.pitch, 0.0f, 0.02f);
    // The view then looks at the target.
    CameraView v = camera_free_view(&cam);
    float look[3] = {-v.rotation[2], -v.rotation[5], -v.rotation[8]};
    EXPECT_NEAR(look[0], 1.0f, 1e-3);
    EXPECT_NEAR(v.rotation[3], 0.0f, 1e-6); // right axis level
}

TEST(CameraView, FreeViewAxes) {
    FreeCam cam = {};
    cam.y = 3;
    CameraView v = camera_free_view(&cam);
    const float want[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1}; // looking along +z
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(v.rotation[k], want[k], 1e-6) << k;
    EXPECT_EQ(v.position[1], 3);
}

// ---- the drawn race ----

void quarry_settings(RaceSettings *s) {
    s->track = track_list_find("tracks/quarry");
    s->bike = nullptr;
    s->number = "7";
}

constexpr int W = 160, H = 120;

struct Pixel {
    int r, g, b;
};

class DrawnRace : public ::testing::Test {
  protected:
    static KoblWindow *window;
    static std::string root;
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY"))
            return;
        root = test_make_temp_dir("qv_camera_");
        if (root.empty())
            return;
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("QV_HOME", QV_GAME_DIR, 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        window = test_gl_window_open("camera test", W, H);
        if (!window)
            return;
        if (gl_has_fragment_shader && !shader_init())
            gl_has_fragment_shader = 0;
        fs_reset();
        con_clear();
        track_use_gl = 1;
        track_list_build();
        race_settings_hook = quarry_settings;
        dInitODE2(0);
        physics_world = dWorldCreate();
        dWorldSetGravity(physics_world, 0, RACE_GRAVITY_Y, 0);
        contact_group = dJointGroupCreate(0);
        int32_t lineup[RACE_SLOTS] = {};
        lineup[0] = LINEUP_ROBOT;
        race_start(lineup, 0, 0, 0, 3, 1);
        camera_install_scene_hooks();
    }
    static void TearDownTestSuite() {
        if (!window)
            return;
        race_free_riders();
        if (track_folder)
            track_unload();
        track_folder = nullptr;
        race_settings_hook = nullptr;
        scene_riders_hook = nullptr;
        scene_race_info_hook = nullptr;
        dJointGroupDestroy(contact_group);
        dWorldDestroy(physics_world);
        physics_world = nullptr;
        dCloseODE();
        test_gl_window_close(window);
        test_remove_tree(root);
    }
    void SetUp() override {
        if (!window)
            GTEST_SKIP() << "no display for an OpenGL window";
        ASSERT_NE(track_folder, nullptr);
        ASSERT_NE(rider_slots[0], nullptr);
    }
    std::vector<uint8_t> draw_chase(int32_t viewed = -1) {
        scene_set_projection(W, H);
        CameraView v = camera_chase_rider(rider_slots[0], true);
        scene_draw_world(v.position, v.rotation, viewed);
        glFinish();
        std::vector<uint8_t> px(size_t(W) * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    static Pixel at(const std::vector<uint8_t> &px, int x, int y_from_top) {
        const uint8_t *p = px.data() + (size_t(H - 1 - y_from_top) * W + x) * 3;
        return {p[0], p[1], p[2]};
    }
};
KoblWindow *DrawnRace::window;
std::string DrawnRace::root;

// Position and orientation of every body, bit for bit.
std::vector<dReal> body_state(const Rider *r) {
    std::vector<dReal> s;
    for (int b = 0; b < RIDER_BODIES; b++) {
        const dReal *p = dBodyGetPosition(r->body[b]);
        const dReal *q = dBodyGetQuaternion(r->body[b]);
        const dReal *v = dBodyGetLinearVel(r->body[b]);
        s.insert(s.end(), p, p + 3);
        s.insert(s.end(), q, q + 4);
        s.insert(s.end(), v, v + 3);
    }
    return s;
}

TEST_F(DrawnRace, SkyGroundAndBikeFromTheChaseCamera) {
    std::vector<dReal> before = body_state(rider_slots[0]);
    std::vector<uint8_t> with_bike = draw_chase();
    EXPECT_EQ(body_state(rider_slots[0]), before) << "drawing changed a physics body";

    int sky = 0, ground = 0;
    for (int x = 0; x < W; x++) {
        Pixel top = at(with_bike, x, 2);
        sky += top.b > top.r + 20 && top.b > 100; // the quarry's blue sky
        Pixel low = at(with_bike, x, H - 3);
        ground += !(low.b > low.r + 20 && low.b > 100);
    }
    EXPECT_GT(sky, W * 9 / 10);
    EXPECT_GT(ground, W * 9 / 10);

    // The same frame without riders differs near the centre only by the bike.
    auto hook = scene_riders_hook;
    scene_riders_hook = nullptr;
    std::vector<uint8_t> without = draw_chase();
    scene_riders_hook = hook;
    int centre = 0, outside = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            Pixel a = at(with_bike, x, y), b = at(without, x, y);
            bool differs = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 30;
            bool near = std::abs(x - W / 2) < W / 4 && std::abs(y - H / 2) < H / 4;
            (near ? centre : outside) += differs;
        }
    EXPECT_GT(centre, 80);
    EXPECT_LT(outside, centre / 4);
    EXPECT_GT(polygon_count, 0);
}

// Pixels that differ between two frames.
int differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    int n = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3)
        n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) >
             30;
    return n;
}

TEST_F(DrawnRace, ViewedRiderHiddenOrShown) {
    auto hook = scene_riders_hook;
    scene_riders_hook = nullptr;
    std::vector<uint8_t> empty = draw_chase();
    scene_riders_hook = hook;
    int ordinary = differing(draw_chase(-1), empty);
    scene_settings.hide_rider = 1;
    int hidden = differing(draw_chase(0), empty);
    scene_settings.hide_rider = 0;
    int shown = differing(draw_chase(0), empty);
    EXPECT_GT(hidden, 0) << "the bike stays";
    if (rider_slots[0]->body_fp_model) {
        EXPECT_LE(hidden, shown) << "only the first-person body model is added";
    } else {
        EXPECT_LT(hidden, shown) << "no rider body in mode 1";
    }
    EXPECT_LT(shown, ordinary) << "no head and no rear parts from the first-person seat";
}

TEST_F(DrawnRace, FirstPersonCameraFromTheRiderBody) {
    dBodyID body = rider_slots[0]->body[RIDER_BODY];
    float eye[3], rot[9];
    scene_settings.first_person_height = 0;
    scene_settings.first_person_angle = 0;
    scene_body_camera(body, eye, rot);
    dVector3 want;
    dBodyGetRelPointPos(body, 0, 0.5, -0.4, want);
    const dReal *r = dBodyGetRotation(body);
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(eye[k], float(want[k]));
        for (int j = 0; j < 3; j++)
            EXPECT_FLOAT_EQ(rot[k * 3 + j], float(r[k * 4 + j]));
    }
    // Drawn from the body, the frame shows sky above and ground below.
    std::vector<dReal> before = body_state(rider_slots[0]);
    scene_set_projection(W, H);
    scene_draw_from_body(body, 0);
    EXPECT_EQ(body_state(rider_slots[0]), before);
    std::vector<uint8_t> px(size_t(W) * H * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    Pixel top = at(px, W / 2, 1), low = at(px, W / 8, H - 2);
    EXPECT_GT(top.b, top.r + 20);
    EXPECT_FALSE(low.b > low.r + 20 && low.b > 100);
}

} // namespace
