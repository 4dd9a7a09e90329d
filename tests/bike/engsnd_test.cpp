// Engine sound: the pipe's echo taps, the ".braap" names tried for a skin,
// the load and grain rules, the voice's writes, rate, volume and pan seen
// through a fake output that records every call, the sound heard through the
// platform's recording output (the real mixer, no device), and malformed
// ".braap", table and sample files as a table of errors.
#include "bike/engsnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/model.h"
#include "bike/rider.h"
#include "kobl/kobl.h"
#include "tests/bike/bike_fixture.h"
#include "tools/mkdata/mkdata.h"
#include "track/scene.h"

namespace {

// ---- echo taps ----

struct Tap {
    int32_t index;
    int32_t delay; // stored ENGSND_RING - samples
    float gain;
};

struct PipeCase {
    const char *what;
    float length, spread, gain;
    int32_t first, last;
    std::vector<Tap> want;
};

TEST(EngsndPipe, TapsFollowThePipeLengths) {
    // Delay = 2 x length / 1140.63 ft/s x 44100 Hz, truncated: 5 ft gives
    // 386.6 samples, 4.08 ft (5 - spread) 315.6, 1.75 ft 135.3.
    const PipeCase cases[] = {
        {"four-stroke built-in",
         5.0f,
         0.91820717f,
         -0.85f,
         0,
         15,
         {{0, 32768 - 386, -0.053125f},
          {7, 32768 - 354, -0.053125f},
          {15, 32768 - 315, -0.053125f}}},
        {"two-stroke built-in",
         1.75f,
         0.3f,
         -0.75f,
         0,
         15,
         {{0, 32768 - 135, -0.046875f}, {15, 32768 - 112, -0.046875f}}},
        {"only a length: 3 ft",
         3.0f,
         ENGSND_PIPE_SPREAD,
         ENGSND_PIPE_GAIN,
         0,
         15,
         {{0, 32768 - 231, -0.053125f}, {15, 32768 - 160, -0.053125f}}},
        // A last tap below the first becomes the first: one tap, whole gain.
        {"first 4, last 2", 2.0f, 0.5f, 1.0f, 4, 2, {{4, 32768 - 154, 1.0f}, {3, 0, 0}, {5, 0, 0}}},
        {"first clamped to 15", 2.0f, 0.5f, 1.0f, 40, 50, {{15, 32768 - 154, 1.0f}, {14, 0, 0}}},
        // Delays beyond the ring, or negative ones, stay inside it.
        {"very long pipe", 1.0e9f, 0.0f, 0.5f, 0, 0, {{0, 1, 0.5f}, {1, 0, 0}}},
        {"negative length", -3.0f, 1.0f, 0.5f, 0, 0, {{0, 32768, 0.5f}}},
    };
    for (const PipeCase &c : cases) {
        EngineParams p{};
        engsnd_set_pipe(&p, c.length, c.spread, c.gain, c.first, c.last);
        for (const Tap &t : c.want) {
            EXPECT_EQ(p.tap_delay[t.index], t.delay) << c.what << " tap " << t.index;
            EXPECT_FLOAT_EQ(p.tap_gain[t.index], t.gain) << c.what << " tap " << t.index;
        }
    }
}

// ---- ".braap" names ----

struct NamesCase {
    const char *name, *bike_class;
    std::vector<std::string> want;
};

TEST(EngsndNames, SkinNamesThenTheClassDefault) {
    const NamesCase cases[] = {
        {"@crf450-blue-stripes.png",
         "450f",
         {"@crf450-blue-stripes.braap", "@crf450-blue.braap", "@crf450.braap",
          "@default450f.braap"}},
        {"@bikes/crf450.png", "250f", {"@bikes/crf450.braap", "@default250f.braap"}},
        // A "-" or "." in a folder is not cut.
        {"@sk-ins/crf450.png", "250", {"@sk-ins/crf450.braap", "@default250.braap"}},
        {"@a.b/noext", "125", {"@default125.braap"}},
        {nullptr, "50", {"@default50.braap"}},
        {"@yz125-red.png", "999", {"@yz125-red.braap", "@yz125.braap"}},
        {nullptr, nullptr, {}},
    };
    for (const NamesCase &c : cases) {
        char out[8][ENGSND_LINE_SIZE];
        int32_t n = engsnd_braap_names(c.name, c.bike_class, out, 8);
        std::vector<std::string> got(out, out + n);
        EXPECT_EQ(got, c.want) << (c.name ? c.name : "(none)");
    }
}

// ---- load and grain rules ----

TEST(EngsndRules, LoadOfTorque) {
    struct Case {
        float low, high, torque, load;
    } cases[] = {
        {-2.5f, 2.5f, 0.0f, 0.5f},
        {-2.5f, 2.5f, 1.25f, 0.75f},
        {-2.5f, 2.5f, 30.0f, 1.0f},
        {-2.5f, 2.5f, -9.0f, 0.0f},
        {3.0f, 3.0f, 3.0f, 1.0f},
        {3.0f, 3.0f, 2.9f, 0.0f},
        // An upside-down range: full load at or above hightorque, else none.
        {5.0f, 1.0f, 4.0f, 1.0f},
        {5.0f, 1.0f, 0.5f, 0.0f},
        {5.0f, 1.0f, NAN, 0.0f},
    };
    for (const Case &c : cases) {
        EngineParams p{};
        p.lowtorque = c.low;
        p.hightorque = c.high;
        EXPECT_FLOAT_EQ(engsnd_load_of_torque(&p, c.torque), c.load)
            << c.low << ".." << c.high << " at " << c.torque;
    }
}

// ---- a fake output whose voices record every call ----

struct FakeVoice {
    KoblVoice head;
    std::vector<uint8_t> samples;
    int32_t rate = -1, volume = -1, pan = -99999, loop = 0, plays = 0;
    int32_t position = 0;
    std::vector<std::pair<int32_t, int32_t>> writes; // (offset, bytes)
};

struct FakeOutput {
    KoblSoundDevice head;
    int32_t made = 0;   // voices made
    int32_t rate_0 = 0; // of them made at the output's rate
    FakeVoice *last = nullptr;
};
FakeOutput fake_output;

FakeVoice *fake(KoblVoice *v) {
    return reinterpret_cast<FakeVoice *>(v);
}

extern const KoblSoundDriver FAKE_DRIVER;

const KoblSoundDriver FAKE_DRIVER = {
    "fake",
    [](KoblWindow *) -> KoblSoundDevice * { return nullptr; },
    [](KoblWindow *, int32_t, int32_t) -> KoblSoundDevice * { return nullptr; },
    [](KoblSoundDevice *) {},
    [](KoblSoundDevice *) { return 1; },
    [](KoblSoundDevice *) -> const uint8_t * { return nullptr; },
    [](KoblSoundDevice *d, int32_t bytes, const void *data, int32_t rate) -> KoblVoice * {
        FakeOutput *o = reinterpret_cast<FakeOutput *>(d);
        FakeVoice *v = new FakeVoice;
        v->head.driver = &FAKE_DRIVER;
        const uint8_t *b = static_cast<const uint8_t *>(data);
        v->samples.assign(b, b + bytes);
        o->made++;
        o->rate_0 += rate == 0;
        o->last = v;
        return &v->head;
    },
    [](KoblVoice *) -> KoblVoice * { return nullptr; },
    [](KoblVoice *v) {
        if (fake_output.last == fake(v))
            fake_output.last = nullptr;
        delete fake(v);
    },
    [](KoblVoice *v) { return ++fake(v)->plays, 1; },
    [](KoblVoice *) { return 1; },
    [](KoblVoice *v, int32_t hz) { return fake(v)->rate = hz, 1; },
    [](KoblVoice *v, int32_t volume) { return fake(v)->volume = volume, 1; },
    [](KoblVoice *v, int32_t pan) { return fake(v)->pan = pan, 1; },
    [](KoblVoice *v, int on) { return fake(v)->loop = on, 1; },
    [](KoblVoice *v) { return fake(v)->position; },
    [](KoblVoice *v, int32_t bytes, const void *data, int32_t offset) {
        FakeVoice *f = fake(v);
        f->writes.push_back({offset, bytes});
        const uint8_t *b = static_cast<const uint8_t *>(data);
        for (int32_t i = 0; i < bytes; i++)
            f->samples[size_t((offset + i) & ENGSND_RING_MASK)] = b[i];
        return 1;
    },
};

class EngsndData : public bike_fixture::WorldWithData {
  protected:
    void SetUp() override {
        WorldWithData::SetUp();
        data = root + "/data/";
        con_clear();
        for (float &v : camera_pos)
            v = 0.0f;
        for (float &v : listener_velocity)
            v = 0.0f;
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(camera_matrix, identity, sizeof camera_matrix);
    }
    void TearDown() override {
        for (EngineSound &s : engine_sounds)
            engsnd_free_voice(&s);
        engsnd_set_device(nullptr);
        kobl_snd_close(device);
        device = nullptr;
        engsnd_free_tables();
        for (Rider *r : riders)
            rider_free(r);
        riders.clear();
        WorldWithData::TearDown();
    }
    // The fake output; the voice engsnd_load makes is fake_output.last.
    void open_fake() {
        fake_output = FakeOutput{};
        device = kobl_snd_open_driver(&FAKE_DRIVER, &fake_output.head);
        ASSERT_NE(device, nullptr);
        engsnd_set_device(device);
    }
    // The recording output of the game: 690 stereo frames a tick at 88320 Hz.
    void open_output() {
        device = kobl_snd_open_readback(nullptr, 88320, 690);
        ASSERT_NE(device, nullptr);
        engsnd_set_device(device);
    }
    // frames engine-sound frames of the sound, each followed by ticks
    // recorded blocks; the left and right samples (-128..127) of the
    // blocks after the first skip frames.
    void listen(Rider *r, EngineSound *s, float volume, int32_t frames, int32_t skip,
                std::vector<int> *left, std::vector<int> *right) {
        for (int32_t f = 0; f < frames; f++) {
            engsnd_mix(r, s, 0, volume);
            for (int32_t t = 0; t < 4; t++) {
                const uint8_t *b = kobl_snd_mix_block(device);
                ASSERT_NE(b, nullptr);
                for (int32_t i = 0; f >= skip && i < 690; i++) {
                    left->push_back(int(b[2 * i]) - 128);
                    right->push_back(int(b[2 * i + 1]) - 128);
                }
            }
        }
    }
    // Raw 16-bit samples: n values of v.
    void write_samples(const std::string &name, int32_t n, int16_t v) {
        std::vector<uint8_t> b;
        for (int32_t i = 0; i < n; i++) {
            b.push_back(uint8_t(uint16_t(v) & 0xff));
            b.push_back(uint8_t(uint16_t(v) >> 8));
        }
        ASSERT_TRUE(mkdata_write_file(data + name, b));
    }
    void write_text(const std::string &name, const std::string &text) {
        ASSERT_TRUE(mkdata_write_text(data + name, text));
        fs_reset();
    }
    SoundTable *table_of(const std::string &text, const char *name = "@t.table") {
        Stream *in = fs_open_memory(text.data(), text.size(), 0);
        SoundTable *t = engsnd_read_table(in, name);
        fs_fclose(in);
        return t;
    }
    void braap_of(const std::string &text, EngineParams *p) {
        Stream *in = fs_open_memory(text.data(), text.size(), 0);
        engsnd_read_braap(in, p);
        fs_fclose(in);
    }
    Rider *rider(const char *bike = "crf450(2011)") {
        Rider *r = rider_create(bike, 0, "1", nullptr, nullptr, nullptr, nullptr);
        riders.push_back(r);
        return r;
    }
    void place(Rider *r, float x, float y, float z, float vx = 0, float vy = 0, float vz = 0) {
        dBodySetPosition(rider_get_frame_body(r), x, y, z);
        dBodySetLinearVel(rider_get_frame_body(r), vx, vy, vz);
    }
    std::string data;
    std::vector<Rider *> riders;
    KoblSoundDevice *device = nullptr;
};

double rms(const std::vector<int> &x) {
    double sum = 0.0;
    for (int v : x)
        sum += double(v) * v;
    return x.empty() ? 0.0 : std::sqrt(sum / double(x.size()));
}

// The strongest frequency of x (sampled at rate) between lo and hi Hz, in
// steps of step Hz (Goertzel).
double dominant_hz(const std::vector<int> &x, double rate, double lo, double hi, double step) {
    double best = 0.0, best_power = -1.0;
    for (double f = lo; f <= hi; f += step) {
        double w = 2.0 * std::cos(2.0 * M_PI * f / rate), s1 = 0.0, s2 = 0.0;
        for (int v : x) {
            double s0 = v + w * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        double power = s1 * s1 + s2 * s2 - w * s1 * s2;
        if (power > best_power) {
            best_power = power;
            best = f;
        }
    }
    return best;
}

TEST_F(EngsndData, GrainRateFollowsTheEngineDownToItsMinimum) {
    // Four-stroke built-in: 0.5 firings per rev, minrpm 1000.
    EngineSound &s = engine_sounds[0];
    engsnd_load(&s, nullptr, nullptr);
    EXPECT_FLOAT_EQ(s.params.firings_per_rev, 0.5f);
    engsnd_start_grains(&s, 1200.0f, 0.0f);
    EXPECT_FLOAT_EQ(s.grain_rate, 10.0f);
    engsnd_start_grains(&s, 300.0f, 0.0f); // picked as 1000 rpm
    EXPECT_NEAR(s.grain_rate, 1000.0f * 0.5f / 60.0f, 1e-4);
    // A ".braap" whose minrpm allows 300 rpm: 2.5 grains a second would be
    // too few, the rate stays at 5.
    braap_of("minrpm 200\n", &s.params);
    engsnd_start_grains(&s, 300.0f, 0.0f);
    EXPECT_FLOAT_EQ(s.grain_rate, ENGSND_GRAIN_RATE_MIN);
    engsnd_start_grains(&s, 6000.0f, 0.0f);
    EXPECT_FLOAT_EQ(s.grain_rate, 50.0f);
    // Two-stroke: one firing per rev.
    engsnd_load(&s, rider("cr125"), nullptr);
    engsnd_start_grains(&s, 6000.0f, 0.0f);
    EXPECT_FLOAT_EQ(s.grain_rate, 100.0f);
}

TEST_F(EngsndData, GrainsPickCellsByRpmAndLoad) {
    write_samples("a.raw", 400, 1000);
    write_samples("b.raw", 400, 2000);
    write_samples("c.raw", 400, 3000);
    fs_reset();
    // Rows 1000, 3000, 5000 rpm; loads 0 and 1; the middle row remapped.
    SoundTable *t = table_of("SOUNDTABLE 3 2\n1000\n3000\n5000\n0\n1\n"
                             "-1 4 @a.raw\n-1 4 @b.raw\n"
                             "3 -1 4 @b.raw\n6 -1 4 @c.raw\n"
                             "-1 4 @c.raw\n-1 2 @a.raw\n");
    ASSERT_NE(t, nullptr);
    EngineSound &s = engine_sounds[1];
    engsnd_load(&s, nullptr, nullptr);
    s.params.sound_table = t;
    s.params.minrpm = 0.0f;
    struct Case {
        float rpm, load;
        int32_t row0, row1, col0, col1; // cells of grains 0 and 3
        float u, t;
    } cases[] = {
        {500, 0.0f, 0, 0, 0, 1, 1.0f, 0.0f},  // below the first key: first row alone
        {9000, 1.0f, 2, 2, 1, 1, 1.0f, 1.0f}, // above the last key: last row alone
        {2000, 0.25f, 0, 1, 0, 1, 0.5f, 0.25f},
        {3000, 0.5f, 1, 2, 0, 1, 0.0f, 0.5f},
    };
    for (const Case &c : cases) {
        engsnd_start_grains(&s, c.rpm, c.load);
        const SoundCell *cells = t->cells;
        EXPECT_EQ(s.grain[0].samples, cells[c.row0 * 2 + c.col0].samples) << c.rpm;
        EXPECT_EQ(s.grain[3].samples, cells[c.row1 * 2 + c.col1].samples) << c.rpm;
        EXPECT_FLOAT_EQ(s.grain[0].weight, (1 - c.u) * (1 - c.t)) << c.rpm;
        EXPECT_FLOAT_EQ(s.grain[1].weight, c.u * (1 - c.t)) << c.rpm;
        EXPECT_FLOAT_EQ(s.grain[2].weight, c.t * (1 - c.u)) << c.rpm;
        EXPECT_FLOAT_EQ(s.grain[3].weight, c.u * c.t) << c.rpm;
    }
    // Grain set n starts at segment n mod 4 of 100 samples; the remap of the
    // middle row sends every set to segment 3 (row 1, load 0) and 6 mod 4 = 2.
    s.grain_count = 4;                      // the next set is number 5
    engsnd_start_grains(&s, 3000.0f, 0.0f); // 3000 rpm: 25 grains a second
    EXPECT_EQ(s.grain[0].phase, 300u << ENGSND_PHASE_BITS);
    EXPECT_EQ(s.grain[2].phase, 200u << ENGSND_PHASE_BITS);
    EXPECT_EQ(s.grain[1].phase, 100u << ENGSND_PHASE_BITS); // row 2, segment 5 mod 4
    // One segment of 100 samples over 44100 / 25 samples.
    EXPECT_EQ(s.grain[0].step, uint32_t(25.0 / 44100.0 * 100.0 * 1024.0));
    s.params.sound_table = nullptr;
    engsnd_free_table(t);
}

TEST_F(EngsndData, BraapOfASkinOrOfTheClass) {
    write_text("crf450-red.png", "x");
    write_text("crf450.braap", "minrpm 321\n");
    write_text("other.braap", "minrpm 555\n");
    write_text("default450f.braap", "minrpm 654\n");
    write_text("default125.braap", "minrpm 125\n");
    Rider *r = rider();
    EngineSound &s = engine_sounds[2];
    struct Case {
        const Rider *rider;
        const char *name;
        float minrpm;
    } cases[] = {
        // A known skin of the bike, then its base name with ".braap".
        {r, "@crf450-red.png", 321.0f},
        // Not one of this bike's skins: the class default.
        {r, "@other-red.png", 654.0f},
        {r, "@crf450-blue.png", 654.0f},
        {r, "@../crf450-red.png", 654.0f},
        {r, nullptr, 654.0f},
        {rider("cr125"), nullptr, 125.0f},
        {nullptr, "@crf450-red.png", 1000.0f}, // no rider: the four-stroke set
    };
    for (const Case &c : cases) {
        engsnd_load(&s, c.rider, c.name);
        EXPECT_FLOAT_EQ(s.params.minrpm, c.minrpm) << (c.name ? c.name : "(none)");
    }
    // A file without "pipe" line has no echo.
    engsnd_load(&s, r, "@crf450-red.png");
    for (float g : s.params.tap_gain)
        EXPECT_EQ(g, 0.0f);
}

TEST_F(EngsndData, GeneratedSoundsReadAndDiffer) {
    ASSERT_TRUE(mkdata_gen_sound(data));
    fs_reset();
    EngineSound &four = engine_sounds[3], &two = engine_sounds[4];
    engsnd_load(&four, rider("crf450(2011)"), nullptr);
    engsnd_load(&two, rider("cr125"), nullptr);
    EXPECT_EQ(con_line(1)[0], 0) << con_line(1);
    ASSERT_NE(four.params.sound_table, nullptr);
    ASSERT_NE(two.params.sound_table, nullptr);
    EXPECT_STREQ(four.params.sound_table->name, "@sounds/four_stroke.table");
    EXPECT_STREQ(two.params.sound_table->name, "@sounds/two_stroke.table");
    EXPECT_GT(four.params.sound_table->rows, 1);
    EXPECT_NE(four.params.tap_gain[0], 0.0f);
    EXPECT_FLOAT_EQ(four.params.firings_per_rev, 0.5f);
    EXPECT_FLOAT_EQ(two.params.firings_per_rev, 1.0f);
}

// ---- synthesis and placement through the recording output ----

TEST_F(EngsndData, LoadingMakesOneLoopingSilentVoice) {
    open_fake();
    Rider *r = rider();
    EngineSound &s = engine_sounds[0];
    engsnd_load(&s, r, nullptr);
    FakeVoice *v = fake_output.last;
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(fake_output.made, 1);
    EXPECT_EQ(fake_output.rate_0, 1);
    EXPECT_EQ(v->samples, std::vector<uint8_t>(ENGSND_RING, 128));
    EXPECT_EQ(v->loop, 1);
    EXPECT_EQ(v->volume, 0);
    EXPECT_EQ(v->plays, 1);
    // Loading again replaces the voice; freeing it clears the slot.
    engsnd_load(&s, r, nullptr);
    EXPECT_EQ(fake_output.made, 2);
    EXPECT_EQ(&fake_output.last->head, s.voice);
    engsnd_free_voice(&s);
    EXPECT_EQ(s.voice, nullptr);
    EXPECT_EQ(fake_output.last, nullptr);
    // Without an output there is no voice and mixing does nothing.
    engsnd_set_device(nullptr);
    engsnd_load(&s, r, nullptr);
    EXPECT_EQ(s.voice, nullptr);
    engsnd_mix(r, &s, 0, 1.0f);
    EXPECT_EQ(s.write_pos, ENGSND_START_WRITE);
}

TEST_F(EngsndData, WritesFollowThePlayPosition) {
    open_fake();
    Rider *r = rider();
    place(r, 0, 0, -1);
    EngineSound &s = engine_sounds[0];
    engsnd_load(&s, r, nullptr);
    FakeVoice *v = fake_output.last;
    struct Step {
        int32_t position;
        int32_t offset, bytes; // the write, bytes 0 for none
    } steps[] = {
        {0, 11025, 8820},     // at most 8820 at once
        {10000, 19845, 8820}, // still catching up
        {10000, 28665, 8820}, // wraps at the ring's end
        {10000, 4717, 8820},  // ...
        {10000, 13537, 873},  // 4410 ahead of 10000
        {10000, 0, 0},        // 4410 behind the writing: nothing
        {10001, 14410, 1},    {32767, 14411, 8820}, {100, 23231, 8820}, // the play position wrapped
        {100, 32051, 5227},
    };
    for (const Step &st : steps) {
        v->writes.clear();
        v->position = st.position;
        engsnd_mix(r, &s, 0, 1.0f);
        if (st.bytes == 0) {
            EXPECT_TRUE(v->writes.empty()) << st.position;
            continue;
        }
        ASSERT_EQ(v->writes.size(), 1u) << st.position;
        EXPECT_EQ(v->writes[0].first, st.offset) << st.position;
        EXPECT_EQ(v->writes[0].second, st.bytes) << st.position;
        if (&st == &steps[0]) {
            // The first 4410 samples come before the first grain: the
            // synthesis's silence, byte 127; the grains follow.
            EXPECT_EQ(v->samples[11025], 127);
            EXPECT_EQ(v->samples[11025 + 4409], 127);
            bool sounding = false;
            for (int32_t i = 11025 + 4410; i < 11025 + 8820; i++)
                sounding |= v->samples[size_t(i)] != 127;
            EXPECT_TRUE(sounding);
        }
    }
}

TEST_F(EngsndData, PlacementSetsRateVolumeAndPan) {
    open_fake();
    Rider *r = rider();
    EngineSound &s = engine_sounds[0];
    engsnd_load(&s, r, nullptr);
    FakeVoice *v = fake_output.last;
    const float c = ENGSND_SOUND_SPEED;
    struct Case {
        const char *what;
        float x, y, z, vx, vz; // bike position and velocity; camera at 0, right axis +x
        float listener_vx, volume, gain;
        int32_t rate, vol, pan;
    } cases[] = {
        {"1 ft ahead", 0, 0, -1, 0, 0, 0, 1, 1, 44100, 0x7FFF, 0},
        {"49 ft ahead: half", 0, 0, -49, 0, 0, 0, 1, 1, 44100, 0x3FFF, 0},
        {"97 ft ahead: a third", 0, 0, -97, 0, 0, 0, 1, 1, 44100, 0x2AAA, 0},
        {"to the right", 20, 0, 0, 0, 0, 0, 1, 1, 44100, int32_t(0x7FFF / (19.0f / 48 + 1)),
         0x7FFF},
        {"to the left", -20, 0, 0, 0, 0, 0, 1, 1, 44100, int32_t(0x7FFF / (19.0f / 48 + 1)),
         -0x7FFF},
        {"above: centred", 0, 30, 0, 0, 0, 0, 1, 1, 44100, int32_t(0x7FFF / (29.0f / 48 + 1)), 0},
        {"at the camera", 0, 0, 0.01f, 0, 0, 0, 1, 1, 44100, 0x7FFF, 0},
        {"half volume", 0, 0, -1, 0, 0, 0, 0.5f, 1, 44100, 0x3FFF, 0},
        {"gain 0", 0, 0, -1, 0, 0, 0, 1, 0, 44100, 0, 0},
        // Approaching at 100 ft/s: 44100 / (1 - 100 / c).
        {"approaching", 0, 0, -10, 0, 100, 0, 1, 1, int32_t(44100.0f / (1 - 100 / c)),
         int32_t(0x7FFF / (9.0f / 48 + 1)), 0},
        {"leaving", 0, 0, -10, 0, -100, 0, 1, 1, int32_t(44100.0f / (1 + 100 / c)),
         int32_t(0x7FFF / (9.0f / 48 + 1)), 0},
        // Faster than sound towards the camera: the factor 0.125.
        {"outrunning its sound", 0, 0, -10, 0, 2 * c, 0, 1, 1, 5512,
         int32_t(0x7FFF / (9.0f / 48 + 1)), 0},
        {"listener moving", 10, 0, 0, 0, 0, 200, 1, 1, int32_t(44100.0f * (1 + 200 / c)),
         int32_t(0x7FFF / (9.0f / 48 + 1)), 0x7FFF},
    };
    for (const Case &k : cases) {
        place(r, k.x, k.y, k.z, k.vx, 0, k.vz);
        listener_velocity[0] = k.listener_vx;
        s.gain = k.gain;
        engsnd_mix(r, &s, 0, k.volume);
        EXPECT_NEAR(v->rate, k.rate, 1) << k.what;
        EXPECT_NEAR(v->volume, k.vol, 1) << k.what;
        EXPECT_NEAR(v->pan, k.pan, 1) << k.what;
    }
}

TEST_F(EngsndData, VoiceIsWrittenAFixedDistanceAheadOfPlaying) {
    open_output();
    Rider *r = rider();
    place(r, 0, 0, -1);
    EngineSound &s = engine_sounds[0];
    engsnd_load(&s, r, nullptr);
    ASSERT_NE(s.voice, nullptr);
    // Silent and looping until the first placement: every byte is 128.
    const uint8_t *b = kobl_snd_mix_block(device);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(b), 1380), std::string(1380, char(128)));
    int32_t pos = kobl_snd_voice_position(s.voice);
    // From the start position 11025 at most 8820 samples are made at once.
    EXPECT_EQ(s.write_pos, ENGSND_START_WRITE);
    engsnd_mix(r, &s, 0, 1.0f);
    EXPECT_EQ(s.write_pos, ENGSND_START_WRITE + ENGSND_BATCH_MAX);
    // Play position 4410 samples behind the writing: nothing to make; one
    // sample further, one sample.
    for (int32_t i = 0; i < 3; i++)
        kobl_snd_mix_block(device);
    pos = kobl_snd_voice_position(s.voice);
    s.write_pos = (pos + ENGSND_AHEAD) & ENGSND_RING_MASK;
    engsnd_mix(r, &s, 0, 1.0f);
    EXPECT_EQ(s.write_pos, (pos + ENGSND_AHEAD) & ENGSND_RING_MASK);
    s.write_pos = (pos + ENGSND_AHEAD - 1) & ENGSND_RING_MASK;
    engsnd_mix(r, &s, 0, 1.0f);
    EXPECT_EQ(s.write_pos, (pos + ENGSND_AHEAD) & ENGSND_RING_MASK);
}

TEST_F(EngsndData, GrainsFireAtTheEngineRate) {
    open_output();
    Rider *r = rider();
    EngineSound &s = engine_sounds[0];
    engsnd_load(&s, r, nullptr);
    s.params = *engsnd_builtin("450f"); // no ".braap" curves: every grain at the engine's rpm
    r->engine_speed = 1200.0f / RPHYS_RPM_PER_RADS;
    s.last_rpm = 1200.0f;
    // 10 grains a second from the start (the clock counts 3804 a sample
    // towards 2^24): the first set at sample 4411 of the 8820 made at once,
    // the next 4410 samples later, at the first sample of the next call.
    engsnd_mix(r, &s, 0, 1.0f);
    EXPECT_EQ(s.grain_count, 1u);
    EXPECT_FLOAT_EQ(s.grain_rate, 10.0f);
    EXPECT_EQ(s.grain_clock, 2228u + 4409u * 3804u);
    kobl_snd_mix_block(device);
    s.write_pos = (kobl_snd_voice_position(s.voice) + ENGSND_AHEAD - 1) & ENGSND_RING_MASK;
    engsnd_mix(r, &s, 0, 1.0f);
    EXPECT_EQ(s.grain_count, 2u);
}

TEST_F(EngsndData, VolumeHalvesAt49Feet) {
    open_output();
    Rider *r = rider();
    r->engine_speed = 6000.0f / RPHYS_RPM_PER_RADS;
    rider_set_throttle(r, 1.0f);
    EngineSound &s = engine_sounds[0];
    double level[2];
    const float dist[2] = {1.0f, 49.0f};
    for (int k = 0; k < 2; k++) {
        // Straight ahead of the camera (which looks down -z): centred.
        place(r, 0, 0, -dist[k]);
        engsnd_load(&s, r, nullptr);
        std::vector<int> left, right;
        listen(r, &s, 1.0f, 40, 16, &left, &right);
        level[k] = rms(left);
        EXPECT_NEAR(rms(right), level[k], 0.05 * level[k] + 0.5) << dist[k];
    }
    RecordProperty("levels", std::to_string(level[0]) + " " + std::to_string(level[1]));
    EXPECT_GT(level[0], 5.0);
    // The mixer has 32 levels a side: 15 at full volume centred, 7 at half.
    EXPECT_NEAR(level[1] / level[0], 0.5, 0.07) << level[0] << " " << level[1];
    // Volume 0 (or a demo rider without frames) is silence.
    s.gain = 0.0f;
    std::vector<int> left, right;
    listen(r, &s, 1.0f, 10, 4, &left, &right);
    EXPECT_EQ(rms(left) + rms(right), 0.0);
}

TEST_F(EngsndData, ABikeToOneSideIsLouderOnThatSide) {
    open_output();
    Rider *r = rider();
    r->engine_speed = 6000.0f / RPHYS_RPM_PER_RADS;
    rider_set_throttle(r, 1.0f);
    EngineSound &s = engine_sounds[0];
    // The camera's right axis is +x; a quarter turn about y makes it -z.
    struct Case {
        float matrix[9];
        float x, z;
        bool louder_right;
    } cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 10, 0, true},
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, -10, 0, false},
        {{0, 0, 1, 0, 1, 0, -1, 0, 0}, 0, -10, true},
        {{0, 0, 1, 0, 1, 0, -1, 0, 0}, 0, 10, false},
    };
    for (const Case &c : cases) {
        std::memcpy(camera_matrix, c.matrix, sizeof camera_matrix);
        place(r, c.x, 0, c.z);
        engsnd_load(&s, r, nullptr);
        std::vector<int> left, right;
        listen(r, &s, 1.0f, 40, 16, &left, &right);
        double near = c.louder_right ? rms(right) : rms(left);
        double far = c.louder_right ? rms(left) : rms(right);
        EXPECT_GT(near, 3.0) << c.x << " " << c.z;
        // Fully to one side: the other side is silent.
        EXPECT_LT(far, 0.05 * near) << c.x << " " << c.z;
    }
}

TEST_F(EngsndData, PitchFollowsTheEngine) {
    ASSERT_TRUE(mkdata_gen_sound(data));
    fs_reset();
    open_output();
    const char *bikes[] = {"crf450(2011)", "cr125"};
    double hz[2][2];
    uint32_t grains[2] = {};
    for (int b = 0; b < 2; b++) {
        Rider *r = rider(bikes[b]);
        place(r, 0, 0, -5);
        rider_set_throttle(r, 1.0f);
        EngineSound &s = engine_sounds[b];
        const float rpms[2] = {3000.0f, 9000.0f};
        for (int k = 0; k < 2; k++) {
            r->engine_speed = rpms[k] / RPHYS_RPM_PER_RADS;
            engsnd_load(&s, r, nullptr);
            std::vector<int> left, right;
            listen(r, &s, 1.0f, 48, 16, &left, &right);
            hz[b][k] = dominant_hz(left, 88320.0, 20.0, 1200.0, 2.0);
            grains[b] = s.grain_count;
        }
        RecordProperty(std::string(bikes[b]) + "_hz",
                       std::to_string(hz[b][0]) + " " + std::to_string(hz[b][1]));
        EXPECT_GT(hz[b][1], 1.5 * hz[b][0]) << bikes[b] << " " << hz[b][0] << " " << hz[b][1];
    }
    // At the same engine speed (9000 rpm) the two-stroke fires twice as
    // often: once a revolution against every other one (its ".braap" adds
    // 400 rpm and a few per cent).
    RecordProperty("grains", std::to_string(grains[0]) + " " + std::to_string(grains[1]));
    EXPECT_NEAR(double(grains[1]) / grains[0], 2.0 * 9400 / 9000, 0.2);
}

// ---- malformed files ----

struct ErrorCase {
    const char *what;
    const char *text;
    const char *message; // the last message line, "" for none
};

TEST_F(EngsndData, MalformedTablesAreRejectedWithAMessage) {
    write_samples("s.raw", 100, 5000);
    write_samples("one.raw", 1, 5000);
    write_text("empty.raw", "");
    write_text("odd.raw", "abc"); // one sample, the odd byte dropped
    std::vector<uint8_t> big(size_t(ENGSND_SAMPLES_MAX) * 2 + 2, 0);
    ASSERT_TRUE(mkdata_write_file(data + "big.raw", big));
    fs_reset();
    const ErrorCase cases[] = {
        {"no header", "TABLE 1 1\n0\n0\n-1 1 @s.raw\n", ""},
        {"no rows", "SOUNDTABLE 0 1\n0\n-1 1 @s.raw\n", ""},
        {"no columns", "SOUNDTABLE 1 0\n0\n-1 1 @s.raw\n", ""},
        {"one count", "SOUNDTABLE 2\n", ""},
        {"too many cells", "SOUNDTABLE 1000 1000\n", ""},
        {"negative size", "SOUNDTABLE -5 2\n", ""},
        {"keys cut short", "SOUNDTABLE 2 2\n0\n1000\n0\n", ""},
        {"key not a number", "SOUNDTABLE 1 1\nfast\n0\n-1 1 @s.raw\n", ""},
        {"remap not a number", "SOUNDTABLE 1 1\n0\n0\n3 x -1 1 @s.raw\n", "(0, 0) Bad remap entry"},
        {"remap without end", "SOUNDTABLE 1 1\n0\n0\n3 4\n", "(0, 0) Bad remap entry"},
        {"second cell's remap", "SOUNDTABLE 1 2\n0\n0\n1\n-1 1 @s.raw\n2.5 -1 1 @s.raw\n",
         "(0, 1) Bad remap entry"},
        {"missing sample file", "SOUNDTABLE 1 1\n0\n0\n-1 1 @nosuch.raw\n",
         "(0, 0) Error reading '@nosuch.raw'"},
        {"empty sample file", "SOUNDTABLE 1 1\n0\n0\n-1 1 @empty.raw\n",
         "(0, 0) Error reading '@empty.raw'"},
        {"sample file too long", "SOUNDTABLE 1 1\n0\n0\n-1 1 @big.raw\n",
         "(0, 0) Error reading '@big.raw'"},
        {"fewer samples than segments", "SOUNDTABLE 1 1\n0\n0\n-1 101 @s.raw\n",
         "(0, 0) Error reading '@s.raw'"},
        {"no segment", "SOUNDTABLE 1 1\n0\n0\n-1 0.5 @s.raw\n", "(0, 0) Error reading '@s.raw'"},
        {"segments not a number", "SOUNDTABLE 1 1\n0\n0\n-1 many @s.raw\n", ""},
        {"huge segment count", "SOUNDTABLE 1 1\n0\n0\n-1 1e30 @s.raw\n",
         "(0, 0) Error reading '@s.raw'"},
        {"a path outside the data", "SOUNDTABLE 1 1\n0\n0\n-1 1 @../s.raw\n",
         "(0, 0) Error reading '@../s.raw'"},
        {"a plain path", "SOUNDTABLE 1 1\n0\n0\n-1 1 /etc/passwd\n",
         "(0, 0) Error reading '/etc/passwd'"},
        {"no sample name", "SOUNDTABLE 1 1\n0\n0\n-1 1\n", ""},
    };
    for (const ErrorCase &c : cases) {
        con_clear();
        SoundTable *t = table_of(c.text);
        EXPECT_EQ(t, nullptr) << c.what;
        engsnd_free_table(t);
        EXPECT_STREQ(con_line(1), c.message) << c.what;
    }
    // The edges that do read: 100 samples in 100 segments, one sample from
    // a file of three bytes, remap entries reduced modulo the segments.
    SoundTable *t = table_of("SOUNDTABLE 1 2\n0\n0 1\n-7 205 -1 100 @s.raw\n-1 1 @odd.raw\n");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->cells[0].segment_count, 100);
    ASSERT_EQ(t->cells[0].remap_count, 2);
    EXPECT_EQ(t->cells[0].remap[0], 93);
    EXPECT_EQ(t->cells[0].remap[1], 5);
    EXPECT_EQ(t->cells[1].sample_count, 1);
    EXPECT_FLOAT_EQ(t->cells[0].samples[0], 5000.0f / 32768.0f);
    engsnd_free_table(t);
}

TEST_F(EngsndData, MalformedBraapLinesKeepWhatTheyCannotSet) {
    write_samples("s.raw", 100, 5000);
    write_text("good.table", "SOUNDTABLE 1 1\n0\n0\n-1 1 @s.raw\n");
    write_text("bad.table", "SOUNDTABLE 1 1\n0\n0\n-1 1 @nosuch.raw\n");
    std::string many = "bias";
    for (int i = 0; i < 150; i++)
        many += " " + std::to_string(i);
    struct Case {
        const char *what;
        std::string text;
        const char *message;
        float minrpm;
        int32_t bias_count;
        const char *table; // name of the table afterwards
    } cases[] = {
        {"missing table", "soundtable @nosuch.table\n", "Error reading '@nosuch.table'", 1000, 1,
         "default_four_stroke"},
        {"table with a missing sample", "soundtable @bad.table\n", "Error reading '@bad.table'",
         1000, 1, "default_four_stroke"},
        {"table outside the data", "soundtable  @../good.table \n",
         "Error reading '@../good.table'", 1000, 1, "default_four_stroke"},
        {"a good table, blanks trimmed", "soundtable   @good.table  \n", "", 1000, 1,
         "@good.table"},
        {"a built-in table by name", "soundtable default_two_stroke\n", "", 1000, 1,
         "default_two_stroke"},
        {"numbers that are not", "minrpm fast\nbias x\n", "", 1000, 0, "default_four_stroke"},
        {"comments", "minrpm 500 # not 600\n# minrpm 700\n", "", 500, 1, "default_four_stroke"},
        {"a longer word", "minrpmx 5\nbiased 1 2\n", "", 1000, 1, "default_four_stroke"},
        {"over a hundred numbers", many + "\n", "", 1000, ENGSND_CURVE_MAX, "default_four_stroke"},
        {"an over-long line", "scale" + std::string(5000, ' ') + "2\nminrpm 777\n", "", 777, 1,
         "default_four_stroke"},
        {"binary junk", std::string("\x01\xff\n\0\nminrpm 5\n", 14), "", 5, 1,
         "default_four_stroke"},
    };
    for (const Case &c : cases) {
        con_clear();
        EngineParams p = *engsnd_builtin(nullptr);
        braap_of(c.text, &p);
        EXPECT_STREQ(con_line(1), c.message) << c.what;
        EXPECT_FLOAT_EQ(p.minrpm, c.minrpm) << c.what;
        EXPECT_EQ(p.bias_count, c.bias_count) << c.what;
        ASSERT_NE(p.sound_table, nullptr) << c.what;
        EXPECT_STREQ(p.sound_table->name, c.table) << c.what;
    }
    // The inner message comes first, then the table's.
    con_clear();
    EngineParams p = *engsnd_builtin(nullptr);
    braap_of("soundtable @bad.table\n", &p);
    EXPECT_STREQ(con_line(2), "(0, 0) Error reading '@nosuch.raw'");
    // An empty "bias" or "scale" line becomes {0} and {1} at loading.
    write_text("default450f.braap", "bias\nscale\npipe 3\n");
    EngineSound &s = engine_sounds[5];
    engsnd_load(&s, rider(), nullptr);
    EXPECT_EQ(s.params.bias_count, 1);
    EXPECT_EQ(s.params.bias[0], 0.0f);
    EXPECT_EQ(s.params.scale_count, 1);
    EXPECT_EQ(s.params.scale[0], 1.0f);
    EXPECT_EQ(s.params.tap_delay[0], 32768 - 231); // "pipe 3": length 3, the rest defaults
    EXPECT_FLOAT_EQ(s.params.tap_gain[15], ENGSND_PIPE_GAIN / 16);
}

} // namespace
