// Engine sound synthesis: loading a slot's sound (voice, parameter set and
// ".braap" file), the grain synthesis through the pipe's echo taps into the
// slot's ring and voice, and the voice's Doppler rate, volume and pan.
// Reads the rider's engine and body and the camera of the scene drawing.
#include "bike/engsnd.h"

#include <cmath>
#include <cstring>
#include <string>

#include "assets/fs.h"
#include "assets/model.h"
#include "bike/engsnd_local.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "kobl/kobl.h"
#include "track/scene.h"

// Turns a rider's engine speed and torque into a stream of samples and places the result around
// the camera. engsnd_load resets a slot, gives it a voice when a device is set and fills its
// parameters; engsnd_mix then runs synthesise and place for it. synthesise tops up the ring up to
// a distance ahead of the play position and calls engsnd_start_grains whenever the grain clock
// completes a period. The ring, write position, clock and last rpm carry over between calls, so
// each batch continues the previous one. The device has to be set before loading, or the slot has
// no voice and mixing returns at once.
EngineSound engine_sounds[ENGSND_SLOTS];

namespace {

// ".braap" names tried for one rider: the skin's names and the class default.
constexpr int32_t BRAAP_NAMES_MAX = 64;
// Squared distance (ft^2) below which the listener counts as at the bike.
constexpr float NEAR_SQUARED = 1.0f / 1024.0f;
// Doppler factor when the bike outruns its sound towards the listener.
constexpr float DOPPLER_FLOOR = 0.125f;
// Grains per second a voice starts with; the rpm it starts from.
constexpr float START_GRAIN_RATE = 10.0f;
constexpr float START_RPM = 1000.0f;

// v clamped to lo..hi, NaN giving lo.
double clampd(double v, double lo, double hi) {
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

float clamp01(float v) {
    return v >= 0.0f ? (v <= 1.0f ? v : 1.0f) : 0.0f;
}

// Grain clock increment per sample for a grain rate (at most one period).
uint32_t clock_step(float rate) {
    // Rate 10 gives 10 / 44100 * 2^24 = 3804, so a period lasts about 4410 samples. The clamp to
    // ENGSND_RATE keeps the step within one period, which lets synthesise subtract a single period
    // per sample.
    double a = std::round(clampd(rate, 0.0, ENGSND_RATE) / ENGSND_RATE * ENGSND_CLOCK_PERIOD);
    return static_cast<uint32_t>(a);
}

// Keys F and G around value v among count ascending keys, and the share of
// G: F is the key before the first one above v (clamped to the keys), G that
// one (the last key when none is above); the share is 1 when F = G.
template <typename Key>
void bracket(int32_t count, Key key, float v, int32_t *lo, int32_t *hi, float *frac) {
    // With keys 1000, 2000, 4000 and v = 2500 the scan stops at i = 2, so F is 1, G is 2 and the
    // share is 500 / 2000 = 0.25. For v = 500 both are key 0, for v = 5000 both are the last key.
    // A NaN v passes every key and also ends on the last one.
    int32_t i = 0;
    while (i < count && !(key(i) > v))
        i++;
    int32_t f = i - 1 < 0 ? 0 : (i - 1 > count - 1 ? count - 1 : i - 1);
    int32_t g = i < count - 1 ? i : count - 1;
    *lo = f;
    *hi = g;
    *frac = f == g ? 1.0f : clamp01((v - key(f)) / (key(g) - key(f)));
}

// Points a grain at one segment of a cell and picks the step that plays the segment through in
// exactly one grain period, so a higher rate also raises the pitch.
void start_grain(EngineGrain *g, const SoundCell *cell, float weight, uint32_t n, float rate) {
    if (cell->remap && cell->remap_count > 0)
        n = static_cast<uint32_t>(cell->remap[n % uint32_t(cell->remap_count)]);
    // The segment length stays fractional: 10000 samples in 4 segments give 2500 each, and n = 5
    // picks segment 1, starting at sample 2500. At 10 grains per second the step is 10 / 44100 *
    // 2500 * 1024 = 580, about 0.57 of a sample per output sample.
    double segment = double(cell->sample_count) / double(cell->segment_count);
    double start = std::floor(segment * double(n % uint32_t(cell->segment_count)));
    double step = rate / double(ENGSND_RATE) * segment * double(1 << ENGSND_PHASE_BITS);
    g->samples = cell->samples;
    g->sample_count = cell->sample_count;
    g->weight = weight;
    // The largest start, 2^21, shifted by 10 bits is 2^31 and still fits the unsigned phase.
    g->phase = static_cast<uint32_t>(clampd(start, 0.0, ENGSND_SAMPLES_MAX)) << ENGSND_PHASE_BITS;
    g->step = static_cast<uint32_t>(clampd(step, 0.0, double(UINT32_MAX)));
}

// The known skin of the rider's bike for name, else the texture it wears.
const char *braap_source(const Rider *rider, const char *name) {
    // A texture name such as "dir/@bike.png" is reduced to the prefix "bike-". The dot is searched
    // after the last slash, so a dot in a directory name does not cut it.
    const char *def = rider->info.bike_texture_name;
    if (name && def) {
        const char *f = std::strrchr(def, '/');
        f = f ? f + 1 : def;
        if (*f == '@')
            f++;
        const char *dot = std::strrchr(f, '.');
        std::string prefix = (dot ? std::string(f, dot) : std::string(f)) + "-";
        if (rider_skin_is_known(name, prefix.c_str(), def))
            return name;
    }
    return rider_get_bike_texture_name(rider);
}

void synthesise(const Rider *rider, EngineSound *s) {
    int32_t pos = kobl_snd_voice_position(s->voice);
    // The double modulo also brings a negative position into the ring: -1 becomes 32767.
    pos = ((pos % ENGSND_RING) + ENGSND_RING) % ENGSND_RING;
    // Samples missing up to ENGSND_AHEAD past the play position. With pos 1000 and write_pos 2000
    // this is 3410, ending at 5410. Right after loading, with pos 0 and write_pos 11025, the
    // masked distance is 26153 and the cap below cuts it to 8820, the size of the byte buffer;
    // later calls continue from there.
    int32_t count = (pos + ENGSND_RING + ENGSND_AHEAD - s->write_pos) & ENGSND_RING_MASK;
    if (count > ENGSND_BATCH_MAX)
        count = ENGSND_BATCH_MAX;
    // Leaving before last_rpm is updated keeps the starting point of the next rpm glide.
    if (count == 0)
        return;
    const EngineParams &p = s->params;
    const float rpm = rphys_get_rpm(rider);
    const float load = engsnd_load_of_torque(&p, rphys_engine_torque(rider));
    uint32_t a = clock_step(s->grain_rate);
    for (int32_t k = 0; k < count; k++) {
        const int32_t w = s->write_pos;
        float v = 0.0f;
        // The taps hold ENGSND_RING minus the delay, so adding one steps back in time: w = 100
        // with a delay of 300 reads 32568. The ring already contains earlier echoes, so they are
        // fed back again.
        for (int32_t t = 0; t < ENGSND_TAPS; t++)
            v += p.tap_gain[t] * s->ring[(w + p.tap_delay[t]) & ENGSND_RING_MASK];
        for (EngineGrain &g : s->grain) {
            if (!g.samples || g.sample_count <= 0)
                continue;
            uint32_t i = g.phase >> ENGSND_PHASE_BITS;
            // A grain that runs past the cell's end holds the last sample until the next set
            // replaces it.
            if (i >= uint32_t(g.sample_count))
                i = uint32_t(g.sample_count - 1);
            v += g.weight * g.samples[i];
            g.phase += g.step;
        }
        // The limit stops the echo feedback from growing without bound, and a NaN becomes the
        // lower limit instead of circulating in the ring.
        s->ring[w] = float(clampd(v, -ENGSND_RING_LIMIT, ENGSND_RING_LIMIT));
        s->grain_clock += a;
        if (s->grain_clock >= ENGSND_CLOCK_PERIOD) {
            // Rpm glides across the batch: from 3000 to 3600, sample 200 of 800 uses 3150. Load
            // stays fixed for the batch.
            float at = s->last_rpm + float(k) / float(count) * (rpm - s->last_rpm);
            engsnd_start_grains(s, at, load);
            a = clock_step(s->grain_rate);
            // Subtracting rather than zeroing keeps the overshoot, so the average grain rate stays
            // exact. The new grains are first heard in the next sample.
            s->grain_clock -= ENGSND_CLOCK_PERIOD;
        }
        s->write_pos = (w + 1) & ENGSND_RING_MASK;
    }
    s->last_rpm = rpm;
    uint8_t bytes[ENGSND_BATCH_MAX];
    const int32_t from = (s->write_pos - count) & ENGSND_RING_MASK;
    for (int32_t k = 0; k < count; k++) {
        // Unsigned 8-bit output: -1 gives 0, 0 gives 127 and 1 gives 254. Louder values are
        // clipped here, while the ring keeps them for the echoes.
        double b = std::round(double(s->ring[(from + k) & ENGSND_RING_MASK]) * 127.0 + 127.0);
        bytes[k] = static_cast<uint8_t>(clampd(b, 0.0, 255.0));
    }
    kobl_snd_voice_write(s->voice, count, bytes, from);
}

void place(const Rider *rider, EngineSound *s, float volume) {
    dBodyID body = rider_get_frame_body(rider);
    const dReal *p = dBodyGetPosition(body);
    const dReal *vs = dBodyGetLinearVel(body);
    float r[3], u[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 3; k++)
        r[k] = camera_pos[k] - float(p[k]);
    const float dist2 = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
    const float dist = std::sqrt(dist2);
    float factor = 1.0f, pan = 0.0f;
    // Closer than this the direction is undefined, so the division by dist is skipped and the
    // sound stays centred and unshifted.
    if (dist2 >= NEAR_SQUARED) {
        for (int k = 0; k < 3; k++)
            u[k] = r[k] / dist;
        float a = 1.0f - (float(vs[0]) * u[0] + float(vs[1]) * u[1] + float(vs[2]) * u[2]) /
                             ENGSND_SOUND_SPEED;
        float b = 1.0f - (listener_velocity[0] * u[0] + listener_velocity[1] * u[1] +
                          listener_velocity[2] * u[2]) /
                             ENGSND_SOUND_SPEED;
        // u points from the bike to the camera. A bike closing at a tenth of the speed of sound on
        // a still listener has a = 0.9, b = 1 and plays at about 49000 Hz. With a still listener,
        // a below 1/8 takes DOPPLER_FLOOR instead of the quotient.
        factor = 8.0f * a >= b ? b / a : DOPPLER_FLOOR;
        // The minus sign turns u round to point at the bike before it is projected on the camera
        // axis in elements 0, 3 and 6.
        pan = -(u[0] * camera_matrix[0] + u[1] * camera_matrix[3] + u[2] * camera_matrix[6]);
    }
    double rate =
        clampd(double(ENGSND_RATE) * factor, ENGSND_VOICE_RATE_MIN, ENGSND_VOICE_RATE_MAX);
    kobl_snd_voice_set_rate(s->voice, static_cast<int32_t>(rate));
    // At 49 ft q is 2 and the volume halves; at 97 ft q is 3. Inside the first foot q stays 1, so
    // the sound never gets louder than its set volume.
    float q = (dist - 1.0f) / ENGSND_HALF_DISTANCE + 1.0f;
    if (!(q > 1.0f))
        q = 1.0f;
    double vol = double(volume) * double(s->gain) * ENGSND_VOLUME_MAX / double(q);
    kobl_snd_voice_set_volume(s->voice, static_cast<int32_t>(clampd(vol, 0.0, ENGSND_VOLUME_MAX)));
    double pan_value =
        clampd(double(pan) * ENGSND_VOLUME_MAX, -ENGSND_VOLUME_MAX - 1.0, ENGSND_VOLUME_MAX);
    kobl_snd_voice_set_pan(s->voice, static_cast<int32_t>(pan_value));
}

} // namespace

// Stores the pointer only; voices that exist already are left alone, and a slot uses the new
// device from its next engsnd_load.
void engsnd_set_device(KoblSoundDevice *device) {
    engsnd_state.device = device;
}

void engsnd_set_pipe(EngineParams *params, float length, float spread, float gain, int32_t first,
                     int32_t last) {
    first = first < 0 ? 0 : (first > ENGSND_TAPS - 1 ? ENGSND_TAPS - 1 : first);
    last = last > ENGSND_TAPS - 1 ? ENGSND_TAPS - 1 : last;
    if (last < first)
        last = first;
    const int32_t n = last - first;
    // Taking the smaller value keeps the shortest tap, length - m, from going negative.
    const float m = length < spread ? length : spread;
    for (int32_t k = 0; k <= n; k++) {
        float lk = length;
        // The built-in length 5 and spread 0.918 over 16 taps give delays from 386 samples at k =
        // 0 down to 315 at k = 15. Taps outside first..last keep their values, so several calls
        // can build one pipe. A single tap skips this formula, which would divide by zero.
        if (n > 0)
            lk = length - m * (float(k) + float(k * k) / float(n * n)) / float(n + 1);
        double d = std::trunc(2.0 * double(lk) / ENGSND_SOUND_SPEED * ENGSND_RATE);
        // A delay beyond the ring (or a negative one) reads the ring's far end.
        int32_t delay = static_cast<int32_t>(clampd(d, 0.0, ENGSND_RING - 1));
        params->tap_gain[first + k] = gain / float(n + 1);
        params->tap_delay[first + k] = ENGSND_RING - delay;
    }
}

float engsnd_load_of_torque(const EngineParams *params, float torque) {
    // An empty or reversed range would divide by zero or flip the sign, so load becomes a switch
    // at hightorque. In the normal case a range of -2.5 to 2.5 turns torque 1.25 into load 0.75.
    if (!(params->hightorque > params->lowtorque))
        return torque >= params->hightorque ? 1.0f : 0.0f;
    return clamp01((torque - params->lowtorque) / (params->hightorque - params->lowtorque));
}

void engsnd_start_grains(EngineSound *s, float rpm_now, float load) {
    const EngineParams &p = s->params;
    const SoundTable *t = p.sound_table;
    const uint32_t c = s->grain_count;
    // A count of zero is treated as one, since the modulo below would otherwise divide by zero.
    const int32_t bc = p.bias_count > 0 ? p.bias_count : 1;
    const int32_t sc = p.scale_count > 0 ? p.scale_count : 1;
    float d = p.scale[c % uint32_t(sc)] * (p.bias[c % uint32_t(bc)] + rpm_now);
    if (!(d >= p.minrpm))
        d = p.minrpm;
    s->grain_count = c + 1;
    // 6000 rpm with 0.5 firings per revolution gives 50 grains per second, one set every 882
    // samples.
    float rate = d * p.firings_per_rev / 60.0f;
    if (!(rate >= ENGSND_GRAIN_RATE_MIN))
        rate = ENGSND_GRAIN_RATE_MIN;
    if (rate > float(ENGSND_RATE))
        rate = float(ENGSND_RATE);
    s->grain_rate = rate;
    s->grain_flag = 1;
    if (!t || t->rows < 1 || t->columns < 1)
        return;
    int32_t f, g, i, j;
    float u, tt;
    const SoundCell *cells = t->cells;
    const size_t cols = size_t(t->columns);
    // The keys are read from the first column and the first row, because the cells of one row
    // share a row key and those of one column share a column key.
    auto row_key = [&](int32_t r) { return cells[size_t(r) * cols].row_key; };
    auto column_key = [&](int32_t k) { return cells[k].column_key; };
    bracket(t->rows, row_key, d, &f, &g, &u);
    bracket(t->columns, column_key, load, &i, &j, &tt);
    const uint32_t n = s->grain_count;
    // The four weights add up to 1. With u = 0.25 and tt = 0.5 they are 0.375, 0.125, 0.375 and
    // 0.125. When both rows are the same, u is 1 and the F grains get weight 0, so a cell is not
    // counted twice. All four share n and rate and so run in step.
    start_grain(&s->grain[0], &cells[size_t(f) * cols + size_t(i)], (1 - u) * (1 - tt), n, rate);
    start_grain(&s->grain[1], &cells[size_t(g) * cols + size_t(i)], u * (1 - tt), n, rate);
    start_grain(&s->grain[2], &cells[size_t(f) * cols + size_t(j)], tt * (1 - u), n, rate);
    start_grain(&s->grain[3], &cells[size_t(g) * cols + size_t(j)], u * tt, n, rate);
}

void engsnd_free_voice(EngineSound *sound) {
    if (!sound || !sound->voice)
        return;
    kobl_snd_voice_free(sound->voice);
    // Clearing the pointer makes a second call harmless and makes engsnd_mix skip the slot.
    sound->voice = nullptr;
}

void engsnd_load(EngineSound *s, const Rider *rider, const char *name) {
    static uint8_t silence[ENGSND_RING];
    // 128 is the midpoint of unsigned 8-bit sound; the first byte shows whether the static buffer
    // has been filled.
    if (silence[0] != 128)
        std::memset(silence, 128, sizeof silence);
    engsnd_make_builtins();
    engsnd_free_voice(s);
    if (engsnd_state.device) {
        s->voice = kobl_snd_voice_new(engsnd_state.device, ENGSND_RING, silence, 0);
        if (s->voice) {
            kobl_snd_voice_set_loop(s->voice, 1);
            // The voice runs from here on but stays mute until place sets a volume.
            kobl_snd_voice_set_volume(s->voice, 0);
            kobl_snd_voice_play(s->voice);
        }
    }
    std::memset(s->ring, 0, sizeof s->ring);
    s->level = 0.0f;
    s->write_pos = ENGSND_START_WRITE;
    s->last_rpm = START_RPM;
    s->grain_clock = 0;
    s->grain_count = 0;
    s->grain_flag = 0;
    s->grain_rate = START_GRAIN_RATE;
    s->gain = 1.0f;
    const char *bike_class = rider ? rider_get_bike_class(rider) : nullptr;
    // A copy, so the ".braap" lines change this slot and not the built-in set; the grain table
    // itself stays shared.
    s->params = *engsnd_builtin(bike_class);
    if (rider) {
        static char names[BRAAP_NAMES_MAX][ENGSND_LINE_SIZE];
        int32_t n =
            engsnd_braap_names(braap_source(rider, name), bike_class, names, BRAAP_NAMES_MAX);
        // The first name that opens wins, and later, more general names are not tried.
        for (int32_t i = 0; i < n; i++) {
            Stream *in = fs_fopen(names[i], "rb");
            if (!in)
                continue;
            engsnd_read_braap(in, &s->params);
            fs_fclose(in);
            break;
        }
    }
    // A "scale" or "bias" line without numbers leaves a count of 0, which is replaced here by a
    // neutral single entry.
    if (s->params.scale_count <= 0) {
        s->params.scale[0] = 1.0f;
        s->params.scale_count = 1;
    }
    if (s->params.bias_count <= 0) {
        s->params.bias[0] = 0.0f;
        s->params.bias_count = 1;
    }
    const SoundCell *first = s->params.sound_table ? &s->params.sound_table->cells[0] : nullptr;
    // Weight 0 and step 0 keep the grains silent until the clock completes its first period.
    for (EngineGrain &g : s->grain)
        g = {first ? first->samples : nullptr, first ? first->sample_count : 0, 0.0f, 0, 0};
}

void engsnd_mix(const Rider *rider, EngineSound *sound, int32_t, float volume) {
    if (!rider || !sound || !sound->voice)
        return;
    // After engsnd_free_tables the slot has no table, so it is only placed until it is loaded
    // again.
    if (sound->params.sound_table)
        synthesise(rider, sound);
    place(rider, sound, volume);
}
