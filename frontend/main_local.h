// Main program, shared between its files: the state of the start-up, the
// main loop and the shut-down, one record for the whole run.
#pragma once

#include <cstdint>
#include <cstdio>

#include "assets/fs.h"
#include "frontend/main.h"
#include "frontend/opt.h"
#include "frontend/widget.h"
#include "race/race.h"

struct KoblAxis;

// Event code of the Tab key (a typed character).
constexpr int32_t MAIN_KEY_TAB = 9;
// Menu page of the console.
constexpr int32_t MAIN_CONSOLE_PAGE = 16;

struct MainState {
    OptValues opt;      // the command line in force
    Stream *audio_file; // "--record-audio" output, NULL = none
    FILE *video_out;    // standard output while video is recorded, NULL = off
    KoblAxis *cursor_x; // mouse axes, NULL when they did not open
    KoblAxis *cursor_y;
    int32_t mouse_x;
    int32_t mouse_y;
    int32_t mouse_held; // the left mouse button is down
    ViewMode view_mode;
    int32_t paused;
    int32_t video_mode_in_use; // the Video Mode choice the window was opened with
    int32_t window_width;
    int32_t window_height;
    double last_frame_time; // seconds
    double play_clock;
    double tick_clock;
    int32_t lineup_codes[RACE_SLOTS]; // LineupSlot codes of the last race started here
    MainStickyDab sticky_dab;
};

// Written only by the main program's files (main_*.cpp).
extern MainState main_state;

// The game's sound (main_sound.cpp): the race's engine-sound hooks; the
// output opened at start-up (the recording with "--record-audio", none with
// "--nosound"; the log says once when the game runs silent) and closed at
// shut-down with the audio file; the engine sounds of each drawn frame and the
// recorded block of each race tick.
void main_install_sound_hooks();
void main_sound_open();
void main_sound_close();
void main_sound_frame();
void main_sound_record_tick();
// Engine-sound volume 0..1 for a frame: silent when paused or in the editor;
// behind a menu silent over the player's own race and a quarter over a
// watched one; scaled by the Volume setting (0..10).
float main_sound_volume(bool paused, bool editor, bool menu_shown, bool viewed_local,
                        float volume_setting_value);

// Races as the front end drives them (main_race.cpp): the hooks through
// which the race reads the settings and draws its loading screens, the first
// race of the start-up, the warp restart, the viewed-bike keys, lifting
// riders out of edited terrain, and the race part of the shut-down.
void main_install_race_hooks();
void main_start_first_race();
void main_warp_restart();
void main_view_next_bike(int32_t direction);
void main_lift_riders();
void main_shut_down_race();
// The viewed rider (NULL when its slot is empty) and whether this computer's
// player drives it.
Rider *main_viewed_rider();
bool main_viewed_is_local();

// The main loop; returns when a quit was requested or the window is gone.
void main_loop();
// Writes the drawn frame as a PPM image to the video output; stops the video
// with one log line when the output fails (a closed pipe).
void main_write_video_frame(int32_t width, int32_t height);
