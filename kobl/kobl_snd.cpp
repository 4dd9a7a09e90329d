// Sound output: the game's voice calls, forwarded to the open output's
// driver. This first form opens no output, so the game runs silent.
#include "kobl/kobl.h"

KoblSoundDevice *kobl_snd_open(KoblWindow *) {
    kobl_log("No sound output: the game runs silent\n");
    return nullptr;
}

KoblSoundDevice *kobl_snd_open_readback(KoblWindow *, int32_t, int32_t) {
    return nullptr;
}

void kobl_snd_close(KoblSoundDevice *) {}

int kobl_snd_update(KoblSoundDevice *) {
    return 1;
}

const uint8_t *kobl_snd_mix_block(KoblSoundDevice *) {
    return nullptr;
}

KoblVoice *kobl_snd_voice_new(KoblSoundDevice *, int32_t, const void *, int32_t) {
    return nullptr;
}

KoblVoice *kobl_snd_voice_clone(KoblVoice *) {
    return nullptr;
}

void kobl_snd_voice_free(KoblVoice *) {}

int kobl_snd_voice_play(KoblVoice *) {
    return 0;
}

int kobl_snd_voice_stop(KoblVoice *) {
    return 0;
}

int kobl_snd_voice_set_rate(KoblVoice *, int32_t) {
    return 0;
}

int kobl_snd_voice_set_volume(KoblVoice *, int32_t) {
    return 0;
}

int kobl_snd_voice_set_pan(KoblVoice *, int32_t) {
    return 0;
}

int kobl_snd_voice_set_loop(KoblVoice *, int) {
    return 0;
}

int32_t kobl_snd_voice_position(KoblVoice *) {
    return 0;
}

int kobl_snd_voice_write(KoblVoice *, int32_t, const void *, int32_t) {
    return 0;
}
