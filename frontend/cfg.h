// Configuration file "@config": the player's settings read once at start-up
// and rewritten whole at shut-down, as lines "key=value". Owns the plain
// settings below for the whole run; the bindings belong to bind.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Stream;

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
// Race and riding settings that the race starts and the main loop read
// (the menus edit them): "Record Demo" (No 0, Yes 1), "Robot Skill" (Novice
// 0, Amateur 1, Expert 2), "Minutes" (0 = lap race), "Laps", "Backing Up
// Aborts Attempt", "Sticky Sit/Dab", "Reversed Steering" (No 0, Yes 1),
// "Volume" (0..10), and the player's "Bike" and "Number".
extern int32_t record_demo_setting;
extern int32_t robot_skill_setting;
extern float minutes_setting;
extern float laps_setting;
extern int32_t time_trial_abort;
extern int32_t sticky_dab_setting;
extern int32_t reverse_steering_setting;
extern float volume_setting;
extern const char *bike_setting;
extern const char *number_setting;
// The Video Mode choice and its texts ("Default Fullscreen", "Windowed",
// then "%dx%d" per display mode).
extern int32_t video_mode_setting;
extern std::vector<std::string> video_mode_names;

// The current name of a bike model that older files name differently
// ("crf250" is "crf250(2008)", ...); NULL for any other name.
const char *cfg_bike_alias(const char *name);

// Reads "@config"; a missing file changes nothing.
void cfg_read();
// Reads configuration lines from an open stream (lines longer than
// CFG_LINE_SIZE arrive in pieces; lines without "=" are skipped).
void cfg_read_stream(Stream *s);
// Writes "@config" through a temporary file; nothing when it cannot be made.
void cfg_write();
// Applies one "key=value" pair; 1 when the key is known.
int cfg_apply(const char *key, const char *value);
