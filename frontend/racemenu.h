// Race menu pages: New Race with its forty gates, Time Trial, Playback Race
// over the demo list, the Points Series list and one series' standings.
// Each page edits settings and ends in a race start (leaving a race server
// first). Pages plug into the menu system at start-up; main thread only.
#pragma once

#include <cstdint>

#include "race/race.h"

struct Series;

// Gate choices in the order of their lineup codes (Empty 0 .. Robot 4).
constexpr int32_t RACEMENU_GATE_HUMAN = 1;
// Rows of a demo or series list page.
constexpr int32_t RACEMENU_LIST_ROWS = 20;
// Rounds of the standings table drawn side by side.
constexpr int32_t RACEMENU_ROUNDS_PER_BLOCK = 8;
// The file recording writes, which Race Against cannot also play.
constexpr const char *RACEMENU_RECORD_FILE = "@demos/default.qvdemo";

// The series shown on the standings page.
extern int32_t series_selected;
// How many slots "--rotate-lineup" moves the lineup on after each New Race.
extern uint32_t racemenu_rotate;

// Installs the five race pages in the menu system.
void racemenu_register();

// The New Race lineup: slots 0..39 the gate choices, the rest empty.
void racemenu_gate_lineup(int32_t codes[RACE_SLOTS]);
// Moves the code of slot i to slot (i + r) mod RACE_SLOTS.
void racemenu_rotate_lineup(int32_t codes[RACE_SLOTS], uint32_t r);
// Starts a New Race from the page's settings (rotating the gates after).
void racemenu_start_new_race();
// Starts a time trial on the Track setting.
void racemenu_start_time_trial();
// Plays demo index d of the demo list (Race Against when the Playback Mode
// says so). 0 when d is outside the list.
int racemenu_play_demo(int32_t d);

// The lineup of the series' next event (events_done), robots by series
// number, the player with LINEUP_PLAYER; 0 when the series is over.
int racemenu_series_lineup(const Series &s, int32_t codes[RACE_SLOTS]);
// Starts the next event of series_selected: 1 when a race was started, 0
// when the series has no event left.
int series_start_next_event();

// One rider's line of the standings: its series index (the player last),
// its points and its last round position (-1: no round run yet).
struct RacemenuStanding {
    int32_t rider;
    int32_t total;
    int32_t last_position;
};
// The standings after every round closed by an event among the first
// events (and among events done) up to round end_round (exclusive): one
// entry per rider, highest total first, equal totals by the better last
// round position, then by rider index. Returns the entry count.
int32_t racemenu_standings(const Series &s, int32_t end_round, RacemenuStanding *out);
// The number of rounds of a series (events whose round points are set).
int32_t racemenu_round_count(const Series &s);
