// Classification: the live order rebuilt every tick, the fixing of a timed
// race's halfway and final laps, and, once every rider is done, the final
// order with track-cutting penalties and the "@results.txt" file.
// Owns the classification lists; reads the riders and the race clock.
#include "race/results.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "assets/fs.h"
#include "assets/util.h"
#include "bike/rider.h"
#include "race/laptime.h"
#include "race/net.h"
#include "race/race.h"
#include "race/series.h"
#include "track/gates.h"
#include "track/track.h"

ClassEntry classification[UTIL_RIDER_SLOTS];
int32_t classification_count = 0;
// Shares classification_count with the live list: both are built from the same rider slots within
// one results_update.
ClassEntry final_classification[UTIL_RIDER_SLOTS];
// While set, results_update returns at once; results_restart clears it.
int32_t results_final = 0;
float off_course_scale = RESULTS_OFF_COURSE_SCALE;
float off_course_bias = RESULTS_OFF_COURSE_BIAS;

namespace {

// Best lap of each final entry, by slot: lap number (0 = none) and seconds.
struct BestLap {
    int32_t lap;
    float time;
};

struct ResultsState {
    BestLap best[RACE_SLOTS];
};
ResultsState results_state;

void build_entries(ClassEntry *list, int32_t *count) {
    int32_t n = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        const Rider *r = rider_slots[i];
        if (!r)
            continue;
        int32_t g = r->gates_passed;
        // The tick of the last gate passed: with 5 gates passed, that of gate 4. A rider with none
        // gets 0.
        int32_t t = g > 0 ? laptime_gate_tick(r, g - 1) : 0;
        list[n++] = {i, g, t};
    }
    util_heapsort(list, n, sizeof(ClassEntry), results_compare_classification);
    *count = n;
}

bool stale(int32_t slot) {
    return (race_tick - net_last_update_tick[slot]) * RACE_TICK >= RACE_STALE_SECONDS;
}

// Does nothing in a race without a time limit. At half time it fixes the halfway lap, at full time
// the final lap, and on later updates it may push the final lap back. It relies on the live list
// being sorted already, as it takes the leader from its head.
void fix_timed_laps() {
    if (race_length_ticks <= 0 || classification_count <= 0)
        return;
    const Rider *leader = rider_slots[classification[0].slot];
    int32_t laps = leader ? laptime_laps_completed(leader) : 0;
    if (halfway_lap == RACE_LAP_NOT_FIXED && race_tick >= race_length_ticks / 2)
        race_fix_halfway_lap(laps + 1);
    if (race_tick < race_length_ticks)
        return;
    if (final_lap == RACE_LAP_NOT_FIXED) {
        // The leader finishes the current lap and then rides race_laps more: with 7 laps completed
        // and race_laps 2, the final lap is 10.
        race_set_final_lap(laps + race_laps + 1);
        return;
    }
    // This gate ends the lap during which time ran out, lap 8 in that example. If a rider turns
    // out to have crossed it before full time, the final lap moves to 11, one lap per update, and
    // the next update tests the end of lap 9.
    int32_t e = laptime_lap_end(final_lap - race_laps);
    for (int32_t i = 0; i < classification_count; i++) {
        const Rider *r = rider_slots[classification[i].slot];
        int32_t t = r ? laptime_gate_tick(r, e) : LAPTIME_MISSED;
        if (t > 0 && t < race_length_ticks) {
            race_set_final_lap(final_lap + 1);
            return;
        }
    }
}

// Tells whether nobody is left to wait for. Online, a rider that has gone stale, or a local one
// without a start position, doesn't hold up the results. An empty classification counts as done.
bool everyone_done() {
    for (int32_t i = 0; i < classification_count; i++) {
        int32_t slot = classification[i].slot;
        Rider *r = rider_slots[slot];
        if (!r || laptime_check_finished(r))
            continue;
        if (net_online()) {
            if (rider_control[slot] != RIDER_LOCAL && slot != net_slot && stale(slot))
                continue;
            if (rider_control[slot] == RIDER_LOCAL && net_start_position == RACE_NO_SLOT)
                continue;
        }
        return false;
    }
    return true;
}

BestLap best_lap(const Rider *r) {
    BestLap b{0, 0};
    int32_t c = laptime_laps_completed(r);
    // Starts at lap 2 because the first lap has its own gate count and can't be compared. A time
    // of 0 is skipped as missing, and on a tie the earlier lap stays.
    for (int32_t k = 2; k <= c; k++) {
        float t = laptime_lap_time(r, k);
        if (t != 0 && (b.lap == 0 || t < b.time))
            b = {k, t};
    }
    return b;
}

void build_final() {
    int32_t n = 0;
    build_entries(final_classification, &n);
    for (int32_t i = 0; i < n; i++) {
        ClassEntry &e = final_classification[i];
        const Rider *r = rider_slots[e.slot];
        int64_t p = results_cut_penalty(r);
        BestLap b = best_lap(r);
        results_state.best[e.slot] = b;
        if (b.lap > 0) {
            int32_t u = laptime_gate_tick(r, laptime_lap_end(b.lap)) -
                        laptime_gate_tick(r, laptime_lap_end(b.lap - 1));
            // A penalty longer than the rider's best lap is paid in whole laps. With a penalty of
            // 5000 ticks, a best lap of 2000, 10 gates per lap, 5 in the first and 35 passed, two
            // laps go: 15 gates and 1000 ticks remain. The entry must still be beyond the first
            // lap for another to be taken.
            while (u > 0 && p > u && e.gates_passed > first_lap_gates) {
                p -= u;
                e.gates_passed -= lap_gates;
            }
        }
        // The rest of the penalty is paid in time, so from here on this is no longer the tick of a
        // real crossing.
        e.last_gate_tick = static_cast<int32_t>(e.last_gate_tick + p);
    }
    // Penalties can change both sort keys, so the order has to be made again.
    util_heapsort(final_classification, n, sizeof(ClassEntry), results_compare_classification);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n < 0)
        return std::string();
    // vsnprintf returns the length without the closing zero, so 511 characters still fit and 512
    // don't.
    if (n < static_cast<int>(sizeof buf))
        return std::string(buf, n);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first call used up the argument list; it must be started again for the second.
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    big.resize(n);
    return big;
}

std::string clock_text(int64_t ms) {
    // For example, 83456 ms gives 1 minute, 83 - 60 = 23 seconds and 456 ms: "1:23.456", the
    // minutes padded to three places.
    return format("%3d:%02d.%03d", static_cast<int>(ms / 60000),
                  static_cast<int>(ms / 1000 - 60 * (ms / 60000)), static_cast<int>(ms % 1000));
}

int32_t lap_group(int32_t p) {
    if (p < first_lap_gates || lap_gates <= 0)
        return 0;
    // Group 0 is the first lap. With 5 first-lap gates and 10 per lap, gates 5 to 14 are group 1
    // and gate 15 opens group 2.
    return 1 + (p - first_lap_gates) / lap_gates;
}

} // namespace

int results_compare_classification(const void *pa, const void *pb) {
    const ClassEntry *a = static_cast<const ClassEntry *>(pa);
    const ClassEntry *b = static_cast<const ClassEntry *>(pb);
    if (a->gates_passed != b->gates_passed)
        return b->gates_passed > a->gates_passed ? 1 : -1;
    if (a->last_gate_tick != b->last_gate_tick)
        return a->last_gate_tick > b->last_gate_tick ? 1 : -1;
    // Slots differ between entries, so no two compare equal and the order is the same on every
    // rebuild, though a heapsort isn't stable.
    return a->slot > b->slot ? 1 : (a->slot < b->slot ? -1 : 0);
}

// Walks the passed gates, counting the missed ones since the last hit. The next hit closes the
// section, which costs whatever it was quicker than the average plus the allowance. Misses with no
// later hit cost nothing.
int32_t results_cut_penalty(const Rider *r) {
    int64_t p = 0;
    int32_t h = 0;
    int32_t m = 0;
    for (int32_t q = 0; q < r->gates_passed; q++) {
        int32_t t = laptime_gate_tick(r, q);
        if (t == LAPTIME_MISSED) {
            m++;
            continue;
        }
        if (m >= 1) {
            // The section starts at the last gate hit. With gate 4 hit at 1000, gates 5 and 6
            // missed and gate 7 hit at 1300, it runs from 4 to 7; at an average of 500 the limit
            // is 628, the rider took 300 and pays 328.
            int64_t a = int64_t(race_average_section_time(q - m - 1, q)) + RESULTS_CUT_ALLOWANCE;
            if (t - h < a)
                p += a - (t - h);
            m = 0;
        }
        h = t;
    }
    return p > INT32_MAX ? INT32_MAX : static_cast<int32_t>(p);
}

void results_clear() {
    classification_count = 0;
}

void results_restart() {
    results_final = 0;
    results_update();
}

void results_update() {
    if (results_final)
        return;
    // Rebuilt first, because the leader, the timed laps and the check for finished riders below
    // all read it.
    build_entries(classification, &classification_count);
    rphys_leader = classification_count > 0 ? rider_slots[classification[0].slot] : nullptr;
    fix_timed_laps();
    rphys_final_lap = final_lap;
    if (!everyone_done())
        return;
    build_final();
    if (classification_count > 0) {
        Rider *first = rider_slots[final_classification[0].slot];
        // Results can become final without a finisher, for instance when the remaining riders have
        // gone stale; no file is written then.
        if (first && laptime_check_finished(first))
            results_write_file();
    }
    // Set before the series is recorded, because series_record_event_results uses this flag to
    // choose the final list over the live one.
    results_final = 1;
    series_record_event_results();
}

std::string results_text(long date) {
    std::string out = format("Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", race_length_ticks / 128.0,
                             race_laps, track_folder ? track_folder : "", date);
    out += format("%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time",
                  "BLap", "Best Time");
    for (int32_t i = 0; i < classification_count; i++) {
        const ClassEntry &e = final_classification[i];
        Rider *r = rider_slots[e.slot];
        if (!r || !laptime_check_finished(r))
            continue;
        int64_t total =
            static_cast<int64_t>(1000.0 * ((e.last_gate_tick - gate_drop_tick) / 128.0));
        const BestLap &b = results_state.best[e.slot];
        int64_t best = static_cast<int64_t>(1000.0 * static_cast<double>(b.time));
        out += format("%4s | %12s | %4d | ", rider_get_number_text(r), rider_get_bike_name(r),
                      laptime_laps_of(e.gates_passed));
        out += clock_text(total) + " | ";
        out += format("%4d | ", b.lap) + clock_text(best) + "\r\n";
    }
    for (int32_t i = 0; i < classification_count; i++) {
        const ClassEntry &e = final_classification[i];
        Rider *r = rider_slots[e.slot];
        if (!r || !laptime_check_finished(r))
            continue;
        // The gate list uses the rider's own count and crossing ticks, untouched by penalties, so
        // it may show more laps than the table above.
        int32_t g = r->gates_passed;
        out += format("\r\n%d\r\n", g);
        for (int32_t p = 0; p < g; p++) {
            int32_t t = laptime_gate_tick(r, p);
            if (t == LAPTIME_MISSED)
                out += format("%8d", -1);
            else
                out += format("%8.3f", (t - gate_drop_tick) / 128.0);
            // Times of one lap share a line; the line ends where the next gate belongs to another
            // lap or there is none.
            out += p + 1 < g && lap_group(p + 1) == lap_group(p) ? " " : "\r\n";
        }
    }
    return out;
}

// Written beside the old file and put in its place whole, so that a kill or a
// full disk during the write keeps the previous results.
int results_write_file() {
    Stream *s = fs_fopen_replace(RESULTS_FILE);
    if (!s)
        return 0;
    std::string text = results_text(static_cast<long>(std::time(nullptr)));
    // On a short write the stream is closed without fs_fcommit, which is the step that puts the
    // new file in place.
    if (fs_write(s, text.data(), text.size()) != text.size()) {
        fs_fclose(s);
        return 0;
    }
    return fs_fcommit(s);
}
