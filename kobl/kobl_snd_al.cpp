// The "dsnd" output on OpenAL: every voice keeps its own copy of its samples
// and a source; a feeder thread cuts short stereo chunks from the copy, with
// the voice's volume and pan baked in, and keeps a few of them queued. Owns
// the OpenAL device, context and feeder from open to close.
#include "kobl/kobl_local.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Chunks kept queued per voice, each about 1/64 s at the voice's rate.
constexpr int QUEUED_CHUNKS = 3;
constexpr int32_t CHUNKS_PER_SECOND = 64;
// A floor for slow voices: below 1024 Hz a 1/64 s chunk would hold fewer than 16 samples, so such
// a voice gets chunks that last longer instead.
constexpr int32_t CHUNK_SAMPLES_MIN = 16;
// How often the feeder looks at the voices.
constexpr int FEED_INTERVAL_MS = 4;

// One block of samples shared by a voice and its clones. refs counts the voices that use it, and
// drop_samples frees the bytes and the record together when the last one goes.
struct AlSamples {
    int32_t refs;
    int32_t length;
    uint8_t *bytes;
};

enum AlVoiceFlags : uint8_t {
    ALV_LOOP = 1,
    ALV_PLAYING = 2, // fed and reported as playing
    ALV_ENDED = 4,   // the last chunk of a non-looping voice is cut
};

// Made with calloc and released with free, so it must hold no member that needs a constructor or
// destructor. The head stays first because al_of turns a pointer to it back into the whole voice.
struct AlVoice {
    KoblVoice head;
    AlVoice *next; // in the device's voice list
    AlSamples *samples;
    ALuint source;
    ALuint buffers[QUEUED_CHUNKS];
    // Used as a stack: the first spare_count entries are the free buffer names.
    ALuint spare[QUEUED_CHUNKS]; // buffers not queued
    int spare_count;
    int32_t base_rate; // the rate the buffers are made at
    int32_t rate;
    int32_t volume;
    int32_t pan;
    // Left and right factors derived from volume and pan; apply_gains has to run after either of
    // them changes.
    float gain[2];
    uint8_t flags;
    bool paused;   // held while the rate is 0 or less
    uint32_t read; // feeder read position
};

// A non-null head.driver marks the output as open. The mutex guards the voice list, the voices in
// it and the scratch chunk, which the feeder and the callers' threads both touch.
struct AlState {
    KoblSoundDevice head;
    ALCdevice *device;
    ALCcontext *context;
    bool direct; // AL_SOFT_direct_channels
    std::thread feeder;
    bool feeder_running;
    std::atomic<bool> stop;
    std::mutex mutex;
    AlVoice *voices;
    // Scratch space for the chunk being cut. alBufferData copies it, so the next cut for another
    // voice may overwrite it.
    std::vector<int16_t> chunk;
};
AlState A;

AlVoice *al_of(KoblVoice *voice) {
    return reinterpret_cast<AlVoice *>(voice);
}

void drop_samples(AlSamples *s) {
    if (--s->refs == 0) {
        std::free(s->bytes);
        std::free(s);
    }
}

// Stops the source and takes every buffer back.
void reset_queue(AlVoice *v) {
    // OpenAL refuses to detach buffers from a playing source, so the stop comes first. Setting the
    // buffer to 0 then empties the whole queue, played or not, which is why all the names can go
    // back to the spare stack.
    alSourceStop(v->source);
    alSourcei(v->source, AL_BUFFER, 0);
    std::copy(v->buffers, v->buffers + QUEUED_CHUNKS, v->spare);
    v->spare_count = QUEUED_CHUNKS;
}

// Cuts the next chunk from the sample copy and queues it; false when there
// is nothing left to cut.
bool queue_chunk(AlVoice *v) {
    const uint32_t len = uint32_t(v->samples->length);
    if ((v->flags & ALV_ENDED) || v->spare_count == 0 || v->rate <= 0)
        return false;
    // The length follows the current rate, not base_rate, so that a chunk lasts the same time at
    // any pitch. With base_rate 22050 and rate 44100, n is 689 samples, which pitch 2 plays in
    // about 1/64 s.
    uint32_t n = uint32_t(std::max(CHUNK_SAMPLES_MIN, v->rate / CHUNKS_PER_SECOND));
    // read stays below len, so a one-shot voice has at least one sample left here and its last
    // chunk is merely shorter. A looping voice is not cut down; it wraps, even more than once when
    // the block is shorter than the chunk.
    if (!(v->flags & ALV_LOOP))
        n = std::min(n, len - v->read);
    A.chunk.resize(size_t(n) * 2);
    const uint8_t *b = v->samples->bytes;
    uint32_t at = v->read;
    for (uint32_t k = 0; k < n; k++) {
        // Samples are unsigned 8-bit with silence at 128: 0 becomes -32768, 128 becomes 0 and 255
        // becomes 32512.
        const float s = float((int32_t(b[at]) - 128) * 256);
        A.chunk[2 * k] = int16_t(s * v->gain[0]);
        A.chunk[2 * k + 1] = int16_t(s * v->gain[1]);
        if (++at == len)
            at = 0;
    }
    v->read = at;
    // At least one sample was taken, so a position of 0 can only mean that the end was reached.
    // The voice still counts as playing until feed sees its queue run empty.
    if (!(v->flags & ALV_LOOP) && at == 0)
        v->flags |= ALV_ENDED;
    ALuint buffer = v->spare[--v->spare_count];
    // The buffer is labelled with base_rate even when the voice runs at another rate; the source's
    // AL_PITCH makes up the difference.
    alBufferData(buffer, AL_FORMAT_STEREO16, A.chunk.data(), ALsizei(n * 2 * sizeof(int16_t)),
                 v->base_rate);
    alSourceQueueBuffers(v->source, 1, &buffer);
    return true;
}

// Takes back the played chunks, tops the queue up and keeps the source going.
void feed(AlVoice *v) {
    ALint processed = 0;
    // Played chunks are taken off before new ones are queued. A source that ran dry is restarted
    // from the front of its queue, and would otherwise repeat the old chunks.
    alGetSourcei(v->source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && v->spare_count < QUEUED_CHUNKS) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(v->source, 1, &buffer);
        v->spare[v->spare_count++] = buffer;
    }
    // A rate of 0 or less holds the voice instead of ending it: the queue and read position stay,
    // and the first feed after a positive rate resumes from there.
    if (v->rate <= 0) {
        if (!v->paused) {
            alSourcePause(v->source);
            v->paused = true;
        }
        return;
    }
    while (queue_chunk(v)) {
    }
    ALint queued = 0, state = 0;
    alGetSourcei(v->source, AL_BUFFERS_QUEUED, &queued);
    alGetSourcei(v->source, AL_SOURCE_STATE, &state);
    // Only here does a one-shot voice stop counting as playing, after its last chunk has been
    // heard and unqueued, not when that chunk was cut.
    if (queued == 0 && (v->flags & ALV_ENDED)) {
        v->flags &= uint8_t(~(ALV_PLAYING | ALV_ENDED));
        v->read = 0;
        return;
    }
    // Covers the first start, the return from a pause and a source that stopped because the feeder
    // came too late.
    if (queued > 0 && (state != AL_PLAYING || v->paused))
        alSourcePlay(v->source);
    v->paused = false;
}

void feeder_thread() {
    while (!A.stop.load()) {
        {
            // The lock covers one pass over the list and is released for the sleep, so callers can
            // change voices between passes.
            std::lock_guard<std::mutex> lock(A.mutex);
            for (AlVoice *v = A.voices; v; v = v->next)
                if (v->flags & ALV_PLAYING)
                    feed(v);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(FEED_INTERVAL_MS));
    }
}

void apply_gains(AlVoice *v) {
    kobl_snd_side_gains(v->volume, v->pan, &v->gain[0], &v->gain[1]);
}

// Also undoes a half-finished open, as each part is tested first. The feeder is joined before the
// context goes because it makes OpenAL calls. The caller must not hold A.mutex, or the feeder
// could wait for it while the join waits for the feeder.
void close_parts() {
    if (A.feeder_running) {
        A.stop = true;
        A.feeder.join();
        A.feeder_running = false;
    }
    if (A.context) {
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(A.context);
    }
    if (A.device)
        alcCloseDevice(A.device);
    A.context = nullptr;
    A.device = nullptr;
    A.head.driver = nullptr;
}

KoblSoundDevice *al_open(KoblWindow *) {
    kobl_log("Opening OpenAL audio...\n");
    if (A.head.driver) {
        kobl_log("Audio already open\n");
        return nullptr;
    }
    A.device = alcOpenDevice(nullptr);
    if (!A.device) {
        kobl_log("No OpenAL device\n");
        return nullptr;
    }
    const char *name = alcGetString(A.device, ALC_DEVICE_SPECIFIER);
    kobl_log("Found a %s\n", name ? name : "sound device");
    // The source count is only a request to OpenAL, so the number granted is read back below. The
    // list ends with 0.
    const ALCint attrs[] = {ALC_STEREO_SOURCES, KOBL_SND_VOICES_MAX, 0};
    A.context = alcCreateContext(A.device, attrs);
    if (!A.context || !alcMakeContextCurrent(A.context)) {
        kobl_log("Can't create the OpenAL context\n");
        close_parts();
        return nullptr;
    }
    ALCint stereo = 0;
    alcGetIntegerv(A.device, ALC_STEREO_SOURCES, 1, &stereo);
    kobl_log("OpenAL sources: %d\n", int(stereo));
    if (stereo < KOBL_SND_VOICES_MAX)
        kobl_log("OpenAL gives fewer sources than the %d voices asked for\n",
                 int(KOBL_SND_VOICES_MAX));
    A.direct = alIsExtensionPresent("AL_SOFT_direct_channels");
    alListenerf(AL_GAIN, 1.0f);
    A.voices = nullptr;
    // The feeder reads stop and the voice list as soon as it runs, so both are reset before the
    // thread is made.
    A.stop = false;
    A.head.driver = &kobl_snd_dsnd_driver;
    try {
        A.feeder = std::thread(feeder_thread);
        A.feeder_running = true;
    } catch (...) {
        kobl_log("Can't create thread\n");
        close_parts();
        return nullptr;
    }
    kobl_log("Audio opened!\n");
    return &A.head;
}

// There is no mixed block to read back here, since OpenAL does the mixing.
KoblSoundDevice *al_open_readback(KoblWindow *, int32_t, int32_t) {
    return nullptr;
}

void al_close(KoblSoundDevice *) {
    if (!A.head.driver) {
        kobl_log("Can't close audio, not open\n");
        return;
    }
    kobl_log("Closing audio\n");
    if (A.voices)
        kobl_log("Closing audio with voices still open\n");
    close_parts();
}

int al_update(KoblSoundDevice *) {
    return 1;
}

const uint8_t *al_mix_block(KoblSoundDevice *) {
    return nullptr;
}

// A voice around shared samples with its own source and buffers; NULL
// (logged) when OpenAL has no source left.
AlVoice *make_voice(AlSamples *samples, int32_t base_rate) {
    // Runs with A.mutex held, because the finished voice is linked into the list that the feeder
    // walks. Zeroed memory gives it pan 0, no flags and read position 0.
    auto *v = static_cast<AlVoice *>(std::calloc(1, sizeof(AlVoice)));
    if (!v) {
        kobl_log("OpenAL: out of memory for a voice\n");
        return nullptr;
    }
    // Clears any older error, so that the check below reports on alGenSources alone.
    alGetError();
    alGenSources(1, &v->source);
    if (alGetError() != AL_NO_ERROR) {
        kobl_log("OpenAL: no source left for a voice\n");
        std::free(v);
        return nullptr;
    }
    alGenBuffers(QUEUED_CHUNKS, v->buffers);
    if (alGetError() != AL_NO_ERROR) {
        kobl_log("OpenAL: no buffers for a voice\n");
        alDeleteSources(1, &v->source);
        std::free(v);
        return nullptr;
    }
    // Pinned to the listener with no distance falloff, so that loudness and balance come from the
    // baked-in gains alone.
    alSourcei(v->source, AL_SOURCE_RELATIVE, AL_TRUE);
    alSource3f(v->source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    alSourcef(v->source, AL_ROLLOFF_FACTOR, 0.0f);
    if (A.direct)
        alSourcei(v->source, AL_DIRECT_CHANNELS_SOFT, AL_TRUE);
    std::copy(v->buffers, v->buffers + QUEUED_CHUNKS, v->spare);
    v->spare_count = QUEUED_CHUNKS;
    v->head.driver = &kobl_snd_dsnd_driver;
    v->samples = samples;
    // The count is raised only once nothing can fail any more. After a NULL return the samples are
    // as they were, and al_voice_new frees its own new block directly.
    samples->refs++;
    v->base_rate = base_rate;
    v->rate = base_rate;
    v->volume = KOBL_SND_VOLUME_MAX;
    apply_gains(v);
    v->next = A.voices;
    A.voices = v;
    return v;
}

KoblVoice *al_voice_new(KoblSoundDevice *, int32_t bytes, const void *data, int32_t rate) {
    if (!data || bytes <= 0 || bytes > KOBL_SND_VOICE_BYTES_MAX || rate < 0) {
        kobl_log("OpenAL: refused a voice of %d bytes at %d Hz\n", int(bytes), int(rate));
        return nullptr;
    }
    auto *s = static_cast<AlSamples *>(std::calloc(1, sizeof(AlSamples)));
    auto *store = static_cast<uint8_t *>(std::malloc(size_t(bytes)));
    if (!s || !store) {
        kobl_log("OpenAL: out of memory for a voice of %d bytes\n", int(bytes));
        std::free(s);
        std::free(store);
        return nullptr;
    }
    std::memcpy(store, data, size_t(bytes));
    s->length = bytes;
    s->bytes = store;
    std::lock_guard<std::mutex> lock(A.mutex);
    // A rate of 0 asks for the default rate, which then becomes the voice's base rate.
    AlVoice *v = make_voice(s, rate > 0 ? rate : KOBL_SND_AL_DEFAULT_RATE);
    if (!v) {
        std::free(store);
        std::free(s);
        return nullptr;
    }
    return &v->head;
}

// The clone shares the sample bytes, so a later write to either voice is heard in both. It takes
// over rate, volume, pan and looping but starts stopped at position 0.
KoblVoice *al_voice_clone(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *o = al_of(voice);
    AlVoice *v = make_voice(o->samples, o->base_rate);
    if (!v)
        return nullptr;
    v->rate = o->rate;
    v->volume = o->volume;
    v->pan = o->pan;
    v->flags = o->flags & ALV_LOOP;
    apply_gains(v);
    alSourcef(v->source, AL_PITCH, o->rate > 0 ? float(o->rate) / float(o->base_rate) : 1.0f);
    return &v->head;
}

void al_voice_free(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    for (AlVoice **p = &A.voices; *p; p = &(*p)->next) {
        if (*p == v) {
            *p = v->next;
            break;
        }
    }
    // OpenAL won't delete buffers that are still queued on a source, so the queue is emptied and
    // the source deleted before the buffers.
    reset_queue(v);
    alDeleteSources(1, &v->source);
    alDeleteBuffers(QUEUED_CHUNKS, v->buffers);
    drop_samples(v->samples);
    std::free(v);
}

int al_voice_play(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    // Playing a voice that already plays starts it again from the first sample. The feed call
    // below queues sound at once instead of leaving it to the feeder's next pass.
    reset_queue(v);
    v->read = 0;
    v->paused = false;
    v->flags = uint8_t((v->flags & ~ALV_ENDED) | ALV_PLAYING);
    feed(v);
    return 1;
}

int al_voice_stop(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    reset_queue(v);
    v->flags &= uint8_t(~(ALV_PLAYING | ALV_ENDED));
    v->read = 0;
    return 1;
}

int al_voice_set_rate(KoblVoice *voice, int32_t hz) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    v->rate = hz;
    // Pitch acts on the chunks already queued, so a new rate is heard at once. A rate of 0 or less
    // leaves the pitch alone, and feed does the pausing.
    if (hz > 0)
        alSourcef(v->source, AL_PITCH, float(hz) / float(v->base_rate));
    return 1;
}

int al_voice_set_volume(KoblVoice *voice, int32_t volume) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    // The gain is baked in when a chunk is cut, so a change is heard after the chunks already
    // queued, up to 3/64 s or about 47 ms later. Pan behaves the same way.
    v->volume = std::clamp(volume, int32_t(0), KOBL_SND_VOLUME_MAX);
    apply_gains(v);
    return 1;
}

int al_voice_set_pan(KoblVoice *voice, int32_t pan) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    v->pan = std::clamp(pan, -KOBL_SND_VOLUME_MAX, KOBL_SND_VOLUME_MAX);
    apply_gains(v);
    return 1;
}

int al_voice_set_loop(KoblVoice *voice, int on) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    v->flags = uint8_t(on ? v->flags | ALV_LOOP : v->flags & ~ALV_LOOP);
    return 1;
}

// Reports where the feeder cuts next, which runs ahead of what is heard by the queued chunks.
int32_t al_voice_position(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    return (v->flags & ALV_PLAYING) ? int32_t(v->read) : 0;
}

int al_voice_write(KoblVoice *voice, int32_t bytes, const void *data, int32_t offset) {
    std::lock_guard<std::mutex> lock(A.mutex);
    AlVoice *v = al_of(voice);
    // The queued chunks are copies, so the new bytes are heard only in chunks cut after this.
    return kobl_snd_write_ring(v->samples->bytes, v->samples->length, bytes,
                               static_cast<const uint8_t *>(data), offset);
}

} // namespace

const KoblSoundDriver kobl_snd_dsnd_driver = {
    "dsnd",
    al_open,
    al_open_readback,
    al_close,
    al_update,
    al_mix_block,
    al_voice_new,
    al_voice_clone,
    al_voice_free,
    al_voice_play,
    al_voice_stop,
    al_voice_set_rate,
    al_voice_set_volume,
    al_voice_set_pan,
    al_voice_set_loop,
    al_voice_position,
    al_voice_write,
};
