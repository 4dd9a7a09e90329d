// Configuration file: reading "key=value" lines into the settings and the
// bindings, and writing them back in order through a temporary file.
#include "frontend/cfg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/fs.h"
#include "frontend/bind.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Cfg : public ::testing::Test {
  protected:
    fs::path root;
    void SetUp() override {
        char tmpl[] = "/tmp/qv_cfg_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "xdg" / "Quorvel");
        fs::create_directories(root / "data");
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        setenv("QV_HOME", (root / "data").c_str(), 1);
        fs_reset();
    }
    void TearDown() override {
        fs_reset();
        fs::remove_all(root);
    }
    fs::path config() const { return root / "xdg" / "Quorvel" / "config"; }
};

TEST_F(Cfg, ReadsKnownKeysAndIgnoresTheRest) {
    {
        std::ofstream out(config(), std::ios::binary);
        out << "xres=800\r\n"
               "yres=abc\n"
               "spy=1\n"
               "no equals sign\n"
               "unknown=5\n"
               " draw_fps=1\n"
               "track=hill\n"
               "video_mode=Windowed\n"
               "video_mode=1x1\n"
               "pause_key=(k)p\n"
               "step_key=(0.062500,-0.937500)Joystick1 axis 1\n"
               "throttle_key=right shift\n";
    }
    yres = 480;
    draw_fps = 0;
    cfg_read();
    EXPECT_EQ(xres, 800);
    EXPECT_EQ(yres, 480);
    EXPECT_EQ(spy, 1);
    EXPECT_EQ(draw_fps, 0);
    EXPECT_STREQ(config_track, "hill");
    EXPECT_EQ(video_mode_setting, CFG_VIDEO_WINDOWED);
    EXPECT_STREQ(key_bindings[BIND_PAUSE].key_name, "p");
    EXPECT_EQ(key_bindings[BIND_STEP].key_name, nullptr);
    EXPECT_STREQ(key_bindings[BIND_STEP].axis_name, "Joystick1 axis 1");
    EXPECT_FLOAT_EQ(key_bindings[BIND_STEP].axis_min, 0.0625f);
    EXPECT_FLOAT_EQ(key_bindings[BIND_STEP].axis_max, -0.9375f);
    EXPECT_STREQ(key_bindings[BIND_THROTTLE].key_name, "right shift");

    // Written back in order; a binding with neither key nor axis is left out.
    key_bindings[BIND_SKIP].key_name = nullptr;
    track_setting = -1;
    cfg_write();
    std::string text = read_file(config());
    EXPECT_EQ(text.rfind("xres=800\nyres=480\ndraw_fps=0\ndraw_time=0\ndraw_ping=1\nspy=1\n"
                         "track=hill\nvideo_mode=Windowed\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nstep_key=(0.062500,-0.937500)Joystick1 axis 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nthrottle_key=(k)right shift\n"), std::string::npos);
    EXPECT_EQ(text.find("skip_key"), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Nothing but the file itself is left in the home folder.
    int entries = 0;
    for (const auto &e : fs::directory_iterator(config().parent_path()))
        entries += e.path().filename() != "lastlog.txt";
    EXPECT_EQ(entries, 1);

    // Read back, the file gives the same settings.
    xres = 1;
    cfg_read();
    EXPECT_EQ(xres, 800);
    EXPECT_STREQ(key_bindings[BIND_PAUSE].key_name, "p");
}

TEST(CfgBikeAlias, OldNamesMapToCurrentModels) {
    const char *const cases[][2] = {
        {"crf250", "crf250(2008)"},
        {"kx250f", "kx250f(2008)"},
        {"rmz250", "rmz250(2008)"},
        {"yz250f", "yz250f(2008)"},
        {"yz250f(2008)", nullptr},
        {"YZ250F", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const char *got = cfg_bike_alias(c[0]);
        if (c[1])
            EXPECT_STREQ(got, c[1]) << c[0];
        else
            EXPECT_EQ(got, nullptr) << c[0];
    }
    EXPECT_EQ(cfg_bike_alias(nullptr), nullptr);
}

TEST_F(Cfg, MissingFileKeepsDefaults) {
    xres = 640;
    cfg_read();
    EXPECT_EQ(xres, 640);
}

} // namespace
