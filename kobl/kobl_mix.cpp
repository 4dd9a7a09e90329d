// The software mixer: adds the playing voices into blocks of 8-bit sound for
// the SDL and recording outputs. Owns the level lists and the level table for
// the run; keeps no thread or lock (its callers serialise every call).
#include "kobl/kobl_local.h"

#include <cstdlib>
#include <cstring>

namespace {

// These index both M.heads and a voice's node array, so a node must go into the list of its own
// side.
constexpr int LEFT = 0;
constexpr int RIGHT = 1;

// heads[side][level] starts a doubly linked list of the nodes whose want equals that level. The
// nodes live inside their voices, so the lists own no memory.
struct MixState {
    bool ready;
    KoblMixNode *heads[2][KOBL_MIX_LEVELS];
    int8_t level[KOBL_MIX_LEVELS][256]; // row 0 stays silent
};
MixState M;

// Row L maps v = s - 128 to sign(v) x floor((|v| - 1) x L / 32), and -128 to
// -floor(127 x L / 32).
void build_table() {
    // Built once. A second pass would clear heads and drop every voice that is linked by then.
    if (M.ready)
        return;
    std::memset(M.heads, 0, sizeof M.heads);
    for (int l = 0; l < KOBL_MIX_LEVELS; l++) {
        for (int s = 0; s < 256; s++) {
            int v = s - 128;
            // In row 16, sample 228 gives v = 100 and 99 x 16 / 32 = 49, and sample 28 gives -49.
            // Samples 127 to 129 give 0 in every row.
            int out = 0;
            if (v == -128)
                out = -(127 * l / 32);
            else if (v > 0)
                out = (v - 1) * l / 32;
            else if (v < 0)
                out = -((-v - 1) * l / 32);
            M.level[l][s] = int8_t(out);
        }
    }
    M.ready = true;
}

// The list is picked by want, so want must stay unchanged for as long as the node is linked.
void link_node(KoblMixNode *node, int side) {
    KoblMixNode *&head = M.heads[side][node->want];
    node->prev = nullptr;
    node->next = head;
    if (head)
        head->prev = node;
    head = node;
}

// A node without prev is taken for the head of the list that want names. With a changed want, the
// wrong list's head would be overwritten.
void unlink_node(KoblMixNode *node, int side) {
    if (node->prev)
        node->prev->next = node->next;
    else
        M.heads[side][node->want] = node->next;
    if (node->next)
        node->next->prev = node->prev;
    node->next = node->prev = nullptr;
}

// Only stereo voices have their right node in a list. The left node of a playing voice is always
// linked, which the last pass of kobl_mix_block relies on.
void link_voice(KoblMixVoice *v) {
    link_node(&v->node[LEFT], LEFT);
    if (v->flags & KOBL_MIXF_STEREO)
        link_node(&v->node[RIGHT], RIGHT);
}

void unlink_voice(KoblMixVoice *v) {
    unlink_node(&v->node[LEFT], LEFT);
    if (v->flags & KOBL_MIXF_STEREO)
        unlink_node(&v->node[RIGHT], RIGHT);
}

// Both products stay below 2^31, so the shift leaves 0 to 31. At volume 0x7FFF, pan 0 gives 15 on
// both sides, while pan -0x8000 gives 31 on the left and 0 on the right. A linked node must be
// unlinked first, because want names its list.
void set_wanted_levels(KoblMixVoice *v) {
    uint32_t vol = uint32_t(v->volume);
    v->node[LEFT].want = uint8_t((uint32_t(0x7FFF - v->pan) * vol) >> 26);
    v->node[RIGHT].want = uint8_t((vol * uint32_t(v->pan + 0x8000)) >> 26);
}

// The read position of a node while it mixes: whole samples and fraction,
// advanced by a fixed step per output frame.
struct Cursor {
    uint64_t pos;
    uint32_t frac;
    uint32_t whole;
    uint32_t fstep;
    void advance() {
        uint32_t f = frac + fstep;
        // The fraction counts in units of 2^-32. A sum smaller than before means it wrapped, and
        // that carries one whole sample.
        pos += whole + (f < frac ? 1 : 0);
        frac = f;
    }
};

// Mixes one node into acc for one block; audible says whether it may sound.
void mix_node(const KoblMixOutput *out, KoblMixNode *node, int32_t *acc, bool audible) {
    KoblMixVoice *v = node->voice;
    const uint8_t *b = v->samples->bytes;
    const uint64_t len = uint64_t(v->samples->length);
    const int32_t frames = out->frames;
    const bool loop = v->flags & KOBL_MIXF_LOOP;
    // A voice without a positive rate stands still and silent. Zeroing cur means there is no old
    // level to hold when it gets a rate again, and a pending restart still rewinds it.
    if (v->rate <= 0) {
        node->cur = 0;
        if (v->flags & KOBL_MIXF_RESTART)
            node->pos = node->frac = 0;
        return;
    }
    // A finished voice or one past the channel budget aims for level 0, so it too leaves its old
    // level at a zero crossing.
    const uint32_t w = (audible && !(v->flags & KOBL_MIXF_FINISHED)) ? node->want : 0;
    const uint32_t out_rate = uint32_t(v->out_rate);
    const uint32_t rate = uint32_t(v->rate);
    // The step is rate / out_rate. For 33075 on 22050 it is whole 1 plus a fraction just under one
    // half. The remainder is below out_rate, so the scaled fraction cannot overflow 32 bits.
    Cursor c{node->pos, node->frac, rate / out_rate,
             uint32_t(uint64_t(rate % out_rate) * (0x80000000u / out_rate) * 2)};
    int32_t f = 0;

    // Hold the old level until the sound crosses zero.
    if (node->cur != 0 && (w != node->cur || (v->flags & KOBL_MIXF_RESTART))) {
        const int8_t *row = M.level[node->cur];
        // Samples from 128 up count as the high side. The hold lasts while the samples stay on the
        // side where it began.
        const bool high = b[c.pos] >= 128;
        while (f < frames && (b[c.pos] >= 128) == high) {
            acc[f++] += row[b[c.pos]];
            c.advance();
            if (c.pos >= len) {
                c.pos = 0;
                c.frac = 0;
                if (!loop)
                    v->flags |= KOBL_MIXF_FINISHED;
                break;
            }
        }
    }
    // This runs even when the block ended before a crossing, so an old level is held for one block
    // at most.
    node->cur = uint8_t(w);
    // The rewind comes after the hold, so the tail is still read from the old position.
    if (v->flags & KOBL_MIXF_RESTART) {
        c.pos = 0;
        c.frac = 0;
    }
    if (!(v->flags & KOBL_MIXF_FINISHED) && f < frames) {
        if (w != 0) {
            const int8_t *row = M.level[w];
            while (f < frames) {
                acc[f++] += row[b[c.pos]];
                c.advance();
                if (c.pos >= len) {
                    if (loop) {
                        // One step can be longer than a short loop, so the remainder is taken
                        // rather than one length subtracted. The fraction is kept.
                        c.pos %= len;
                    } else {
                        v->flags |= KOBL_MIXF_FINISHED;
                        c.pos = 0;
                        c.frac = 0;
                        break;
                    }
                }
            }
        } else {
            // A silent node skips ahead without reading samples, so it is in the right place if it
            // becomes audible later. 512 frames at 11025 on 22050 move it by 256.
            c.pos += uint64_t(frames - f) * rate / out_rate;
            c.frac = 0;
            if (c.pos >= len) {
                if (loop) {
                    c.pos %= len;
                } else {
                    v->flags |= KOBL_MIXF_FINISHED;
                    c.pos = 0;
                }
            }
        }
    }
    node->pos = uint32_t(c.pos);
    node->frac = c.frac;
}

// Sums are clamped only here, after all voices are added. A sum of 200 becomes 127, which is
// written as 32512 in 16-bit or 255 in 8-bit, where 128 is silence. Stereo frames are interleaved
// with left first.
void convert(KoblMixOutput *out) {
    const int32_t n = out->frames;
    const bool stereo = out->stereo && out->right;
    const int step = stereo ? 2 : 1;
    for (int32_t i = 0; i < n; i++) {
        int32_t l = out->left[i];
        int32_t r = stereo ? out->right[i] : 0;
        if (out->pcm16) {
            int16_t *o = static_cast<int16_t *>(out->buffer) + i * step;
            o[0] = int16_t((l < -127 ? -127 : l > 127 ? 127 : l) * 256);
            if (stereo)
                o[1] = int16_t((r < -127 ? -127 : r > 127 ? 127 : r) * 256);
        } else {
            uint8_t *o = static_cast<uint8_t *>(out->buffer) + i * step;
            o[0] = uint8_t((l < -128 ? -128 : l > 127 ? 127 : l) + 128);
            if (stereo)
                o[1] = uint8_t((r < -128 ? -128 : r > 127 ? 127 : r) + 128);
        }
    }
}

} // namespace

KoblMixVoice *kobl_mix_voice_new(const KoblMixOutput *output, int32_t bytes, const void *data,
                                 int32_t rate) {
    // This must come before any voice is linked, as it also clears the list heads.
    build_table();
    if (!output || !data || bytes <= 0 || rate < 0 || output->rate <= 0) {
        kobl_log("Mixer: refused a voice of %d bytes at %d Hz\n", int(bytes), int(rate));
        return nullptr;
    }
    // The data is stored at the output's rate: 11025 bytes at 11025 Hz become 22050 samples on a
    // 22050 Hz output. Rate 0 keeps the byte count. The size is checked while still 64 bits wide,
    // before it is narrowed.
    uint64_t length =
        rate > 0 ? uint64_t(bytes) * uint64_t(output->rate) / uint64_t(rate) : uint64_t(bytes);
    if (length == 0)
        length = 1;
    if (length > uint64_t(KOBL_SND_VOICE_BYTES_MAX)) {
        kobl_log("Mixer: a voice of %d bytes at %d Hz is too long\n", int(bytes), int(rate));
        return nullptr;
    }
    // calloc leaves flags, links, positions and current levels at zero, so a new voice starts
    // unlinked and silent.
    auto *v = static_cast<KoblMixVoice *>(std::calloc(1, sizeof(KoblMixVoice)));
    auto *s = static_cast<KoblMixSamples *>(std::malloc(sizeof(KoblMixSamples)));
    auto *store = static_cast<uint8_t *>(std::malloc(size_t(length)));
    if (!v || !s || !store) {
        kobl_log("Mixer: out of memory for a voice of %d bytes\n", int(bytes));
        std::free(v);
        std::free(s);
        std::free(store);
        return nullptr;
    }
    // Sample k is input sample floor(k x bytes / length), stepped with carries.
    const auto *in = static_cast<const uint8_t *>(data);
    // For 3 bytes stretched to 6 samples, whole is 0 and part is 3, so the input indices run 0, 0,
    // 1, 1, 2, 2.
    const uint64_t whole = uint64_t(bytes) / length, part = uint64_t(bytes) % length;
    uint64_t at = 0, rest = 0;
    for (uint64_t k = 0; k < length; k++) {
        store[k] = in[at];
        at += whole;
        rest += part;
        if (rest >= length) {
            rest -= length;
            at++;
        }
    }
    s->refs = 1;
    s->length = int32_t(length);
    s->bytes = store;
    v->samples = s;
    v->node[LEFT].voice = v->node[RIGHT].voice = v;
    v->out_rate = output->rate;
    v->rate = output->rate;
    v->flags = output->stereo ? KOBL_MIXF_STEREO : 0;
    v->volume = 0x7FFF;
    // On a mono output the pan stays hard left, which gives the only node the full volume.
    v->pan = output->stereo ? 0 : -0x8000;
    set_wanted_levels(v);
    return v;
}

KoblMixVoice *kobl_mix_voice_clone(KoblMixVoice *voice) {
    if (!voice)
        return nullptr;
    auto *v = static_cast<KoblMixVoice *>(std::malloc(sizeof(KoblMixVoice)));
    if (!v) {
        kobl_log("Mixer: out of memory for a voice copy\n");
        return nullptr;
    }
    *v = *voice;
    // PLAYING is not copied, because the copy is in no list. The copied links would point into the
    // original's lists, so they are cleared below.
    v->flags = voice->flags & (KOBL_MIXF_LOOP | KOBL_MIXF_STEREO);
    for (KoblMixNode &n : v->node) {
        n.voice = v;
        n.next = n.prev = nullptr;
        n.pos = n.frac = 0;
        n.cur = 0;
    }
    // Both voices now read the same bytes, so a later write through either is heard in both.
    v->samples->refs++;
    return v;
}

void kobl_mix_voice_free(KoblMixVoice *voice) {
    if (!voice)
        return;
    // The lists point into this memory, so the voice has to leave them before it is freed.
    if (voice->flags & KOBL_MIXF_PLAYING)
        unlink_voice(voice);
    if (--voice->samples->refs == 0) {
        std::free(voice->samples->bytes);
        std::free(voice->samples);
    }
    std::free(voice);
}

int kobl_mix_voice_play(KoblMixVoice *voice) {
    // Clearing FINISHED cancels a stop that no block has handled yet.
    voice->flags = uint8_t((voice->flags & ~KOBL_MIXF_FINISHED) | KOBL_MIXF_RESTART);
    // A voice that already plays must not be linked again: as the head of its list it would become
    // its own next node.
    if (!(voice->flags & KOBL_MIXF_PLAYING)) {
        voice->flags |= KOBL_MIXF_PLAYING;
        link_voice(voice);
    }
    return 1;
}

// Only a flag is set. The next block fades the voice out and unlinks it, and until then it still
// counts as playing.
int kobl_mix_voice_stop(KoblMixVoice *voice) {
    voice->flags |= KOBL_MIXF_FINISHED;
    return 1;
}

// The stored samples are already at the output's rate, so hz equal to that rate plays at the
// original pitch and half of it an octave lower.
int kobl_mix_voice_set_rate(KoblMixVoice *voice, int32_t hz) {
    voice->rate = hz;
    return 1;
}

int kobl_mix_voice_set_volume(KoblMixVoice *voice, int32_t volume) {
    voice->volume = volume < 0 ? 0 : volume > 0x7FFF ? 0x7FFF : volume;
    const bool playing = voice->flags & KOBL_MIXF_PLAYING;
    // unlink_voice needs the old want to find the list, so the order is unlink, recompute, link.
    // cur is left alone, and mix_node changes over at a zero crossing.
    if (playing)
        unlink_voice(voice);
    set_wanted_levels(voice);
    if (playing)
        link_voice(voice);
    return 1;
}

int kobl_mix_voice_set_pan(KoblMixVoice *voice, int32_t pan) {
    if (!(voice->flags & KOBL_MIXF_STEREO) || pan < -0x8000)
        pan = -0x8000;
    else if (pan > 0x7FFF)
        pan = 0x7FFF;
    voice->pan = pan;
    return kobl_mix_voice_set_volume(voice, voice->volume);
}

int kobl_mix_voice_set_loop(KoblMixVoice *voice, int on) {
    voice->flags = uint8_t(on ? voice->flags | KOBL_MIXF_LOOP : voice->flags & ~KOBL_MIXF_LOOP);
    return 1;
}

// Counted in stored samples at the output's rate, not in bytes of the original data. A restart
// that is still pending reads as 0.
int32_t kobl_mix_voice_position(KoblMixVoice *voice) {
    if ((voice->flags & KOBL_MIXF_PLAYING) && !(voice->flags & KOBL_MIXF_RESTART))
        return int32_t(voice->node[LEFT].pos);
    return 0;
}

int kobl_mix_voice_write(KoblMixVoice *voice, int32_t bytes, const void *data, int32_t offset) {
    if (!data)
        return 0;
    return kobl_snd_write_ring(voice->samples->bytes, voice->samples->length, bytes,
                               static_cast<const uint8_t *>(data), offset);
}

void kobl_mix_block(KoblMixOutput *output) {
    build_table();
    const size_t n = size_t(output->frames);
    const bool stereo = output->stereo && output->right;
    std::memset(output->left, 0, n * sizeof(int32_t));
    if (stereo)
        std::memset(output->right, 0, n * sizeof(int32_t));
    int32_t budget = output->channels;
    // Louder levels come first, so the channel budget goes to the loudest nodes. Each side of a
    // stereo voice uses one channel.
    for (int level = KOBL_MIX_LEVELS - 1; level >= 0; level--) {
        KoblMixNode *l = M.heads[LEFT][level];
        KoblMixNode *r = stereo ? M.heads[RIGHT][level] : nullptr;
        while (l || r) {
            if (l) {
                const bool audible = budget > 0 && level > 0;
                budget -= audible ? 1 : 0;
                // Nodes that get no channel are mixed too, since their position must move on and a
                // non-looping voice must still reach its end.
                mix_node(output, l, output->left, audible);
                l = l->next;
            }
            if (r) {
                const bool audible = budget > 0 && level > 0;
                budget -= audible ? 1 : 0;
                mix_node(output, r, output->right, audible);
                r = r->next;
            }
        }
    }
    // The flags are cleared only now because both sides of a voice have to see RESTART and
    // FINISHED. Copying the left position to the right keeps the two from drifting apart when one
    // side was skipped silently and the other was mixed.
    for (int level = 0; level < KOBL_MIX_LEVELS; level++) {
        for (KoblMixNode *l = M.heads[LEFT][level]; l;) {
            // Taken first, because unlinking clears l->next.
            KoblMixNode *next = l->next;
            KoblMixVoice *v = l->voice;
            v->flags &= uint8_t(~KOBL_MIXF_RESTART);
            v->node[RIGHT].pos = l->pos;
            v->node[RIGHT].frac = l->frac;
            if (v->flags & KOBL_MIXF_FINISHED) {
                v->flags &= uint8_t(~(KOBL_MIXF_FINISHED | KOBL_MIXF_PLAYING));
                unlink_voice(v);
            }
            l = next;
        }
    }
    convert(output);
}

int32_t kobl_mix_level_value(int level, uint8_t sample) {
    build_table();
    return level < 0 || level >= KOBL_MIX_LEVELS ? 0 : M.level[level][sample];
}
