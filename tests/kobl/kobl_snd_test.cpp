// Tests of the sound outputs: the level law of the OpenAL output (the
// decibel table), the voice write rule, the option checks, the driver table
// and choice, the recording output, and both live outputs writing files
// through SDL's "disk" driver and OpenAL's "wave" backend. Option and
// environment cases run in forked children, each with a fresh state.
#include "kobl/kobl_local.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs body in a child process; returns its exit status (0 when body
// returned true and no check failed there). Tests whose code logs run in a
// child, so that the parent never opens a log its later children inherit.
int in_child(const std::function<bool()> &body) {
    // Checks that fail in the child are noted in the child's copy of the test state, so HasFailure
    // is folded into the exit status. A helper that leaves early through ASSERT is caught that way
    // even when body goes on to return true.
    pid_t pid = fork();
    if (pid == 0)
        _exit(body() && !::testing::Test::HasFailure() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// A looping tone: period samples per cycle, amplitude around 128.
Bytes tone(int period, int cycles, double amplitude) {
    // A whole number of cycles makes the end run smoothly into the start when looped. An amplitude
    // above 127 would leave the byte range; 100 gives 28 to 228.
    Bytes out(size_t(period * cycles));
    for (size_t i = 0; i < out.size(); i++)
        out[i] =
            uint8_t(std::lround(128.0 + amplitude * std::sin(2.0 * M_PI * double(i) / period)));
    return out;
}

struct Levels {
    double left_rms = 0, right_rms = 0;
    double right_peak = 0;
    size_t frames = 0;
};

// Per-channel levels of interleaved stereo samples, leaving out the silence
// before the sound starts and after it ends.
Levels levels_of(const std::vector<double> &l, const std::vector<double> &r) {
    // A frame is trimmed when both sides are exactly 0. Leading and trailing silence would pull
    // the rms down by an amount that depends on timing. With nothing but silence, first meets last
    // and frames stays 0.
    size_t first = 0, last = l.size();
    while (first < last && l[first] == 0 && r[first] == 0)
        first++;
    while (last > first && l[last - 1] == 0 && r[last - 1] == 0)
        last--;
    Levels out;
    for (size_t i = first; i < last; i++) {
        out.left_rms += l[i] * l[i];
        out.right_rms += r[i] * r[i];
        out.right_peak = std::max(out.right_peak, std::fabs(r[i]));
    }
    out.frames = last - first;
    if (out.frames) {
        out.left_rms = std::sqrt(out.left_rms / double(out.frames));
        out.right_rms = std::sqrt(out.right_rms / double(out.frames));
    }
    return out;
}

// How a live run plays its tone.
enum class LiveRun { LEFT, CENTRED, STREAMED_LEFT };

// Streams the tone into a looping voice of silence as the engine sound
// does: each pass writes up to 4410 samples ahead of the reported position.
void stream_tone(KoblVoice *v, const Bytes &t, int64_t usec) {
    // RING has to equal the length of the silent voice made in play_live, as positions and offsets
    // wrap at it. 4410 samples are 0.2 s at 22050 Hz.
    constexpr int32_t RING = 32768, AHEAD = 4410;
    int32_t write_pos = 0;
    size_t phase = 0;
    const int64_t end = kobl_time_usec() + usec;
    Bytes chunk;
    while (kobl_time_usec() < end) {
        // The distance from write_pos to 4410 past the play position, around the ring. RING is
        // added so that the value before % cannot be negative. At the start it is 4410; with the
        // voice at 220 and write_pos at 4410 it is 220. Should the target fall behind write_pos,
        // the remainder is nearly a whole ring, and the cap of 8820 limits that pass.
        const int32_t count =
            std::min((kobl_snd_voice_position(v) + RING + AHEAD - write_pos) % RING, 2 * AHEAD);
        chunk.resize(size_t(count));
        for (uint8_t &c : chunk)
            c = t[phase++ % t.size()];
        // kobl_snd_voice_write refuses a length of 0, so a pass with nothing to add skips it.
        if (count > 0)
            kobl_snd_voice_write(v, count, chunk.data(), write_pos);
        write_pos = (write_pos + count) % RING;
        kobl_time_sleep(0, 10000);
    }
}

// Plays the tone on a live output for about 0.6 s, then checks that the
// output gives voices for every rider. Environment and options are set
// before the first platform call.
bool play_live(const std::vector<std::pair<const char *, std::string>> &env, LiveRun run) {
    for (const auto &e : env)
        setenv(e.first, e.second.c_str(), 1);
    KoblSoundDevice *device = kobl_snd_open(nullptr);
    if (!device)
        return false;
    const Bytes t = tone(50, 44, 100.0);
    const Bytes quiet(32768, 128);
    // The streamed run starts from silence, so any sound in its file came through
    // kobl_snd_voice_write.
    const Bytes &start = run == LiveRun::STREAMED_LEFT ? quiet : t;
    KoblVoice *v = kobl_snd_voice_new(device, int32_t(start.size()), start.data(), 0);
    if (!v)
        return false;
    kobl_snd_voice_set_loop(v, 1);
    kobl_snd_voice_set_pan(v, run == LiveRun::CENTRED ? 0 : KOBL_SND_PAN_LEFT);
    kobl_snd_voice_play(v);
    if (run == LiveRun::STREAMED_LEFT)
        stream_tone(v, t, 600000);
    else
        kobl_time_sleep(0, 600000);
    const int32_t pos = kobl_snd_voice_position(v);
    EXPECT_TRUE(pos >= 0 && pos < int32_t(start.size())) << pos;
    if (run == LiveRun::LEFT) {
        // A rate of 0 holds the voice where it is (and silent, so it adds
        // only trailing silence to the file).
        kobl_snd_voice_set_rate(v, 0);
        // The first pause lets the change of rate reach the output; the position is then read
        // twice, 0.1 s apart, and must not move.
        kobl_time_sleep(0, 50000);
        const int32_t held = kobl_snd_voice_position(v);
        kobl_time_sleep(0, 100000);
        EXPECT_EQ(kobl_snd_voice_position(v), held);
    }
    // Freed before the riders are made, as they take up the full KOBL_SND_VOICES_MAX voices.
    kobl_snd_voice_free(v);
    std::vector<KoblVoice *> riders;
    for (int i = 0; i < KOBL_SND_VOICES_MAX; i++) {
        riders.push_back(kobl_snd_voice_new(device, int32_t(quiet.size()), quiet.data(), 0));
        EXPECT_NE(riders.back(), nullptr) << "voice " << i;
        kobl_snd_voice_set_loop(riders.back(), 1);
        kobl_snd_voice_set_volume(riders.back(), 0);
        kobl_snd_voice_play(riders.back());
    }
    for (KoblVoice *r : riders)
        kobl_snd_voice_free(r);
    kobl_snd_close(device);
    return true;
}

double db(double ratio) {
    return 20.0 * std::log10(ratio);
}

struct TempDir {
    std::string path = test_make_temp_dir("kobl_snd");
    ~TempDir() { test_remove_tree(path); }
};

void check_driver_tables() {
    EXPECT_EQ(kobl_snd_driver_complete(&kobl_snd_dsnd_driver), 1);
    EXPECT_EQ(kobl_snd_driver_complete(&kobl_snd_waveout_driver), 1);
    EXPECT_EQ(kobl_snd_driver_complete(&kobl_snd_record_driver), 1);
    KoblSoundDriver broken = kobl_snd_record_driver;
    broken.voice_write = nullptr;
    EXPECT_EQ(kobl_snd_driver_complete(&broken), 0);
    broken = kobl_snd_record_driver;
    broken.open = nullptr;
    EXPECT_EQ(kobl_snd_driver_complete(&broken), 0);
}

void check_recording_output() {
    KoblSoundDevice *device = kobl_snd_open_readback(nullptr, 88320, 690);
    ASSERT_NE(device, nullptr);
    // One device at a time: while this one is open, both ways of opening are refused.
    EXPECT_EQ(kobl_snd_open_readback(nullptr, 88320, 690), nullptr);
    EXPECT_EQ(kobl_snd_open(nullptr), nullptr);
    EXPECT_EQ(kobl_snd_update(device), 1);
    const Bytes t = tone(40, 10, 100.0);
    EXPECT_EQ(kobl_snd_voice_new(device, 0, t.data(), 0), nullptr);
    KoblVoice *v = kobl_snd_voice_new(device, int32_t(t.size()), t.data(), 0);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(kobl_snd_voice_set_loop(v, 1), 1);
    EXPECT_EQ(kobl_snd_voice_set_pan(v, KOBL_SND_PAN_LEFT), 1);
    EXPECT_EQ(kobl_snd_voice_play(v), 1);
    // Mixing happens on request here: the call makes 690 frames and moves the voice by as many.
    const uint8_t *block = kobl_snd_mix_block(device);
    ASSERT_NE(block, nullptr);
    // 690 frames of left and right: 1380 bytes.
    int left_peak = 0, right_peak = 0;
    for (int i = 0; i < 690; i++) {
        left_peak = std::max(left_peak, std::abs(block[2 * i] - 128));
        right_peak = std::max(right_peak, std::abs(block[2 * i + 1] - 128));
    }
    // The tone reaches 228 and 28, which level 31 turns into +95 and -95.
    EXPECT_EQ(left_peak, 95);
    EXPECT_EQ(right_peak, 0);
    // The tone is 400 samples long, so 690 frames wrap once and end at 290.
    EXPECT_EQ(kobl_snd_voice_position(v), 690 % int32_t(t.size()));
    EXPECT_EQ(kobl_snd_voice_write(v, 0, t.data(), 0), 0);
    // Offset -3 counts back from the end: of the five bytes, three go to 397 to 399 and two to the
    // start.
    EXPECT_EQ(kobl_snd_voice_write(v, 5, t.data(), -3), 1);
    kobl_snd_voice_free(v);
    kobl_snd_close(device);
    kobl_snd_close(device); // logged, ignored
    // 7999 is one below the lowest rate the options accept, and no device is open here, so the
    // refusal is about the value. The open further down shows that neither the refusals nor the
    // second close left the slot taken.
    EXPECT_EQ(kobl_snd_open_readback(nullptr, 7999, 690), nullptr);
    EXPECT_EQ(kobl_snd_open_readback(nullptr, 88320, 0), nullptr);
    device = kobl_snd_open_readback(nullptr, 88320, 690);
    ASSERT_NE(device, nullptr);
    kobl_snd_close(device);
}

// A fake output whose voices record the calls made on them.
struct FakeVoice {
    // Must stay the first member: the library is handed &head, and the driver functions cast that
    // pointer back to FakeVoice.
    KoblVoice head;
    std::string calls;
};
// Driver entries are plain function pointers, so the lambdas cannot capture anything and report
// through globals. A voice collects its calls by itself and adds them here when it is freed.
std::string fake_log;
KoblSoundDevice fake_device;
// Entries are matched by position, so a change in the order of KoblSoundDriver's members has to be
// followed here. Both open functions return null because kobl_snd_open_driver is given the ready
// device.
const KoblSoundDriver FAKE_DRIVER = {
    "fake",
    [](KoblWindow *) -> KoblSoundDevice * { return nullptr; },
    [](KoblWindow *, int32_t, int32_t) -> KoblSoundDevice * { return nullptr; },
    [](KoblSoundDevice *) { fake_log += "close;"; },
    [](KoblSoundDevice *) { return 1; },
    [](KoblSoundDevice *) -> const uint8_t * { return nullptr; },
    [](KoblSoundDevice *, int32_t bytes, const void *, int32_t rate) -> KoblVoice * {
        auto *v = new FakeVoice{{nullptr}, ""};
        // fake_device starts zeroed, so the device has to be opened before a voice is made, or the
        // voice would carry a null driver.
        v->head.driver = fake_device.driver;
        v->calls = "new " + std::to_string(bytes) + " " + std::to_string(rate) + ";";
        return &v->head;
    },
    [](KoblVoice *) -> KoblVoice * { return nullptr; },
    [](KoblVoice *v) {
        fake_log += reinterpret_cast<FakeVoice *>(v)->calls + "free;";
        delete reinterpret_cast<FakeVoice *>(v);
    },
    [](KoblVoice *v) {
        reinterpret_cast<FakeVoice *>(v)->calls += "play;";
        return 1;
    },
    [](KoblVoice *) { return 1; },
    [](KoblVoice *v, int32_t hz) {
        reinterpret_cast<FakeVoice *>(v)->calls += "rate " + std::to_string(hz) + ";";
        return 1;
    },
    [](KoblVoice *v, int32_t volume) {
        reinterpret_cast<FakeVoice *>(v)->calls += "volume " + std::to_string(volume) + ";";
        return 1;
    },
    [](KoblVoice *, int32_t) { return 1; },
    [](KoblVoice *, int) { return 1; },
    [](KoblVoice *) { return int32_t(77); },
    [](KoblVoice *v, int32_t bytes, const void *, int32_t offset) {
        reinterpret_cast<FakeVoice *>(v)->calls +=
            "write " + std::to_string(bytes) + "@" + std::to_string(offset) + ";";
        return 1;
    },
};

void check_fake_driver() {
    KoblSoundDriver broken = FAKE_DRIVER;
    broken.voice_position = nullptr;
    EXPECT_EQ(kobl_snd_open_driver(&broken, &fake_device), nullptr);
    EXPECT_EQ(kobl_snd_open_driver(&FAKE_DRIVER, nullptr), nullptr);
    ASSERT_EQ(kobl_snd_open_driver(&FAKE_DRIVER, &fake_device), &fake_device);
    EXPECT_EQ(kobl_snd_open_driver(&FAKE_DRIVER, &fake_device), nullptr);
    EXPECT_EQ(kobl_snd_open_readback(nullptr, 88320, 690), nullptr);
    KoblVoice *v = kobl_snd_voice_new(&fake_device, 32768, "", 0);
    ASSERT_NE(v, nullptr);
    kobl_snd_voice_set_rate(v, 44100);
    kobl_snd_voice_set_volume(v, 0);
    kobl_snd_voice_play(v);
    EXPECT_EQ(kobl_snd_voice_position(v), 77);
    kobl_snd_voice_write(v, 4410, "", 11025);
    kobl_snd_voice_free(v);
    kobl_snd_close(&fake_device);
    // The text shows that arguments arrive unchanged and in order, with the voice's calls ahead of
    // close since they are added on free.
    EXPECT_EQ(fake_log, "new 32768 0;rate 44100;volume 0;play;write 4410@11025;free;close;");
    // Closed: the recording output can open now.
    KoblSoundDevice *rec = kobl_snd_open_readback(nullptr, 88320, 690);
    EXPECT_NE(rec, nullptr);
    kobl_snd_close(rec);
}

} // namespace

// Results are hundredths of a decibel, with -10000 as the floor. Table entries lie 32 levels apart
// and values between them fit a straight line: entry 0 is -10000 and entry 1 is -6020, so level 31
// gives -10000 + 3980 x 31 / 32 = -6145. Half level, 0x4000, gives -602, or -6.02 dB.
TEST(KoblSnd, DecibelTable) {
    struct Case {
        int32_t level, db;
    } cases[] = {
        // 32 is the table's first step: 2000 x log10(1 x 100000 / 1024) - 10000,
        // with real division (whole-number division would give -6026).
        {-1, -10000},  {0, -10000},   {1, -9876},      {31, -6145},    {32, -6020},
        {100, -5035},  {1000, -3031}, {0x2000, -1204}, {0x3FFF, -603}, {0x4000, -602},
        {20000, -428}, {0x7FFE, 0},   {0x7FFF, 0},     {0x8000, 0},    {INT32_MAX, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kobl_snd_db(c.level), c.db) << c.level;
}

TEST(KoblSnd, SideGainsHalveWhenCentred) {
    float l = 0, r = 0;
    kobl_snd_side_gains(KOBL_SND_VOLUME_MAX, KOBL_SND_PAN_LEFT, &l, &r);
    EXPECT_NEAR(l, 1.0, 1e-3);
    // Exactly 0, not merely small: the table's floor of -100 dB would still be a gain of 0.00001.
    EXPECT_EQ(r, 0.0f);
    kobl_snd_side_gains(KOBL_SND_VOLUME_MAX, KOBL_SND_PAN_RIGHT, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_NEAR(r, 1.0, 1e-3);
    kobl_snd_side_gains(KOBL_SND_VOLUME_MAX, 0, &l, &r);
    // Each side gets half the volume, and -6.03 dB is the table's value for 0x3FFF.
    EXPECT_NEAR(db(l), -6.03, 0.01);
    EXPECT_EQ(l, r);
    kobl_snd_side_gains(0, 0, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(KoblSnd, WriteRule) {
    struct Case {
        const char *name;
        int32_t bytes, offset;
        int ok;
        // The eight zeros after the write. Offsets are taken modulo the length: 17 means 1, and -1
        // and -9 both mean 7. For over-long data the skipped bytes still move the start: ten bytes
        // at offset 5 drop 1 and 2, and 3 lands at (5 + 2) mod 8 = 7. With INT32_MAX the same sum
        // would overflow in 32 bits unless the offset is reduced first or the sum is wider.
        Bytes ring;
    } cases[] = {
        {"plain", 3, 1, 1, {0, 1, 2, 3, 0, 0, 0, 0}},
        {"crosses the end", 4, 6, 1, {3, 4, 0, 0, 0, 0, 1, 2}},
        {"offset beyond the length", 2, 17, 1, {0, 1, 2, 0, 0, 0, 0, 0}},
        {"negative offset counts from the end", 2, -1, 1, {2, 0, 0, 0, 0, 0, 0, 1}},
        {"negative offset more than a length back", 1, -9, 1, {0, 0, 0, 0, 0, 0, 0, 1}},
        {"over-long: the last 8 bytes", 10, 0, 1, {9, 10, 3, 4, 5, 6, 7, 8}},
        {"over-long from an offset", 10, 5, 1, {4, 5, 6, 7, 8, 9, 10, 3}},
        {"over-long near the top of the offsets", 10, INT32_MAX, 1, {10, 3, 4, 5, 6, 7, 8, 9}},
        {"length 0", 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"negative length", -3, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (const Case &c : cases) {
        Bytes ring(8, 0);
        EXPECT_EQ(kobl_snd_write_ring(ring.data(), 8, c.bytes, data, c.offset), c.ok) << c.name;
        EXPECT_EQ(ring, c.ring) << c.name;
    }
    // 40000 bytes into 32768: the last 32768 go from (offset + 7232) mod 32768.
    Bytes big(32768, 0), in(40000);
    // Multiplying by 7 makes the pattern repeat only after 256 bytes, so a copy shifted by a few
    // places is noticed.
    for (size_t i = 0; i < in.size(); i++)
        in[i] = uint8_t(i * 7 + 1);
    ASSERT_EQ(kobl_snd_write_ring(big.data(), 32768, 40000, in.data(), 30000), 1);
    // The first byte kept, number 7232, lands at 37232 - 32768 = 4464.
    for (int32_t k = 0; k < 32768; k++)
        ASSERT_EQ(big[size_t((30000 + 7232 + k) % 32768)], in[size_t(7232 + k)]) << k;
}

// Eight fragments for 125 ms make one 15.625 ms long, and the count is held between 1 and 32. So
// 16 / 15.625 = 1.02 gives 1, 5 ms is raised to 1, and 1000 ms would be 64 but gives 32.
TEST(KoblSnd, MixaheadFragments) {
    struct Case {
        int32_t ms, fragments;
    } cases[] = {{125, 8}, {1000, 32}, {5, 1}, {0, 1}, {16, 1}, {32, 2}, {10000, 32}};
    for (const Case &c : cases)
        EXPECT_EQ(kobl_snd_mixahead_fragments(c.ms), c.fragments) << c.ms;
}

TEST(KoblSnd, OptionsAreRangeChecked) {
    struct Case {
        const char *options;
        // Rate, mixahead in ms, channels, and the fragments worked out from the mixahead. A value
        // out of range brings back that option's default, as with 7999, while the limits
        // themselves (8000 and 192000, 1 and 320) are accepted.
        KoblSndConfig config;
        const char *logged; // NULL: nothing about sound logged
    } cases[] = {
        {"", {22050, 125, 16, 8}, nullptr},
        {"[sound-rate:8000][sound-mixahead:1000][sound-channels:1]", {8000, 1000, 1, 32}, nullptr},
        {"[sound-rate:192000][sound-mixahead:5][sound-channels:320]", {192000, 5, 320, 1}, nullptr},
        {"[sound-rate:7999]", {22050, 125, 16, 8}, "unrecognized setting for sound-rate"},
        {"[sound-rate:192001]", {22050, 125, 16, 8}, "unrecognized setting for sound-rate"},
        {"[sound-rate:99999999999]", {22050, 125, 16, 8}, "unrecognized setting for sound-rate"},
        {"[sound-mixahead:-5]", {22050, 125, 16, 8}, "unrecognized setting for sound-mixahead"},
        {"[sound-mixahead:10001]", {22050, 125, 16, 8}, "unrecognized setting for sound-mixahead"},
        {"[sound-channels:0]", {22050, 125, 16, 8}, "unrecognized setting for sound-channels"},
        {"[sound-channels:321]", {22050, 125, 16, 8}, "unrecognized setting for sound-channels"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        const std::string log = dir.path + "/log.txt";
        int status = in_child([&] {
            setenv("KOBL_OPTIONS", c.options, 1);
            setenv("KOBL_LOGFILE", log.c_str(), 1);
            // Opens the log before the options are read, so the rows that expect no complaint
            // search a log that exists.
            kobl_log("start\n");
            KoblSndConfig k = kobl_snd_read_config();
            return k.rate == c.config.rate && k.mixahead_ms == c.config.mixahead_ms &&
                   k.channels == c.config.channels && k.fragments == c.config.fragments;
        });
        EXPECT_EQ(status, 0) << c.options;
        const std::string text = test_read_file(log, "");
        if (c.logged)
            EXPECT_NE(text.find(c.logged), std::string::npos) << c.options << "\n" << text;
        else
            EXPECT_EQ(text.find("unrecognized"), std::string::npos) << c.options << "\n" << text;
    }
}

TEST(KoblSnd, DriverTablesAreCompleteAndChecked) {
    EXPECT_EQ(in_child([] {
                  check_driver_tables();
                  return true;
              }),
              0);
}

TEST(KoblSnd, AFakeDriverReceivesTheVoiceCalls) {
    EXPECT_EQ(in_child([] {
                  check_fake_driver();
                  return true;
              }),
              0);
}

TEST(KoblSnd, RecordingOutputMixesTickBlocks) {
    EXPECT_EQ(in_child([] {
                  check_recording_output();
                  return true;
              }),
              0);
}
TEST(KoblSnd, BothDriversOffRunsSilentAndSaysSoOnce) {
    TempDir dir;
    const std::string log = dir.path + "/log.txt";
    int status = in_child([&] {
        setenv("KOBL_OPTIONS", "[msgbox:off][dsnd:off][waveout:off]", 1);
        setenv("KOBL_LOGFILE", log.c_str(), 1);
        bool ok = !kobl_snd_open(nullptr) && !kobl_snd_open(nullptr);
        ok = ok && !kobl_snd_voice_new(nullptr, 10, "0123456789", 0);
        // With no device a program goes on calling with null handles, so these must do nothing and
        // return 0 or null instead of crashing.
        ok = ok && kobl_snd_voice_play(nullptr) == 0 && kobl_snd_mix_block(nullptr) == nullptr;
        kobl_snd_voice_free(nullptr);
        return ok;
    });
    EXPECT_EQ(status, 0);
    const std::string text = test_read_file(log, "");
    EXPECT_NE(text.find("Sound driver dsnd is off"), std::string::npos) << text;
    EXPECT_NE(text.find("Sound driver waveout is off"), std::string::npos) << text;
    const size_t first = text.find("runs silent");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("runs silent", first + 1), std::string::npos) << text;
}

// Runs the three live runs on one output; decode turns a file into the
// left and right channels. Checks the levels per channel.
void check_live(const std::string &dir, const char *ext,
                const std::function<std::vector<std::pair<const char *, std::string>>(
                    const std::string &file, const std::string &log, int run)> &env,
                const std::function<void(const std::string &, std::vector<double> &,
                                         std::vector<double> &)> &decode,
                const char *chosen, double min_rms, size_t min_frames) {
    // The order matters: run 0 is the reference for the ratios below, and the index is passed to
    // env and used in the file names that the tests read later.
    const LiveRun runs[] = {LiveRun::LEFT, LiveRun::CENTRED, LiveRun::STREAMED_LEFT};
    Levels got[3];
    for (int i = 0; i < 3; i++) {
        const std::string file = dir + "/out" + std::to_string(i) + ext;
        const std::string log = dir + "/log" + std::to_string(i) + ".txt";
        // Worked out in the parent before the fork, since env may also write a file the child
        // needs.
        const auto vars = env(file, log, i);
        int status = in_child([&] { return play_live(vars, runs[i]); });
        const std::string text = test_read_file(log, "");
        ASSERT_EQ(status, 0) << text;
        EXPECT_NE(text.find(chosen), std::string::npos) << text;
        std::vector<double> l, r;
        decode(test_read_file(file, ""), l, r);
        got[i] = levels_of(l, r);
        EXPECT_GT(got[i].frames, min_frames) << i;
    }
    std::printf("left-panned: left rms %.1f, right peak %.1f; centred: left %.2f dB, right %.2f "
                "dB; streamed: left %.2f dB, right peak %.1f\n",
                got[0].left_rms, got[0].right_peak, db(got[1].left_rms / got[0].left_rms),
                db(got[1].right_rms / got[0].left_rms), db(got[2].left_rms / got[0].left_rms),
                got[2].right_peak);
    // The ratios below divide by this level, so it has to be well above 0. A sine with peak 95 has
    // an rms of about 67, against the 50 asked of the SDL run.
    EXPECT_GT(got[0].left_rms, min_rms);
    EXPECT_LE(got[0].right_peak, 1.0);
    // Half the volume per side is -6.02 dB. In the software mixer level 15 against level 31 gives
    // 59 / 122 for the loudest sample, or -6.3 dB, which the 0.6 leaves room for.
    EXPECT_NEAR(db(got[1].left_rms / got[0].left_rms), -6.0, 0.6);
    EXPECT_NEAR(db(got[1].right_rms / got[0].left_rms), -6.0, 0.6);
    EXPECT_NEAR(db(got[2].left_rms / got[0].left_rms), 0.0, 1.0);
    EXPECT_LE(got[2].right_peak, 1.0);
}

// SDL's disk driver writes the unsigned 8-bit stereo stream to a file. The
// OpenAL output is made to fail first, so the fallback is seen too.
TEST(KoblSnd, SdlOutputPlaysPerChannel) {
    TempDir dir;
    check_live(
        dir.path, ".raw",
        [](const std::string &file, const std::string &log, int run) {
            // The first run keeps the longest queue: 1000 ms clamps to 32 fragments.
            return std::vector<std::pair<const char *, std::string>>{
                {"SDL_AUDIODRIVER", "disk"},
                {"SDL_DISKAUDIOFILE", file},
                {"ALSOFT_DRIVERS", "no-such-backend"},
                {"KOBL_LOGFILE", log},
                {"KOBL_OPTIONS", run == 0 ? "[msgbox:off][sound-rate:22050][sound-mixahead:1000]"
                                          : "[msgbox:off][sound-rate:22050]"}};
        },
        [](const std::string &raw, std::vector<double> &l, std::vector<double> &r) {
            for (size_t k = 0; k + 1 < raw.size(); k += 2) {
                // Through uint8_t because char may be signed, where a byte of 200 would read as
                // -56.
                l.push_back(double(uint8_t(raw[k])) - 128.0);
                r.push_back(double(uint8_t(raw[k + 1])) - 128.0);
            }
        },
        "Sound driver dsnd failed to open", 50.0, 22050 / 4);
    const std::string text = test_read_file(dir.path + "/log0.txt", "");
    EXPECT_NE(text.find("Sound driver: waveout"), std::string::npos) << text;
    // 1000 ms is held to 32 fragments of 15.625 ms, which makes 500.
    EXPECT_NE(text.find("Waveout mixahead: 500"), std::string::npos) << text;
    EXPECT_NE(text.find("Audio thread end"), std::string::npos) << text;
    const std::string centred = test_read_file(dir.path + "/log1.txt", "");
    EXPECT_NE(centred.find("Waveout mixahead: 125"), std::string::npos) << centred;
}

// OpenAL Soft's wave backend writes its output to a WAV file named in its
// configuration.
TEST(KoblSnd, OpenAlOutputPlaysPerChannel) {
    TempDir dir;
    const std::string base = dir.path;
    check_live(
        dir.path, ".wav",
        [&](const std::string &file, const std::string &log, int run) {
            const std::string conf = base + "/alsoft" + std::to_string(run) + ".conf";
            if (FILE *f = std::fopen(conf.c_str(), "w")) {
                // These settings keep the levels measurable: HRTF would carry the left side over
                // to the right, dither would add noise where exact zeros are trimmed, and the
                // limiter could change the loudness.
                std::fprintf(f,
                             "[general]\nchannels = stereo\nsample-type = int16\n"
                             "frequency = 44100\nhrtf = false\ndither = false\n"
                             "output-limiter = false\n[wave]\nfile = %s\n",
                             file.c_str());
                std::fclose(f);
            }
            // With waveout off there is no second output to fall back on, so a failing OpenAL
            // output fails the run.
            return std::vector<std::pair<const char *, std::string>>{
                {"ALSOFT_DRIVERS", "wave"},
                {"ALSOFT_CONF", conf},
                {"KOBL_LOGFILE", log},
                {"KOBL_OPTIONS", "[msgbox:off][waveout:off]"}};
        },
        [](const std::string &wav, std::vector<double> &l, std::vector<double> &r) {
            // The chunk's four-letter name is followed by a four-byte size, so the samples start 8
            // bytes on.
            const size_t data = wav.find("data");
            ASSERT_NE(data, std::string::npos);
            // A frame is two 16-bit samples, four bytes, left first; memcpy avoids a misaligned
            // read.
            for (size_t k = data + 8; k + 3 < wav.size(); k += 4) {
                int16_t s[2];
                std::memcpy(s, wav.data() + k, sizeof s);
                l.push_back(s[0]);
                r.push_back(s[1]);
            }
        },
        "Sound driver: dsnd", 12000.0, 44100 / 4);
    const std::string text = test_read_file(dir.path + "/log0.txt", "");
    EXPECT_NE(text.find("OpenAL sources: 160"), std::string::npos) << text;
}
