// The track editor as a player uses it: the game started with "--editor" on
// the sample track under Xvfb, driven with xdotool; the saved terrain files
// read back with the game's loader and with an independent PNG reader
// (python3-PIL), the heights digest, the edinfo file, a read-only home copy
// and a kill during a save.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "assets/fs.h"
#include "assets/ripemd.h"
#include "tests/support/test_support.h"
#include "track/terrain.h"
#include "track/track.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *TRACK = "tracks/quarry";
constexpr int32_t W = 1024, H = 768; // the game's default window
constexpr float UNIT = H / 64.0f;    // panel unit: rows are 1.5 units apart
constexpr int32_t PANEL_X = 100;     // inside the panel's buttons (left edge)
constexpr int32_t CX = W / 2, CY = H / 2;

// Pixel row through the middle of panel row k.
int32_t row_y(int32_t k) {
    return int32_t((1.5f * float(k) + 0.5f) * UNIT);
}

std::string slurp(const fs::path &p) {
    return test_read_file(p.string(), "<missing>");
}

void sleep_s(double s) {
    std::this_thread::sleep_for(std::chrono::microseconds(int64_t(s * 1e6)));
}

int sh(const std::string &cmd) {
    return std::system(cmd.c_str());
}

// Decoded terrain files of a folder: the 16-bit samples as the independent
// PNG reader gives them and the header's range.
struct Field {
    int32_t n = 0, U = 0;
    float cell = 0, mn = 0, mx = 0;
    std::vector<uint16_t> v;
    float at(int32_t j, int32_t i) const {
        return mn + float(v[size_t(i) * U + j]) * (mx - mn) / 65535.0f;
    }
    float step() const { return (mx - mn) / 65535.0f; }
};

Field read_field(const fs::path &dir, const fs::path &scratch) {
    Field f;
    std::FILE *hf = std::fopen((dir / "terrain.hf").c_str(), "r");
    if (!hf)
        return f;
    if (std::fscanf(hf, "%d %f %f %f", &f.n, &f.cell, &f.mn, &f.mx) != 4)
        f.n = 0;
    std::fclose(hf);
    f.U = 2 * (1 << f.n) + 1;
    fs::path raw = scratch / "samples.raw";
    std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                      "im = Image.open(sys.argv[1]); assert im.size == (" +
                      std::to_string(f.U) + ", " + std::to_string(f.U) +
                      "); open(sys.argv[2], 'wb').write(b''.join(int(x).to_bytes(2, 'little') "
                      "for x in im.getdata()))\" '" +
                      (dir / "terrain.png").string() + "' '" + raw.string() + "'";
    if (sh(cmd) != 0)
        return Field();
    std::string bytes = slurp(raw);
    if (bytes.size() != size_t(f.U) * f.U * 2)
        return Field();
    f.v.resize(size_t(f.U) * f.U);
    for (size_t i = 0; i < f.v.size(); i++)
        f.v[i] = uint16_t(uint8_t(bytes[2 * i]) | uint8_t(bytes[2 * i + 1]) << 8);
    return f;
}

std::string digest_of(const Field &f) {
    Rmd160Context ctx;
    rmd160_init(&ctx);
    for (uint16_t x : f.v) {
        uint8_t le[2] = {uint8_t(x & 0xFF), uint8_t(x >> 8)};
        rmd160_update(&ctx, le, 2);
    }
    rmd160_final(&ctx);
    char hex[RMD160_HEX_SIZE + 1];
    rmd160_to_hex(ctx.digest, hex);
    return hex;
}

class EdSession : public ::testing::Test {
  protected:
    fs::path root, xdg, copy, snaps;
    pid_t pid = -1;
    pid_t xvfb = -1;
    int runs = 0;
    std::string window;
    fs::path log_path() const { return root / ("log" + std::to_string(runs)); }
    std::string log() const { return slurp(log_path()); }

    void SetUp() override {
        fs::path exe = fs::path(QV_GAME_DIR) / "quorvel";
        if (!fs::exists(exe) || !fs::exists(fs::path(QV_GAME_DIR) / TRACK / "terrain.hf"))
            GTEST_SKIP() << "the game or its sample track is not built";
        if (sh("command -v xdotool > /dev/null 2>&1") != 0 ||
            sh("/usr/bin/python3 -c 'import PIL' 2> /dev/null") != 0)
            GTEST_SKIP() << "needs xdotool and python3-PIL";
        root = test_make_temp_dir("qv_ed_session_");
        ASSERT_FALSE(root.empty());
        // A display of its own: the pointer that xdotool moves is the
        // display's, and other tests draw on the shared one.
        if (sh("command -v Xvfb > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs Xvfb";
        fs::path number = root / "display";
        sh("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> '" + number.string() +
           "' > /dev/null 2>&1 & echo $! > '" + (root / "xvfb.pid").string() + "'");
        std::string n;
        for (int k = 0; k < 100 && n.empty(); k++) {
            sleep_s(0.1);
            n = slurp(number);
            if (n == "<missing>" || n.find('\n') == std::string::npos)
                n.clear();
        }
        ASSERT_FALSE(n.empty()) << "Xvfb did not start";
        xvfb = std::atoi(slurp(root / "xvfb.pid").c_str());
        setenv("DISPLAY", (":" + n.substr(0, n.find('\n'))).c_str(), 1);
        xdg = root / "xdg";
        copy = xdg / "Quorvel" / TRACK;
        snaps = root / "snaps";
        fs::create_directories(snaps);
    }
    void TearDown() override {
        stop();
        if (xvfb > 0) {
            kill(xvfb, SIGTERM);
            xvfb = -1;
        }
        if (!root.empty() && !std::getenv("QV_KEEP_TEST_TREE")) {
            sh("chattr -i '" + copy.string() + "' 2> /dev/null");
            if (fs::exists(copy))
                fs::permissions(copy, fs::perms::owner_all);
            test_remove_tree(root.string());
        }
    }

    // Starts the game with args; its output goes to root/log.
    void start(std::vector<std::string> args) {
        runs++;
        std::string log_file = log_path().string();
        pid = fork();
        if (pid == 0) {
            std::string out_file = log_file + ".out";
            std::FILE *out = std::fopen(out_file.c_str(), "a");
            if (out) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            setenv("KOBL_LOGFILE", log_file.c_str(), 1);
            setenv("QV_HOME", QV_GAME_DIR, 1);
            setenv("XDG_DATA_HOME", xdg.c_str(), 1);
            setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
            setenv("LSAN_OPTIONS",
                   "suppressions=" QV_SOURCE_DIR "/tests/frontend/lsan_platform.supp", 1);
            std::vector<char *> argv;
            std::string prog = std::string(QV_GAME_DIR) + "/quorvel";
            argv.push_back(prog.data());
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        window.clear();
        for (int k = 0; k < 300 && window.empty(); k++) {
            sleep_s(0.1);
            std::FILE *p = popen(("xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                  " 2> /dev/null | head -1")
                                     .c_str(),
                                 "r");
            char buf[64] = {};
            if (p && std::fgets(buf, sizeof buf, p))
                window = std::string(buf, std::strcspn(buf, "\n"));
            if (p)
                pclose(p);
        }
        ASSERT_FALSE(window.empty()) << "no game window";
        // The track loads after the window opens; the menu comes after it.
        for (int k = 0; k < 600 && log().find("Editor: editing") == std::string::npos; k++)
            sleep_s(0.1);
        ASSERT_NE(log().find("Editor: editing"), std::string::npos) << "the track did not load";
        sleep_s(2.0);
    }
    // Asks the game to quit (SIGTERM) and waits; returns its exit status.
    int stop(int sig = SIGTERM) {
        if (pid <= 0)
            return -1;
        kill(pid, sig);
        int st = 0;
        for (int k = 0; k < 400; k++) {
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            sleep_s(0.05);
        }
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        pid = -1;
        return -1;
    }
    void xdo(const std::string &args, double wait = 0.3) {
        ASSERT_EQ(sh("xdotool " + args + " > /dev/null 2>&1"), 0) << args;
        sleep_s(wait);
    }
    void key(const std::string &k, int times = 1) {
        for (int i = 0; i < times; i++)
            xdo("key --window " + window + " " + k, 0.08);
        sleep_s(0.2);
    }
    // Moves the pointer. Under XTEST the window layer sees the new place
    // only at the next button event: a middle click (no editor key) makes one.
    void point(int32_t x, int32_t y) {
        xdo("mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y),
            0.1);
        xdo("click 2", 0.2);
    }
    // Clicks at (x, y), then points at the map again: keys over the panel
    // go to the widget under the pointer.
    void click(int32_t x, int32_t y) {
        point(x, y);
        xdo("click 1", 0.3);
        point(CX, CY);
    }
    // Holds the left button at the window centre for seconds.
    void hold(double seconds) {
        point(CX, CY);
        xdo("mousedown 1", seconds);
        xdo("mouseup 1", 0.3);
    }
    size_t count_saves() const {
        std::string text = log();
        size_t n = 0;
        for (size_t at = text.find("Editor: saved"); at != std::string::npos;
             at = text.find("Editor: saved", at + 1))
            n++;
        return n;
    }
    void into_editor() {
        key("Escape"); // the main menu is shown at start
        key("Tab");
    }
    // Presses "s" and waits until the saved terrain.png differs from before
    // (or exists); copies the saved folder to snaps/name.
    fs::path save(const std::string &name, bool expect_change = true) {
        std::string before = slurp(copy / "terrain.png");
        size_t saves = count_saves();
        key("s");
        for (int k = 0; k < 100 && count_saves() == saves; k++)
            sleep_s(0.1);
        EXPECT_EQ(count_saves(), saves + 1) << name;
        if (expect_change) {
            EXPECT_TRUE(slurp(copy / "terrain.png") != before) << name;
        }
        fs::path dst = snaps / name;
        fs::copy(copy, dst, fs::copy_options::recursive);
        return dst;
    }
};

TEST_F(EdSession, BrushesUndoAndSaveAsANewUserDoes) {
    Field s0 = read_field(fs::path(QV_GAME_DIR) / TRACK, root);
    ASSERT_EQ(s0.U, 513);
    const int32_t A = 256;          // grid index of the view centre (512 ft)
    const int32_t B = 320, C = 320; // one arrow step (128 ft) right, then down
    start({"--editor", "--track", TRACK});
    into_editor();
    // A new gradient saved at once: its three lines in "edinfo".
    key("7");
    click(PANEL_X, row_y(24)); // "New Gradient" in Gradient Placement
    click(PANEL_X, row_y(0));  // back to "Raise"
    // Raise held 2 s at the centre: exactly 2^Strength = 8 ft.
    hold(2.0);
    Field s1 = read_field(save("raise"), root);
    ASSERT_EQ(s1.U, 513);
    EXPECT_EQ(slurp(copy / "edinfo"), "add_gradient 512.000000 512.000000 562.000000 512.000000\n"
                                      "add_point 0 0.000000 0.000000\n"
                                      "add_point 0 50.000000 0.000000\n");
    float tol = s0.step() + s1.step();
    EXPECT_NEAR(s1.at(A, A) - s0.at(A, A), 8.0f, tol);
    EXPECT_NEAR(s1.at(A + 5, A) - s0.at(A + 5, A), 8.0f, tol); // inside Ri = 21.3 ft
    EXPECT_NEAR(s1.at(A + 30, A), s0.at(A + 30, A), tol);      // beyond Ro = 42.7 ft
    EXPECT_NEAR(s1.at(A, A - 40), s0.at(A, A - 40), tol);
    // Lower mirrors it one view step to the right.
    key("Right");
    click(PANEL_X, row_y(1)); // "Lower"
    hold(2.0);
    Field s2 = read_field(save("lower"), root);
    tol = s1.step() + s2.step();
    EXPECT_NEAR(s2.at(B, A) - s1.at(B, A), -8.0f, tol);
    EXPECT_NEAR(s2.at(A, A) - s0.at(A, A), 8.0f, s0.step() + s2.step());
    // A one-sample spike (zoomed in, the brush covers one sample), then
    // Smooth brings it to the mean of the disc of 8 cells around it.
    key("Down");
    click(PANEL_X, row_y(0)); // "Raise"
    key("equal", 10);         // Zoom 6
    hold(1.0);
    Field s3 = read_field(save("spike"), root);
    tol = s2.step() + s3.step();
    EXPECT_NEAR(s3.at(B, C) - s2.at(B, C), 8.0f, tol);
    EXPECT_NEAR(s3.at(B + 1, C), s2.at(B + 1, C), tol);
    key("1");         // Smooth
    key("minus", 10); // back to Zoom 1
    hold(2.0);
    Field s4 = read_field(save("smooth"), root);
    double sum = 0;
    int count = 0;
    for (int m = -7; m <= 7; m++) {
        int k = int(std::floor(std::sqrt(64.0 - m * m)));
        for (int c = -k; c <= k; c++, count++)
            sum += s3.at(B + c, C + m);
    }
    EXPECT_LT(s4.at(B, C), s3.at(B, C) - 7.0f);
    EXPECT_NEAR(s4.at(B, C), float(sum / count), 2 * (s3.step() + s4.step()));
    // Snap (Strength 3, cell 2 ft): the block of 4 cells under the cursor
    // becomes two planes split by its diagonal.
    key("2");
    hold(1.0);
    Field s5 = read_field(save("snap"), root);
    tol = 2 * s5.step();
    for (int32_t v = 0; v <= 4; v++)
        for (int32_t u = 0; u <= 4; u++) {
            float h00 = s5.at(B, C), h40 = s5.at(B + 4, C), h04 = s5.at(B, C + 4),
                  h44 = s5.at(B + 4, C + 4);
            float want = v <= u ? h00 + (h40 - h00) * u / 4 + (h44 - h40) * v / 4
                                : h00 + (h04 - h00) * v / 4 + (h44 - h04) * u / 4;
            EXPECT_NEAR(s5.at(B + u, C + v), want, tol) << u << "," << v;
        }
    EXPECT_NEAR(s5.at(B + 5, C), s4.at(B + 5, C), s4.step() + s5.step());
    // Undo restores the heights before the Snap stroke: the same files.
    key("BackSpace");
    fs::path undone = save("undo");
    EXPECT_TRUE(slurp(undone / "terrain.png") == slurp(snaps / "smooth" / "terrain.png"));
    EXPECT_EQ(slurp(undone / "terrain.hf"), slurp(snaps / "smooth" / "terrain.hf"));
    EXPECT_EQ(stop(), 0);
    Field s6 = read_field(undone, root);

    // The game loads the saved track: its digest is that of the saved
    // samples, not the original's; the loader's heights are the PNG's.
    start({"--super-debug", "--editor", "--track", TRACK});
    into_editor();
    std::string edinfo_before = slurp(copy / "edinfo");
    save("again", false);
    EXPECT_EQ(stop(), 0);
    std::string text = log();
    EXPECT_NE(text.find(digest_of(s6)), std::string::npos);
    EXPECT_EQ(text.find(digest_of(s0)), std::string::npos);
    EXPECT_NE(digest_of(s6), digest_of(s0));
    EXPECT_EQ(slurp(copy / "edinfo"), edinfo_before); // written again, identical
    EXPECT_TRUE(slurp(copy / "terrain.png") == slurp(undone / "terrain.png"));

    setenv("QV_HOME", QV_GAME_DIR, 1);
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    fs_reset();
    track_use_gl = 0;
    ASSERT_EQ(terrain_load(terrain, (std::string("@") + TRACK).c_str(), 1), 1);
    ASSERT_EQ(terrain->grid_size, s6.U);
    int32_t wrong = 0;
    for (int32_t i = 0; i < s6.U; i++)
        for (int32_t j = 0; j < s6.U; j++)
            wrong += terrain->heights[size_t(i) * s6.U + j] != s6.at(j, i);
    EXPECT_EQ(wrong, 0);
    terrain_free(terrain);
    fs_reset();
}

TEST_F(EdSession, ReadOnlyHomeCopyAndKilledSaves) {
    // A first save makes the home copy.
    start({"--editor", "--track", TRACK});
    into_editor();
    hold(0.5);
    fs::path old = save("first");
    EXPECT_EQ(stop(), 0);
    const char *files[] = {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap",
                           "edinfo",     "billboards",  "statues",     "timing_gates"};
    // Read-only: the save fails, says so and leaves every old file whole.
    bool root_user = geteuid() == 0;
    if (root_user) {
        if (sh("chattr +i '" + copy.string() + "' 2> /dev/null") != 0)
            GTEST_SKIP() << "no way to make the home copy read-only";
    } else {
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_exec);
    }
    start({"--editor", "--track", TRACK});
    into_editor();
    key("Right");
    hold(0.5);
    key("s");
    for (int k = 0; k < 100 && log().find("Editor: saving") == std::string::npos; k++)
        sleep_s(0.1);
    EXPECT_EQ(stop(), 0);
    std::string text = log();
    EXPECT_NE(text.find("Editor: saving 'tracks/quarry' failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("Editor: saved"), std::string::npos);
    EXPECT_NE(text.find("Can't open 'terrain.png'"), std::string::npos);
    for (const char *f : files)
        EXPECT_TRUE(slurp(copy / f) == slurp(old / f)) << f;
    if (root_user)
        sh("chattr -i '" + copy.string() + "'");
    else
        fs::permissions(copy, fs::perms::owner_all);

    // The same stroke saved whole gives the new files...
    auto stroke_and_save = [&](double kill_after) {
        fs::remove_all(copy);
        fs::copy(old, copy, fs::copy_options::recursive);
        start({"--editor", "--track", TRACK});
        into_editor();
        key("Right");
        hold(0.5);
        xdo("key --window " + window + " s", 0);
        if (kill_after >= 0) {
            sleep_s(kill_after);
            stop(SIGKILL);
        } else {
            for (int k = 0; k < 100 && count_saves() == 0; k++)
                sleep_s(0.1);
            EXPECT_EQ(stop(), 0);
        }
    };
    stroke_and_save(-1);
    fs::path fresh = snaps / "new";
    fs::copy(copy, fresh, fs::copy_options::recursive);
    ASSERT_TRUE(slurp(fresh / "terrain.png") != slurp(old / "terrain.png"));
    // ...and a kill at any moment of the save leaves each file old or new.
    int mixed = 0;
    for (double d : {0.0, 0.01, 0.03, 0.06, 0.1, 0.2}) {
        stroke_and_save(d);
        for (const char *f : files) {
            std::string now = slurp(copy / f);
            EXPECT_TRUE(now == slurp(old / f) || now == slurp(fresh / f)) << f << " after " << d;
            mixed += now != slurp(old / f);
        }
    }
    std::printf("files already new when killed: %d\n", mixed);
}

// Lines of a text file.
std::vector<std::string> lines_of(const fs::path &p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Window pixel of world (x, z) with the view centred on (view_x, 384) at
// Zoom 1 (512 ft over the window height).
double view_x = 512;
void pixel_of(double x, double z, int32_t *sx, int32_t *sy) {
    *sx = W / 2 + int32_t(std::lround((x - view_x) / 512 * H));
    *sy = H / 2 + int32_t(std::lround((z - 384) / 512 * H));
}

// The first "[x y z] ..." record of a file whose point lies well inside
// the map area (away from a panel at either edge); false when none.
bool first_on_map(const fs::path &p, double *x, double *z) {
    for (const std::string &line : lines_of(p)) {
        double a = 0, b = 0, c = 0;
        if (std::sscanf(line.c_str(), "[%lf %lf %lf]", &a, &b, &c) != 3)
            continue;
        int32_t sx, sy;
        pixel_of(a, c, &sx, &sy);
        if (sx > 250 && sx < W - 250 && sy > 60 && sy < H - 60) {
            *x = a;
            *z = c;
            return true;
        }
    }
    return false;
}

TEST_F(EdSession, ObjectToolsSaveAndReload) {
    const fs::path orig = fs::path(QV_GAME_DIR) / TRACK;
    size_t billboards0 = lines_of(orig / "billboards").size();
    size_t statues0 = lines_of(orig / "statues").size();
    size_t decals0 = lines_of(orig / "decals").size();
    double bx, bz, sx_, sz_;
    ASSERT_TRUE(first_on_map(orig / "billboards", &bx, &bz));
    view_x = 640; // the statues lie east: one view step right
    ASSERT_TRUE(first_on_map(orig / "statues", &sx_, &sz_));
    view_x = 512;
    start({"--editor", "--track", TRACK});
    into_editor();
    key("Up"); // view centre z 512 - 128
    int32_t px, py;
    // Timing gate 6 (radius 26 at (580.3, 430.3), heading -x): its handle
    // dragged to 20 ft from the centre.
    key("9");
    pixel_of(580.293152 - 26 * 0.990722, 430.250214 - 26 * 0.135904, &px, &py);
    point(px, py);
    xdo("mousedown 1", 0.3);
    pixel_of(580.293152 - 20, 430.250214, &px, &py);
    point(px, py);
    sleep_s(0.5);
    xdo("mouseup 1", 0.3);
    point(CX, CY);
    // Billboards: select a real one, then a copy on empty ground.
    click(PANEL_X, row_y(12));
    pixel_of(bx, bz, &px, &py);
    click(px, py);
    pixel_of(bx + 30, bz + 30, &px, &py);
    click(px, py);
    // Statues: select one, "d" copies it under the pointer.
    click(PANEL_X, row_y(13));
    key("Right");
    view_x = 640;
    pixel_of(sx_, sz_, &px, &py);
    click(px, py);
    pixel_of(sx_ - 40, sz_ + 20, &px, &py);
    point(px, py);
    key("d");
    point(CX, CY);
    key("Left");
    view_x = 512;
    // Decals: a click on empty ground copies decal 0; "d" steps another.
    click(PANEL_X, row_y(15));
    pixel_of(480, 360, &px, &py);
    click(px, py);
    pixel_of(480, 380, &px, &py);
    point(px, py);
    key("d");
    point(CX, CY);
    // Tiles: paint at the centre for a second.
    click(PANEL_X, row_y(14));
    hold(1.0);
    fs::path saved = save("objects", false);
    EXPECT_EQ(stop(), 0);

    EXPECT_EQ(lines_of(saved / "billboards").size(), billboards0 + 1);
    EXPECT_EQ(lines_of(saved / "statues").size(), statues0 + 1);
    EXPECT_EQ(lines_of(saved / "decals").size(), decals0 + 2);
    bool radius20 = false;
    for (const std::string &line : lines_of(saved / "timing_gates")) {
        double r = 0, x = 0;
        if (std::sscanf(line.c_str(), "%lf [%lf", &r, &x) == 2 && std::fabs(x - 580.29) < 0.01)
            radius20 = std::fabs(r - 20) < 1.0;
    }
    EXPECT_TRUE(radius20) << slurp(saved / "timing_gates");
    EXPECT_TRUE(fs::exists(saved / "tilemap"));

    // The game loads what was saved and writes it back unchanged.
    start({"--editor", "--track", TRACK});
    into_editor();
    fs::path again = save("objects-again", false);
    EXPECT_EQ(stop(), 0);
    for (const char *f : {"billboards", "statues", "decals", "timing_gates", "tilemap"})
        EXPECT_EQ(slurp(again / f), slurp(saved / f)) << f;
}

} // namespace

// An X capture of the editor window as 8-bit RGB.
struct Shot {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t *at(int32_t x, int32_t y) const { return &rgb[(size_t(y) * width + x) * 3]; }
    int grey(int32_t x, int32_t y) const {
        const uint8_t *p = at(x, y);
        return (p[0] + p[1] + p[2]) / 3;
    }
    // Whether a pixel within one of (x, y) is white.
    bool white_near(int32_t x, int32_t y) const {
        for (int32_t dy = -1; dy <= 1; dy++)
            for (int32_t dx = -1; dx <= 1; dx++) {
                const uint8_t *p = at(x + dx, y + dy);
                if (p[0] > 245 && p[1] > 245 && p[2] > 245)
                    return true;
            }
        return false;
    }
};

TEST_F(EdSession, CaptureShowsThePanelAtTheLeftAndTheModeOverlays) {
    if (sh("command -v import > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ImageMagick's import";
    start({"--editor", "--track", TRACK});
    into_editor();
    auto capture = [&](const std::string &name) {
        Shot s;
        fs::path file = root / (name + ".ppm");
        sh("import -window " + window + " -depth 8 '" + file.string() + "' 2> /dev/null");
        std::string bytes = slurp(file);
        int maxval = 0, used = 0;
        if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &s.width, &s.height, &maxval, &used) != 3)
            return Shot();
        size_t at = size_t(used) + 1, size = size_t(s.width) * s.height * 3;
        if (maxval != 255 || bytes.size() < at + size)
            return Shot();
        s.rgb.assign(bytes.begin() + at, bytes.begin() + at + size);
        return s;
    };
    // Raise: the brush circles of Radius 64 and Focus 0.5 around the pointer.
    point(CX, CY);
    sleep_s(0.5);
    Shot raise = capture("raise");
    ASSERT_EQ(raise.width, W);
    ASSERT_EQ(raise.height, H);
    EXPECT_TRUE(raise.white_near(CX + 64, CY));
    EXPECT_TRUE(raise.white_near(CX, CY - 64));
    EXPECT_TRUE(raise.white_near(CX - 32, CY));
    EXPECT_FALSE(raise.white_near(CX + 48, CY));
    // The panel: black at half alpha over the map from the left edge to 21
    // units, compared with the map just right of it, under the last row.
    int64_t inside = 0, outside = 0;
    for (int32_t y = row_y(30); y < H - 4; y += 2) {
        inside += raise.grey(int32_t(20.8f * UNIT), y);
        outside += raise.grey(int32_t(21.6f * UNIT), y);
    }
    std::printf("panel background %lld, map beside it %lld\n", (long long)inside,
                (long long)outside);
    ASSERT_GT(outside, 0);
    EXPECT_NEAR(double(inside) / double(outside), 0.5, 0.1);
    // The mode buttons lie at the left edge, "Raise" lit.
    int lit = raise.grey(int32_t(10 * UNIT), row_y(0) - 3);
    int plain = raise.grey(int32_t(10 * UNIT), row_y(1) - 3);
    std::printf("\"Raise\" box %d, \"Lower\" box %d\n", lit, plain);
    EXPECT_GT(lit, 150);
    EXPECT_GT(lit, plain + 60);
    // Snap: the white block of 8 ft (Strength 3) holding the pointer's world
    // point (512, 512), 1.5 pixels a foot at Zoom 1.
    key("2");
    point(CX, CY);
    sleep_s(0.5);
    Shot snap = capture("snap");
    ASSERT_EQ(snap.width, W);
    EXPECT_TRUE(snap.white_near(CX + 6, CY));
    EXPECT_TRUE(snap.white_near(CX, CY + 6));
    EXPECT_TRUE(snap.white_near(CX + 12, CY + 6));
    EXPECT_TRUE(snap.white_near(CX + 6, CY + 12));
    EXPECT_FALSE(snap.white_near(CX + 64, CY)); // no brush circle
    EXPECT_TRUE(raise.white_near(CX + 64, CY) != snap.white_near(CX + 64, CY));
    // Timing Gate: gate 7 of the sample track, centre (454.06, 471.39),
    // radius 26 ft, direction (-0.704, 0.710): its number in white at the
    // centre, its handle pin (grey and black rings) 26 ft along the
    // direction, and the unselected half disc's outline in black.
    key("9");
    point(CX, CY);
    sleep_s(0.5);
    Shot gate = capture("gate");
    ASSERT_EQ(gate.width, W);
    auto px = [](float world, int32_t centre) {
        return int32_t(std::lround(float(centre) + (world - 512.0f) * 1.5f));
    };
    int32_t gx = px(454.06f, CX), gy = px(471.39f, CY);
    auto count = [](const Shot &s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int lo, int hi) {
        int n = 0;
        for (int32_t y = y0; y <= y1; y++)
            for (int32_t x = x0; x <= x1; x++)
                n += s.grey(x, y) >= lo && s.grey(x, y) <= hi;
        return n;
    };
    int number = count(gate, gx - 4, gy - 22, gx + 30, gy + 22, 246, 255);
    int before = count(raise, gx - 4, gy - 22, gx + 30, gy + 22, 246, 255);
    std::printf("gate number: %d white pixels (%d without the overlay)\n", number, before);
    EXPECT_GT(number, 20);
    EXPECT_EQ(before, 0);
    int32_t hx = px(454.06f - 0.704f * 26, CX), hy = px(471.39f + 0.710f * 26, CY);
    EXPECT_GT(count(gate, hx - 4, hy - 4, hx + 4, hy + 4, 0, 30), 4);
    EXPECT_EQ(count(raise, hx - 4, hy - 4, hx + 4, hy + 4, 0, 30), 0);
    // The arc's side point: a - pi/2 from the direction, 26 ft out.
    int32_t ax = px(454.06f - 0.710f * 26, CX), ay = px(471.39f - 0.704f * 26, CY);
    EXPECT_GT(count(gate, ax - 2, ay - 2, ax + 2, ay + 2, 0, 40), 0);
}
