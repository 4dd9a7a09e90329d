// Tests of the image readers and writers: mip chains and the level builder,
// PPM/PGM and V6/V7 decoding, PNG decoding against ImageMagick over every
// colour type and bit depth, info text, custom levels, 16-bit grey and the
// PNG writers checked with pngcheck. No GL context needed.
#include "assets/img.h"

#include "assets/con.h"
#include "assets/fs.h"
#include "tests/assets/img_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using imgfix::Bytes;

namespace {

// The folder is made on the first call and then shared by all tests of the process. The log path
// is set in the same step, so log_text() looks where the variable points.
std::string dir() {
    static const std::string d = [] {
        std::string s = imgfix::scratch_dir("img");
        setenv("KOBL_LOGFILE", (s + "/log.txt").c_str(), 1);
        return s;
    }();
    return d;
}

// Uses EXPECT because ASSERT needs a function returning void. A second file of the same name
// overwrites the first, which several loops below rely on.
std::string put(const std::string &name, const Bytes &data) {
    std::string path = dir() + "/" + name;
    EXPECT_TRUE(imgfix::write_file(path, data));
    return path;
}

std::string put_text(const std::string &name, const std::string &text) {
    return put(name, Bytes(text.begin(), text.end()));
}

// Reads a file with one of the stream readers; the stream is closed after.
struct Read {
    // Owns the pixels a reader hands out and releases them with free. It must not be copied, as
    // both copies would free the same buffer. The defaults stand for a failed read, so a helper
    // that stops early leaves ok at 0.
    int ok = 0;
    uint8_t *pixels = nullptr;
    int32_t w = -1, h = -1;
    ~Read() { std::free(pixels); }
};

// A failed ASSERT leaves only this helper, not the test. The caller notices through r->ok, which
// is then still 0.
void read_rgb(const std::string &path, Read *r) {
    Stream *s = fs_fopen(path.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    r->ok = img_read_rgb(s, &r->pixels, &r->w, &r->h);
    fs_fclose(s);
}

void read_pgm(const std::string &path, Read *r) {
    Stream *s = fs_fopen(path.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    r->ok = img_read_pgm(s, &r->pixels, &r->w, &r->h);
    fs_fclose(s);
}

void read_v67(const std::string &path, int depth, Read *r) {
    Stream *s = fs_fopen(path.c_str(), "rb");
    ASSERT_NE(s, nullptr);
    char magic[IMG_MAGIC_SIZE];
    // The V6/V7 reader expects the magic word to be consumed already and passed in. The width 15
    // leaves room for the closing zero in a buffer of 16.
    ASSERT_EQ(fs_scanf(s, "%15s", magic), 1);
    r->ok = img_read_v67(magic, s, &r->pixels, &r->w, &r->h, depth);
    fs_fclose(s);
}

// The text may be cut to CON_LINE_SIZE - 1 characters, so long messages are compared by their
// start or looked up in the log.
std::string last_message() {
    return con_line(1);
}

// Reads the file afresh on each call and returns all of it, including messages of earlier tests.
// Searches therefore include the path of the picture.
std::string log_text() {
    Bytes b = imgfix::read_file(dir() + "/log.txt");
    return std::string(b.begin(), b.end());
}

// 0 means the command ran and succeeded. A tool that isn't installed gives a nonzero status too,
// so the pngcheck tests fail without it.
int run(const std::string &cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str());
}

} // namespace

// ---- chains and levels ----

TEST(ImgChain, SizesFollowTheHalvingRule) {
    // Each side halves rounding down but stays at least 1, and the chain ends with the 1x1 level.
    // For 5x3 the levels are 5x3, 2x1 and 1x1, which is 15 + 2 + 1 = 18 pixels.
    struct Case {
        int32_t w, h, depth;
        size_t bytes;
    } cases[] = {
        {1, 1, 3, 3},
        {1, 1, 4, 4},
        {4, 1, 4, 7 * 4},
        {1, 4, 3, 7 * 3},
        {4, 4, 3, (16 + 4 + 1) * 3},
        {5, 3, 3, (15 + 2 + 1) * 3},
        {256, 1, 4, (256 + 128 + 64 + 32 + 16 + 8 + 4 + 2 + 1) * 4},
        {16384, 2048, 4, 0}, // checked below in 64 bits
    };
    for (const Case &c : cases) {
        // A size of 0 marks the case whose sum is worked out here instead of being written in the
        // table.
        if (c.bytes == 0) {
            uint64_t expect = 0, w = uint64_t(c.w), h = uint64_t(c.h);
            for (;;) {
                expect += w * h;
                // Tested after the addition, so the 1x1 level is counted once and the loop ends
                // there.
                if (w * h == 1)
                    break;
                w = std::max<uint64_t>(1, w / 2);
                h = std::max<uint64_t>(1, h / 2);
            }
            EXPECT_EQ(img_chain_bytes(c.w, c.h, c.depth), expect * 4);
            continue;
        }
        EXPECT_EQ(img_chain_bytes(c.w, c.h, c.depth), c.bytes) << c.w << "x" << c.h;
    }
}

TEST(ImgChain, SizeCaps) {
    EXPECT_TRUE(img_size_ok(1, 1));
    // The widest side with as many rows as the pixel cap allows: both limits are inclusive.
    EXPECT_TRUE(img_size_ok(IMG_MAX_SIDE, IMG_MAX_PIXELS / IMG_MAX_SIDE));
    EXPECT_FALSE(img_size_ok(0, 5));
    EXPECT_FALSE(img_size_ok(5, 0));
    EXPECT_FALSE(img_size_ok(-1, 5));
    // Few pixels, but one side is over its own limit; the two caps work separately.
    EXPECT_FALSE(img_size_ok(IMG_MAX_SIDE + 1, 1));
    EXPECT_FALSE(img_size_ok(IMG_MAX_SIDE, IMG_MAX_PIXELS / IMG_MAX_SIDE + 1));
    // The product is 2^62, which fits 64 bits. Cut to 32 bits it would be 0 and slip under the
    // pixel cap.
    EXPECT_FALSE(img_size_ok(int64_t(1) << 31, int64_t(1) << 31));
}

// RGB takes the truncated mean: 1+2+3+4 = 10 gives 2. RGBA weights colour by alpha: reds 200 and 0
// with alphas 100 and 50 give 20000/150 = 133, while alpha is the plain mean, 150/4 = 37. With the
// flag alpha is the largest of the pixels. If all are clear the weights add up to 0, so the plain
// mean is used.
TEST(ImgDownsample, RuleTable) {
    // level is the picture given and next the level expected behind it. An odd last column takes
    // no part, which the values 200 and 99 in it would reveal.
    struct Case {
        const char *what;
        int32_t w, h, depth;
        uint32_t flags;
        Bytes level;
        Bytes next;
    } cases[] = {
        {"rgb block truncates", 2, 2, 3, 0, {1, 2, 3, 2, 3, 4, 3, 4, 5, 4, 5, 7}, {2, 3, 4}},
        {"rgb odd column unused",
         3,
         2,
         3,
         0,
         {0, 0, 0, 4, 4, 4, 200, 200, 200, 0, 0, 0, 4, 4, 4, 200, 200, 200},
         {2, 2, 2}},
        {"rgb line", 3, 1, 3, 0, {10, 20, 30, 11, 21, 31, 99, 99, 99}, {10, 20, 30}},
        {"rgba all opaque plain mean",
         2,
         2,
         4,
         0,
         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 1, 1, 1, 255},
         {64, 64, 64, 255}},
        {"rgba all transparent plain mean",
         2,
         2,
         4,
         0,
         {255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 1, 1, 1, 0},
         {64, 64, 64, 0}},
        {"one red of four",
         2,
         2,
         4,
         0,
         {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0},
         {255, 0, 0, 63}},
        {"one red of four, max alpha",
         2,
         2,
         4,
         IMG_MIP_MAX_ALPHA,
         {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0},
         {255, 0, 0, 255}},
        {"rgba weighted",
         2,
         2,
         4,
         0,
         {200, 0, 0, 100, 0, 0, 100, 50, 0, 0, 0, 0, 0, 0, 0, 0},
         {133, 0, 33, 37}},
        {"rgba line weighted", 2, 1, 4, 0, {255, 255, 255, 64, 0, 0, 0, 192}, {63, 63, 63, 128}},
        {"rgba line both opaque", 1, 2, 4, 0, {1, 2, 3, 255, 2, 3, 4, 255}, {1, 2, 3, 255}},
        {"rgba line both clear", 2, 1, 4, 0, {1, 2, 3, 0, 2, 3, 5, 0}, {1, 2, 4, 0}},
        {"rgba line max alpha",
         2,
         1,
         4,
         IMG_MIP_MAX_ALPHA,
         {255, 255, 255, 64, 0, 0, 0, 0},
         {255, 255, 255, 64}},
    };
    for (const Case &c : cases) {
        Bytes buf = c.level;
        // The output goes directly behind the input in the same buffer. Eight more bytes of 0xEE
        // follow as a guard.
        buf.resize(c.level.size() + c.next.size() + 8, 0xEE);
        img_downsample(buf.data(), c.w, c.h, c.depth, c.flags);
        Bytes got(buf.begin() + long(c.level.size()),
                  buf.begin() + long(c.level.size() + c.next.size()));
        EXPECT_EQ(got, c.next) << c.what;
        // Checks the first guard byte; a level one byte too long would change it.
        EXPECT_EQ(buf[c.level.size() + c.next.size()], 0xEE) << c.what << ": wrote past the level";
    }
}

// The first pair gives red with alpha 255/2 = 127, the second green with alpha 128. The last level
// weights those two: red 255*127/255 = 127, green 255*128/255 = 128, alpha (127+128)/2 = 127. Each
// level is thus built from the one before it, not from level 0.
TEST(ImgDownsample, FourByOneRgbaChainUsesTheLineRule) {
    Bytes chain(img_chain_bytes(4, 1, 4), 0);
    const uint8_t level0[16] = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 128, 0, 255, 0, 128};
    std::memcpy(chain.data(), level0, 16);
    img_build_mips_rgba(chain.data(), 4, 1);
    ASSERT_EQ(chain.size(), 28u);
    const Bytes expect = {255, 0, 0, 127, 0, 255, 0, 128, 127, 128, 0, 127};
    EXPECT_EQ(Bytes(chain.begin() + 16, chain.end()), expect);
}

// ---- V6/V7 ----

TEST(ImgV67, SpecExamples) {
    // A blank after the magic must do as well as a line break. Twelve bytes follow, one per
    // channel of the 2x2 picture.
    Bytes zeros = {'V', '6', ' ', '2', ' ', '2', '\n'};
    zeros.resize(zeros.size() + 12, 0);
    Read a;
    read_v67(put("black.v6", zeros), 3, &a);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(Bytes(a.pixels, a.pixels + 12), Bytes(12, 0));

    // Only the first pixel has a difference. The others take over their neighbour's colour, and in
    // the last one 10 + 10 - 10 is 10 again.
    Bytes first = {'V', '6', ' ', '2', ' ', '2', '\n', 10, 20, 30};
    first.resize(first.size() + 9, 0);
    Read b;
    read_v67(put("first.v6", first), 3, &b);
    ASSERT_TRUE(b.ok);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(Bytes(b.pixels + i * 3, b.pixels + i * 3 + 3), (Bytes{10, 20, 30})) << i;
    // Level 1 of the chain is the mean of the four.
    EXPECT_EQ(Bytes(b.pixels + 12, b.pixels + 15), (Bytes{10, 20, 30}));
}

TEST(ImgV67, GradientPredictionClampsThenWraps) {
    // Pixel (1,1): above 250 + left 250 - above-left 0 = 500 -> 255, + 3 = 258 -> 2.
    // A second picture: above 0 + left 0 - above-left 200 -> 0, + 7 = 7.
    Bytes high = {'V', '6', '\n', '2', ' ', '2', '\n'};
    // Four pixels in row order with three equal channels each, so one calculation covers all
    // three.
    Bytes data = {0, 0, 0, 250, 250, 250, 250, 250, 250, 3, 3, 3};
    high.insert(high.end(), data.begin(), data.end());
    Read a;
    read_v67(put("clamp_hi.v6", high), 3, &a);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(Bytes(a.pixels + 9, a.pixels + 12), (Bytes{2, 2, 2}));

    Bytes low = {'V', '6', '\n', '2', ' ', '2', '\n'};
    Bytes d2 = {200, 200, 200, 56, 56, 56, 56, 56, 56, 7, 7, 7}; // 200+56 wraps to 0
    low.insert(low.end(), d2.begin(), d2.end());
    Read b;
    read_v67(put("clamp_lo.v6", low), 3, &b);
    ASSERT_TRUE(b.ok);
    // The upper right pixel must have wrapped to 0, or the last prediction would not fall below
    // zero and the lower clamp would go untested.
    EXPECT_EQ(Bytes(b.pixels + 3, b.pixels + 6), (Bytes{0, 0, 0}));
    EXPECT_EQ(Bytes(b.pixels + 9, b.pixels + 12), (Bytes{7, 7, 7}));
}

TEST(ImgV67, RoundTripsWithTheTestEncoderAcrossDepths) {
    // Odd sides that aren't powers of two, so an exchange of width and height or a wrong row
    // length shows up.
    const int w = 37, h = 23;
    for (int channels : {3, 4}) {
        Bytes px(size_t(w) * h * channels);
        // One byte in seven keeps all its bits and the rest only the upper four, which mixes fine
        // values with coarse steps.
        for (size_t i = 0; i < px.size(); i++)
            px[i] = uint8_t(imgfix::pattern(uint32_t(i), 8) & (i % 7 == 0 ? 0xFF : 0xF0));
        // Two comment lines stand between magic and sizes, the second one indented; the reader has
        // to skip both.
        std::string path =
            put(channels == 4 ? "rt.v7" : "rt.v6",
                imgfix::v67_encode(px, w, h, channels, "# made by the test\n  # again\n"));
        // Both files are read at both depths. Depth 3 drops the alpha of a V7 file, and depth 4
        // gives the pixels of a V6 file alpha 255.
        for (int depth : {3, 4}) {
            Read r;
            read_v67(path, depth, &r);
            ASSERT_TRUE(r.ok) << channels << " " << depth;
            ASSERT_EQ(r.w, w);
            ASSERT_EQ(r.h, h);
            for (size_t p = 0; p < size_t(w) * h; p++) {
                for (int c = 0; c < 3; c++)
                    ASSERT_EQ(r.pixels[p * depth + c], px[p * channels + c]) << p;
                if (depth == 4) {
                    ASSERT_EQ(r.pixels[p * 4 + 3], channels == 4 ? px[p * 4 + 3] : 255) << p;
                }
            }
        }
    }
}

TEST(ImgV67, ReadRgbDispatchesV7ToDepthThree) {
    // Two RGBA pixels with alphas 4 and 8, the values that must be missing from the result.
    Bytes px = {1, 2, 3, 4, 5, 6, 7, 8};
    Read r;
    read_rgb(put("two.v7", imgfix::v67_encode(px, 2, 1, 4)), &r);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Bytes(r.pixels, r.pixels + 6), (Bytes{1, 2, 3, 5, 6, 7}));
}

// ---- PPM / PGM ----

TEST(ImgPnm, MaximumFifteenScales) {
    Read r;
    // Samples are scaled by 255/15 = 17, so 7 becomes 119. A comment between the numbers of the
    // data has to be skipped like one in the header.
    read_rgb(put_text("max15.ppm", "P3\n# c\n2 1\n15\n15 7 0\n# in the data\n 0 15 7\n"), &r);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(Bytes(r.pixels, r.pixels + 6), (Bytes{255, 119, 0, 0, 255, 119}));
    // The binary form scales too: the byte 1 becomes 17. The data starts right after the single
    // line break behind the maximum.
    Bytes p6 = {'P', '6', ' ', '1', ' ', '1', ' ', '1', '5', '\n', 15, 7, 1};
    Read b;
    read_rgb(put("max15b.ppm", p6), &b);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(Bytes(b.pixels, b.pixels + 3), (Bytes{255, 119, 17}));
}

TEST(ImgPnm, MatchesImageMagickForEveryForm) {
    const int w = 19, h = 7;
    Bytes rgb(size_t(w) * h * 3), grey(size_t(w) * h);
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = uint8_t(imgfix::pattern(uint32_t(i), 8));
    // The offset gives the grey picture other values than the colour one.
    for (size_t i = 0; i < grey.size(); i++)
        grey[i] = uint8_t(imgfix::pattern(uint32_t(i + 999), 8));
    // Comments stand before the width, behind it on the same line and on a line of their own. The
    // data follows directly after the last line break.
    const std::string head =
        "# a comment\n" + std::to_string(w) + " # more\n#x\n" + std::to_string(h) + "\n255\n";
    struct Form {
        const char *name;
        bool colour, binary;
    } forms[] = {{"p6.ppm", true, true},
                 {"p3.ppm", true, false},
                 {"p5.pgm", false, true},
                 {"p2.pgm", false, false}};
    for (const Form &f : forms) {
        const Bytes &src = f.colour ? rgb : grey;
        std::string text =
            std::string(f.colour ? (f.binary ? "P6\n" : "P3\n") : (f.binary ? "P5\n" : "P2\n")) +
            head;
        Bytes file(text.begin(), text.end());
        if (f.binary) {
            file.insert(file.end(), src.begin(), src.end());
        } else {
            for (size_t i = 0; i < src.size(); i++) {
                // Twelve numbers to a line, so the text forms have both blanks and line breaks
                // between values.
                std::string v = std::to_string(src[i]) + (i % 12 == 11 ? "\n" : " ");
                file.insert(file.end(), v.begin(), v.end());
            }
        }
        std::string path = put(f.name, file);
        std::vector<uint16_t> ref;
        int rw, rh;
        ASSERT_TRUE(imgfix::im_decode_rgba16(path, &ref, &rw, &rh)) << f.name;
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        Read r;
        if (f.colour)
            read_rgb(path, &r);
        else
            read_pgm(path, &r);
        ASSERT_TRUE(r.ok) << f.name;
        // The reference has 16 bits per channel, where an 8-bit value v appears as v * 257, so the
        // upper byte is v. A grey picture has the same value in R, G and B, and R is enough.
        for (size_t p = 0; p < size_t(w) * h; p++) {
            if (f.colour) {
                for (int c = 0; c < 3; c++)
                    ASSERT_EQ(r.pixels[p * 3 + c], ref[p * 4 + c] >> 8) << f.name << " " << p;
            } else {
                ASSERT_EQ(r.pixels[p], ref[p * 4] >> 8) << f.name << " " << p;
            }
        }
    }
}

TEST(ImgPnm, BadHeadersFail) {
    // Covers zero and negative sides, bad maximums, fields that are absent or not numbers, unknown
    // magics, and sizes over the caps or beyond 32 bits. The sizes must be refused from the header
    // alone, as no pixel data follows.
    const char *bad_rgb[] = {
        "P6 0 4 255\n",
        "P6 4 0 255\n",
        "P6 -1 4 255\n",
        "P6 4 4 0\n",
        "P6 4 4 -3\n",
        "P6 4\n",
        "P6 x 4 255\n",
        "P3 4 4\n",
        "P4 4 4 255\n",
        "P66 4 4 255\n",
        "V6 0 4\n",
        "V6 4\n",
        "V7 -4 4\n",
        "V8 4 4\n",
        "",
        "P6 16385 1 255\n",
        "P6 8192 8192 255\n",
        "V6 99999999999 2\n",
        "P6 2147483647 2147483647 255\n",
    };
    for (const char *text : bad_rgb) {
        Read r;
        read_rgb(put_text("bad.ppm", text), &r);
        EXPECT_FALSE(r.ok) << "'" << text << "'";
        // A refused header must not leave a buffer behind for the caller to free.
        EXPECT_EQ(r.pixels, nullptr);
    }
    // The fourth entry is a valid colour header: the grey reader must refuse it by its magic.
    const char *bad_pgm[] = {"P5 0 1 255\n", "P2 1 0 255\n", "P5 1 1 0\n", "P6 1 1 255\n",
                             "P5 1\n"};
    for (const char *text : bad_pgm) {
        Read r;
        read_pgm(put_text("bad.pgm", text), &r);
        EXPECT_FALSE(r.ok) << "'" << text << "'";
    }
}

TEST(ImgPnm, ShortPixelDataReadsAsZerosEveryTime) {
    // Only 4 of the 12 pixel bytes are there; the file still loads.
    Bytes p6 = {'P', '6', ' ', '2', ' ', '2', ' ', '2', '5', '5', '\n', 9, 8, 7, 6};
    std::string a = put("short.ppm", p6);
    // Two reads of the same file are compared, because bytes left uninitialised could happen to be
    // zero once.
    Read first, second;
    read_rgb(a, &first);
    read_rgb(a, &second);
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(Bytes(first.pixels, first.pixels + 12), (Bytes{9, 8, 7, 6, 0, 0, 0, 0, 0, 0, 0, 0}));
    // 15 bytes take in level 0 (12 bytes) and the single pixel of level 1.
    EXPECT_EQ(Bytes(first.pixels, first.pixels + 15), Bytes(second.pixels, second.pixels + 15));

    // The text form treats numbers that are absent at the end in the same way.
    Read text;
    read_rgb(put_text("short3.ppm", "P3 2 1 255 1 2 3 4"), &text);
    ASSERT_TRUE(text.ok);
    EXPECT_EQ(Bytes(text.pixels, text.pixels + 6), (Bytes{1, 2, 3, 4, 0, 0}));

    Read pgm;
    read_pgm(put_text("short.pgm", "P5 3 1 255\nA"), &pgm);
    ASSERT_TRUE(pgm.ok);
    EXPECT_EQ(Bytes(pgm.pixels, pgm.pixels + 3), (Bytes{'A', 0, 0}));

    // Missing V6 bytes are zero differences: the prediction carries on.
    Bytes v6 = {'V', '6', ' ', '3', ' ', '1', '\n', 50, 60, 70};
    // Read at depth 4, so the pixels filled in by prediction also need alpha 255.
    Read v;
    read_v67(put("short.v6", v6), 4, &v);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(Bytes(v.pixels, v.pixels + 12),
              (Bytes{50, 60, 70, 255, 50, 60, 70, 255, 50, 60, 70, 255}));
}

// ---- PNG decoding ----

namespace {

struct PngCase {
    int color_type, bit_depth;
    bool interlace, trns, text;
};

// Equal arguments give an equal picture. The seed shifts the index into the pattern, so cases of
// one size still differ in content.
imgfix::PngSpec make_png(const PngCase &c, uint32_t w, uint32_t h, uint32_t seed) {
    imgfix::PngSpec s;
    s.width = w;
    s.height = h;
    s.color_type = c.color_type;
    s.bit_depth = c.bit_depth;
    s.interlace = c.interlace;
    int ch = imgfix::png_channels(c.color_type);
    int index_bits = c.bit_depth;
    s.samples.resize(size_t(w) * h * ch);
    for (size_t i = 0; i < s.samples.size(); i++)
        s.samples[i] = imgfix::pattern(uint32_t(i) + seed, index_bits);
    uint32_t maxv = (1u << c.bit_depth) - 1;
    if (c.color_type == 3) {
        // One entry for each index the depth can express, since the samples use the whole range.
        // The products wrap at 256, which spreads the colours.
        for (uint32_t i = 0; i <= maxv; i++) {
            s.palette.push_back(uint8_t(i * 37));
            s.palette.push_back(uint8_t(255 - i * 11));
            s.palette.push_back(uint8_t(i * 91 + 7));
        }
    }
    if (c.trns) {
        if (c.color_type == 3) {
            // At most six alphas: 0, 50, ... 250. In a palette with more entries the rest have
            // none and count as opaque.
            for (uint32_t i = 0; i <= maxv && i < 6; i++)
                s.trns.push_back(uint8_t(i * 50));
        } else {
            // The colour of pixel 0 becomes transparent (and every equal one).
            for (int k = 0; k < ch; k++) {
                // A tRNS colour takes two bytes per channel, high byte first, at 8 bits and below
                // as well.
                s.trns.push_back(uint8_t(s.samples[k] >> 8));
                s.trns.push_back(uint8_t(s.samples[k]));
            }
        }
    }
    if (c.text) {
        // A plain and a compressed chunk stand before the pixels and one behind them. Joined in
        // file order they read "before-z-after".
        s.text_before.push_back({"Comment", "before"});
        s.ztext_before.push_back({"Author", "-z"});
        s.text_after.push_back({"Comment", "-after"});
    }
    return s;
}

} // namespace

TEST(ImgPng, MatrixMatchesImageMagick) {
    std::vector<PngCase> cases;
    // PNG allows palettes up to 8 bits only, and colour or alpha types at 8 and 16 bits only,
    // hence three lists.
    const int depths0[] = {1, 2, 4, 8, 16}, depths3[] = {1, 2, 4, 8}, depths_rgb[] = {8, 16};
    for (int il = 0; il < 2; il++) {
        for (int d : depths0)
            cases.push_back({0, d, il == 1, false, false});
        // Palette pictures carry text in the plain round and RGBA ones in the interlaced round, so
        // text is tried with both layouts.
        for (int d : depths3)
            cases.push_back({3, d, il == 1, false, il == 0});
        for (int d : depths_rgb) {
            cases.push_back({2, d, il == 1, false, false});
            cases.push_back({4, d, il == 1, false, false});
            cases.push_back({6, d, il == 1, false, il == 1});
        }
    }
    for (int d : {1, 8, 16})
        cases.push_back({0, d, false, true, false});
    for (int d : {8, 16})
        cases.push_back({2, d, true, true, false});
    // At depth 2 the tRNS chunk covers all four palette entries, at depth 8 only six of 256.
    for (int d : {2, 8})
        cases.push_back({3, d, false, true, true});

    int n = 0;
    for (const PngCase &c : cases) {
        // n goes up while the name is built, so the size and the seed below use the increased
        // number.
        std::string tag = "m" + std::to_string(n++) + "_ct" + std::to_string(c.color_type) + "_bd" +
                          std::to_string(c.bit_depth) + (c.interlace ? "_i" : "") +
                          (c.trns ? "_t" : "") + ".png";
        // Widths 13 to 15 and heights 9 to 12. At 1 bit per pixel a row then ends inside a byte,
        // and Adam7 gets passes of uneven size.
        uint32_t w = 13 + uint32_t(n % 3), h = 9 + uint32_t(n % 4);
        imgfix::PngSpec spec = make_png(c, w, h, uint32_t(n) * 7919);
        std::string path = put(tag, imgfix::png_encode(spec));
        // The file is checked by another tool first, so a mistake in the test encoder isn't taken
        // for one in the reader.
        ASSERT_EQ(run("pngcheck -q '" + path + "'"), 0)
            << tag << ": the test encoder wrote a bad file";
        std::vector<uint16_t> ref;
        int rw, rh;
        ASSERT_TRUE(imgfix::im_decode_rgba16(path, &ref, &rw, &rh)) << tag;
        ASSERT_EQ(uint32_t(rw), w);
        ASSERT_EQ(uint32_t(rh), h);

        uint8_t *px = nullptr;
        int32_t gw, gh, depth;
        char *info = nullptr;
        ASSERT_TRUE(img_read_png(path.c_str(), &px, &gw, &gh, &depth, &info)) << tag;
        // A tRNS chunk brings an alpha channel as well, even for palettes and plain grey.
        bool alpha = c.color_type == 4 || c.color_type == 6 || c.trns;
        EXPECT_EQ(depth, alpha ? 4 : 3) << tag;
        EXPECT_EQ(gw, int32_t(w));
        EXPECT_EQ(gh, int32_t(h));
        if (c.text)
            EXPECT_STREQ(info, "before-z-after") << tag;
        else
            EXPECT_EQ(info, nullptr) << tag;
        // Smaller depths must be stretched to the full range (1 of 3 at 2 bits is 85), and 16-bit
        // samples must keep their upper byte rather than be rounded.
        for (size_t p = 0; p < size_t(w) * h; p++)
            for (int k = 0; k < depth; k++)
                ASSERT_EQ(px[p * depth + k], ref[p * 4 + k] >> 8)
                    << tag << " pixel " << p << " channel " << k;
        // The smaller levels are those the level builder makes from level 0.
        Bytes rebuilt(px, px + img_chain_bytes(gw, gh, depth));
        // The copied smaller levels are overwritten while level 0 stays, so the comparison covers
        // the whole chain.
        img_build_mips(rebuilt.data(), gw, gh, depth, IMG_MIP_PLAIN);
        EXPECT_EQ(0, std::memcmp(rebuilt.data(), px, rebuilt.size())) << tag;
        // The caller owns both results; info may be null here, which free accepts.
        std::free(px);
        std::free(info);
    }
}

TEST(ImgPng, InfoTextJoinsChunksThenSideFile) {
    imgfix::PngSpec s;
    s.width = 2;
    s.height = 2;
    s.color_type = 6;
    // One opaque red pixel and three clear ones: level 1 alpha shows the flag.
    s.samples = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 9, 9, 9, 0};
    s.text_before.push_back({"k1", "a"});
    s.text_after.push_back({"k2", "b"});
    std::string path = put("info.png", imgfix::png_encode(s));
    // The side file is named after the whole picture name, with .info added. Its text goes behind
    // that of the chunks.
    put_text("info.png.info", "[mip_max_alpha]");
    uint8_t *px;
    int32_t w, h, d;
    char *info;
    ASSERT_TRUE(img_read_png(path.c_str(), &px, &w, &h, &d, &info));
    EXPECT_STREQ(info, "ab[mip_max_alpha]");
    // Level 1 starts at byte 16, after four RGBA pixels. Alpha 255 instead of 63 shows that a flag
    // from the side file takes effect when the levels are built.
    EXPECT_EQ(Bytes(px + 16, px + 20), (Bytes{255, 0, 0, 255}));
    std::free(px);
    std::free(info);

    // An empty side file alone still gives an (empty) info text.
    s.text_before.clear();
    s.text_after.clear();
    std::string bare = put("bare.png", imgfix::png_encode(s));
    put_text("bare.png.info", "");
    ASSERT_TRUE(img_read_png(bare.c_str(), &px, &w, &h, &d, &info));
    // Without any text the result is null, so an empty string tells that a side file was found.
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info, "");
    // The flag is gone, and alpha is the mean again: 255/4 = 63.
    EXPECT_EQ(Bytes(px + 16, px + 20), (Bytes{255, 0, 0, 63}));
    std::free(px);
    std::free(info);
}

TEST(ImgPng, CustomLevelsAreCutFromThePicture) {
    // The height is one and a half times the width: a 64x64 square for level 0 and a strip of 32
    // rows below it for the smaller levels.
    const uint32_t W = 64, H = 96;
    imgfix::PngSpec s;
    s.width = W;
    s.height = H;
    s.color_type = 2;
    s.samples.resize(W * H * 3);
    // The value changes with column, row and channel, so a level cut from a slightly wrong place
    // doesn't match.
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++)
            for (int c = 0; c < 3; c++)
                s.samples[(y * W + x) * 3 + c] = (x * 3 + y * 5 + uint32_t(c) * 71) & 255;
    s.text_before.push_back({"Comment", "[mip_custom]"});
    std::string path = put("custom.png", imgfix::png_encode(s));
    uint8_t *px;
    int32_t w, h, d;
    char *info;
    ASSERT_TRUE(img_read_png(path.c_str(), &px, &w, &h, &d, &info));
    EXPECT_EQ(w, 64);
    // The height reported is that of level 0, not the 96 rows of the file.
    EXPECT_EQ(h, 64);
    EXPECT_EQ(d, 3);
    // Expected level origins: 0 at (0,0), 1 at (0,64), 2 at (32,64), then each below the one
    // before.
    struct Level {
        uint32_t w, h, x, y;
    } levels[] = {{64, 64, 0, 0}, {32, 32, 0, 64}, {16, 16, 32, 64}, {8, 8, 32, 80},
                  {4, 4, 32, 88}, {2, 2, 32, 92},  {1, 1, 32, 94}};
    // The levels follow each other without gaps, so lv moves on by the exact size of each one.
    const uint8_t *lv = px;
    for (const Level &l : levels) {
        for (uint32_t y = 0; y < l.h; y++)
            for (uint32_t x = 0; x < l.w; x++)
                for (int c = 0; c < 3; c++)
                    ASSERT_EQ(lv[(y * l.w + x) * 3 + c],
                              s.samples[((l.y + y) * W + l.x + x) * 3 + c])
                        << "level " << l.w << " at " << x << "," << y;
        lv += l.w * l.h * 3;
    }
    // After the 1x1 level the pointer has crossed the whole chain.
    EXPECT_EQ(size_t(lv - px), img_chain_bytes(64, 64, 3));
    std::free(px);
    std::free(info);

    // 100 rows aren't one and a half times 64. The rows already there stay, and the four new ones
    // are filled with 17.
    s.height = 100;
    s.samples.resize(W * 100 * 3, 17);
    std::string odd = put("custom100.png", imgfix::png_encode(s));
    ASSERT_TRUE(img_read_png(odd.c_str(), &px, &w, &h, &d, &info));
    EXPECT_EQ(h, 100);
    std::string warning = "Warning: Invalid height for custom MIP map in '" + odd + "'";
    // The console keeps a shortened line, while the log has to hold the whole warning.
    EXPECT_EQ(last_message(), warning.substr(0, CON_LINE_SIZE - 1));
    EXPECT_NE(log_text().find(warning), std::string::npos);
    // The picture is then treated like an ordinary one: full height, with the smaller levels
    // computed.
    Bytes rebuilt(px, px + img_chain_bytes(w, h, 3));
    img_build_mips_rgb(rebuilt.data(), w, h);
    EXPECT_EQ(0, std::memcmp(rebuilt.data(), px, rebuilt.size()));
    std::free(px);
    std::free(info);
}

TEST(ImgPng, RgbaReaderGivesAWholeChain) {
    imgfix::PngSpec s;
    s.width = 4;
    s.height = 2;
    s.color_type = 2;
    s.samples = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120,
                 11, 21, 31, 41, 51, 61, 71, 81, 91, 101, 111, 121};
    std::string path = put("rgb.png", imgfix::png_encode(s));
    uint8_t *px;
    int32_t w, h;
    ASSERT_TRUE(img_read_rgba(path.c_str(), &px, &w, &h));
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 2);
    // Built by hand from the RGB samples with alpha 255, then completed with the level builder.
    Bytes expect(img_chain_bytes(4, 2, 4));
    for (size_t i = 0; i < 8; i++) {
        for (int c = 0; c < 3; c++)
            expect[i * 4 + c] = uint8_t(s.samples[i * 3 + c]);
        expect[i * 4 + 3] = 255;
    }
    img_build_mips_rgba(expect.data(), 4, 2);
    // The whole chain is there (ASan checks the size) and holds real levels.
    EXPECT_EQ(0, std::memcmp(px, expect.data(), expect.size()));
    std::free(px);

    Bytes v6 = imgfix::v67_encode({1, 2, 3, 4, 5, 6}, 2, 1, 3);
    std::string vpath = put("font.v6", v6);
    ASSERT_TRUE(img_read_rgba(vpath.c_str(), &px, &w, &h));
    // Two pixels and the one of level 1, whose red is (1+4)/2 = 2.
    EXPECT_EQ(Bytes(px, px + 12), (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 2, 3, 4, 255}));
    std::free(px);
    // This reader takes PNG and V6 here but must refuse a PPM, even a valid one.
    EXPECT_FALSE(img_read_rgba(put_text("p6.ppm", "P6 1 1 255\nabc").c_str(), &px, &w, &h));
}

TEST(ImgPng, FailuresReturnZero) {
    imgfix::PngSpec s;
    s.width = 3;
    s.height = 3;
    s.color_type = 2;
    s.samples.assign(27, 5);
    Bytes good = imgfix::png_encode(s);
    // The last 20 bytes are the 12 of IEND, the CRC of IDAT and the final four bytes of its data.
    Bytes truncated(good.begin(), good.begin() + long(good.size() - 20));
    Bytes bad_crc = good;
    // Byte 20 is the first one of the height, behind signature, length, type and width. The stored
    // CRC no longer fits.
    bad_crc[20] ^= 1; // inside IHDR
    s.width = 0;
    // With width 0 the encoder writes no rows, but the chunks and their CRCs are well formed, so
    // the size itself is the reason to refuse.
    Bytes zero_width = imgfix::png_encode(s);
    s.width = 20000;
    s.height = 1;
    s.samples.assign(60000, 1);
    // The pixel count is small; the side alone is over its limit.
    Bytes too_wide = imgfix::png_encode(s);
    s.width = 8192;
    s.height = 8192;
    s.samples.assign(1, 0);
    Bytes too_many_ihdr; // only the IHDR matters: the cap rejects before any data
    {
        Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
        Bytes ihdr;
        imgfix::put32(ihdr, 8192);
        imgfix::put32(ihdr, 8192);
        // Bit depth 8, colour type 2, both methods 0 and no interlacing: the header is valid apart
        // from the picture's size.
        ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
        imgfix::put_chunk(out, "IHDR", ihdr);
        imgfix::put_chunk(out, "IEND", {});
        too_many_ihdr = out;
    }
    // A text chunk that claims almost 2 GiB (libpng would reserve it all).
    Bytes huge_text(good.begin(), good.begin() + 33);
    // The 33 bytes kept are the signature (8) and the whole IHDR chunk (25). The length written
    // here is far more than the three body bytes that follow.
    imgfix::put32(huge_text, 0x7FFFFF00u);
    huge_text.insert(huge_text.end(), {'t', 'E', 'X', 't', 'k', 0, 'v'});
    struct Case {
        const char *name;
        Bytes data;
    } cases[] = {
        {"hugetext.png", huge_text},
        {"trunc.png", truncated},
        {"crc.png", bad_crc},
        {"zero.png", zero_width},
        {"wide.png", too_wide},
        {"many.png", too_many_ihdr},
        {"sig.png", Bytes(good.begin() + 1, good.end())},
        {"empty.png", {}},
    };
    // All three PNG entry points must refuse each file.
    for (const Case &c : cases) {
        std::string path = put(c.name, c.data);
        uint8_t *px = nullptr;
        int32_t w, h, d;
        char *info = nullptr;
        EXPECT_FALSE(img_read_png(path.c_str(), &px, &w, &h, &d, &info)) << c.name;
        uint16_t *g = nullptr;
        EXPECT_FALSE(img_read_png_gray16(path.c_str(), &g, &w, &h)) << c.name;
        EXPECT_FALSE(img_read_rgba(path.c_str(), &px, &w, &h)) << c.name;
    }
    uint8_t *px;
    int32_t w, h, d;
    char *info;
    // A file that doesn't exist is an ordinary failure as well.
    EXPECT_FALSE(img_read_png((dir() + "/missing.png").c_str(), &px, &w, &h, &d, &info));
}

// Text chunks larger than libpng may allocate, before and after the image:
// each is skipped, the pixels and the other text chunks still load.
TEST(ImgPng, OversizedTextChunksAreSkipped) {
    const size_t cap = IMG_PNG_ALLOC_MAX;
    imgfix::PngSpec s;
    s.width = 2;
    s.height = 1;
    s.color_type = 2;
    s.samples = {10, 20, 30, 40, 50, 60};
    s.text_before.push_back({"k", "a"});
    s.text_after.push_back({"k", "b"});
    Bytes plain = imgfix::png_encode(s);
    // Length, type and CRC take 12 bytes; the body is the key, a zero and one letter.
    const size_t small_text = 12 + 3;
    const size_t before_idat = 33 + small_text;               // behind IHDR and the first tEXt
    const size_t after_idat = plain.size() - 12 - small_text; // before the last tEXt and IEND

    // Puts four bytes of key and zero before the value, so a tEXt value of cap - 4 bytes gives a
    // body of exactly cap. iTXt needs four more bytes.
    auto keyed = [](const char *type, size_t value_bytes, uint8_t fill) {
        Bytes b = {'b', 'i', 'g', 0};
        if (type[0] == 'z')
            b.push_back(0); // deflate
        if (type[0] == 'i')
            b.insert(b.end(), {0, 0, 0, 0}); // not compressed, no language, no key
        b.insert(b.end(), value_bytes, fill);
        return b;
    };
    // A zTXt or compressed iTXt whose text inflates far beyond the cap.
    auto bomb = [](bool itxt) {
        // The chunk itself is small: one repeated letter compresses to a tiny part of its length.
        // Only inflating it goes over the cap, to one and a half times as much, so a check of the
        // chunk's length would not catch it.
        Bytes b = {'b', 'i', 'g', 0};
        if (itxt)
            b.insert(b.end(), {1, 0, 0, 0});
        else
            b.push_back(0);
        Bytes text(cap + cap / 2, 'x');
        uLongf n = compressBound(uLong(text.size()));
        Bytes z(n);
        compress(z.data(), &n, text.data(), uLong(text.size()));
        b.insert(b.end(), z.begin(), z.begin() + long(n));
        return b;
    };
    // A zTXt whose compressed data alone is beyond the cap (stored blocks).
    auto stored = [] {
        Bytes b = {'b', 'i', 'g', 0, 0};
        Bytes text(cap + 4096);
        // A simple generator fills the text with varied but repeatable bytes. The top byte is used
        // because the low bits of such a generator repeat after few steps.
        uint32_t x = 1;
        for (uint8_t &c : text) {
            x = x * 1103515245u + 12345u;
            c = uint8_t(x >> 24);
        }
        uLongf n = compressBound(uLong(text.size()));
        Bytes z(n);
        // Level 0 stores the data without compressing it, so the chunk stays larger than the text
        // it holds.
        compress2(z.data(), &n, text.data(), uLong(text.size()), 0);
        b.insert(b.end(), z.begin(), z.begin() + long(n));
        return b;
    };
    // Chunks at the cap may load or be skipped; beyond it they are skipped.
    struct Case {
        const char *name;
        const char *type;
        Bytes body;
        bool after_image;
        // False means that either outcome is accepted at this size, and only the start of the info
        // text is compared.
        bool skipped;
    } cases[] = {
        {"tEXt beyond the cap", "tEXt", keyed("tEXt", cap + 1024, 'x'), false, true},
        {"tEXt of the cap's length", "tEXt", keyed("tEXt", cap - 4, 'x'), false, false},
        {"tEXt one byte below the cap", "tEXt", keyed("tEXt", cap - 5, 'x'), false, false},
        {"tEXt beyond the cap after the image", "tEXt", keyed("tEXt", cap + 1024, 'y'), true, true},
        {"iTXt beyond the cap", "iTXt", keyed("iTXt", cap + 1024, 'x'), false, true},
        {"zTXt inflating beyond the cap", "zTXt", bomb(false), false, true},
        {"iTXt inflating beyond the cap", "iTXt", bomb(true), false, true},
        {"zTXt stored beyond the cap", "zTXt", stored(), false, true},
    };
    for (const Case &c : cases) {
        // The big chunk is spliced into the plain file between the small text and the pixels, or
        // between the pixels and the last text.
        size_t at = c.after_image ? after_idat : before_idat;
        Bytes png(plain.begin(), plain.begin() + long(at));
        imgfix::put_chunk(png, c.type, c.body);
        png.insert(png.end(), plain.begin() + long(at), plain.end());
        std::string path = put("bigtext.png", png);
        uint8_t *px = nullptr;
        int32_t w = 0, h = 0, d = 0;
        char *info = nullptr;
        // Reports the failure and goes on, so one bad case doesn't hide the others.
        if (!img_read_png(path.c_str(), &px, &w, &h, &d, &info)) {
            ADD_FAILURE() << c.name << ": the image does not load";
            continue;
        }
        EXPECT_EQ(w, 2) << c.name;
        EXPECT_EQ(Bytes(px, px + 6), (Bytes{10, 20, 30, 40, 50, 60})) << c.name;
        ASSERT_NE(info, nullptr) << c.name;
        // "ab" proves that the small texts on both sides of the big chunk were still read.
        if (c.skipped)
            EXPECT_STREQ(info, "ab") << c.name;
        else
            EXPECT_EQ(std::string(info).substr(0, 1), "a") << c.name;
        // Text that is accepted has an upper limit of its own.
        EXPECT_LE(std::strlen(info), IMG_MAX_INFO_BYTES) << c.name;
        std::free(px);
        std::free(info);
        uint16_t *g = nullptr;
        // The grey reader has to get past the same chunks, though it returns no text.
        EXPECT_TRUE(img_read_png_gray16(path.c_str(), &g, &w, &h)) << c.name;
        std::free(g);
    }
    // The size logged is the chunk's own length: 1024 beyond the cap plus four bytes of key and
    // zero.
    EXPECT_NE(log_text().find("Skipping a text chunk of " + std::to_string(cap + 1028) +
                              " bytes in '" + dir() + "/bigtext.png'"),
              std::string::npos);
}

TEST(ImgPng, LibpngWarningsGoToTheLog) {
    imgfix::PngSpec s;
    s.width = 1;
    s.height = 1;
    s.color_type = 0;
    s.samples = {7};
    Bytes png = imgfix::png_encode(s);
    // A text chunk with a broken CRC is dropped with a warning.
    Bytes withwarn(png.begin(), png.begin() + 33);
    // The chunk goes right behind IHDR, whose end is at byte 33.
    imgfix::put_chunk(withwarn, "tEXt", Bytes{'k', 0, 'v'});
    // The last byte written belongs to the chunk's CRC; changing it leaves the text intact but the
    // sum wrong.
    withwarn[withwarn.size() - 1] ^= 0x55;
    withwarn.insert(withwarn.end(), png.begin() + 33, png.end());
    std::string path = put("warn.png", withwarn);
    uint8_t *px;
    int32_t w, h, d;
    char *info = nullptr;
    // Damage in a text chunk costs only that text. The same damage in IHDR makes the read fail, as
    // tested above.
    ASSERT_TRUE(img_read_png(path.c_str(), &px, &w, &h, &d, &info));
    std::free(px);
    std::free(info);
    EXPECT_NE(log_text().find("libpng warning in '" + path + "'"), std::string::npos);
}

// ---- 16-bit grey ----

TEST(ImgGray16, EveryFormBecomesOneSamplePerPixel) {
    // Smaller depths are stretched to 16 bits by repeating their bits: 0x12 becomes 0x1212, and 1
    // at 2 bits becomes 0x5555. 16-bit values pass unchanged. Alpha and tRNS must not alter the
    // grey, not even for a fully clear pixel.
    struct Case {
        const char *what;
        int color_type, bit_depth;
        // In the palette case these are indices: index 1 leads to the entry 0x33 and index 0 to
        // black.
        std::vector<uint32_t> samples; // 2 x 1 pixels
        Bytes palette, trns;
        std::vector<uint16_t> expect;
    } cases[] = {
        {"8-bit grey", 0, 8, {0x12, 0xFF}, {}, {}, {0x1212, 0xFFFF}},
        {"16-bit grey", 0, 16, {0x1234, 0xFEDC}, {}, {}, {0x1234, 0xFEDC}},
        {"2-bit grey", 0, 2, {1, 3}, {}, {}, {0x5555, 0xFFFF}},
        {"grey + alpha", 4, 8, {0x40, 0, 0x80, 255}, {}, {}, {0x4040, 0x8080}},
        {"16-bit grey + alpha", 4, 16, {0x4000, 1, 0x8001, 2}, {}, {}, {0x4000, 0x8001}},
        {"grey rgb", 2, 8, {9, 9, 9, 200, 200, 200}, {}, {}, {0x0909, 0xC8C8}},
        {"grey rgba 16",
         6,
         16,
         {0x1111, 0x1111, 0x1111, 0, 0xABCD, 0xABCD, 0xABCD, 5},
         {},
         {},
         {0x1111, 0xABCD}},
        {"grey palette with tRNS",
         3,
         8,
         {1, 0},
         {0, 0, 0, 0x33, 0x33, 0x33},
         {0, 0},
         {0x3333, 0x0000}},
        {"grey tRNS", 0, 8, {5, 6}, {}, {0, 5}, {0x0505, 0x0606}},
    };
    for (const Case &c : cases) {
        imgfix::PngSpec s;
        s.width = 2;
        s.height = 1;
        s.color_type = c.color_type;
        s.bit_depth = c.bit_depth;
        s.samples = c.samples;
        s.palette = c.palette;
        s.trns = c.trns;
        std::string path = put("g16.png", imgfix::png_encode(s));
        uint16_t *g = nullptr;
        int32_t w, h;
        ASSERT_TRUE(img_read_png_gray16(path.c_str(), &g, &w, &h)) << c.what;
        ASSERT_EQ(w, 2);
        ASSERT_EQ(h, 1);
        // One sample per pixel, in the machine's own byte order.
        EXPECT_EQ(std::vector<uint16_t>(g, g + 2), c.expect) << c.what;
        std::free(g);
    }
}

TEST(ImgGray16, ColourIsWeightedLikeLibpngsDefault) {
    // Pure red, green and blue: the default weights are roughly .2126/.7152/.0722.
    imgfix::PngSpec s;
    s.width = 3;
    s.height = 1;
    s.color_type = 2;
    s.samples = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    std::string path = put("rgbgrey.png", imgfix::png_encode(s));
    uint16_t *g;
    int32_t w, h;
    ASSERT_TRUE(img_read_png_gray16(path.c_str(), &g, &w, &h));
    // Dividing by 257 brings the sample back to the 8-bit scale, where red should be about 54. The
    // tolerance leaves room for rounding in the weights.
    EXPECT_NEAR(g[0] / 257.0, 0.2126 * 255, 2.0);
    EXPECT_NEAR(g[1] / 257.0, 0.7152 * 255, 2.0);
    EXPECT_NEAR(g[2] / 257.0, 0.0722 * 255, 2.0);
    // A multiple of 257 has two equal bytes, which is what an 8-bit grey gives when it is widened
    // to 16 bits.
    EXPECT_EQ(g[0] % 257, 0);
    std::free(g);
}

// ---- writers ----

TEST(ImgWrite, Gray16PassesPngcheckAndReadsBack) {
    const int32_t w = 33, h = 17;
    std::vector<uint16_t> samples(size_t(w) * h);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = uint16_t(imgfix::pattern(uint32_t(i), 16));
    // Two different bytes, so a swapped order would come back as 0x0201.
    samples[0] = 0x0102;
    // The folders sub and dir aren't made by the test; the writer has to create them.
    std::string path = dir() + "/sub/dir/height.png";
    ASSERT_TRUE(img_write_png_gray16(path.c_str(), samples.data(), w, h));
    EXPECT_EQ(run("pngcheck -q '" + path + "'"), 0);
    Bytes file = imgfix::read_file(path);
    ASSERT_GT(file.size(), 26u);
    // The IHDR body starts at byte 16 with two four-byte sizes, which puts the bit depth at 24 and
    // the colour type at 25.
    EXPECT_EQ(file[24], 16); // bit depth
    EXPECT_EQ(file[25], 0);  // grey
    uint16_t *g;
    int32_t rw, rh;
    ASSERT_TRUE(img_read_png_gray16(path.c_str(), &g, &rw, &rh));
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    EXPECT_EQ(std::vector<uint16_t>(g, g + samples.size()), samples);
    std::free(g);
    std::vector<uint16_t> ref;
    int iw, ih;
    // A writer and a reader that both swapped the bytes would still agree with each other, so an
    // outside decoder checks the order.
    ASSERT_TRUE(imgfix::im_decode_rgba16(path, &ref, &iw, &ih));
    EXPECT_EQ(ref[0], 0x0102) << "big-endian in the file";
}

TEST(ImgWrite, Gray16ThroughAReplacingStream) {
    const int32_t w = 9, h = 5;
    std::vector<uint16_t> samples(size_t(w) * h);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = uint16_t(i * 4099u + 7u);
    std::string path = dir() + "/replaced.png";
    // An existing target, so the test can tell when it is replaced.
    put_text("replaced.png", "old contents");
    Stream *s = fs_fopen_replace(path.c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(img_write_png_gray16_stream(s, samples.data(), w, h));
    EXPECT_EQ(imgfix::read_file(path),
              Bytes({'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't', 's'}))
        << "the target is replaced only at the commit";
    // Writing the picture doesn't commit it. That is a separate step for the caller, and the new
    // file appears under its name only then.
    ASSERT_TRUE(fs_fcommit(s));
    EXPECT_EQ(run("pngcheck -q '" + path + "'"), 0);
    uint16_t *g;
    int32_t rw, rh;
    ASSERT_TRUE(img_read_png_gray16(path.c_str(), &g, &rw, &rh));
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    EXPECT_EQ(std::vector<uint16_t>(g, g + samples.size()), samples);
    std::free(g);
    // Same bytes as the writer that opens by name.
    std::string named = dir() + "/named.png";
    // Both ways of writing must produce the same file, byte for byte.
    ASSERT_TRUE(img_write_png_gray16(named.c_str(), samples.data(), w, h));
    EXPECT_EQ(imgfix::read_file(named), imgfix::read_file(path));

    EXPECT_FALSE(img_write_png_gray16_stream(nullptr, samples.data(), w, h));
    Stream *empty = fs_fopen_replace((dir() + "/never.png").c_str());
    ASSERT_NE(empty, nullptr);
    // A width of 0 is refused. The stream remains the caller's to close, and closing it without a
    // commit leaves no file.
    EXPECT_FALSE(img_write_png_gray16_stream(empty, samples.data(), 0, h));
    fs_fclose(empty);
    EXPECT_NE(access((dir() + "/never.png").c_str(), F_OK), 0) << "uncommitted: no file";
}

// The buffer starts with the bottom row, as OpenGL reads a frame, while PNG starts with the top
// one. Buffer row 0 therefore ends up as the last row of the picture.
TEST(ImgWrite, ScreenshotRowsAreTurnedUpright) {
    const int32_t w = 5, h = 4;
    Bytes frame(size_t(w) * h * 3, 0);
    for (int32_t x = 0; x < w; x++)
        frame[size_t(x) * 3] = 255;    // first buffer row red
    // Offset 4 is the green byte of the second pixel. In the file the mark belongs in row 4 - 1 -
    // 2 = 1; it makes a mirrored or shifted row visible.
    frame[size_t(w) * 3 * 2 + 4] = 77; // a green mark in buffer row 2
    std::string path = dir() + "/shot.png";
    ASSERT_TRUE(img_write_png_rgb(path.c_str(), frame.data(), w, h));
    EXPECT_EQ(run("pngcheck -q '" + path + "'"), 0);
    std::vector<uint16_t> ref;
    int iw, ih;
    ASSERT_TRUE(imgfix::im_decode_rgba16(path, &ref, &iw, &ih));
    ASSERT_EQ(iw, w);
    ASSERT_EQ(ih, h);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Picture row y comes from buffer row h - 1 - y, with the columns unchanged.
            const uint8_t *src = &frame[(size_t(h - 1 - y) * w + x) * 3];
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(ref[(size_t(y) * w + x) * 4 + c] >> 8, src[c]) << x << "," << y;
        }
    EXPECT_EQ(ref[(size_t(h - 1) * w) * 4] >> 8, 255) << "bottom row red";
    uint8_t *px;
    int32_t rw, rh, d;
    char *info;
    ASSERT_TRUE(img_read_png(path.c_str(), &px, &rw, &rh, &d, &info));
    EXPECT_EQ(d, 3);
    // The project's own reader must agree with the outside decoder; level 0 lies at the start of
    // its buffer without gaps between rows.
    for (int32_t y = 0; y < h; y++)
        EXPECT_EQ(0, std::memcmp(px + size_t(y) * w * 3, &frame[size_t(h - 1 - y) * w * 3],
                                 size_t(w) * 3));
    std::free(px);
    std::free(info);
}

TEST(ImgWrite, FailuresReturnZero) {
    uint16_t one = 1;
    uint8_t rgb[3] = {1, 2, 3};
    // A plain file stands where a folder would be needed, so the path below it can't be created.
    put_text("afile", "x");
    EXPECT_FALSE(img_write_png_gray16((dir() + "/afile/below.png").c_str(), &one, 1, 1));
    EXPECT_FALSE(img_write_png_rgb((dir() + "/afile/below.png").c_str(), rgb, 1, 1));
    EXPECT_FALSE(img_write_png_rgb((dir() + "/zero.png").c_str(), rgb, 0, 1));
    // This Linux device accepts an open but answers writes with "no space left". The check leaves
    // the case out on systems without it.
    if (access("/dev/full", W_OK) == 0) {
        // The even picture compresses to very little, so the error may appear only when the
        // buffered bytes are flushed. The writer has to notice it there too.
        std::vector<uint16_t> big(256 * 256, 0x1234);
        EXPECT_FALSE(img_write_png_gray16("/dev/full", big.data(), 256, 256));
    }
}
