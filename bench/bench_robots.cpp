// Robot race benchmark: 40 robots on the sample track with its shipped lines
// files, from the race start through 30 s after the gate drop, in the race
// step's order. Prints the mean and 99th-percentile time per tick of the
// robots' decisions (ai_update of every robot) beside the physics (track and
// rider contacts, world step, rider step and gate crossings), and the cost
// beyond the world step as a share of it. Reads the generated game data
// (argument, default the build's game folder).
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/fs.h"
#include "assets/util.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "race/ai.h"
#include "race/race.h"
#include "track/track.h"

namespace {

// Fills the first entries of lineup in main, so it must not exceed RACE_SLOTS.
constexpr int32_t ROBOTS = 40;
constexpr int32_t SECONDS_AFTER_DROP = 30;

using Clock = std::chrono::steady_clock;

struct Phase {
    const char *name;
    std::vector<double> ms;
};

double ms(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Sorts a copy, so the samples in p stay in tick order. Needs at least one sample, because it
// divides by the count and reads the last element.
void report(const Phase &p) {
    std::vector<double> v = p.ms;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    // Nearest rank, counted from 0: 250 samples give ceil(247.5) = 248, so index 247.
    double p99 = v[std::min(v.size() - 1, size_t(std::ceil(double(v.size()) * 0.99)) - 1)];
    std::printf("%-22s mean %8.4f ms   p99 %8.4f ms   max %8.4f ms\n", p.name,
                sum / double(v.size()), p99, v.back());
}

double mean(const Phase &p) {
    double sum = 0;
    for (double x : p.ms)
        sum += x;
    // A phase without samples gives 0 instead of 0/0.
    return p.ms.empty() ? 0 : sum / double(p.ms.size());
}

// Track index passed from main to settings, which takes no argument for it; negative when the
// track was not found.
int32_t quarry = 0;
void settings(RaceSettings *s) {
    s->track = quarry;
}

// Returns 0 even when a removal fails, so that nftw goes on. FTW_DEPTH hands over a folder after
// its contents, when it can be removed.
int remove_one(const char *path, const struct stat *, int, struct FTW *) {
    std::remove(path);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string game = argc > 1 ? argv[1] : QV_GAME_DIR;
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/qv_bench_robots_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string home = tmpl;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("QV_HOME", game.c_str(), 1);
    setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
    setenv("KOBL_LOGFILE", (home + "/log.txt").c_str(), 1);
    fs_reset();
    track_use_gl = 0;
    // The list is built before the search, and quarry is set here, before settings can be called
    // through the hook.
    if (track_list_build() <= 0 || (quarry = track_list_find("tracks/quarry")) < 0) {
        std::fprintf(stderr, "bench_robots: no tracks/quarry in %s\n", game.c_str());
        return 1;
    }
    rphys_world_open();
    ai_install_hooks();
    race_settings_hook = settings;
    int32_t lineup[RACE_SLOTS] = {};
    for (int32_t i = 0; i < ROBOTS; i++)
        lineup[i] = LINEUP_ROBOT;
    race_start(lineup, 0, 0, 0, 3, 2);
    std::vector<Rider *> riders;
    // Empty slots are left out, so the loops below need no null checks.
    for (Rider *r : rider_slots)
        if (r)
            riders.push_back(r);
    Phase contacts{"track contacts", {}}, pairs{"rider contacts", {}}, world{"world step", {}},
        robots{"robot decisions", {}}, step{"rider step + gates", {}}, total{"whole tick", {}};
    // The ticks before the gate drop are timed too, so there are more samples than the 30 s alone
    // would give.
    int32_t end = gate_drop_tick + SECONDS_AFTER_DROP * RACE_TICKS_PER_SECOND;
    // A separate list for sorting by speed; riders keeps slot order for the other passes.
    std::vector<Rider *> order = riders;
    while (race_tick < end) {
        Clock::time_point t0 = Clock::now();
        for (Rider *r : riders)
            rphys_collide_track(r);
        Clock::time_point tp = Clock::now();
        // The elements are pointers, so the comparison receives the address of a Rider pointer.
        // The sort counts towards the rider contacts time.
        util_heapsort(order.data(), order.size(), sizeof(Rider *), race_compare_speed_desc);
        rphys_collide_field(order.data(), int32_t(order.size()));
        Clock::time_point t1 = Clock::now();
        dWorldStep(physics_world, RPHYS_TICK);
        // The contact joints must last through the world step and go before the next tick adds its
        // own, or old contacts would act again.
        dJointGroupEmpty(contact_group);
        Clock::time_point t2 = Clock::now();
        double ai_ms = 0, step_ms = 0;
        // Each robot decides and steps before the next one decides, so the two times are summed
        // per rider instead of being taken around two loops.
        for (Rider *r : riders) {
            Clock::time_point a = Clock::now();
            ai_update(r);
            Clock::time_point b = Clock::now();
            rphys_step_rider(r, 1);
            race_gate_update(r);
            Clock::time_point c = Clock::now();
            ai_ms += ms(a, b);
            step_ms += ms(b, c);
        }
        // Advanced by hand because race_step is not used here; the loop ends by it.
        race_tick++;
        Clock::time_point t3 = Clock::now();
        contacts.ms.push_back(ms(t0, tp));
        pairs.ms.push_back(ms(tp, t1));
        world.ms.push_back(ms(t1, t2));
        robots.ms.push_back(ai_ms);
        step.ms.push_back(step_ms);
        total.ms.push_back(ms(t0, t3));
    }
    int32_t moving = 0;
    for (Rider *r : riders)
        moving += r->gates_passed > 0;
    std::printf("%d robots on tracks/quarry (expert lines), %d ticks to %d s after the drop, "
                "%d past the first gate\n",
                int(riders.size()), int(total.ms.size()), SECONDS_AFTER_DROP, moving);
    report(contacts);
    report(pairs);
    report(world);
    report(robots);
    report(step);
    report(total);
    // With a mean tick of 2.0 ms and a world step of 0.8 ms this is 1.2 ms, printed as 150%.
    double beyond = mean(total) - mean(world);
    std::printf("beyond the world step %8.4f ms = %.0f%% of it\n", beyond,
                100 * beyond / mean(world));
    // Frees the riders while the physics world still exists; the pointers in riders and order are
    // not used after this.
    race_free_riders();
    if (track_folder)
        track_unload();
    rphys_world_close();
    fs_reset();
    nftw(home.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
