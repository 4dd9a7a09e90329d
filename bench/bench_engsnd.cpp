// Engine sound benchmark: 40 riders (four- and two-strokes from the sample
// sound data) at changing engine speeds, each synthesised and placed once a
// drawn frame at 30 frames a second into the recording output, which mixes
// them tick by tick. Prints the mean and 99th-percentile time of the engine
// sounds of one frame and of one mixed tick. The data goes to a temporary folder.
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
#include "assets/model.h"
#include "bike/engsnd.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "kobl/kobl.h"
#include "tools/mkdata/mkdata.h"

namespace {

constexpr int RIDERS = 40;
constexpr int FRAMES = 900; // 30 s at 30 frames a second
using Clock = std::chrono::steady_clock;

double us_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void report(const char *name, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    double p99 = v[std::min(v.size() - 1, size_t(std::ceil(v.size() * 0.99)) - 1)];
    std::printf("%-22s mean %9.1f us   p99 %9.1f us   max %9.1f us\n", name, sum / double(v.size()),
                p99, v.back());
}

int remove_one(const char *path, const struct stat *, int, struct FTW *) {
    std::remove(path);
    return 0;
}

} // namespace

int main() {
    char dir[] = "/tmp/qv_bench_engsnd_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string data = std::string(dir) + "/";
    if (!mkdata_gen_bike(data) || !mkdata_gen_sound(data))
        return 1;
    setenv("QV_HOME", dir, 1);
    setenv("XDG_DATA_HOME", dir, 1);
    fs_reset();
    rphys_world_open();
    KoblSoundDevice *device = kobl_snd_open_readback(nullptr, 88320, 690);
    if (!device)
        return 1;
    engsnd_set_device(device);
    std::vector<Rider *> riders;
    for (int i = 0; i < RIDERS; i++) {
        Rider *r = rider_create(i % 2 ? "cr125" : "crf450(2011)", i, "1", nullptr, nullptr, nullptr,
                                nullptr);
        dBodySetPosition(rider_get_frame_body(r), 10.0 * (i % 8), 0, -10.0 * (i / 8) - 5);
        rider_set_throttle(r, 1.0f);
        engsnd_load(&engine_sounds[i], r, nullptr);
        riders.push_back(r);
    }
    std::vector<double> frame_us, tick_us;
    double ticks = 0.0;
    for (int f = 0; f < FRAMES; f++) {
        for (int i = 0; i < RIDERS; i++)
            riders[size_t(i)]->engine_speed =
                float(6000.0 + 4000.0 * std::sin(f * 0.01 + i)) / RPHYS_RPM_PER_RADS;
        Clock::time_point t0 = Clock::now();
        for (int i = 0; i < RIDERS; i++)
            engsnd_mix(riders[size_t(i)], &engine_sounds[i], i, 1.0f);
        frame_us.push_back(us_since(t0));
        for (ticks += 128.0 / 30.0; ticks >= 1.0; ticks -= 1.0) {
            t0 = Clock::now();
            kobl_snd_mix_block(device);
            tick_us.push_back(us_since(t0));
        }
    }
    std::printf("%d engine sounds, %d frames\n", RIDERS, FRAMES);
    report("engine sounds, frame", frame_us);
    report("mixing, tick", tick_us);
    for (int i = 0; i < RIDERS; i++) {
        engsnd_free_voice(&engine_sounds[i]);
        rider_free(riders[size_t(i)]);
    }
    engsnd_set_device(nullptr);
    kobl_snd_close(device);
    engsnd_free_tables();
    rphys_world_close();
    nftw(dir, remove_one, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
