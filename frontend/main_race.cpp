// Races as the front end drives them: the race's hooks into the settings and
// the loading screen, the first race of the start-up, the local rider's
// controls of each tick, the warp restart and the viewed-bike keys. The race
// itself (riders, clock, demos) belongs to the race module.
#include "frontend/main_local.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/mathutil.h"
#include "assets/ripemd.h"
#include "bike/rider.h"
#include "bike/roost.h"
#include "bike/rphys.h"
#include "frontend/bind.h"
#include "frontend/cfg.h"
#include "frontend/menu.h"
#include "kobl/kobl.h"
#include "race/demo.h"
#include "race/laptime.h"
#include "race/lines.h"
#include "race/net.h"
#include "race/results.h"
#include "race/series.h"
#include "track/scene.h"
#include "track/terrain.h"
#include "track/track.h"

// Laps of the robot race or demo that start-up begins with.
constexpr int32_t FIRST_RACE_LAPS = 1000;
// Share of its travel at which the clutch lever has fully disengaged, and
// how fast the clutch may be let out (per second).
constexpr float CLUTCH_FREE_TRAVEL = 7.0f / 8.0f;
constexpr float CLUTCH_RELEASE_RATE = 4.0f;
// Totals beyond this count as a press of a two-way or on/off control.
constexpr float CONTROL_THRESHOLD = 0.5f;
// Feet a rider is lifted per try out of edited terrain.
constexpr float LIFT_START = 0.125f;
constexpr float LIFT_STEP = 0.25f;

static void fill_race_settings(RaceSettings *out);
static void draw_loading_screen(const char *status);
static void say_demo_rejected(const char *name);

void main_install_race_hooks() {
    const OptValues &o = main_state.opt;
    race_settings_hook = fill_race_settings;
    race_bike_alias_hook = cfg_bike_alias;
    track_loading_screen_hook = draw_loading_screen;
    race_roost_emit_hook = roost_emit;
    race_roost_update_hook = roost_update;
    race_roost_release_hook = roost_release;
    roost_frequency = o.roost_frequency;
    erode_factor = o.erode;
    race_verbosity = o.verbosity;
    race_practice_mode = o.practice_mode;
    learn_lines = o.learn_lines;
    lines_verbosity = o.verbosity;
    series_verbosity = o.verbosity;
}

Rider *main_viewed_rider() {
    if (viewed_slot < 0 || viewed_slot >= RACE_SLOTS)
        return nullptr;
    return rider_slots[viewed_slot];
}

bool main_viewed_is_local() {
    return viewed_slot >= 0 && viewed_slot < RACE_SLOTS &&
           rider_control[viewed_slot] == RIDER_LOCAL;
}

// A demo named on the command line is opened once to learn its track; the
// race start opens it again. Without one, a robot from the roster laps the
// "--track" track. With neither no race starts.
void main_start_first_race() {
    MainState &S = main_state;
    const char *first_track = S.opt.track;
    bool demo = S.opt.demo_file != nullptr;
    if (demo) {
        demo_play_select(S.opt.demo_file);
        if (demo_play_open())
            first_track = demo_track;
        else
            say_demo_rejected(S.opt.demo_file);
        demo_play_close();
    }
    race_free_riders();
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        S.lineup_codes[i] = LINEUP_EMPTY;
    if (!demo)
        S.lineup_codes[0] = LINEUP_ROBOT;
    demo_play_close();
    if (first_track)
        race_start(S.lineup_codes, demo ? 1 : 0, 0, 0, FIRST_RACE_LAPS, cfg_skill.current);
    demo_play_select(nullptr);
}

MainRiderInputs main_rider_inputs(const float *totals, float present_clutch, bool reversed,
                                  bool sticky, MainStickyDab *latch) {
    MainRiderInputs in{};
    in.steering = reversed ? -totals[CONTROL_STEER] : totals[CONTROL_STEER];
    in.front_brake = totals[CONTROL_FRONT_BRAKE];
    in.rear_brake = totals[CONTROL_REAR_BRAKE];
    in.throttle = totals[CONTROL_THROTTLE];
    float dab = totals[CONTROL_DAB];
    if (sticky) {
        if (latch->previous < CONTROL_THRESHOLD && dab >= CONTROL_THRESHOLD)
            latch->on = !latch->on;
        in.dab = latch->on ? 1.0f : 0.0f;
    } else {
        in.dab = dab;
    }
    latch->previous = dab;
    in.back_up = totals[CONTROL_BACK_UP];
    in.lean = totals[CONTROL_LEAN];
    float target = math_clamp01(1.0f - totals[CONTROL_CLUTCH] / CLUTCH_FREE_TRAVEL);
    in.clutch = target;
    if (present_clutch < target)
        in.clutch = std::min(target, present_clutch + CLUTCH_RELEASE_RATE * float(RACE_TICK));
    float shift = totals[CONTROL_SHIFT];
    in.shift = shift > CONTROL_THRESHOLD ? 1 : (shift < -CONTROL_THRESHOLD ? -1 : 0);
    return in;
}

// The controls of the viewed rider while this computer's player drives it
// and no menu is shown. In a time trial a held back-up restarts the attempt.
void main_apply_rider_controls(const float *totals) {
    MainState &S = main_state;
    if (time_trial_mode && totals[CONTROL_BACK_UP] > CONTROL_THRESHOLD &&
        cfg_time_trial_abort.current)
        race_reset();
    Rider *r = main_viewed_rider();
    if (!r || !main_viewed_is_local())
        return;
    MainRiderInputs in =
        main_rider_inputs(totals, rider_get_clutch(r), cfg_reverse_steering.current != 0,
                          cfg_sticky_dab.current != 0, &S.sticky_dab);
    rider_set_steering(r, in.steering);
    rider_set_front_brake(r, in.front_brake);
    rider_set_rear_brake(r, in.rear_brake);
    rider_set_throttle(r, in.throttle);
    rider_set_dab(r, in.dab);
    rider_set_back_up(r, in.back_up);
    rider_set_lean(r, in.lean);
    rider_set_clutch(r, in.clutch);
    rider_shift_gear(r, in.shift);
}

void main_rotate_lineup(int32_t *codes, int32_t count) {
    if (count <= 1)
        return;
    int32_t last = codes[count - 1];
    std::memmove(codes + 1, codes, sizeof(int32_t) * static_cast<size_t>(count - 1));
    codes[0] = last;
}

// With "--warp" the next race starts as soon as the leader has done the
// final lap, with the lineup moved on by one slot.
void main_warp_restart() {
    MainState &S = main_state;
    if (!S.opt.warp || S.view_mode == VIEW_LOADING || classification_count <= 0)
        return;
    int32_t slot = classification[0].slot;
    if (slot < 0 || slot >= RACE_SLOTS || !rider_slots[slot])
        return;
    if (laptime_laps_completed(rider_slots[slot]) < final_lap)
        return;
    main_rotate_lineup(S.lineup_codes, RACE_SLOTS);
    int32_t length = static_cast<int32_t>(cfg_minutes.value * 60.0 * RACE_TICKS_PER_SECOND);
    race_start(S.lineup_codes, 0, cfg_record.current, length, static_cast<int32_t>(cfg_laps.value),
               cfg_skill.current);
}

int32_t main_pick_bike(const ClassEntry *list, int32_t count, int32_t viewed, int32_t direction) {
    if (count <= 0)
        return -1;
    int32_t i = 0;
    while (i < count && list[i].slot != viewed)
        i++;
    i = std::clamp(i + direction, 0, count - 1);
    return list[i].slot;
}

// A racing player may look at other riders only in spy mode or while
// spectating online.
void main_view_next_bike(int32_t direction) {
    int32_t slot = main_pick_bike(classification, classification_count, viewed_slot, direction);
    if (slot < 0)
        return;
    if (!main_viewed_is_local() || net_start_position == RACE_NO_SLOT || spy)
        race_view_slot(slot);
}

// Edited terrain may have buried the bikes: each is raised until it no
// longer touches the ground.
void main_lift_riders() {
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        Rider *r = rider_slots[i];
        if (!r)
            continue;
        rider_translate(r, 0.0f, LIFT_START, 0.0f);
        for (int32_t tries = 0; tries < RACE_PLACE_TRIES && rphys_collide_terrain(r); tries++) {
            rider_translate(r, 0.0f, LIFT_STEP, 0.0f);
            dJointGroupEmpty(contact_group);
        }
        rider_translate(r, 0.0f, -LIFT_START, 0.0f);
    }
    if (contact_group)
        dJointGroupEmpty(contact_group);
}

// The race's part of the shut-down, before the physics world goes: a running
// series event, the robot lines, every rider and the demo streams.
void main_shut_down_race() {
    series_record_event_results();
    if (lines_skill >= 0 && lines_skill < LINES_SKILLS)
        lines_write_file(lines_file_names[lines_skill]);
    lines_clear_all();
    if (main_state.opt.verbosity > 0)
        kobl_log("Race ended at tick %d\n", race_tick);
    if (main_state.opt.verbosity > 0 && terrain && terrain->heights) {
        char hex[RMD160_HEX_SIZE + 1];
        terrain_heights_digest(terrain, hex);
        kobl_log("Terrain heights %s\n", hex);
    }
    kobl_log("Deallocating bikes\n");
    race_free_riders();
    kobl_log("Finished deallocating bikes\n");
    demo_play_close();
    demo_record_stop();
}

static void fill_race_settings(RaceSettings *out) {
    // The bike setup reaches the player's rider at every race start.
    cfg_push();
    out->track = track_setting.current;
    out->bike = cfg_bike.names && cfg_bike.current < cfg_bike.count
                    ? cfg_bike.names[cfg_bike.current]
                    : nullptr;
    out->number = cfg_number.text;
    out->rider_texture = menu_skin_path(MENU_SKIN_RIDER, cfg_rider_texture.current);
    out->helmet_texture = menu_skin_path(MENU_SKIN_HEAD, cfg_head_texture.current);
    out->bike_texture = menu_skin_path(MENU_SKIN_BIKE, cfg_bike_texture.current);
    out->wheel_texture = menu_skin_path(MENU_SKIN_WHEEL, cfg_wheel_texture.current);
    out->record_demo = cfg_record.current;
}

// One frame of the loading screen; until the menus draw it, the clear colour.
static void draw_loading_screen(const char *status) {
    if (!game_window)
        return;
    KoblFrame *frame = kobl_win_begin_frame(game_window);
    if (!frame)
        return;
    glViewport(0, 0, frame->width, frame->height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    scene_set_projection(float(frame->width), float(frame->height));
    widget_set_view(frame->width, frame->height, view_half_width, view_half_height);
    menu_draw_loading_screen(status);
    kobl_win_end_frame(game_window);
}

// One message line for a demo named on the command line that cannot be
// played: missing, unreadable, or of a track that is not installed.
static void say_demo_rejected(const char *name) {
    Stream *s = fs_fopen(name, "rb");
    bool exists = s != nullptr;
    fs_fclose(s);
    const char *slash = std::strrchr(name, '/');
    char line[CON_LINE_SIZE];
    std::snprintf(line, sizeof line, "Can't play the demo \"%.60s\": %s", slash ? slash + 1 : name,
                  exists ? "not a readable demo of an installed track" : "no such file");
    con_print(line);
}
