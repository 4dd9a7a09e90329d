// The main loop: one pass per drawn frame (screen mode, drawing, video
// frame, sound), then as many fixed ticks as the frame step asks for, each
// taking the input events stamped up to its own moment and running a race step.
#include "frontend/main_local.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "assets/con.h"
#include "assets/glext.h"
#include "editor/ed.h"
#include "frontend/bind.h"
#include "frontend/camera.h"
#include "frontend/cfg.h"
#include "frontend/hud.h"
#include "frontend/menu.h"
#include "frontend/widget.h"
#include "race/net.h"
#include "race/race.h"
#include "track/scene.h"
#include "track/terrain.h"
#include "track/track.h"

static void choose_view_mode();
static void draw_frame(const KoblFrame *frame);
static double take_frame_step(int64_t *now_usec);
static void read_mouse();
static void run_ticks(int64_t now_usec);
static void deliver_events(int64_t horizon_usec, int64_t now_usec, int32_t *tick_page);
static void dispatch_event(int32_t code, int pressed, int32_t *tick_page);
static void switch_view();
static void step_race_once();
static void add_control_totals(float totals[CONTROL_COUNT]);
static void run_tick_simulation(const float totals[CONTROL_COUNT]);
static double seconds_of(int64_t usec);

void main_loop() {
    MainState &S = main_state;
    S.last_frame_time = seconds_of(kobl_time_usec());
    S.play_clock = 0.0;
    S.tick_clock = 0.0;
    S.view_mode = VIEW_RIDER;
    S.paused = 0;
    for (;;) {
        if (quit_requested || kobl_quit_requested())
            return;
        choose_view_mode();
        KoblFrame *frame = kobl_win_begin_frame(game_window);
        if (frame) {
            draw_frame(frame);
            if (!kobl_win_end_frame(game_window))
                return;
        }
        main_sound_frame();
        int64_t now_usec = 0;
        double step = take_frame_step(&now_usec);
        S.play_clock += step;
        game_time += step;
        S.last_frame_time = seconds_of(now_usec);
        read_mouse();
        run_ticks(now_usec);
        if (quit_requested)
            return;
        main_warp_restart();
        if (S.view_mode != VIEW_LOADING && terrain && track_folder)
            terrain_step_errors(terrain);
        // Message lines fade on the loading screen too, so that one shown
        // at the main menu without a track does not stay for good.
        con_update();
    }
}

void main_write_video_frame(int32_t width, int32_t height) {
    MainState &S = main_state;
    if (!S.video_out || width <= 0 || height <= 0)
        return;
    size_t row = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> pixels;
    try {
        pixels.resize(row * static_cast<size_t>(height));
    } catch (const std::bad_alloc &) {
        return;
    }
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    bool ok = std::fprintf(S.video_out, "P6\n%d %d\n255\n", width, height) > 0;
    for (int32_t y = height - 1; ok && y >= 0; y--)
        ok = std::fwrite(pixels.data() + row * y, 1, row, S.video_out) == row;
    if (ok)
        ok = std::fflush(S.video_out) == 0;
    if (!ok) {
        kobl_log("Video recording stopped: %s\n", std::strerror(errno));
        S.video_out = nullptr;
    }
}

// The player's own rider is seen from the rider or the chase view; a
// missing rider from the free camera; no track is the loading screen.
static void choose_view_mode() {
    MainState &S = main_state;
    bool loaded = track_folder != nullptr;
    if (loaded && S.view_mode == VIEW_LOADING)
        S.view_mode = VIEW_RIDER;
    if (main_viewed_is_local() && S.view_mode != VIEW_EDITOR && S.view_mode != VIEW_RIDER &&
        S.view_mode != VIEW_CHASE)
        S.view_mode = VIEW_RIDER;
    // The editor view stays with no rider in the viewed slot.
    if (!main_viewed_rider() && S.view_mode != VIEW_EDITOR)
        S.view_mode = VIEW_FREE;
    if (!loaded)
        S.view_mode = VIEW_LOADING;
}

// The rider, chase and free views draw the scene, no track the loading
// screen; the editor has no drawing of its own yet and shows the clear
// colour. The menu comes last and never reaches the video.
static void draw_frame(const KoblFrame *frame) {
    MainState &S = main_state;
    cfg_push();
    S.window_width = frame->width;
    S.window_height = frame->height;
    if (S.video_mode_in_use == CFG_VIDEO_WINDOWED) {
        xres = frame->width;
        yres = frame->height;
    }
    scene_settings.fugly_mode = S.opt.fugly_mode;
    scene_settings.print_orientation = S.opt.print_orientation;
    scene_settings.verbosity = S.opt.verbosity;
    scene_settings.billboard_optimize_lookahead = billboard_optimize_lookahead;
    scene_set_projection(float(frame->width), float(frame->height));
    widget_set_view(frame->width, frame->height, view_half_width, view_half_height);
    if (S.view_mode == VIEW_LOADING) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        menu_draw_loading_screen("");
    } else if (S.view_mode == VIEW_EDITOR) {
        ed_draw();
    } else if (!camera_draw_view(S.view_mode)) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    if (S.opt.show_hud && S.view_mode != VIEW_LOADING && S.view_mode != VIEW_EDITOR) {
        hud_draw_rider_panel(viewed_slot);
        hud_draw_text_overlay(viewed_slot);
    }
    if (S.video_out && !S.paused && S.view_mode != VIEW_LOADING)
        main_write_video_frame(frame->width, frame->height);
    menu_draw();
    if (S.view_mode != VIEW_LOADING)
        main_take_pending_screenshots();
    if (S.opt.glfinish)
        glFinish();
}

// Measures the frame time and applies the frame-step rules; returns the
// step and the moment it was measured.
static double take_frame_step(int64_t *now_usec) {
    MainState &S = main_state;
    // Online the frame step follows real time whatever the options say.
    bool online = net_online() != 0;
    int64_t now = kobl_time_usec();
    double dt = seconds_of(now) - S.last_frame_time;
    fps_histogram[main_histogram_bucket(dt)] += 1;
    MainFrameStep plan = main_frame_step(dt, S.opt.lock_fps, S.opt.warp != 0, online);
    while (plan.sleep > 0.0 || plan.step < 0.0) {
        if (plan.sleep > 0.0) {
            int64_t us = static_cast<int64_t>(std::ceil(plan.sleep * 1e6));
            kobl_time_sleep(static_cast<int32_t>(us / 1000000), static_cast<int32_t>(us % 1000000));
        }
        now = kobl_time_usec();
        if (plan.step >= 0.0)
            break;
        dt = seconds_of(now) - S.last_frame_time;
        plan = main_frame_step(dt, S.opt.lock_fps, S.opt.warp != 0, online);
    }
    if (plan.step < frame_step_min)
        frame_step_min = plan.step;
    if (plan.step > frame_step_max)
        frame_step_max = plan.step;
    // Online the game runs a little faster or slower to keep up with the
    // server's clock.
    if (net_online()) {
        double d = RACE_TICK * (server_tick - race_tick - 1);
        plan.step *= main_drift_factor(d, race_tick < gate_drop_tick);
    }
    *now_usec = now;
    return plan.step;
}

// The mouse moves the menu's focus or drags its widgets; the latch that
// kept a page change from taking more keys ends with the pass.
static void read_mouse() {
    MainState &S = main_state;
    S.mouse_x = S.cursor_x ? kobl_in_axis_read(S.cursor_x) : 0;
    S.mouse_y = S.cursor_y ? kobl_in_axis_read(S.cursor_y) : 0;
    menu_mouse_update(S.mouse_x, S.mouse_y, S.mouse_held, capture_binding != nullptr);
    menu_modal = 0;
}

static void run_ticks(int64_t now_usec) {
    MainState &S = main_state;
    while (S.tick_clock < S.play_clock) {
        S.tick_clock += RACE_TICK;
        int64_t horizon = main_tick_horizon_usec(now_usec, S.play_clock, S.tick_clock);
        float totals[CONTROL_COUNT] = {};
        int32_t tick_page = menu_page;
        deliver_events(horizon, now_usec, &tick_page);
        if (quit_requested)
            return;
        bind_capture_axes();
        bind_read_axes();
        add_control_totals(totals);
        run_tick_simulation(totals);
    }
}

// What a tick does after its events: a menu over the player's own offline
// race pauses it, a watched race runs on behind the menu.
static void run_tick_simulation(const float totals[CONTROL_COUNT]) {
    MainState &S = main_state;
    bool connect = connect_host != nullptr;
    if (main_viewed_is_local() && menu_page >= 0 && !connect)
        return;
    if (S.view_mode == VIEW_EDITOR) {
        // The editor's tools run here; the race does not run under the
        // editor unless a server keeps it going.
        ed_set_input(S.mouse_x, S.mouse_y, S.window_width, S.window_height);
        ed_update();
        if (!connect)
            return;
        S.paused = 0;
    } else {
        if (menu_page < 0 && S.view_mode != VIEW_LOADING && main_viewed_is_local())
            main_apply_rider_controls(totals);
        else if (menu_page < 0 && S.view_mode != VIEW_LOADING)
            camera_tick(S.view_mode, totals, S.paused != 0);
        if (connect)
            S.paused = 0;
    }
    net_update(menu_page);
    if (!track_folder)
        S.view_mode = VIEW_LOADING;
    // Online the race waits for the server's first tick; offline it runs.
    if (!S.paused && S.view_mode != VIEW_LOADING && (!net_online() || server_tick > 0))
        step_race_once();
}

static void add_control_totals(float totals[CONTROL_COUNT]) {
    for (int32_t i = 0; rider_control_bindings[i].binding; i++) {
        const RiderControlBinding &rc = rider_control_bindings[i];
        totals[rc.control] += rc.sign * rc.state;
    }
}

// Takes the events stamped up to the tick's horizon; once the horizon has
// reached the measured moment, every pending event.
static void deliver_events(int64_t horizon_usec, int64_t now_usec, int32_t *tick_page) {
    int32_t code = 0;
    int pressed = 0;
    for (;;) {
        int got;
        if (horizon_usec < now_usec) {
            got = kobl_in_get_event_until(game_window, &code, &pressed,
                                          static_cast<int32_t>(horizon_usec / 1000000),
                                          static_cast<int32_t>(horizon_usec % 1000000));
        } else {
            got = kobl_in_get_event(game_window, &code, &pressed);
        }
        if (!got)
            return;
        dispatch_event(code, pressed, tick_page);
    }
}

// One input event, in the order of precedence of the game's keys. A page
// changed earlier in the tick takes no more of its events.
static void dispatch_event(int32_t code, int pressed, int32_t *tick_page) {
    MainState &S = main_state;
    if (menu_page != *tick_page) {
        *tick_page = menu_page;
        menu_modal = 1;
    }
    bind_key_event(code, pressed);
    // The window's close button asks for a normal quit wherever it is pressed.
    if (code == KOBL_EVENT_CLOSE) {
        if (pressed)
            quit_requested = 1;
        return;
    }
    if (code == menu_keys[MENU_KEY_CURSOR_LEFT] && code != 0)
        S.mouse_held = pressed != 0;
    if (bind_capture_event(game_window, code, pressed))
        return;
    if (!pressed) {
        // The editor sees releases too (a stroke ends at the release).
        if (menu_page < 0 && S.view_mode == VIEW_EDITOR)
            ed_key(code, 0);
        return;
    }
    // ESC shows or hides the menu and then goes on like any other key.
    if (code == menu_keys[MENU_KEY_ESC] && code != 0)
        menu_show(menu_page >= 0 ? MENU_PAGE_NONE : MENU_PAGE_MAIN);
    // A shown menu takes every press.
    if (menu_page >= 0) {
        menu_key(code, pressed);
        if (!track_folder)
            S.view_mode = VIEW_LOADING;
        return;
    }
    if (code == key_bindings[BIND_CONSOLE].key_code && S.view_mode != VIEW_EDITOR) {
        menu_show(MAIN_CONSOLE_PAGE);
        return;
    }
    if (S.view_mode == VIEW_LOADING)
        return;
    if (S.view_mode == VIEW_EDITOR) {
        ed_set_input(S.mouse_x, S.mouse_y, S.window_width, S.window_height);
        if (ed_key(code, 1))
            return;
    }
    if (code == key_bindings[BIND_PAUSE].key_code) {
        if (!connect_host)
            S.paused = !S.paused;
    } else if (code == key_bindings[BIND_STEP].key_code) {
        if (S.paused && track_folder && physics_world)
            race_step();
    } else if (code == MAIN_KEY_TAB) {
        switch_view();
    } else if (code == key_bindings[BIND_REWIND].key_code) {
        main_demo_seek(-1.0);
    } else if (code == key_bindings[BIND_SKIP].key_code) {
        main_demo_seek(1.0);
    } else if (code == key_bindings[BIND_PREV].key_code) {
        main_view_next_bike(-1);
    } else if (code == key_bindings[BIND_NEXT].key_code) {
        main_view_next_bike(1);
    } else if (code == key_bindings[BIND_SCREENSHOT].key_code && S.view_mode != VIEW_EDITOR) {
        main_request_screenshot();
    }
}

static void switch_view() {
    MainState &S = main_state;
    switch (S.view_mode) {
    case VIEW_EDITOR:
        if (terrain)
            terrain_finish_errors(terrain);
        main_lift_riders();
        S.view_mode = VIEW_CHASE;
        break;
    case VIEW_RIDER:
        S.view_mode = S.opt.editor_enabled ? VIEW_EDITOR : VIEW_CHASE;
        break;
    case VIEW_CHASE:
        S.view_mode = VIEW_FREE;
        break;
    case VIEW_FREE:
        S.view_mode = VIEW_RIDER;
        break;
    case VIEW_LOADING:
        break;
    }
}

// One race step and, when audio is recorded, one tick of mixed sound.
static void step_race_once() {
    if (!track_folder || !physics_world)
        return;
    race_step();
    main_sound_record_tick();
}

static double seconds_of(int64_t usec) {
    return static_cast<double>(usec) * 1e-6;
}
