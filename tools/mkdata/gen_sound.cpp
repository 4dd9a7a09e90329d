// Engine sound data: the class default ".braap" files, two grain tables
// ("sounds/four_stroke.table", "sounds/two_stroke.table") and their raw
// 16-bit grain samples, synthesised here from firing pulses: a decaying
// burst of harmonics over a body resonance and a little combustion noise.
#include "tools/mkdata/mkdata.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double RATE = 44100.0;
// Segments per cell: that many slightly different firings.
constexpr int SEGMENTS = 8;

// A small fixed generator, so the data is the same on every machine.
struct Noise {
    uint32_t state;
    double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return double(state) / 2147483648.0 - 1.0;
    }
};

// What one engine sounds like at one firing.
struct Voice {
    bool two_stroke;
    double firings_per_rev;
    double body_hz;   // resonance of the exhaust and cases
    double decay_ms;  // how fast a firing dies away
    double harmonics; // weight of the overtones
    double noise;     // combustion and intake noise
};

// One firing of length n samples at load 0..1: the pulse starts with a sharp
// pressure step, rings at the engine's fundamental and its harmonics and at
// the body resonance, and decays; a two-stroke buzzes (odd harmonics and a
// sawtooth-like expansion chamber), a four-stroke thumps.
void add_firing(const Voice &v, double load, int n, Noise *rng, std::vector<double> *out) {
    const double f0 = RATE / n; // the firing rate at which this grain is natural
    const double amp = 0.35 + 0.55 * load;
    const double decay = v.decay_ms * (0.6 + 0.6 * load) * RATE / 1000.0;
    const double jitter = 1.0 + 0.03 * rng->next();
    for (int i = 0; i < n; i++) {
        double t = i / RATE;
        double env = std::exp(-i / decay);
        double s = 0.0;
        for (int h = 1; h <= 9; h++) {
            double w = h == 1 ? 1.0 : v.harmonics / h;
            if (v.two_stroke && h % 2 == 0)
                w *= 0.45;
            s += w * std::sin(2.0 * PI * f0 * h * t * jitter + 0.37 * h);
        }
        s += 0.35 * std::sin(2.0 * PI * v.body_hz * t * jitter) * std::exp(-i / (0.5 * decay));
        if (v.two_stroke) {
            double saw = 2.0 * (f0 * 2.0 * t - std::floor(f0 * 2.0 * t + 0.5));
            s += 0.4 * saw;
        }
        s += v.noise * (1.2 - load) * rng->next();
        // The pressure step at the start of the firing.
        if (i < n / 16)
            s += 1.5 * (1.0 - 16.0 * i / n);
        out->push_back(amp * env * s);
    }
}

std::vector<uint8_t> to_pcm16(const std::vector<double> &x) {
    double peak = 1e-9;
    for (double v : x)
        peak = std::fmax(peak, std::fabs(v));
    std::vector<uint8_t> out;
    out.reserve(x.size() * 2);
    for (double v : x) {
        long s = std::lround(v / peak * 22000.0);
        uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(s));
        out.push_back(uint8_t(u & 0xff));
        out.push_back(uint8_t(u >> 8));
    }
    return out;
}

// Writes the table of one engine: rows by rpm, columns load 0 and 1, every
// cell SEGMENTS firings of the length that plays at its natural speed at the
// row's rpm. Odd rows play their firings in a shuffled order.
bool write_table(const std::string &out, const std::string &stem, const Voice &v,
                 const std::vector<double> &rpms, uint32_t seed) {
    std::string text = "SOUNDTABLE " + std::to_string(rpms.size()) + " 2\n";
    for (double r : rpms)
        text += std::to_string(int(r)) + "\n";
    text += "0\n1\n";
    Noise rng{seed};
    bool ok = true;
    for (size_t r = 0; r < rpms.size(); r++) {
        int n = int(RATE * 60.0 / (rpms[r] * v.firings_per_rev));
        for (int c = 0; c < 2; c++) {
            std::vector<double> samples;
            for (int k = 0; k < SEGMENTS; k++)
                add_firing(v, c, n, &rng, &samples);
            char name[64];
            std::snprintf(name, sizeof name, "sounds/%s_%zu_%d.raw", stem.c_str(), r, c);
            ok &= mkdata_write_file(out + name, to_pcm16(samples));
            text += r % 2 ? "3 0 6 1 7 2 5 4 -1 " : "-1 ";
            text += std::to_string(SEGMENTS) + " @" + name + "\n";
        }
    }
    return ok && mkdata_write_text(out + "sounds/" + stem + ".table", text);
}

struct Braap {
    const char *bike_class;
    const char *table;
    const char *pipe;
    const char *torque; // lowtorque, hightorque lines
    const char *curves; // bias and scale lines
};

} // namespace

bool mkdata_gen_sound(const std::string &out) {
    const Voice four{false, 0.5, 140.0, 9.0, 0.7, 0.25};
    const Voice two{true, 1.0, 620.0, 3.0, 1.1, 0.35};
    bool ok = write_table(out, "four_stroke", four, {1500, 4000, 7000, 10000, 13000}, 0x4500f);
    ok &= write_table(out, "two_stroke", two, {2000, 5000, 8000, 11000, 14000}, 0x125);
    const Braap files[] = {
        {"450f", "four_stroke", "pipe 5.0 0.91820717 -0.6 0 15", "lowtorque -2\nhightorque 12\n",
         "scale 1 1.015 0.99 1.005 0.985\n"},
        {"250f", "four_stroke", "pipe 4.2 0.8 -0.55 0 15", "lowtorque -2\nhightorque 8\n",
         "bias 300 250 320\nscale 1.05 1.06 1.04\n"},
        {"250", "two_stroke", "pipe 1.9 0.35 -0.6 0 15", "lowtorque -3.5\nhightorque 10\n",
         "scale 1 1.01 0.995\n"},
        {"125", "two_stroke", "pipe 1.75 0.3 -0.6 0 15", "lowtorque -3.5\nhightorque 5\n",
         "bias 400\nscale 1.02 1.0 1.03 0.99\n"},
        {"50", "two_stroke", "pipe 1.2 0.3 -0.5 0 15", "lowtorque -1\nhightorque 1.5\n",
         "bias 1200\nscale 1.1\n"},
    };
    for (const Braap &b : files) {
        std::string text = std::string("# Engine sound of the ") + b.bike_class +
                           " class: grain table, exhaust pipe echo, load range.\n" +
                           "soundtable @sounds/" + b.table + ".table\n" + b.pipe + "\n" +
                           "minrpm 1000\n" + b.torque + b.curves;
        ok &= mkdata_write_text(out + "default" + b.bike_class + ".braap", text);
    }
    return ok;
}
