// Track loading: turns a track folder into the loaded track (terrain, gates,
// billboards, statues, flaggers, lighting, map, object grid) and computes its
// hash; unloading frees it. Also owns the list of installed tracks.
#pragma once

#include <cstdint>

#include "assets/util.h"

struct Stream;

constexpr int TRACK_HASH_SIZE = 20;
constexpr int TRACK_FLAGGER_GATES = 4;
constexpr int TRACK_STARTER_TEXTURES = 5;
constexpr int TRACK_LAP_BOARD_TEXTURES = 4;
constexpr int TRACK_ROOST_BILLBOARDS = 2000; // billboards 0.. belong to the roost particles
constexpr int TRACK_NAME_MAX = 1023;         // longest word read from a track object file

struct Flagger {
    int32_t billboard; // index in billboard_list
    uint32_t texture_idle;
    uint32_t texture_waving;
    int32_t gates[TRACK_FLAGGER_GATES]; // timing-gate numbers, -1 = none
};

struct TrackStarter {
    int32_t billboard; // -1 = none
    uint32_t textures[TRACK_STARTER_TEXTURES];
    float from[3];
    float to[3];
    float walk_seconds;
};

struct TrackLapBoard {
    int32_t billboard;                           // -1 = none
    uint32_t textures[TRACK_LAP_BOARD_TEXTURES]; // normal, halfway, last lap, finished
};

// The loaded track (one at a time). Written only by the track module: the
// folder named through track_set_folder, both names by track_load (NULL when
// it fails); the rest by track_load and track_unload.
extern const char *track_folder;    // folder below the data directories (interned), NULL = none
extern const char *track_long_name; // display name, NULL = none
extern uint8_t track_hash[TRACK_HASH_SIZE];
extern GrowArray flagger_list; // of Flagger
extern TrackStarter starter;
extern TrackLapBoard lap_board;
extern uint32_t map_texture;
extern int32_t first_editable_billboard;
extern int32_t first_editable_statue;

// Headless switch: 0 loads no GL textures or models (tests, tools); asset
// names are still kept and written back. Default 1; the headless tools and
// benchmarks clear it before they load a track.
extern int32_t track_use_gl;
// Verbosity of the track logs (0, 1 "--debug", 2 "--super-debug"), copied by
// the front end at start-up.
extern int32_t track_verbosity;

// 1 when GL textures and models are made: track_use_gl and a context exists.
int track_gl_active();

// 1 when an asset name read from a track file may be loaded: an "@" name
// whose rest passes the file layer's path check.
int track_asset_name_ok(const char *name);
// The texture of a name read from a track file: loaded when GL is active and
// the name is allowed, else 0.
uint32_t track_texture(const char *name);

// Writers of the track files: opens "@" + track_folder + "/" + name as a
// whole-file rewrite (the old file stays until the commit); NULL, with
// "Can't open 'name'" on the message lines, when it can't be created or no
// track is loaded.
Stream *track_save_open(const char *name);
// Finishes a rewrite from track_save_open: commits it when ok (every write
// succeeded), else discards it. 1, or 0 with "Can't open 'name'".
int track_save_close(Stream *s, int ok, const char *name);

// "Terrain Rendering Method" passed to the terrain loader (1, 2 or 3), driven
// from above: the front end's setting copies it here (cfg_push); the drawing
// tests set each.
extern int32_t track_render_method;

// Hooks installed by upper layers at start-up (NULL = not installed):
// the editor's start and stop (installed only with "--editor"), called as the
// last step of loading and the first step of unloading;
extern void (*track_editor_start_hook)();
extern void (*track_editor_stop_hook)();
// the loading screen of the front end, drawn with a status text before loading.
extern void (*track_loading_screen_hook)(const char *status);

// Track list: every data path ending in "/terrain.hf" or "/terrain.hf.gz"
// names a track; sorted by long name (case-insensitive). Written only by
// track_list_build.
extern const char **track_folders;    // interned folder names
extern const char **track_long_names; // interned long names (first line of "desc", else the folder)
extern int32_t track_count;

// Builds the track list from the file index (once; later calls rebuild it).
// Returns the number of tracks.
int track_list_build();
// Index of folder in the track list (exact comparison), or -1.
int track_list_find(const char *folder);

// Readers of the track's object files from an open stream (left open; NULL
// stands for a missing file), appending to the loaded track's lists.
// "flaggers": the starter, lap board and flaggers (reset first).
void track_read_flaggers(Stream *s);
// "billboards": one billboard per record.
void track_read_billboards(Stream *s);
// "statues": one statue per record ("null" = no name).
void track_read_statues(Stream *s);

// Loads the track named by track_folder. It must name a folder of the track
// list, otherwise the track is treated as not found. 1 loaded; 0 failed, with
// track_folder and track_long_name NULL.
int track_load();
// Names the folder the next track_load loads (interned); NULL names none and
// also clears track_long_name.
void track_set_folder(const char *folder);
// Frees the loaded track; nothing of it may be used until the next track_load.
void track_unload();
