// Configuration file "@config": the player's settings read once at start-up
// and rewritten whole at shut-down, as lines "key=value". Owns the plain
// settings below for the whole run; the bindings belong to bind.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Longest line read from the configuration, NUL included.
constexpr int32_t CFG_LINE_SIZE = 1024;
// Video Mode choices before the display modes.
constexpr int32_t CFG_VIDEO_DEFAULT_FULLSCREEN = 0;
constexpr int32_t CFG_VIDEO_WINDOWED = 1;

// Window size in windowed mode and the heads-up display switches.
extern int32_t xres;
extern int32_t yres;
extern int32_t draw_fps;
extern int32_t draw_time;
extern int32_t draw_ping;
extern int32_t spy;
extern int32_t billboard_optimize_lookahead;
// The "track" key: the start track's folder (interned).
extern const char *config_track;
// The Track choice: index into track_folders, -1 = none chosen yet.
extern int32_t track_setting;
// The Video Mode choice and its texts ("Default Fullscreen", "Windowed",
// then "%dx%d" per display mode).
extern int32_t video_mode_setting;
extern std::vector<std::string> video_mode_names;

// Reads "@config"; a missing file changes nothing.
void cfg_read();
// Writes "@config" through a temporary file; nothing when it cannot be made.
void cfg_write();
// Applies one "key=value" pair; 1 when the key is known.
int cfg_apply(const char *key, const char *value);
