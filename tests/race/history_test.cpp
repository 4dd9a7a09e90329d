// Remote rider history: appending at most one frame per tick, the lookup of
// a tick between, after and before the stored entries, and the field-wise
// interpolation with the wheel-angle wrap and the quaternion hemisphere.
#include "race/history.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "race/race.h"

namespace {

using Frame = std::array<uint8_t, FRAME_V5_SIZE>;

uint32_t u16(const uint8_t *p) {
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
void put_quat(uint8_t *p, const float q[4]) {
    for (int k = 0; k < 4; k++)
        put16(p + 2 * k, uint32_t(std::floor((q[k] + 1) * 0.5f * 65535)));
}
float quat_c(const uint8_t *p, int k) {
    return 2 * u16(p + 2 * k) / 65535.0f - 1;
}

Frame frame_with(uint32_t x, uint8_t wheel, uint8_t state, uint32_t rpm) {
    Frame f{};
    put24(&f[0], x);
    put24(&f[3], 1000);
    put24(&f[6], 2000);
    const float q[4] = {1, 0, 0, 0};
    put_quat(&f[9], q);
    put_quat(&f[26], q);
    f[17] = 100;
    f[34] = wheel;
    f[35] = wheel;
    f[36] = state;
    put16(&f[37], rpm);
    return f;
}

class History : public ::testing::Test {
  protected:
    void SetUp() override {
        history_clear();
        for (Rider *&r : rider_slots)
            r = nullptr;
    }
};

TEST_F(History, LookupAroundTheEntries) {
    Frame a = frame_with(1000000, 10, 0x31, 1000), b = frame_with(3000000, 50, 0x35, 3000);
    history_append(4, a.data(), 996);
    history_append(4, b.data(), 1004);
    Frame dup = frame_with(9, 9, 9, 9);
    history_append(4, dup.data(), 1004); // a second state for the same tick is dropped
    struct Case {
        const char *name;
        int32_t tick;
        uint32_t x;
    } cases[] = {
        {"halfway", 1000, 2000000},
        {"a quarter", 998, 1500000},
        {"at the newest", 1004, 3000000},
        {"newer than all", 2000, 3000000},
        {"at the older", 996, 1000000},
        {"older than all in a ring not yet full: the oldest", 900, 1000000},
    };
    for (const Case &c : cases) {
        Frame out{};
        history_frame_at_tick(4, out.data(), c.tick);
        EXPECT_NEAR(double(u24(&out[0])), double(c.x), 2.0) << c.name;
    }
    Frame out{};
    history_frame_at_tick(4, out.data(), 1000);
    EXPECT_EQ(out[36] >> 4, 3); // the high nibble of the older frame
    EXPECT_EQ(out[36] & 15, 3); // low nibbles 1 and 5, halfway
    EXPECT_NEAR(u16(&out[37]), 2000, 1);
    EXPECT_NEAR(out[34], 30, 1);
    // An empty ring gives 39 zero bytes without a rider.
    history_frame_at_tick(5, out.data(), 10);
    EXPECT_EQ(out, Frame{});
}

TEST_F(History, RingKeepsTheLast128) {
    for (int32_t t = 0; t < 200; t++) {
        Frame f = frame_with(uint32_t(t) * 1000, 0, 0, 0);
        history_append(0, f.data(), t);
    }
    Frame out{};
    history_frame_at_tick(0, out.data(), 150);
    EXPECT_EQ(u24(&out[0]), 150000u);
    // Tick 50 was overwritten: every entry is newer, so the current state.
    history_frame_at_tick(0, out.data(), 50);
    EXPECT_EQ(out, Frame{});
}

TEST_F(History, InterpolatedFields) {
    struct Case {
        const char *name;
        uint8_t wa, wb;
        float f;
        uint8_t want;
    } wheels[] = {
        {"forward across the wrap", 250, 6, 0.5f, 0},
        {"forward a quarter", 250, 6, 0.25f, 252},
        {"small step back across the wrap", 6, 250, 0.5f, 0},
        {"a long step back is read as forward through the wrap", 200, 100, 0.5f, 22},
        {"plain forward", 10, 50, 0.5f, 30},
        {"plain backward", 50, 30, 0.5f, 40},
        {"f = 0 copies", 17, 99, 0.0f, 17},
    };
    for (const Case &c : wheels) {
        Frame a = frame_with(0, c.wa, 0, 0), b = frame_with(0, c.wb, 0, 0), out{};
        history_interpolate_frame(out.data(), a.data(), b.data(), c.f);
        EXPECT_NEAR(out[34], c.want, 1) << c.name;
    }
    // Opposite hemispheres: q and -q describe the same turn; no half-turn flip.
    Frame a = frame_with(0, 0, 0, 0), b = a, out{};
    const float q[4] = {0.6f, 0.8f, 0, 0}, nq[4] = {-0.6f, -0.8f, 0, 0};
    put_quat(&a[9], q);
    put_quat(&b[9], nq);
    history_interpolate_frame(out.data(), a.data(), b.data(), 0.5f);
    EXPECT_NEAR(std::fabs(quat_c(&out[9], 0)), 0.6f, 1e-3);
    EXPECT_NEAR(std::fabs(quat_c(&out[9], 1)), 0.8f, 1e-3);
    // Two different turns give a unit quaternion between them.
    const float r[4] = {0.8f, 0, 0.6f, 0};
    put_quat(&b[9], r);
    history_interpolate_frame(out.data(), a.data(), b.data(), 0.5f);
    float len = 0;
    for (int k = 0; k < 4; k++)
        len += quat_c(&out[9], k) * quat_c(&out[9], k);
    EXPECT_NEAR(len, 1.0f, 1e-3);
    EXPECT_NEAR(quat_c(&out[9], 1), 0.4f / std::sqrt(0.74f), 2e-3);
}

} // namespace
