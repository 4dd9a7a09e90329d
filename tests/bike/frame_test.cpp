// Tests of the rider frame codec: version-5 frames decoded into a rider and
// encoded again, the clamps and the state byte, version-4 decoding, the
// velocities derived from two poses, the rotation between two orientations,
// extrapolation and the velocity keeping around the world step.
#include "bike/frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bike/bikeinfo.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "bike_fixture.h"

namespace {

// Feeds hand-packed byte buffers to the frame decoder and checks the rider it leaves in the
// physics world, or checks the bytes the encoder makes from a rider set up by hand. A Pose holds
// mostly raw field values; make_frame packs it, and u16 and u24 read the encoder's output back for
// comparison. Encoded fields are compared within a unit or two, because angles and positions pass
// through floating point on the way. FrameTest gives each test a fresh rider in a fresh world. The
// last two tests leave the byte format and compare motion against hand-computed distances and
// rates at 128 ticks per second.
constexpr float PI_F = 3.1415927f;

uint32_t u16(const uint8_t *p) {
    // Low byte first, put together byte by byte because fields start at odd offsets such as 9 and
    // 37, where a wider read would be unaligned.
    return p[0] | (uint32_t(p[1]) << 8);
}
uint32_t u24(const uint8_t *p) {
    return u16(p) | (uint32_t(p[2]) << 16);
}
void put16(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put24(uint8_t *p, uint32_t v) {
    put16(p, v);
    p[2] = uint8_t(v >> 16);
}
// Writes w, x, y, z as four 16-bit fields, each mapped from -1..1 to 0..65535 and rounded down.
// With angle 0, w = 1 gives 65535 and the three zeros give 32767. The axis need not have unit
// length, and a zero axis is divided by 1 rather than by its length.
void put_quat(uint8_t *p, float ax, float ay, float az, float angle) {
    float l = std::sqrt(ax * ax + ay * ay + az * az);
    float s = std::sin(angle / 2) / (l > 0 ? l : 1);
    float q[4] = {std::cos(angle / 2), ax * s, ay * s, az * s};
    for (int k = 0; k < 4; k++)
        put16(p + 2 * k, uint32_t(std::floor((q[k] + 1) * 0.5f * 65535)));
}

// One test pose in the units of the frame: integers go into the bytes unchanged, while the two
// orientations are given as axis and angle in radians and quantised by put_quat. A position field
// of 8388607 is about half of the 24-bit range, so the rider sits near the middle of the terrain.
struct Pose {
    const char *name;
    uint32_t x, y, z;     // 24-bit fields
    float axis[3], angle; // frame orientation
    uint8_t steer, swing, fork;
    uint32_t off[3];        // rider offset fields
    float raxis[3], rangle; // rider orientation
    uint8_t front, rear, state;
    uint32_t rpm;
};

// Lays the fields out without gaps: position 0-8, frame orientation 9-16, three joint bytes 17-19,
// rider offset 20-25, rider orientation 26-33, two wheel bytes 34-35, state 36 and engine speed
// 37-38. That makes 39 bytes, the size Version4Decodes expects for version 5.
std::vector<uint8_t> make_frame(const Pose &p) {
    std::vector<uint8_t> f(FRAME_V5_SIZE);
    put24(&f[0], p.x);
    put24(&f[3], p.y);
    put24(&f[6], p.z);
    put_quat(&f[9], p.axis[0], p.axis[1], p.axis[2], p.angle);
    f[17] = p.steer;
    f[18] = p.swing;
    f[19] = p.fork;
    for (int k = 0; k < 3; k++)
        put16(&f[20 + 2 * k], p.off[k]);
    put_quat(&f[26], p.raxis[0], p.raxis[1], p.raxis[2], p.rangle);
    f[34] = p.front;
    f[35] = p.rear;
    f[36] = p.state;
    put16(&f[37], p.rpm);
    return f;
}

class FrameTest : public bike_fixture::World {
  protected:
    void SetUp() override {
        // The world comes first, since the rider's bodies are made in it; TearDown goes the other
        // way round and frees the rider while the world still exists.
        World::SetUp();
        rider = rider_create("crf450(2011)", 0, "12", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        rider_free(rider);
        World::TearDown();
    }
    Rider *rider = nullptr;
};

// Every field of a decoded frame encodes back to itself or its neighbour:
// the joints the decoder sets up read back the angles it was given.
TEST_F(FrameTest, Version5RoundTrips) {
    const Pose poses[] = {
        {"level",
         8388607,
         100,
         8388607,
         {0, 1, 0},
         0,
         128,
         200,
         150,
         {32768, 34000, 32768},
         {0, 1, 0},
         0,
         128,
         128,
         0x32,
         20000},
        {"yawed and steered",
         4000000,
         600000,
         12000000,
         {0, 1, 0},
         2.5f,
         20,
         101,
         253,
         {30000, 36000, 31000},
         {0, 1, 0},
         2.4f,
         10,
         240,
         0x52,
         40000},
        {"pitched and rolled",
         2000000,
         3000000,
         9000000,
         {1, 0.3f, 0.2f},
         0.6f,
         230,
         2,
         40,
         {33000, 33500, 32000},
         {0.2f, 1, 0.4f},
         1.1f,
         250,
         3,
         0xF4,
         65535},
        {"crashed",
         10000000,
         50000,
         3000000,
         {0, 0.2f, 1},
         1.2f,
         128,
         128,
         128,
         {20000, 40000, 45000},
         {1, 0, 0},
         1.5f,
         7,
         247,
         0x97,
         0},
    };
    race_tick = 5;
    for (const Pose &p : poses) {
        SCOPED_TRACE(p.name);
        std::vector<uint8_t> f = make_frame(p);
        frame_decode(rider, f.data(), 5, 1);
        uint8_t out[FRAME_V5_SIZE];
        frame_encode(rider, out);
        // The tolerance follows the path of the value: one unit for positions and offsets, two for
        // quaternion fields, whose values pass through the body's rotation and are rounded down
        // once more.
        for (int k = 0; k < 9; k += 3)
            EXPECT_NEAR(double(u24(out + k)), double(u24(&f[k])), 1.0) << "position " << k;
        for (int k = 9; k < 17; k += 2)
            EXPECT_NEAR(double(u16(out + k)), double(u16(&f[k])), 2.0) << "frame quat " << k;
        for (int k = 17; k <= 19; k++)
            EXPECT_NEAR(out[k], f[k], 1) << "joint byte " << k;
        for (int k = 20; k < 26; k += 2)
            EXPECT_NEAR(double(u16(out + k)), double(u16(&f[k])), 1.0) << "offset " << k;
        for (int k = 26; k < 34; k += 2)
            EXPECT_NEAR(double(u16(out + k)), double(u16(&f[k])), 2.0) << "rider quat " << k;
        EXPECT_NEAR(out[34], f[34], 1);
        EXPECT_NEAR(out[35], f[35], 1);
        EXPECT_NEAR(double(u16(out + 37)), double(u16(&f[37])), 1.0);
        // The low three bits equal to 7 mark a crashed rider, and the upper nibble then carries
        // the crash countdown instead of the throttle. Only the mark is compared here; the
        // countdown's conversion has its own cases in the next two tests.
        if ((f[36] & 7) == 7) {
            EXPECT_EQ(out[36] & 0x0F, 7);
        } else {
            EXPECT_EQ(out[36], f[36]);
        }
    }
}

TEST_F(FrameTest, ClampsAndStateByte) {
    const float E = terrain->extent;
    // The upper nibble is the throttle times 15, rounded down: 0.999 gives 14.985 and so 0xE, and
    // only a full 1.0 reaches 0xF. Gear 9 is held to code 6. In a crash the countdown replaces the
    // throttle: 512 saturates at 0xF, and the last tick gives nibble 0 with the crash mark still
    // set.
    struct Case {
        const char *name;
        float y;
        float throttle;
        int32_t crash;
        int32_t gear;
        uint32_t want_y;
        uint8_t want_state;
    } cases[] = {
        {"above the box", E + 100, 0.999f, 0, 2, 16777215, 0xE2},
        {"below the box", -50, 1.0f, 0, 9, 0, 0xF6},
        {"long crash", 10, 0.5f, 512, 3, 0, 0xF7},
        {"last crash tick", 10, 0.5f, 1, 3, 0, 0x07},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // rider_translate moves by an offset, so each case has to begin at the reset position.
        // Otherwise the second case would lie at E + 100 - 50, still above the box, and its height
        // would not clamp to 0.
        rider_reset(rider);
        rider_translate(rider, 100, c.y, 100);
        rider->throttle = c.throttle;
        rider->crash_countdown = c.crash;
        rider->gear = c.gear;
        uint8_t out[FRAME_V5_SIZE];
        frame_encode(rider, out);
        // The two crash rows leave want_y at 0 with a height of 10, which means the height is not
        // compared for them.
        if (c.want_y || c.y < 0) {
            EXPECT_EQ(u24(out + 3), c.want_y);
        }
        EXPECT_EQ(out[36], c.want_state);
    }
}

TEST_F(FrameTest, StateByteDecodes) {
    // Needs a bike whose last gear is the fifth: ratio index 4 is set and index 5 is not. The
    // table ends with a null entry, and the last match is kept.
    const BikeInfo *five = nullptr;
    for (int i = 0; bike_info_table[i]; i++)
        if (bike_info_table[i]->gear_ratio[5] <= 0 && bike_info_table[i]->gear_ratio[4] > 0)
            five = bike_info_table[i];
    ASSERT_NE(five, nullptr);
    Rider *r = rider_create(five->name, 1, "1", nullptr, nullptr, nullptr, nullptr);
    // The rows share one rider and run in order, so the last one also shows that a frame without
    // the crash mark puts the rider back on after two crashed ones. Code 6 falls back to gear
    // index 4 on this bike. Crash nibble 0 decodes to a countdown of 1, not 0, so the rider still
    // counts as crashed.
    struct Case {
        const char *name;
        uint8_t state;
        int32_t gear, crash;
        float throttle;
    } cases[] = {
        {"throttle nibble 14", 0xE2, 2, 0, 14.0f / 15},
        {"code 6 without sixth gear", 0x06, 4, 0, 0},
        {"crash nibble 15", 0xF7, 2, 128, 0},
        {"crash nibble 0", 0x07, 2, 1, 0},
        {"up again", 0x31, 1, 0, 3.0f / 15},
    };
    Pose p{"",        8388607, 100, 8388607, {0, 1, 0}, 0, 128, 128, 128, {32768, 34000, 32768},
           {0, 1, 0}, 0,       128, 128,     0,         0};
    race_tick = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p.state = c.state;
        std::vector<uint8_t> f = make_frame(p);
        frame_decode(r, f.data(), 5, 1);
        // A crashed frame has no room for a gear, as code 7 takes its place, so the gear is left
        // unchecked.
        if ((c.state & 7) != 7) {
            EXPECT_EQ(r->gear, c.gear);
        }
        EXPECT_EQ(r->crash_countdown, c.crash);
        EXPECT_FLOAT_EQ(r->throttle, c.throttle);
        // The rider hinge is detached exactly while crashed.
        EXPECT_EQ(dJointGetBody(r->joint[RIDER_HINGE], 0) == nullptr, c.crash > 0);
    }
    // The fixture frees only its own rider, so this second one is released here.
    rider_free(r);
}

TEST_F(FrameTest, Version4Decodes) {
    uint8_t f[FRAME_V4_SIZE_BYTES] = {};
    put24(f + 0, 8388607);
    put24(f + 3, 200000);
    put24(f + 6, 8388607);
    put_quat(f + 9, 0, 1, 0, 0.7f);
    f[17] = 128;
    f[18] = 128;
    f[19] = 128;
    f[20] = 255; // the rider slid fully forward
    f[21] = 64;
    f[22] = 192;
    f[23] = 0x53;
    put16(f + 24, 32768);
    EXPECT_EQ(frame_get_size(4), 26);
    EXPECT_EQ(frame_get_size(5), 39);
    EXPECT_EQ(frame_get_size(6), 0);
    race_tick = 2;
    frame_decode(rider, f, 4, 1);
    const BikeInfo &b = rider->info;
    // A version-4 frame holds a single slide byte instead of the rider's offset and orientation.
    // Byte 255 puts the rider slide_max along the normalised slide_dir from the seat, and the seat
    // is rider_pos - frame_pos in the frame's own axes, turned into world coordinates by
    // dBodyGetRelPointPos.
    float sd[3] = {b.slide_dir[0], b.slide_dir[1], b.slide_dir[2]};
    float l = std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]);
    dVector3 want;
    dBodyGetRelPointPos(rider->body[RIDER_FRAME],
                        b.rider_pos[0] - b.frame_pos[0] + b.slide_max * sd[0] / l,
                        b.rider_pos[1] - b.frame_pos[1] + b.slide_max * sd[1] / l,
                        b.rider_pos[2] - b.frame_pos[2] + b.slide_max * sd[2] / l, want);
    const dReal *got = dBodyGetPosition(rider->body[RIDER_BODY]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(got[k], want[k], 1e-4);
    EXPECT_EQ(rider->gear, 3);
    EXPECT_FLOAT_EQ(rider->throttle, 5.0f / 15);
    // Full scale is 32768 rpm: 32768 / 65535 * 32768 is about 16384.25 rpm, and the factor 2 pi /
    // 60 turns that into about 1715.75 rad/s.
    EXPECT_NEAR(rider->engine_speed, 32768.0f / 65535 * 32768 * 0.10471976f, 1e-2);
    uint8_t out[FRAME_V5_SIZE];
    // Encoding as version 5 shows that the wheel bytes, at 21 and 22 in version 4, reached the
    // wheels: they come out at 34 and 35.
    frame_encode(rider, out);
    EXPECT_NEAR(out[34], 64, 1);
    EXPECT_NEAR(out[35], 192, 1);
}

TEST_F(FrameTest, VelocitiesFromTwoPoses) {
    Pose p{"",        8000000, 100000, 8000000, {0, 1, 0}, 0, 128, 128, 128, {32768, 34000, 32768},
           {0, 1, 0}, 0,       128,    128,     0x11,      0};
    race_tick = 10;
    std::vector<uint8_t> a = make_frame(p);
    frame_decode(rider, a.data(), 5, 1);
    p.x += 16384; // 0.5 ft at an extent of 512 ft
    std::vector<uint8_t> b = make_frame(p);
    const float dx = 16384.0f / 16777215 * terrain->extent;
    // n is the number of ticks between the two poses, at 128 per second. With an extent of 512, dx
    // is 0.5 ft, so n = 1 gives 64 ft/s and n = 2 gives 32 ft/s.
    struct Case {
        int32_t n;
        float want;
    } cases[] = {{1, dx * 128}, {2, dx * 64}};
    for (const Case &c : cases) {
        // Decoding the first pose with n = 0 makes it the previous pose without deriving a
        // velocity from the jump back; the next call then measures from it.
        frame_decode(rider, a.data(), 5, 0);
        frame_decode(rider, b.data(), 5, c.n);
        EXPECT_NEAR(dBodyGetLinearVel(rider->body[RIDER_FRAME])[0], c.want, 0.05) << c.n;
    }
    // n = 0 leaves the velocities as they were.
    dBodySetLinearVel(rider->body[RIDER_FRAME], 1, 2, 3);
    frame_decode(rider, a.data(), 5, 0);
    EXPECT_EQ(dBodyGetLinearVel(rider->body[RIDER_FRAME])[1], 2);
}

TEST(FrameRotation, RotationBetween) {
    struct Case {
        const char *name;
        float axis[3];
        float angle;
    } cases[] = {
        {"pure yaw", {0, 1, 0}, 0.01f},         {"wheel spin", {1, 0, 0}, 0.2f},
        {"backward spin", {-1, 0, 0}, 0.05f},   {"pitch about z", {0, 0, 1}, 0.03f},
        {"oblique", {0.3f, 0.8f, -0.5f}, 0.1f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        float l = std::sqrt(c.axis[0] * c.axis[0] + c.axis[1] * c.axis[1] + c.axis[2] * c.axis[2]);
        float base_axis[3] = {0.2f, 0.9f, 0.1f};
        float bl = std::sqrt(0.04f + 0.81f + 0.01f);
        dQuaternion q0, r, q1;
        dQFromAxisAndAngle(q0, base_axis[0] / bl, base_axis[1] / bl, base_axis[2] / bl, 0.4);
        dQFromAxisAndAngle(r, c.axis[0] / l, c.axis[1] / l, c.axis[2] / l, c.angle);
        // dQMultiply0 forms r * q0, which applies r after q0 and therefore about the world axes.
        // The tilted start orientation tells this apart from a turn about the body's own axes.
        dQMultiply0(q1, r, q0); // turned about a world axis
        float a[4], b[4], w[3];
        for (int k = 0; k < 4; k++) {
            a[k] = float(q0[k]);
            b[k] = float(q1[k]);
        }
        frame_rotation_between(a, b, w);
        // The result is a rate in rad/s for a turn made in one tick: 0.2 rad about x should give
        // 25.6. The allowance is two percent plus 0.05, about 0.56 in that case.
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w[k], c.axis[k] / l * c.angle * 128, 0.02f * 128 * c.angle + 0.05f);
    }
    // Equal orientations have no axis to divide by, so the result must be exactly zero. The 9s
    // prove that the function writes its output in this case too.
    float q[4] = {1, 0, 0, 0}, w[3] = {9, 9, 9};
    frame_rotation_between(q, q, w);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 0);
    EXPECT_EQ(w[2], 0);
}

TEST_F(FrameTest, ExtrapolateAndKeepVelocities) {
    rider_translate(rider, 100, 0.5f, 100);
    // Extrapolation starts from last_pos, so the test fills it from the bodies after moving the
    // rider.
    for (int i = 0; i < RIDER_BODIES; i++) {
        const dReal *p = dBodyGetPosition(rider->body[i]);
        for (int k = 0; k < 3; k++)
            rider->last_pos[i][k] = float(p[k]);
    }
    float y0 = rider->last_pos[RIDER_FRAME][1];
    // Moving down into the ground: lifted so the rear wheel stays on it.
    dBodySetLinearVel(rider->body[RIDER_FRAME], 8, -64, 0);
    // 16 ticks are an eighth of a second: 8 ft/s moves the frame 1 ft along x, and -64 ft/s alone
    // would take it 8 ft down.
    rider_extrapolate(rider, 16);
    const dReal *p = dBodyGetPosition(rider->body[RIDER_FRAME]);
    EXPECT_NEAR(p[0], rider->last_pos[RIDER_FRAME][0] + 1.0, 1e-4);
    EXPECT_GT(p[1], y0 - 8.0 + 1e-3);
    // The lift is measured at the rear wheel's ring radius, without the tyre's, above flat ground
    // at height 0.
    float rear_low =
        float(dBodyGetPosition(rider->body[RIDER_REAR_WHEEL])[1]) - rider->wheel[1].ring_radius;
    EXPECT_NEAR(rear_low, 0.0f, 1e-3);
    // In the air: along the velocity only.
    rider_translate(rider, 0, 50, 0);
    for (int i = 0; i < RIDER_BODIES; i++) {
        const dReal *q = dBodyGetPosition(rider->body[i]);
        for (int k = 0; k < 3; k++)
            rider->last_pos[i][k] = float(q[k]);
    }
    dBodySetLinearVel(rider->body[RIDER_FRAME], 0, -12.8, 0);
    // 12.8 ft/s over 10 of 128 ticks makes exactly 1 ft, with no ground near enough to lift the
    // rider.
    rider_extrapolate(rider, 10);
    EXPECT_NEAR(dBodyGetPosition(rider->body[RIDER_FRAME])[1],
                rider->last_pos[RIDER_FRAME][1] - 1.0, 1e-4);

    dBodySetAngularVel(rider->body[RIDER_SWINGARM], 1, 2, 3);
    rider_save_velocities(rider);
    // Both velocities are wiped between saving and restoring, so the values checked below can only
    // come from the saved copy.
    dBodySetAngularVel(rider->body[RIDER_SWINGARM], 0, 0, 0);
    dBodySetLinearVel(rider->body[RIDER_FRAME], 0, 0, 0);
    rider_restore_velocities(rider);
    EXPECT_EQ(dBodyGetAngularVel(rider->body[RIDER_SWINGARM])[2], 3);
    EXPECT_FLOAT_EQ(float(dBodyGetLinearVel(rider->body[RIDER_FRAME])[1]), -12.8f);
}

} // namespace
