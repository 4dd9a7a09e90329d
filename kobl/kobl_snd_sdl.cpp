// The "waveout" output: an SDL audio device of unsigned 8-bit stereo fed by
// an audio thread of its own, which mixes 1/64-second fragments with the
// software mixer and keeps the mix-ahead queued. Owns the device, the thread
// and the audio mutex from open to close; every voice call takes the mutex.
#include "kobl/kobl_local.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Sleep between looks at the device queue, and the looks before a stalled
// device is reset (about one second).
constexpr int WAIT_MS = 15;
// 1000 / 15 gives 66 looks, or about 990 ms of sleeping.
constexpr int STALL_LOOKS = 1000 / WAIT_MS;

enum WaveFlags : uint32_t {
    WAVE_ERROR = 1,
};

// A non-null head.driver marks the output as open. The mutex guards the mixer and its voices; stop
// and flags are atomic because they are used without it.
struct WaveDevice {
    KoblSoundDevice head;
    SDL_AudioDeviceID device;
    bool audio_up;    // the SDL audio subsystem was started by this output
    int32_t written;  // fragments written so far
    int32_t mixahead; // fragments kept queued
    std::atomic<uint32_t> flags;
    std::atomic<bool> stop;
    bool thread_running;
    std::thread thread;
    std::mutex mutex;
    uint32_t fragment_bytes;
    void *memory; // accumulators, then the fragment
    KoblMixOutput out;
};
WaveDevice W;

// Holds only while the KoblVoice head sits at the very start of KoblMixVoice.
KoblMixVoice *mix_of(KoblVoice *voice) {
    return reinterpret_cast<KoblMixVoice *>(voice);
}

// Waits until the fragment written mix-ahead fragments ago has been played.
void wait_for_room() {
    // One fragment of space is enough to go on. With a mix-ahead of 4 and 688-byte fragments, the
    // wait ends once 2064 bytes or fewer are queued, and the next fragment fills the queue up to 4
    // again.
    const Uint32 room = uint32_t(W.mixahead - 1) * W.fragment_bytes;
    int looks = 0;
    // stop is looked at on each round, so closing waits for one 15 ms sleep at most, not for the
    // queue to drain.
    while (!W.stop.load() && SDL_GetQueuedAudioSize(W.device) > room) {
        SDL_Delay(WAIT_MS);
        if (++looks >= STALL_LOOKS) {
            // Emptying the queue brings its size to 0, which also ends this wait, so the thread
            // goes on mixing after a stall.
            SDL_ClearQueuedAudio(W.device);
            kobl_log("Audio thread: Timeout on fragment %d\n", int(W.written));
            looks = 0;
        }
    }
}

void audio_thread() {
    kobl_log("Audio thread begin\n");
    while (!W.stop.load()) {
        // The first mix-ahead fragments are written without waiting, which fills the queue; after
        // that each fragment waits for room.
        if (W.written >= W.mixahead)
            wait_for_room();
        // wait_for_room also returns when stop is set, so it is tested again before another
        // fragment is mixed.
        if (W.stop.load())
            break;
        W.written++;
        {
            // Held for the mix alone and released before queueing, so a voice call waits for one
            // fragment's mixing at most and not for SDL's queue.
            std::lock_guard<std::mutex> lock(W.mutex);
            kobl_mix_block(&W.out);
        }
        if (SDL_QueueAudio(W.device, W.out.buffer, W.fragment_bytes) != 0) {
            kobl_log("Audio thread: Write error\n");
            W.flags |= WAVE_ERROR;
        }
    }
    kobl_log("Audio thread end\n");
}

// Also undoes a half-finished open, as each part is tested first. The thread is joined before the
// device is closed and the memory freed, because it uses both. The caller must not hold W.mutex,
// which the thread may need before it can see stop.
void close_parts() {
    if (W.thread_running) {
        W.stop = true;
        W.thread.join();
        W.thread_running = false;
    }
    if (W.device) {
        SDL_ClearQueuedAudio(W.device);
        SDL_CloseAudioDevice(W.device);
    }
    // SDL counts the starts of a subsystem, so only a start made by wave_open is given back.
    if (W.audio_up)
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    std::free(W.memory);
    W.device = 0;
    W.audio_up = false;
    W.memory = nullptr;
    W.head.driver = nullptr;
}

KoblSoundDevice *wave_open(KoblWindow *) {
    kobl_log("Opening waveOut audio...\n");
    if (W.head.driver) {
        kobl_log("Audio already open\n");
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        kobl_log("No audio device\n");
        return nullptr;
    }
    W.audio_up = true;
    // Without a listed device the log names SDL's audio driver instead.
    const char *name = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
    kobl_log("Found a %s\n", name ? name : SDL_GetCurrentAudioDriver());
    const KoblSndConfig config = kobl_snd_read_config();
    const int32_t frames = config.rate / KOBL_SND_FRAGMENTS_PER_SECOND;
    W.mixahead = config.fragments;
    kobl_log("Waveout rate: %d\n", int(config.rate));
    kobl_log("Waveout channels: %d\n", int(config.channels));
    kobl_log("Waveout mixahead: %d\n", int(W.mixahead * 1000 / KOBL_SND_FRAGMENTS_PER_SECOND));

    // Zeroing leaves the callback null, which is what puts the device in queue mode for
    // SDL_QueueAudio.
    SDL_AudioSpec want{}, have{};
    want.freq = config.rate;
    want.format = AUDIO_U8;
    want.channels = 2;
    want.samples = 256;
    // Rounds the device buffer up to a power of two that holds a fragment, between 256 and 4096
    // frames. A fragment of 344 frames gives 512.
    while (want.samples < frames && want.samples < 4096)
        want.samples = Uint16(want.samples * 2);
    // The 0 for allowed changes makes SDL convert to whatever the hardware needs, so the queue
    // takes unsigned 8-bit stereo at the asked rate in every case.
    W.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!W.device) {
        kobl_log("Can't open waveOut: %s\n", SDL_GetError());
        close_parts();
        return nullptr;
    }
    const size_t n = size_t(frames);
    // Two channels of one byte each per frame.
    W.fragment_bytes = uint32_t(n * 2);
    // Ten bytes a frame in one block: a 32-bit left and right accumulator, then two output bytes.
    // For 344 frames, left starts at byte 0, right at 1376 and the fragment at 2752. The
    // accumulators come first to keep them aligned.
    W.memory = std::calloc(n, 2 * sizeof(int32_t) + 2);
    if (!W.memory) {
        kobl_log("malloc() failed\n");
        close_parts();
        return nullptr;
    }
    W.out.left = static_cast<int32_t *>(W.memory);
    W.out.right = W.out.left + n;
    W.out.buffer = W.out.right + n;
    W.out.channels = config.channels;
    W.out.stereo = 1;
    W.out.rate = config.rate;
    W.out.frames = frames;
    W.out.pcm16 = 0;
    // The thread reads these fields from its first moment, so they are all set before it is
    // created, and reset here for a second open.
    W.written = 0;
    W.flags = 0;
    W.stop = false;
    W.head.driver = &kobl_snd_waveout_driver;
    try {
        W.thread = std::thread(audio_thread);
        W.thread_running = true;
    } catch (...) {
        kobl_log("Can't create thread\n");
        close_parts();
        return nullptr;
    }
    // SDL opens a device paused; it starts to play only now that the thread is there to fill its
    // queue.
    SDL_PauseAudioDevice(W.device, 0);
    kobl_log("Audio opened!\n");
    return &W.head;
}

KoblSoundDevice *wave_open_readback(KoblWindow *, int32_t, int32_t) {
    return nullptr;
}

void wave_close(KoblSoundDevice *) {
    if (!W.head.driver) {
        kobl_log("Can't close audio, not open\n");
        return;
    }
    kobl_log("Closing audio\n");
    close_parts();
}

// Nothing to do per frame, since the audio thread keeps the queue filled by itself.
int wave_update(KoblSoundDevice *) {
    return 1;
}

const uint8_t *wave_mix_block(KoblSoundDevice *) {
    return nullptr;
}

KoblVoice *wave_voice_new(KoblSoundDevice *, int32_t bytes, const void *data, int32_t rate) {
    std::lock_guard<std::mutex> lock(W.mutex);
    KoblMixVoice *v = kobl_mix_voice_new(&W.out, bytes, data, rate);
    if (!v)
        return nullptr;
    // The mixer is given the output and not the driver, so the voice is tied to this driver here.
    v->head.driver = &kobl_snd_waveout_driver;
    return &v->head;
}

KoblVoice *wave_voice_clone(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(W.mutex);
    KoblMixVoice *v = kobl_mix_voice_clone(mix_of(voice));
    // A failed clone is tested first, because the address of a member must not be taken through a
    // null pointer.
    return v ? &v->head : nullptr;
}

void wave_voice_free(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(W.mutex);
    kobl_mix_voice_free(mix_of(voice));
}

int wave_voice_play(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(W.mutex);
    return kobl_mix_voice_play(mix_of(voice));
}

int wave_voice_stop(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(W.mutex);
    return kobl_mix_voice_stop(mix_of(voice));
}

int wave_voice_set_rate(KoblVoice *voice, int32_t hz) {
    std::lock_guard<std::mutex> lock(W.mutex);
    return kobl_mix_voice_set_rate(mix_of(voice), hz);
}

int wave_voice_set_volume(KoblVoice *voice, int32_t volume) {
    std::lock_guard<std::mutex> lock(W.mutex);
    return kobl_mix_voice_set_volume(mix_of(voice), volume);
}

int wave_voice_set_pan(KoblVoice *voice, int32_t pan) {
    std::lock_guard<std::mutex> lock(W.mutex);
    return kobl_mix_voice_set_pan(mix_of(voice), pan);
}

int wave_voice_set_loop(KoblVoice *voice, int on) {
    std::lock_guard<std::mutex> lock(W.mutex);
    return kobl_mix_voice_set_loop(mix_of(voice), on);
}

int32_t wave_voice_position(KoblVoice *voice) {
    std::lock_guard<std::mutex> lock(W.mutex);
    return kobl_mix_voice_position(mix_of(voice));
}

// A fragment is mixed under the same lock, so it never sees a write half done.
int wave_voice_write(KoblVoice *voice, int32_t bytes, const void *data, int32_t offset) {
    std::lock_guard<std::mutex> lock(W.mutex);
    return kobl_mix_voice_write(mix_of(voice), bytes, data, offset);
}

} // namespace

const KoblSoundDriver kobl_snd_waveout_driver = {
    "waveout",
    wave_open,
    wave_open_readback,
    wave_close,
    wave_update,
    wave_mix_block,
    wave_voice_new,
    wave_voice_clone,
    wave_voice_free,
    wave_voice_play,
    wave_voice_stop,
    wave_voice_set_rate,
    wave_voice_set_volume,
    wave_voice_set_pan,
    wave_voice_set_loop,
    wave_voice_position,
    wave_voice_write,
};
