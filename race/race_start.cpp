// Race start and reset: finishes the previous race, shuffles the robot
// roster, reloads the track when it changed, creates and places every rider
// behind the starting gates, starts demo recording or playback and builds
// the first classification; the time-trial reset. Owns the race globals.
#include "race/race.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/model.h"
#include "assets/rng.h"
#include "assets/tex.h"
#include "assets/util.h"
#include "bike/bikeinfo.h"
#include "bike/rider.h"
#include "bike/setup.h"
#include "kobl/kobl.h"
#include "race/ai.h"
#include "race/demo.h"
#include "race/laptime.h"
#include "race/lines.h"
#include "race/net.h"
#include "race/results.h"
#include "race/series.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

// A null entry is an empty slot; its rider_control then reads RIDER_REMOTE, so test the pointer
// before trusting the control.
Rider *rider_slots[RACE_SLOTS];
RiderControl rider_control[RACE_SLOTS];
int32_t roster_order[RACE_ROSTER_SIZE];
int32_t race_ready_tick = RACE_READY_TICKS;
int32_t gate_drop_tick = 0;
int32_t race_length_ticks = 0;
int32_t race_laps = 0;
int32_t halfway_lap = 0, final_lap = 0;
int32_t time_trial_mode = 0;
int32_t viewed_slot = 0;
int32_t trial_best_lap = 0, trial_last_lap = 0;
// While this is -1, race_start writes no lines file, because there is no skill to file the lines
// under.
int32_t lines_skill = -1;
int32_t false_start_hold = 0;
float player_start_point[3];
int32_t force_track_reload = 0;
int32_t race_verbosity = 0;
int32_t race_practice_mode = 0;

void (*race_settings_hook)(RaceSettings *out) = nullptr;
const char *(*race_bike_alias_hook)(const char *name) = nullptr;
void (*race_started_hook)(Rider *viewed) = nullptr;
void (*race_engine_load_hook)(int32_t slot, Rider *rider, const char *name) = nullptr;
void (*race_engine_free_hook)(int32_t slot) = nullptr;
void (*race_engine_gain_hook)(int32_t slot, float gain) = nullptr;
void (*race_roost_emit_hook)(Rider *rider, int use_stored_contact) = nullptr;
void (*race_roost_update_hook)() = nullptr;
void (*race_roost_release_hook)() = nullptr;

namespace {

constexpr const char *DEFAULT_NUMBER = "999";
// The drop falls 13 to just under 15 s into the race: u = 0 gives tick 1664 and the largest u
// gives 1919.
constexpr float GATE_DROP_BASE_SECONDS = 13.0f;
constexpr float GATE_DROP_SPREAD_SECONDS = 2.0f;
// Equals RACE_ROW_OFFSET * RACE_ROW_SPACING, so a spectator stands at the front row's distance
// from the gate.
constexpr float SPECTATOR_GATE_OFFSET = 0.625f;
constexpr float PARKING_SPACING = 25.0f;
constexpr double TWO_POW_MINUS_31 = 1.0 / 2147483648.0;

// Ground position in feet and heading in radians about y. The vector (sin h, cos h) points
// backwards from the rider, which is why start rows are added along it.
struct Place {
    float x, z, h;
};

// What a new rider is made of.
struct RiderSpec {
    const char *bike;
    const char *number;
    const char *rider_texture;
    const char *head_texture;
    const char *bike_texture;
    const char *wheel_texture;
};

void loading_screen(const char *status) {
    if (track_loading_screen_hook)
        track_loading_screen_hook(status);
}

RaceSettings read_settings() {
    // The defaults go in before the hook runs, so a hook may fill only some fields. The strings
    // are passed on as pointers and must stay valid until place_riders is done.
    RaceSettings s{
        0, bike_info_table[0]->name, DEFAULT_NUMBER, nullptr, nullptr, nullptr, nullptr, nullptr,
        0};
    if (race_settings_hook)
        race_settings_hook(&s);
    if (!s.number || !s.number[0])
        s.number = DEFAULT_NUMBER;
    return s;
}

const char *aliased(const char *bike) {
    if (race_bike_alias_hook && bike) {
        const char *a = race_bike_alias_hook(bike);
        if (a)
            return a;
    }
    return bike;
}

void shuffle_roster() {
    for (int32_t i = 0; i < RACE_ROSTER_SIZE; i++)
        roster_order[i] = i;
    // The seed is the tick at which the previous race ended, so race_start must call this before
    // it zeroes race_tick. The gate drop is drawn later from the same generator.
    rng_seed(static_cast<uint32_t>(race_tick));
    for (int32_t i = RACE_ROSTER_SIZE - 1; i >= 1; i--) {
        // The draw is from 0 to i - 1 and never i itself, so every step really swaps and no robot
        // ends at its own roster index.
        int32_t j = static_cast<int32_t>((rng_next() >> 16) % static_cast<uint32_t>(i));
        int32_t t = roster_order[i];
        roster_order[i] = roster_order[j];
        roster_order[j] = t;
    }
}

// Chooses the track folder of this race; NULL when there is none.
const char *choose_track(int demo_playback, const RaceSettings &settings) {
    // An opened demo outranks the server's track, which outranks the player's setting. A demo that
    // fails to open falls through to the other two.
    if (demo_playback && demo_play_open())
        return demo_track;
    if (net_online())
        return net_track_name;
    if (settings.track >= 0 && settings.track < track_count)
        return track_folders[settings.track];
    return nullptr;
}

bool load_track(const char *folder) {
    if (!folder)
        return false;
    // The same folder is normally kept in memory, ruts included. A network race reloads once the
    // heights have been modified, so that it starts on the ground as loaded.
    bool reload = !track_folder || std::strcmp(folder, track_folder) != 0 ||
                  (net_online() && terrain && terrain->heights_modified) || force_track_reload;
    if (!reload)
        return true;
    force_track_reload = 0;
    if (track_folder)
        track_unload();
    // New generations begin before the track loads its textures and models; race_start purges only
    // after the bikes are loaded too.
    tex_new_generation();
    model_new_generation();
    track_set_folder(folder);
    return track_load() != 0;
}

void choose_viewed_slot(int32_t codes[RACE_SLOTS]) {
    int32_t first = -1;
    for (int32_t i = 0; i < RACE_SLOTS && first < 0; i++)
        if (codes[i] != LINEUP_EMPTY)
            first = i;
    // Reads demo_play_count, so choose_track must have opened the demo first. With neither a
    // lineup nor a demo, slot 0 becomes a robot so that the race is not empty.
    if (first >= 0) {
        viewed_slot = first;
    } else if (demo_play_count > 0) {
        viewed_slot = 0;
    } else {
        codes[0] = LINEUP_ROBOT;
    }
    bool player = false;
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        if (codes[i] != LINEUP_PLAYER)
            continue;
        // The first player takes the view from whoever was found above, and later player codes are
        // emptied: robot, player, player becomes robot, player, empty with slot 1 viewed. An
        // emptied slot can still receive a demo rider.
        if (player) {
            codes[i] = LINEUP_EMPTY;
        } else {
            player = true;
            viewed_slot = i;
        }
    }
}

Place start_place(int32_t i) {
    const float E = terrain->extent;
    bool own = net_online() && i == net_slot;
    // Offline the slot number is the start position; online only the own rider has one, given by
    // the server.
    if (!net_online() || (own && net_start_position != RACE_NO_SLOT)) {
        int32_t p = net_online() ? net_start_position : i;
        if (starting_gate_count >= 1) {
            // Positions fill the gates from left to right of the list, then the next row. With 20
            // gates, position 45 gets gate 5 in row 2, (2 + 0.0625) * 10 = 20.625 feet back.
            int32_t g = p % starting_gate_count, row = p / starting_gate_count;
            float h = starting_gate_angle[g];
            float d = (row + RACE_ROW_OFFSET) * RACE_ROW_SPACING;
            return {starting_gates[g].x + std::sin(h) * d, starting_gates[g].z + std::cos(h) * d,
                    h};
        }
        // Without gates the riders stand in one line along x, starting at the middle of the
        // terrain.
        return {RACE_GRID_SPACING * p + E / 2, E / 2, 0};
    }
    if (own) {
        if (starting_gate_count >= 1) {
            float h = starting_gate_angle[0];
            return {starting_gates[0].x + std::sin(h) * SPECTATOR_GATE_OFFSET,
                    starting_gates[0].z + std::cos(h) * SPECTATOR_GATE_OFFSET, h};
        }
        return {E / 2, E / 2, 0};
    }
    // Other riders of a network race are parked apart along one edge, slot 3 at x = 100, until
    // their states arrive.
    return {PARKING_SPACING * (i + 1), PARKING_SPACING, 0};
}

// Resets, turns and drops the rider at (x, z) from the lowest height at
// which it does not touch the ground.
void drop_rider(Rider *r, float x, float z, float h) {
    // The sample below takes grid indices, so feet are divided by the cell size; the fallback
    // avoids a division by zero.
    float cell = terrain->cell_size > 0 ? terrain->cell_size : 1.0f;
    float y =
        terrain_sample(terrain, static_cast<int32_t>(x / cell), static_cast<int32_t>(z / cell));
    // Each try starts again from the reset pose, so y is the full height and not a further raise.
    // If all 4096 tries touch, the rider stays at the last one, 1023.75 feet above the sample.
    for (int32_t tries = 0; tries < RACE_PLACE_TRIES; tries++) {
        rider_reset(r);
        rider_rotate(r, 0, 1, 0, h);
        rider_translate(r, x, y, z);
        if (!rphys_collide_terrain(r))
            break;
        y += RACE_PLACE_STEP;
    }
    // Contact joints left by the collision tests are destroyed here, or they would act on the
    // rider in the next world step.
    dJointGroupEmpty(contact_group);
}

// Finds the robot the lineup code asks for and swaps it into position k.
void pick_robot(int32_t code, int32_t k) {
    char wanted[16] = "";
    if (code >= LINEUP_ROBOT_NUMBER)
        std::snprintf(wanted, sizeof wanted, "%d", code - LINEUP_ROBOT_NUMBER);
    // Positions below k are already handed out and are not touched, so no robot is picked twice.
    // Without a match the robot at k stays, which is also right when k already holds the wanted
    // number. Code 1027 looks for number "27".
    for (int32_t e = RACE_ROSTER_SIZE - 1; e > k; e--) {
        const RobotRosterEntry &r = robot_roster[roster_order[e]];
        bool match = code == LINEUP_ROBOT_125   ? std::strstr(r.bike, "125") != nullptr
                     : code == LINEUP_ROBOT_250 ? std::strstr(r.bike, "250") != nullptr
                                                : std::strcmp(r.number, wanted) == 0;
        if (match) {
            int32_t t = roster_order[k];
            roster_order[k] = roster_order[e];
            roster_order[e] = t;
            return;
        }
    }
}

RiderSpec net_spec(int32_t i) {
    const NetRider &n = net_riders[i];
    return {n.bike, n.number, n.rider_texture, n.head_texture, n.bike_texture, n.wheel_texture};
}

void place_one(int32_t i, int32_t code, const RaceSettings &settings, int32_t *robots,
               int32_t *next_demo) {
    RiderControl control = RIDER_REMOTE;
    RiderSpec spec{};
    const RobotRosterEntry *robot = nullptr;
    if (code == LINEUP_PLAYER) {
        control = RIDER_LOCAL;
        spec =
            net_online() ? net_spec(i) : RiderSpec{settings.bike,          settings.number,
                                                   settings.rider_texture, settings.helmet_texture,
                                                   settings.bike_texture,  settings.wheel_texture};
    } else if (code == LINEUP_ROBOT || code == LINEUP_ROBOT_125 || code == LINEUP_ROBOT_250 ||
               code >= LINEUP_ROBOT_NUMBER) {
        // Once the roster is used up, further robot slots stay empty.
        if (*robots >= RACE_ROSTER_SIZE)
            return;
        if (code != LINEUP_ROBOT)
            pick_robot(code, *robots);
        control = RIDER_ROBOT;
        robot = &robot_roster[roster_order[*robots]];
        spec = {robot->bike,         robot->number,       robot->rider_texture,
                robot->head_texture, robot->bike_texture, robot->wheel_texture};
    } else if (code == LINEUP_NETWORK) {
        spec = net_spec(i);
    } else if (code == LINEUP_EMPTY && *next_demo < demo_play_count) {
        // Demo riders are taken in file order by the empty slots, lowest slot first.
        const DemoRider &d = demo_riders[(*next_demo)++];
        spec = {d.bike, d.number, d.rider_texture, d.head_texture, d.bike_texture, d.wheel_texture};
    } else {
        return;
    }
    // If creation fails, the slot is left as an empty remote one; the real control is stored only
    // together with the rider.
    rider_control[i] = RIDER_REMOTE;
    Place at = start_place(i);
    Rider *r = rider_create(aliased(spec.bike), i, spec.number, spec.rider_texture,
                            spec.head_texture, spec.bike_texture, spec.wheel_texture);
    if (!r)
        return;
    if (race_engine_load_hook)
        race_engine_load_hook(i, r, rider_get_bike_texture_name(r));
    drop_rider(r, at.x, at.z, at.h);
    if (control == RIDER_LOCAL) {
        // Taken after the drop, so it is the settled starting position of the frame body that
        // later creep can be measured from.
        const dReal *p = dBodyGetPosition(rider_get_frame_body(r));
        for (int k = 0; k < 3; k++)
            player_start_point[k] = static_cast<float>(p[k]);
        false_start_hold = 0;
    }
    // Remote and demo riders get their motion from received or recorded states, so only local
    // riders and robots are enabled.
    if (control == RIDER_REMOTE)
        rider_disable(r);
    else
        rider_enable(r);
    if (robot) {
        ai_set_personality(r, race_practice_mode ? "tester" : robot->personality);
        (*robots)++;
    }
    rider_slots[i] = r;
    rider_control[i] = control;
}

void place_riders(const int32_t codes[RACE_SLOTS], const RaceSettings &settings) {
    int32_t robots = 0, next_demo = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        place_one(i, codes[i], settings, &robots, &next_demo);
}

} // namespace

void race_set_length(int32_t length_ticks, int32_t laps, int32_t drop_tick) {
    // The halfway and final laps are not derived here; race_start does that later from these
    // values.
    race_length_ticks = length_ticks;
    race_laps = laps;
    gate_drop_tick = drop_tick;
}

void race_fix_halfway_lap(int32_t lap) {
    halfway_lap = lap;
}

void race_set_final_lap(int32_t lap) {
    final_lap = lap;
}

void race_view_slot(int32_t slot) {
    // The slot may be empty, so users of viewed_slot still have to test the rider pointer.
    if (slot >= 0 && slot < RACE_SLOTS)
        viewed_slot = slot;
}

void race_free_slot(int32_t i) {
    if (i < 0 || i >= RACE_SLOTS)
        return;
    if (race_engine_free_hook)
        race_engine_free_hook(i);
    // The physics must not keep a pointer to a freed rider, so this comparison comes before the
    // slot is cleared. The classification is not updated here; callers refresh or clear it.
    if (rphys_leader == rider_slots[i])
        rphys_leader = nullptr;
    rider_free(rider_slots[i]);
    rider_slots[i] = nullptr;
    rider_control[i] = RIDER_REMOTE;
}

void race_free_riders() {
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        race_free_slot(i);
    results_clear();
}

// The order matters throughout: the old race is saved before its riders are freed, and the track
// must be loaded before lines and riders, which depend on it.
void race_start(const int32_t *lineup, int demo_playback, int record, int32_t length_ticks,
                int32_t laps, int32_t skill) {
    series_record_event_results();
    loading_screen("Resetting...");
    shuffle_roster();
    loading_screen("Remembering lines...");
    if (track_folder) {
        // The lines are saved under the skill they were loaded for, so this comes before
        // lines_skill takes its new value and before they are cleared.
        if (lines_skill >= 0 && lines_skill <= 2)
            lines_write_file(lines_file_names[lines_skill]);
        lines_clear_all();
    }
    demo_play_close();
    demo_record_stop();
    loading_screen("Cleaning up...");
    kobl_log("Deallocating bikes\n");
    race_free_riders();
    kobl_log("Finished deallocating bikes\n");

    race_tick = 0;
    race_length_ticks = length_ticks;
    race_laps = laps;
    race_ready_tick = RACE_READY_TICKS;
    double u = (rng_next() & 0x7FFFFFFFu) * TWO_POW_MINUS_31;
    gate_drop_tick = static_cast<int32_t>((GATE_DROP_BASE_SECONDS + GATE_DROP_SPREAD_SECONDS * u) *
                                          RACE_TICKS_PER_SECOND);
    // The server's drop tick replaces the random one, so that all riders of a network race share
    // it.
    if (net_online())
        gate_drop_tick = net_gate_drop_tick;
    time_trial_mode = lineup ? 0 : 1;

    RaceSettings settings = read_settings();
    // Opening a demo sets length, laps and drop tick through race_set_length, so the assignments
    // above must come first or they would overwrite the demo's values.
    const char *folder = choose_track(demo_playback, settings);
    if (!load_track(folder)) {
        // The old riders are already gone, so the race stays empty; the demo that choose_track may
        // have opened is closed again.
        demo_play_close();
        return;
    }
    if (net_online())
        terrain_lock_deformation(terrain);

    int32_t codes[RACE_SLOTS] = {};
    if (lineup) {
        // Works on a copy, because choose_viewed_slot changes codes. The caller's array must hold
        // all RACE_SLOTS entries.
        std::memcpy(codes, lineup, sizeof codes);
    } else {
        // A time trial has the player in slot 0, where race_reset expects it. Its clock starts
        // long after the gate drop, which is at tick 1919 at the latest when drawn here.
        codes[0] = LINEUP_PLAYER;
        trial_last_lap = trial_best_lap = 0;
        race_tick = RACE_TRIAL_START_TICK;
    }
    choose_viewed_slot(codes);

    lines_skill = skill;
    lines_load_file(skill);
    loading_screen("Analyzing lines...");
    lines_analyze();

    loading_screen("Loading bikes...");
    // The physics keeps its own copy, set only now that a server or demo can no longer change the
    // value.
    rphys_gate_drop_tick = gate_drop_tick;
    place_riders(codes, settings);
    if (record)
        demo_record_start();
    if (race_roost_release_hook)
        race_roost_release_hook();
    lines_reset_picks();

    char msg[64];
    std::snprintf(msg, sizeof msg, "%d MB texture memory used\n", texture_memory >> 20);
    con_print(msg);
    tex_purge();
    model_purge();

    // A timed race learns its lap counts from the results as it runs. A lap race rounds halfway
    // up: 5 laps give 3, 4 give 2 and 1 gives 1.
    if (race_length_ticks > 0) {
        halfway_lap = final_lap = RACE_LAP_NOT_FIXED;
    } else {
        halfway_lap = (race_laps + 1) / 2;
        final_lap = race_laps;
    }
    rphys_final_lap = final_lap;
    for (float &w : starting_gate_swing)
        w = 1.0f;
    // The reset also stops recording and playback, so it has to run before the demo streams are
    // tested below.
    if (time_trial_mode)
        race_reset();
    if (demo_record_stream)
        demo_record_frames();
    if (demo_play_stream)
        demo_read_frames();

    results_restart();
    // The viewed slot may have ended up without a rider, for instance when its bike could not be
    // created. The fallback needs the classification that results_restart has just built.
    if (viewed_slot < 0 || viewed_slot >= RACE_SLOTS || !rider_slots[viewed_slot])
        viewed_slot = classification_count > 0 ? classification[0].slot : 0;
    dJointGroupEmpty(contact_group);
    Rider *viewed = rider_slots[viewed_slot];
    if (viewed && rider_control[viewed_slot] == RIDER_LOCAL)
        setup_apply(viewed);
    if (race_started_hook)
        race_started_hook(viewed);
}

void race_reset() {
    demo_play_close();
    demo_record_stop();
    // Everything but the player goes, the ghost included. Slots that are already empty are passed
    // to race_free_slot as well.
    for (int32_t i = 1; i < RACE_SLOTS; i++)
        race_free_slot(i);
    Rider *player = rider_slots[0];
    if (!player || timing_gate_count <= 0 || !gate_sequence)
        return;
    // With first_lap_gates 12 the player is put at position 10 and crosses 10 and 11; position 11
    // starts the timed lap. Short sequences are held at position 0.
    int32_t b = first_lap_gates - 2 > 0 ? first_lap_gates - 2 : 0;
    int32_t entry = gates_entry_at(b);
    // Entries from GATES_NO_SWITCH upwards are gate indices with that constant added, so it is
    // removed before the range check.
    if (entry >= GATES_NO_SWITCH)
        entry -= GATES_NO_SWITCH;
    if (entry < 0 || entry >= timing_gate_count)
        return;
    const TimingGate &g = timing_gate_list[entry];
    // The gate's direction is the way of travel and (sin h, cos h) points backwards, hence the
    // minus signs: direction (1, 0) gives h = -pi/2.
    float h = std::atan2(-g.direction[0], -g.direction[2]);
    drop_rider(player, g.centre[0], g.centre[2], h);
    // The crossings are rewound before results_update, so that the classification sees the new
    // position. The best lap is kept and only the last one cleared.
    laptime_rewind(player, b);
    trial_last_lap = 0;
    results_update();
}
