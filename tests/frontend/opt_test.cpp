// Command-line options: the word patterns of the option table, the number
// readers and their clamps, and every failure with its standard-error text.
#include "frontend/opt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs the option parser on short word lists and checks the status, the settings and the error
// text that come back. Most tests go through one helper, which fills in the defaults before it
// parses, so a setting that no option touched still shows its default. Failures and clamps are
// tables of rows run in a loop. The last test drives the word matcher directly on a cursor, where
// each call depends on what the calls before it consumed.
struct Parsed {
    OptStatus status;
    OptValues v;
    std::string err;
};

// The vector of pointers is gone once this returns, but the tests pass string literals, which live
// for the whole run, so text pointers kept in the result stay valid.
Parsed parse(std::vector<const char *> words) {
    Parsed p;
    opt_defaults(&p.v);
    p.status = opt_parse(static_cast<int32_t>(words.size()), words.data(), &p.v, &p.err);
    return p;
}

struct FailCase {
    std::vector<const char *> words;
    const char *err;
};

TEST(Opt, FailuresPrintTheirLineAndStop) {
    // The expected text is compared whole, so a second message would fail a row too. In the last
    // row --nosound is accepted and "z" then stops the parse with one line. "1,2" fails because
    // --chase-center needs three numbers.
    const FailCase cases[] = {
        {{"--fugly=1"}, "bad option '--fugly=1'\n"},
        {{"-x"}, "bad option '-x'\n"},
        {{"a.qvdemo", "b.qvdemo"}, "Too many files!\n"},
        {{"--texture-detail", "x"}, "Bad arg for --texture-detail\n"},
        {{"--texture-detail"}, "Bad arg for --texture-detail\n"},
        {{"--ground-texture-detail=y"}, "Bad arg for --ground-texture-detail\n"},
        {{"--roostfrequency", ""}, "Bad arg for --roostfrequency\n"},
        {{"--erode", "e"}, "Bad arg for --erode\n"},
        {{"--detail", "nan"}, "Bad arg for --detail\n"},
        {{"--max-detail-distance"}, "Bad arg for --max-detail-distance\n"},
        {{"--lod-scale", "big"}, "Bad arg for --lod-scale\n"},
        {{"--lod-bias", "-"}, "Bad arg for --lod-bias\n"},
        {{"--lock-fps", "inf"}, "Bad arg for --lock-fps\n"},
        {{"--fake-lag", "?"}, "Bad arg for --fake-lag\n"},
        {{"--fake-loss", "many"}, "Bad arg for --fake-loss\n"},
        {{"--chase-center", "1,2"}, "Bad arg for --chase-center\n"},
        {{"--chase-center"}, "Bad arg for --chase-center\n"},
        {{"--nosound", "--lock-fps", "z", "--fugly"}, "Bad arg for --lock-fps\n"},
    };
    for (const FailCase &c : cases) {
        Parsed p = parse(c.words);
        // The first word labels the row in a failure report, and EXPECT lets the remaining rows
        // run.
        EXPECT_EQ(p.status, OPT_FAIL) << c.words[0];
        EXPECT_EQ(p.err, c.err) << c.words[0];
    }
}

TEST(Opt, BothValueFormsAndDefaults) {
    Parsed p = parse({"--width=1024", "--height", "768"});
    ASSERT_EQ(p.status, OPT_RUN);
    EXPECT_EQ(p.v.xres, 1024);
    EXPECT_EQ(p.v.yres, 768);
    EXPECT_TRUE(p.err.empty());
    // With no words the count is 0 and data() may be null, so the values below come from the
    // defaults alone.
    Parsed d = parse({});
    EXPECT_EQ(d.v.xres, 640);
    EXPECT_EQ(d.v.depth, 16);
    EXPECT_EQ(d.v.draw_ping, 1);
    EXPECT_EQ(d.v.roost_frequency, 1000);
    EXPECT_FLOAT_EQ(d.v.chase_center[1], 2.52f);
    EXPECT_EQ(d.v.show_pause_banner, 1);
    EXPECT_EQ(d.v.show_hud, 1);
}

TEST(Opt, DoubleDashEndsOptions) {
    // "-- --track": --track is the file argument.
    Parsed a = parse({"--", "--track"});
    ASSERT_EQ(a.status, OPT_RUN);
    EXPECT_STREQ(a.v.demo_file, "--track");
    EXPECT_EQ(a.v.track, nullptr);
    // "--track --": the folder is called "--".
    Parsed b = parse({"--track", "--"});
    ASSERT_EQ(b.status, OPT_RUN);
    EXPECT_STREQ(b.v.track, "--");
    EXPECT_EQ(b.v.demo_file, nullptr);
    // "--" as the last word ends the options and names no file.
    Parsed c = parse({"--nosound", "--"});
    ASSERT_EQ(c.status, OPT_RUN);
    EXPECT_EQ(c.v.nosound, 1);
    EXPECT_EQ(c.v.demo_file, nullptr);
    // After "--" even a flag is a file name, and a second one is too many.
    Parsed d = parse({"--", "--fugly", "x"});
    EXPECT_EQ(d.status, OPT_FAIL);
    EXPECT_EQ(d.err, "Too many files!\n");
    // Still 0, which shows that --fugly was taken as the first file name and not as a flag; "x" is
    // then the second file.
    EXPECT_EQ(d.v.fugly_mode, 0);
}

// A row lists all seven values, not just the one its option sets, so an option that disturbs
// another setting fails as well.
struct ClampCase {
    std::vector<const char *> words;
    int32_t texture_detail, ground_reduction, roost, fake_loss;
    float fake_lag, lod_scale, erode;
};

TEST(Opt, ValuesAreClamped) {
    // --texture-detail moves the ground reduction along with it (9 gives 4 and 4), while
    // --ground-texture-detail leaves the first value at 1. --fake-lag is given in thousandths: 250
    // becomes 0.25, and 5000 would be 5.0 but is held at 1.0. "0.5x" is read as 0.5, since text
    // after a leading number is accepted.
    const ClampCase cases[] = {
        {{"--texture-detail", "9"}, 4, 4, 1000, 0, 0.0f, 1.0f, 0.0f},
        {{"--texture-detail=-3"}, 0, 0, 1000, 0, 0.0f, 1.0f, 0.0f},
        {{"--ground-texture-detail", "3"}, 1, 3, 1000, 0, 0.0f, 1.0f, 0.0f},
        {{"--roostfrequency", "5000"}, 1, 1, 1000, 0, 0.0f, 1.0f, 0.0f},
        {{"--roostfrequency", "-1"}, 1, 1, 0, 0, 0.0f, 1.0f, 0.0f},
        {{"--fake-lag", "250"}, 1, 1, 1000, 0, 0.25f, 1.0f, 0.0f},
        {{"--fake-lag", "5000"}, 1, 1, 1000, 0, 1.0f, 1.0f, 0.0f},
        {{"--fake-lag", "-5"}, 1, 1, 1000, 0, 0.0f, 1.0f, 0.0f},
        {{"--fake-loss", "150"}, 1, 1, 1000, 100, 0.0f, 1.0f, 0.0f},
        {{"--lod-scale", "0"}, 1, 1, 1000, 0, 0.0f, 0.000001f, 0.0f},
        {{"--lod-scale", "1e9"}, 1, 1, 1000, 0, 0.0f, 1000000.0f, 0.0f},
        {{"--erode", "2.5"}, 1, 1, 1000, 0, 0.0f, 1.0f, 1.0f},
        {{"--erode", "0.5x"}, 1, 1, 1000, 0, 0.0f, 1.0f, 0.5f},
    };
    for (const ClampCase &c : cases) {
        Parsed p = parse(c.words);
        // ASSERT ends the test at the first row that does not parse, because the values after a
        // failed parse would say nothing about clamping.
        ASSERT_EQ(p.status, OPT_RUN) << c.words[0] << " " << p.err;
        EXPECT_EQ(p.v.texture_detail, c.texture_detail) << c.words[0];
        EXPECT_EQ(p.v.ground_texture_reduction, c.ground_reduction) << c.words[0];
        EXPECT_EQ(p.v.roost_frequency, c.roost) << c.words[0];
        EXPECT_EQ(p.v.fake_loss, c.fake_loss) << c.words[0];
        EXPECT_FLOAT_EQ(p.v.fake_lag, c.fake_lag) << c.words[0];
        EXPECT_FLOAT_EQ(p.v.model_lod_scale, c.lod_scale) << c.words[0];
        EXPECT_FLOAT_EQ(p.v.erode, c.erode) << c.words[0];
    }
}

TEST(Opt, FlagsAndTexts) {
    Parsed p = parse({"--fugly",
                      "--nosound",
                      "--novertexarrays",
                      "--learn",
                      "--nommx",
                      "--super-debug",
                      "--practice",
                      "--warp",
                      "--record-video",
                      "--editor",
                      "--hidden-pause",
                      "--hidden-hud",
                      "--accurate-skip",
                      "--glfinish",
                      "--print-orientation",
                      "--connect",
                      "quorvel:host:19800",
                      "--password",
                      "pw",
                      "--track=hill",
                      "--record-audio",
                      "out.raw",
                      "--lock-fps",
                      "30",
                      "--detail",
                      "0.5",
                      "--lod-bias",
                      "-2",
                      "--chase-center",
                      "1,2.5,-3",
                      "demo.qvdemo"});
    ASSERT_EQ(p.status, OPT_RUN) << p.err;
    const OptValues &v = p.v;
    // Each of the four flags has to contribute 1 to reach the sum; the sums below work the same
    // way.
    EXPECT_EQ(v.fugly_mode + v.nosound + v.no_vertex_arrays + v.learn_lines, 4);
    EXPECT_EQ(v.mmx_available, 0);
    // Set because MMX counted as available before --nommx cleared it; the second half of this test
    // covers the other case.
    EXPECT_EQ(v.ignoring_mmx, 1);
    EXPECT_EQ(v.verbosity, 2);
    EXPECT_EQ(v.practice_mode + v.warp + v.record_video + v.editor_enabled, 4);
    // These two start at 1, so the --hidden options have to clear them.
    EXPECT_EQ(v.show_pause_banner + v.show_hud, 0);
    EXPECT_EQ(v.accurate_skip + v.glfinish + v.print_orientation, 3);
    // The leading "quorvel:" is dropped, while the colon before the port stays.
    EXPECT_STREQ(v.connect_host, "host:19800");
    EXPECT_STREQ(v.server_password, "pw");
    EXPECT_STREQ(v.track, "hill");
    EXPECT_STREQ(v.record_audio, "out.raw");
    EXPECT_FLOAT_EQ(v.lock_fps, 30.0f);
    EXPECT_FLOAT_EQ(v.ground_lod_threshold, 0.5f);
    // The word after a value option is its value even when it starts with a dash.
    EXPECT_FLOAT_EQ(v.model_lod_bias, -2.0f);
    EXPECT_FLOAT_EQ(v.chase_center[0], 1.0f);
    EXPECT_FLOAT_EQ(v.chase_center[1], 2.5f);
    EXPECT_FLOAT_EQ(v.chase_center[2], -3.0f);
    EXPECT_STREQ(v.demo_file, "demo.qvdemo");
    // "--nolearn" after "--learn" wins; "--debug" sets 1; no MMX: nothing to ignore.
    OptValues w;
    opt_defaults(&w);
    // Has to come after opt_defaults, which would overwrite it, and before the parse that reads
    // it.
    w.mmx_available = 0;
    std::string err;
    const char *words[] = {"--learn", "--nolearn", "--debug", "--nommx"};
    ASSERT_EQ(opt_parse(4, words, &w, &err), OPT_RUN);
    EXPECT_EQ(w.learn_lines, 0);
    EXPECT_EQ(w.verbosity, 1);
    EXPECT_EQ(w.ignoring_mmx, 0);
}

// A negative number stops the parse here, whereas a word that is no number, such as "x", is passed
// over and leaves the rotation at 0.
TEST(Opt, NegativeLineupRotationIsABadValue) {
    Parsed p = parse({"--rotate-lineup", "-1"});
    EXPECT_EQ(p.status, OPT_FAIL) << p.err;
    EXPECT_NE(p.err.find("Bad arg for --rotate-lineup"), std::string::npos) << p.err;
    Parsed q = parse({"--rotate-lineup", "3"});
    EXPECT_EQ(q.status, OPT_RUN) << q.err;
    EXPECT_EQ(q.v.rotate_lineup, 3);
}

TEST(Opt, OptionsWithoutMessages) {
    // Values that do not parse leave the setting; a missing last value too.
    Parsed p = parse({"--width", "wide", "--height=", "--rotate-lineup", "x", "--depth", "abc",
                      "--draw-fps", "7", "--draw-time=1", "--draw-ping", "0", "--draw-render-stats",
                      "2", "--rotate-lineup"});
    ASSERT_EQ(p.status, OPT_RUN) << p.err;
    EXPECT_EQ(p.v.xres, 640);
    EXPECT_EQ(p.v.yres, 480);
    EXPECT_EQ(p.v.rotate_lineup, 0);
    EXPECT_EQ(p.v.depth, 0); // atoi of a word that is no number
    EXPECT_EQ(p.v.draw_fps, 7);
    EXPECT_EQ(p.v.draw_time, 1);
    EXPECT_EQ(p.v.draw_ping, 0);
    EXPECT_EQ(p.v.render_stats_shown, 2);
    // Each row is a single option with its value missing. These go on without a message, unlike
    // --texture-detail or --lock-fps, which fail.
    const char *last_words[][1] = {{"--width"},    {"--height"},       {"--depth"},
                                   {"--draw-fps"}, {"--connect"},      {"--track"},
                                   {"--password"}, {"--record-audio"}, {"--bikes"}};
    for (auto &w : last_words) {
        Parsed q = parse({w[0]});
        EXPECT_EQ(q.status, OPT_RUN) << w[0];
        EXPECT_TRUE(q.err.empty()) << w[0];
        // A missing value keeps the default 16, while "--depth abc" above gives 0.
        EXPECT_EQ(q.v.depth, 16);
        EXPECT_EQ(q.v.connect_host, nullptr);
        EXPECT_EQ(q.v.track, nullptr);
        EXPECT_EQ(q.v.record_audio, nullptr);
    }
    Parsed b = parse({"--bikes", "3", "--fugly"});
    EXPECT_EQ(b.status, OPT_RUN);
    // Text in err does not by itself mean failure: the status is still OPT_RUN. The "3" is
    // consumed as the value, and --fugly after it still takes effect.
    EXPECT_EQ(b.err, "--bikes doesn't do anything anymore\n");
    EXPECT_EQ(b.v.fugly_mode, 1);
}

TEST(Opt, OpenHomeEndsAtOnce) {
    // The words after --open-home would fail if they were read: --bogus is no option, and "x" and
    // "y" are two files.
    Parsed p = parse({"--nosound", "--open-home", "--bogus", "x", "y"});
    EXPECT_EQ(p.status, OPT_OPEN_HOME);
    EXPECT_TRUE(p.err.empty());
}

TEST(Opt, MatchRules) {
    const char *words[] = {"--a=1", "--a", "--", "--a"};
    // The cursor starts with four words. "--a=1" uses one, "--a --" uses two, and the last "--a"
    // uses one, so remaining goes 4, 3, 1, 0.
    ArgCursor c{4, words, 0};
    const char *value = nullptr;
    EXPECT_EQ(opt_match(&c, "--a", nullptr), 0); // a flag never matches "name=..."
    // Matches the same word again, so the failed flag match before it did not move the cursor.
    EXPECT_EQ(opt_match(&c, "--a", &value), 1);
    EXPECT_STREQ(value, "1");
    EXPECT_EQ(opt_match(&c, "--a", &value), 1); // "--a --": the value is "--"
    EXPECT_STREQ(value, "--");
    EXPECT_EQ(c.remaining, 1);
    EXPECT_EQ(opt_match(&c, "--a", &value), 1); // last word: no value
    // The value was "--" from the match before, so null here shows that a missing value is written
    // out and not left stale.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(c.remaining, 0);
    EXPECT_EQ(opt_match(&c, "--a", &value), 0);

    const char *w2[] = {"--", "--a"};
    ArgCursor d{2, w2, 0};
    EXPECT_EQ(opt_match(&d, "--", nullptr), 1); // flags do not treat "--" specially
    // A fresh cursor over the same words, because matching changes the cursor's state.
    ArgCursor e{2, w2, 0};
    EXPECT_EQ(opt_match(&e, "--b", &value), 0);
    // Looking for a value option at "--" ends the options even though --b itself was not found.
    // After that --a matches neither as a flag nor with a value.
    EXPECT_EQ(e.options_ended, 1);
    EXPECT_EQ(opt_match(&e, "--a", nullptr), 0);
    EXPECT_EQ(opt_match(&e, "--a", &value), 0);
}

} // namespace
