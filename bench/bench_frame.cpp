// Frame drawing benchmark: the sample motocross track raced by four robots,
// drawn at 1024 x 768 from the chase camera behind the leader for 400
// frames (four ticks of racing between frames). Prints the mean and
// 99th-percentile milliseconds per frame of the whole frame and of its
// parts: ground textures, terrain (with the sky), objects (statues and
// billboards) and bikes. Needs an X display (Xvfb with Mesa llvmpipe).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <ode/ode.h>

#include "assets/fs.h"
#include "assets/font.h"
#include "assets/glext.h"
#include "assets/shader.h"
#include "bike/rphys.h"
#include "frontend/camera.h"
#include "kobl/kobl.h"
#include "race/race.h"
#include "track/billboard.h"
#include "track/scene.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int W = 1024, H = 768;
constexpr int FRAMES = 400;
constexpr int TICKS_PER_FRAME = 4;

using Clock = std::chrono::steady_clock;

struct Phase {
    const char *name;
    std::vector<double> ms;
};

void report(const Phase &p) {
    std::vector<double> v = p.ms;
    std::sort(v.begin(), v.end());
    double sum = 0;
    for (double x : v)
        sum += x;
    double p99 = v[std::min(v.size() - 1, size_t(std::ceil(v.size() * 0.99)) - 1)];
    std::printf("%-22s mean %8.3f ms   p99 %8.3f ms\n", p.name, sum / double(v.size()), p99);
}

void quarry(RaceSettings *s) {
    s->track = track_list_find("tracks/quarry");
    s->bike = nullptr;
    s->number = "1";
}

// Milliseconds of one drawn frame, finished on the GPU.
double frame_ms(const CameraView &v) {
    glFinish();
    Clock::time_point t0 = Clock::now();
    scene_set_projection(W, H);
    scene_draw_world(v.position, v.rotation, -1);
    glFinish();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main() {
    if (!std::getenv("DISPLAY")) {
        std::fputs("bench_frame: needs an X display\n", stderr);
        return 1;
    }
    setenv("QV_HOME", QV_GAME_DIR, 1);
    KoblWindow *window = kobl_win_open_gl("bench_frame", W, H, 24, 8, 24, 0, 0);
    if (!window) {
        std::fputs("bench_frame: no OpenGL window\n", stderr);
        return 1;
    }
    glext_init(kobl_gl_get_proc);
    if (gl_has_fragment_shader && !shader_init())
        gl_has_fragment_shader = 0;
    fs_reset();
    font_load_all();
    track_use_gl = 1;
    track_list_build();
    race_settings_hook = quarry;
    dInitODE2(0);
    physics_world = dWorldCreate();
    dWorldSetGravity(physics_world, 0, RACE_GRAVITY_Y, 0);
    contact_group = dJointGroupCreate(0);
    int32_t lineup[RACE_SLOTS] = {LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT, LINEUP_ROBOT};
    race_start(lineup, 0, 0, 0, 3, 1);
    camera_install_scene_hooks();
    if (!terrain || !rider_slots[0]) {
        std::fputs("bench_frame: the sample track did not load\n", stderr);
        return 1;
    }
    // Up to the gate drop and a little way into the lap.
    while (race_tick < gate_drop_tick + 256)
        race_step();

    Phase full = {"whole frame", {}}, textures = {"ground textures", {}};
    Phase ground = {"terrain and sky", {}}, objects = {"objects", {}}, bikes = {"bikes", {}};
    for (int f = 0; f < FRAMES; f++) {
        for (int i = 0; i < TICKS_PER_FRAME; i++)
            race_step();
        CameraView v = camera_chase_rider(rider_slots[0], false);
        // The ground textures for this camera first, so that the frames
        // below find them made.
        for (int k = 0; k < 3; k++) {
            terrain->camera_pos[k] = v.position[k];
            terrain->view_dir[k] = -v.rotation[k * 3 + 2];
        }
        glFinish();
        Clock::time_point t0 = Clock::now();
        terrain_update_textures(terrain);
        glFinish();
        double tex = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        double whole = frame_ms(v);
        auto hook = scene_riders_hook;
        scene_riders_hook = nullptr;
        double no_bikes = frame_ms(v);
        scene_riders_hook = hook;
        int32_t statues = statue_list.count, boards = billboard_list.count;
        statue_list.count = 0;
        billboard_list.count = 0;
        double no_objects = frame_ms(v);
        statue_list.count = statues;
        billboard_list.count = boards;
        double b = std::max(0.0, whole - no_bikes), o = std::max(0.0, whole - no_objects);
        full.ms.push_back(tex + whole);
        textures.ms.push_back(tex);
        bikes.ms.push_back(b);
        objects.ms.push_back(o);
        ground.ms.push_back(std::max(0.0, whole - b - o));
    }
    std::printf("Frame of the sample track at %dx%d, %d frames, renderer %s\n", W, H, FRAMES,
                reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
    for (const Phase *p : {&full, &textures, &ground, &objects, &bikes})
        report(*p);

    race_free_riders();
    track_unload();
    track_folder = nullptr;
    dJointGroupDestroy(contact_group);
    dWorldDestroy(physics_world);
    physics_world = nullptr;
    dCloseODE();
    kobl_win_close_gl(window);
    return 0;
}
