// Tests of the texture manager: name rules, detail reduction and widening,
// border colour, ".seq" reading and frame sequence, and generation purges,
// first without a GL context, then uploads checked through the GL queries
// under a real (Xvfb) context, skipped when no display can be opened.
#include "assets/tex.h"

#include "assets/con.h"
#include "assets/font.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/img.h"
#include "kobl/kobl.h"
#include "tests/assets/img_fixture.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using imgfix::Bytes;

// SDL's video start-up connects to D-Bus, whose library keeps a buffer
// until the process ends; that is not a leak of ours.
extern "C" const char *__lsan_default_suppressions() {
    // The leak checker finds this hook by its unmangled C name. The text holds one suppression per
    // line, matched against the names in the allocation's stack.
    return "leak:libdbus-1.so\n";
}

namespace {

std::string dir() {
    // The initialiser runs once, on the first call, and points the log into the scratch directory.
    // The tests reach it through the put helpers or gl_window before they load anything.
    static const std::string d = [] {
        std::string s = imgfix::scratch_dir("tex");
        setenv("KOBL_LOGFILE", (s + "/log.txt").c_str(), 1);
        fs_reset();
        return s;
    }();
    return d;
}

// A failed write is reported but does not stop the test; the path is returned either way.
std::string put(const std::string &name, const Bytes &data) {
    std::string path = dir() + "/" + name;
    EXPECT_TRUE(imgfix::write_file(path, data));
    return path;
}

std::string put_text(const std::string &name, const std::string &text) {
    return put(name, Bytes(text.begin(), text.end()));
}

// A binary PPM whose pixel (x, y) is (x, y, tag) (low bytes).
std::string put_ppm(const std::string &name, int w, int h, uint8_t tag) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes b(head.begin(), head.end());
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The cast wraps at 256, so in a 300-pixel-wide image column 299 is stored as 43.
            b.push_back(uint8_t(x));
            b.push_back(uint8_t(y));
            b.push_back(tag);
        }
    return put(name, b);
}

// A V7 body of one colour (the first pixel carries it, the rest predict it).
std::string v7_body(int w, int h, const uint8_t rgba[4]) {
    Bytes px;
    for (int i = 0; i < w * h; i++)
        px.insert(px.end(), rgba, rgba + 4);
    Bytes enc = imgfix::v67_encode(px, w, h, 4);
    return std::string(enc.begin() + 2, enc.end()); // without the "V7" word
}

std::string last_message() {
    // con_line counts back from the newest line: 1 is the last message, 3 the one two before it.
    return con_line(1);
}

// Counts the message lines added since a mark taken with message_next.
int32_t messages_since(int32_t mark) {
    // message_next is a ring index and may have wrapped below the mark. With the mark on the last
    // slot and message_next at 1, adding the ring size gives 2. A whole ring of new lines would
    // read as 0, so keep the marked stretch short.
    return (message_next - mark + CON_RING_LINES) % CON_RING_LINES;
}

// Consumes the leading format word first, because tex_anim_read expects the stream to stand just
// after it. Returns null for a wrong word or a rejected body; otherwise the caller frees the
// result with tex_anim_free. The stream is closed by then, so the animation must not depend on it.
TextureAnim *read_seq(const std::string &text) {
    Stream *s = fs_open_memory(text.data(), text.size(), 0);
    char word[16];
    if (fs_scanf(s, "%15s", word) != 1 || std::strcmp(word, "ANIM1")) {
        fs_fclose(s);
        return nullptr;
    }
    TextureAnim *a = tex_anim_read(s);
    fs_fclose(s);
    return a;
}

} // namespace

// ---- without a context ----

TEST(TexNames, RepeatFlagsFromTheName) {
    // The marker counts only with its hyphen before it and a dot after it, in lower case, but
    // anywhere in the path: a directory named "dir-repeat.d" sets it too. Horizontal and vertical
    // markers in one name add up to both directions.
    struct Case {
        const char *name;
        TexRepeat expect;
    } cases[] = {
        {"rock.png", TEX_CLAMP},
        {"grass-repeat.png", TEX_REPEAT_ST},
        {"fence-hrepeat.ppm", TEX_REPEAT_S},
        {"pole-vrepeat.png", TEX_REPEAT_T},
        {"x-hrepeat.-vrepeat.png", TEX_REPEAT_ST},
        {"grass-repeat", TEX_CLAMP},
        {"grassrepeat.png", TEX_CLAMP},
        {"dir-repeat.d/a.png", TEX_REPEAT_ST},
        {"GRASS-REPEAT.PNG", TEX_CLAMP},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tex_name_repeat(c.name), c.expect) << c.name;
}

// Expected colours are an index from 0 to 7 divided by 7, the index being the channel * 7 / 255
// rounded down: 100 gives 2, 200 gives 5, 36 gives 0 and 128 gives 3. Ties go to the lowest index,
// compared by blue, then red, then green.
TEST(TexBorder, MostCommonQuantisedEdgeColour) {
    struct Px {
        uint8_t r, g, b;
    };
    struct Case {
        const char *what;
        int w, h;
        std::vector<Px> pixels;
        float expect[3];
    } cases[] = {
        {"red edge",
         3,
         3,
         {{255, 0, 0},
          {255, 0, 0},
          {255, 0, 0},
          {255, 0, 0},
          {0, 0, 255},
          {255, 0, 0},
          {255, 0, 0},
          {255, 0, 0},
          {255, 0, 0}},
         {1, 0, 0}},
        {"quantised", 1, 1, {{100, 200, 36}}, {2 / 7.f, 5 / 7.f, 0}},
        // Two colours, equal counts: the lower blue index wins over the lower red.
        {"tie blue first", 2, 1, {{0, 0, 255}, {255, 0, 0}}, {1, 0, 0}},
        // Equal blue: the lower red index wins.
        {"tie red next", 2, 1, {{255, 0, 0}, {0, 255, 0}}, {0, 1, 0}},
        // Equal blue and red: the lower green index wins.
        {"tie green last", 2, 1, {{0, 255, 0}, {0, 128, 0}}, {0, 3 / 7.f, 0}},
        // Corners count twice: a 2 x 2 of four colours, each counted twice; the tie rules decide.
        {"corners", 2, 2, {{0, 0, 255}, {0, 255, 255}, {255, 255, 0}, {255, 0, 255}}, {1, 1, 0}},
        // Interior pixels do not count.
        {"interior ignored",
         3,
         3,
         {{0, 0, 0},
          {0, 0, 0},
          {0, 0, 0},
          {0, 0, 0},
          {255, 255, 255},
          {0, 0, 0},
          {0, 0, 0},
          {0, 0, 0},
          {0, 0, 0}},
         {0, 0, 0}},
    };
    for (const Case &c : cases) {
        Bytes level;
        // Flattens the pixels to tightly packed RGB, three bytes each with no row padding.
        for (const Px &p : c.pixels)
            level.insert(level.end(), {p.r, p.g, p.b});
        // The start value -1 is outside the colour range, so a channel the function leaves
        // unwritten fails its check.
        float out[4] = {-1, -1, -1, -1};
        tex_border_colour(level.data(), c.w, c.h, out);
        EXPECT_FLOAT_EQ(out[0], c.expect[0]) << c.what;
        EXPECT_FLOAT_EQ(out[1], c.expect[1]) << c.what;
        EXPECT_FLOAT_EQ(out[2], c.expect[2]) << c.what;
        EXPECT_FLOAT_EQ(out[3], 0.0f) << c.what;
    }
}

// Works out the expected result independently: first the level where halving stops, then a
// nearest-pixel stretch to powers of two. The level bytes and the sides are then compared with
// what tex_reduce_image returns.
TEST(TexReduce, DetailAndWideningTable) {
    struct Case {
        int32_t w, h, detail;
        int32_t expect_w, expect_h;
    } cases[] = {
        {512, 256, 0, 512, 256}, {512, 256, 1, 256, 128}, {512, 256, 2, 256, 128},
        {256, 256, 2, 128, 128}, {128, 128, 3, 128, 128}, {1024, 1024, 4, 128, 128},
        {300, 200, 0, 512, 256}, {300, 200, 1, 256, 128}, {200, 300, 1, 128, 256},
        {1, 1, 2, 1, 1},         {3, 5, 0, 4, 8},         {129, 130, 1, 64, 128},
    };
    for (const Case &c : cases) {
        // An odd sum of the sides selects four channels. In this table that is the 129 x 130 row;
        // the others run with three.
        int depth = (c.w + c.h) % 2 ? 4 : 3;
        size_t bytes = img_chain_bytes(c.w, c.h, depth);
        // The chain must come from malloc: tex_reduce_image takes it over, and the test frees only
        // the pointer it returns.
        uint8_t *chain = static_cast<uint8_t *>(std::malloc(bytes));
        // The smaller levels are filled with pattern bytes instead of averages of the larger ones,
        // so a level that was rebuilt can be told from one that was kept.
        for (size_t i = 0; i < bytes; i++)
            chain[i] = uint8_t(imgfix::pattern(uint32_t(i), 8));
        // The level the reduction should stop at, and its sides.
        const uint8_t *level = chain;
        int32_t lw = c.w, lh = c.h;
        // Both sides must exceed 128 for another halving. 512 x 256 at detail 2 stops at 256 x 128
        // after one step, and 1024 x 1024 at detail 4 stops at 128 x 128 after three.
        for (int32_t k = 0; k < c.detail && lw > 128 && lh > 128; k++) {
            level += size_t(lw) * lh * depth;
            lw = std::max(1, lw / 2);
            lh = std::max(1, lh / 2);
        }
        Bytes expect;
        for (int32_t y = 0; y < c.expect_h; y++)
            for (int32_t x = 0; x < c.expect_w; x++) {
                // Takes the nearest source pixel, rounded down: stretching 300 columns to 512 maps
                // column 511 to 511 * 300 / 512 = 299. When the sides are powers of two already,
                // this is a plain copy of the level.
                const uint8_t *p =
                    level +
                    (size_t(y * lh / c.expect_h) * lw + size_t(x * lw / c.expect_w)) * depth;
                expect.insert(expect.end(), p, p + depth);
            }
        // n & (n - 1) is zero just for powers of two. 129 x 130 at detail 1 becomes 64 x 65, and
        // the 65 alone makes it widen to 64 x 128.
        bool widened = (lw & (lw - 1)) || (lh & (lh - 1));
        // Copied before the call, because the chain belongs to tex_reduce_image afterwards and may
        // be changed or freed.
        Bytes tail(level, level + img_chain_bytes(lw, lh, depth));
        int32_t w = c.w, h = c.h;
        uint8_t *out = tex_reduce_image(chain, &w, &h, depth, c.detail);
        EXPECT_EQ(w, c.expect_w) << c.w << "x" << c.h << " detail " << c.detail;
        EXPECT_EQ(h, c.expect_h) << c.w << "x" << c.h << " detail " << c.detail;
        // With wrong sides the buffer could be smaller than expected, so its bytes are read only
        // when both sides match.
        if (w == c.expect_w && h == c.expect_h) {
            EXPECT_EQ(Bytes(out, out + expect.size()), expect)
                << c.w << "x" << c.h << " detail " << c.detail;
            Bytes whole(out, out + img_chain_bytes(w, h, depth));
            if (widened) {
                // Building the levels again from the returned top level must change nothing, which
                // shows that the smaller ones were derived from the widened image and not left
                // over from the old chain.
                Bytes rebuilt = whole;
                img_build_mips(rebuilt.data(), w, h, depth, IMG_MIP_PLAIN);
                EXPECT_EQ(rebuilt, whole) << "widened levels are built";
            } else {
                EXPECT_EQ(whole, tail) << "the remaining levels are kept";
            }
        }
        std::free(out);
    }
}

TEST(TexImages, NameRulesCaseAndBang) {
    std::string a = put_ppm("Mixed.ppm", 4, 2, 7);
    uint8_t *p1, *p2, *p3;
    int32_t w, h;
    ASSERT_TRUE(tex_load_image(a.c_str(), &p1, &w, &h));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // RGBA with alpha 255, every level.
    EXPECT_EQ(Bytes(p1, p1 + 8), (Bytes{0, 0, 7, 255, 1, 0, 7, 255}));
    // The last byte of the chain is the alpha of its 1 x 1 level, so the widening to RGBA reached
    // the smallest level as well.
    EXPECT_EQ(p1[img_chain_bytes(4, 2, 4) - 1], 255);
    // The lookup goes by pixel pointer and yields the path of the first load.
    EXPECT_STREQ(tex_image_name_of(p1), a.c_str());

    // The upper-case path differs from the cached one only in letter case, so the request gets the
    // same pixels back, with one warning.
    std::string upper = dir() + "/MIXED.PPM";
    int32_t mark = message_next;
    ASSERT_TRUE(tex_load_image(upper.c_str(), &p2, &w, &h));
    EXPECT_EQ(p2, p1);
    EXPECT_EQ(messages_since(mark), 1);
    // Console lines hold at most CON_LINE_SIZE - 1 characters, and the scratch path can push a
    // message past that, so the expected text is cut at the same place.
    EXPECT_EQ(last_message(),
              ("Warning: case mismatch on '" + upper + "'").substr(0, CON_LINE_SIZE - 1));

    mark = message_next;
    // The leading "!" is not part of the name used for the lookup: the cached image comes back
    // without a case warning.
    ASSERT_TRUE(tex_load_image(("!" + a).c_str(), &p3, &w, &h));
    EXPECT_EQ(p3, p1);
    EXPECT_EQ(messages_since(mark), 0);

    // Failures are not cached and say nothing without verbosity.
    mark = message_next;
    EXPECT_FALSE(tex_load_image((dir() + "/none.ppm").c_str(), &p3, &w, &h));
    EXPECT_EQ(messages_since(mark), 0);
    tex_verbosity = 1;
    EXPECT_FALSE(tex_load_image((dir() + "/none.ppm").c_str(), &p3, &w, &h));
    tex_verbosity = 0;
    EXPECT_EQ(last_message(),
              ("Can't open texture \"" + dir() + "/none.ppm\"").substr(0, CON_LINE_SIZE - 1));
    // Creating the file under the name that just failed shows that the failure was not remembered.
    put_ppm("none.ppm", 2, 2, 1);
    EXPECT_TRUE(tex_load_image((dir() + "/none.ppm").c_str(), &p3, &w, &h));
}

// A leading "!" asks for the full size whatever texture_detail says. Since both spellings share
// one cache entry, whichever comes first fixes the size: big stays 512 wide and big2 stays 256
// wide.
TEST(TexImages, FirstLoadDecidesTheDetail) {
    texture_detail = 1;
    std::string big = put_ppm("big.ppm", 512, 256, 3);
    std::string big2 = put_ppm("big2.ppm", 512, 256, 4);
    uint8_t *p;
    int32_t w, h;
    ASSERT_TRUE(tex_load_image(("!" + big).c_str(), &p, &w, &h));
    EXPECT_EQ(w, 512);
    ASSERT_TRUE(tex_load_image(big.c_str(), &p, &w, &h));
    EXPECT_EQ(w, 512);
    ASSERT_TRUE(tex_load_image(big2.c_str(), &p, &w, &h));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    ASSERT_TRUE(tex_load_image(("!" + big2).c_str(), &p, &w, &h));
    EXPECT_EQ(w, 256);
    // texture_detail is global, so it goes back to 0 for the tests that follow.
    texture_detail = 0;
}

TEST(TexImages, FormatsByFirstWordThenPng) {
    const uint8_t c[4] = {9, 8, 7, 6};
    std::string v7 = put_text("img.v7", "V7" + v7_body(2, 2, c));
    uint8_t *p;
    int32_t w, h;
    ASSERT_TRUE(tex_load_image(v7.c_str(), &p, &w, &h));
    // V7 carries its own alpha, so the 6 survives; the RGB PNG below gets 255 instead.
    EXPECT_EQ(Bytes(p, p + 4), (Bytes{9, 8, 7, 6}));
    imgfix::PngSpec s;
    s.width = 2;
    s.height = 1;
    // In PNG, colour type 2 is RGB and 6 is RGBA. Two pixels of three channels need the six
    // samples below.
    s.color_type = 2;
    s.samples = {1, 2, 3, 4, 5, 6};
    std::string png = put("img.png", imgfix::png_encode(s));
    ASSERT_TRUE(tex_load_image(png.c_str(), &p, &w, &h));
    EXPECT_EQ(Bytes(p, p + 8), (Bytes{1, 2, 3, 255, 4, 5, 6, 255}));
    // A broken PPM falls back to the PNG reader, which fails as well.
    EXPECT_FALSE(tex_load_image(put_text("bad.ppm", "P6 0 0 255\n").c_str(), &p, &w, &h));
    EXPECT_FALSE(tex_load_image(put_text("empty.ppm", "").c_str(), &p, &w, &h));
}

// An image is stamped with the generation of its latest request, and a purge drops those whose
// stamp is neither 0 nor the current generation. The steps follow four images through two track
// changes.
TEST(TexImages, PurgeByGeneration) {
    std::string perm = put_ppm("perm.ppm", 2, 2, 1), old_only = put_ppm("old.ppm", 2, 2, 2),
                both = put_ppm("both.ppm", 2, 2, 3), fresh = put_ppm("fresh.ppm", 2, 2, 4);
    uint8_t *pp, *po, *pb, *pf;
    int32_t w, h;
    int32_t gen = load_generation + 100;
    load_generation = gen; // drops what earlier tests left with a nonzero generation
    tex_purge();
    // Generation 0 stands for the time before the first track, and what is loaded then is never
    // purged.
    load_generation = 0;
    ASSERT_TRUE(tex_load_image(perm.c_str(), &pp, &w, &h)); // before any track change
    load_generation = gen + 1;                              // first track
    ASSERT_TRUE(tex_load_image(old_only.c_str(), &po, &w, &h));
    ASSERT_TRUE(tex_load_image(both.c_str(), &pb, &w, &h));
    tex_purge();
    EXPECT_STREQ(tex_image_name_of(po), old_only.c_str()) << "nothing changed since the loads";
    load_generation = gen + 2; // second track
    uint8_t *again;
    // Asking again returns the same pixels and moves the stamp to the second track, which saves
    // the image from the next purge.
    ASSERT_TRUE(tex_load_image(both.c_str(), &again, &w, &h));
    EXPECT_EQ(again, pb);
    ASSERT_TRUE(tex_load_image(fresh.c_str(), &pf, &w, &h));
    // This request must not move the stamp of a permanent image away from 0; the last purge below
    // would drop it otherwise.
    ASSERT_TRUE(tex_load_image(perm.c_str(), &again, &w, &h));
    tex_verbosity = 1;
    int32_t mark = message_next;
    tex_purge();
    tex_verbosity = 0;
    EXPECT_EQ(messages_since(mark), 1);
    EXPECT_EQ(last_message(), ("deleting image " + old_only).substr(0, CON_LINE_SIZE - 1));
    // po points to released pixels now. The test uses it only as a lookup key and must not read
    // through it.
    EXPECT_EQ(tex_image_name_of(po), nullptr);
    EXPECT_STREQ(tex_image_name_of(pb), both.c_str());
    EXPECT_STREQ(tex_image_name_of(pf), fresh.c_str());
    EXPECT_STREQ(tex_image_name_of(pp), perm.c_str());
    // Nothing is requested in this generation, so the purge leaves just the permanent image among
    // those loaded here.
    load_generation = gen + 3;
    tex_purge();
    EXPECT_EQ(tex_image_name_of(pb), nullptr);
    EXPECT_STREQ(tex_image_name_of(pp), perm.c_str()) << "generation 0 lives for the run";
}

TEST(TexSeq, ReaderAcceptsAndRejects) {
    const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255},
                  blue[4] = {0, 0, 255, 128};
    imgfix::PngSpec s;
    s.width = 2;
    s.height = 2;
    s.color_type = 6;
    // The sample counts are width * height * channels: 2 x 2 x 4 = 16 here, 2 x 2 x 3 = 12 for the
    // RGB frame and 4 x 2 x 4 = 32 for the wide one.
    s.samples.assign(16, 200);
    put("data/frame4.png", imgfix::png_encode(s));
    // Names starting with "@" refer to the files written under data/ in the scratch directory.
    const std::string png4 = "@frame4.png";
    s.color_type = 2;
    s.samples.assign(12, 100);
    put("data/frame3.png", imgfix::png_encode(s));
    const std::string png3 = "@frame3.png";
    s.width = 4;
    s.color_type = 6;
    s.samples.assign(32, 1);
    put("data/wide.png", imgfix::png_encode(s));
    const std::string png_wide = "@wide.png";

    const std::string R = "V7" + v7_body(2, 2, red), G = "V7" + v7_body(2, 2, green),
                      B = "V7" + v7_body(2, 2, blue);
    // The header gives the sequence length, the number of frames, the ticks per step and the loop
    // flag. Then come the sequence entries, each of which must be a valid frame index, and then
    // the frames themselves. "4 3 32 1" with "0 1 2 1" plays three frames in four steps of 32
    // ticks.
    struct Case {
        const char *what;
        std::string text;
        bool ok;
        const char *message; // last message expected, NULL = none added
    } cases[] = {
        {"three V7 frames", "ANIM1 4 3 32 1\n0 1 2 1\n" + R + G + B, true, nullptr},
        {"PNG frame by name", "ANIM1 2 2 8 0\n1 0\n" + R + "\nPNG   " + png4 + "  \n", true,
         nullptr},
        {"zero length", "ANIM1 0 3 32 1\n" + R, false, nullptr},
        {"zero frames", "ANIM1 1 0 32 1\n0\n", false, nullptr},
        {"zero ticks", "ANIM1 1 1 0 1\n0\n" + R, false, nullptr},
        {"short header", "ANIM1 1 1 32\n", false, nullptr},
        {"sequence out of range", "ANIM1 2 2 32 1\n0 2\n" + R + G, false, nullptr},
        {"negative sequence entry", "ANIM1 2 2 32 1\n0 -1\n" + R + G, false, nullptr},
        {"sequence cut short", "ANIM1 3 2 32 1\n0 1", false, nullptr},
        {"too many frames", "ANIM1 1 100000 32 1\n0\n" + R, false, nullptr},
        {"too long", "ANIM1 1000000 1 32 1\n0\n" + R, false, nullptr},
        {"size mismatch", "ANIM1 2 2 32 1\n0 1\n" + R + "V7" + v7_body(4, 2, green), false,
         "Width/height mismatch reading .seq"},
        {"depth mismatch", "ANIM1 2 2 32 1\n0 1\n" + R + "PNG " + png3 + "\n", false,
         "Depth mismatch reading .seq"},
        {"png size mismatch", "ANIM1 2 2 32 1\n0 1\n" + R + "PNG " + png_wide + "\n", false,
         "Width/height mismatch reading .seq"},
        {"unknown frame word", "ANIM1 2 2 32 1\n0 1\n" + R + "GIF x\n", false,
         "Error reading .seq frame 1"},
        {"missing frame", "ANIM1 2 2 32 1\n0 1\n" + R, false, "Error reading .seq frame 1"},
        {"bad V7 body", "ANIM1 1 1 32 1\n0\nV7 0 0\n", false, "Error reading .seq frame 0"},
        {"EOF in the PNG line", "ANIM1 1 1 32 1\n0\nPNG", false, "EOF while reading .seq"},
        {"unreadable PNG", "ANIM1 1 1 32 1\n0\nPNG @nothing.png\n", false,
         "Can't read @nothing.png"},
        {"unsafe PNG name", "ANIM1 1 1 32 1\n0\nPNG ../data/frame4.png\n", false,
         "Can't read ../data/frame4.png"},
        {"absolute PNG name", "ANIM1 1 1 32 1\n0\nPNG /etc/passwd\n", false,
         "Can't read /etc/passwd"},
    };
    for (const Case &c : cases) {
        int32_t mark = message_next;
        TextureAnim *a = read_seq(c.text);
        EXPECT_EQ(a != nullptr, c.ok) << c.what;
        // Faults in the header or the sequence are rejected silently, while a fault in a frame
        // adds exactly one message.
        if (c.message) {
            EXPECT_EQ(messages_since(mark), 1) << c.what;
            EXPECT_EQ(last_message(), c.message) << c.what;
        } else {
            EXPECT_EQ(messages_since(mark), 0) << c.what;
        }
        // Rejected cases pass null here, so tex_anim_free has to accept it.
        tex_anim_free(a);
    }

    TextureAnim *a = read_seq("ANIM1 2 2 8 0\n1 0\n" + R + "\nPNG   " + png4 + "  \n");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->frame_count, 2);
    // The sequence is "1 0", so the frame shown first is 1, the PNG, and not the first one stored.
    EXPECT_EQ(a->shown_frame, 1);
    EXPECT_EQ(a->frames[0].depth, 4);
    EXPECT_EQ(a->frames[1].depth, 4);
    EXPECT_EQ(a->frames[1].pixels[0], 200);
    // A fresh animation is already running, counted from tick 0, without a call to start it.
    EXPECT_EQ(a->frozen, 0);
    EXPECT_EQ(a->start_tick, 0);
    tex_anim_free(a);
}

TEST(TexSeq, FrameSequenceTable) {
    const uint8_t c[4] = {1, 2, 3, 4};
    const std::string F = "V7" + v7_body(1, 1, c);
    // The step is (tick - start) / 32 rounded down, and ticks before the start show the first
    // entry. Looping takes the step modulo 4: tick 160 is step 5, entry 1, frame 1. Without
    // looping the last entry stays: tick 1000000 shows frame 1, where the looping case shows frame
    // 2.
    struct Case {
        int loop;
        int32_t start;
        std::vector<std::pair<int32_t, int32_t>> tick_frame;
    } cases[] = {
        {1, 0, {{0, 0}, {31, 0}, {32, 1}, {64, 2}, {96, 1}, {128, 0}, {160, 1}, {1000000, 2}}},
        {0, 0, {{0, 0}, {32, 1}, {64, 2}, {95, 2}, {96, 1}, {97, 1}, {1000000, 1}}},
        {1, 100, {{0, 0}, {99, 0}, {100, 0}, {132, 1}, {164, 2}, {196, 1}, {228, 0}}},
        {1,
         -2147483647,
         {{2147483647, 1}}}, // no overflow in the elapsed ticks: (2^32 - 2) / 32 = 134217727 -> 3
    };
    // A new animation for each row keeps the start tick of one row from affecting the next.
    for (const Case &k : cases) {
        TextureAnim *a =
            read_seq("ANIM1 4 3 32 " + std::to_string(k.loop) + "\n0 1 2 1\n" + F + F + F);
        ASSERT_NE(a, nullptr);
        a->start_tick = k.start;
        for (auto [tick, frame] : k.tick_frame)
            EXPECT_EQ(tex_anim_frame_at(a, tick), frame)
                << "loop " << k.loop << " start " << k.start << " tick " << tick;
        tex_anim_free(a);
    }
}

// ---- with a GL context ----

namespace {

// Opens the window on the first call and keeps the outcome, a failure included, so the tests share
// one context and later calls do not try again. dir() comes first so that the log location is set
// before the window code runs.
KoblWindow *gl_window() {
    static KoblWindow *w = [] {
        dir();
        if (!std::getenv("DISPLAY"))
            return static_cast<KoblWindow *>(nullptr);
        KoblWindow *win = kobl_win_open_gl("tex test", 64, 64, 24, 0, 0, 0, 0);
        if (win) {
            // The extension functions are looked up through the window library, so this has to
            // wait until the window is open.
            glext_init(kobl_gl_get_proc);
            // By the time the handler runs, the static is initialised, so gl_window() merely
            // returns the stored window.
            std::atexit([] { kobl_win_close_gl(gl_window()); });
        }
        return win;
    }();
    return w;
}

// This must be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave the helper and let the test run on without a context.
#define NEED_GL()                                                                                  \
    do {                                                                                           \
        if (!gl_window())                                                                          \
            GTEST_SKIP() << "no OpenGL window (run under Xvfb)";                                   \
    } while (0)

// Binds the texture for the query and leaves texture 0 bound. If GL rejects the query, v keeps its
// -1, which matches no expected value.
GLint level_param(uint32_t id, GLint level, GLenum what) {
    glBindTexture(GL_TEXTURE_2D, id);
    GLint v = -1;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, what, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

GLint tex_param(uint32_t id, GLenum what) {
    glBindTexture(GL_TEXTURE_2D, id);
    GLint v = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, what, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

Bytes level_pixels(uint32_t id, GLint level, int depth) {
    GLint w = level_param(id, level, GL_TEXTURE_WIDTH),
          h = level_param(id, level, GL_TEXTURE_HEIGHT);
    Bytes out(size_t(w) * h * depth);
    glBindTexture(GL_TEXTURE_2D, id);
    // By default GL pads each row it writes to a multiple of 4 bytes. A row of two RGB pixels
    // would take 8 bytes instead of 6, which does not fit the tightly sized buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, depth == 4 ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE,
                  out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

} // namespace

TEST(TexGl, UploadEveryLevelFromItsPlace) {
    NEED_GL();
    // Each byte value occurs once, so a level uploaded from a wrong offset cannot pass by chance.
    Bytes chain = {10, 11, 12, 20, 21, 22, 30, 31, 32, 40, 41, 42, // 4 x 1
                   50, 51, 52, 60, 61, 62,                         // 2 x 1
                   70, 71, 72};                                    // 1 x 1
    int32_t before = texture_memory;
    uint32_t id = tex_upload(chain.data(), 4, 1, 3, 0, 0);
    ASSERT_NE(id, 0u);
    // The counter grows by the bytes of the whole chain: 12 + 6 + 3 = 21.
    EXPECT_EQ(texture_memory - before, 21);
    const int sizes[3][2] = {{4, 1}, {2, 1}, {1, 1}};
    size_t off = 0;
    for (int l = 0; l < 3; l++) {
        EXPECT_EQ(level_param(id, l, GL_TEXTURE_WIDTH), sizes[l][0]) << l;
        EXPECT_EQ(level_param(id, l, GL_TEXTURE_HEIGHT), sizes[l][1]) << l;
        EXPECT_EQ(level_param(id, l, GL_TEXTURE_INTERNAL_FORMAT), 3) << l; // the depth, as given
        // n is the size of this level, and off moves along by it, as the levels lie back to back
        // in the chain.
        size_t n = size_t(sizes[l][0]) * sizes[l][1] * 3;
        EXPECT_EQ(level_pixels(id, l, 3),
                  Bytes(chain.begin() + long(off), chain.begin() + long(off + n)))
            << l;
        off += n;
    }
    EXPECT_EQ(tex_param(id, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(tex_param(id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    EXPECT_EQ(tex_param(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
    EXPECT_EQ(tex_param(id, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    GLuint gid = id;
    glDeleteTextures(1, &gid);
}

TEST(TexGl, WrapAndBorderColour) {
    NEED_GL();
    // The 4 x 4 RGB chain has 48 + 12 + 3 = 63 bytes. The 2 x 2 RGBA case reads the same buffer
    // and needs only 16 + 4 = 20.
    Bytes red(img_chain_bytes(4, 4, 3));
    for (size_t i = 0; i < red.size(); i += 3) {
        red[i] = 255;
        red[i + 1] = 0;
        red[i + 2] = 0;
    }
    // Pixel 5 is at (1, 1), off the edge, so the border colour must stay pure red.
    red[5 * 3 + 1] = 255; // an interior pixel of another colour
    // The repeat flag for an axis travels inside that axis's size as TEX_REPEAT_BIT. The border
    // colour comes from the image edge for RGB textures and is all zero for RGBA ones.
    struct Case {
        int32_t w, h;
        int depth;
        GLint wrap_s, wrap_t;
        float border[4];
    } cases[] = {
        {4, 4, 3, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, {1, 0, 0, 0}},
        {4 | TEX_REPEAT_BIT, 4, 3, GL_REPEAT, GL_CLAMP_TO_EDGE, {1, 0, 0, 0}},
        {4, 4 | TEX_REPEAT_BIT, 3, GL_CLAMP_TO_EDGE, GL_REPEAT, {1, 0, 0, 0}},
        {4 | TEX_REPEAT_BIT, 4 | TEX_REPEAT_BIT, 3, GL_REPEAT, GL_REPEAT, {1, 0, 0, 0}},
        {2, 2, 4, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        uint32_t id = tex_create(red.data(), c.w, c.h, c.depth);
        EXPECT_EQ(tex_param(id, GL_TEXTURE_WRAP_S), c.wrap_s);
        EXPECT_EQ(tex_param(id, GL_TEXTURE_WRAP_T), c.wrap_t);
        // The flag has to be masked off before the size reaches GL.
        EXPECT_EQ(level_param(id, 0, GL_TEXTURE_WIDTH), c.w & ~TEX_REPEAT_BIT);
        float border[4] = {-1, -1, -1, -1};
        glBindTexture(GL_TEXTURE_2D, id);
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        glBindTexture(GL_TEXTURE_2D, 0);
        for (int k = 0; k < 4; k++)
            EXPECT_FLOAT_EQ(border[k], c.border[k]) << k;
        GLuint gid = id;
        glDeleteTextures(1, &gid);
    }
}

TEST(TexGl, LoadReducesAndWidens) {
    NEED_GL();
    std::string odd = put_ppm("odd-hrepeat.ppm", 300, 200, 5);
    // Two files with the same dimensions are needed: a second load of one name would return the
    // cached texture and ignore the new detail.
    std::string wide = put_ppm("wide.ppm", 512, 256, 6);
    std::string wide2 = put_ppm("wide2.ppm", 512, 256, 7);
    texture_detail = 0;
    int32_t mark = message_next;
    uint32_t id = tex_load(odd.c_str());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(messages_since(mark), 1);
    EXPECT_EQ(last_message(),
              ("Warning: Non power of 2 texture '" + odd + "'").substr(0, CON_LINE_SIZE - 1));
    EXPECT_EQ(level_param(id, 0, GL_TEXTURE_WIDTH), 512);
    EXPECT_EQ(level_param(id, 0, GL_TEXTURE_HEIGHT), 256);
    // 512 halves to 1 in nine steps, so level 9 is the last one and the chain is complete.
    EXPECT_EQ(level_param(id, 9, GL_TEXTURE_WIDTH), 1);
    EXPECT_EQ(tex_param(id, GL_TEXTURE_WRAP_S), GL_REPEAT);
    EXPECT_EQ(tex_param(id, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
    // The stretched image keeps the source coordinates in red and green: x = 511 comes from column
    // 299, stored as 43, and y = 255 from row 255 * 200 / 256 = 199.
    Bytes l0 = level_pixels(id, 0, 3);
    for (int y : {0, 1, 100, 255})
        for (int x : {0, 1, 2, 300, 511}) {
            const uint8_t *p = &l0[(size_t(y) * 512 + x) * 3];
            EXPECT_EQ(p[0], uint8_t(x * 300 / 512)) << x << "," << y;
            EXPECT_EQ(p[1], uint8_t(y * 200 / 256)) << x << "," << y;
            EXPECT_EQ(p[2], 5);
        }
    EXPECT_STREQ(tex_name_of(id), odd.c_str());
    EXPECT_EQ(tex_info_of(id), nullptr);

    texture_detail = 1;
    uint32_t id1 = tex_load(wide.c_str());
    EXPECT_EQ(level_param(id1, 0, GL_TEXTURE_WIDTH), 256);
    EXPECT_EQ(level_param(id1, 0, GL_TEXTURE_HEIGHT), 128);
    // Detail 2 gives the same size as detail 1, because after one halving the height is 128 and
    // the reduction stops.
    texture_detail = 2;
    uint32_t id2 = tex_load(wide2.c_str());
    EXPECT_EQ(level_param(id2, 0, GL_TEXTURE_WIDTH), 256);
    EXPECT_EQ(level_param(id2, 0, GL_TEXTURE_HEIGHT), 128);
    texture_detail = 0;

    // Texture memory counts every level uploaded: a 256 x 128 RGB chain.
    std::string third = put_ppm("third.ppm", 512, 256, 8);
    texture_detail = 1;
    int32_t before = texture_memory;
    uint32_t id3 = tex_load(third.c_str());
    texture_detail = 0;
    ASSERT_NE(id3, 0u);
    EXPECT_EQ(size_t(texture_memory - before), img_chain_bytes(256, 128, 3));
}

TEST(TexGl, NameRulesForTextures) {
    NEED_GL();
    std::string a = put_ppm("Case.ppm", 8, 8, 1);
    uint32_t id = tex_load(a.c_str());
    ASSERT_NE(id, 0u);
    int32_t mark = message_next;
    // The cache answers before the disk is tried, so a path that exists only in another letter
    // case still returns the first texture.
    EXPECT_EQ(tex_load((dir() + "/cASE.ppm").c_str()), id);
    EXPECT_EQ(messages_since(mark), 1);
    EXPECT_EQ(last_message(),
              ("Warning: case mismatch on '" + dir() + "/cASE.ppm'").substr(0, CON_LINE_SIZE - 1));
    mark = message_next;
    EXPECT_EQ(tex_load(("!" + a).c_str()), id);
    EXPECT_EQ(messages_since(mark), 0);
    EXPECT_EQ(tex_load((dir() + "/missing.ppm").c_str()), 0u);
    // A file that is in none of the known formats fails like a missing one, with id 0.
    EXPECT_EQ(tex_load(put_text("text.txt", "hello world").c_str()), 0u);

    imgfix::PngSpec s;
    s.width = 4;
    s.height = 4;
    s.color_type = 6;
    s.samples.assign(64, 128);
    // The PNG's text comment is kept with the texture and can be read back through tex_info_of.
    s.text_before.push_back({"Comment", "[numberbackground:1 2 3]"});
    std::string png = put("tex.png", imgfix::png_encode(s));
    uint32_t pid = tex_load(png.c_str());
    ASSERT_NE(pid, 0u);
    EXPECT_STREQ(tex_info_of(pid), "[numberbackground:1 2 3]");
    EXPECT_EQ(level_param(pid, 0, GL_TEXTURE_INTERNAL_FORMAT), 4);
    float border[4] = {-1, -1, -1, -1};
    glBindTexture(GL_TEXTURE_2D, pid);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Border components are never negative in GL, so a zero sum means that each of them is zero.
    EXPECT_FLOAT_EQ(border[0] + border[1] + border[2] + border[3], 0.0f);
}

TEST(TexGl, SeqAnimationPlaysItsSequence) {
    NEED_GL();
    const uint8_t cols[3][4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    std::string frames;
    for (auto &c : cols)
        frames += "V7" + v7_body(2, 2, c);
    std::string loop = put_text("flag-repeat.seq", "ANIM1 4 3 32 1\n0 1 2 1\n" + frames);
    std::string once = put_text("once.seq", "ANIM1 4 3 32 0\n0 1 2 1\n" + frames);
    int32_t mark = message_next;
    uint32_t lid = tex_load(loop.c_str());
    uint32_t oid = tex_load(once.c_str());
    ASSERT_NE(lid, 0u);
    ASSERT_NE(oid, 0u);
    EXPECT_EQ(messages_since(mark), 0) << "no power-of-two warning for animations";
    EXPECT_EQ(tex_param(lid, GL_TEXTURE_WRAP_S), GL_REPEAT);
    // Tells which frame a texture shows by its one full channel: red is 0, green 1, blue 2. The 1
    // x 1 level must show the same frame, so an update that replaced only the top level yields -1.
    auto shown = [](uint32_t id) {
        Bytes p = level_pixels(id, 0, 4);
        Bytes small = level_pixels(id, 1, 4);
        for (int f = 0; f < 3; f++)
            if (p[0] == (f == 0 ? 255 : 0) && p[1] == (f == 1 ? 255 : 0) &&
                p[2] == (f == 2 ? 255 : 0) && small[0] == p[0] && small[1] == p[1])
                return f;
        return -1;
    };
    EXPECT_EQ(shown(lid), 0);
    // The step is 64 / 32 = 2, and entry 2 of the sequence is frame 2.
    tex_update_anims(64);
    EXPECT_EQ(shown(lid), 2) << "not frozen after loading: runs from tick 0";
    tex_anim_start(lid, 1000);
    tex_anim_start(oid, 1000);
    // After the four steps the looping animation starts over at frame 0, while the other holds its
    // last entry, frame 1.
    const int32_t expect_loop[] = {0, 1, 2, 1, 0, 1, 2};
    const int32_t expect_once[] = {0, 1, 2, 1, 1, 1, 1};
    for (int k = 0; k < 7; k++) {
        // The extra 5 ticks put each check inside a step instead of on its first tick.
        tex_update_anims(1000 + 32 * k + 5);
        EXPECT_EQ(shown(lid), expect_loop[k]) << k;
        EXPECT_EQ(shown(oid), expect_once[k]) << k;
    }
    // The last update left frame 2 showing. A running animation would be at step 7 on the next
    // one, entry 3, frame 1, so still seeing 2 shows that it stopped.
    tex_anim_stop(lid);
    tex_update_anims(1000 + 32 * 7 + 5);
    EXPECT_EQ(shown(lid), 2) << "frozen";
    tex_update_anims(-1);
    tex_anim_start(12345, 0); // no animation: ignored
    tex_anim_stop(12345);

    // The first third of the text is one complete frame, which relies on the three encodings
    // having equal length. A 4 x 4 frame then follows the 2 x 2 one.
    std::string bad =
        put_text("bad.seq", "ANIM1 2 2 32 1\n0 1\n" + frames.substr(0, frames.size() / 3) + "V7" +
                                v7_body(4, 4, cols[1]));
    mark = message_next;
    EXPECT_EQ(tex_load(bad.c_str()), 0u);
    EXPECT_EQ(last_message(), "Width/height mismatch reading .seq");
}

TEST(TexGl, PurgeAfterTrackChange) {
    NEED_GL();
    // The jump of 100 makes the current generation differ from the stamps of earlier tests, so
    // their textures go now and do not add messages to the purge counted below.
    int32_t gen = load_generation + 100;
    load_generation = gen; // drops what earlier tests left with a nonzero generation
    tex_purge();
    std::string perm = put_ppm("p-perm.ppm", 4, 4, 1), old_only = put_ppm("p-old.ppm", 4, 4, 2),
                both = put_ppm("p-both.ppm", 4, 4, 3);
    const uint8_t c[4] = {1, 2, 3, 4};
    std::string anim = put_text("p-anim.seq", "ANIM1 1 1 8 1\n0\nV7" + v7_body(2, 2, c));
    load_generation = 0;
    uint32_t pid = tex_load(perm.c_str());
    load_generation = gen + 1;
    uint32_t oid = tex_load(old_only.c_str()), bid = tex_load(both.c_str()),
             aid = tex_load(anim.c_str());
    ASSERT_TRUE(pid && oid && bid && aid);
    // These textures were loaded in the current generation or in generation 0, so this purge must
    // keep them.
    tex_purge();
    EXPECT_TRUE(glIsTexture(oid));
    load_generation = gen + 2;
    // Starting from zero makes the counter show just what the repeated requests add: 48 + 12 + 3 =
    // 63 bytes for the first, nothing for the permanent texture.
    texture_memory = 0;
    EXPECT_EQ(tex_load(both.c_str()), bid);
    EXPECT_EQ(size_t(texture_memory), img_chain_bytes(4, 4, 3))
        << "re-requested bytes counted again";
    EXPECT_EQ(tex_load(perm.c_str()), pid);
    EXPECT_EQ(size_t(texture_memory), img_chain_bytes(4, 4, 3))
        << "generation 0 is not counted again";
    tex_verbosity = 1;
    int32_t mark = message_next;
    tex_purge();
    tex_verbosity = 0;
    // Two textures and one animation go. Textures are reported latest load first, so the animated
    // one comes before the old one, and the line for the animation itself comes last.
    EXPECT_EQ(messages_since(mark), 3);
    EXPECT_EQ(
        con_line(3),
        ("deleting tid " + std::to_string(aid) + " (" + anim + ")").substr(0, CON_LINE_SIZE - 1));
    EXPECT_EQ(con_line(2), ("deleting tid " + std::to_string(oid) + " (" + old_only + ")")
                               .substr(0, CON_LINE_SIZE - 1));
    // rfind with position 0 tests for a prefix. What follows the prefix is not compared, except
    // for the texture id at the end.
    EXPECT_EQ(std::string(con_line(1)).rfind("deleting anim ", 0), 0u);
    EXPECT_NE(std::string(con_line(1)).find(" for tid " + std::to_string(aid)), std::string::npos);
    EXPECT_FALSE(glIsTexture(oid));
    EXPECT_FALSE(glIsTexture(aid));
    EXPECT_TRUE(glIsTexture(bid));
    EXPECT_TRUE(glIsTexture(pid));
    EXPECT_EQ(tex_name_of(oid), nullptr);
    EXPECT_STREQ(tex_name_of(bid), both.c_str());
    tex_update_anims(100); // the freed animation is gone
    // A deleted texture loads afresh on its next request.
    uint32_t again = tex_load(old_only.c_str());
    EXPECT_NE(again, 0u);
    EXPECT_STREQ(tex_name_of(again), old_only.c_str());
}

TEST(TexGl, NumberPlate) {
    NEED_GL();
    const uint8_t bg[3] = {10, 20, 30}, fg[3] = {200, 100, 0};
    // Without digit fonts nothing is painted: the plate is the background colour.
    Font saved = number_font;
    number_font.pixels = nullptr;
    int32_t before = texture_memory;
    uint32_t id = tex_make_number_plate("12", 16, 8, bg, fg);
    // Restored before the assertion, which would leave the test early on failure and hand later
    // tests a font without pixels.
    number_font = saved;
    ASSERT_NE(id, 0u);
    // The plate is RGBA with a full chain: 512 + 128 + 32 + 8 + 4 = 684 bytes.
    EXPECT_EQ(size_t(texture_memory - before), img_chain_bytes(16, 8, 4));
    EXPECT_EQ(tex_name_of(id), nullptr) << "not cached";
    Bytes p = level_pixels(id, 0, 4);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++) {
            const uint8_t *q = &p[(size_t(y) * 16 + x) * 4];
            // The plate has a one-pixel white frame. Frame and background both have alpha 0.
            bool edge = x == 0 || y == 0 || x == 15 || y == 7;
            Bytes expect = edge ? Bytes{255, 255, 255, 0} : Bytes{10, 20, 30, 0};
            EXPECT_EQ(Bytes(q, q + 4), expect) << x << "," << y;
        }
    // The corner of level 1 is pure white too. A plain average of the 2 x 2 block above it, three
    // white pixels and one of background, would give a red of (3 * 255 + 10) / 4 = 193.
    Bytes l1 = level_pixels(id, 1, 4);
    EXPECT_EQ(Bytes(l1.begin(), l1.begin() + 4), (Bytes{255, 255, 255, 0}));
    GLuint gid = id;
    glDeleteTextures(1, &gid);
}

// ---- the generated sample data ----

TEST(TexSampleData, HudImagesAndTestTexturesRead) {
    const std::string game = QV_GAME_DIR;
    // This one image stands for the whole set: if it is readable, the other files are expected as
    // well, and a missing one fails the test.
    if (access((game + "/tach.png").c_str(), R_OK) != 0)
        GTEST_SKIP() << "sample data not generated (build the data target)";
    struct Png {
        const char *name;
        int32_t w, h, depth;
        const char *info;
    } pngs[] = {
        {"tach.png", 256, 256, 4, nullptr},
        {"shifter.png", 256, 256, 4, nullptr},
        {"pitboard.png", 256, 256, 4, nullptr},
        {"textures/checker-repeat.png", 64, 64, 3, nullptr},
        {"textures/glow.png", 64, 64, 4, "[mip_max_alpha]\n"},
        {"textures/mipcustom.png", 64, 64, 3, "[mip_custom]"},
    };
    for (const Png &p : pngs) {
        uint8_t *px = nullptr;
        int32_t w, h, d;
        char *info = nullptr;
        std::string path = game + "/" + p.name;
        // Both the pixels and the info text are allocated for the caller. The text stays null when
        // the file has none, and free accepts that.
        ASSERT_TRUE(img_read_png(path.c_str(), &px, &w, &h, &d, &info)) << p.name;
        EXPECT_EQ(w, p.w) << p.name;
        EXPECT_EQ(h, p.h) << p.name;
        EXPECT_EQ(d, p.depth) << p.name;
        if (p.info)
            EXPECT_STREQ(info, p.info) << p.name;
        else
            EXPECT_EQ(info, nullptr) << p.name;
        std::free(px);
        std::free(info);
    }
    // The hand-made levels of the custom chain have white borders.
    uint8_t *px;
    int32_t w, h, d;
    char *info;
    ASSERT_TRUE(img_read_png((game + "/textures/mipcustom.png").c_str(), &px, &w, &h, &d, &info));
    // Level 1 starts after the 64 * 64 * 3 = 12288 bytes of level 0, so this is its top left
    // pixel.
    EXPECT_EQ(Bytes(px + 64 * 64 * 3, px + 64 * 64 * 3 + 3), (Bytes{255, 255, 255}));
    std::free(px);
    std::free(info);

    struct Stream_file {
        const char *name;
        int32_t w, h;
    } rgb[] = {
        {"title.ppm", 512, 512}, {"textures/hazard.v6", 64, 64}, {"textures/sign.ppm", 100, 60}};
    // The same reader takes both PPM and V6 from an open stream; the sides need not be powers of
    // two.
    for (const Stream_file &f : rgb) {
        Stream *s = fs_fopen((game + "/" + f.name).c_str(), "rb");
        ASSERT_NE(s, nullptr) << f.name;
        uint8_t *p = nullptr;
        int32_t rw, rh;
        EXPECT_TRUE(img_read_rgb(s, &p, &rw, &rh)) << f.name;
        fs_fclose(s);
        EXPECT_EQ(rw, f.w) << f.name;
        EXPECT_EQ(rh, f.h) << f.name;
        std::free(p);
    }
    Bytes seq = imgfix::read_file(game + "/textures/beacon.seq");
    Stream *s = fs_open_memory(seq.data(), seq.size(), 0);
    char word[16];
    // The format word has to be consumed before tex_anim_read takes over the stream.
    ASSERT_EQ(fs_scanf(s, "%15s", word), 1);
    EXPECT_STREQ(word, "ANIM1");
    TextureAnim *a = tex_anim_read(s);
    fs_fclose(s);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->frame_count, 4);
    // The sequence is longer than the number of frames, so some frames are shown more than once
    // per round.
    EXPECT_EQ(a->seq_len, 6);
    EXPECT_EQ(a->frames[3].width, 32);
    tex_anim_free(a);
}

TEST(TexGl, NumberPlatePaintsDigitsInTheForegroundColour) {
    NEED_GL();
    // A digit font of ten 6-pixel cells, each glyph a black block inside its cell.
    const int W = 60, H = 8;
    imgfix::PngSpec s;
    s.width = W;
    s.height = H;
    s.color_type = 6;
    s.samples.assign(size_t(W) * H * 4, 0);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            uint32_t *p = &s.samples[(size_t(y) * W + x) * 4];
            // Separators stand at columns 0, 6, ... 54 of the top row, which marks ten cells. Each
            // glyph fills columns 1 to 5 and rows 1 to 7 of its cell, a block of 5 x 7.
            if (y == 0 && x % 6 == 0) {
                p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255; // cell separator
            } else if (y >= 1 && x % 6 != 0) {
                p[0] = p[1] = p[2] = 0, p[3] = 255;
            } else {
                p[0] = p[1] = p[2] = 255, p[3] = 0;
            }
        }
    std::string font = put("digits.png", imgfix::png_encode(s));
    // Saved before font_build overwrites the global font, and put back once the plate is made.
    Font saved = number_font;
    font_build(&number_font, font.c_str(), FONT_DIGITS);
    ASSERT_NE(number_font.pixels, nullptr);
    const uint8_t bg[3] = {250, 240, 230}, fg[3] = {20, 40, 60};
    uint32_t id = tex_make_number_plate("1", 16, 16, bg, fg);
    // Only the pixels of the test font are freed; those of the saved font are still needed after
    // the restore.
    std::free(number_font.pixels);
    number_font = saved;
    Bytes p = level_pixels(id, 0, 4);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            const uint8_t *q = &p[(size_t(y) * 16 + x) * 4];
            bool edge = x == 0 || y == 0 || x == 15 || y == 15;
            // A 6 x 8 cell centred on 16 x 16 starts at (16 - 6) / 2 = 5 and (16 - 8) / 2 = 4. Its
            // first column and row are blank, so the ink begins at (6, 5) and ends at (10, 11).
            bool ink = x >= 6 && x <= 10 && y >= 5 && y <= 11;
            // The glyph is black in the font but appears in the foreground colour, so the font
            // supplies the shape and not the colour. Ink is the one part of the plate with alpha
            // 255.
            Bytes expect = edge  ? Bytes{255, 255, 255, 0}
                           : ink ? Bytes{20, 40, 60, 255}
                                 : Bytes{250, 240, 230, 0};
            EXPECT_EQ(Bytes(q, q + 4), expect) << x << "," << y;
        }
    GLuint gid = id;
    glDeleteTextures(1, &gid);
}
