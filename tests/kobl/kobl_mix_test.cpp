// Tests of the software mixer: one table of small blocks worked out by hand
// (levels, zero-crossing hold, restart, loop wrap, finish, budget, mono,
// resampling, the fixed-point step), the level table and voice lengths.
#include "kobl/kobl_local.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One mixer output with its own memory; frees its voices when done, since the
// level lists are shared by every output of the run.
struct Rig {
    // Borrows the memory of the vectors below, so they must not be resized, nor the Rig copied,
    // after construction. A case may lower out.frames for a shorter block but has to stay within
    // the frames the Rig was made with.
    KoblMixOutput out{};
    std::vector<int32_t> left, right;
    Bytes buffer;
    std::vector<KoblMixVoice *> voices;

    Rig(int32_t rate, bool stereo, int32_t frames, int32_t channels) {
        left.resize(size_t(frames));
        right.resize(size_t(frames));
        buffer.resize(size_t(frames) * (stereo ? 2 : 1));
        out.buffer = buffer.data();
        out.left = left.data();
        out.right = stereo ? right.data() : nullptr;
        out.channels = channels;
        out.stereo = stereo ? 1 : 0;
        out.rate = rate;
        out.frames = frames;
    }
    ~Rig() {
        for (KoblMixVoice *v : voices)
            kobl_mix_voice_free(v);
    }
    // A playing voice of the given samples (rate 0), volume and pan.
    KoblMixVoice *voice(const Bytes &samples, int32_t volume, int32_t pan, bool loop) {
        // Rate 0 takes the samples as already being at the output's rate, one per frame. Callers
        // pass temporaries, so the voice has to keep its own copy.
        KoblMixVoice *v = kobl_mix_voice_new(&out, int32_t(samples.size()), samples.data(), 0);
        EXPECT_NE(v, nullptr);
        voices.push_back(v);
        kobl_mix_voice_set_loop(v, loop ? 1 : 0);
        kobl_mix_voice_set_volume(v, volume);
        kobl_mix_voice_set_pan(v, pan);
        kobl_mix_voice_play(v);
        return v;
    }
    // Mixes a block of out.frames frames and returns its bytes.
    Bytes mix() {
        kobl_mix_block(&out);
        // Cut to the current out.frames, since the buffer is sized for the largest block and may
        // still hold bytes of an earlier one.
        return Bytes(buffer.begin(), buffer.begin() + out.frames * (out.stereo ? 2 : 1));
    }
};

// Interleaves a left and a right channel.
Bytes lr(const Bytes &l, const Bytes &r) {
    Bytes out;
    for (size_t i = 0; i < l.size(); i++) {
        out.push_back(l[i]);
        out.push_back(r[i]);
    }
    return out;
}

// 128 is the middle of unsigned 8-bit sound. n counts bytes: on its own silent(8) is four stereo
// frames, inside lr it is one channel of eight.
Bytes silent(size_t n) {
    return Bytes(n, 128);
}

constexpr int32_t FULL = KOBL_SND_VOLUME_MAX;
constexpr int32_t LEFT = KOBL_SND_PAN_LEFT;

struct MixCase {
    const char *name;
    int32_t rate;
    bool stereo;
    int32_t frames;
    // The budget of voice sides that are mixed, not of voices: a centred voice uses two.
    int32_t channels;
    // Makes the voices and mixes any earlier blocks; the block after it is checked.
    std::function<void(Rig &)> before;
    Bytes expect;
    // Further checks after the block (positions, later blocks).
    std::function<void(Rig &)> after;
};

// Sample values at level 31: 255 -> +122, 0 -> -123, 200 -> +68, 56 -> -68,
// 60 -> -64, 210 -> +78, 220 -> +88, 230 -> +97, 240 -> +107, 228 -> +95,
// 28 -> -95. At level 15: 255 -> +59, 0 -> -59, 200 -> +33, 56 -> -33.
// At level 2: 255 -> +7; at level 1: 255 -> +3, 0 -> -3.
const MixCase MIX_CASES[] = {
    {"level 31 fully left, right silent, loop wraps", 8000, true, 6, 16,
     [](Rig &r) {
         r.voice({255, 0, 200, 56}, FULL, LEFT, true);
     },
     lr({250, 5, 196, 60, 250, 5}, silent(6)),
     [](Rig &r) { EXPECT_EQ(kobl_mix_voice_position(r.voices[0]), 2); }},
    {"level 15 each side when centred", 8000, true, 4, 16,
     [](Rig &r) {
         r.voice({255, 0, 200, 56}, FULL, 0, true);
     },
     lr({187, 69, 161, 95}, {187, 69, 161, 95}), nullptr},
    {"level 0 is silent but advances", 8000, true, 4, 16,
     [](Rig &r) { r.voice(Bytes(16, 255), 0, 0, true); }, silent(8),
     [](Rig &r) { EXPECT_EQ(kobl_mix_voice_position(r.voices[0]), 4); }},
    {"a drop to 0 holds until the zero crossing", 8000, true, 4, 16,
     [](Rig &r) {
         // The samples stay above 128 up to 240 and drop below it with 60. That is where the new
         // level takes hold, so 220, 230 and 240 are still heard in the checked block.
         KoblMixVoice *v = r.voice({200, 210, 220, 230, 240, 60, 50, 40}, FULL, LEFT, true);
         r.out.frames = 2;
         EXPECT_EQ(r.mix(), lr({196, 206}, {128, 128}));
         r.out.frames = 4;
         kobl_mix_voice_set_volume(v, 0);
     },
     lr({216, 225, 235, 128}, silent(4)),
     [](Rig &r) { EXPECT_EQ(kobl_mix_voice_position(r.voices[0]), 6); }},
    {"play while playing restarts at the zero crossing", 8000, true, 4, 16,
     [](Rig &r) {
         KoblMixVoice *v = r.voice({200, 210, 60, 220, 230, 50, 240, 245}, FULL, LEFT, true);
         r.out.frames = 3;
         r.mix();
         EXPECT_EQ(kobl_mix_voice_position(v), 3);
         r.out.frames = 4;
         kobl_mix_voice_play(v);
         // The reported position jumps to 0 at once, while the mixer plays on through 220 and 230
         // and restarts at the crossing to 50. The block therefore ends with 200 and 210, and
         // position 2.
         EXPECT_EQ(kobl_mix_voice_position(v), 0);
     },
     lr({216, 225, 196, 206}, silent(4)),
     [](Rig &r) { EXPECT_EQ(kobl_mix_voice_position(r.voices[0]), 2); }},
    {"a voice without loop finishes and leaves the lists", 8000, true, 5, 16,
     [](Rig &r) {
         r.voice({255, 0, 200}, FULL, LEFT, false);
     },
     lr({250, 5, 196, 128, 128}, silent(5)),
     [](Rig &r) {
         EXPECT_EQ(kobl_mix_voice_position(r.voices[0]), 0);
         EXPECT_EQ(r.voices[0]->flags & KOBL_MIXF_PLAYING, 0);
         EXPECT_EQ(r.mix(), silent(10));
     }},
    {"stop fades at the zero crossing and leaves the lists", 8000, true, 4, 16,
     [](Rig &r) {
         // After 200 is mixed, 210 and 220 still sound and 60 is the crossing. The 255s behind it
         // would be heard if the voice went on.
         KoblMixVoice *v = r.voice({200, 210, 220, 60, 255, 255}, FULL, LEFT, true);
         r.out.frames = 1;
         r.mix();
         r.out.frames = 4;
         kobl_mix_voice_stop(v);
     },
     lr({206, 216, 128, 128}, silent(4)),
     [](Rig &r) {
         EXPECT_EQ(r.voices[0]->flags & KOBL_MIXF_PLAYING, 0);
         EXPECT_EQ(kobl_mix_voice_position(r.voices[0]), 0);
     }},
    {"the budget goes to the loudest sides, list order after", 8000, true, 2, 16,
     [](Rig &r) {
         // Played first: one voice at level 2 and one of sample 0 at level 1;
         // then seven at level 1. The second is last in its list and silent.
         r.voice({255}, 5000, 0, true);
         // With the loop below, nine centred voices make 18 sides against a budget of 16. Each
         // channel gets +7 from the level 2 voice and seven times +3, which is 28 and byte 156.
         // This voice's two sides of -3 are the ones left out; with them the byte would be 153.
         r.voice({0}, 3072, 0, true);
         for (int i = 0; i < 7; i++)
             r.voice({255}, 3072, 0, true);
     },
     lr({156, 156}, {156, 156}), nullptr},
    {"a mono output mixes the left side at full volume",
     8000,
     false,
     3,
     16,
     [](Rig &r) {
         // Panned fully right, which on a stereo output would silence the left side; the mono
         // result is still level 31, with 255 giving 128 + 122 = 250.
         KoblMixVoice *v = r.voice({255, 0, 200}, FULL, 0, true);
         kobl_mix_voice_set_pan(v, KOBL_SND_PAN_RIGHT);
     },
     {250, 5, 196},
     nullptr},
    {"11025 bytes at 11025 Hz on 22050 Hz play each sample twice", 22050, true, 6, 16,
     [](Rig &r) {
         Bytes in(11025);
         // Neighbours alternate between 228 and 28, so a sample that is skipped, blended or played
         // once would show.
         for (size_t k = 0; k < in.size(); k++)
             in[k] = k % 2 ? 28 : 228;
         KoblMixVoice *v = kobl_mix_voice_new(&r.out, int32_t(in.size()), in.data(), 11025);
         ASSERT_NE(v, nullptr);
         r.voices.push_back(v);
         // Conversion happens once, when the voice is made: 11025 x 22050 / 11025 = 22050 stored
         // samples, already at the output's rate.
         EXPECT_EQ(v->samples->length, 22050);
         EXPECT_EQ(v->rate, 22050);
         for (int32_t k = 0; k < 22050; k++)
             ASSERT_EQ(v->samples->bytes[k], in[size_t(k / 2)]) << k;
         kobl_mix_voice_set_pan(v, LEFT);
         kobl_mix_voice_play(v);
     },
     lr({223, 223, 33, 33, 223, 223}, silent(6)), nullptr},
    {"half the output rate steps by the fixed-point fraction", 8000, true, 6, 16,
     [](Rig &r) {
         // The step comes out just under one half, so the third frame is still on the first
         // sample: positions run roughly 0, 0.49, 0.99, 1.49, 1.99, 2.49. An exact half would give
         // 196, 196, 64, 64, 216, 216.
         kobl_mix_voice_set_rate(r.voice({200, 60, 220, 50}, FULL, LEFT, true), 4000);
     },
     lr({196, 196, 196, 64, 64, 216}, silent(6)), nullptr},
    {"a rate of 0 is silent and stays in place", 8000, true, 3, 16,
     [](Rig &r) {
         KoblMixVoice *v = r.voice({200, 210, 220, 230, 240}, FULL, LEFT, true);
         r.out.frames = 2;
         r.mix();
         r.out.frames = 3;
         kobl_mix_voice_set_rate(v, 0);
     },
     lr({128, 128, 128}, silent(3)),
     [](Rig &r) {
         // Position 2 is held across blocks, a negative rate behaves like 0, and setting the rate
         // to 8000 again resumes with the sample 220, which has not been heard yet.
         EXPECT_EQ(kobl_mix_voice_position(r.voices[0]), 2);
         kobl_mix_voice_set_rate(r.voices[0], -5);
         EXPECT_EQ(r.mix(), silent(6));
         EXPECT_EQ(kobl_mix_voice_position(r.voices[0]), 2);
         kobl_mix_voice_set_rate(r.voices[0], 8000);
         EXPECT_EQ(r.mix(), lr({216, 225, 235}, silent(3)));
     }},
};

} // namespace

TEST(KoblMix, HandWorkedBlocks) {
    for (const MixCase &c : MIX_CASES) {
        SCOPED_TRACE(c.name);
        Rig rig(c.rate, c.stereo, c.frames, c.channels);
        c.before(rig);
        EXPECT_EQ(rig.mix(), c.expect);
        if (c.after)
            c.after(rig);
    }
}

// Values are signed offsets from 128, the amount a sample adds to the mix. Close to the middle
// they vanish: 126 to 130 give 0 even at level 31.
TEST(KoblMix, LevelTable) {
    struct Case {
        int level;
        uint8_t sample;
        int32_t value;
    } cases[] = {
        {31, 255, 122}, {31, 0, -123}, {31, 128, 0},  {31, 129, 0},  {31, 127, 0},
        {31, 130, 0},   {31, 126, 0},  {31, 161, 31}, {15, 255, 59}, {15, 0, -59},
        {1, 255, 3},    {1, 0, -3},    {0, 255, 0},   {0, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kobl_mix_level_value(c.level, c.sample), c.value)
            << "level " << c.level << " sample " << int(c.sample);
}

TEST(KoblMix, WantedLevelsFromVolumeAndPan) {
    Rig rig(8000, true, 1, 16);
    KoblMixVoice *v = rig.voice({128}, FULL, 0, true);
    struct Case {
        int32_t volume, pan;
        uint8_t left, right;
    } cases[] = {
        {FULL, 0, 15, 15},      {FULL, LEFT, 31, 0},   {FULL, KOBL_SND_PAN_RIGHT, 0, 31},
        {FULL, -0x9000, 31, 0}, {FULL, 0x9000, 0, 31}, {0, 0, 0, 0},
        {-5, LEFT, 0, 0},       {0x9000, LEFT, 31, 0}, {3072, 0, 1, 1},
    };
    for (const Case &c : cases) {
        kobl_mix_voice_set_volume(v, c.volume);
        kobl_mix_voice_set_pan(v, c.pan);
        // want follows from the volume and pan calls alone, before any mixing. Full volume gives
        // 31 to one side or 15 to each when centred, and out-of-range values act like the nearest
        // limit: pan 0x9000 as fully right, volume -5 as 0.
        EXPECT_EQ(v->node[0].want, c.left) << c.volume << " " << c.pan;
        EXPECT_EQ(v->node[1].want, c.right) << c.volume << " " << c.pan;
    }
}

TEST(KoblMix, VoiceLengthsAndRefusals) {
    KoblMixOutput out{};
    out.rate = 88320;
    out.stereo = 1;
    const Bytes data(40000, 128);
    // 32768 x 88320 passes 2^31: the length is worked out in 64 bits.
    KoblMixVoice *v = kobl_mix_voice_new(&out, 32768, data.data(), 22050);
    ASSERT_NE(v, nullptr);
    // 2894069760 / 22050 is 131250.3; the fraction is dropped.
    EXPECT_EQ(v->samples->length, 131250);
    KoblMixVoice *c = kobl_mix_voice_clone(v);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->samples, v->samples);
    EXPECT_EQ(v->samples->refs, 2);
    EXPECT_EQ(kobl_mix_voice_position(c), 0);
    // The original goes first, so the shared samples have to outlive it until the clone lets go of
    // the last reference.
    kobl_mix_voice_free(v);
    EXPECT_EQ(c->samples->refs, 1);
    kobl_mix_voice_free(c);
    EXPECT_EQ(kobl_mix_voice_new(&out, 0, data.data(), 0), nullptr);
    EXPECT_EQ(kobl_mix_voice_new(&out, -1, data.data(), 0), nullptr);
    EXPECT_EQ(kobl_mix_voice_new(&out, 100, data.data(), -1), nullptr);
    // 40000 x 88320 / 1 is about 3.5 thousand million samples, past INT32_MAX.
    EXPECT_EQ(kobl_mix_voice_new(&out, 40000, data.data(), 1), nullptr);
}

TEST(KoblMix, WriteWrapsAndKeepsTheLastBytes) {
    Rig rig(8000, true, 1, 16);
    KoblMixVoice *v = rig.voice(Bytes(8, 0), FULL, 0, true);
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Four bytes from offset 6 of 8: 1 and 2 fill the end, 3 and 4 wrap to the start.
    EXPECT_EQ(kobl_mix_voice_write(v, 4, data.data(), 6), 1);
    EXPECT_EQ(Bytes(v->samples->bytes, v->samples->bytes + 8), Bytes({3, 4, 0, 0, 0, 0, 1, 2}));
    // Ten bytes into eight: 1 and 2 are skipped, but their places still count, so 3 lands at
    // offset 2, and 9 and 10 wrap to 0 and 1.
    EXPECT_EQ(kobl_mix_voice_write(v, 10, data.data(), 0), 1);
    EXPECT_EQ(Bytes(v->samples->bytes, v->samples->bytes + 8), Bytes({9, 10, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(kobl_mix_voice_write(v, 0, data.data(), 0), 0);
}
