// Remote rider history: a ring of the last 128 frames per slot with the race
// tick each describes, appended at most once per tick, and the frame of any
// tick interpolated between the two entries around it (single precision).
// Owns the rings for the whole run; reads the riders for the current state.
#include "race/history.h"

#include <cmath>
#include <cstring>

#include "assets/mathutil.h"
#include "race/race.h"

// Each slot's frames go into a ring at the position after history_newest, and a lookup walks back
// from there to find the two entries around the wanted tick. The walk stops at the first older
// entry, so ticks must be appended in rising order. A tick of -1 marks an empty entry; when the
// ring cannot answer, the rider's present state is encoded instead. Blending works on the packed
// bytes, field by field.
uint8_t history_frames[RACE_SLOTS][HISTORY_LENGTH][FRAME_V5_SIZE];
int32_t history_ticks[RACE_SLOTS][HISTORY_LENGTH];
int32_t history_newest[RACE_SLOTS];

namespace {

constexpr float U24_MAX = 16777215.0f;
constexpr float U16_MAX = 65535.0f;
constexpr float WHEEL_BACK_STEP = 0.125f; // largest backward wheel step, turns

struct HistoryState {
    bool ready;
};
HistoryState history_state;

// Static storage starts as zeros, which would pass for frames of tick 0, so the ticks must be set
// to -1 before first use.
void ensure_ready() {
    if (!history_state.ready)
        history_clear();
}

// Lowest byte first: bytes 1, 2, 0 give 1 + 2 * 256 = 513. put() is the inverse.
uint32_t get(const uint8_t *p, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; k--)
        v = (v << 8) | p[k];
    return v;
}

void put(uint8_t *p, int bytes, uint32_t v) {
    for (int k = 0; k < bytes; k++)
        p[k] = static_cast<uint8_t>(v >> (8 * k));
}

float clamp11(float v) {
    // Written as a negation so that NaN also becomes -1 and the later conversion to an integer
    // stays defined.
    if (!(v >= -1))
        return -1;
    return v > 1 ? 1 : v;
}

// An unsigned fraction field of `bytes` bytes, interpolated linearly.
void lerp_unsigned(uint8_t *out, const uint8_t *a, const uint8_t *b, int bytes, float max,
                   float f) {
    float va = get(a, bytes) / max, vb = get(b, bytes) / max;
    float v = math_clamp01(va + (vb - va) * f);
    put(out, bytes, static_cast<uint32_t>(std::floor(v * max)));
}

void lerp_quat(uint8_t *out, const uint8_t *a, const uint8_t *b, float f) {
    float qa[4], qb[4], q[4];
    float dot = 0;
    for (int k = 0; k < 4; k++) {
        qa[k] = 2 * get(a + 2 * k, 2) / U16_MAX - 1;
        qb[k] = 2 * get(b + 2 * k, 2) / U16_MAX - 1;
        dot += qa[k] * qb[k];
    }
    // A quaternion and its negative are the same rotation; flipping one makes the blend take the
    // shorter way.
    if (dot < 0)
        for (float &c : qa)
            c = -c;
    float len2 = 0;
    for (int k = 0; k < 4; k++) {
        q[k] = qa[k] + (qb[k] - qa[k]) * f;
        len2 += q[k] * q[k];
    }
    float len = std::sqrt(len2);
    for (int k = 0; k < 4; k++) {
        // Linear blending shortens the quaternion, so it is scaled back to unit length unless that
        // length is zero.
        float c = clamp11(len > 0 ? q[k] / len : q[k]);
        put(out + 2 * k, 2, static_cast<uint32_t>(std::floor((c + 1) * 0.5f * U16_MAX)));
    }
}

// A wheel angle keeps turning forward across the wrap; a backward step is
// assumed only when it is shorter than an eighth of a turn.
uint8_t lerp_wheel(uint8_t a, uint8_t b, float f) {
    float va = a / 255.0f, vb = b / 255.0f;
    // From 250 to 5, va becomes -5/255, and f = 0.75 gives 2.5/255, stored as 2. From 5 to 250 the
    // wheel steps back through zero and ends at 252.
    if (vb < va - WHEEL_BACK_STEP)
        va -= 1;
    else if (vb > va + 1 - WHEEL_BACK_STEP)
        vb -= 1;
    float v = va + (vb - va) * f;
    if (v < 0)
        v += 1;
    return static_cast<uint8_t>(std::floor(math_clamp01(v) * 255.0f));
}

void current_state(int32_t slot, uint8_t out[FRAME_V5_SIZE]) {
    const Rider *r = slot >= 0 && slot < RACE_SLOTS ? rider_slots[slot] : nullptr;
    if (r)
        frame_encode(r, out);
    else
        std::memset(out, 0, FRAME_V5_SIZE);
}

} // namespace

void history_clear() {
    for (int32_t s = 0; s < RACE_SLOTS; s++) {
        for (int32_t k = 0; k < HISTORY_LENGTH; k++)
            history_ticks[s][k] = -1;
        history_newest[s] = 0;
    }
    history_state.ready = true;
}

// A second frame for the newest tick is ignored, so the first one stays. Once the ring is full,
// the oldest entry is overwritten.
void history_append(int32_t slot, const uint8_t frame[FRAME_V5_SIZE], int32_t tick) {
    if (slot < 0 || slot >= RACE_SLOTS)
        return;
    ensure_ready();
    int32_t k = history_newest[slot];
    if (history_ticks[slot][k] == tick)
        return;
    k = (k + 1) % HISTORY_LENGTH;
    history_newest[slot] = k;
    history_ticks[slot][k] = tick;
    std::memcpy(history_frames[slot][k], frame, FRAME_V5_SIZE);
}

void history_frame_at_tick(int32_t slot, uint8_t out[FRAME_V5_SIZE], int32_t t) {
    if (slot < 0 || slot >= RACE_SLOTS) {
        std::memset(out, 0, FRAME_V5_SIZE);
        return;
    }
    ensure_ready();
    const int32_t *ticks = history_ticks[slot];
    int32_t k = history_newest[slot];
    int32_t i = 0;
    // Afterwards k is the newest entry before t and n the one following it; i counts the entries
    // at or after t.
    while (i < HISTORY_LENGTH && ticks[k] >= t) {
        i++;
        k = (k + HISTORY_LENGTH - 1) % HISTORY_LENGTH;
    }
    int32_t n = (k + 1) % HISTORY_LENGTH;
    int32_t c = ticks[k], d = ticks[n];
    // The newest entry is already older than t: it is repeated, not extrapolated.
    if (i == 0) {
        if (c == -1)
            current_state(slot, out);
        else
            std::memcpy(out, history_frames[slot][k], FRAME_V5_SIZE);
        return;
    }
    // After a full circle every entry is at or after t, so k and n no longer enclose it.
    if (i == HISTORY_LENGTH || (c == -1 && d == -1)) {
        current_state(slot, out);
        return;
    }
    if (t < d && c >= 0 && c < d && c < t) {
        // With entries at ticks 10 and 14, t = 11 gives f = 0.25.
        float f = static_cast<float>(t - c) / static_cast<float>(d - c);
        history_interpolate_frame(out, history_frames[slot][k], history_frames[slot][n], f);
    } else if (t < d && c >= 0) {
        std::memcpy(out, history_frames[slot][k], FRAME_V5_SIZE);
    } else {
        std::memcpy(out, history_frames[slot][n], FRAME_V5_SIZE);
    }
}

void history_interpolate_frame(uint8_t out[FRAME_V5_SIZE], const uint8_t a[FRAME_V5_SIZE],
                               const uint8_t b[FRAME_V5_SIZE], float f) {
    // Copied outright, since unpacking and flooring again could lower a field by one.
    if (f == 0) {
        std::memcpy(out, a, FRAME_V5_SIZE);
        return;
    }
    for (int k = 0; k < 3; k++)
        lerp_unsigned(out + 3 * k, a + 3 * k, b + 3 * k, 3, U24_MAX, f);
    lerp_quat(out + 9, a + 9, b + 9, f);
    for (int k = 17; k <= 19; k++)
        lerp_unsigned(out + k, a + k, b + k, 1, 255.0f, f);
    for (int k = 0; k < 3; k++)
        lerp_unsigned(out + 20 + 2 * k, a + 20 + 2 * k, b + 20 + 2 * k, 2, U16_MAX, f);
    lerp_quat(out + 26, a + 26, b + 26, f);
    out[34] = lerp_wheel(a[34], b[34], f);
    out[35] = lerp_wheel(a[35], b[35], f);
    // Only the low four bits are blended, truncated: 4 to 9 at f = 0.5 gives 6. The high four come
    // from the earlier frame.
    int la = a[36] & 15, lb = b[36] & 15;
    int low = static_cast<int>(la + (lb - la) * f);
    out[36] = static_cast<uint8_t>((a[36] & 0xF0) | (low & 15));
    lerp_unsigned(out + 37, a + 37, b + 37, 2, U16_MAX, f);
}
