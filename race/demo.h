// Demos: recording a race as a text header and one rider frame per recorded
// rider per tick, playing one back into the RIDER_REMOTE slots, and the
// time trial's last and fastest laps. Owns the two demo streams from race
// start to the next start or shut-down. Depends on the frame codec and streams.
#pragma once

#include <cstdint>
#include <string>

#include "assets/util.h"

struct Stream;

constexpr int DEMO_LINE_MAX = 1024;         // characters of a header line
constexpr int DEMO_NUMBER_MAX = 3;          // characters kept of a number plate
constexpr int32_t DEMO_DEFAULT_DROP = 1792; // gate drop of a header without one
constexpr int32_t DEMO_DEFAULT_LAPS = 3;    // laps of a header without any
constexpr int DEMO_COPY_BLOCK = 1024;
constexpr const char *DEMO_DEFAULT_FILE = "@demos/default.qvdemo";
constexpr const char *DEMO_LAST_LAP = "lastlap.qvdemo";
constexpr const char *DEMO_FAST_LAP = "fastlap.qvdemo";
constexpr const char *DEMO_EXTENSION = ".qvdemo";

struct DemoRider {
    const char *bike; // interned; NULL = no rider
    char number[DEMO_NUMBER_MAX + 1];
    const char *rider_texture;
    const char *bike_texture;
    const char *wheel_texture;
    const char *head_texture;
};

// The recording and the playback: written only by the demo module (the
// recorder's and the player's open, close and read functions; the name to
// play through demo_play_select).
extern Stream *demo_record_stream;
extern Stream *demo_play_stream;
extern int32_t demo_play_count;
extern int32_t demo_play_version;
extern int32_t demo_header_length;
extern const char *demo_track;
extern DemoRider demo_riders[UTIL_RIDER_SLOTS];
// Demo to play (a path the stream layer opens); NULL = the default file.
extern const char *demo_play_name;
// Name given by "namedemo" for the next recording stop; empty = none. Set
// by that command; demo_record_stop uses and clears it.
extern std::string demo_new_name;

// Chooses the demo the next demo_play_open plays (NULL = the default file):
// the front end's "--demo" file, the race's ghost.
void demo_play_select(const char *name);

// Opens the recording (the track's last lap in a time trial, else the
// default demo) and writes the header; nothing is recorded when it cannot open.
void demo_record_start();
// Closes the recording; a pending "namedemo" renames the default demo.
void demo_record_stop();
// Writes one tick of frames of the recorded riders and flushes.
void demo_record_frames();
// Online: writes the frames of tick race_tick - 127 from the rider history.
void demo_record_frame_online();
// Opens demo_play_name (or the default file) and reads its header: 1 with
// demo_track, the demo riders and the race length, laps and gate drop set;
// 0 for a file that cannot be opened or a malformed header.
int demo_play_open();
// Closes the played demo.
void demo_play_close();
// Reads one tick of frames into the RIDER_REMOTE slots in slot order.
void demo_read_frames();
// Parses a demo header from s (the reader behind demo_play_open); the
// header length in bytes, or -1 when malformed. Fills the demo riders.
int64_t demo_read_header(Stream *s, int32_t *count, int32_t *version, int32_t *length,
                         int32_t *laps, int32_t *drop);
// "@" + track folder + "/" + name.
std::string demo_track_file(const char *name);
// Time trial: replaces the fastest lap by the last one, through a temporary
// name; 1 when it was replaced.
int demo_keep_fast_lap();
