// A window lost from outside: on X11 the window's display is watched from the
// window's creation to its destruction, so that the window destroyed by
// another client, or the display connection closed under the game, marks the
// window lost (the game then shuts down normally) instead of ending the
// process in Xlib's default error handlers. One window is watched at a time.
#include "kobl/kobl_local.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <X11/Xlib.h>

#include <cstdio>

// Errors of the GLX extension that name a drawable that no longer exists,
// as offsets from the extension's first error number.
constexpr int GLX_BAD_DRAWABLE = 2;
constexpr int GLX_BAD_CURRENT_WINDOW = 5;
constexpr int GLX_BAD_CURRENT_DRAWABLE = 11;
constexpr int GLX_BAD_WINDOW = 12;

static struct {
    const KoblWindow *window; // the watched window, NULL when none
    Display *display;
    Window xwindow;
    int glx_first_error; // -1 without the GLX extension
    int (*previous_error)(Display *, XErrorEvent *);
    int (*previous_io_error)(Display *);
    bool lost;
    bool reported;
    bool connection_closed;
} watch;

static int on_error(Display *display, XErrorEvent *error);
static int on_io_error(Display *display);
static void on_io_error_exit(Display *display, void *data);
static bool names_gone_window(const XErrorEvent *error);
static void mark_lost(const char *why);

void kobl_win_watch(KoblWindow *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !window->sdl || !SDL_GetWindowWMInfo(window->sdl, &info) ||
        info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display)
        return;
    watch.window = window;
    watch.display = info.info.x11.display;
    watch.xwindow = info.info.x11.window;
    watch.lost = false;
    watch.reported = false;
    watch.connection_closed = false;
    int opcode = 0, first_event = 0;
    if (!XQueryExtension(watch.display, "GLX", &opcode, &first_event, &watch.glx_first_error))
        watch.glx_first_error = -1;
    // The video subsystem puts its own error handler back when it quits, so
    // this one is installed again for every window; the I/O error handler
    // stays and lets other displays through to the one it replaced.
    XSync(watch.display, False);
    watch.previous_error = XSetErrorHandler(on_error);
    int (*io)(Display *) = XSetIOErrorHandler(on_io_error);
    if (io != on_io_error)
        watch.previous_io_error = io;
    XSetIOErrorExitHandler(watch.display, on_io_error_exit, nullptr);
    // The window's destruction arrives as a window-system message.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

void kobl_win_unwatch(const KoblWindow *window) {
    if (!watch.window || watch.window != window)
        return;
    // The display's answers to the destroy (errors for a window that was
    // already gone) are taken in while this handler still catches them.
    if (!watch.connection_closed)
        XSync(watch.display, False);
    SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
    XSetErrorHandler(watch.previous_error);
    watch.window = nullptr;
    watch.xwindow = 0;
    // The display keeps its exit handler: a closed connection stays closed
    // until the video subsystem closes the display.
}

void kobl_win_watch_event(const KoblWindow *window, const SDL_Event *event) {
    if (!watch.window || watch.window != window || event->type != SDL_SYSWMEVENT)
        return;
    const SDL_SysWMmsg *msg = event->syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11)
        return;
    const XEvent &x = msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == watch.xwindow)
        mark_lost("destroyed from outside");
}

int kobl_win_lost(const KoblWindow *window) {
    return window && watch.window == window && watch.lost;
}

int kobl_win_take_lost(const KoblWindow *window) {
    if (!kobl_win_lost(window) || watch.reported)
        return 0;
    watch.reported = true;
    return 1;
}

// Errors about the watched window once it is gone are expected (every request
// that names it fails) and are dropped; the first one marks it lost. Others go
// on to the handler this one replaced.
static int on_error(Display *display, XErrorEvent *error) {
    if (watch.window && display == watch.display) {
        if (watch.lost || names_gone_window(error)) {
            if (!watch.lost) {
                char text[80];
                XGetErrorText(display, error->error_code, text, sizeof text);
                char why[sizeof text + 32];
                snprintf(why, sizeof why, "destroyed from outside (%s)", text);
                mark_lost(why);
            }
            return 0;
        }
    }
    return watch.previous_error ? watch.previous_error(display, error) : 0;
}

static int on_io_error(Display *display) {
    if (watch.window && display == watch.display) {
        watch.connection_closed = true;
        mark_lost("the display connection was closed");
        return 0;
    }
    return watch.previous_io_error ? watch.previous_io_error(display) : 0;
}

// Returning keeps the process alive; the display is dead from here on and
// every later call on it returns at once.
static void on_io_error_exit(Display *display, void *data) {
    (void)display;
    (void)data;
}

static bool names_gone_window(const XErrorEvent *error) {
    if (error->resourceid != watch.xwindow)
        return false;
    int code = error->error_code;
    if (code == BadWindow || code == BadDrawable)
        return true;
    int glx = watch.glx_first_error < 0 ? -1 : code - watch.glx_first_error;
    return glx == GLX_BAD_DRAWABLE || glx == GLX_BAD_CURRENT_WINDOW ||
           glx == GLX_BAD_CURRENT_DRAWABLE || glx == GLX_BAD_WINDOW;
}

// Logged at once: the frame that finds the loss may end the game before the
// close event is fetched.
static void mark_lost(const char *why) {
    if (watch.lost)
        return;
    watch.lost = true;
    kobl_log("The window was lost: %s\n", why);
}
