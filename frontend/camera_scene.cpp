// The scene's view of the race, installed as its hooks: the race clock,
// leader and incidents for the track's billboards, and every rider drawn
// with its draw mode and ghost fade. Keeps the frame's fades between the
// opaque and the ghost pass; reads the race and network state.
#include "frontend/camera.h"

#include <cmath>

#include <ode/ode.h>

#include "bike/bikedraw.h"
#include "bike/rider.h"
#include "frontend/main.h"
#include "race/lines.h"
#include "race/net.h"
#include "race/race.h"
#include "race/results.h"
#include "track/gates.h"
#include "track/scene.h"

// Serves the main loop on one side and the scene on the other. The main loop calls camera_tick to
// move a camera and camera_draw_view to draw from it, while the scene calls back, through the
// hooks set by camera_install_scene_hooks, for race facts, robot lines and riders. The fades kept
// here are worked out for every slot in the opaque rider pass and only read in the ghost pass, so
// the opaque pass has to come first in each frame. Online, one staleness test serves both the
// incident list and the fades.
static struct {
    float fade[RACE_SLOTS]; // of the frame being drawn: 1 opaque, < 1 ghost, 0 hidden
} cam_scene;

static void fill_race_info(SceneRaceInfo *out);
static void draw_riders(SceneRiderPass pass, int32_t viewed_slot, const float camera[3]);
static void compute_fades();
static bool stale(int32_t slot);
static int32_t robot_line(int32_t i, const float **points, int32_t *stride);

void camera_install_scene_hooks() {
    scene_race_info_hook = fill_race_info;
    scene_riders_hook = draw_riders;
    scene_robot_line_hook = robot_line;
    race_started_hook = camera_place_free_above;
}

// Only the mode is tested here; the conditions that another rider is watched and no menu is shown
// are left to the caller. Modes other than these two move nothing.
void camera_tick(int32_t view_mode, const float *totals, bool paused) {
    if (view_mode == VIEW_CHASE) {
        camera_chase_orbit_step(&chase_orbit, totals);
    } else if (view_mode == VIEW_FREE) {
        // A slot out of range or without a rider gives a null r, which is passed on as a null
        // target, so the unfilled target record is never read.
        Rider *r =
            viewed_slot >= 0 && viewed_slot < RACE_SLOTS ? rider_slots[viewed_slot] : nullptr;
        CameraTarget target;
        if (r) {
            const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
            const dReal *v = dBodyGetLinearVel(r->body[RIDER_FRAME]);
            // dReal is float or double depending on how ODE was built, hence the casts.
            for (int k = 0; k < 3; k++) {
                target.position[k] = float(p[k]);
                target.velocity[k] = float(v[k]);
            }
        }
        camera_free_step(&free_cam, totals, r ? &target : nullptr, paused);
    }
}

// The rider and chase modes need a rider in the viewed slot; without one they fall through to the
// free camera, so a scene is still drawn. Only a mode outside the three returns 0.
int camera_draw_view(int32_t view_mode) {
    Rider *r = viewed_slot >= 0 && viewed_slot < RACE_SLOTS ? rider_slots[viewed_slot] : nullptr;
    bool local = r && rider_control[viewed_slot] == RIDER_LOCAL;
    if (view_mode == VIEW_RIDER && r) {
        scene_draw_from_body(r->body[RIDER_BODY], viewed_slot);
    } else if (view_mode == VIEW_CHASE && r) {
        CameraView v = camera_chase_rider(r, local);
        for (int k = 0; k < 3; k++)
            listener_velocity[k] = 0.0f;
        scene_draw_world(v.position, v.rotation, -1);
        // The bike's velocity is stored only after the world is drawn: whatever reads
        // listener_velocity during the drawing finds zero, and whatever reads it afterwards finds
        // the bike's motion.
        const dReal *vel = dBodyGetLinearVel(r->body[RIDER_FRAME]);
        for (int k = 0; k < 3; k++)
            listener_velocity[k] = float(vel[k]);
    } else if (view_mode == VIEW_FREE || view_mode == VIEW_CHASE || view_mode == VIEW_RIDER) {
        CameraView v = camera_free_view(&free_cam);
        for (int k = 0; k < 3; k++)
            listener_velocity[k] = 0.0f;
        scene_draw_world(v.position, v.rotation, -1);
    } else {
        return 0;
    }
    return 1;
}

// ---- internal functions ----

// A remote rider whose last state is a second old or more.
static bool stale(int32_t slot) {
    return race_tick - net_last_update_tick[slot] >= RACE_TICKS_PER_SECOND;
}

// Numbers the line slots of the first lap's sections in one run: index LINES_SLOTS is slot 0 of
// section 1. Returns -1 beyond the last section and 0 for a slot without a line, so a gap can be
// told from the end. An empty section leaves points and stride unset.
static int32_t robot_line(int32_t i, const float **points, int32_t *stride) {
    int32_t section = i / LINES_SLOTS;
    // Integer division rounds toward zero, so a small negative i could pass as section 0; it needs
    // its own test.
    if (i < 0 || section >= first_lap_sections)
        return -1;
    LineRecord *slots = lines_section(lines_table_section(section));
    if (!slots)
        return 0;
    // The stride counts floats, not bytes: it leads from the x of one point to the x of the next.
    const LineRecord &line = slots[i % LINES_SLOTS];
    *points = line.points ? &line.points[0].x : nullptr;
    *stride = int32_t(sizeof(LinePoint) / sizeof(float));
    return line.points ? line.point_count : 0;
}

static void fill_race_info(SceneRaceInfo *out) {
    out->race_tick = race_tick;
    out->ready_tick = race_ready_tick;
    out->leader_gates = classification_count > 0 ? classification[0].gates_passed : 0;
    out->final_lap = final_lap;
    out->halfway_lap = halfway_lap;
    out->incident_count = 0;
    bool online = net_socket != -1;
    // The second bound also limits the incident list to RACE_SLOTS entries, since each pass adds
    // at most one.
    for (int32_t i = 0; i < classification_count && i < RACE_SLOTS; i++) {
        int32_t slot = classification[i].slot;
        if (slot < 0 || slot >= RACE_SLOTS || !rider_slots[slot])
            continue;
        // The slot held on the server is exempt from the staleness test, as in compute_fades.
        if (rider_control[slot] == RIDER_REMOTE && online && slot != net_slot && stale(slot))
            continue;
        if (rider_had_incident(rider_slots[slot]))
            out->incident_positions[out->incident_count++] = classification[i].gates_passed;
    }
}

// Riders that are not remote stay at 1. Offline, a remote-controlled rider is a ghost that fades
// by its distance from the first local rider: 3 feet along and 4 feet aside counts as 5. Online, a
// rider is hidden when stale, or when it is out while our own rider is not; with no own rider in
// net_slot, nobody is hidden.
static void compute_fades() {
    int32_t player = -1;
    for (int32_t s = 0; s < RACE_SLOTS && player < 0; s++)
        if (rider_control[s] == RIDER_LOCAL && rider_slots[s])
            player = s;
    bool online = net_socket != -1;
    bool own = net_slot >= 0 && net_slot < RACE_SLOTS && rider_slots[net_slot];
    for (int32_t s = 0; s < RACE_SLOTS; s++) {
        float fade = 1.0f;
        Rider *r = rider_slots[s];
        if (r && rider_control[s] == RIDER_REMOTE) {
            if (!online && player >= 0) {
                const dReal *a = dBodyGetPosition(rider_slots[player]->body[RIDER_FRAME]);
                const dReal *b = dBodyGetPosition(r->body[RIDER_FRAME]);
                float d =
                    float(std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                                    (a[2] - b[2]) * (a[2] - b[2])));
                fade = scene_ghost_fade(d, scene_settings.ghost_fade_distance);
            } else if (online && own &&
                       ((s != net_slot && stale(s)) ||
                        (!race_rider_is_out(rider_slots[net_slot]) && race_rider_is_out(r)))) {
                fade = 0.0f;
            }
        }
        cam_scene.fade[s] = fade;
    }
}

// The viewed_slot parameter hides the global of the same name; the scene decides which rider
// counts as viewed.
static void draw_riders(SceneRiderPass pass, int32_t viewed_slot, const float camera[3]) {
    if (pass == SCENE_RIDERS_OPAQUE)
        compute_fades();
    for (int32_t s = 0; s < RACE_SLOTS; s++) {
        Rider *r = rider_slots[s];
        if (!r)
            continue;
        BikedrawMode mode = BIKEDRAW_ORDINARY;
        if (s == viewed_slot)
            mode = scene_settings.hide_rider ? BIKEDRAW_VIEWED_HIDDEN : BIKEDRAW_VIEWED_SHOWN;
        float fade = cam_scene.fade[s];
        // The two tests exclude each other, so a rider is drawn in one pass only. A fade of 0
        // still goes through the ghost pass, with alpha 0.
        if (pass == SCENE_RIDERS_OPAQUE) {
            if (fade >= 1.0f)
                bikedraw_draw_rider(r, mode, camera);
        } else if (fade < 1.0f) {
            model_alpha = fade;
            bikedraw_draw_rider(r, mode, camera);
            // model_alpha is shared state; left at the ghost's value it would carry over to the
            // models drawn next.
            model_alpha = 1.0f;
        }
    }
}
