// Tests of font cutting, text measuring and painting digits into images;
// no OpenGL context (drawing is probed in the render test).
#include "assets/font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const uint8_t SEP[4] = {255, 0, 255, 255};
const uint8_t INK[4] = {255, 255, 255, 255};
const uint8_t CLEAR[4] = {255, 255, 255, 0};

struct Image {
    int32_t w, h;
    std::vector<uint8_t> px;
    Image(int32_t w_, int32_t h_) : w(w_), h(h_), px(size_t(w_) * h_ * 4, 0) {}
    uint8_t *at(int32_t x, int32_t y) { return px.data() + 4 * (size_t(y) * w + x); }
    void set(int32_t x, int32_t y, const uint8_t *c) { std::memcpy(at(x, y), c, 4); }
};

// Cell rows of height row_h; each row's top line marks cell starts at the
// given columns; a trailing mark at w - 1 closes the row.
Image font_image(int32_t w, int32_t rows, int32_t row_h, const std::vector<int32_t> &starts) {
    Image img(w, rows * row_h);
    for (int32_t r = 0; r < rows; r++) {
        for (int32_t x : starts)
            img.set(x, r * row_h, SEP);
        img.set(w - 1, r * row_h, SEP);
    }
    return img;
}

TEST(FontCut, EqualCellsAndSeparatorsCleared) {
    Image img = font_image(81, 1, 12, {0, 10, 20, 30, 40, 50, 60, 70});
    img.set(5, 5, INK);
    Font f;
    font_cut(&f, img.px.data(), img.w, img.h, "ABCDEFGH");
    for (unsigned char c = 'A'; c <= 'H'; c++) {
        EXPECT_FLOAT_EQ(f.advance[c], 10.0f / 12.0f) << c;
        EXPECT_NEAR(f.glyph[c].s1 - f.glyph[c].s0, 10.0f / 81.0f, 1e-6) << c;
        EXPECT_FLOAT_EQ(f.glyph[c].t0, 0.0f);
        EXPECT_FLOAT_EQ(f.glyph[c].t1, 1.0f);
    }
    EXPECT_FLOAT_EQ(f.glyph['C'].s0, 20.0f / 81.0f);
    EXPECT_FLOAT_EQ(f.advance['z'], 2.0f / 3.0f); // not in the list
    EXPECT_FLOAT_EQ(f.glyph['z'].s1, 0.0f);
    for (int32_t x : {0, 10, 70, 80})
        EXPECT_EQ(std::memcmp(img.at(x, 0), CLEAR, 4), 0) << x;
    EXPECT_EQ(std::memcmp(img.at(5, 5), INK, 4), 0);
}

TEST(FontCut, RowsProportionalCellsAndWrap) {
    // Two rows of 10 pixels: cells 4, 6 and 2 wide, then 8 and 4 wide.
    Image img(13, 20);
    for (int32_t x : {0, 4, 10, 12})
        img.set(x, 0, SEP);
    for (int32_t x : {0, 8, 12})
        img.set(x, 10, SEP);
    Font f;
    font_cut(&f, img.px.data(), img.w, img.h, "abcdefg");
    EXPECT_FLOAT_EQ(f.advance['a'], 0.4f);
    EXPECT_FLOAT_EQ(f.advance['b'], 0.6f);
    EXPECT_FLOAT_EQ(f.advance['c'], 0.2f);
    EXPECT_FLOAT_EQ(f.advance['d'], 0.8f);
    EXPECT_FLOAT_EQ(f.glyph['d'].t0, 0.5f);
    EXPECT_FLOAT_EQ(f.glyph['d'].t1, 1.0f);
    EXPECT_FLOAT_EQ(f.advance['e'], 0.4f);
    EXPECT_FLOAT_EQ(f.glyph['e'].s0, 8.0f / 13.0f);
    // Past the last cell row the cells start over at the top.
    EXPECT_FLOAT_EQ(f.glyph['f'].s0, 0.0f);
    EXPECT_FLOAT_EQ(f.glyph['f'].t0, 0.0f);
    EXPECT_FLOAT_EQ(f.advance['f'], 0.4f);
    EXPECT_FLOAT_EQ(f.advance['g'], 0.6f);
    EXPECT_EQ(std::memcmp(img.at(0, 10), CLEAR, 4), 0);
    EXPECT_EQ(std::memcmp(img.at(8, 10), CLEAR, 4), 0);
}

TEST(FontCut, SpaceIsAsWideAsHyphen) {
    Image img = font_image(11, 1, 10, {0, 3});
    Font f;
    font_cut(&f, img.px.data(), img.w, img.h, "!-");
    EXPECT_FLOAT_EQ(f.advance['-'], 0.7f);
    EXPECT_FLOAT_EQ(f.advance[' '], 0.7f);
    Font none;
    font_cut(&none, nullptr, 0, 0, "!-");
    EXPECT_FLOAT_EQ(none.advance['!'], 2.0f / 3.0f);
}

TEST(FontWidth, TabsNewlinesAndBytes) {
    for (int i = 0; i < FONT_GLYPH_COUNT; i++)
        text_font.advance[i] = 0.5f;
    text_font.advance[' '] = 0.25f; // tab stops every 2 units
    EXPECT_FLOAT_EQ(font_text_width(""), 0.0f);
    EXPECT_FLOAT_EQ(font_text_width("ab"), 1.0f);
    EXPECT_FLOAT_EQ(font_text_width("a b"), 1.25f);
    EXPECT_FLOAT_EQ(font_text_width("\t"), 2.0f);
    EXPECT_FLOAT_EQ(font_text_width("aaaa\t"), 4.0f); // exactly at a stop: next one
    EXPECT_FLOAT_EQ(font_text_width("a\tb"), 2.5f);
    EXPECT_FLOAT_EQ(font_text_width("long line\nab"), 1.0f);
    EXPECT_FLOAT_EQ(font_text_width("abc\rx"), 0.5f);
    EXPECT_FLOAT_EQ(font_text_width("\xff"), 0.5f);
}

// A digit font of ten cells, each cell_w x 10 pixels, full of ink of colour ink.
struct DigitFont {
    Image img;
    DigitFont(int32_t cell_w, const uint8_t *ink) : img(10 * cell_w + 1, 10) {
        for (int32_t y = 0; y < img.h; y++)
            for (int32_t x = 0; x < img.w; x++)
                img.set(x, y, ink);
        for (int32_t i = 0; i <= 10; i++)
            img.set(i * cell_w, 0, SEP);
    }
    void install(Font *f) {
        font_cut(f, img.px.data(), img.w, img.h, FONT_DIGITS);
        f->pixels = img.px.data();
        f->width = img.w;
        f->height = img.h;
    }
};

struct Box {
    int32_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

Box painted(const Image &plate) {
    Box b;
    for (int32_t y = 0; y < plate.h; y++)
        for (int32_t x = 0; x < plate.w; x++)
            if (plate.px[4 * (size_t(y) * plate.w + x) + 3]) {
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
    return b;
}

TEST(FontImage, CentredShortAndCondensedLong) {
    const uint8_t red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
    DigitFont wide(24, red), narrow(12, green);
    wide.install(&number_font);
    narrow.install(&number_font_condensed);

    Image plate(128, 64);
    font_draw_into_image(plate.px.data(), plate.w, plate.h, 1, 1, 1, 1, "12");
    Box b = painted(plate);
    // 48 pixels of text centred in 128: columns 40..87; 10 rows from 27.
    EXPECT_EQ(b.x0, 40);
    EXPECT_EQ(b.x1, 87);
    EXPECT_EQ(b.y0, 27);
    EXPECT_EQ(b.y1, 36);
    EXPECT_EQ(plate.at(50, 30)[0], 255); // the wide (red) font
    EXPECT_EQ(plate.at(50, 30)[1], 0);

    // 7 digits: 168 pixels exceed 9/8 of 128 = 144, so the condensed font.
    Image long_plate(128, 64);
    font_draw_into_image(long_plate.px.data(), long_plate.w, long_plate.h, 1, 1, 1, 1, "1234567");
    Box c = painted(long_plate);
    EXPECT_EQ(c.x0, 64 - 42);
    EXPECT_EQ(c.x1, 64 - 42 + 84 - 1);
    EXPECT_EQ(long_plate.at(64, 30)[1], 255);
    EXPECT_EQ(long_plate.at(64, 30)[0], 0);

    // 6 digits: 144 is not beyond the limit; the wide font, clipped.
    Image clipped(128, 64);
    font_draw_into_image(clipped.px.data(), clipped.w, clipped.h, 1, 1, 1, 1, "123456");
    Box d = painted(clipped);
    EXPECT_EQ(d.x0, 0);
    EXPECT_EQ(d.x1, 127);
    EXPECT_EQ(clipped.at(0, 30)[0], 255);

    number_font = Font{};
    number_font_condensed = Font{};
}

TEST(FontImage, BlendOfOnePixel) {
    const uint8_t half[4] = {255, 255, 255, 128};
    DigitFont digits(1, half);
    digits.install(&number_font);
    number_font_condensed = Font{};
    // Plate of one pixel, dark grey and half opaque.
    Image plate(1, 1);
    const uint8_t grey[4] = {64, 64, 64, 128};
    plate.set(0, 0, grey);
    font_draw_into_image(plate.px.data(), 1, 1, 1.0f, 0.5f, 0.0f, 1.0f, "0");
    // q = 128/255; channel = trunc((dst (1 - q) + src c q) 255).
    float q = 128.0f * 0.003921569f;
    auto expect = [&](float dst, float c) {
        return int(((dst * 0.003921569f) * (1 - q) + 1.0f * c * q) * 255.0f);
    };
    EXPECT_NEAR(plate.at(0, 0)[0], expect(64, 1.0f), 1);
    EXPECT_NEAR(plate.at(0, 0)[1], expect(64, 0.5f), 1);
    EXPECT_NEAR(plate.at(0, 0)[2], expect(64, 0.0f), 1);
    EXPECT_NEAR(plate.at(0, 0)[3], int((q * q + 128 * 0.003921569f * (1 - q)) * 255.0f), 1);
    number_font = Font{};
}

// The generated font images: every glyph's cell is about as wide as its ink,
// so that text is spaced as the glyphs are drawn. A cell wider than its ink
// by more than the glyph's side bearings (a few pixels) is a cut gone wrong,
// for example a row's last cell running to the end of the row.
struct SampleFont {
    const char *file;
    std::string chars;
    int32_t slack; // pixels a cell may exceed its ink by
};

TEST(FontSample, EveryCellIsAsWideAsItsInk) {
    std::string text;
    for (int c = '!'; c <= '~'; c++)
        text += char(c);
    const SampleFont fonts[] = {
        {"/font.png", text, 10},
        {"/numbers.png", FONT_DIGITS, 16},
        {"/numbers-condensed.png", FONT_DIGITS, 16},
    };
    for (const SampleFont &sf : fonts) {
        SCOPED_TRACE(sf.file);
        Font f{};
        font_build(&f, (std::string(QV_GAME_DIR) + sf.file).c_str(), sf.chars.c_str());
        ASSERT_NE(f.pixels, nullptr) << "sample font missing: build the data target";
        int32_t most = 0;
        for (unsigned char c : sf.chars) {
            const FontGlyph &g = f.glyph[c];
            int32_t x0 = int32_t(std::lround(g.s0 * float(f.width)));
            int32_t x1 = int32_t(std::lround(g.s1 * float(f.width)));
            int32_t y0 = int32_t(std::lround(g.t0 * float(f.height)));
            int32_t y1 = int32_t(std::lround(g.t1 * float(f.height)));
            int32_t ink0 = x1, ink1 = x0 - 1;
            for (int32_t y = y0; y < y1; y++)
                for (int32_t x = x0; x < x1; x++)
                    if (f.pixels[4 * (size_t(y) * size_t(f.width) + size_t(x)) + 3] > 0) {
                        ink0 = std::min(ink0, x);
                        ink1 = std::max(ink1, x);
                    }
            int32_t ink = ink1 - ink0 + 1;
            ASSERT_GT(ink, 0) << "no ink in the cell of '" << c << "'";
            EXPECT_LE(x1 - x0 - ink, sf.slack)
                << "'" << c << "': cell " << x1 - x0 << " pixels, ink " << ink;
            EXPECT_NEAR(f.advance[c], float(x1 - x0) / float(y1 - y0), 1e-4f) << c;
            most = std::max(most, x1 - x0 - ink);
        }
        std::free(f.pixels);
        std::printf("%s: cells at most %d pixels wider than their ink\n", sf.file, int(most));
    }
}

TEST(FontImage, NothingWithoutTheDigitFont) {
    number_font = Font{};
    Image plate(8, 8);
    font_draw_into_image(plate.px.data(), 8, 8, 1, 1, 1, 1, "1");
    EXPECT_EQ(painted(plate).x1, -1);
}

} // namespace
