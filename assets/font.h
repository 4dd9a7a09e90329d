// Fonts: the game's bitmap text font and the two digit fonts for number
// plates, cut out of images whose glyph cells are marked by a separator
// colour; measures and draws strings (one unit per line) and paints digits
// into RGBA images. The fonts live for the whole run. Depends on the image
// reader and the texture manager; drawing needs the context (main thread).
#pragma once

#include <cstdint>

// Byte values a font has a glyph rectangle and an advance for.
constexpr int FONT_GLYPH_COUNT = 256;
// Advance, in line heights, of a byte without a cell.
constexpr float FONT_NO_CELL_ADVANCE = 2.0f / 3.0f;
// Quads drawn per batch by font_draw.
constexpr int FONT_BATCH_QUADS = 256;
// Tab stops are this many space widths apart.
constexpr int FONT_TAB_SPACES = 8;
// Offset of the drop shadow, in line heights (right and down).
constexpr float FONT_SHADOW_OFFSET = 1.0f / 16.0f;
// Font images.
constexpr const char *FONT_TEXT_IMAGE = "@font.png";
constexpr const char *FONT_NUMBER_IMAGE = "@numbers.png";
constexpr const char *FONT_CONDENSED_IMAGE = "@numbers-condensed.png";
// Characters of the digit fonts, in cell order.
constexpr const char *FONT_DIGITS = "0123456789";

// Texture rectangle of a glyph, in fractions of the image; t0 is the top.
struct FontGlyph {
    float s0, t0, s1, t1;
};

struct Font {
    uint32_t tex_id; // OpenGL texture, 0 = none (only text_font has one)
    uint8_t *pixels; // RGBA mip chain (malloc), NULL when none
    int32_t width;   // image size in pixels
    int32_t height;
    FontGlyph glyph[FONT_GLYPH_COUNT];
    float advance[FONT_GLYPH_COUNT]; // glyph width in line heights
};

// The text font ("!" to "~" in ASCII order) and the digit fonts; written only
// by font_load_all.
extern Font text_font;
extern Font number_font;
extern Font number_font_condensed;

// At start-up with the context current: builds the three fonts, makes the
// text font's texture and frees its pixels; the digit fonts keep theirs.
void font_load_all();
// Clears the font, reads the image as RGBA and cuts it for the characters of
// chars in cell order; the font stays empty when the image cannot be read.
void font_build(Font *font, const char *image_name, const char *chars);
// The cutting of font_build on a width x height RGBA level 0 already read:
// glyph rectangles and advances for chars, then the separator pixels are
// made transparent white. Does not build smaller levels nor keep pixels.
void font_cut(Font *font, uint8_t *pixels, int32_t width, int32_t height, const char *chars);
// Width of the last line of text in line heights, with text_font.
float font_text_width(const char *text);

// Drawing with text_font at the origin of the model-view matrix: x to the
// right, the first line covers y 0..1, each newline moves down by 1.
void font_draw(float r, float g, float b, float a, const char *text);
void font_draw_white(const char *text);
// Black shadow at half the alpha, offset by FONT_SHADOW_OFFSET, then the text.
void font_draw_shadow(float r, float g, float b, float a, const char *text);
void font_draw_white_shadow(const char *text);
// Centred between x0 and x1, without and with the shadow.
void font_draw_centred(float r, float g, float b, float a, float x0, float x1, const char *text);
void font_draw_centred_shadow(float r, float g, float b, float a, float x0, float x1,
                              const char *text);
// With the shadow, ending at x.
void font_draw_right_shadow(float r, float g, float b, float a, float x, const char *text);

// Paints text centred into a width x height RGBA image with colour (r, g, b)
// at opacity a, with the digit font (the condensed one when the text is too
// wide). Nothing happens without the digit font's pixels.
void font_draw_into_image(uint8_t *image, int32_t width, int32_t height, float r, float g, float b,
                          float a, const char *text);
