// Rider physics benchmark: 40 riders on the sample motocross track with
// scripted controls for 1280 ticks (10 s of race time), spread out and bunched
// at the start. Prints the mean and 99th-percentile time per tick of the
// terrain contacts, rider-against-rider contacts, world step, rider step and
// drivetrain, the cost beyond the world step as a share of it, and tables of
// microseconds per rider per tick by phase for fields of 1 to 160 riders
// spread out and bunched.
// The sample data is generated into a temporary folder.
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
#include "bike/rider.h"
#include "bike/rphys.h"
#include "bike/setup.h"
#include "tools/mkdata/mkdata.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int RIDERS = 40;
constexpr int TICKS = 1280;
constexpr int COLUMNS = 5;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Phase {
    const char *name;
    std::vector<double> ms;
};

void report(const Phase &p) {
    std::vector<double> v = p.ms;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    double p99 = v[std::min(v.size() - 1, size_t(std::ceil(v.size() * 0.99)) - 1)];
    std::printf("%-18s mean %8.4f ms   p99 %8.4f ms   max %8.4f ms\n", p.name,
                sum / double(v.size()), p99, v.back());
}

int remove_one(const char *path, const struct stat *, int, struct FTW *) {
    std::remove(path);
    return 0;
}

// Puts a reset rider at (x, z) heading h and raises it until no contact.
void place(Rider *r, float x, float z, float heading) {
    float y = terrain_height_at(terrain, x, z);
    for (int k = 0; k < 200; k++) {
        rider_reset(r);
        rider_rotate(r, 0, 1, 0, heading);
        rider_translate(r, x, y, z);
        int hit = rphys_collide_terrain(r);
        dJointGroupEmpty(contact_group);
        if (!hit)
            break;
        y += 0.25f;
    }
}

// Scripted controls: throttle and steering waves, clutch out after the
// start, occasional braking, automatic shifting on.
void controls(Rider *r, int i, int tick) {
    float t = float(tick) / 128.0f;
    rider_set_clutch(r, tick < 64 ? 0.0f : 1.0f);
    rider_set_throttle(r, 0.6f + 0.4f * std::sin(t * 1.3f + float(i)));
    rider_set_steering(r, 0.5f * std::sin(t * 0.7f + float(i) * 0.3f));
    bool brake = (tick / 128 + i) % 5 == 4;
    rider_set_front_brake(r, brake ? 0.6f : 0.0f);
    rider_set_rear_brake(r, brake ? 0.4f : 0.0f);
}

// Times one drivetrain tick of every rider and puts back what it changed
// (engine state, gear and the torques it added), so that the rider step
// that follows runs from the same state.
double time_drivetrain(const std::vector<Rider *> &riders) {
    double ms = 0;
    for (Rider *r : riders) {
        float speed = r->engine_speed, windup = r->windup;
        int32_t gear = r->gear;
        dBodyID bodies[2] = {r->body[RIDER_FRAME], r->body[RIDER_REAR_WHEEL]};
        dReal torque[2][3];
        for (int b = 0; b < 2; b++)
            for (int k = 0; k < 3; k++)
                torque[b][k] = dBodyGetTorque(bodies[b])[k];
        Clock::time_point t0 = Clock::now();
        rphys_drivetrain(r);
        ms += ms_since(t0);
        r->engine_speed = speed;
        r->windup = windup;
        r->gear = gear;
        for (int b = 0; b < 2; b++)
            dBodySetTorque(bodies[b], torque[b][0], torque[b][1], torque[b][2]);
    }
    return ms;
}

// Mean time per tick of each phase, ms.
struct Means {
    double terrain, pairs, world, step, drive, total;
    double touching; // touching pairs per tick
    double beyond() const { return total - world; }
};

double mean(const std::vector<double> &v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

// The rider-against-rider pass in the race step's pair order.
int collide_pairs(std::vector<Rider *> &riders) {
    return rphys_collide_field(riders.data(), int32_t(riders.size()));
}

// `count` riders in rows of `columns`, dx apart across and dz apart along
// the track around (cx, cz), run for TICKS ticks in the race step's order.
// With `verbose` prints every phase's mean, 99th percentile and maximum.
Means run_scenario(const char *name, int count, float cx, float cz, float dx, float dz, int columns,
                   bool verbose) {
    std::vector<Rider *> riders;
    int rows = (count + columns - 1) / columns;
    for (int i = 0; i < count; i++) {
        Rider *r = rider_create(bike_info_table[i % BIKEINFO_COUNT]->name, i, "1", nullptr, nullptr,
                                nullptr, nullptr);
        setup_apply(r);
        rider_set_auto_shift(r, 1);
        place(r, cx + (float(i % columns) - 0.5f * float(columns - 1)) * dx,
              cz + (float(i / columns) - 0.5f * float(rows - 1)) * dz, 0);
        riders.push_back(r);
    }
    Phase contacts{"terrain contacts", {}}, pairs{"rider contacts", {}}, world{"world step", {}},
        step{"rider step", {}}, drive{"  of it drivetrain", {}}, total{"whole tick", {}};
    int touching = 0;
    for (int tick = 0; tick < TICKS; tick++) {
        Clock::time_point t0 = Clock::now();
        for (Rider *r : riders)
            rphys_collide_terrain(r);
        Clock::time_point t1 = Clock::now();
        touching += collide_pairs(riders);
        Clock::time_point t2 = Clock::now();
        dWorldStep(physics_world, RPHYS_TICK);
        dJointGroupEmpty(contact_group);
        for (int i = 0; i < count; i++)
            controls(riders[size_t(i)], i, tick);
        drive.ms.push_back(time_drivetrain(riders));
        Clock::time_point t3 = Clock::now();
        for (int i = 0; i < count; i++)
            rphys_step_rider(riders[size_t(i)], 1);
        race_tick++;
        contacts.ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        pairs.ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        world.ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        step.ms.push_back(ms_since(t3));
        total.ms.push_back(ms_since(t0) - drive.ms.back());
    }
    Means m{mean(contacts.ms), mean(pairs.ms), mean(world.ms),          mean(step.ms),
            mean(drive.ms),    mean(total.ms), double(touching) / TICKS};
    if (verbose) {
        std::printf("%d riders %s, %d ticks on tracks/quarry, %d touching pairs\n", count, name,
                    TICKS, touching);
        report(contacts);
        report(pairs);
        report(world);
        report(step);
        report(drive);
        report(total);
        std::printf("beyond the world step %8.4f ms = %.0f%% of it\n\n", m.beyond(),
                    100 * m.beyond() / m.world);
    }
    for (Rider *r : riders)
        rider_free(r);
    return m;
}

// Microseconds per rider per tick of each phase for fields of 1 to 160
// riders, `columns` abreast dx apart in rows dz apart, and the cost beyond
// the world step; touching pairs per rider per tick beside them.
void scaling(const char *name, float cx, float cz, float dx, float dz, int columns) {
    const int fields[] = {1, 10, 40, 80, 160};
    std::printf("%s, %d abreast: microseconds per rider per tick (mean over %d ticks)\n", name,
                columns, TICKS);
    std::printf("%7s %9s %9s %9s %9s %9s %9s %8s %7s\n", "riders", "terrain", "riders", "world",
                "step", "tick", "beyond", "beyond%", "pairs");
    for (int n : fields) {
        Means m = run_scenario(name, n, cx, cz, dx, dz, columns, false);
        double us = 1000.0 / n;
        std::printf("%7d %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %7.0f%% %7.2f\n", n, m.terrain * us,
                    m.pairs * us, m.world * us, m.step * us, m.total * us, m.beyond() * us,
                    100 * m.beyond() / m.world, m.touching / n);
    }
    std::printf("\n");
}

} // namespace

int main() {
    char tmpl[] = "/tmp/qv_bench_riders_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    std::string root = tmpl;
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    setenv("QV_HOME", (root + "/data").c_str(), 1);
    setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
    setenv("KOBL_LOGFILE", (root + "/log.txt").c_str(), 1);
    std::string data = root + "/data/";
    if (!mkdata_make_parents(data) || !mkdata_gen_track_mx(data) || !mkdata_gen_bike(data)) {
        std::fprintf(stderr, "bench_riders: cannot generate the sample data\n");
        return 1;
    }
    fs_reset();
    track_use_gl = 0;
    if (!terrain_load(terrain, "@tracks/quarry", 1)) {
        std::fprintf(stderr, "bench_riders: cannot load the sample track\n");
        return 1;
    }
    rphys_world_open();

    float cx = terrain->extent * 0.5f, cz = terrain->extent * 0.5f;
    run_scenario("spread out", RIDERS, cx, cz, 6, 10, COLUMNS, true);
    run_scenario("bunched at the gate", RIDERS, cx, cz, 3, 8, 20, true);
    scaling("spread out", cx, cz, 6, 10, COLUMNS);
    scaling("bunched", cx, cz, 3, 8, 20);

    rphys_world_close();
    terrain_free(terrain);
    fs_reset();
    nftw(root.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
