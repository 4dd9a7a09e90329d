// Settings: "@config" read into the settings table and written back in order
// through a temporary file (golden first start, round trips, bad values,
// kills during the write), the bike setup files, presets and derived values.
#include "frontend/cfg.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/model.h"
#include "assets/tex.h"
#include "bike/setup.h"
#include "frontend/bind.h"
#include "frontend/camera.h"
#include "frontend/menu.h"
#include "tests/support/game_process.h"
#include "tests/support/test_support.h"
#include "track/scene.h"
#include "track/terrain.h"
#include "track/track.h"

namespace fs = std::filesystem;

namespace {

// The settings as start-up has them before "@config" is read.
void first_start_settings() {
    // The defaults go in first because the later calls build on them: stability sets further
    // handling values from its slider, and the preset then replaces the graphics settings.
    cfg_defaults();
    cfg_apply_stability();
    cfg_preset_apply(CFG_PRESET_COMPATIBILITY);
    // The skin list belongs to one bike, so it is made last, once the bike index is settled.
    menu_list_skins_all(cfg_bike.current);
}

// Returns the text cfg_write_stream produces for the current settings. An empty string means the
// temporary file could not be made or opened.
std::string write_to_string() {
    std::vector<char> buf(1 << 16);
    std::string out;
    // A memory stream only reads; the writer goes through a file.
    char path[] = "/tmp/qv_cfg_stream_XXXXXX";
    // mkstemp replaces the X's inside the array itself, so the path has to be a writable array and
    // not a pointer to a literal.
    int fd = mkstemp(path);
    if (fd < 0)
        return out;
    // Just the unique name is wanted from mkstemp; fs_fopen opens the same path again through the
    // game's own file layer.
    close(fd);
    Stream *s = fs_fopen(path, "wb");
    if (!s)
        return out;
    cfg_write_stream(s);
    fs_fclose(s);
    // The text is read after fs_fclose, because until then part of it may still sit in a buffer.
    out = test_read_file(path, "");
    unlink(path);
    return out;
}

// Feeds text to the same reader that handles the settings file. ASSERT_NE returns from this helper
// alone, so after a failure here the calling test still runs on with unchanged settings.
void read_from_string(const std::string &text) {
    Stream *s = fs_open_memory(text.data(), text.size(), 0);
    ASSERT_NE(s, nullptr);
    cfg_read_stream(s);
    fs_fclose(s);
}

// Splits at "\n". A final newline adds no empty entry, so a file of 3 finished lines gives 3
// entries; a "\r" would stay at the end of its line.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

std::string last_message() {
    return con_line(1);
}

// Gives each test its own home and data folder and puts the global settings back to their
// first-start state, so that tests do not see each other's values. "@config" lands in home() as
// "config".
class Cfg : public ::testing::Test {
  protected:
    fs::path root;
    void SetUp() override {
        root = test_make_temp_dir("qv_cfg_test_");
        ASSERT_FALSE(root.empty());
        fs::create_directories(root / "xdg" / "Quorvel");
        fs::create_directories(root / "data" / "skins");
        // Bike Graphics of the crf250 models: "blue" and "red".
        for (const char *skin : {"crf250-red.png", "skins/crf250-blue.png", "crf250-red_norm.png"})
            std::ofstream(root / "data" / skin) << "not read";
        // Both variables and the skin files must be in place before fs_reset and the skin listing
        // in first_start_settings; otherwise the bike would be listed with the skins of some other
        // folder.
        setenv("XDG_DATA_HOME", (root / "xdg").c_str(), 1);
        setenv("QV_HOME", (root / "data").c_str(), 1);
        fs_reset();
        con_clear();
        first_start_settings();
    }
    void TearDown() override {
        // The file layer is reset before the folders it was using are deleted.
        fs_reset();
        fs::remove_all(root);
    }
    fs::path home() const { return root / "xdg" / "Quorvel"; }
    fs::path config() const { return home() / "config"; }
    void write_config(const std::string &text) {
        std::ofstream out(config(), std::ios::binary);
        out << text;
    }
};

TEST_F(Cfg, FirstStartWritesTheGoldenFile) {
    EXPECT_EQ(cfg_preset_current(), CFG_PRESET_COMPATIBILITY);
    EXPECT_STREQ(cfg_preset_title(cfg_preset_current()), "Current Settings: Compatibility");
    ASSERT_EQ(cfg_write(), 1);
    // The fallback "missing" differs from the "" used for the written file, so two unreadable
    // files cannot compare as equal.
    std::string golden =
        test_read_file(QV_SOURCE_DIR "/tests/frontend/data/config_first_start.txt", "missing");
    std::string got = test_read_file(config().string(), "");
    EXPECT_EQ(got, golden);
    // No temporary is left beside it.
    int files = 0;
    // The iterator does not go into subfolders. One regular file means the config alone; a
    // temporary left by cfg_write would make it two.
    for (const auto &e : fs::directory_iterator(home()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

// The game itself, started once without a configuration and quit at once.
TEST(CfgGame, FirstStartThenQuitWritesTheGoldenFile) {
    // The process is held to the same golden file as the test above, which ties
    // first_start_settings to the real start-up: if one of them changes its order or values, one
    // of the two tests fails.
    GameProcess game;
    std::string why;
    // Its own X server: a full-screen window would take the keyboard from
    // other tests that type into their game.
    if (!game.prepare(&why, true))
        GTEST_SKIP() << why;
    ASSERT_TRUE(game.add_sample_track("rabbithill"));
    ASSERT_TRUE(game.start({"--nosound"}));
    ASSERT_TRUE(game.wait_ready()) << game.errors();
    // The file is compared after the game has ended with status 0, since quitting is what writes
    // it.
    EXPECT_EQ(game.quit(), 0) << game.errors();
    std::string golden =
        test_read_file(QV_SOURCE_DIR "/tests/frontend/data/config_first_start.txt", "missing");
    EXPECT_EQ(game.config(), golden);
}

// One case of the reader: configuration text, then what must hold.
struct ReadCase {
    const char *name;
    // A std::string, because some cases build their text from the size limits.
    std::string text;
    // std::function takes lambdas with captures, which the case with the full-length track name
    // needs.
    std::function<void()> check;
};

TEST_F(Cfg, ReadsEveryKindOfValue) {
    // For a size of N this gives 6 + (N - 8) + 1 = N - 1 characters with the newline. That leaves
    // one byte, the room a string's ending null takes, so this is the longest line that still
    // fits.
    std::string long_track(CFG_LINE_SIZE - 2 - 6, 't'); // "track=" + text + "\n" fills the buffer
    // "name=" and the x's make N - 1 characters with no newline yet. A reader that took the rest
    // of an overlong line for a new line would find "yres=999" there and set the height, which the
    // case below rules out.
    std::string over_name = "name=" + std::string(CFG_LINE_SIZE - 1 - 5, 'x') + "yres=999\n";
    const ReadCase cases[] = {
        {"volume clamps", "volume=25\n", [] { EXPECT_EQ(cfg_volume.value, 10.0); }},
        {"volume below", "volume=-3\n", [] { EXPECT_EQ(cfg_volume.value, 0.0); }},
        {"volume letters", "volume=4\nvolume=abc\n", [] { EXPECT_EQ(cfg_volume.value, 4.0); }},
        {"volume nan", "volume=4\nvolume=nan\n", [] { EXPECT_EQ(cfg_volume.value, 4.0); }},
        {"mass below range", "rider_mass_distribution=0.2\n",
         [] { EXPECT_EQ(cfg_rider_mass_distribution.value, 0.33); }},
        {"bike alias resets graphics", "bike=crf250(2009)\nbike_texture=red\nbike=crf250\n",
         [] {
             // The old name "crf250" selects the 2008 model, and a bike line puts the graphics
             // back to choice 0 even though "red" was chosen before it. The count of 3 is choice 0
             // plus red and blue; the "_norm" file is not offered as a skin.
             EXPECT_STREQ(cfg_bike.names[cfg_bike.current], "crf250(2008)");
             EXPECT_EQ(cfg_bike_texture.current, 0);
             EXPECT_EQ(cfg_bike_texture.count, 3);
         }},
        {"bike then its skin", "bike=crf250\nbike_texture=blue\n",
         [] {
             // The skin survives when it follows its bike. The writer keeps that order too, so a
             // written file reads back with its graphics.
             EXPECT_STREQ(cfg_bike.names[cfg_bike.current], "crf250(2008)");
             EXPECT_STREQ(cfg_bike_texture.names[cfg_bike_texture.current], "blue");
         }},
        {"unknown bike still resets", "bike=crf250\nbike_texture=red\nbike=nosuch\n",
         [] {
             // A name that is not in the list leaves the bike alone, yet the graphics are still
             // reset.
             EXPECT_STREQ(cfg_bike.names[cfg_bike.current], "crf250(2008)");
             EXPECT_EQ(cfg_bike_texture.current, 0);
         }},
        {"skin of another bike", "bike_texture=red\n",
         [] { EXPECT_EQ(cfg_bike_texture.current, 0); }},
        {"stability then leveling", "stability=40\nleveling=80\n",
         [] {
             // The expected values come from setup_apply_stability itself, so its table is not
             // repeated here. The result is copied out of the global setup_values, and leveling is
             // compared with the 80 that was read after stability and therefore wins. In the next
             // case the order is turned round and stability overwrites leveling with 20.
             setup_apply_stability(40);
             SetupValues want = setup_values;
             EXPECT_EQ(cfg_stability.value, 40.0);
             EXPECT_EQ(cfg_leveling.value, 80.0);
             EXPECT_EQ(cfg_roll_damping.value, want.roll_damping);
             EXPECT_EQ(cfg_roll_limit_angle.value, want.roll_limit_angle);
             EXPECT_EQ(cfg_roll_limit_factor.value, want.roll_limit_factor);
             EXPECT_EQ(cfg_steering_damping.value, want.steering_damping);
             EXPECT_EQ(cfg_steering_strength.value, want.steering_strength);
             EXPECT_EQ(cfg_max_steering_force.value, want.max_steering_force);
             EXPECT_EQ(cfg_direct_steering.value, want.direct_steering);
             EXPECT_EQ(cfg_slow_damping_speed.value, want.slow_damping_speed);
             EXPECT_EQ(cfg_slow_damping_factor.value, want.slow_damping_factor);
             EXPECT_EQ(cfg_land_damping_falloff.value, want.land_damping_falloff);
             EXPECT_EQ(cfg_land_damping_factor.value, want.land_damping_factor);
             // A fixed number beside the computed ones: the checks above would still agree if the
             // reader and the expectation both took the wrong preset level.
             EXPECT_EQ(cfg_roll_limit_factor.value, 10.0); // level 2 of the preset
         }},
        {"leveling then stability", "leveling=80\nstability=40\n",
         [] { EXPECT_EQ(cfg_leveling.value, 20.0); }},
        {"use_fbo No", "use_fbo=No\n",
         [] {
             // use_fbo acts on render_texture: No gives the copy method and Yes the direct one,
             // while another word leaves the first-start choice, Software. A render_texture line
             // after it has the last word.
             EXPECT_EQ(cfg_render_texture.current, CFG_RENDER_COPY);
             EXPECT_EQ(cfg_use_fbo.current, 0);
         }},
        {"use_fbo Yes", "use_fbo=Yes\n",
         [] { EXPECT_EQ(cfg_render_texture.current, CFG_RENDER_DIRECT); }},
        {"use_fbo then render_texture", "use_fbo=No\nrender_texture=Software\n",
         [] { EXPECT_EQ(cfg_render_texture.current, CFG_RENDER_SOFTWARE); }},
        {"use_fbo other", "use_fbo=maybe\n",
         [] { EXPECT_EQ(cfg_render_texture.current, CFG_RENDER_SOFTWARE); }},
        {"ground_texture_distance", "ground_texture_distance=5\n", [] {}},
        {"CR LF", "xres=800\r\nname=Joe\r\r\nvideo_mode=Windowed\r\n",
         [] {
             // All trailing carriage returns go, also the two after "Joe". With one left on,
             // "Windowed" would not match its choice and the name would hold an invisible
             // character.
             EXPECT_EQ(xres, 800);
             EXPECT_STREQ(cfg_name.text, "Joe");
             EXPECT_EQ(cfg_video_mode.current, CFG_VIDEO_WINDOWED);
         }},
        {"keys exact", "Xres=5\n xres=5\nxres =5\nunknown=5\nno equals sign\n=5\n",
         [] { EXPECT_EQ(xres, 640); }},
        {"ints", "xres=99999999999\nyres=-12abc\ndraw_fps= 1\nspy=x1\n",
         [] {
             // Numbers too large for 32 bits stop at the largest value, digits count up to the
             // first other character, so "-12abc" is -12, and a leading blank is skipped. "x1" has
             // no leading digits and leaves spy at 0.
             EXPECT_EQ(xres, INT32_MAX);
             EXPECT_EQ(yres, -12);
             EXPECT_EQ(draw_fps, 1);
             EXPECT_EQ(spy, 0);
         }},
        {"value after first =", "name=a=b\n", [] { EXPECT_STREQ(cfg_name.text, "a=b"); }},
        {"texts cut", "name=" + std::string(100, 'n') + "\nnumber=12345\n",
         [] {
             // Texts that are too long are cut and not refused: 100 letters shrink to
             // CFG_NAME_MAX, and "12345" keeps its first three digits.
             EXPECT_EQ(std::strlen(cfg_name.text), size_t(CFG_NAME_MAX));
             EXPECT_STREQ(cfg_number.text, "123");
         }},
        {"server name cut", "server_name=" + std::string(200, 's') + "\n",
         [] { EXPECT_EQ(std::strlen(cfg_server_name.text), size_t(CFG_SERVER_NAME_MAX)); }},
        {"gate keys checked",
         "slot00=Human\nslot39=Robot (4 stroke)\nslot40=Human\nslot5=Human\n"
         "slot-1=Human\nslot050=Human\nslot01=human\n",
         [] {
             // Gate keys need exactly two digits from 00 to 39. "slot5" and "slot050" are not
             // other spellings of gate 5, and "human" fails because choices are matched with their
             // letter case.
             EXPECT_EQ(cfg_slot[0].current, 1);
             EXPECT_EQ(cfg_slot[39].current, 4);
             EXPECT_EQ(cfg_slot[1].current, 0);
             EXPECT_EQ(cfg_slot[5].current, 0);
         }},
        {"history keys checked",
         "server_name_hist00=a.example\nserver_name_hist15=b\nserver_name_hist16=c\n"
         "server_name_hist01=" +
             std::string(CFG_SERVER_HIST_MAX, 'h') +
             "\nserver_name_hist02=" + std::string(CFG_SERVER_HIST_MAX + 1, 'h') + "\n",
         [] {
             // Entries run from 00 to 15. Unlike server_name, a value that is one character too
             // long is dropped whole: entry 1 at the limit is kept, entry 2 past it stays empty.
             EXPECT_STREQ(cfg_server_hist[0].text, "a.example");
             EXPECT_STREQ(cfg_server_hist[15].text, "b");
             EXPECT_EQ(std::strlen(cfg_server_hist[1].text), size_t(CFG_SERVER_HIST_MAX));
             EXPECT_STREQ(cfg_server_hist[2].text, "");
         }},
        {"track folder", "track=hill\n", [] { EXPECT_STREQ(config_track, "hill"); }},
        {"choice case-sensitive", "skill=expert\nrecord=Yes\n",
         [] {
             // "expert" in small letters matches no choice, so skill stays at 0, while "Yes" is
             // spelled as listed and gives 1.
             EXPECT_EQ(cfg_skill.current, 0);
             EXPECT_EQ(cfg_record.current, 1);
         }},
        {"bindings",
         "pause_key=(k)p\nstep_key=(0.062500,-0.937500)Joystick1 axis 1\n"
         "throttle_key=right shift\nnosuch_key=(k)q\n",
         [] {
             // "(k)" marks a key and a pair of numbers marks an axis with its range, the second
             // number being axis_max. Reading an axis clears the key the binding had. A bare name
             // such as "right shift" is taken as a key too.
             EXPECT_STREQ(key_bindings[BIND_PAUSE].key_name, "p");
             EXPECT_EQ(key_bindings[BIND_STEP].key_name, nullptr);
             EXPECT_STREQ(key_bindings[BIND_STEP].axis_name, "Joystick1 axis 1");
             EXPECT_FLOAT_EQ(key_bindings[BIND_STEP].axis_max, -0.9375f);
             EXPECT_STREQ(key_bindings[BIND_THROTTLE].key_name, "right shift");
         }},
        {"line that fills the buffer", "track=" + long_track + "\nspy=1\n",
         [long_track] {
             // The lambda holds its own copy of the long name. The spy line shows that the full
             // buffer did not swallow the start of the next line.
             EXPECT_EQ(std::string(config_track), long_track);
             EXPECT_EQ(spy, 1);
         }},
        {"longer line dropped whole", over_name + "spy=1\n",
         [] {
             // The name keeps its default because not even the part that fitted is used, and yres
             // keeps 480 because the rest is skipped up to the newline. Normal reading resumes
             // after it, as spy shows.
             EXPECT_STREQ(cfg_name.text, "Sam Scrambler");
             EXPECT_EQ(yres, 480);
             EXPECT_EQ(spy, 1);
         }},
        {"last line without newline", "spy=1", [] { EXPECT_EQ(spy, 1); }},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Settings are globals, so each case starts afresh; otherwise a value left by an earlier
        // case could make a later check pass.
        first_start_settings();
        read_from_string(c.text);
        c.check();
    }
}

// Nothing is called between reading and checking, so cfg_read_stream itself has to carry the
// values on to the scene, camera, bike setup and track code.
TEST_F(Cfg, ReadPushesTheSettingsToTheLayersBelow) {
    read_from_string("fov=90\nhide_rider=Yes\nrigid_camera=Yes\nleveling=33\nstop_wheelies=Front "
                     "Only\nrender_texture=Hardware/Copy\nbillboard_optimize_lookahead=3\n");
    EXPECT_FLOAT_EQ(scene_settings.fov, 90.0f);
    EXPECT_EQ(scene_settings.hide_rider, 1);
    EXPECT_EQ(rigid_camera, 1);
    EXPECT_EQ(setup_values.leveling, 33.0);
    EXPECT_EQ(setup_values.stop_wheelies, SETUP_STOP_WHEELIES_FRONT_ONLY);
    EXPECT_EQ(track_render_method, TERRAIN_METHOD_COPY);
    EXPECT_EQ(scene_settings.billboard_optimize_lookahead, 3);
}

// Every setting away from its default survives a write and a read.
TEST_F(Cfg, EverySettingRoundTrips) {
    cfg_bike.current = 0;
    read_from_string("bike=crf250(2009)\n");
    // The read above has the skin list made for this bike, as a plain change of the index would
    // not. Choice 2 is then "blue", which the written text confirms below.
    cfg_bike_texture.current = 2;
    // Integers take 7 plus their row, so two rows swapped in the file would show. Sliders go one
    // step below their top and options to their last choice. The text has a blank and a "=" to
    // prove that just the first "=" splits a line. Bike and skin are passed over, since they were
    // set above as a matching pair.
    for (int32_t r = 0; r < cfg_setting_count; r++) {
        const CfgSetting &s = cfg_settings[r];
        if (s.kind == CFG_INT)
            *s.number = 7 + r;
        else if (s.kind == CFG_SLIDER)
            s.slider->value = s.max - s.step;
        else if (s.kind == CFG_OPTION && s.option != &cfg_bike && s.option != &cfg_bike_texture)
            s.option->current = s.option->count - 1;
        else if (s.kind == CFG_TEXT)
            widget_text_set(s.text, "x y=z");
    }
    // Gates, server history and bindings are not touched by the loop above. The gates take choices
    // 0 to 4 in turn, so gate 7 gets 2.
    for (int32_t g = 0; g < CFG_GATES; g++)
        cfg_slot[g].current = g % 5;
    widget_text_set(&cfg_server_hist[3], "old.example:4000");
    // Both numbers are exact in binary, 1/16 and 15/16, so they come back unchanged from the six
    // decimals the writer prints.
    bind_parse(&key_bindings[BIND_LEFT], "(-0.0625,-0.9375)Joystick1 axis 0");
    bind_parse(&key_bindings[BIND_PAUSE], "(k)F1");
    config_track = util_intern("hill");
    std::string first = write_to_string();
    // Searching for both lines as one piece also checks that name directly follows bike.
    EXPECT_NE(first.find("\nbike=crf250(2009)\nname=x y=z\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nbike_texture=blue\n"), std::string::npos) << first;
    EXPECT_NE(first.find("\nleft_key=(-0.062500,-0.937500)Joystick1 axis 0\n"), std::string::npos);
    // The defaults come back first, so a setting the reader fails to take stays at its default and
    // makes the second text differ from the first.
    first_start_settings();
    read_from_string(first);
    EXPECT_EQ(write_to_string(), first);
}

TEST_F(Cfg, TrackIsWrittenAsTheFolderOfTheChoice) {
    const char *folders[] = {"tracks/flat", "tracks/quarry"};
    const char *names[] = {"Flat", "The Quarry"};
    // The track list is global and is pointed at arrays that live in this function, so it has to
    // be put back before the test returns. For the same reason the checks here are EXPECT and not
    // ASSERT, which would leave early.
    const char **saved_folders = track_folders;
    int32_t saved_count = track_count;
    track_folders = folders;
    track_count = 2;
    track_setting.names = names;
    track_setting.count = 2;
    track_setting.current = 1;
    // Choice 1 is shown as "The Quarry", but the file has to hold its folder, "tracks/quarry".
    std::string text = write_to_string();
    EXPECT_NE(text.find("\ntrack=tracks/quarry\n"), std::string::npos) << text;
    // The folder is kept for start-up to look up; an unknown one is kept too.
    read_from_string("track=tracks/gone\n");
    EXPECT_STREQ(config_track, "tracks/gone");
    // Reading fills config_track and leaves the current choice where it was, even for a folder
    // that is not in the list.
    EXPECT_EQ(track_setting.current, 1);
    track_folders = saved_folders;
    track_count = saved_count;
    track_setting.names = nullptr;
    track_setting.count = 0;
}

TEST_F(Cfg, UnboundBindingIsNotWrittenAndComesBackAsItsDefault) {
    // A null key name, with no axis in its place, is how a binding without any input looks.
    key_bindings[BIND_SKIP].key_name = nullptr;
    std::string text = write_to_string();
    EXPECT_EQ(text.find("skip_key="), std::string::npos);
    // The rewind key is the backslash itself, so the pattern reads: backslash, line end, prev_key.
    // No empty line may stand where an unwritten binding was left out.
    EXPECT_NE(text.find("\nrewind_key=(k)\\\nprev_key"), std::string::npos) << text;
    first_start_settings();
    read_from_string(text);
    // Since the file says nothing about the key, the next start falls back to "/"; leaving a
    // binding empty does not last over a restart.
    EXPECT_STREQ(key_bindings[BIND_SKIP].key_name, "/");
}

TEST_F(Cfg, MissingFileKeepsDefaultsAndGzipIsTriedToo) {
    // 641 is one off the default, so a reader that reset the settings when no file is found would
    // be noticed.
    xres = 641;
    cfg_read();
    EXPECT_EQ(xres, 641);
    // "@config.gz": a gzip member holding "xres=900\n" (stored, no compression).
    const unsigned char gz[] = {0x1f, 0x8b, 8,    0,    0,   0,   0,   0,   0,   3,   0x01,
                                0x09, 0x00, 0xf6, 0xff, 'x', 'r', 'e', 's', '=', '9', '0',
                                '0',  '\n', 0,    0,    0,   0,   9,   0,   0,   0};
    // No plain "config" exists here, which is why the compressed one is reached. The stream is a
    // temporary object and closes at the end of the statement, before cfg_read opens the file.
    std::ofstream(home() / "config.gz", std::ios::binary)
        .write(reinterpret_cast<const char *>(gz), sizeof gz);
    cfg_read();
    EXPECT_EQ(xres, 900);
}

TEST_F(Cfg, FailedWriteKeepsTheOldFileAndSaysSo) {
    // A folder in the file's place cannot be replaced.
    fs::create_directories(config());
    // The result is 1 for a written file and 0 for a failed one; a failure also has to leave what
    // stood at the path as it was.
    EXPECT_EQ(cfg_write(), 0);
    EXPECT_NE(last_message().find("Can't write '@config'"), std::string::npos) << last_message();
    EXPECT_TRUE(fs::is_directory(config()));
    int files = 0;
    for (const auto &e : fs::directory_iterator(home()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 0); // the temporary went too
}

// Children write "@config" over and over, alternating two versions, and are
// killed at random moments: the file is always one version whole.
TEST_F(Cfg, KillDuringTheWriteLeavesOneWholeFile) {
    first_start_settings();
    // The two versions differ in both a number and a text, so a file mixed from them equals
    // neither.
    std::string a = write_to_string();
    xres = 1234;
    widget_text_set(&cfg_name, "Other Rider");
    std::string b = write_to_string();
    first_start_settings();
    // One complete file has to exist before the first kill. Otherwise a child stopped during its
    // very first write would leave no file, and the empty text would match neither version.
    ASSERT_EQ(cfg_write(), 1);
    // A fixed seed repeats the same series of delays in each run, though the point that a child
    // has reached still varies.
    std::srand(7);
    for (int round = 0; round < 12; round++) {
        pid_t pid = fork();
        // The child never leaves this loop, so it cannot return into the test runner; SIGKILL from
        // the parent is what ends it.
        if (pid == 0) {
            for (int i = 0;; i++) {
                // Even passes write version a, odd ones change it to version b, so successive
                // writes differ.
                first_start_settings();
                if (i % 2) {
                    xres = 1234;
                    widget_text_set(&cfg_name, "Other Rider");
                }
                cfg_write();
            }
        }
        ASSERT_GT(pid, 0);
        // The wait runs from 2000 to 21999 microseconds, about 2 to 22 ms, so kills can fall at
        // different stages of a write.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + std::rand() % 20000));
        kill(pid, SIGKILL);
        int st = 0;
        // Waiting reaps the child and makes sure it is gone before the file is read, so no write
        // can still be going on.
        waitpid(pid, &st, 0);
        std::string got = test_read_file(config().string(), "");
        EXPECT_TRUE(got == a || got == b) << "round " << round << ": " << got.size() << " bytes";
    }
}

TEST_F(Cfg, SetupFileHoldsExactlyItsLinesInOrder) {
    // The expected order of the keys. The array has a fixed size, so one name too many does not
    // compile.
    const char *const keys[CFG_SETUP_KEYS] = {
        "bike",
        "name",
        "number",
        "rider_texture",
        "head_texture",
        "bike_texture",
        "wheel_texture",
        "stability",
        "leveling",
        "roll_damping",
        "roll_limit_angle",
        "roll_limit_factor",
        "steering_damping",
        "steering_strength",
        "max_steering_force",
        "direct_steering",
        "slow_damping_speed",
        "slow_damping_factor",
        "land_damping_falloff",
        "land_damping_factor",
        "arcade",
        "front_brake",
        "rear_brake",
        "stop_wheelies",
        "auto_shift",
        "auto_dab",
        "sticky_dab",
        "reverse_steering",
        "lean_indicator",
        "auto_clutch_rpms",
        "brake_torque",
        "rear_brake_torque",
        "max_dab_speed",
        "front_sprocket_adjustment",
        "rear_sprocket_adjustment",
        "fork_compression_adjustment",
        "fork_rebound_adjustment",
        "fork_spring_rate_adjustment",
        "fork_preload_adjustment",
        "fork_oil_level_adjustment",
        "shock_compression_adjustment",
        "shock_rebound_adjustment",
        "shock_spring_rate_adjustment",
        "shock_preload_adjustment",
        "rider_yspring",
        "rider_ydamping",
        "rider_zspring",
        "rider_zdamping",
        "rider_mass_distribution",
    };
    // stability comes before steering_damping on purpose: it sets the damping as well, and the 12
    // read later has to win.
    read_from_string("bike=crf250\nbike_texture=red\nstability=60\nsteering_damping=12\n"
                     "name=Ann\nstop_wheelies=Front Only\n");
    // The "setups" folder is not there yet, so the write has to make it. The name has a blank, a
    // hyphen and a dot, all of which are allowed.
    ASSERT_EQ(cfg_setup_write_file("race day-1.b"), 1);
    EXPECT_EQ(last_message(), "Setup written");
    std::string text = test_read_file((home() / "setups" / "race day-1.b").string(), "");
    std::vector<std::string> lines = lines_of(text);
    // An ASSERT, because the loop below indexes the lines and would run past the end of a shorter
    // file.
    ASSERT_EQ(lines.size(), size_t(CFG_SETUP_KEYS)) << text;
    for (int32_t i = 0; i < CFG_SETUP_KEYS; i++)
        EXPECT_EQ(lines[i].substr(0, lines[i].find('=')), keys[i]) << i;
    EXPECT_EQ(lines[0], "bike=crf250(2008)");
    EXPECT_EQ(lines[5], "bike_texture=red");
    // Sliders are written with six decimals, so 12 becomes "12.000000".
    EXPECT_EQ(lines[12], "steering_damping=12.000000");
    EXPECT_EQ(lines[23], "stop_wheelies=Front Only");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The file is the setup part of "@config", line for line.
    EXPECT_NE(write_to_string().find(text), std::string::npos);

    // Read back over other settings; keys that are not setup keys are ignored.
    first_start_settings();
    // The added line is a good "@config" line but no setup key, so the width must stay at 640. Its
    // "\r\n" ending must do no harm either.
    std::ofstream(home() / "setups" / "race day-1.b", std::ios::app | std::ios::binary)
        << "xres=5\r\n";
    ASSERT_EQ(cfg_setup_read_file("race day-1.b"), 1);
    EXPECT_EQ(last_message(), "Setup updated");
    EXPECT_EQ(xres, 640);
    EXPECT_STREQ(cfg_name.text, "Ann");
    EXPECT_STREQ(cfg_bike_texture.names[cfg_bike_texture.current], "red");
    EXPECT_EQ(cfg_stability.value, 60.0);
    // In the file stability=60 stands ahead of steering_damping, so the 12 is read after the
    // derived value and is kept. The next check shows that it reached the bike code too.
    EXPECT_EQ(cfg_steering_damping.value, 12.0);
    EXPECT_EQ(setup_values.steering_damping, 12.0);

    EXPECT_EQ(cfg_setup_read_file("nosuch"), 0);
    EXPECT_EQ(last_message(), "Error reading setup");
}

TEST_F(Cfg, SetupNamesAreCheckedBeforeAnyFileIsTouched) {
    struct Case {
        std::string name;
        int ok;
    } const cases[] = {
        {"race day", 1},
        {"a.b-c_D9", 1},
        {std::string(CFG_FILE_NAME_MAX, 'n'), 1},
        {std::string(CFG_FILE_NAME_MAX + 1, 'n'), 0},
        {"", 0},
        {".hidden", 0},
        {"..", 0},
        {"../config", 0},
        {"a/b", 0},
        {"a\\b", 0},
        {"tab\there", 0},
        {"caf\xc3\xa9", 0},
        {"@config", 0},
        {"100%", 0},
    };
    for (const Case &c : cases) {
        // Cleared for each name, so that a message found below belongs to this name and not to the
        // one before.
        con_clear();
        EXPECT_EQ(cfg_file_name_ok(c.name.c_str(), "Setup"), c.ok) << c.name;
        // A good name says nothing and a bad one says why; the message is empty exactly when the
        // result is 1.
        EXPECT_EQ(last_message().empty(), c.ok == 1) << c.name;
        if (!c.ok) {
            // rfind with position 0 looks at the very start of the text alone, so this is a
            // "begins with" test.
            EXPECT_EQ(last_message().rfind("Setup name ", 0), 0u) << last_message();
            EXPECT_EQ(cfg_setup_write_file(c.name.c_str()), 0) << c.name;
            EXPECT_EQ(cfg_setup_read_file(c.name.c_str()), 0) << c.name;
        }
    }
    // No good name was written to disk here, so not even the folder may exist. The second check
    // covers "../config", which from inside "setups" would lead to the settings file.
    EXPECT_FALSE(fs::exists(home() / "setups"));
    EXPECT_FALSE(fs::exists(home() / "config"));
}

TEST_F(Cfg, PresetsAndTheirTitles) {
    const CfgPreset all[] = {CFG_PRESET_COMPATIBILITY, CFG_PRESET_HIGH_FPS, CFG_PRESET_NORMAL,
                             CFG_PRESET_HIGH_DETAIL};
    const char *const titles[] = {"Current Settings: Compatibility", "Current Settings: High FPS",
                                  "Current Settings: Normal", "Current Settings: High Detail"};
    // cfg_preset_current finds the preset from the values of the settings, so this also proves
    // that no two presets look alike.
    for (int i = 0; i < 4; i++) {
        cfg_preset_apply(all[i]);
        EXPECT_EQ(cfg_preset_current(), all[i]);
        EXPECT_STREQ(cfg_preset_title(all[i]), titles[i]);
    }
    cfg_preset_apply(CFG_PRESET_HIGH_FPS);
    EXPECT_EQ(cfg_roost_density.value, 0.0);
    EXPECT_EQ(cfg_use_shader.current, 0);
    EXPECT_EQ(cfg_render_texture.current, CFG_RENDER_DIRECT);
    // High FPS has a density of 0. Moving this one slider to 10 is enough to match no preset any
    // more.
    cfg_roost_density.value = 10;
    EXPECT_EQ(cfg_preset_current(), CFG_PRESET_CUSTOM);
    EXPECT_STREQ(cfg_preset_title(CFG_PRESET_CUSTOM), "Current Settings: Custom");
}

TEST_F(Cfg, DerivedValues) {
    struct Case {
        double model_detail;
        // With x = 2 - detail / 50, the scales fit x cubed below 50 and x itself above: 25 gives
        // 1.5 cubed = 3.375, and 75 gives 0.5. The bias is 0 from 50 upwards and is 50 at both 10
        // and 0, so it stops growing.
        float scale, bias;
    } const cases[] = {
        {50, 1.0f, 0.0f},    {25, 3.375f, 12.5f}, {75, 0.5f, 0.0f},
        {10, 5.832f, 50.0f}, {0, 8.0f, 50.0f},    {100, 0.0f, 0.0f},
    };
    for (const Case &c : cases) {
        cfg_model_detail.value = c.model_detail;
        cfg_derive();
        EXPECT_NEAR(model_lod_scale, c.scale, 1e-5) << c.model_detail;
        EXPECT_NEAR(model_lod_bias, c.bias, 1e-5) << c.model_detail;
    }
    cfg_ground_detail.value = 70;
    cfg_ground_texture_detail.value = 9;
    cfg_ground_texture_dim.current = 5;
    cfg_model_texture_detail.value = 0;
    cfg_roost_density.value = 250;
    cfg_derive();
    EXPECT_FLOAT_EQ(ground_lod_threshold, 0.125f / 70.0f);
    // The texture sliders run against the values derived from them, as 10 minus the slider would:
    // 9 gives a reduction of 1, and a model detail of 0 gives 10 below.
    EXPECT_EQ(ground_texture_reduction, 1);
    EXPECT_EQ(ground_texture_size, 1024);
    EXPECT_EQ(texture_detail, 10);
    EXPECT_EQ(roost_frequency, 250);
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
        // Null means that the name is not an old one. That includes names already current and
        // names in another letter case.
        const char *got = cfg_bike_alias(c[0]);
        if (c[1])
            EXPECT_STREQ(got, c[1]) << c[0];
        else
            EXPECT_EQ(got, nullptr) << c[0];
    }
    EXPECT_EQ(cfg_bike_alias(nullptr), nullptr);
}

TEST(CfgTable, KeysAreUniqueAndEveryBindingIsListed) {
    std::vector<std::string> keys;
    int32_t bindings = 0, setup = 0;
    for (int32_t r = 0; r < cfg_setting_count; r++) {
        const CfgSetting &s = cfg_settings[r];
        // Binding rows take their key from the binding itself; the other rows carry it in the
        // table.
        std::string key = s.kind == CFG_BINDING ? s.binding->config_key : s.key;
        for (const std::string &k : keys)
            EXPECT_NE(k, key);
        keys.push_back(key);
        if (s.kind == CFG_BINDING) {
            // The n-th binding row must point at the n-th entry of key_bindings. Together with the
            // count below, this proves that each binding is listed once and in order.
            EXPECT_EQ(s.binding, &key_bindings[bindings]);
            bindings++;
        }
        // setup marks the rows that also go into setup files. The sum has to equal CFG_SETUP_KEYS,
        // the length of the key list in the setup file test.
        setup += s.setup;
    }
    EXPECT_EQ(bindings, BIND_COUNT);
    EXPECT_EQ(setup, CFG_SETUP_KEYS);
}

} // namespace
