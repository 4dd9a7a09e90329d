// The race step: everything a race does in one tick of RACE_TICK seconds,
// in a fixed order. Contact joints made before the world step act in it;
// forces and joint settings made by the per-rider step act in the next one.
// Reads and advances the race globals; depends on bike, track and demos.
#include "race/race.h"

#include <cmath>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/util.h"
#include "bike/frame.h"
#include "bike/rider.h"
#include "race/ai.h"
#include "race/demo.h"
#include "race/history.h"
#include "race/laptime.h"
#include "race/net.h"
#include "race/results.h"
#include "track/gates.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// A terrain without heights counts as no track. race_step then skips contacts, riders, starting
// gates and the time trial, but still steps the world and advances the tick.
bool has_track() {
    return track_folder && terrain && terrain->heights;
}

bool stale(int32_t slot) {
    // Ticks are turned into seconds first; a slot whose last update is exactly RACE_STALE_SECONDS
    // old is already stale.
    return (race_tick - net_last_update_tick[slot]) * RACE_TICK >= RACE_STALE_SECONDS;
}

void apply_remote_states() {
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        Rider *r = rider_slots[i];
        if (!r || rider_control[i] != RIDER_REMOTE)
            continue;
        // Without a start position of our own, remote riders are replayed from the history,
        // RACE_SPECTATOR_DELAY ticks behind the race clock, instead of being predicted.
        if (net_start_position == RACE_NO_SLOT) {
            uint8_t f[FRAME_V5_SIZE];
            history_frame_at_tick(i, f, race_tick - RACE_SPECTATOR_DELAY);
            frame_decode(r, f, FRAME_VERSION_WRITTEN, 1);
        } else {
            // The prediction spans the ticks since the last update, capped at RACE_EXTRAPOLATE_MAX
            // so that a silent rider isn't carried on without limit. An update for this tick or a
            // later one leaves the state as it is.
            int32_t n = race_tick - net_last_update_tick[i];
            if (n > 0)
                rider_extrapolate(r, n > RACE_EXTRAPOLATE_MAX ? RACE_EXTRAPOLATE_MAX : n);
        }
    }
}

void contacts_offline() {
    Rider *list[RACE_SLOTS];
    int32_t n = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        Rider *r = rider_slots[i];
        // Offline, the remote slots hold time-trial ghosts. Leaving them out here keeps them from
        // touching both the track and the other riders.
        if (!r || rider_control[i] == RIDER_REMOTE)
            continue;
        list[n++] = r;
        rphys_collide_track(r);
    }
    util_heapsort(list, n, sizeof(Rider *), race_compare_speed_desc);
    rphys_collide_field(list, n);
}

// Makes contacts for our own rider alone: against the track, then against each remote rider that
// passes the filter. Remote riders get no track contacts and none among themselves.
void contacts_online() {
    Rider *own = net_slot < RACE_SLOTS ? rider_slots[net_slot] : nullptr;
    bool own_racing = own && !race_rider_is_out(own);
    Rider *list[RACE_SLOTS];
    int32_t n = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        Rider *r = rider_slots[i];
        if (!r || rider_control[i] != RIDER_REMOTE)
            continue;
        // A stale rider may no longer be where it is shown, so ours passes through it. Riders that
        // are out are passed through only while ours is still racing; once ours is out too, they
        // collide again.
        if (own && ((i != net_slot && stale(i)) || (own_racing && race_rider_is_out(r))))
            continue;
        list[n++] = r;
    }
    if (!own)
        return;
    rphys_collide_track(own);
    if (net_start_position == RACE_NO_SLOT)
        return;
    util_heapsort(list, n, sizeof(Rider *), race_compare_speed_desc);
    for (int32_t k = 0; k < n; k++)
        rphys_collide_riders(own, list[k], 1);
}

// Calls the hook once per rider, starting one rider further on each tick, so that no slot is
// always served first. With three riders at tick 4 the order of indices is 1, 2, 0.
void emit_roost() {
    if (!race_roost_emit_hook)
        return;
    int32_t slots[RACE_SLOTS];
    int32_t n = 0;
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        if (rider_slots[i])
            slots[n++] = i;
    for (int32_t k = 0; k < n; k++) {
        // The sum is made in 64 bits so that it can't overflow. In C++ the remainder takes the
        // sign of the tick, so a negative one is shifted up by n: tick -4 with three riders gives
        // -1, then 2.
        int64_t at = (static_cast<int64_t>(race_tick) + k) % n;
        int32_t s = slots[at < 0 ? at + n : at];
        race_roost_emit_hook(rider_slots[s], rider_control[s] != RIDER_REMOTE);
    }
}

// Brackets the world step: called with true just before it and with false just after, over the
// same remote slots, so that contacts with our rider don't leave changed velocities on riders
// driven from the network.
void remote_velocities(bool save) {
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        Rider *r = rider_slots[i];
        if (!r || rider_control[i] != RIDER_REMOTE)
            continue;
        if (save)
            rider_save_velocities(r);
        else
            rider_restore_velocities(r);
    }
}

// Online only: the local rider that creeps before the drop is held with
// brakes on and the clutch pulled until 15 s after it.
void false_start_rule(Rider *r) {
    // While the hold runs, the controls are overridden on every tick and the early return keeps a
    // new penalty from being started.
    if (false_start_hold >= 1) {
        false_start_hold--;
        rider_set_front_brake(r, 1);
        rider_set_rear_brake(r, 1);
        rider_set_back_up(r, 0);
        rider_set_clutch(r, 0);
        rider_set_throttle(r, 0);
        rider_set_dab(r, 1);
        return;
    }
    // The drop tick itself is still checked; a rider can be caught up to and including it.
    if (race_tick > gate_drop_tick)
        return;
    const dReal *p = dBodyGetPosition(rider_get_frame_body(r));
    double d2 = 0;
    for (int k = 0; k < 3; k++) {
        double d = p[k] - player_start_point[k];
        d2 += d * d;
    }
    if (d2 >= RACE_FALSE_START_DIST2) {
        // The ticks left until the drop are added, so that an early offender doesn't serve the
        // hold before the race begins. Caught 100 ticks before the drop, the rider is held for
        // RACE_FALSE_START_TICKS + 100 ticks, starting with the next one.
        false_start_hold = RACE_FALSE_START_TICKS + gate_drop_tick - race_tick;
        con_print("15 second false start penalty");
    }
}

// Controls come first, from the AI or the false start rule, because rphys_step_rider follows in
// the same pass. Offline, gate progress is advanced for all riders, ghosts included; online, for
// the local one alone.
void step_riders(bool online) {
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        Rider *r = rider_slots[i];
        if (!r)
            continue;
        RiderControl c = rider_control[i];
        if (c == RIDER_ROBOT)
            ai_update(r);
        if (online && c == RIDER_REMOTE)
            rider_disable(r);
        if (online && c == RIDER_LOCAL)
            false_start_rule(r);
        rphys_step_rider(r, c != RIDER_REMOTE);
        if (!online || c == RIDER_LOCAL)
            race_gate_update(r);
    }
}

void swing_starting_gates() {
    for (int32_t g = 0; g < starting_gate_count && g < GATES_MAX_START_SLOTS; g++) {
        int32_t s = starting_gate_statue[g];
        if (s < 0 || s >= statue_list.count)
            continue;
        float w = starting_gate_swing[g];
        // A gate at zero has come to rest and keeps its last rotation. The test stands before the
        // decrease, so the tick that reaches zero still writes the resting rotation.
        if (!(w > 0))
            continue;
        Statue *st = static_cast<Statue *>(util_grow_at(&statue_list, s));
        // The gate falls only after the drop, and pauses for a tick in which its statue was hit.
        if (race_tick > gate_drop_tick && st->last_hit_tick != race_tick) {
            w -= RACE_GATE_FALL_RATE * static_cast<float>(RACE_TICK);
            w = w < 0 ? 0 : w;
            starting_gate_swing[g] = w;
        }
        float a = static_cast<float>(w * RACE_GATE_SWING_ANGLE);
        float ca = std::cos(a), sa = std::sin(a);
        const float M[3][3] = {{1, 0, 0}, {0, ca, sa}, {0, -sa, ca}};
        float B[9];
        terrain_ground_basis(B, st->x, st->z, st->angle);
        for (int row = 0; row < 3; row++)
            for (int col = 0; col < 3; col++) {
                float v = 0;
                for (int k = 0; k < 3; k++)
                    v += B[row * 3 + k] * M[k][col];
                // The rotation is the ground basis times the swing about the local x axis. It is
                // rebuilt from the angle each time, so rounding errors don't build up.
                st->rot[row * 3 + col] = v;
            }
    }
}

// Ticks of the timed lap of a rider: from the first-lap finish line to the
// end of the next lap; 0 when a crossing is missing.
int32_t timed_lap_ticks(const Rider *r) {
    // Gate indices start at 0: with 5 first-lap gates and 8 per lap, the lap runs from gate 4 to
    // gate 12. A miss anywhere between them voids it too.
    int32_t from = first_lap_gates - 1, to = first_lap_gates + lap_gates - 1;
    for (int32_t p = from; p <= to; p++)
        if (laptime_gate_tick(r, p) == LAPTIME_MISSED)
            return 0;
    return laptime_gate_tick(r, to) - laptime_gate_tick(r, from);
}

// Zero stands for a void lap in t and for no best yet in trial_best_lap.
void keep_best(int32_t t) {
    if (t > 0 && (t < trial_best_lap || trial_best_lap == 0))
        trial_best_lap = t;
}

void start_ghost() {
    int32_t b = first_lap_gates - 1 > 0 ? first_lap_gates - 1 : 0;
    // Slot 0 belongs to the player, so demo rider i goes to slot i + 1 and one slot fewer is
    // available.
    int32_t n = demo_play_count < RACE_SLOTS - 1 ? demo_play_count : RACE_SLOTS - 1;
    for (int32_t i = 0; i < n; i++) {
        const DemoRider &d = demo_riders[i];
        const char *bike = d.bike;
        if (race_bike_alias_hook && bike && race_bike_alias_hook(bike))
            bike = race_bike_alias_hook(bike);
        Rider *r = rider_create(bike, i + 1, d.number, d.rider_texture, d.head_texture,
                                d.bike_texture, d.wheel_texture);
        if (!r)
            continue;
        if (race_engine_load_hook)
            race_engine_load_hook(i + 1, r, d.bike_texture);
        rider_disable(r);
        laptime_rewind(r, b);
        rider_slots[i + 1] = r;
        rider_control[i + 1] = RIDER_REMOTE;
    }
}

// Takes the lap counts from the start of the tick and acts when they have changed. A lap ended by
// the ghost may set the best time; one ended by the player saves the demo if it earned it,
// replaces the ghost and rewinds both riders.
void restart_time_trial_lap(int32_t player_laps, int32_t ghost_laps) {
    Rider *ghost = rider_slots[1];
    bool have_gates = timing_gate_count > 0 && gate_sequence && lap_gates > 0;
    if (ghost && have_gates && laptime_laps_completed(ghost) != ghost_laps)
        keep_best(timed_lap_ticks(ghost));
    Rider *player = rider_slots[0];
    if (!player || laptime_laps_completed(player) == player_laps)
        return;
    // Read before the slots are freed below, since the ghost goes with them.
    int32_t p0 = laptime_gates_passed(player);
    int32_t p1 = ghost ? laptime_gates_passed(ghost) : -1;
    demo_play_close();
    demo_record_stop();
    for (int32_t i = 1; i < RACE_SLOTS; i++)
        race_free_slot(i);
    if (have_gates) {
        Stream *fast = fs_fopen(demo_track_file(DEMO_FAST_LAP).c_str(), "rb");
        bool fast_exists = fast != nullptr;
        fs_fclose(fast);
        // The lap is timed before laptime_rewind sets the player back further down.
        int32_t t = timed_lap_ticks(player);
        trial_last_lap = t;
        keep_best(t);
        // Without a saved fast lap any lap is kept. Otherwise it must be complete and the ghost
        // must have passed fewer gates by now, say 12 against the player's 13; with no ghost, p1
        // is -1 and a complete lap is enough.
        if (!fast_exists || (p1 < p0 && p0 >= 0 && t > 0))
            demo_keep_fast_lap();
    }
    // The ghost is always the track's fastest lap, whatever demo was chosen
    // for playback before.
    const char *chosen = demo_play_name;
    demo_play_select(nullptr);
    demo_play_open();
    demo_play_select(chosen);
    demo_record_start();
    start_ghost();
    // The same gate index as in start_ghost, so that player and ghost begin the new lap level.
    int32_t b = first_lap_gates - 1 > 0 ? first_lap_gates - 1 : 0;
    laptime_rewind(player, b);
    race_gate_update(player);
    results_update();
}

} // namespace

void race_step() {
    if (!physics_world)
        return;
    const bool online = net_online() != 0;
    const bool track = has_track();
    if (track && online)
        apply_remote_states();
    // Taken before step_riders can advance the gates, so that the time trial can tell at the end
    // of the tick whether a lap was completed.
    int32_t laps0 = rider_slots[0] ? laptime_laps_completed(rider_slots[0]) : 0;
    int32_t laps1 = rider_slots[1] ? laptime_laps_completed(rider_slots[1]) : 0;
    if (track) {
        if (online)
            contacts_online();
        else
            contacts_offline();
        emit_roost();
    }
    if (online)
        remote_velocities(true);
    dWorldStep(physics_world, RACE_TICK);
    // Contact joints hold for one step. Left in the group, they would act again in the next tick
    // beside the new ones.
    dJointGroupEmpty(contact_group);
    if (online)
        remote_velocities(false);
    if (track)
        step_riders(online);
    if (race_roost_update_hook)
        race_roost_update_hook();
    if (track && race_tick * RACE_TICK <= gate_drop_tick * RACE_TICK + RACE_GATE_ANIMATION_SECONDS)
        swing_starting_gates();
    // Everything above works with the old tick; demo recording, playback and the time trial
    // restart below see the new one.
    race_tick += 1;
    if (demo_record_stream) {
        if (online)
            demo_record_frame_online();
        else
            demo_record_frames();
    }
    if (demo_play_stream)
        demo_read_frames();
    // Comes last because it may free riders, fill their slots anew and reopen the demo streams
    // used just above.
    if (track && time_trial_mode)
        restart_time_trial_lap(laps0, laps1);
}
