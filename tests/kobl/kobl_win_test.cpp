// Tests of the display-mode list and the fullscreen best fit, and of a real
// window with an OpenGL context under Xvfb: frames, read-back, hiding, mode
// requests, quit requests from the close button and from signals, and the
// window lost from outside.
#include "kobl/kobl.h"

#include <GL/gl.h>
#include <SDL.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

// After the test framework: Xlib defines None, a name the framework uses.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

// SDL's video start-up connects to D-Bus, whose library keeps a buffer
// until the process ends; that is not a leak of ours.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

// Every device is enumerated (the relative mouse too), and the message-thread
// option is on, which must change nothing: events stay on this thread.
struct Options {
    Options() { setenv("KOBL_OPTIONS", "[msgbox:off][dinputsticksonly:off][threaded:on]", 1); }
} options;

std::vector<KoblDisplayMode> listed(const KoblDisplayMode *modes) {
    std::vector<KoblDisplayMode> out;
    for (; modes->width || modes->height || modes->bits; modes++)
        out.push_back(*modes);
    return out;
}

bool same(const std::vector<KoblDisplayMode> &a, const std::vector<KoblDisplayMode> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].bits != b[i].bits)
            return false;
    return true;
}

TEST(KoblModes, ListMergesRefreshRatesAndSkipsOddDepths) {
    const KoblDriverMode desktop = {1024, 768, 32, 60};
    const KoblDriverMode driver[] = {
        {1024, 768, 32, 60},  {1024, 768, 32, 75}, {1024, 768, 32, 85}, // refresh rates
        {800, 600, 16, 60},   {800, 600, 32, 60},  {640, 480, 4, 60},   // 4 bits ignored
        {1280, 1024, 24, 60}, {320, 200, 8, 70},   {640, 480, 15, 60},
    };
    KoblDisplayMode out[KOBL_DISPLAY_MODES_MAX];
    int n = kobl_win_build_mode_list(&desktop, driver, int(std::size(driver)), out,
                                     KOBL_DISPLAY_MODES_MAX);
    std::vector<KoblDisplayMode> want = {{1024, 768, 32},  {800, 600, 16}, {800, 600, 32},
                                         {1280, 1024, 24}, {320, 200, 8},  {640, 480, 15}};
    EXPECT_EQ(n, int(want.size()));
    EXPECT_TRUE(same(listed(out), want));
}

TEST(KoblModes, UnusableDesktopDepthIsLeftOutAndTheListIsCapped) {
    const KoblDriverMode desktop = {1920, 1080, 30, 60};
    const KoblDriverMode driver[] = {
        {1920, 1080, 30, 60}, {1280, 720, 32, 60}, {1024, 768, 32, 60}, {800, 600, 32, 60}};
    KoblDisplayMode out[3];
    int n = kobl_win_build_mode_list(&desktop, driver, 4, out, 3);
    EXPECT_EQ(n, 2);
    EXPECT_TRUE(same(listed(out), {{1280, 720, 32}, {1024, 768, 32}}));
    n = kobl_win_build_mode_list(nullptr, nullptr, 0, out, 3);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out[0].width, 0);
}

TEST(KoblModes, BestFitChoosesTheSmallestModeThatHoldsTheRequest) {
    const KoblDisplayMode modes[] = {{640, 480, 32},  {1024, 768, 32}, {800, 600, 32},
                                     {1280, 600, 32}, {900, 900, 32},  {0, 0, 0}};
    // Worked out by hand, (width + height - w - h) smallest, first on ties.
    const struct {
        int32_t w, h, want_w, want_h;
    } checked[] = {
        {800, 600, 800, 600}, {900, 700, 1024, 768},  {2000, 2000, 1600, 1200},
        {0, 600, 1600, 1200}, {600, 0, 1600, 1200},   {640, 480, 640, 480},
        {641, 480, 800, 600}, {1000, 600, 1024, 768}, {1025, 600, 1280, 600},
        {1, 1, 640, 480},
    };
    for (const auto &c : checked) {
        int32_t w = -1, h = -1;
        kobl_win_best_mode(modes, c.w, c.h, 1600, 1200, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
    }
    // Ties keep the first listed mode.
    const KoblDisplayMode tie[] = {{800, 700, 16}, {700, 800, 16}, {0, 0, 0}};
    int32_t w = 0, h = 0;
    kobl_win_best_mode(tie, 700, 700, 1600, 1200, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 700);
}

// ---- a real window (needs a display) ----

class KoblWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!getenv("DISPLAY"))
            GTEST_SKIP() << "no display";
    }
    static void clear_and_check(KoblWindow *window, float r, float g, float b) {
        KoblFrame *frame = kobl_win_begin_frame(window);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->pixels, nullptr);
        EXPECT_EQ(frame->pitch, 0);
        glViewport(0, 0, frame->width, frame->height);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        unsigned char px[3] = {1, 2, 3};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(frame->width / 2, frame->height / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, px);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        EXPECT_NEAR(px[0], r * 255, 1);
        EXPECT_NEAR(px[1], g * 255, 1);
        EXPECT_NEAR(px[2], b * 255, 1);
        EXPECT_EQ(kobl_win_end_frame(window), 1);
    }
};

TEST_F(KoblWindowTest, OpensWithAContextAndReadsBackAClearedFrame) {
    KoblWindow *window = kobl_win_open_gl("kobl window test", 320, 240, 16, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    KoblFrame *frame = kobl_win_begin_frame(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    EXPECT_EQ(kobl_win_end_frame(window), 1);
    clear_and_check(window, 1.0f, 0.0f, 0.0f);
    clear_and_check(window, 0.2f, 0.6f, 0.8f);
    // A legacy context: the fixed-function pipeline works.
    GLint depth_bits = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    EXPECT_GE(depth_bits, 16);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_NE(kobl_win_native_handle(window), nullptr);
    kobl_win_close_gl(window);
}

TEST_F(KoblWindowTest, ThirtyTwoBitColourWithAlphaAndStencilMinimums) {
    KoblWindow *window = kobl_win_open_gl("kobl window test", 128, 96, 32, 8, 24, 8, 0);
    ASSERT_NE(window, nullptr);
    GLint red = 0, alpha = 0, stencil = 0;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    EXPECT_GE(red, 8);
    EXPECT_GE(alpha, 8);
    EXPECT_GE(stencil, 8);
    clear_and_check(window, 0.0f, 1.0f, 0.0f);
    kobl_win_close_gl(window);
}

TEST_F(KoblWindowTest, NoFrameWhileHiddenOrWithoutAWindow) {
    EXPECT_EQ(kobl_win_begin_frame(nullptr), nullptr);
    EXPECT_EQ(kobl_win_end_frame(nullptr), 0);
    KoblWindow *window = kobl_win_open_gl("kobl window test", 160, 120, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    SDL_Window *sdl = static_cast<SDL_Window *>(kobl_win_native_handle(window));
    SDL_HideWindow(sdl);
    EXPECT_EQ(kobl_win_begin_frame(window), nullptr);
    SDL_ShowWindow(sdl);
    KoblFrame *frame = kobl_win_begin_frame(window);
    EXPECT_NE(frame, nullptr);
    if (frame)
        kobl_win_end_frame(window);
    kobl_win_close_gl(window);
}

TEST_F(KoblWindowTest, WindowedModeRequestAppliesAtTheNextFrame) {
    KoblWindow *window = kobl_win_open_gl("kobl window test", 160, 120, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(kobl_win_request_mode(window, 400, 300, 0), 1);
    // The change takes the next frame begin; that frame is skipped.
    EXPECT_EQ(kobl_win_begin_frame(window), nullptr);
    KoblFrame *frame = nullptr;
    for (int i = 0; i < 50 && !frame; i++) {
        frame = kobl_win_begin_frame(window);
        if (!frame || frame->width != 400) {
            if (frame)
                kobl_win_end_frame(window);
            frame = nullptr;
            kobl_time_sleep(0, 10000);
        }
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 400);
    EXPECT_EQ(frame->height, 300);
    EXPECT_EQ(kobl_win_end_frame(window), 1);
    kobl_win_close_gl(window);
}

TEST_F(KoblWindowTest, FullscreenRequestKeepsFramesComing) {
    KoblWindow *window = kobl_win_open_gl("kobl window test", 160, 120, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    // The desktop size: no mode change, a fullscreen window.
    kobl_win_request_mode(window, 0, 0, KOBL_WIN_FULLSCREEN);
    EXPECT_EQ(kobl_win_begin_frame(window), nullptr);
    KoblFrame *frame = nullptr;
    for (int i = 0; i < 50 && !frame; i++) {
        frame = kobl_win_begin_frame(window);
        if (!frame)
            kobl_time_sleep(0, 10000);
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_GT(frame->width, 0);
    EXPECT_EQ(kobl_win_end_frame(window), 1);
    kobl_win_request_mode(window, 200, 100, 0);
    EXPECT_EQ(kobl_win_begin_frame(window), nullptr);
    kobl_win_close_gl(window);
}

TEST_F(KoblWindowTest, DisplayModesStartWithTheDesktop) {
    const KoblDisplayMode *modes = kobl_win_display_modes();
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes, kobl_win_display_modes());
    ASSERT_GT(modes[0].width, 0);
    SDL_DisplayMode desk;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desk), 0);
    EXPECT_EQ(modes[0].width, desk.w);
    EXPECT_EQ(modes[0].height, desk.h);
}

TEST_F(KoblWindowTest, RelativeMouseReportsMotionSinceTheLastReadAndButtons) {
    KoblWindow *window = kobl_win_open_gl("kobl window test", 160, 120, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    int32_t code = 0;
    int pressed = 0;
    while (kobl_in_get_event(window, &code, &pressed)) {
    }
    KoblAxis *x = kobl_in_axis_open(window, "mouse-x");
    KoblAxis *y = kobl_in_axis_open(window, "Mouse axis 1");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    int32_t left = 0;
    ASSERT_EQ(kobl_in_bind_key(window, &left, "mouse-left"), 1);
    EXPECT_NE(left, KOBL_MOUSE_LEFT);
    EXPECT_STREQ(kobl_in_key_name(window, left), "Mouse button 0");
    SDL_Event e{};
    for (int i = 0; i < 2; i++) {
        e = SDL_Event{};
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = 5;
        e.motion.yrel = -3;
        SDL_PushEvent(&e);
    }
    e = SDL_Event{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    SDL_PushEvent(&e);
    std::vector<int32_t> got;
    while (kobl_in_get_event(window, &code, &pressed))
        got.push_back(code);
    // The plain left button first, then the device's own button.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], KOBL_MOUSE_LEFT);
    EXPECT_EQ(got[1], left);
    EXPECT_EQ(kobl_in_axis_read(x), 10);
    EXPECT_EQ(kobl_in_axis_read(y), -6);
    EXPECT_EQ(kobl_in_axis_read(x), 0);
    EXPECT_EQ(kobl_in_axis_read(y), 0);
    // Relative axes are no choices for the axis binding menu.
    for (const char *const *n = kobl_in_axis_names(window); *n; n++)
        EXPECT_NE(strncmp(*n, "Mouse", 5), 0) << *n;
    kobl_in_axis_close(x);
    kobl_in_axis_close(y);
    kobl_win_close_gl(window);
}

TEST_F(KoblWindowTest, SignalRequestsQuitAndOneCloseEvent) {
    KoblWindow *window = kobl_win_open_gl("kobl window test", 160, 120, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    int32_t code = 0;
    int pressed = 0;
    while (kobl_in_get_event(window, &code, &pressed)) {
    }
    kobl_sig_catch_quit();
    kobl_sig_ignore_pipe();
    raise(SIGPIPE); // ignored: the process goes on
    raise(SIGTERM);
    EXPECT_EQ(kobl_quit_requested(), 1);
    std::vector<int32_t> got;
    while (kobl_in_get_event(window, &code, &pressed))
        got.push_back(code);
    raise(SIGINT);
    while (kobl_in_get_event(window, &code, &pressed))
        got.push_back(code);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], KOBL_EVENT_CLOSE);
    kobl_win_close_gl(window);
}

// The X11 window of window, 0 when it is not an X11 window.
Window x_window_of(KoblWindow *window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    SDL_Window *sdl = static_cast<SDL_Window *>(kobl_win_native_handle(window));
    if (!sdl || !SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

// Another client takes the window away (destroys it, or has the server close
// the connection it was made on) while frames are drawn. The process goes
// on: frames stop, one close event arrives, a quit is requested and the
// window closes without waiting on the display.
void lose_window(bool kill_connection) {
    KoblWindow *window = kobl_win_open_gl("kobl window test", 160, 120, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    Window w = x_window_of(window);
    if (!w) {
        kobl_win_close_gl(window);
        GTEST_SKIP() << "not an X11 window";
    }
    int32_t code = 0;
    int pressed = 0;
    while (kobl_in_get_event(window, &code, &pressed)) {
    }
    Display *other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    if (kill_connection)
        XKillClient(other, w);
    else
        XDestroyWindow(other, w);
    XSync(other, False);
    XCloseDisplay(other);
    std::vector<int32_t> got;
    for (int i = 0; i < 200 && !kobl_quit_requested(); i++) {
        KoblFrame *frame = kobl_win_begin_frame(window);
        if (frame) {
            glViewport(0, 0, frame->width, frame->height);
            glClear(GL_COLOR_BUFFER_BIT);
            kobl_win_end_frame(window);
        }
        kobl_time_sleep(0, 10000);
    }
    EXPECT_EQ(kobl_quit_requested(), 1);
    EXPECT_EQ(kobl_win_begin_frame(window), nullptr);
    EXPECT_EQ(kobl_win_end_frame(window), 0);
    while (kobl_in_get_event(window, &code, &pressed))
        got.push_back(code);
    EXPECT_EQ(std::count(got.begin(), got.end(), KOBL_EVENT_CLOSE), 1);
    kobl_win_close_gl(window);
    // The lost display is not used again.
    EXPECT_EQ(kobl_win_open_gl("kobl window test", 160, 120, 24, 0, 16, 0, 0), nullptr);
}

TEST_F(KoblWindowTest, WindowDestroyedFromOutsideRequestsQuit) {
    lose_window(false);
}

TEST_F(KoblWindowTest, ClosedDisplayConnectionRequestsQuit) {
    lose_window(true);
}

// The leak check at exit can name what the OpenGL driver keeps only while the
// driver is loaded; in sanitizer builds it stays loaded after the window closed.
TEST_F(KoblWindowTest, GlDriverStaysLoadedInSanitizerBuilds) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "not a sanitizer build";
#else
    KoblWindow *window = kobl_win_open_gl("kobl window test", 160, 120, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    clear_and_check(window, 0.0f, 0.0f, 1.0f);
    kobl_win_close_gl(window);
    int drivers = 0;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) -> int {
            size_t n = info->dlpi_name ? std::strlen(info->dlpi_name) : 0;
            if (n > 7 && std::strcmp(info->dlpi_name + n - 7, "_dri.so") == 0)
                ++*static_cast<int *>(data);
            return 0;
        },
        &drivers);
    EXPECT_GT(drivers, 0);
#endif
}

} // namespace
