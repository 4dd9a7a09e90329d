// Start-up and shut-down of the game: brings every subsystem up in a fixed
// order, runs the main loop and takes everything down again, each step only
// on what exists. Owns game_window, sound_device and the demo list.
#include "frontend/main.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/font.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/model.h"
#include "assets/shader.h"
#include "assets/tex.h"
#include "assets/util.h"
#include "bike/engsnd.h"
#include "bike/roost.h"
#include "bike/setup.h"
#include "editor/ed.h"
#include "frontend/bind.h"
#include "frontend/camera.h"
#include "frontend/cfg.h"
#include "frontend/console.h"
#include "frontend/hud.h"
#include "frontend/main_local.h"
#include "frontend/menu.h"
#include "frontend/racemenu.h"
#include "frontend/setupmenu.h"
#include "race/net.h"
#include "race/race.h"
#include "race/series.h"
#include "track/terrain.h"
#include "track/track.h"

KoblWindow *game_window = nullptr;
KoblSoundDevice *sound_device = nullptr;
double frame_step_min = 1e9;
double frame_step_max = 0.0;
int32_t fps_histogram[MAIN_HISTOGRAM_BUCKETS];
uint32_t hud_images[MAIN_HUD_IMAGES];
std::vector<VideoMode> video_modes;
std::vector<std::string> demo_paths;
std::vector<std::string> demo_names;
int32_t demo_count = 0;

int32_t menu_keys[MENU_KEY_COUNT];
MainState main_state;

static const char *const menu_key_names[MENU_KEY_COUNT] = {
    "up",  "down",  "left",        "right",        "enter",   "keypad enter",
    "esc", "pause", "cursor-left", "cursor-right", "page up", "page down"};

static const char *const hud_image_names[MAIN_HUD_IMAGES] = {"!@tach.png", "!@shifter.png",
                                                             "!@pitboard.png", "!@title.ppm"};

static void close_output_for_fatal(const char *title, const char *text);
static void check_home_folder();
static int parse_command_line(int argc, char **argv);
static void apply_options(const OptValues &v);
static void list_demos();
static void choose_track();
static int open_window();
static bool wait_for_client_area();
static void start_opengl();
static void create_physics_world();
static void shut_down();

int main_run(int argc, char **argv) {
    MainState &S = main_state;
    S = MainState{};
    menu_page = MENU_PAGE_MAIN;
    quit_requested = 0;
    S.view_mode = VIEW_RIDER;
    // Standard output needs no switch to binary mode on this platform: the
    // C runtime never translates newlines here.
    bind_reset_table();
    cfg_defaults();
    if (!fs_startup()) {
        kobl_win_message_box("Problem starting Quorvel", "Can't find game data\n");
        return 0;
    }
    util_set_fatal_hook(close_output_for_fatal);
    kobl_sig_catch_quit();
    con_clear();
    check_home_folder();
    main_list_video_modes();
    // Settings: built-in defaults, the stability preset, the Compatibility
    // graphics preset, the skin lists (before the configuration names a
    // skin), "@config", then the derived values.
    cfg_apply_stability();
    cfg_preset_apply(CFG_PRESET_COMPATIBILITY);
    menu_list_skins_all(cfg_bike.current);
    cfg_read();
    cfg_derive();
    track_set_folder(nullptr);
    int status = parse_command_line(argc, argv);
    if (status >= 0)
        return status;
    if (track_list_build() <= 0) {
        std::fputs("No tracks found\n", stderr);
        return 1;
    }
    main_install_race_hooks();
    main_install_sound_hooks();
    camera_install_scene_hooks();
    con_register_page();
    for (int k = 0; k < 3; k++)
        chase_center[k] = S.opt.chase_center[k];
    list_demos();
    series_load_all();
    choose_track();
    // The audio file is opened before the window, so that a name that cannot
    // be written ends the start-up like any other bad option.
    if (S.opt.record_audio) {
        S.audio_file = fs_fopen(S.opt.record_audio, "wb");
        if (!S.audio_file) {
            std::fprintf(stderr, "Can't open '%s' for --record-audio: %s\n", S.opt.record_audio,
                         std::strerror(errno));
            return 1;
        }
    }
    if (!open_window()) {
        std::fputs("Can't open the game window\n", stderr);
        fs_fclose(S.audio_file);
        return 1;
    }
    main_sound_open();
    if (wait_for_client_area()) {
        start_opengl();
        font_load_all();
        for (int32_t i = 0; i < MAIN_HUD_IMAGES; i++)
            hud_images[i] = tex_load(hud_image_names[i]);
        if (kobl_win_end_frame(game_window)) {
            S.cursor_x = kobl_in_axis_open(game_window, "cursor-x");
            S.cursor_y = kobl_in_axis_open(game_window, "cursor-y");
            bind_open_all(game_window);
            bind_menu_register(game_window);
            racemenu_register();
            setupmenu_register(game_window);
            for (int32_t i = 0; i < MENU_KEY_COUNT; i++) {
                if (!kobl_in_bind_key(game_window, &menu_keys[i], menu_key_names[i]))
                    menu_keys[i] = 0;
            }
            create_physics_world();
            main_start_first_race();
            menu_show(S.opt.connect_host ? MENU_PAGE_NONE : MENU_PAGE_MAIN);
            S.window_width = xres;
            S.window_height = yres;
            if (S.opt.record_video) {
                kobl_sig_ignore_pipe();
                S.video_out = stdout;
            }
            main_loop();
        }
    }
    shut_down();
    return 0;
}

void main_list_video_modes() {
    static std::vector<const char *> names;
    names.assign({"Default Fullscreen", "Windowed"});
    video_modes.assign(2, {0, 0});
    const KoblDisplayMode *modes = kobl_win_display_modes();
    for (const KoblDisplayMode *m = modes; m && m->width; m++) {
        if (m->bits != modes[0].bits)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "%dx%d", m->width, m->height);
        names.push_back(util_intern(name));
        video_modes.push_back({m->width, m->height});
    }
    cfg_video_mode.names = names.data();
    cfg_video_mode.count = static_cast<int32_t>(names.size());
    if (cfg_video_mode.current >= cfg_video_mode.count)
        cfg_video_mode.current = CFG_VIDEO_DEFAULT_FULLSCREEN;
}

// The fatal out-of-memory path closes what a message box would hide (the
// engine voices go first, as at shut-down; a recording keeps what it has),
// then shows the box.
static void close_output_for_fatal(const char *title, const char *text) {
    main_sound_close();
    if (game_window) {
        kobl_win_close_gl(game_window);
        game_window = nullptr;
    }
    kobl_win_message_box(title, "%s", text);
}

// A home folder that cannot be written keeps the log, the settings, demos and
// results from being saved; the game still runs. Standard error gets the line
// too, since the log may have nowhere to go.
static void check_home_folder() {
    int error = 0;
    if (!fs_has_home() || fs_home_writable(&error))
        return;
    char line[CON_LINE_SIZE];
    std::snprintf(line, sizeof line, "Can't write to the home folder (%s): nothing will be saved",
                  std::strerror(error));
    con_print(line);
    std::fprintf(stderr, "Can't write to the home folder '%s' (%s): nothing will be saved\n",
                 fs_search_dir(0), std::strerror(error));
}

// Returns -1 to go on, else the exit status.
static int parse_command_line(int argc, char **argv) {
    OptValues v;
    opt_defaults(&v);
    v.ground_lod_threshold = ground_lod_threshold;
    v.ground_texture_reduction = ground_texture_reduction;
    v.texture_detail = texture_detail;
    v.model_lod_scale = model_lod_scale;
    v.model_lod_bias = model_lod_bias;
    v.xres = xres;
    v.yres = yres;
    v.draw_fps = draw_fps;
    v.draw_time = draw_time;
    v.draw_ping = draw_ping;
    v.roost_frequency = roost_frequency;
    std::string err;
    OptStatus st = opt_parse(argc > 1 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0), &v, &err);
    if (!err.empty())
        std::fputs(err.c_str(), stderr);
    if (st == OPT_FAIL)
        return 1;
    if (st == OPT_OPEN_HOME) {
        fs_open_home_folder();
        return 0;
    }
    if (v.ignoring_mmx)
        kobl_log("Ignoring MMX\n");
    if (v.connect_host)
        v.track = nullptr;
    apply_options(v);
    return -1;
}

static void apply_options(const OptValues &v) {
    main_state.opt = v;
    ground_lod_threshold = v.ground_lod_threshold;
    ground_texture_reduction = v.ground_texture_reduction;
    texture_detail = v.texture_detail;
    model_lod_scale = v.model_lod_scale;
    model_lod_bias = v.model_lod_bias;
    no_vertex_arrays = v.no_vertex_arrays;
    tex_verbosity = v.verbosity;
    model_verbosity = v.verbosity;
    track_verbosity = v.verbosity;
    xres = v.xres;
    yres = v.yres;
    draw_fps = v.draw_fps;
    draw_time = v.draw_time;
    draw_ping = v.draw_ping;
    render_stats_shown = v.render_stats_shown;
    connect_host = v.connect_host;
    // The password may come from the environment, so that it need not show
    // in the process list.
    server_password = v.server_password ? v.server_password : std::getenv(NET_PASSWORD_ENV);
    if (server_password && !server_password[0])
        server_password = nullptr;
    fake_lag = v.fake_lag;
    fake_loss = v.fake_loss;
    roost_frequency = v.roost_frequency;
    racemenu_rotate = static_cast<uint32_t>(v.rotate_lineup);
    bind_set_verbosity(v.verbosity);
    if (v.editor_enabled)
        ed_install_hooks();
}

// Every index path "demos/<name>.qvdemo"; the display name is the part
// between the last "/" and the last ".".
static void list_demos() {
    demo_paths.clear();
    demo_names.clear();
    const char *const *names = fs_list();
    for (int32_t i = 0; names && names[i]; i++) {
        std::string path = names[i];
        const std::string ext = ".qvdemo";
        if (path.compare(0, 6, "demos/") != 0 || path.size() < 6 + ext.size() ||
            path.compare(path.size() - ext.size(), ext.size(), ext) != 0)
            continue;
        size_t slash = path.rfind('/');
        size_t dot = path.rfind('.');
        std::string name = path.substr(slash + 1, dot - slash - 1);
        if (main_state.opt.verbosity > 0)
            kobl_log("%s -> %s\n", path.c_str(), name.c_str());
        demo_paths.push_back(path);
        demo_names.push_back(name);
    }
    demo_count = static_cast<int32_t>(demo_paths.size());
}

// The Track choice: the "--track" folder, else the configuration's track,
// else the first track of the list.
static void choose_track() {
    const char *asked = main_state.opt.track;
    track_setting.names = track_long_names;
    track_setting.count = track_count;
    int32_t i = -1;
    if (asked)
        i = track_list_find(asked);
    bool missing = asked && i < 0;
    if (i < 0 && config_track)
        i = track_list_find(config_track);
    if (i >= 0)
        track_setting.current = i;
    if (track_setting.current < 0 || track_setting.current >= track_count)
        track_setting.current = 0;
    if (missing) {
        char line[CON_LINE_SIZE];
        std::snprintf(line, sizeof line, "No track \"%.40s\": racing on \"%.40s\" instead", asked,
                      track_long_names[track_setting.current]);
        con_print(line);
    }
}

static int open_window() {
    MainState &S = main_state;
    int32_t w = xres, h = yres;
    uint32_t flags = static_cast<uint32_t>(S.opt.depth) & 0xff;
    if (cfg_video_mode.current != CFG_VIDEO_WINDOWED) {
        w = h = 0;
        if (cfg_video_mode.current > CFG_VIDEO_WINDOWED &&
            cfg_video_mode.current < static_cast<int32_t>(video_modes.size())) {
            w = video_modes[cfg_video_mode.current].width;
            h = video_modes[cfg_video_mode.current].height;
        }
        flags |= KOBL_WIN_FULLSCREEN;
    }
    game_window = kobl_win_open_gl("Quorvel", w, h, flags, 0, 16, 0, 0);
    S.video_mode_in_use = cfg_video_mode.current;
    return game_window != nullptr;
}

// The first frame may take a while (a window manager mapping the window).
static bool wait_for_client_area() {
    for (int32_t i = 0; i < MAIN_CLIENT_WAIT_TRIES; i++) {
        if (kobl_win_begin_frame(game_window))
            return true;
        kobl_time_sleep(0, MAIN_CLIENT_WAIT_USEC);
    }
    return false;
}

static void start_opengl() {
    glext_init(kobl_gl_get_proc);
    kobl_log("GL_VENDOR: %s\n", gl_vendor ? gl_vendor : "");
    kobl_log("GL_RENDERER: %s\n", gl_renderer ? gl_renderer : "");
    kobl_log("GL_VERSION: %s\n", gl_version ? gl_version : "");
    kobl_log("GL_EXTENSIONS: %s\n", gl_extensions ? gl_extensions : "");
    fbo_supported = gl_has_fbo;
    shader_supported = gl_has_fragment_shader;
    // These two settings take effect only here, at start-up.
    if (!cfg_ground_mipmaps.current)
        glext_disable_generate_mipmap();
    if (!cfg_use_shader.current)
        glext_disable_shaders(1);
    if (gl_has_fragment_shader && !shader_init())
        glext_disable_shaders(0);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glEnable(GL_CULL_FACE);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (main_state.opt.fugly_mode)
        glShadeModel(GL_FLAT);
}

static void create_physics_world() {
    rphys_world_open();
}

// Each step acts only on what exists: this is also reached before the
// physics world, the bindings or the sound output were made.
static void shut_down() {
    MainState &S = main_state;
    net_leave();
    main_shut_down_race();
    if (track_folder)
        track_unload();
    track_set_folder(nullptr);
    rphys_world_close();
    kobl_in_axis_close(S.cursor_x);
    kobl_in_axis_close(S.cursor_y);
    S.cursor_x = S.cursor_y = nullptr;
    bind_capture_cancel();
    bind_close_axes();
    main_sound_close();
    if (game_window) {
        kobl_win_close_gl(game_window);
        game_window = nullptr;
    }
    engsnd_free_tables();
    cfg_write();
    sock_cleanup();
}
