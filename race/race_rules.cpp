// Race rules: the out-of-race test, the field's mean time through a stretch
// of the gate sequence, and the fastest-first order of the contact pass.
// Reads the riders' crossing lists, the classification and the race clock.
#include "race/race.h"

#include <cmath>

#include "bike/rider.h"
#include "race/laptime.h"
#include "race/net.h"
#include "race/results.h"
#include "track/gates.h"

namespace {

// 1 when every position strictly between a and b has a tick.
bool none_missed_between(const Rider *r, int32_t a, int32_t b) {
    // The ends a and b are left to the caller. For neighbours, b = a + 1, the loop does not run
    // and the section passes.
    for (int32_t p = a + 1; p < b; p++)
        if (laptime_gate_tick(r, p) == LAPTIME_MISSED)
            return false;
    return true;
}

bool first_lap_section_time(const Rider *r, int32_t start, int32_t end, int64_t *out) {
    // A start before position 0 is timed from tick 0, so that section includes the wait for the
    // gate drop.
    int32_t a = start < 0 ? 0 : laptime_gate_tick(r, start);
    int32_t b = laptime_gate_tick(r, end);
    if (a < 0 || b < 0 || !none_missed_between(r, start, end) || b - a < 0)
        return false;
    *out = b - a;
    return true;
}

bool lap_section_time(const Rider *r, int32_t start, int32_t end, int64_t *out) {
    // Moves the section back to the same stretch of the first repeating lap, then steps both ends
    // a lap at a time. With first_lap_gates 10, lap_gates 8 and a section 27 to 29, c and e begin
    // at 11 and 13, then 19 and 21. The caller guarantees start >= first_lap_gates and lap_gates >
    // 0.
    int32_t c = first_lap_gates + (start - first_lap_gates) % lap_gates;
    int32_t e = end + c - start;
    int64_t sum = 0;
    int32_t laps = 0;
    for (; e < r->gates_passed; c += lap_gates, e += lap_gates) {
        int32_t a = c < 0 ? 0 : laptime_gate_tick(r, c);
        int32_t b = laptime_gate_tick(r, e);
        if (a < 0 || b < 0 || !none_missed_between(r, c, e) || b - a < 0)
            continue;
        sum += b - a;
        laps++;
    }
    if (laps == 0 || sum / laps < 0)
        return false;
    *out = sum / laps;
    return true;
}

} // namespace

int race_rider_is_out(Rider *r) {
    int32_t g = r->gates_passed;
    int32_t t0 = g <= 0 ? gate_drop_tick : laptime_gate_tick(r, g - 1);
    const double now = race_tick * RACE_TICK;
    // Tested before the finish, so even a finisher still counts as in the race for off_course_bias
    // seconds after its last crossing.
    if (t0 * RACE_TICK + off_course_bias > now)
        return 0;
    if (laptime_check_finished(r))
        return 1;
    if (classification_count <= 1)
        return 0;
    // The first rider in classification order with both ticks decides alone. Meeting one that is
    // not ahead, such as r itself, ends the search with "still in".
    for (int32_t i = 0; i < classification_count; i++) {
        const Rider *o = rider_slots[classification[i].slot];
        if (!o || o->gates_passed <= g)
            return 0;
        int32_t a = laptime_gate_tick(o, g - 1), b = laptime_gate_tick(o, g);
        if (a == LAPTIME_MISSED || b == LAPTIME_MISSED)
            continue;
        double s = static_cast<double>(b - a);
        // The bias is in seconds. If the other rider took 256 ticks (2 s), a scale of 1.5 and a
        // bias of 4 allow 2 * 1.5 + 4 = 7 s since t0.
        return t0 * RACE_TICK + (s * RACE_TICK * off_course_scale + off_course_bias) <= now ? 1 : 0;
    }
    return 0;
}

int32_t race_average_section_time(int32_t start, int32_t end) {
    if (lap_gates <= 0 && start >= first_lap_gates)
        return RESULTS_NO_SECTION_TIME;
    int64_t sum = 0;
    int64_t count = 0;
    for (int32_t i = 0; i < classification_count; i++) {
        int32_t slot = classification[i].slot;
        const Rider *r = rider_slots[slot];
        if (!r)
            continue;
        // Online, a local rider without a start position is only watching and must not affect the
        // mean.
        if (net_online() && rider_control[slot] == RIDER_LOCAL &&
            net_start_position == RACE_NO_SLOT)
            continue;
        int64_t t;
        bool counts = start < first_lap_gates ? first_lap_section_time(r, start, end, &t)
                                              : lap_section_time(r, start, end, &t);
        if (counts) {
            // A rider adds one value, already averaged over its laps, so riders with more laps
            // weigh no more.
            sum += t;
            count++;
        }
    }
    return count ? static_cast<int32_t>(sum / count) : RESULTS_NO_SECTION_TIME;
}

int race_compare_speed_desc(const void *a, const void *b) {
    const Rider *ra = *static_cast<Rider *const *>(a);
    const Rider *rb = *static_cast<Rider *const *>(b);
    const dReal *va = dBodyGetLinearVel(rider_get_frame_body(ra));
    const dReal *vb = dBodyGetLinearVel(rider_get_frame_body(rb));
    float sa = std::sqrt(static_cast<float>(va[0] * va[0] + va[1] * va[1] + va[2] * va[2]));
    float sb = std::sqrt(static_cast<float>(vb[0] * vb[0] + vb[1] * vb[1] + vb[2] * vb[2]));
    if (sa > sb)
        return -1;
    return sa < sb ? 1 : 0;
}
