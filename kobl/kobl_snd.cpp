// Sound output: the game's device and voice calls, forwarded to the driver
// of the open output, the driver choice, the sound options, the shared voice
// write rule and level law, and the recording output that mixes on demand.
// One output is open at a time; its driver stays current until it closes.
#include "kobl/kobl_local.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// 1024 steps of 32 cover 0 to 0x7FFF, and one more entry lets the last step read its upper
// neighbour.
constexpr int DB_TABLE_SIZE = 1025;

// The recording output: accumulators and block share one heap block.
struct RecordDevice {
    // head has to stay the first member: the rec_ functions cast the KoblSoundDevice pointer back
    // to the whole record.
    KoblSoundDevice head;
    KoblMixOutput out;
    void *memory;
};

struct SndState {
    // Null while no output is open. The open functions refuse when it is set, and kobl_snd_close
    // clears it.
    const KoblSoundDriver *current;
    bool silence_logged;
    bool db_ready;
    int16_t db[DB_TABLE_SIZE];
    RecordDevice record;
};
SndState S;

// A value outside lo to hi is replaced by the default, not moved to the nearest limit.
int32_t option_in_range(const char *name, int32_t def, int32_t lo, int32_t hi) {
    int32_t v = kobl_option_int(name, def);
    if (v < lo || v > hi) {
        kobl_log("unrecognized setting for %s\n", name);
        return def;
    }
    return v;
}

// Entry i is 2000 x log10(i / 1024), cut toward zero, in hundredths of a decibel. Entry 512 is
// -602, about half amplitude. Entry 0 is set by hand because the logarithm of 0 has no finite
// value.
void build_db_table() {
    if (S.db_ready)
        return;
    S.db[0] = int16_t(KOBL_SND_DB_SILENT);
    for (int i = 1; i < DB_TABLE_SIZE - 1; i++)
        S.db[i] = int16_t(std::trunc(2000.0 * std::log10(double(i) * 100000.0 / 1024.0) - 10000.0));
    S.db[DB_TABLE_SIZE - 1] = 0;
    S.db_ready = true;
}

// Valid only for voices made by the mixer, with head at the very start of KoblMixVoice.
KoblMixVoice *mix_of(KoblVoice *voice) {
    return reinterpret_cast<KoblMixVoice *>(voice);
}

// ---- the recording driver ----

KoblSoundDevice *rec_open(KoblWindow *) {
    // Recording is opened through rec_open_readback only. The entry exists because
    // kobl_snd_driver_complete rejects a driver with an empty slot.
    return nullptr;
}

KoblSoundDevice *rec_open_readback(KoblWindow *, int32_t rate, int32_t frames) {
    kobl_log("Opening readback audio...\n");
    if (rate < KOBL_SND_RATE_MIN || rate > KOBL_SND_RATE_MAX || frames < 1 ||
        frames > KOBL_SND_BLOCK_FRAMES_MAX) {
        kobl_log("Readback audio: %d Hz, %d frames refused\n", int(rate), int(frames));
        return nullptr;
    }
    RecordDevice &d = S.record;
    const size_t n = size_t(frames);
    // Ten bytes per frame: two 32-bit accumulators and one 8-bit stereo frame. 1024 frames take
    // 4096 + 4096 + 2048 bytes. The accumulators come first so that they stay aligned.
    d.memory = std::calloc(n, 2 * sizeof(int32_t) + 2);
    if (!d.memory) {
        kobl_log("Malloc failed\n");
        return nullptr;
    }
    d.head.driver = &kobl_snd_record_driver;
    d.out.left = static_cast<int32_t *>(d.memory);
    d.out.right = d.out.left + n;
    d.out.buffer = d.out.right + n;
    // Only the channel count comes from the options; rate and block size are the caller's.
    d.out.channels = kobl_snd_read_config().channels;
    d.out.stereo = 1;
    d.out.rate = rate;
    d.out.frames = frames;
    d.out.pcm16 = 0;
    kobl_log("Audio opened!\n");
    return &d.head;
}

// The reset also clears head.driver, so a later update or mix on this device does nothing. Voices
// are not freed here.
void rec_close(KoblSoundDevice *device) {
    auto *d = reinterpret_cast<RecordDevice *>(device);
    std::free(d->memory);
    *d = RecordDevice{};
}

// Nothing runs between blocks, as rec_mix_block mixes only when it is called.
int rec_update(KoblSoundDevice *) {
    return 1;
}

// Every call fills the same buffer, so the returned block holds until the next mix or the close.
const uint8_t *rec_mix_block(KoblSoundDevice *device) {
    auto *d = reinterpret_cast<RecordDevice *>(device);
    kobl_mix_block(&d->out);
    return static_cast<const uint8_t *>(d->out.buffer);
}

KoblVoice *rec_voice_new(KoblSoundDevice *device, int32_t bytes, const void *data, int32_t rate) {
    auto *d = reinterpret_cast<RecordDevice *>(device);
    KoblMixVoice *v = kobl_mix_voice_new(&d->out, bytes, data, rate);
    if (!v)
        return nullptr;
    // The mixer leaves the driver empty, and every kobl_snd_voice_ call goes through it. A clone
    // needs no such line because it copies the head.
    v->head.driver = &kobl_snd_record_driver;
    return &v->head;
}

KoblVoice *rec_voice_clone(KoblVoice *voice) {
    KoblMixVoice *v = kobl_mix_voice_clone(mix_of(voice));
    return v ? &v->head : nullptr;
}

void rec_voice_free(KoblVoice *voice) {
    kobl_mix_voice_free(mix_of(voice));
}

int rec_voice_play(KoblVoice *voice) {
    return kobl_mix_voice_play(mix_of(voice));
}

int rec_voice_stop(KoblVoice *voice) {
    return kobl_mix_voice_stop(mix_of(voice));
}

int rec_voice_set_rate(KoblVoice *voice, int32_t hz) {
    return kobl_mix_voice_set_rate(mix_of(voice), hz);
}

int rec_voice_set_volume(KoblVoice *voice, int32_t volume) {
    return kobl_mix_voice_set_volume(mix_of(voice), volume);
}

int rec_voice_set_pan(KoblVoice *voice, int32_t pan) {
    return kobl_mix_voice_set_pan(mix_of(voice), pan);
}

int rec_voice_set_loop(KoblVoice *voice, int on) {
    return kobl_mix_voice_set_loop(mix_of(voice), on);
}

int32_t rec_voice_position(KoblVoice *voice) {
    return kobl_mix_voice_position(mix_of(voice));
}

int rec_voice_write(KoblVoice *voice, int32_t bytes, const void *data, int32_t offset) {
    return kobl_mix_voice_write(mix_of(voice), bytes, data, offset);
}

} // namespace

// The entries are matched by position, so their order must follow the members of KoblSoundDriver.
const KoblSoundDriver kobl_snd_record_driver = {
    "record",
    rec_open,
    rec_open_readback,
    rec_close,
    rec_update,
    rec_mix_block,
    rec_voice_new,
    rec_voice_clone,
    rec_voice_free,
    rec_voice_play,
    rec_voice_stop,
    rec_voice_set_rate,
    rec_voice_set_volume,
    rec_voice_set_pan,
    rec_voice_set_loop,
    rec_voice_position,
    rec_voice_write,
};

// ---- shared helpers ----

int kobl_snd_driver_complete(const KoblSoundDriver *d) {
    // Checked once before a driver is used, so the forwarding calls below can use any slot without
    // a test.
    const bool full = d->name && d->open && d->open_readback && d->close && d->update &&
                      d->mix_block && d->voice_new && d->voice_clone && d->voice_free &&
                      d->voice_play && d->voice_stop && d->voice_set_rate && d->voice_set_volume &&
                      d->voice_set_pan && d->voice_set_loop && d->voice_position && d->voice_write;
    if (!full)
        kobl_log("Sound driver %s is incomplete, not used\n", d->name ? d->name : "(unnamed)");
    return full ? 1 : 0;
}

KoblSndConfig kobl_snd_read_config() {
    KoblSndConfig c;
    c.channels =
        option_in_range("sound-channels", KOBL_SND_DEFAULT_CHANNELS, 1, KOBL_SND_CHANNELS_MAX);
    c.rate =
        option_in_range("sound-rate", KOBL_SND_DEFAULT_RATE, KOBL_SND_RATE_MIN, KOBL_SND_RATE_MAX);
    c.mixahead_ms = option_in_range("sound-mixahead", KOBL_SND_DEFAULT_MIXAHEAD_MS, 0,
                                    KOBL_SND_MIXAHEAD_MS_MAX);
    c.fragments = kobl_snd_mixahead_fragments(c.mixahead_ms);
    return c;
}

// Computed in 64 bits and kept between 1 and the maximum, so a mixahead of 0 ms still gives one
// fragment.
int32_t kobl_snd_mixahead_fragments(int32_t ms) {
    int64_t f = int64_t(ms) * KOBL_SND_FRAGMENTS_PER_SECOND / 1000;
    if (f < 1)
        return 1;
    return f > KOBL_SND_MIXAHEAD_FRAGMENTS_MAX ? KOBL_SND_MIXAHEAD_FRAGMENTS_MAX : int32_t(f);
}

// Writes with wraparound. Ten bytes at offset 2 into a ring of 8 keep only the last 8: data moves
// on by 2, start becomes 4, four bytes fill positions 4 to 7 and four go to 0 to 3.
int kobl_snd_write_ring(uint8_t *ring, int32_t length, int32_t bytes, const uint8_t *data,
                        int32_t offset) {
    if (!ring || !data || bytes <= 0 || length <= 0)
        return 0;
    int64_t start = int64_t(offset);
    // Only the last length bytes would survive a longer write, so the earlier ones are skipped and
    // start moves on by the same amount.
    if (bytes > length) {
        data += bytes - length;
        start += int64_t(bytes) - length;
        bytes = length;
    }
    start %= length;
    // The remainder of a negative offset is negative in C++. Offset -3 in a ring of 8 becomes 5.
    if (start < 0)
        start += length;
    const size_t first = size_t(std::min<int64_t>(bytes, length - start));
    std::memcpy(ring + start, data, first);
    // Copies nothing when the data fits before the end of the ring.
    std::memcpy(ring, data + first, size_t(bytes) - first);
    return 1;
}

int32_t kobl_snd_db(int32_t x) {
    build_db_table();
    if (x <= 0)
        return KOBL_SND_DB_SILENT;
    if (x > 0x7FFF)
        return 0;
    // Interpolates between two entries and rounds down. For x = 16400, i is 512 with remainder 16,
    // so -602 and -600 give -601.
    const int32_t i = x / 32, lo = S.db[i], hi = S.db[i + 1];
    const int32_t step = (hi - lo) * (x % 32);
    return lo + (step >= 0 ? step / 32 : -((-step + 31) / 32));
}

// Turns volume and pan into two linear gains. At full volume, pan 0 gives about 0.5 on each side,
// while pan 0x7FFF gives 1 on the right and 0 on the left.
void kobl_snd_side_gains(int32_t volume, int32_t pan, float *left, float *right) {
    volume = volume < 0 ? 0 : volume > 0x7FFF ? 0x7FFF : volume;
    // Limited to the same size on both sides, so that neither argument of the attenuation lookups
    // below goes negative.
    pan = pan < -0x7FFF ? -0x7FFF : pan > 0x7FFF ? 0x7FFF : pan;
    const int32_t a = pan < 0 ? -pan : pan;
    // The volume is scaled by one half at the centre and rises to nearly one at either end, so a
    // sound panned hard is louder on its side than a centred one.
    const int32_t vol_db = kobl_snd_db(int32_t((int64_t(a / 2) + 0x4000) * volume / 0x8000));
    const int32_t left_att = pan >= 0 ? kobl_snd_db(0x7FFF - pan) : 0;
    const int32_t right_att = pan < 0 ? kobl_snd_db(pan + 0x7FFF) : 0;
    // A fully attenuated side adds KOBL_SND_DB_SILENT to a volume that is 0 or less, so the sum
    // falls under this test and gives exact silence.
    auto gain = [](int32_t db) {
        return db <= KOBL_SND_DB_SILENT ? 0.0f : float(std::pow(10.0, double(db) / 2000.0));
    };
    *left = gain(vol_db + left_att);
    *right = gain(vol_db + right_att);
}

// ---- device level ----

KoblSoundDevice *kobl_snd_open(KoblWindow *window) {
    if (S.current) {
        kobl_log("Audio already open\n");
        return nullptr;
    }
    // Tried in this order; the first driver that opens is used. Each driver's name is also the
    // option that turns it off.
    static const KoblSoundDriver *const live[] = {&kobl_snd_dsnd_driver, &kobl_snd_waveout_driver};
    for (const KoblSoundDriver *d : live) {
        if (!kobl_option_bool(d->name, 1)) {
            kobl_log("Sound driver %s is off\n", d->name);
            continue;
        }
        if (!kobl_snd_driver_complete(d))
            continue;
        KoblSoundDevice *device = d->open(window);
        if (device) {
            kobl_log("Sound driver: %s\n", d->name);
            S.current = d;
            return device;
        }
        kobl_log("Sound driver %s failed to open\n", d->name);
    }
    // Logged once per run, however often an open fails.
    if (!S.silence_logged) {
        kobl_log("No sound output: the game runs silent\n");
        S.silence_logged = true;
    }
    return nullptr;
}

KoblSoundDevice *kobl_snd_open_readback(KoblWindow *window, int32_t rate, int32_t frames) {
    if (S.current) {
        kobl_log("Audio already open\n");
        return nullptr;
    }
    const KoblSoundDriver *d = &kobl_snd_record_driver;
    if (!kobl_snd_driver_complete(d))
        return nullptr;
    KoblSoundDevice *device = d->open_readback(window, rate, frames);
    // current is set only on success, so a failed open leaves the way free for another try.
    if (device) {
        kobl_log("Sound driver: %s\n", d->name);
        S.current = d;
    }
    return device;
}

// Makes a device current that the caller has already set up. No open function is called, but the
// driver must have a close, since kobl_snd_close will call it.
KoblSoundDevice *kobl_snd_open_driver(const KoblSoundDriver *driver, KoblSoundDevice *device) {
    if (S.current) {
        kobl_log("Audio already open\n");
        return nullptr;
    }
    if (!driver || !device || !kobl_snd_driver_complete(driver))
        return nullptr;
    device->driver = driver;
    S.current = driver;
    kobl_log("Sound driver: %s\n", driver->name);
    return device;
}

void kobl_snd_close(KoblSoundDevice *device) {
    // A device of another driver is refused, as is a second close, because current is null by
    // then.
    if (!device || !S.current || device->driver != S.current) {
        kobl_log("Can't close audio, not open\n");
        return;
    }
    S.current->close(device);
    S.current = nullptr;
}

// Returns 1 even without a device, and the driver's own result is not passed on.
int kobl_snd_update(KoblSoundDevice *device) {
    if (device && device->driver)
        device->driver->update(device);
    return 1;
}

const uint8_t *kobl_snd_mix_block(KoblSoundDevice *device) {
    return device && device->driver ? device->driver->mix_block(device) : nullptr;
}

// ---- voice level ----

KoblVoice *kobl_snd_voice_new(KoblSoundDevice *device, int32_t bytes, const void *data,
                              int32_t rate) {
    if (!device || !device->driver)
        return nullptr;
    return device->driver->voice_new(device, bytes, data, rate);
}

KoblVoice *kobl_snd_voice_clone(KoblVoice *voice) {
    // Voice calls go through the voice's own driver rather than S.current. Only a null voice is
    // caught; a voice without a driver must not get here.
    return voice ? voice->driver->voice_clone(voice) : nullptr;
}

void kobl_snd_voice_free(KoblVoice *voice) {
    if (voice)
        voice->driver->voice_free(voice);
}

int kobl_snd_voice_play(KoblVoice *voice) {
    return voice ? voice->driver->voice_play(voice) : 0;
}

int kobl_snd_voice_stop(KoblVoice *voice) {
    return voice ? voice->driver->voice_stop(voice) : 0;
}

int kobl_snd_voice_set_rate(KoblVoice *voice, int32_t hz) {
    return voice ? voice->driver->voice_set_rate(voice, hz) : 0;
}

int kobl_snd_voice_set_volume(KoblVoice *voice, int32_t volume) {
    return voice ? voice->driver->voice_set_volume(voice, volume) : 0;
}

int kobl_snd_voice_set_pan(KoblVoice *voice, int32_t pan) {
    return voice ? voice->driver->voice_set_pan(voice, pan) : 0;
}

int kobl_snd_voice_set_loop(KoblVoice *voice, int on) {
    return voice ? voice->driver->voice_set_loop(voice, on) : 0;
}

int32_t kobl_snd_voice_position(KoblVoice *voice) {
    return voice ? voice->driver->voice_position(voice) : 0;
}

int kobl_snd_voice_write(KoblVoice *voice, int32_t bytes, const void *data, int32_t offset) {
    return voice ? voice->driver->voice_write(voice, bytes, data, offset) : 0;
}
