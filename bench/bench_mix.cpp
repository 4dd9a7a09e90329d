// Mixer benchmark: 160 looping voices (one per rider slot) at engine-like
// rates, mixed by the recording output one physics tick (690 frames at
// 88320 Hz) at a time with the budget of "sound-channels". Prints the mean and 99th-percentile time
// per block.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "kobl/kobl.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BLOCKS = 12800; // 100 s of race

void run(const char *name) {
    KoblSoundDevice *device = kobl_snd_open_readback(nullptr, 88320, 690);
    if (!device) {
        std::printf("%s: no recording output\n", name);
        return;
    }
    std::vector<uint8_t> samples(32768);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = uint8_t(128 + 100 * std::sin(double(i) * 0.05));
    std::vector<KoblVoice *> voices;
    for (int i = 0; i < KOBL_SND_VOICES_MAX; i++) {
        KoblVoice *v = kobl_snd_voice_new(device, int32_t(samples.size()), samples.data(), 0);
        kobl_snd_voice_set_loop(v, 1);
        kobl_snd_voice_set_rate(v, 30000 + i * 331);
        kobl_snd_voice_set_volume(v, KOBL_SND_VOLUME_MAX - i * 150);
        kobl_snd_voice_set_pan(v, (i * 409) % 0x10000 - 0x8000);
        kobl_snd_voice_play(v);
        voices.push_back(v);
    }
    std::vector<double> us;
    for (int b = 0; b < BLOCKS; b++) {
        Clock::time_point t0 = Clock::now();
        kobl_snd_mix_block(device);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (b % 4 == 0)
            for (size_t i = 0; i < voices.size(); i++)
                kobl_snd_voice_set_rate(voices[i], 30000 + (b + int(i) * 97) % 20000);
    }
    for (KoblVoice *v : voices)
        kobl_snd_voice_free(v);
    kobl_snd_close(device);
    double mean = 0;
    for (double u : us)
        mean += u;
    mean /= double(us.size());
    std::sort(us.begin(), us.end());
    std::printf("%s: %d voices, mean %.1f us per 690-frame block, 99th percentile %.1f us\n", name,
                int(KOBL_SND_VOICES_MAX), mean, us[us.size() * 99 / 100]);
}

} // namespace

// The budget comes from KOBL_OPTIONS "sound-channels" (default 16); run with
// KOBL_OPTIONS=[sound-channels:320] to hear every side.
int main() {
    run("recording output");
    return 0;
}
