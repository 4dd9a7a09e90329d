// The game's sound: opening the output (or the recording of "--record-audio"),
// the race's engine-sound hooks, the engine sounds fed once per drawn frame,
// one recorded block per race tick, and the close at shut-down. The output
// lives from start-up to shut-down; the engine sounds belong to bike/engsnd.
#include "frontend/main_local.h"

#include <cerrno>
#include <cstring>

#include "bike/engsnd.h"
#include "frontend/cfg.h"
#include "frontend/menu.h"
#include "kobl/kobl.h"
#include "race/race.h"

static_assert(ENGSND_SLOTS == RACE_SLOTS, "one engine sound per rider slot");

// Bytes of sound one tick of the recording mixes (stereo, 8 bits).
constexpr size_t AUDIO_BLOCK_BYTES = size_t(MAIN_AUDIO_FRAMES) * 2;
// Share of the volume a watched race keeps behind a menu.
constexpr float MENU_WATCH_VOLUME = 0.25f;
// The Volume setting's top value.
constexpr float VOLUME_STEPS = 10.0f;

static void load_engine(int32_t slot, Rider *rider, const char *name) {
    if (slot >= 0 && slot < ENGSND_SLOTS)
        engsnd_load(&engine_sounds[slot], rider, name);
}

static void free_engine(int32_t slot) {
    if (slot >= 0 && slot < ENGSND_SLOTS)
        engsnd_free_voice(&engine_sounds[slot]);
}

static void set_engine_gain(int32_t slot, float gain) {
    if (slot >= 0 && slot < ENGSND_SLOTS)
        engine_sounds[slot].gain = gain;
}

void main_install_sound_hooks() {
    race_engine_load_hook = load_engine;
    race_engine_free_hook = free_engine;
    race_engine_gain_hook = set_engine_gain;
}

void main_sound_open() {
    MainState &S = main_state;
    if (S.audio_file) {
        sound_device = kobl_snd_open_readback(game_window, MAIN_AUDIO_RATE, MAIN_AUDIO_FRAMES);
        if (!sound_device)
            kobl_log("No sound recording: the game runs silent\n");
    } else if (S.opt.nosound) {
        kobl_log("Sound off (--nosound): the game runs silent\n");
    } else {
        sound_device = kobl_snd_open(game_window);
    }
    engsnd_set_device(sound_device);
}

void main_sound_close() {
    MainState &S = main_state;
    for (EngineSound &s : engine_sounds)
        engsnd_free_voice(&s);
    engsnd_set_device(nullptr);
    if (sound_device) {
        kobl_snd_close(sound_device);
        sound_device = nullptr;
    }
    if (S.audio_file) {
        if (std::fclose(S.audio_file) != 0)
            kobl_log("Audio recording not completed: %s\n", std::strerror(errno));
        S.audio_file = nullptr;
    }
}

float main_sound_volume(bool paused, bool editor, bool menu_shown, bool viewed_local,
                        float volume_setting_value) {
    float f = 1.0f;
    if (paused || editor)
        f = 0.0f;
    else if (menu_shown)
        f = viewed_local ? 0.0f : MENU_WATCH_VOLUME;
    return volume_setting_value * f / VOLUME_STEPS;
}

void main_sound_frame() {
    MainState &S = main_state;
    if (!sound_device)
        return;
    float volume = main_sound_volume(S.paused != 0, S.view_mode == VIEW_EDITOR, menu_page >= 0,
                                     main_viewed_is_local(), float(cfg_volume.value));
    for (int32_t i = 0; i < RACE_SLOTS && i < ENGSND_SLOTS; i++) {
        if (rider_slots[i] && engine_sounds[i].voice)
            engsnd_mix(rider_slots[i], &engine_sounds[i], i, volume);
    }
    kobl_snd_update(sound_device);
}

void main_sound_record_tick() {
    MainState &S = main_state;
    if (!S.audio_file || !sound_device)
        return;
    const uint8_t *block = kobl_snd_mix_block(sound_device);
    if (block && std::fwrite(block, 1, AUDIO_BLOCK_BYTES, S.audio_file) != AUDIO_BLOCK_BYTES) {
        // A full disk ends the recording, not the game.
        kobl_log("Audio recording stopped: %s\n", std::strerror(errno));
        std::fclose(S.audio_file);
        S.audio_file = nullptr;
    }
}
