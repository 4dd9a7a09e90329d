// Scene drawing without a context: the view extents, depth keys and the
// linear depth, the ghost fade, the billboard depth sort with its texture
// batching, and the starter, lap board and flagger animation.
#include "track/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "assets/util.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/track.h"

namespace {

// The field of view is measured horizontally at 4:3, and the extents are tangents of half angles:
// 90 degrees gives x = tan 45 = 1 and y = 0.75. A wider window keeps that y and widens x to 0.75 *
// 1600 / 900 = 1.3333; a square one keeps x at 1 and raises y to 1.
TEST(SceneView, Extents) {
    struct Case {
        float fov, w, h, x, y;
    } cases[] = {
        {90, 1600, 900, 1.3333333f, 0.75f}, // wider than 4:3 keeps the 4:3 height
        {90, 800, 800, 1.0f, 1.0f},
        {90, 800, 600, 1.0f, 0.75f},
        {110, 640, 480, std::tan(55.0f * 3.14159265f / 180.0f),
         0.75f * std::tan(55.0f * 3.14159265f / 180.0f)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.w);
        float x = 0, y = 0;
        scene_view_extents(c.fov, c.w, c.h, &x, &y);
        EXPECT_NEAR(x, c.x, 1e-5);
        EXPECT_NEAR(y, c.y, 1e-5);
    }
}

TEST(SceneView, DepthKeysAndLinearDepth) {
    EXPECT_EQ(scene_depth_key(0.0f), SCENE_KEY_BIAS);
    // Half a unit of depth is 512 key steps, so one unit is 1024. The more negative value gets the
    // smaller key, which puts it first in an ascending sort.
    EXPECT_EQ(scene_depth_key(-10.0f) - scene_depth_key(-10.5f), 512);
    EXPECT_NEAR(scene_depth_to_linear(0.0f), 0.0f, 1e-6);
    // Depth values near 1 cover a long stretch of distance, so float rounding weighs more at this
    // end than at 0 and needs the wider tolerance.
    EXPECT_NEAR(scene_depth_to_linear(1.0f), 1.0f, 1e-3);
    // A depth value from a point 100 feet away converts back to its distance.
    float d = 100.0f;
    // Perspective depth is linear in 1 / d, 0 at SCENE_NEAR and 1 at SCENE_FAR. The result
    // compared below is the fraction of the way between the two planes, not a length in feet.
    float z = (1.0f / SCENE_NEAR - 1.0f / d) / (1.0f / SCENE_NEAR - 1.0f / SCENE_FAR);
    EXPECT_NEAR(scene_depth_to_linear(z), (d - SCENE_NEAR) / (SCENE_FAR - SCENE_NEAR), 1e-4);
}

// With a fade distance of 10 the value stays 0 up to half of it, then climbs linearly as d / 5 -
// 1, so 7.5 gives 0.5, and is held at 1 from 10 on.
TEST(SceneView, GhostFade) {
    struct Case {
        float d, fade;
    } cases[] = {{3, 0}, {5, 0}, {7.5f, 0.5f}, {10, 1}, {12, 1}};
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(scene_ghost_fade(c.d, 10.0f), c.fade) << c.d;
    EXPECT_FLOAT_EQ(scene_ghost_fade(0.0f, 0.0f), 1.0f); // no fade distance: always opaque
}

// Fills the two global lists that scene_sort_billboards() works on by hand, so no track has to be
// loaded. Tests call add() first and then order(), whose indices follow the add() calls.
class SceneBillboards : public ::testing::Test {
  protected:
    void SetUp() override {
        util_grow_init(&billboard_list, int32_t(sizeof(Billboard)));
        util_grow_init(&billboard_order, int32_t(sizeof(int32_t)));
    }
    void TearDown() override {
        util_grow_free(&billboard_list);
        util_grow_free(&billboard_order);
    }
    // A billboard of size 1 and aspect 1 (roost billboards get aspect x size
    // added to their depth, the same for all of them here).
    void add(float x, float z, uint32_t tex, uint8_t alpha = 255) {
        Billboard b = {};
        b.x = x;
        b.z = z;
        b.size = 1;
        b.aspect = 1;
        b.texture = tex;
        b.rgba[0] = b.rgba[1] = b.rgba[2] = 255;
        b.rgba[3] = alpha;
        // Two order entries go in for each billboard. The sorted list needs at most one index per
        // billboard plus a closing -1, so it fits even with a single billboard.
        int32_t zero = 0;
        ASSERT_TRUE(util_grow_append(&billboard_list, &b));
        ASSERT_TRUE(util_grow_append(&billboard_order, &zero));
        ASSERT_TRUE(util_grow_append(&billboard_order, &zero));
    }
    std::vector<int32_t> order(int32_t lookahead) {
        // v points backwards out of the view: a billboard at z = -10 has a negative product with
        // it and lies in front, one at z = 5 lies behind.
        const float v[3] = {0, 0, 1}, cam[3] = {0, 0, 0};
        int32_t n = scene_sort_billboards(v, cam, lookahead);
        const int32_t *list = static_cast<const int32_t *>(billboard_order.data);
        std::vector<int32_t> out(list, list + n);
        // Readers can walk the list up to the -1 without knowing n. This is an EXPECT because
        // ASSERT macros only compile in functions that return void.
        EXPECT_EQ(list[n], -1);
        return out;
    }
};

TEST_F(SceneBillboards, FarthestFirstAndOnlyInFront) {
    add(0, -10, 1);
    add(0, 5, 1); // behind the camera
    add(0, -30, 1);
    add(0, -20, 0);    // no texture
    add(0, -25, 1, 0); // fully transparent
    add(1, -20, 1);
    // Index 2 is at -30, 5 at -20 and 0 at -10. The sideways offset of billboard 5 leaves its
    // depth alone, as v has only a z part.
    EXPECT_EQ(order(0), (std::vector<int32_t>{2, 5, 0}));
}

TEST_F(SceneBillboards, EqualDepthsKeepIndexOrder) {
    // The 13 depths run from -2 to -5 in steps of 0.25, or 256 steps of scene_depth_key(), and
    // each is shared by 23 or 24 billboards.
    for (int i = 0; i < 300; i++) // more than one byte of keys and equal keys
        add(float(i % 7), -float(i % 13) * 0.25f - 2.0f, 1);
    std::vector<int32_t> got = order(0);
    ASSERT_EQ(got.size(), 300u);
    for (size_t k = 1; k < got.size(); k++) {
        const Billboard *a = static_cast<Billboard *>(util_grow_at(&billboard_list, got[k - 1]));
        const Billboard *b = static_cast<Billboard *>(util_grow_at(&billboard_list, got[k]));
        ASSERT_LE(a->sort_key, b->sort_key);
        // Ties must come out with rising indices, so the sort has to be stable.
        if (a->sort_key == b->sort_key) {
            ASSERT_LT(got[k - 1], got[k]);
        }
    }
}

// Drawing C straight after A saves a texture change but puts it before B, which is farther away.
// That is harmless only while C and B do not overlap in the view. C sits two places after A, and a
// lookahead of 2 does not reach it.
TEST_F(SceneBillboards, LookaheadBatchesOnlyWithoutOverlap) {
    struct Case {
        const char *what;
        float c_x;
        int32_t lookahead;
        std::vector<int32_t> want;
    } cases[] = {
        {"apart: C joins A", -20, 8, {0, 2, 1}},
        {"overlapping: order stays", 0, 8, {0, 1, 2}},
        {"no lookahead", -20, 1, {0, 1, 2}},
        {"lookahead too short", -20, 2, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is set up once per test, not per case, so the lists are rebuilt here;
        // otherwise the billboards of earlier cases would be sorted too.
        TearDown();
        SetUp();
        add(0, -30, 1);     // A
        add(0, -20, 2);     // B
        add(c.c_x, -10, 1); // C
        EXPECT_EQ(order(c.lookahead), c.want);
    }
}

// Sets up by hand the globals that scene_animate_track() reads. gate_sequence and timing_gate_list
// point into the fixture's vectors, so these must not be resized after SetUp(), and TearDown()
// clears the pointers before the vectors are destroyed.
class SceneAnimation : public ::testing::Test {
  protected:
    std::vector<int32_t> sequence;
    std::vector<TimingGate> gates;
    void SetUp() override {
        util_grow_init(&billboard_list, int32_t(sizeof(Billboard)));
        util_grow_init(&billboard_order, int32_t(sizeof(int32_t)));
        util_grow_init(&flagger_list, int32_t(sizeof(Flagger)));
        // One billboard for each animated thing: 0 is the starter, 1 the lap board and 2 the
        // flagger.
        for (int i = 0; i < 3; i++) {
            Billboard b = {};
            b.rgba[3] = 255;
            ASSERT_TRUE(util_grow_append(&billboard_list, &b));
        }
        starter = {};
        starter.billboard = 0;
        // Numbering from 11 lets an expected texture show its slot: 13 is textures[2].
        for (int i = 0; i < TRACK_STARTER_TEXTURES; i++)
            starter.textures[i] = uint32_t(11 + i);
        starter.from[0] = 10;
        starter.from[1] = 1;
        starter.to[0] = 30;
        starter.to[1] = 3;
        starter.walk_seconds = 2;
        lap_board = {};
        lap_board.billboard = 1;
        for (int i = 0; i < TRACK_LAP_BOARD_TEXTURES; i++)
            lap_board.textures[i] = uint32_t(21 + i);
        // Sequence: first lap gates 0 1 2, then the lap 3 4+no-switch 5 0.
        sequence = {0, 1, 2, 3, GATES_NO_SWITCH + 4, 5, 0};
        gates.assign(6, TimingGate{});
        gate_sequence = sequence.data();
        // Positions 0 to 2 use the first three entries; later ones repeat the last four, so
        // position p reads entry 3 + (p - 3) % 4.
        first_lap_gates = 3;
        lap_gates = 4;
        timing_gate_list = gates.data();
        timing_gate_count = 6;
        // Billboard 2 shows texture 31 at rest and 32 when waving, and watches gate 4 alone; the
        // -1 entries are unused.
        Flagger f = {2, 31, 32, {4, -1, -1, -1}};
        ASSERT_TRUE(util_grow_append(&flagger_list, &f));
    }
    void TearDown() override {
        gate_sequence = nullptr;
        timing_gate_list = nullptr;
        timing_gate_count = first_lap_gates = lap_gates = 0;
        starter.billboard = lap_board.billboard = -1;
        util_grow_free(&flagger_list);
        util_grow_free(&billboard_list);
        util_grow_free(&billboard_order);
    }
    Billboard *bb(int i) { return static_cast<Billboard *>(util_grow_at(&billboard_list, i)); }
};

// The walk lasts from 6 s to 8 s, starting one second after the whole second of the ready time. At
// 6.5 s a quarter is done, so x = 10 + 0.25 * 20 = 15 and y = 1 + 0.25 * 2 = 1.5.
TEST_F(SceneAnimation, StarterWalksAndChangesTexture) {
    struct Case {
        double t;
        uint32_t tex;
        float x, y;
    } cases[] = {
        {5.05, 11, 10, 1},   {5.2, 12, 10, 1}, {5.5, 13, 10, 1},
        {6.5, 14, 15, 1.5f}, {7.0, 14, 20, 2}, {8.0, 15, 30, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        SceneRaceInfo info = {};
        // There are 128 ticks a second. Only 5.05 and 5.2 get rounded, and the starter stands
        // still at both.
        info.race_tick = int32_t(std::lround(c.t * 128));
        info.ready_tick = 640 + 64; // floor of 5.5 s is 5 s
        scene_animate_track(&info);
        EXPECT_EQ(bb(0)->texture, c.tex);
        EXPECT_NEAR(bb(0)->x, c.x, 1e-4);
        EXPECT_NEAR(bb(0)->y, c.y, 1e-4);
    }
}

// Position 2 is the last entry of the first lap and every 4 more complete another. With two of
// three laps done the halfway and last-lap conditions both hold, and the last-lap texture 23 wins
// over 22.
TEST_F(SceneAnimation, LapBoard) {
    struct Case {
        int32_t gates, final_lap, halfway;
        uint32_t tex;
    } cases[] = {
        {0, 3, 2, 21},  // before the first lap is complete
        {2, 3, 2, 21},  // first lap done: laps 1
        {6, 3, 2, 23},  // laps 2: last lap follows
        {10, 3, 2, 24}, // laps 3: finished
        {6, 4, 2, 22},  // laps 2 of 4: halfway
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gates);
        SceneRaceInfo info = {};
        info.leader_gates = c.gates;
        info.final_lap = c.final_lap;
        info.halfway_lap = c.halfway;
        scene_animate_track(&info);
        EXPECT_EQ(bb(1)->texture, c.tex);
    }
}

TEST_F(SceneAnimation, FlaggersWaveAtIncidentGates) {
    struct Case {
        // Position 8 reads entry 3 + (8 - 3) % 4 = 4, the same entry as position 4.
        int64_t position; // gates passed by the rider with an incident
        bool waving;
        int32_t flagged_gate;
    } cases[] = {
        {4, true, 4}, // the no-switch entry counts as its gate
        {8, true, 4}, // one lap later wraps to the same entry
        {2, false, 2},
        {-1, false, -1}, // nobody had an incident
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.position);
        SceneRaceInfo info = {};
        if (c.position >= 0) {
            info.incident_count = 1;
            info.incident_positions[0] = c.position;
        }
        scene_animate_track(&info);
        EXPECT_EQ(bb(2)->texture, c.waving ? 32u : 31u);
        // The gates carry over from case to case, so this also checks that the flag of an earlier
        // incident is cleared.
        for (int g = 0; g < 6; g++)
            EXPECT_EQ(gates[g].incident_flag, g == c.flagged_gate ? 1 : 0) << g;
    }
}

} // namespace
