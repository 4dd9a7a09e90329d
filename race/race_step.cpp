// The race step: everything a race does in one tick of RACE_TICK seconds,
// in a fixed order. Contact joints made before the world step act in it;
// forces and joint settings made by the per-rider step act in the next one.
#include "race/race.h"

dWorldID physics_world = nullptr;
dJointGroupID contact_group = nullptr;
int32_t race_tick = 0;

// The phases of a tick. Each is empty until its subsystem exists: remote
// rider states (network client and rider history), rider contacts with the
// track and with each other (bike contacts), roost emission and particles
// (track roost), the per-rider robot, control and gate step, the starting
// gates, demo recording and playback and the time-trial lap restart.
static void apply_remote_states() {}
static void make_contacts() {}
static void emit_roost() {}
static void step_riders() {}
static void update_roost() {}
static void swing_starting_gates() {}
static void write_demo_frames() {}
static void read_demo_frames() {}
static void restart_time_trial_lap() {}

void race_step() {
    apply_remote_states();
    make_contacts();
    emit_roost();
    if (physics_world) {
        dWorldStep(physics_world, RACE_TICK);
        dJointGroupEmpty(contact_group);
    }
    step_riders();
    update_roost();
    swing_starting_gates();
    race_tick += 1;
    write_demo_frames();
    read_demo_frames();
    restart_time_trial_lap();
}
