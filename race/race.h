// Races: the 160 rider slots and who drives them, the race clock and its
// fixed points, race start and time-trial reset, the per-tick race step, the
// gate crossing and the race rules. A race lives from one race_start to the
// next; the physics world, its contact group and race_tick are declared with
// the rider physics (bike/rphys.h). Depends on bike, track and assets.
#pragma once

#include <cstdint>

#include <ode/ode.h>

#include "assets/util.h"
#include "bike/rphys.h"

struct Rider;

// One simulation tick in seconds; race time is counted in ticks.
constexpr double RACE_TICK = 1.0 / 128.0;
constexpr int32_t RACE_TICKS_PER_SECOND = 128;
// Gravity of the physics world along y, ft/s^2.
constexpr double RACE_GRAVITY_Y = RPHYS_GRAVITY_Y;

constexpr int RACE_SLOTS = UTIL_RIDER_SLOTS;
constexpr int32_t RACE_NO_SLOT = UTIL_RIDER_SLOTS; // "none" for a slot number
constexpr int RACE_ROSTER_SIZE = 80;
constexpr int32_t RACE_READY_TICKS = 640;                    // the starter's "ready", 5 s
constexpr int32_t RACE_TRIAL_START_TICK = 38400;             // a time trial starts 300 s in
constexpr int32_t RACE_LAP_NOT_FIXED = 1000000;              // halfway/final lap of a timed race
constexpr int32_t RACE_FALSE_START_TICKS = 1920;             // held until 15 s after the drop
constexpr float RACE_FALSE_START_DIST2 = 9.0f;               // squared feet of creep allowed
constexpr double RACE_GATE_ANIMATION_SECONDS = 10.0;         // gates animate until the drop + this
constexpr float RACE_GATE_FALL_RATE = 8.0f;                  // swing lost per second once dropped
constexpr double RACE_GATE_SWING_ANGLE = 0.5890486225480862; // rad per unit of swing
constexpr int32_t RACE_EXTRAPOLATE_MAX = 64;                 // ticks a remote rider is moved ahead
constexpr int32_t RACE_SPECTATOR_DELAY = 127;                // ticks a spectator sees the race late
constexpr double RACE_STALE_SECONDS = 1.0; // a remote rider older than this is silent
constexpr float RACE_ROW_SPACING = 10.0f;  // feet between start rows
constexpr float RACE_ROW_OFFSET = 0.0625f; // rows behind the gate line
constexpr float RACE_GRID_SPACING = 5.0f;  // feet between riders without gates
constexpr float RACE_PLACE_STEP = 0.25f;   // feet a new bike is raised per try
constexpr int32_t RACE_PLACE_TRIES = 4096; // raises tried before giving up
constexpr int32_t RACE_LINES_CROWDED = 43; // more non-empty lines: thinned

// Who drives a slot.
enum RiderControl : int32_t {
    RIDER_LOCAL = 0,  // this computer's player
    RIDER_REMOTE = 1, // a network peer or a demo rider
    RIDER_ROBOT = 2,
};

// Lineup codes given to race_start, one per slot.
enum LineupSlot : int32_t {
    LINEUP_EMPTY = 0, // the next demo rider when a demo plays, else empty
    LINEUP_PLAYER = 1,
    LINEUP_ROBOT = 2,
    LINEUP_ROBOT_125 = 3,
    LINEUP_ROBOT_250 = 4,
    LINEUP_NETWORK = 5,
    LINEUP_ROBOT_NUMBER = 1000, // + n: the roster robot numbered n
};

// One robot of the roster: number text, personality name, bike model and
// skin textures ("@..." names, NULL = the model's default).
struct RobotRosterEntry {
    const char *number;
    const char *personality;
    const char *bike;
    const char *rider_texture;
    const char *head_texture;
    const char *bike_texture;
    const char *wheel_texture;
};

// The constant roster and the order the race start shuffles it into (written
// only there).
extern const RobotRosterEntry robot_roster[RACE_ROSTER_SIZE];
extern int32_t roster_order[RACE_ROSTER_SIZE];

// ---- race state ----
// Written only by the race module (race start, reset and step; the robot
// roster order by the race start). Other modules change them through the
// functions below: the demo player through race_set_length, the results
// through race_fix_halfway_lap and race_set_final_lap.
extern Rider *rider_slots[RACE_SLOTS];
extern RiderControl rider_control[RACE_SLOTS];
extern int32_t race_ready_tick;
extern int32_t gate_drop_tick;
extern int32_t race_length_ticks; // 0 = lap race
extern int32_t race_laps;
extern int32_t halfway_lap, final_lap;
extern int32_t time_trial_mode;
// The rider the camera follows: chosen by the race start and step, switched by
// the front end (bike picking keys) through race_view_slot.
extern int32_t viewed_slot;
extern int32_t trial_best_lap, trial_last_lap; // ticks, 0 = none
extern int32_t lines_skill;                    // skill of the lines in memory, -1 = none
extern int32_t false_start_hold;
extern float player_start_point[3];
// Set by the editor or console: the next race start loads the track afresh
// (and clears it).
extern int32_t force_track_reload;
// Copied by the front end at start-up: "--debug" level and "--practice".
extern int32_t race_verbosity;
extern int32_t race_practice_mode;

// The length of the race a demo holds (ticks, 0 = lap race), its laps and
// its gate drop tick: set by the demo player when it opens a demo.
void race_set_length(int32_t length_ticks, int32_t laps, int32_t drop_tick);
// A timed race's lap counts, fixed by the results once the leader is halfway
// or the time is up.
void race_fix_halfway_lap(int32_t lap);
void race_set_final_lap(int32_t lap);
// Makes the camera follow the rider of slot (0 .. RACE_SLOTS-1; others ignored).
void race_view_slot(int32_t slot);

// ---- hooks installed by the front end at start-up (the headless tools and
// benchmarks install their own settings hook; NULL = not installed) ----

// The player's choices read at race start: the Track setting's index into
// track_folders, the Bike and Number settings and the four skins (NULL =
// the model's default).
struct RaceSettings {
    int32_t track;
    const char *bike;
    const char *number;
    const char *rider_texture;
    const char *helmet_texture;
    const char *bike_texture;
    const char *wheel_texture;
    const char *name;    // the rider's name sent to a race server, NULL = none
    int32_t record_demo; // the Record Demo setting, for races a server starts
};
// Fills the player's choices; without it track 0, the first bike, "999".
extern void (*race_settings_hook)(RaceSettings *out);
// Maps a bike name of older files to the current one (the front end's alias
// table); NULL or a NULL result keeps the name.
extern const char *(*race_bike_alias_hook)(const char *name);
// Called at the end of race_start with the viewed rider (may be NULL), to
// place the free camera above it.
extern void (*race_started_hook)(Rider *viewed);

// ---- seams for parts of the simulation built beside the race, installed
// by those parts at start-up ----
// Engine sounds: set up a slot's sound for its rider (name: the bike texture
// the sound is named after), free its voice, set its gain. NULL = silent.
extern void (*race_engine_load_hook)(int32_t slot, Rider *rider, const char *name);
extern void (*race_engine_free_hook)(int32_t slot);
extern void (*race_engine_gain_hook)(int32_t slot, float gain);
// Roost particles: emission per rider and tick, flight once per tick, and
// releasing every particle at race start. NULL = no roost. The game installs
// the roost module's roost_emit, roost_update and roost_release at start-up;
// headless races (tests, tools) run without roost unless they install them.
extern void (*race_roost_emit_hook)(Rider *rider, int use_stored_contact);
extern void (*race_roost_update_hook)();
extern void (*race_roost_release_hook)();

// ---- race start and reset ----

// Turns a lineup of RACE_SLOTS codes (NULL: a time trial) into a running
// race; demo_playback plays the chosen demo, record records one; length in
// ticks (0 = lap race), laps, robot skill 0..2. With no loadable track it
// returns with no riders.
void race_start(const int32_t *lineup, int demo_playback, int record, int32_t length_ticks,
                int32_t laps, int32_t skill);
// Time trial: removes the ghost and puts the player two gates before the
// start of the timed lap.
void race_reset();
// Frees every rider and its engine voice, empties the classification.
void race_free_riders();
// Frees one slot's rider and engine voice; the slot becomes an empty RIDER_REMOTE.
void race_free_slot(int32_t slot);

// ---- race step ----

// Advances the whole race by one tick: remote states, contacts, roost, the
// one world step of the game, the per-rider step, starting gates, tick count,
// demo frames and the time-trial lap restart. Needs the physics world and,
// for anything beyond the world step, a loaded track; main thread only.
void race_step();
// Gate crossings, laps and finishing of one rider for this tick; does nothing
// without timing gates or once the rider has finished. The value means nothing.
int race_gate_update(Rider *rider);

// ---- race rules ----

// 1 when the rider has dropped out of contention (finished, or far longer at
// its section than the best-placed rider ahead of it needed).
int race_rider_is_out(Rider *rider);
// Mean ticks the classified riders took from gate-sequence position start to
// end; 60 s when nobody counts.
int32_t race_average_section_time(int32_t start, int32_t end);
// Heapsort order on two Rider pointers: the faster frame body first.
int race_compare_speed_desc(const void *a, const void *b);
