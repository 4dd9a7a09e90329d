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
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path &p) {
    return test_read_file(p.string(), "");
}

class Cfg : public ::testing::Test {
  protected:
    fs::path root;
    void SetUp() override {
        root = test_make_temp_dir("qv_cfg_test_");
        ASSERT_FALSE(root.empty());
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
                         "track=hill\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\nvideo_mode=Windowed\n"), std::string::npos) << text;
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

struct SettingCase {
    const char *line;
    int32_t record, skill, abort, sticky, reversed; // -1: unchanged
    float minutes, laps, volume;                    // -1: unchanged
    const char *bike, *number;                      // NULL: unchanged
};

TEST_F(Cfg, RaceAndRidingSettingsByKey) {
    // clang-format off
    const SettingCase cases[] = {
        {"record=Yes", 1, -1, -1, -1, -1, -1, -1, -1, nullptr, nullptr},
        {"record=yes", 0, -1, -1, -1, -1, -1, -1, -1, nullptr, nullptr}, // choices are exact
        {"skill=Expert", -1, 2, -1, -1, -1, -1, -1, -1, nullptr, nullptr},
        {"skill=Amateur\r", -1, 1, -1, -1, -1, -1, -1, -1, nullptr, nullptr},
        {"skill=Pro", -1, 0, -1, -1, -1, -1, -1, -1, nullptr, nullptr},
        {"time_trial_abort=No", -1, -1, 0, -1, -1, -1, -1, -1, nullptr, nullptr},
        {"sticky_dab=Yes", -1, -1, -1, 1, -1, -1, -1, -1, nullptr, nullptr},
        {"reverse_steering=No", -1, -1, -1, -1, 0, -1, -1, -1, nullptr, nullptr},
        {"minutes=12.5", -1, -1, -1, -1, -1, 12.5f, -1, -1, nullptr, nullptr},
        {"minutes=90", -1, -1, -1, -1, -1, 60, -1, -1, nullptr, nullptr},
        {"laps=-3", -1, -1, -1, -1, -1, -1, 0, -1, nullptr, nullptr},
        {"laps=nan", -1, -1, -1, -1, -1, -1, 5, -1, nullptr, nullptr},
        {"volume=25", -1, -1, -1, -1, -1, -1, -1, 10, nullptr, nullptr},
        {"volume=abc", -1, -1, -1, -1, -1, -1, -1, 10, nullptr, nullptr},
        {"volume=3", -1, -1, -1, -1, -1, -1, -1, 3, nullptr, nullptr},
        {"bike=crf250", -1, -1, -1, -1, -1, -1, -1, -1, "crf250(2008)", nullptr},
        {"bike=nosuch", -1, -1, -1, -1, -1, -1, -1, -1, "450sxf(2011)", nullptr},
        {"number=12345", -1, -1, -1, -1, -1, -1, -1, -1, nullptr, "123"},
        {"number=", -1, -1, -1, -1, -1, -1, -1, -1, nullptr, ""},
    };
    // clang-format on
    for (const SettingCase &c : cases) {
        record_demo_setting = robot_skill_setting = sticky_dab_setting = 0;
        time_trial_abort = reverse_steering_setting = 1;
        minutes_setting = 0;
        laps_setting = 5;
        volume_setting = 10;
        bike_setting = "450sxf(2011)";
        number_setting = "999";
        {
            std::ofstream out(config(), std::ios::binary);
            out << c.line << "\n";
        }
        cfg_read();
        EXPECT_EQ(record_demo_setting, c.record < 0 ? 0 : c.record) << c.line;
        EXPECT_EQ(robot_skill_setting, c.skill < 0 ? 0 : c.skill) << c.line;
        EXPECT_EQ(time_trial_abort, c.abort < 0 ? 1 : c.abort) << c.line;
        EXPECT_EQ(sticky_dab_setting, c.sticky < 0 ? 0 : c.sticky) << c.line;
        EXPECT_EQ(reverse_steering_setting, c.reversed < 0 ? 1 : c.reversed) << c.line;
        EXPECT_FLOAT_EQ(minutes_setting, c.minutes < 0 ? 0 : c.minutes) << c.line;
        EXPECT_FLOAT_EQ(laps_setting, c.laps < 0 ? 5 : c.laps) << c.line;
        EXPECT_FLOAT_EQ(volume_setting, c.volume < 0 ? 10 : c.volume) << c.line;
        EXPECT_STREQ(bike_setting, c.bike ? c.bike : "450sxf(2011)") << c.line;
        EXPECT_STREQ(number_setting, c.number ? c.number : "999") << c.line;
    }

    // Written in the order of the file, read back to the same values.
    record_demo_setting = 1;
    robot_skill_setting = 2;
    minutes_setting = 3;
    laps_setting = 7;
    time_trial_abort = 0;
    bike_setting = "crf250(2008)";
    number_setting = "42";
    sticky_dab_setting = 1;
    reverse_steering_setting = 0;
    volume_setting = 4;
    config_track = "hill";
    track_setting = -1;
    cfg_write();
    std::string text = read_file(config());
    EXPECT_NE(text.find("\ntrack=hill\nrecord=Yes\nskill=Expert\nminutes=3.000000\n"
                        "laps=7.000000\ntime_trial_abort=No\nbike=crf250(2008)\nnumber=42\n"
                        "sticky_dab=Yes\nreverse_steering=No\nvideo_mode="),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nvolume=4.000000\nbillboard_optimize_lookahead="), std::string::npos)
        << text;
    record_demo_setting = robot_skill_setting = sticky_dab_setting = 0;
    minutes_setting = laps_setting = volume_setting = 0;
    bike_setting = number_setting = nullptr;
    cfg_read();
    EXPECT_EQ(record_demo_setting, 1);
    EXPECT_EQ(robot_skill_setting, 2);
    EXPECT_EQ(sticky_dab_setting, 1);
    EXPECT_FLOAT_EQ(minutes_setting, 3);
    EXPECT_FLOAT_EQ(laps_setting, 7);
    EXPECT_FLOAT_EQ(volume_setting, 4);
    EXPECT_STREQ(bike_setting, "crf250(2008)");
    EXPECT_STREQ(number_setting, "42");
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
