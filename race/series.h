// Points series: championships over several events against a fixed set of
// robots, defined by ".series" files in the game data, with their standings
// kept in a file beside each in the home folder. The list is loaded once
// and kept for the run. Depends on the track list, streams and results.
#pragma once

#include <cstdint>
#include <vector>

#include "assets/util.h"

struct Stream;

constexpr int SERIES_MAX_RIDERS = UTIL_RIDER_SLOTS; // robots + the player
constexpr int SERIES_POINTS_READ = 40;              // points values per event in the file
constexpr int32_t SERIES_MAX_EVENTS = 1000;
constexpr int SERIES_WORD_MAX = 1023;
constexpr int SERIES_LIST_SHOWN = 20;
constexpr int32_t SERIES_ROUND_SPENT = -1000000;

struct SeriesEvent {
    const char *name; // interned
    int32_t track;    // index into track_folders
    int32_t minutes, laps;
    int32_t moto_points[SERIES_MAX_RIDERS];
    int32_t round_points[SERIES_MAX_RIDERS];
    int32_t positions[SERIES_MAX_RIDERS];
    int32_t round_positions[SERIES_MAX_RIDERS];
};

struct Series {
    const char *title;          // interned
    const char *standings_path; // interned
    int32_t event_count;
    std::vector<SeriesEvent> events;
    int32_t events_done;
    int32_t skill;
    int32_t rider_count; // robots N; the player is rider N
    int32_t robot_numbers[SERIES_MAX_RIDERS];
};

// Written only by the series module (series_load_all, series_record_event_results).
extern std::vector<Series> series_list;
extern int32_t series_current;       // -1 = none
extern int32_t series_current_event; // events_done when the event was entered
// The front end's verbosity, copied by the front end at start-up.
extern int32_t series_verbosity;

// Loads every ".series" file of the data index with its standings. Returns 1.
int series_load_all();
// Parses a series file; 1 with out filled (standings not read), 0 when any
// token is missing, N + 1 exceeds the cap or a track is unknown.
int series_read(Stream *s, Series *out);
// Reads standings into out's events; sets events_done.
void series_read_standings(Stream *s, Series *out);
// Recomputes the round positions of the completed events.
void series_compute_rounds(Series *series);
// Records the current event's finishing order (final or, for an abandoned
// race, the live classification) and rewrites the standings file.
void series_record_event_results();
