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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ode/ode.h>

#include "assets/con.h"
#include "assets/font.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/model.h"
#include "assets/shader.h"
#include "assets/tex.h"
#include "bike/bikedraw.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "frontend/bind.h"
#include "race/demo.h"
#include "race/laptime.h"
#include "race/race.h"
#include "tests/support/test_support.h"
#include "track/lighting.h"
#include "track/scene.h"
#include "track/terrain.h"
#include "track/track.h"
#include "kobl/kobl.h"

namespace {

constexpr float PI = 3.14159265358979f;

// A square test field of 33 x 33 samples, 4 feet apart, with heights h(x, z).
class GroundField : public ::testing::Test {
  protected:
    // The shared terrain is overwritten for the length of a test, so its whole struct is copied
    // here and put back by TearDown. Without that, terrain->heights would go on pointing into this
    // fixture's vector after the fixture is gone.
    Terrain saved;
    std::vector<float> heights;
    void SetUp() override {
        saved = *terrain;
        set_heights([](float, float) { return 0.0f; });
    }
    void TearDown() override { *terrain = saved; }
    // Sample (i, j) lies at x = 4i, z = 4j and is stored at j * 33 + i, so the field spans 0 to
    // 128 feet and the target at (64, 64) used below is sample (16, 16), its centre. It may be
    // called again within a test to change the ground.
    template <typename F> void set_heights(F h) {
        const int32_t u = 33;
        heights.assign(size_t(u) * u, 0.0f);
        for (int32_t j = 0; j < u; j++)
            for (int32_t i = 0; i < u; i++)
                heights[size_t(j) * u + i] = h(i * 4.0f, j * 4.0f);
        // The terrain only borrows the vector's storage. Code that resizes heights elsewhere would
        // have to set this pointer again.
        terrain->heights = heights.data();
        terrain->grid_size = u;
        terrain->cell_size = 4.0f;
    }
    // Rotations are 3 x 3, row by row, and their columns are the camera's axes: 0 right, 1 up, 2
    // back. The y part of the back axis is therefore column(rot, 2, 1), which is rot[5].
    static float column(const float rot[9], int c, int r) { return rot[r * 3 + c]; }
};

// The last case shows how heading and path are mixed. Half of the 20 ft/s velocity gives 10 along
// x, half of the unit back axis gives 0.5 along z, and the sum has length sqrt(100.25). Ten feet
// along it from the target is about x = 54.01, z = 64.50, so at half way the path already
// dominates.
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
    // The back axis points away from the direction of travel: a bike facing -z has back = +z,
    // which puts the camera at z = 74 when it stands still.
    const float p[3] = {64, 0, 64}, back[3] = {0, 0, 1};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CameraView v = camera_chase_view(p, back, c.velocity, true, c.rigid, &chase_orbit);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(v.position[k], c.want[k], 1e-3) << k;
        // Looking at the target without roll: back axis from the target, right axis level.
        float d[3] = {v.position[0] - p[0], v.position[1] - p[1], v.position[2] - p[2]};
        // For the standing case the offset is (0, 5, 10) with length 11.18, so the back axis has
        // to be (0, 0.447, 0.894).
        float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(column(v.rotation, 2, k), d[k] / len, 1e-5);
        EXPECT_NEAR(column(v.rotation, 0, 1), 0.0f, 1e-6);
        // A camera hanging upside down also has a level right axis, so the up axis must point
        // upwards as well.
        EXPECT_GT(column(v.rotation, 1, 1), 0.0f);
    }
}

// The camera ends up at z = 74, where the ground is 37 feet high. Five feet above the target would
// be 39.52, which is less than five feet above that ground, so the ground decides and the height
// becomes 42.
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

// The ridge is the single line of samples at x = 64. The exact float comparison works because x is
// a small multiple of 4. Smoothing over a radius of 10 feet has to mix it with the zeros beside
// it, so neither 0 nor 20 may come out.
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

// The steps are ticks of 1/128 second, so 128 ticks are one second. Ten seconds of throttle would
// take the distance from 10 to -10, hence the stop at 0.25. Five seconds of steering the other way
// give -5 pi / 4, which wraps to 3 pi / 4.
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
        // A case starts from the same orbit and moves a single control, so the two values that
        // control does not touch are checked to stay as they were.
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
    // With the fourth argument false the orbit's angle counts. An angle of pi / 2 swings the
    // camera from behind the target (+z) to its +x side, 4 feet away at x = 68.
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
    // The tests rely on two bounds here: the cap must hold, and ten seconds of throttle must bring
    // the speed close to it, so that the coasting below starts from about 100 ft/s.
    EXPECT_LE(cam.speed, CAMERA_FREE_MAX_SPEED);
    EXPECT_GT(cam.speed, 90.0f);
    totals[CONTROL_THROTTLE] = 0;
    int ticks = 0;
    // The tick limit makes a camera that does not slow down fail the check below instead of
    // hanging the test.
    while (cam.speed > 0 && ticks < 10000) {
        camera_free_step(&cam, totals, nullptr, false);
        ticks++;
    }
    // From 100 ft/s at 60 ft/s^2 the stop takes 1.667 seconds, or 213.3 ticks. The tolerance of 2
    // covers the whole tick and a start slightly below the cap.
    EXPECT_NEAR(ticks, 100.0f / 60.0f * 128, 2); // coasts to a stop at 60 ft/s^2

    // Diving into the ground stops 2 feet above it.
    cam = {};
    cam.x = cam.z = 64;
    cam.y = 10;
    cam.pitch = -PI / 2;
    // Throttle is zero by now, so the camera only coasts. From 50 ft/s it could still travel about
    // 20.8 feet, more than the 8 feet down to its limit, so the ground is what stops it. The pitch
    // must survive the stop unchanged.
    cam.speed = 50;
    for (int i = 0; i < 128; i++)
        camera_free_step(&cam, totals, nullptr, false);
    EXPECT_NEAR(cam.y, 2.0f, 1e-4);
    EXPECT_NEAR(cam.pitch, -PI / 2, 1e-6);

    // Steering turns at up to 3 pi / 8 per second, reached with a slew of pi.
    cam = {};
    totals[CONTROL_STEER] = 1;
    // At a slew of pi per second squared the rate of 3 pi / 8 is reached after 0.375 seconds,
    // which is 48 ticks, so 128 ticks are enough to settle on it.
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
    // Holding the dab control makes the free camera turn towards the target passed in. Its own
    // position does not depend on that, as throttle and speed are zero.
    totals[CONTROL_DAB] = 1;
    CameraTarget t = {{100, 10, 64}, {0, 0, 0}}; // due +x: yaw pi/2
    for (int i = 0; i < 128 * 8; i++)
        camera_free_step(&cam, totals, &t, false);
    EXPECT_NEAR(cam.yaw, PI / 2, 0.02f);
    EXPECT_NEAR(cam.pitch, 0.0f, 0.02f);
    // The view then looks at the target.
    CameraView v = camera_free_view(&cam);
    // The view direction is the negated back axis, that is column 2 of the rotation: elements 2, 5
    // and 8.
    float look[3] = {-v.rotation[2], -v.rotation[5], -v.rotation[8]};
    EXPECT_NEAR(look[0], 1.0f, 1e-3);
    EXPECT_NEAR(v.rotation[3], 0.0f, 1e-6); // right axis level
}

TEST(CameraView, FreeViewAxes) {
    FreeCam cam = {};
    cam.y = 3;
    CameraView v = camera_free_view(&cam);
    // Yaw 0 looks along +z, so the back axis is -z and, with y up, the right axis must be -x.
    // Having all three fixed excludes a mirrored view, which checking the view direction alone
    // would miss.
    const float want[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1}; // looking along +z
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(v.rotation[k], want[k], 1e-6) << k;
    EXPECT_EQ(v.position[1], 3);
}

// ---- the drawn race ----

void quarry_settings(RaceSettings *s) {
    // This lookup needs the list that track_list_build fills, so SetUpTestSuite builds the list
    // before it starts the race.
    s->track = track_list_find("tracks/quarry");
    s->bike = nullptr;
    s->number = "7";
}

// Several checks below use plain pixel counts and distances, such as more than 80 changed pixels
// or a hand within 2 pixels. They hold for this frame size and have to be adjusted together with
// it.
constexpr int W = 160, H = 120;

struct Pixel {
    int r, g, b;
};

// One window, one ODE world and one quarry race serve the whole suite. A test that changes
// settings, hooks, bodies, textures or the lineup therefore has to put them back, or the tests
// after it see a different scene.
class DrawnRace : public ::testing::Test {
  protected:
    // It stays null when there is no display or the setup stopped early. SetUp then skips the
    // tests and TearDownTestSuite has no world or race to take down.
    static KoblWindow *window;
    static std::string root;
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY"))
            return;
        root = test_make_temp_dir("qv_camera_");
        if (root.empty())
            return;
        // User files go below the temporary directory. That is where record_robot_race finds the
        // demo it has just recorded, and the teardown removes the whole tree.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("QV_HOME", QV_GAME_DIR, 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        window = test_gl_window_open("camera test", W, H);
        if (!window)
            return;
        // When the shaders cannot be built the suite goes on without them. For that reason the
        // tests that draw by hand ask scene_shaders_on before they select a shader.
        if (gl_has_fragment_shader && !shader_init())
            gl_has_fragment_shader = 0;
        fs_reset();
        con_clear();
        track_use_gl = 1;
        track_list_build();
        // The hook has to be in place before race_start, so that the race takes its track and
        // number from quarry_settings.
        race_settings_hook = quarry_settings;
        // ODE must be initialised before the world is created, and world and contact group must
        // exist before race_start creates riders with bodies in them.
        dInitODE2(0);
        physics_world = dWorldCreate();
        dWorldSetGravity(physics_world, 0, RACE_GRAVITY_Y, 0);
        contact_group = dJointGroupCreate(0);
        // The other slots stay zero, so slot 0 holds the rider that the tests look at.
        int32_t lineup[RACE_SLOTS] = {};
        lineup[0] = LINEUP_ROBOT;
        race_start(lineup, 0, 0, 0, 3, 1);
        // Riders are drawn through scene_riders_hook. Tests clear that hook for one frame to get
        // the same picture without them.
        camera_install_scene_hooks();
    }
    static void TearDownTestSuite() {
        if (!window)
            return;
        // The order matters: riders go while the ODE world that holds their bodies still exists,
        // the track goes while the OpenGL context that holds its textures does, and the window
        // closes last of these.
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
        // A missing display only skips a test, but with a window a track or rider that failed to
        // load is an error.
        ASSERT_NE(track_folder, nullptr);
        ASSERT_NE(rider_slots[0], nullptr);
    }
    // The argument is the slot of the rider whose view is drawn, or -1 for an outside view in
    // which no rider is treated specially.
    std::vector<uint8_t> draw_chase(int32_t viewed = -1) {
        scene_set_projection(W, H);
        CameraView v = camera_chase_rider(rider_slots[0], true);
        scene_draw_world(v.position, v.rotation, viewed);
        glFinish();
        std::vector<uint8_t> px(size_t(W) * H * 3);
        // Rows are packed without padding, which the index arithmetic in at() relies on. At a
        // width of 160 a row is 480 bytes and would need no padding anyway, but other widths
        // would.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
    static Pixel at(const std::vector<uint8_t> &px, int x, int y_from_top) {
        // glReadPixels delivers the bottom row first, so the row is flipped: y_from_top = 2 in a
        // frame of 120 rows is row 117 of the buffer.
        const uint8_t *p = px.data() + (size_t(H - 1 - y_from_top) * W + x) * 3;
        return {p[0], p[1], p[2]};
    }
};
KoblWindow *DrawnRace::window;
std::string DrawnRace::root;

// Position and orientation of every body, bit for bit.
std::vector<dReal> body_state(const Rider *r) {
    // Ten numbers per body: position, quaternion and, beyond what is said above, the linear
    // velocity. They are copied out because ODE returns pointers into the live bodies, which would
    // compare equal to themselves later.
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
        // Sky counts as a pixel at least 21 steps bluer than red and brighter than 100 in blue.
        // The ground check is the exact opposite, so the two tests cannot both claim a pixel.
        sky += top.b > top.r + 20 && top.b > 100; // the quarry's blue sky
        Pixel low = at(with_bike, x, H - 3);
        ground += !(low.b > low.r + 20 && low.b > 100);
    }
    // Nine tenths of the width is 144 columns, which leaves room for a few columns where something
    // other than sky or ground reaches the row.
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
            // The three channel differences are summed, and up to 30 is ignored as noise. The near
            // box is the middle of the frame: columns 41 to 119 and rows 31 to 89.
            bool differs = std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 30;
            bool near = std::abs(x - W / 2) < W / 4 && std::abs(y - H / 2) < H / 4;
            (near ? centre : outside) += differs;
        }
    EXPECT_GT(centre, 80);
    // A bike that is off centre, or a scene that changes between the two frames, would put many
    // differing pixels outside the box.
    EXPECT_LT(outside, centre / 4);
    EXPECT_GT(polygon_count, 0);
}

// Pixels that differ between two frames.
int differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    // Both frames must have the same size, because the loop is bounded by the first alone. The
    // threshold is the one used for the single pixels above: a sum of more than 30 over the three
    // channels.
    int n = 0;
    for (size_t i = 0; i + 2 < a.size(); i += 3)
        n += std::abs(a[i] - b[i]) + std::abs(a[i + 1] - b[i + 1]) + std::abs(a[i + 2] - b[i + 2]) >
             30;
    return n;
}

TEST_F(DrawnRace, ViewedRiderHiddenOrShown) {
    auto hook = scene_riders_hook;
    scene_riders_hook = nullptr;
    // The frame without riders is the common baseline, so a larger count means that more of the
    // bike and rider is drawn. The expected order is hidden, shown, ordinary.
    std::vector<uint8_t> empty = draw_chase();
    scene_riders_hook = hook;
    int ordinary = differing(draw_chase(-1), empty);
    scene_settings.hide_rider = 1;
    int hidden = differing(draw_chase(0), empty);
    scene_settings.hide_rider = 0;
    int shown = differing(draw_chase(0), empty);
    EXPECT_GT(hidden, 0) << "the bike stays";
    // With a first-person body model the two modes may draw equally many visible pixels from this
    // outside camera, so equality is allowed. Without one the mode that hides the rider must show
    // strictly less.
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
    // With both adjustments at zero the eye is a fixed point of the body, 0.5 up and 0.4 forward,
    // and the camera has the body's own rotation, which makes exact values possible.
    scene_settings.first_person_height = 0;
    scene_settings.first_person_angle = 0;
    scene_body_camera(body, eye, rot);
    dVector3 want;
    dBodyGetRelPointPos(body, 0, 0.5, -0.4, want);
    const dReal *r = dBodyGetRotation(body);
    for (int k = 0; k < 3; k++) {
        EXPECT_FLOAT_EQ(eye[k], float(want[k]));
        // ODE stores a rotation as three rows of four numbers with padding at the end, while the
        // camera uses three rows of three, hence the strides 4 and 3.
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

// ---- drawing proofs ----

// The modelview of a camera at pos with rotation rot (as the scene sets it).
void load_camera(const float pos[3], const float rot[9]) {
    glMatrixMode(GL_MODELVIEW);
    // OpenGL reads matrices column by column, so copying the rows of rot into its columns loads
    // the transpose. For a rotation that is the inverse, which takes world directions to camera
    // axes.
    GLfloat m[16] = {};
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            m[i * 4 + j] = rot[i * 3 + j];
    m[15] = 1;
    glLoadMatrixf(m);
    // The translation is multiplied on the right and so acts on points first: eye coordinates are
    // the transposed rotation times (p - pos). Loading it before the rotation would shift along
    // the wrong axes.
    glTranslatef(-pos[0], -pos[1], -pos[2]);
}

// Window pixel (x from the left, y from the top) of world point p under the
// current matrices; false behind the camera.
bool project(const float p[3], float *x, float *y) {
    // The matrices are read back from OpenGL, so the caller must have set projection and camera
    // just as for the frame it compares with. On false, x and y are left unwritten.
    GLdouble mv[16], pr[16];
    GLint vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    double e[4], c[4];
    // Both products use column order: element (row r, column k) is at k * 4 + r, and the fourth
    // coordinate of p is taken as 1.
    for (int r = 0; r < 4; r++)
        e[r] = mv[r] * p[0] + mv[4 + r] * p[1] + mv[8 + r] * p[2] + mv[12 + r];
    for (int r = 0; r < 4; r++)
        c[r] = pr[r] * e[0] + pr[4 + r] * e[1] + pr[8 + r] * e[2] + pr[12 + r] * e[3];
    // The fourth clip coordinate is positive in front of the camera. Written with a negation, the
    // test also rejects a NaN.
    if (!(c[3] > 0))
        return false;
    *x = float(vp[0] + (c[0] / c[3] + 1) * 0.5 * vp[2]);
    *y = float(H - (vp[1] + (c[1] / c[3] + 1) * 0.5 * vp[3]));
    return true;
}

std::vector<uint8_t> read_frame() {
    glFinish();
    // The layout is that of draw_chase, bottom row first and unpadded, so at() and nearest() can
    // index either.
    std::vector<uint8_t> px(size_t(W) * H * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// Distance in pixels from (x, y) to the nearest pixel for which lit holds,
// searched up to radius r (r + 1 when none).
template <typename F>
float nearest(const std::vector<uint8_t> &px, float x, float y, int r, F lit) {
    // Starting at r + 1 gives the result when nothing is lit. It also caps the corners of the
    // square search area, whose pixels can lie farther away than r.
    float best = float(r + 1);
    for (int dy = -r; dy <= r; dy++)
        for (int dx = -r; dx <= r; dx++) {
            // The distance is measured to pixel centres. For (10.2, 20.7) the pixel is (10, 20),
            // its centre is (10.5, 20.5), and the distance is 0.36. Positions outside the frame
            // are skipped, so a point near the edge is searched only in part.
            int ix = int(std::floor(x)) + dx, iy = int(std::floor(y)) + dy;
            if (ix < 0 || iy < 0 || ix >= W || iy >= H)
                continue;
            const uint8_t *q = px.data() + (size_t(H - 1 - iy) * W + ix) * 3;
            if (lit(q))
                best = std::fmin(best, std::hypot(float(ix) + 0.5f - x, float(iy) + 0.5f - y));
        }
    return best;
}

// A snapshot of a rider's bodies, so that a test can pose them by hand and then return the race to
// where it was. It holds only what ODE keeps for the bodies; values of the rider itself, such as
// dab_blend, have to be kept separately.
struct SavedBodies {
    dReal pos[RIDER_BODIES][3], rot[RIDER_BODIES][12], lin[RIDER_BODIES][3], ang[RIDER_BODIES][3];
    void save(const Rider *r) {
        for (int b = 0; b < RIDER_BODIES; b++) {
            std::memcpy(pos[b], dBodyGetPosition(r->body[b]), sizeof pos[b]);
            std::memcpy(rot[b], dBodyGetRotation(r->body[b]), sizeof rot[b]);
            std::memcpy(lin[b], dBodyGetLinearVel(r->body[b]), sizeof lin[b]);
            std::memcpy(ang[b], dBodyGetAngularVel(r->body[b]), sizeof ang[b]);
        }
    }
    void restore(Rider *r) const {
        for (int b = 0; b < RIDER_BODIES; b++) {
            dBodySetPosition(r->body[b], pos[b][0], pos[b][1], pos[b][2]);
            dBodySetRotation(r->body[b], rot[b]);
            dBodySetLinearVel(r->body[b], lin[b][0], lin[b][1], lin[b][2]);
            dBodySetAngularVel(r->body[b], ang[b][0], ang[b][1], ang[b][2]);
        }
    }
};

// Rolls every body of r by angle about the frame body's back axis through
// its centre (positive leans left).
void roll_rider(Rider *r, float angle) {
    const dReal *f = dBodyGetPosition(r->body[RIDER_FRAME]);
    const dReal *fr = dBodyGetRotation(r->body[RIDER_FRAME]);
    dVector3 c = {f[0], f[1], f[2]};
    dMatrix3 turn;
    // Elements 2, 6 and 10 are the third column of ODE's padded matrix, the back axis. The turn is
    // computed before the loop because fr points at the frame's live rotation, which the loop
    // itself changes.
    dRFromAxisAndAngle(turn, fr[2], fr[6], fr[10], angle);
    for (int b = 0; b < RIDER_BODIES; b++) {
        const dReal *p = dBodyGetPosition(r->body[b]);
        // All bodies turn about the same point by the same rotation, so their distances and the
        // joints between them stay consistent. The frame's own offset is zero and it only rotates.
        dVector3 d = {p[0] - c[0], p[1] - c[1], p[2] - c[2]}, q;
        dMultiply0_331(q, turn, d);
        dBodySetPosition(r->body[b], c[0] + q[0], c[1] + q[1], c[2] + q[2]);
        dMatrix3 m;
        // The turn is multiplied on the left because its axis is given in world coordinates.
        dMultiply0_333(m, turn, dBodyGetRotation(r->body[b]));
        dBodySetRotation(r->body[b], m);
    }
}

void world_of(dBodyID body, const float *local, float out[3]) {
    dVector3 p;
    dBodyGetRelPointPos(body, local[0], local[1], local[2], p);
    for (int k = 0; k < 3; k++)
        out[k] = float(p[k]);
}

// The arms and legs are posed in code, so the check is made on the picture: the rider's skin is
// drawn alone from the left and the right, and the projected grip and foot positions must have lit
// pixels next to them.
TEST_F(DrawnRace, HandsOnTheGripsFeetOnThePegs) {
    Rider *r = rider_slots[0];
    ASSERT_NE(r->body_model, nullptr);
    SavedBodies saved;
    saved.save(r);
    float kept_dab = r->dab_blend;
    struct Case {
        const char *what;
        float lean, dab;
    } cases[] = {{"rest", 0, 0}, {"lean", 0.3f, 0}, {"dab", 0.3f, 1}, {"right dab", -0.3f, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Going back to the saved pose first keeps the leans of successive cases from adding up.
        saved.restore(r);
        roll_rider(r, c.lean);
        r->dab_blend = c.dab;
        for (int b = 0; b < RIDER_BODIES; b++)
            dBodySetLinearVel(r->body[b], 0, 0, 0);
        // The skinned rider alone, white on black, from each side.
        BikedrawFrame body = bikedraw_rider_frame(r);
        BikedrawBones bones;
        bikedraw_pose_arms(r, &body, &bones);
        bikedraw_pose_legs(r, &body, &bones);
        bikedraw_pose_pelvis(r, &body, &bones);
        BikedrawFeet feet = bikedraw_feet(r);
        // A positive lean is to the left, so the left foot has to carry the weight then, and the
        // right foot in the case with -0.3.
        if (c.dab > 0) {
            float w = c.lean > 0 ? feet.left_weight : feet.right_weight;
            EXPECT_GT(w, 0.5f) << "a foot is put down";
        }
        float grip_l[3], grip_r[3];
        world_of(r->body[RIDER_FORK_UPPER], r->info.grip_l, grip_l);
        world_of(r->body[RIDER_FORK_UPPER], r->info.grip_r, grip_r);
        const float *centre = body.position;
        for (int side = -1; side <= 1; side += 2) {
            const dReal *fr = dBodyGetRotation(r->body[RIDER_FRAME]);
            float eye[3], rot[9];
            for (int k = 0; k < 3; k++)
                eye[k] = centre[k] + side * 5.0f * float(fr[k * 4]) + 0.5f * float(fr[k * 4 + 1]) -
                         0.5f * float(fr[k * 4 + 2]);
            float look[3] = {centre[0], centre[1] - 0.8f, centre[2]};
            camera_look_at(eye, look, rot);
            scene_set_projection(W, H);
            load_camera(eye, rot);
            // Lighting, textures, fog and blending would all change the colour, so the model is
            // drawn plain: what it covers is white, and the rest is the black of the clear.
            if (scene_shaders_on())
                shader_use(SHADER_FIXED);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LEQUAL);
            glDisable(GL_LIGHTING);
            glDisable(GL_TEXTURE_2D);
            glDisable(GL_BLEND);
            glDisable(GL_FOG);
            glDisable(GL_ALPHA_TEST);
            glColor4f(1, 1, 1, 1);
            model_draw(r->body_model, eye, body.position, body.rotation, &rider_skeleton[0][0],
                       &bones.translations[0][0], &bones.matrices[0][0], BIKEINFO_BONES);
            std::vector<uint8_t> px = read_frame();
            auto white = [](const uint8_t *q) { return q[0] > 200 && q[1] > 200 && q[2] > 200; };
            const float *hand = side < 0 ? grip_l : grip_r;
            // The foot is where the shin ends, on the way to the foot's
            // target (the leg reaches 95 % of its length at most).
            const float *target = side < 0 ? feet.left : feet.right;
            const float *knee = side < 0 ? bones.knee_l : bones.knee_r;
            // The shin runs from the knee towards the target but is no longer than its length.
            // With a shin of 1.5 feet and a target 1.6 feet away the foot ends 0.1 foot short, and
            // that end is what the picture is compared with.
            float foot[3], d[3] = {target[0] - knee[0], target[1] - knee[1], target[2] - knee[2]};
            float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int k = 0; k < 3; k++)
                foot[k] = knee[k] + d[k] / dl * std::fmin(dl, r->info.shin_length);
            // Only a foot on the peg must reach its target. In a dab the target may be out of
            // reach.
            if (c.dab == 0) {
                float miss[3] = {foot[0] - target[0], foot[1] - target[1], foot[2] - target[2]};
                EXPECT_LT(std::sqrt(miss[0] * miss[0] + miss[1] * miss[1] + miss[2] * miss[2]),
                          0.01f)
                    << "on the peg";
            }
            float x, y;
            ASSERT_TRUE(project(hand, &x, &y));
            // Finding no white within the search radius of 6 gives 7, so a missing limb fails this
            // as surely as a misplaced one.
            EXPECT_LE(nearest(px, x, y, 6, white), 2.0f) << "hand, side " << side;
            ASSERT_TRUE(project(foot, &x, &y));
            EXPECT_LE(nearest(px, x, y, 6, white), 2.0f) << "foot, side " << side;
            // No limb sticks up: nothing drawn a foot and a half above the head.
            float above[3];
            const float high[3] = {r->info.head_point[0], r->info.head_point[1] + 1.5f,
                                   r->info.head_point[2]};
            world_of(r->body[RIDER_BODY], high, above);
            ASSERT_TRUE(project(above, &x, &y));
            // With a radius of 3 an empty neighbourhood gives 4. A lit pixel in the corner of the
            // search square, more than 3 away, also passes.
            EXPECT_GT(nearest(px, x, y, 3, white), 3.0f);
        }
    }
    saved.restore(r);
    r->dab_blend = kept_dab;
}

// A texture of one colour (nearest filtering, no smaller levels).
uint32_t solid_texture(uint8_t r, uint8_t g, uint8_t b) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    const uint8_t px[4 * 3] = {r, g, b, r, g, b, r, g, b, r, g, b};
    // A row of this picture is 6 bytes. With OpenGL's default alignment of 4 it would be taken as
    // 8 bytes, and the second row would be read from the wrong place and past the end of the
    // array.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, px);
    // The default minifying filter expects smaller levels. Without them the texture would be
    // incomplete and would not be applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return id;
}

// The rider's texture is replaced by pure magenta, so skin can be told from bike and track by hue
// alone, whatever its brightness.
TEST_F(DrawnRace, HiddenFirstPersonRiderShowsNoSkin) {
    Rider *r = rider_slots[0];
    uint32_t kept = r->rider_tex;
    uint32_t magenta = solid_texture(255, 0, 255);
    r->rider_tex = magenta;
    float kept_angle = scene_settings.first_person_angle;
    scene_settings.first_person_angle = 45; // looking down at the bars
    auto skin = [&](int hide) {
        scene_settings.hide_rider = hide;
        scene_set_projection(W, H);
        scene_draw_from_body(r->body[RIDER_BODY], 0);
        std::vector<uint8_t> px = read_frame();
        int n = 0;
        // Red and blue must both be well above green, which keeps the test working on shaded skin:
        // (128, 0, 128) counts, since 128 > 20, while grey (128, 128, 128) does not, since 128 <
        // 276.
        for (size_t i = 0; i + 2 < px.size(); i += 3)
            n += px[i] > 60 && px[i + 2] > 60 && px[i] > 2 * px[i + 1] + 20 &&
                 px[i + 2] > 2 * px[i + 1] + 20;
        return n;
    };
    int hidden = skin(1), shown = skin(0);
    scene_settings.hide_rider = 0;
    scene_settings.first_person_angle = kept_angle;
    // The rider gets its own texture back before the magenta one is deleted, and before the
    // checks, so no later frame uses a deleted name.
    r->rider_tex = kept;
    glDeleteTextures(1, &magenta);
    EXPECT_EQ(hidden, 0);
    EXPECT_GT(shown, 20);
}

// Two frames differ only in the number on the plate. The changed pixels must exist, and all of
// them must lie where the plate projects to.
TEST_F(DrawnRace, NumberPlateShowsTheNumber) {
    Rider *r = rider_slots[0];
    ASSERT_NE(r->front_plate_model, nullptr);
    dBodyID fork = r->body[RIDER_FORK_UPPER];
    const dReal *fr = dBodyGetRotation(r->body[RIDER_FRAME]);
    float plate[3], eye[3], rot[9];
    const float centre[3] = {0, 0.15f, -0.38f};
    world_of(fork, centre, plate);
    // The eye is 2.5 feet ahead of the plate, against the back axis, and half a foot up, so it
    // looks at the front of the bike.
    for (int k = 0; k < 3; k++)
        eye[k] = plate[k] - 2.5f * float(fr[k * 4 + 2]) + 0.5f * float(fr[k * 4 + 1]);
    camera_look_at(eye, plate, rot);
    // The bike alone (the starting gate stands in front of it on the track).
    auto frame = [&] {
        scene_set_projection(W, H);
        // The world is drawn first for the state it leaves behind and then cleared away, colour
        // and depth, so that only the bike remains. The camera is loaded again before the bike is
        // drawn with it.
        scene_draw_world(eye, rot, -1);
        load_camera(eye, rot);
        glClearColor(0.2f, 0.4f, 0.2f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glDepthFunc(GL_LEQUAL);
        bikedraw_draw_rider(r, BIKEDRAW_ORDINARY, eye);
        if (scene_shaders_on())
            shader_use(SHADER_FIXED);
        return read_frame();
    };
    // The plates are drawn with the game font, loaded as at start-up.
    font_load_all();
    uint32_t kept = r->plate_tex;
    const uint8_t white[3] = {255, 255, 255}, black[3] = {0, 0, 0};
    r->plate_tex = tex_make_number_plate(r->number, 64, 64, white, black);
    std::vector<uint8_t> seven = frame();
    tex_delete(r->plate_tex, 64 * 64 * 4);
    // The second number must differ from the rider's own, or the frames would be equal and the
    // count inside the plate zero.
    const char *other_number = std::strcmp(r->number, "38") ? "38" : "12";
    r->plate_tex = tex_make_number_plate(other_number, 64, 64, white, black);
    std::vector<uint8_t> other = frame();
    tex_delete(r->plate_tex, 64 * 64 * 4);
    r->plate_tex = kept;
    // Only the plate's own pixels change, and some do.
    scene_set_projection(W, H);
    // project() uses the current matrices, so projection and camera are set again to those of the
    // two frames.
    load_camera(eye, rot);
    // The box starts inverted, at its largest minimum and smallest maximum, so the first corner
    // sets all four limits.
    float lo_x = W, lo_y = H, hi_x = 0, hi_y = 0;
    for (float cx : {-0.4f, 0.4f})
        for (float cy : {-0.34f, 0.34f}) {
            float p[3], x, y;
            // The plate leans back by about 30 degrees: a step of cy along it is 0.87 cy up and
            // 0.5 cy back. The upper corners are therefore at y = 0.446 and z = -0.21 in the
            // fork's coordinates.
            const float corner[3] = {cx, 0.15f + cy * 0.87f, -0.38f + cy * 0.5f};
            world_of(fork, corner, p);
            ASSERT_TRUE(project(p, &x, &y));
            lo_x = std::fmin(lo_x, x), hi_x = std::fmax(hi_x, x);
            lo_y = std::fmin(lo_y, y), hi_y = std::fmax(hi_y, y);
        }
    int inside = 0, outside = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            Pixel a = at(seven, x, y), b = at(other, x, y);
            if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 30)
                continue;
            // Two pixels of margin allow for rounding and for pixels partly covered by the plate's
            // edge.
            bool in = x >= lo_x - 2 && x <= hi_x + 2 && y >= lo_y - 2 && y <= hi_y + 2;
            (in ? inside : outside) += 1;
        }
    EXPECT_GT(inside, 10);
    EXPECT_EQ(outside, 0);
}

TEST_F(DrawnRace, GhostIsBlendedAtItsFade) {
    Rider *r = rider_slots[0];
    Rider *g = rider_create("450sxf(2011)", 1, "2", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(g, nullptr);
    // Side by side, 7.5 feet to the player's right, seen from the chase camera.
    const dReal *fr = dBodyGetRotation(r->body[RIDER_FRAME]);
    // The ghost copies the pose of the player's bike, shifted along the frame's right axis
    // (elements 0, 4 and 8), so the distance between the two is exactly 7.5 feet for the fade.
    for (int b = 0; b < RIDER_BODIES; b++) {
        const dReal *p = dBodyGetPosition(r->body[b]);
        dBodySetPosition(g->body[b], p[0] + 7.5 * fr[0], p[1] + 7.5 * fr[4], p[2] + 7.5 * fr[8]);
        dBodySetRotation(g->body[b], dBodyGetRotation(r->body[b]));
    }
    rider_slots[1] = g;
    rider_control[1] = RIDER_REMOTE;
    RiderControl kept = rider_control[0];
    // Slot 0 is a robot in this race. It is made the local rider for these frames, against a
    // remote one in slot 1, and returned to its former control afterwards.
    rider_control[0] = RIDER_LOCAL;
    float kept_g = scene_settings.ghost_fade_distance;
    auto with = [&](float distance) {
        scene_settings.ghost_fade_distance = distance;
        scene_set_projection(W, H);
        CameraView v = camera_chase_rider(r, true);
        scene_draw_world(v.position, v.rotation, -1);
        return read_frame();
    };
    // With the bikes 7.5 feet apart, a fade distance of 1 is expected to leave the ghost opaque,
    // 15 to remove it, and 10 to draw it half transparent. The first two frames give the end
    // points for judging the third.
    std::vector<uint8_t> opaque = with(1), gone = with(15), half = with(10);
    scene_settings.ghost_fade_distance = kept_g;
    rider_control[0] = kept;
    race_free_slot(1);
    int covered = 0, blended = 0, solid = 0;
    for (size_t i = 0; i + 2 < opaque.size(); i += 3) {
        int d = 0, e = 0, o = 0;
        for (int k = 0; k < 3; k++) {
            d += std::abs(opaque[i + k] - gone[i + k]);
            // A half blend is the mean of the end points, so twice its value minus both is near
            // zero. With 200 and 100 as end points, 150 gives 0 and 160 gives 20, which still
            // passes; the limit of 24 means 12 steps from the middle.
            e = std::max(e, std::abs(2 * half[i + k] - opaque[i + k] - gone[i + k]));
            o += std::abs(half[i + k] - opaque[i + k]);
        }
        // Where opaque and missing ghost look nearly alike the blend cannot be judged, so only
        // pixels with a clear contrast count as covered.
        if (d < 90)
            continue;
        covered++;
        blended += e <= 24;
        // A pixel that is still the opaque colour shows a ghost drawn without blending.
        solid += o <= 6;
    }
    EXPECT_GT(covered, 30);
    EXPECT_GT(blended, covered * 6 / 10) << covered;
    EXPECT_LT(solid, covered / 10);
}

TEST_F(DrawnRace, TerrainHasNoCracks) {
    float kept[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, kept);
    scene_settings.fugly_mode = 1;
    // Where the terrain leaves a gap the clear colour stays visible, and exact magenta is not
    // expected from ground or sky.
    glClearColor(1, 0, 1, 1);
    int32_t u = terrain->grid_size;
    float c = terrain->cell_size;
    struct View {
        float x, z, height, pitch, yaw;
    } views[] = {
        {0.5f, 0.5f, 40, -1.0f, 0}, {0.3f, 0.6f, 80, -0.8f, 2.0f}, {0.7f, 0.3f, 20, -0.6f, -2.5f}};
    for (const View &v : views) {
        FreeCam cam{};
        // The views are given as fractions of the field, so they fit any track size, and their
        // height is counted from the ground below them.
        cam.x = v.x * u * c;
        cam.z = v.z * u * c;
        cam.y = terrain_height_at(terrain, cam.x, cam.z) + v.height;
        cam.pitch = v.pitch;
        cam.yaw = v.yaw;
        CameraView view = camera_free_view(&cam);
        // Several frames, so that the level of detail settles as it would in play.
        std::vector<uint8_t> px;
        for (int i = 0; i < 3; i++) {
            scene_set_projection(W, H);
            scene_draw_world(view.position, view.rotation, -1);
            px = read_frame();
        }
        int holes = 0;
        // The upper third is left out because only the part below it has to be covered by ground.
        for (int y = H / 3; y < H; y++)
            for (int x = 0; x < W; x++) {
                Pixel p = at(px, x, y);
                holes += p.r == 255 && p.g == 0 && p.b == 255;
            }
        EXPECT_EQ(holes, 0) << v.x << " " << v.z;
    }
    scene_settings.fugly_mode = 0;
    glClearColor(kept[0], kept[1], kept[2], kept[3]);
}

TEST_F(DrawnRace, FreeCameraTracksAndFlies) {
    Rider *r = rider_slots[0];
    // Standing straight above the rider, the camera has to turn to a pitch of -pi / 2. Yaw has no
    // meaning when looking straight down, so it is only printed on failure.
    camera_place_free_above(r);
    free_cam.yaw = 1.0f;
    free_cam.pitch = 0.3f;
    free_cam.yaw_rate = free_cam.pitch_rate = free_cam.speed = 0;
    const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
    CameraTarget target = {{float(p[0]), float(p[1]), float(p[2])}, {0, 0, 0}};
    float totals[CONTROL_COUNT] = {};
    totals[CONTROL_DAB] = 1;
    for (int i = 0; i < 1536; i++)
        camera_free_step(&free_cam, totals, &target, false);
    // Turned to look down at the rider below it.
    EXPECT_NEAR(free_cam.pitch, -PI / 2, 0.05f) << free_cam.yaw;
    // Throttle flies it forward at most 100 ft/s and never below 2 ft over the ground.
    totals[CONTROL_DAB] = 0;
    totals[CONTROL_THROTTLE] = 1;
    // Pointing the camera downwards under throttle sends it into the ground, so the clearance is
    // really put to the test in the loop below.
    free_cam.pitch = -0.5f;
    free_cam.pitch_rate = 0;
    for (int i = 0; i < 1024; i++) {
        camera_free_step(&free_cam, totals, nullptr, false);
        EXPECT_LE(free_cam.speed, CAMERA_FREE_MAX_SPEED);
        EXPECT_GE(free_cam.y, camera_ground_height(free_cam.x, free_cam.z, CAMERA_GROUND_RADIUS) +
                                  CAMERA_FREE_CLEARANCE - 1e-3f);
    }
    // The final speed is one tick of coasting below the cap: with 100 ft/s and 60 ft/s^2, 100 -
    // 0.47 = 99.53.
    EXPECT_FLOAT_EQ(free_cam.speed, CAMERA_FREE_MAX_SPEED - CAMERA_FREE_COAST / 128.0f);
    // Drawn from it, the frame shows sky and ground (not the clear colour).
    scene_set_projection(W, H);
    CameraView v = camera_free_view(&free_cam);
    scene_draw_world(v.position, v.rotation, -1);
    std::vector<uint8_t> px = read_frame();
    Pixel low = at(px, W / 2, H - 2);
    EXPECT_FALSE(low.r == 0 && low.g == 0 && low.b == 0);
}

// A frame from a free camera over the track at fractions (fx, fz) of its
// size, height feet above the ground, after a few frames to settle.
std::vector<uint8_t> draw_over_track(float fx, float fz, float height, float pitch, float yaw) {
    FreeCam cam{};
    float size = terrain->grid_size * terrain->cell_size;
    cam.x = fx * size;
    cam.z = fz * size;
    cam.y = terrain_height_at(terrain, cam.x, cam.z) + height;
    cam.pitch = pitch;
    cam.yaw = yaw;
    CameraView view = camera_free_view(&cam);
    std::vector<uint8_t> px;
    // Only the last of the three frames is returned; the earlier ones let the terrain's level of
    // detail adapt to the new viewpoint, so frames from different views can be compared.
    for (int i = 0; i < 3; i++) {
        scene_set_projection(W, H);
        scene_draw_world(view.position, view.rotation, -1);
        px = read_frame();
    }
    return px;
}

TEST_F(DrawnRace, FogAndFlaresFollowTheLightingFile) {
    // The quarry's file: fog [ 0.75 0.8 0.88 ] 0.0006 and a flare towards the sun.
    ASSERT_GT(fog_density, 0.0f);
    // Fog colour components run from 0 to 1 and are scaled to bytes: 0.75, 0.8 and 0.88 become
    // 191, 204 and 224.
    const Pixel fog = {int(fog_color[0] * 255), int(fog_color[1] * 255), int(fog_color[2] * 255)};
    auto to_fog = [&](const Pixel &p) {
        return std::abs(p.r - fog.r) + std::abs(p.g - fog.g) + std::abs(p.b - fog.b);
    };
    // Far ground just below the horizon is nearer the fog colour with fog.
    std::vector<uint8_t> fogged = draw_over_track(0.1f, 0.1f, 8, -0.02f, 2.4f);
    float density = fog_density;
    // Zero density turns the fog off for one frame from the same camera. It is restored before the
    // checks.
    fog_density = 0;
    std::vector<uint8_t> clear = draw_over_track(0.1f, 0.1f, 8, -0.02f, 2.4f);
    fog_density = density;
    int nearer = 0, rows = 0;
    // Every fourth column of rows 62 to 67 gives 240 samples, of which more than 160 must be
    // nearer the fog colour. Not all can be asked for, since some ground may have that colour
    // already.
    for (int x = 0; x < W; x += 4)
        for (int y = H / 2 + 2; y < H / 2 + 8; y++) {
            rows++;
            nearer += to_fog(at(fogged, x, y)) < to_fog(at(clear, x, y));
        }
    EXPECT_GT(nearer, rows * 2 / 3);

    // Looking at the sun the flare lights the frame; looking away it does not.
    ASSERT_GT(lens_flare_list.count, 0);
    const LensFlare *flare = static_cast<const LensFlare *>(util_grow_at(&lens_flare_list, 0));
    ASSERT_EQ(flare->is_vector, 1);
    const float *d = flare->position;
    // A flare with is_vector set holds a direction, not a place. Yaw 0 looks along +z, so yaw is
    // atan2(x, z), and asin(y) is the pitch for a vector of length 1.
    float yaw = std::atan2(d[0], d[2]), pitch = std::asin(d[1]);
    int kept = scene_settings.lens_flare;
    // Comparing a frame with flares to one without from the same camera cancels sky and ground,
    // and what is left is the flare alone.
    auto flare_pixels = [&](float yaw_to) {
        scene_settings.lens_flare = 0;
        std::vector<uint8_t> off = draw_over_track(0.5f, 0.5f, 30, pitch, yaw_to);
        scene_settings.lens_flare = 1;
        std::vector<uint8_t> on = draw_over_track(0.5f, 0.5f, 30, pitch, yaw_to);
        return differing(on, off);
    };
    int towards = flare_pixels(yaw), away = flare_pixels(yaw + PI);
    scene_settings.lens_flare = kept;
    EXPECT_GT(towards, 50);
    EXPECT_EQ(away, 0);
}

// Records "@demos/default.qvdemo" of a robot race of ticks ticks, drawing a
// chase and a first-person frame every third tick when drawn; the demo's bytes.
std::string record_robot_race(int ticks, bool drawn, const std::string &root) {
    // The race is started afresh so that two calls with the same number of ticks run under equal
    // conditions and can be compared byte by byte.
    race_free_riders();
    int32_t lineup[RACE_SLOTS] = {};
    lineup[0] = LINEUP_ROBOT;
    lineup[1] = LINEUP_ROBOT;
    race_tick = 0; // the race start seeds its random choices from the clock
    race_start(lineup, 0, 1, 0, 3, 1);
    for (int i = 0; i < ticks; i++) {
        race_step();
        // Both ways of drawing are used between steps, for different riders. If either moved a
        // body or took a number from the race's random source, the recorded inputs would drift
        // apart.
        if (drawn && i % 3 == 0) {
            scene_set_projection(W, H);
            CameraView v = camera_chase_rider(rider_slots[0], false);
            scene_draw_world(v.position, v.rotation, -1);
            scene_draw_from_body(rider_slots[1]->body[RIDER_BODY], 1);
        }
    }
    // Recording has to be stopped before the file is read, so that its end is included.
    demo_record_stop();
    std::string path = root + "/Quorvel/demos/default.qvdemo";
    FILE *f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    if (f) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            bytes.append(buf, n);
        std::fclose(f);
    }
    // The file is removed so that a later recording that fails yields an empty string instead of
    // these old bytes.
    std::remove(path.c_str());
    return bytes;
}

TEST_F(DrawnRace, DrawingLeavesTheRaceAlone) {
    std::string drawn = record_robot_race(2400, true, root);
    std::string plain = record_robot_race(2400, false, root);
    // Two empty recordings would be equal too, so the demo must first exceed 187200 bytes, 39 for
    // each of 2 riders in 2400 ticks.
    EXPECT_GT(drawn.size(), size_t(2400 * 2 * 39));
    EXPECT_TRUE(drawn == plain) << "a race with frames drawn differs from one without";
    // Recording left a race of two robots, so the suite's usual race with a single one is started
    // again for the tests that follow.
    race_free_riders();
    int32_t lineup[RACE_SLOTS] = {};
    lineup[0] = LINEUP_ROBOT;
    race_start(lineup, 0, 0, 0, 3, 1);
}

TEST_F(DrawnRace, GroundTexturesMatchInBothMethods) {
    int32_t kept = track_render_method;
    auto reload = [](int32_t method) {
        race_free_riders();
        track_unload();
        track_folder = nullptr;
        // The method is set while no track is loaded, so race_start builds the ground anew with
        // it. Riders are freed first, as in the suite's teardown.
        track_render_method = method;
        int32_t lineup[RACE_SLOTS] = {};
        lineup[0] = LINEUP_ROBOT;
        race_start(lineup, 0, 0, 0, 3, 1);
    };
    struct View {
        float x, z, height, pitch, yaw;
    } views[] = {{0.5f, 0.5f, 25, -1.2f, 0.3f}, {0.35f, 0.6f, 12, -0.7f, 2.0f}};
    std::vector<std::vector<uint8_t>> soft, fbo;
    reload(TERRAIN_METHOD_SOFTWARE);
    ASSERT_NE(terrain, nullptr);
    ASSERT_EQ(terrain->render_method, TERRAIN_METHOD_SOFTWARE);
    for (const View &v : views)
        soft.push_back(draw_over_track(v.x, v.z, v.height, v.pitch, v.yaw));
    reload(TERRAIN_METHOD_FBO);
    // The terrain tells which method it really uses. If framebuffer objects are not available it
    // is another one, and the comparison is skipped.
    bool have_fbo = terrain && terrain->render_method == TERRAIN_METHOD_FBO;
    if (have_fbo)
        for (const View &v : views)
            fbo.push_back(draw_over_track(v.x, v.z, v.height, v.pitch, v.yaw));
    // The original method comes back before a possible skip, so the tests after this one do not
    // run with a changed track.
    reload(kept);
    if (!have_fbo)
        GTEST_SKIP() << "no framebuffer objects";
    for (size_t i = 0; i < soft.size(); i++) {
        // The ground is textured (many colours: tiles, decals, shadows) and
        // the two pictures agree but for rounding.
        std::vector<uint32_t> colours;
        long sum = 0;
        int far_off = 0;
        for (size_t k = 0; k + 2 < soft[i].size(); k += 3) {
            // The three channels are packed into one 24-bit number, so sorting and dropping
            // neighbours that are equal counts the distinct colours.
            colours.push_back(uint32_t(soft[i][k]) << 16 | uint32_t(soft[i][k + 1]) << 8 |
                              soft[i][k + 2]);
            int d = 0;
            for (int c = 0; c < 3; c++)
                d += std::abs(soft[i][k + c] - fbo[i][k + c]);
            sum += d;
            far_off += d > 48;
        }
        std::sort(colours.begin(), colours.end());
        size_t distinct = size_t(std::unique(colours.begin(), colours.end()) - colours.begin());
        EXPECT_GT(distinct, size_t(200)) << i;
        // The mean difference per channel must stay below 4 steps, and at most 383 of the 19200
        // pixels may differ by more than 48 in sum. The second limit catches a small wrong patch
        // that the mean would hide.
        EXPECT_LT(double(sum) / (W * H * 3), 4.0) << i;
        EXPECT_LT(far_off, W * H / 50) << i;
    }
}

TEST_F(DrawnRace, ChaseCameraKeepsTheBikeInViewThroughALap) {
    Rider *r = rider_slots[0];
    // This call must come first, because the half sizes of the view used in the check below belong
    // to the current projection.
    scene_set_projection(W, H);
    auto inside = [&](const CameraView &v, dBodyID body) {
        const dReal *p = dBodyGetPosition(body);
        float e[3];
        // Each component is the offset from the camera projected on one of its axes: right, up and
        // back. Depth is the negated back component. The view widens with depth: a half width of
        // 0.5 per foot would allow 5 feet to the side at 10 feet.
        for (int k = 0; k < 3; k++)
            e[k] = v.rotation[0 * 3 + k] * float(p[0] - v.position[0]) +
                   v.rotation[1 * 3 + k] * float(p[1] - v.position[1]) +
                   v.rotation[2 * 3 + k] * float(p[2] - v.position[2]);
        float depth = -e[2];
        return depth > 1.0f && depth < 30.0f && std::fabs(e[0]) < view_half_width * depth &&
               std::fabs(e[1]) < view_half_height * depth;
    };
    int32_t checks = 0, missed = 0, frames = 0, frames_without_bike = 0;
    // From the start through the whole of the first full lap.
    for (int32_t i = 0; i < 40000 && laptime_laps_completed(r) < 2; i++) {
        race_step();
        if (i % 8)
            continue;
        // The camera is checked both as for the local rider and as for a watched one, since only
        // the latter is placed on the orbit.
        for (bool local : {true, false}) {
            CameraView v = camera_chase_rider(r, local);
            for (int b : {RIDER_FRAME, RIDER_FRONT_WHEEL, RIDER_REAR_WHEEL}) {
                checks++;
                missed += !inside(v, r->body[b]);
            }
        }
        // The geometric check cannot see ground in front of the bike, so now and then a real frame
        // is compared with one without riders. 1024 is a multiple of 8, so these steps are not
        // lost to the skip above.
        if (i % 1024 == 0) {
            frames++;
            auto hook = scene_riders_hook;
            scene_riders_hook = nullptr;
            std::vector<uint8_t> empty = draw_chase();
            scene_riders_hook = hook;
            // Fewer than 20 changed pixels means that the bike is hidden or out of the picture.
            frames_without_bike += differing(draw_chase(), empty) < 20;
        }
    }
    EXPECT_GE(laptime_laps_completed(r), 2);
    EXPECT_EQ(missed, 0) << checks;
    EXPECT_GT(frames, 3);
    EXPECT_EQ(frames_without_bike, 0);
}

} // namespace
