// The game's window: an SDL2 window with a compatibility OpenGL context, the
// display-mode list, fullscreen and windowed switching and the frame bracket.
// The window record lives from kobl_win_open_gl to kobl_win_close_gl; all of
// it runs on the game thread, which also fetches the window's events.
#include "kobl/kobl_local.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Sanitizer builds (gcc names them one way, clang another).
#if defined(__SANITIZE_ADDRESS__)
#define KOBL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KOBL_SANITIZED 1
#endif
#endif

#ifdef KOBL_SANITIZED
#include <dlfcn.h>
#include <link.h>
#endif

// One record for the whole process: the mode list and the options outlive a window, while the two
// video flags follow the SDL video subsystem.
static struct {
    // Set by the first attempt, so that a failed start is not tried again. destroy_window clears
    // it after a normal close, which lets a later window start SDL video anew.
    bool video_tried;
    bool video_up;
    bool options_read;
    int fullscreen_option;
    int threaded_option;
    bool modes_built;
    // Ends with an all-zero entry, so at most KOBL_DISPLAY_MODES_MAX - 1 modes fit.
    KoblDisplayMode modes[KOBL_DISPLAY_MODES_MAX];
    KoblDriverMode desktop;
    bool desktop_known;
} win;

static bool usable_bits(int32_t bits);
static bool video_init();
static void read_options();
static void set_gl_attributes(int32_t colour_bits, int32_t alpha_bits, int32_t depth_bits,
                              int32_t stencil_bits, int32_t accum_bits);
static void log_gl_attributes();
static void desktop_size(int32_t *w, int32_t *h);
static bool go_fullscreen(KoblWindow *window, int32_t w, int32_t h);
static void go_windowed(KoblWindow *window, int32_t w, int32_t h);
static void destroy_window(KoblWindow *window);
static void keep_gl_driver_loaded();

// The window stays hidden until its context is current. From the context step on, a failure goes
// through destroy_window, which undoes the parts made so far and also shuts SDL video down.
KoblWindow *kobl_win_open_gl(const char *title, int32_t width, int32_t height, uint32_t flags,
                             int32_t alpha_bits, int32_t depth_bits, int32_t stencil_bits,
                             int32_t accum_bits) {
    if (!video_init())
        return nullptr;
    kobl_win_display_modes();
    read_options();
    KoblWindow *window = new (std::nothrow) KoblWindow();
    if (!window) {
        kobl_error("Out of memory");
        return nullptr;
    }
    window->title = title ? title : "";
    window->client_width = width;
    window->client_height = height;
    window->colour_bits = int32_t(flags & KOBL_WIN_COLOUR_BITS_MASK);
    window->options = (win.fullscreen_option ? KOBL_WIN_OPT_FULLSCREEN : 0) |
                      (win.threaded_option ? KOBL_WIN_OPT_THREADED : 0);
    window->flags = KOBL_WINF_MODES | KOBL_WINF_ALWAYS;
    if (win.threaded_option)
        window->flags |= KOBL_WINF_THREADED;
    bool fullscreen = flags & KOBL_WIN_FULLSCREEN;
    int32_t dw = 0, dh = 0;
    desktop_size(&dw, &dh);
    int32_t w = width, h = height;
    // If either side is missing, both are taken from the desktop, so a lone width or height is not
    // kept.
    if (w <= 0 || h <= 0) {
        w = dw;
        h = dh;
        window->client_width = w;
        window->client_height = h;
    }

    kobl_log("Choosing pixel format\n");
    // SDL picks the pixel format while it creates the window, so the attributes have to be set
    // before that.
    set_gl_attributes(window->colour_bits, alpha_bits, depth_bits, stencil_bits, accum_bits);
    kobl_log("Creating window\n");
    window->sdl =
        SDL_CreateWindow(window->title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w,
                         h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!window->sdl) {
        kobl_log("No suitable pixel formats found\n");
        kobl_log("SDL: %s\n", SDL_GetError());
        kobl_error("Can't create window!");
        delete window;
        return nullptr;
    }
    kobl_log("Creating OpenGL context\n");
    window->gl_context = SDL_GL_CreateContext(window->sdl);
    if (!window->gl_context) {
        kobl_log("Couldn't create OpenGL context\n");
        kobl_log("SDL: %s\n", SDL_GetError());
        destroy_window(window);
        return nullptr;
    }
    if (SDL_GL_MakeCurrent(window->sdl, window->gl_context) != 0) {
        kobl_log("Couldn't make the OpenGL context current: %s\n", SDL_GetError());
        destroy_window(window);
        return nullptr;
    }
    log_gl_attributes();
    // Comes after the context exists, as the driver's modules are only then sure to be loaded.
    keep_gl_driver_loaded();
    kobl_win_watch(window);
    SDL_ShowWindow(window->sdl);
    // Passes the size as the caller gave it, not the desktop size filled in above; a 0 makes
    // kobl_win_best_mode choose the desktop's own mode. If the switch fails it is logged and the
    // open still succeeds with a normal window.
    if (fullscreen)
        go_fullscreen(window, width, height);
    SDL_RaiseWindow(window->sdl);
    SDL_StartTextInput();
    kobl_dev_setup(window);
    kobl_in_default_cursor_aliases();
    return window;
}

// The window record is deleted here, so neither the pointer nor a frame taken from it may be used
// afterwards.
void kobl_win_close_gl(KoblWindow *window) {
    if (!window)
        return;
    window->closing = 1;
    if (window->gl_context)
        kobl_log("Deleting OpenGL context\n");
    destroy_window(window);
}

// Returns NULL when there is nothing to draw into this time: the window is closing, lost,
// minimized or hidden, or has just changed mode. The caller then skips drawing and tries again
// later.
KoblFrame *kobl_win_begin_frame(KoblWindow *window) {
    if (!window || !window->gl_context || window->closing)
        return nullptr;
    // Events are fetched first, so that a loss or a mode request they bring is acted on before
    // this frame starts.
    kobl_event_pump(window);
    // Nothing more is drawn into a lost window.
    if (kobl_win_lost(window) || kobl_win_apply_request(window))
        return nullptr;
    uint32_t flags = SDL_GetWindowFlags(window->sdl);
    if (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN))
        return nullptr;
    int w = 0, h = 0;
    // The frame is measured in pixels, which can differ from the window's size on a scaled
    // display; the client size is only the fallback.
    SDL_GL_GetDrawableSize(window->sdl, &w, &h);
    if (w <= 0 || h <= 0) {
        w = window->client_width;
        h = window->client_height;
    }
    // The frame lives inside the window record, so the next begin overwrites it.
    window->frame = KoblFrame{nullptr, w, h, 0, 0};
    return &window->frame;
}

int kobl_win_end_frame(KoblWindow *window) {
    if (!window || !window->gl_context || !window->sdl || kobl_win_lost(window))
        return 0;
    SDL_GL_SwapWindow(window->sdl);
    return 1;
}

// Only notes the request; kobl_win_begin_frame carries it out between frames. A second request
// before then replaces the first.
int kobl_win_request_mode(KoblWindow *window, int32_t width, int32_t height, uint32_t flags) {
    if (!window)
        return 1;
    window->request_pending = 1;
    window->request_width = width;
    window->request_height = height;
    window->request_flags = flags;
    return 1;
}

// Returns 1 when a request was handled, even if the switch itself failed, so the caller cannot
// take it as success.
int kobl_win_apply_request(KoblWindow *window) {
    if (!window->request_pending)
        return 0;
    // Cleared before the switch, so a failed request is dropped and not repeated each frame.
    window->request_pending = 0;
    window->switching = 1;
    if (window->request_flags & KOBL_WIN_FULLSCREEN)
        go_fullscreen(window, window->request_width, window->request_height);
    else
        go_windowed(window, window->request_width, window->request_height);
    window->switching = 0;
    return 1;
}

// The list is built once and kept for the run, including the empty list left when video could not
// start. The returned array belongs to this file and ends with an all-zero entry.
const KoblDisplayMode *kobl_win_display_modes() {
    if (win.modes_built)
        return win.modes;
    win.modes_built = true;
    // Written first, so the list has its end mark even if the build stops early.
    win.modes[0] = KoblDisplayMode{0, 0, 0};
    if (!video_init())
        return win.modes;
    SDL_DisplayMode dm;
    KoblDriverMode desktop = {0, 0, 0, 0};
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0) {
        desktop = {dm.w, dm.h, int32_t(SDL_BITSPERPIXEL(dm.format)), dm.refresh_rate};
        win.desktop = desktop;
        win.desktop_known = true;
    }
    int count = SDL_GetNumDisplayModes(0);
    std::vector<KoblDriverMode> modes;
    for (int i = 0; i < count; i++) {
        if (SDL_GetDisplayMode(0, i, &dm) == 0)
            modes.push_back({dm.w, dm.h, int32_t(SDL_BITSPERPIXEL(dm.format)), dm.refresh_rate});
    }
    kobl_win_build_mode_list(win.desktop_known ? &desktop : nullptr, modes.data(),
                             int(modes.size()), win.modes, KOBL_DISPLAY_MODES_MAX);
    return win.modes;
}

// Fills out with the desktop mode first, then the driver's modes in their order, without
// duplicates. Returns the number of modes without the end mark, and needs no display, since the
// modes come in as arguments.
int kobl_win_build_mode_list(const KoblDriverMode *desktop, const KoblDriverMode *modes,
                             int mode_count, KoblDisplayMode *out, int out_max) {
    int n = 0;
    auto add = [&](const KoblDriverMode &m) {
        // The refresh rate is not compared, so 1920x1080x32 at 60 Hz and at 144 Hz become one
        // entry.
        for (int i = 0; i < n; i++)
            if (out[i].width == m.width && out[i].height == m.height && out[i].bits == m.bits)
                return;
        // One slot is held back for the end mark: with out_max 4 only three modes are kept, and
        // further ones are dropped without a message.
        if (n < out_max - 1)
            out[n++] = KoblDisplayMode{m.width, m.height, m.bits};
    };
    if (out_max <= 0)
        return 0;
    if (desktop) {
        if (usable_bits(desktop->bits)) {
            kobl_log("Registry mode is %dx%dx%d@%dhz\n", int(desktop->width), int(desktop->height),
                     int(desktop->bits), int(desktop->refresh));
            add(*desktop);
        } else {
            kobl_log("Registry mode is %dx%dx%d@%dhz (ignored)\n", int(desktop->width),
                     int(desktop->height), int(desktop->bits), int(desktop->refresh));
        }
    }
    for (int i = 0; i < mode_count; i++) {
        const KoblDriverMode &m = modes[i];
        if (usable_bits(m.bits)) {
            kobl_log("Found mode %dx%dx%d@%dhz\n", int(m.width), int(m.height), int(m.bits),
                     int(m.refresh));
            add(m);
        } else {
            kobl_log("Found mode %dx%dx%d@%dhz (ignored)\n", int(m.width), int(m.height),
                     int(m.bits), int(m.refresh));
        }
    }
    out[n] = KoblDisplayMode{0, 0, 0};
    return n;
}

// Picks the listed mode that covers w by h with the least width plus height to spare, and falls
// back to the desktop size if none is large enough or no size was asked for.
void kobl_win_best_mode(const KoblDisplayMode *modes, int32_t w, int32_t h, int32_t desktop_w,
                        int32_t desktop_h, int32_t *out_w, int32_t *out_h) {
    *out_w = desktop_w;
    *out_h = desktop_h;
    if (w == 0 || h == 0 || !modes)
        return;
    int64_t best = -1;
    for (const KoblDisplayMode *m = modes; m->width || m->height || m->bits; m++) {
        if (m->width < w || m->height < h)
            continue;
        // For 800x600, a 1024x768 mode has an excess of 224 + 168 = 392 and 1280x720 has 480 + 120
        // = 600, so the first wins. The sum is made in 64 bits so that it can't overflow.
        int64_t excess = int64_t(m->width) + m->height - w - h;
        // Only a strictly smaller excess replaces the choice, so among equals the earlier entry
        // stays, and the desktop mode stands at the front of the list.
        if (best < 0 || excess < best) {
            best = excess;
            *out_w = m->width;
            *out_h = m->height;
        }
    }
}

void *kobl_win_native_handle(KoblWindow *window) {
    return window ? window->sdl : nullptr;
}

// Colour depths a display mode may have to be listed.
static bool usable_bits(int32_t bits) {
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// Starts SDL video on the first call and gives the remembered answer after that, so each function
// that needs the display may call it freely.
static bool video_init() {
    if (win.video_tried)
        return win.video_up;
    win.video_tried = true;
    // The game catches SIGINT and SIGTERM itself (kobl_sig_catch_quit).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        kobl_log("Can't start SDL video: %s\n", SDL_GetError());
        return false;
    }
    // Without a display SDL falls back to a driver that shows nothing; a
    // window there is one the player can never see, unless that driver was
    // asked for by name.
    const char *driver = SDL_GetCurrentVideoDriver();
    // An empty hint counts as not asked, just like a missing one.
    const char *asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (driver && (!asked || !asked[0]) &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        kobl_log("No display for the window (SDL video driver '%s')\n", driver);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    // No SDL_Quit at exit: the video subsystem is shut down when the window
    // closes instead.
    win.video_up = true;
    return true;
}

// The options are read and logged once per run; a second window reuses the values.
static void read_options() {
    if (win.options_read)
        return;
    win.options_read = true;
    win.fullscreen_option = kobl_option_bool("fullscreen", 0);
    win.threaded_option = kobl_option_bool("threaded", 0);
    kobl_log("Options:\n");
    kobl_log("%10s [%s]\n", "threaded:", win.threaded_option ? "on" : "off");
    if (win.threaded_option)
        kobl_log("Window events are still fetched on the game thread\n");
}

static void set_gl_attributes(int32_t colour_bits, int32_t alpha_bits, int32_t depth_bits,
                              int32_t stencil_bits, int32_t accum_bits) {
    // SDL keeps attributes from one window to the next, so what an earlier window asked for is
    // cleared first.
    SDL_GL_ResetAttributes();
    // A 32-bit request means 24 colour bits; the sizes are minimums.
    int r = 8, g = 8, b = 8;
    // The channels share out the requested depth: 5 + 6 + 5 = 16, 5 + 5 + 5 = 15 and 3 + 3 + 2 =
    // 8. Other depths keep 8 bits per channel.
    if (colour_bits == 16) {
        r = 5, g = 6, b = 5;
    } else if (colour_bits == 15) {
        r = g = b = 5;
    } else if (colour_bits == 8) {
        r = 3, g = 3, b = 2;
    }
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha_bits > 0 ? alpha_bits : 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits > 0 ? depth_bits : 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits > 0 ? stencil_bits : 0);
    // The total is split over four channels and rounded up, so 64 bits give 16 each and 30 bits
    // give 8 each.
    int accum = accum_bits > 0 ? (accum_bits + 3) / 4 : 0;
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // OpenGL 1.x with extensions: a legacy (compatibility) context, never core.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    // The version is a minimum: a driver may answer with a later one that is still compatible with
    // 1.1.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
}

// Logs what the context really got, which may be more than the minimums asked for.
static void log_gl_attributes() {
    int r = 0, g = 0, b = 0, a = 0, depth = 0, stencil = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &r);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &g);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &b);
    SDL_GL_GetAttribute(SDL_GL_ALPHA_SIZE, &a);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    SDL_GL_GetAttribute(SDL_GL_STENCIL_SIZE, &stencil);
    kobl_log("Pixel format: colour %d/%d/%d, alpha %d, depth %d, stencil %d\n", r, g, b, a, depth,
             stencil);
}

// The desktop size, 640 x 480 when it cannot be read.
static void desktop_size(int32_t *w, int32_t *h) {
    SDL_DisplayMode dm;
    if (win.video_up && SDL_GetDesktopDisplayMode(0, &dm) == 0 && dm.w > 0 && dm.h > 0) {
        *w = dm.w;
        *h = dm.h;
        return;
    }
    *w = 640;
    *h = 480;
}

// Chooses between two kinds of fullscreen. At the desktop's own size the window just covers the
// screen; at another size the display changes mode.
static bool go_fullscreen(KoblWindow *window, int32_t w, int32_t h) {
    // Cleared before the attempt and set again only on success, so a failure doesn't leave the
    // window marked as fullscreen.
    window->flags &= uint8_t(~KOBL_WINF_FULLSCREEN);
    int32_t dw = 0, dh = 0, fw = 0, fh = 0;
    desktop_size(&dw, &dh);
    kobl_win_best_mode(kobl_win_display_modes(), w, h, dw, dh, &fw, &fh);
    int rc = 0;
    if (fw == dw && fh == dh) {
        rc = SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        // The zeros leave pixel format and refresh rate open, and SDL fills in the nearest real
        // mode.
        SDL_DisplayMode want = {0, fw, fh, 0, nullptr}, got;
        if (!SDL_GetClosestDisplayMode(0, &want, &got) ||
            SDL_SetWindowDisplayMode(window->sdl, &got) != 0)
            rc = -1;
        else
            rc = SDL_SetWindowFullscreen(window->sdl, SDL_WINDOW_FULLSCREEN);
    }
    if (rc != 0) {
        kobl_log("Can't go fullscreen at %dx%d: %s\n", int(fw), int(fh), SDL_GetError());
        return false;
    }
    window->fullscreen_width = fw;
    window->fullscreen_height = fh;
    window->flags |= KOBL_WINF_FULLSCREEN;
    return true;
}

static void go_windowed(KoblWindow *window, int32_t w, int32_t h) {
    window->flags &= uint8_t(~KOBL_WINF_FULLSCREEN);
    // Fullscreen is left first, so that the size and position set below apply to the normal
    // window.
    if (SDL_SetWindowFullscreen(window->sdl, 0) != 0) {
        kobl_log("Can't leave fullscreen: %s\n", SDL_GetError());
        return;
    }
    // A missing size means the desktop's size, as in kobl_win_open_gl.
    if (w <= 0 || h <= 0)
        desktop_size(&w, &h);
    SDL_SetWindowSize(window->sdl, w, h);
    SDL_SetWindowPosition(window->sdl, 0, 0);
    SDL_ShowWindow(window->sdl);
    window->client_width = w;
    window->client_height = h;
}

// A lost window is left to the video subsystem as it is: SDL's own clean-up
// of it waits for answers (the unmapping of a window that no longer exists)
// that never come. The video subsystem then stays up with the display it
// lost, and no window opens again in this run.
static void destroy_window(KoblWindow *window) {
    // Asked once before anything is taken down, so that all the steps below act on the same
    // answer.
    bool lost = kobl_win_lost(window);
    if (window->gl_context) {
        if (!lost) {
            // The context is released and deleted while its window still exists.
            SDL_GL_MakeCurrent(window->sdl, nullptr);
            SDL_GL_DeleteContext(window->gl_context);
        }
        window->gl_context = nullptr;
    }
    window->axis_names.clear();
    if (window->devices) {
        kobl_log("Closing input devices\n");
        kobl_dev_close_all(window);
    }
    if (window->sdl) {
        kobl_log("Destroying window\n");
        // Leaving fullscreen before the window goes gives the display its desktop mode back.
        if (!lost && (window->flags & KOBL_WINF_FULLSCREEN))
            SDL_SetWindowFullscreen(window->sdl, 0);
        if (!lost)
            SDL_DestroyWindow(window->sdl);
        window->sdl = nullptr;
    }
    kobl_win_unwatch(window);
    kobl_log("Window shutdown complete\n");
    delete window;
    if (win.video_up) {
        if (!lost) {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            // Lets the next kobl_win_open_gl start video again. After a lost window the flag stays
            // set while video_up drops to false, so video_init refuses from then on.
            win.video_tried = false;
        }
        win.video_up = false;
    }
}

// In a sanitizer build the OpenGL driver's modules stay loaded to the end of
// the run. The exit-time leak check runs after the video subsystem has
// unloaded them otherwise, and then reports the blocks the driver keeps from
// its own globals as leaks of an unknown module that no suppression can name.
static void keep_gl_driver_loaded() {
#ifdef KOBL_SANITIZED
    std::vector<std::string> names;
    // The names are only collected during the walk and opened after it, so that dlopen doesn't
    // work on the module list while it is being walked.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            const char *name = info->dlpi_name;
            const char *base = name ? std::strrchr(name, '/') : nullptr;
            base = base ? base + 1 : name;
            size_t n = base ? std::strlen(base) : 0;
            // "_dri.so" has 7 characters, so the last 7 of the file name are compared, and n > 7
            // asks for something before them: "iris_dri.so" matches.
            bool driver = (n > 7 && std::strcmp(base + n - 7, "_dri.so") == 0) ||
                          std::strncmp(base ? base : "", "libGL", 5) == 0 ||
                          std::strncmp(base ? base : "", "libEGL", 6) == 0;
            if (driver)
                static_cast<std::vector<std::string> *>(data)->push_back(name);
            return 0;
        },
        &names);
    // RTLD_NOLOAD finds only modules that are already in memory, and RTLD_NODELETE pins them, so
    // the returned handles need not be kept.
    for (const std::string &name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}
