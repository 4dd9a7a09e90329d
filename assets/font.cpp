// Fonts: cuts the glyph cells out of the three font images, measures and
// draws text in batches of textured quads and paints digit strings into
// number-plate images. Owns the three fonts for the whole run. Depends on
// the image reader (RGBA chains) and the texture manager (the text texture).
#include "assets/font.h"

#include "assets/glext.h"
#include "assets/img.h"
#include "assets/tex.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Turns images with marked cells into tables of texture rectangles and advances, then lays out
// text with them. font_load_all has to run first: it sends each image through font_build, where
// font_cut finds the cells. Screen text uses text_font: font_text_width measures, the shadow,
// centred and right-aligned variants shift the matrix, and all end in font_draw, which fills the
// shared font_batch for flush_batch. Digits for plates need no OpenGL: font_draw_into_image picks
// a digit font by measured width and paint_glyphs blends its kept pixels into the caller's image.
Font text_font;
Font number_font;
Font number_font_condensed;

// Transparent white: what separator pixels become.
static const uint8_t font_clear_pixel[4] = {255, 255, 255, 0};

// Client arrays of one batch of quads.
static struct {
    // Each quad takes four vertices in the order top left, top right, bottom left, bottom right;
    // the index pattern in flush_batch relies on it.
    float positions[FONT_BATCH_QUADS * 4 * 3];
    float coords[FONT_BATCH_QUADS * 4 * 2];
    uint32_t indices[FONT_BATCH_QUADS * 6];
    int indices_ready;
} font_batch;

static bool is_separator(const uint8_t *pixels, int32_t width, int32_t x, int32_t y,
                         const uint8_t *m);
static int32_t next_cell_x(const uint8_t *pixels, int32_t width, int32_t y, int32_t after,
                           const uint8_t *m);
static int32_t next_row_y(const uint8_t *pixels, int32_t width, int32_t height, int32_t after,
                          const uint8_t *m);
static void clear_font(Font *font);
static bool only_blanks(const char *text);
static float next_tab(float x, float space);
static void flush_batch(int quads);
static void paint_glyphs(uint8_t *image, int32_t width, int32_t height, const Font *font, float r,
                         float g, float b, float a, const char *text);
static void measure_pixels(const Font *font, const char *text, int32_t *width, int32_t *height);

// ---- public functions ----

void font_load_all() {
    char chars[128];
    int n = 0;
    // These are 94 characters, so chars has room for them and the NUL.
    for (int c = '!'; c <= '~'; c++)
        chars[n++] = char(c);
    chars[n] = '\0';
    font_build(&text_font, FONT_TEXT_IMAGE, chars);
    if (text_font.pixels) {
        text_font.tex_id = tex_create(text_font.pixels, text_font.width, text_font.height, 4);
        std::free(text_font.pixels);
        text_font.pixels = nullptr;
    }
    // No textures here: paint_glyphs reads the digit pixels directly from memory.
    font_build(&number_font, FONT_NUMBER_IMAGE, FONT_DIGITS);
    font_build(&number_font_condensed, FONT_CONDENSED_IMAGE, FONT_DIGITS);
}

void font_build(Font *font, const char *image_name, const char *chars) {
    clear_font(font);
    uint8_t *pixels = nullptr;
    int32_t width = 0, height = 0;
    if (!img_read_rgba(image_name, &pixels, &width, &height))
        return;
    // Cutting comes before the smaller levels are built, so the separator colour does not bleed
    // into them. It also clears the record, so pixels and size may be stored only afterwards.
    font_cut(font, pixels, width, height, chars);
    img_build_mips_rgba(pixels, width, height);
    font->pixels = pixels;
    font->width = width;
    font->height = height;
}

// The pixel at 0,0 defines the separator colour. A row of cells starts where column 0 has that
// colour, and a cell starts where the top line of its row has it. With width 16 and marks at x =
// 0, 5 and 9, the row gives the cells 0..5 and 5..9; the rest up to 16 is skipped, so the last
// cell of a row needs a closing mark.
void font_cut(Font *font, uint8_t *pixels, int32_t width, int32_t height, const char *chars) {
    clear_font(font);
    if (!pixels || width < 1 || height < 1)
        return;
    uint8_t m[4];
    // A copy is needed because the pixel itself is overwritten below while comparisons with it go
    // on.
    std::memcpy(m, pixels, 4);
    float w = float(width), h = float(height);
    int32_t y0 = 0, y1 = next_row_y(pixels, width, height, 0, m);
    int32_t x0 = 0, x1 = next_cell_x(pixels, width, 0, 0, m);
    for (const char *p = chars; p && *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // No closing mark is left in this row, so the character goes to the next row, or to the
        // first one again after the last. A row with no mark beyond column 0 gives one cell of the
        // full width.
        if (x1 == width) {
            y0 = y1 == height ? 0 : y1;
            x0 = 0;
            x1 = next_cell_x(pixels, width, y0, 0, m);
            y1 = next_row_y(pixels, width, height, y0, m);
        }
        font->glyph[c] = FontGlyph{float(x0) / w, float(y0) / h, float(x1) / w, float(y1) / h};
        // Both differences are at least 1, as the searches start one past the position given. A
        // cell 12 pixels wide and 16 high advances 0.75.
        font->advance[c] = float(x1 - x0) / float(y1 - y0);
        x0 = x1;
        x1 = next_cell_x(pixels, width, y0, x0, m);
    }
    // The space has no cell of its own and takes the width of the hyphen. The digit fonts have no
    // hyphen either, so there it stays at FONT_NO_CELL_ADVANCE.
    font->advance[static_cast<unsigned char>(' ')] = font->advance[static_cast<unsigned char>('-')];
    for (int32_t y = 0; y < height; y++) {
        // Marks count only in the top line of a row, so glyph pixels that share the separator
        // colour on other lines are kept.
        if (y != 0 && !is_separator(pixels, width, 0, y, m))
            continue;
        for (int32_t x = 0; x < width; x++)
            if (x == 0 || is_separator(pixels, width, x, y, m))
                std::memcpy(pixels + 4 * (int64_t(y) * width + x), font_clear_pixel, 4);
    }
    std::memcpy(pixels, font_clear_pixel, 4);
}

// Has to advance by the same rules as font_draw, or centred and right-aligned text would land in
// the wrong place. A line break restarts the sum; null or empty text gives 0.
float font_text_width(const char *text) {
    float space = text_font.advance[static_cast<unsigned char>(' ')];
    float w = 0.0f;
    for (const char *p = text; p && *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\t')
            w = next_tab(w, space);
        else if (c == '\n' || c == '\r')
            w = 0.0f;
        else
            w += text_font.advance[c];
    }
    return w;
}

void font_draw(float r, float g, float b, float a, const char *text) {
    // Leaving here keeps the OpenGL state untouched when there is nothing to see or the font image
    // could not be read.
    if (!text || only_blanks(text) || !text_font.tex_id)
        return;
    // Blending, texturing, the bound texture and the colour stay set on return; only the two
    // client arrays are switched off again.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, text_font.tex_id);
    glColor4f(r, g, b, a);
    // The arrays are read during glDrawElements, so the pointers are set once and the batch can be
    // refilled after each flush.
    glVertexPointer(3, GL_FLOAT, 0, font_batch.positions);
    glTexCoordPointer(2, GL_FLOAT, 0, font_batch.coords);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    float space = text_font.advance[static_cast<unsigned char>(' ')];
    float x = 0.0f, y = 0.0f;
    int quads = 0;
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ') {
            x += space;
        } else if (c == '\r') {
            x = 0.0f;
        } else if (c == '\n') {
            x = 0.0f;
            y -= 1.0f;
        } else if (c == '\t') {
            x = next_tab(x, space);
        } else {
            // A byte without a cell has an all-zero rectangle: its quad takes the corner pixel
            // that font_cut made transparent, and x still moves on.
            const FontGlyph &gl = text_font.glyph[c];
            float adv = text_font.advance[c];
            const float corners[4][4] = {{x, y + 1.0f, gl.s0, gl.t0},
                                         {x + adv, y + 1.0f, gl.s1, gl.t0},
                                         {x, y, gl.s0, gl.t1},
                                         {x + adv, y, gl.s1, gl.t1}};
            for (int k = 0; k < 4; k++) {
                float *pos = font_batch.positions + 3 * (4 * quads + k);
                float *st = font_batch.coords + 2 * (4 * quads + k);
                pos[0] = corners[k][0];
                pos[1] = corners[k][1];
                pos[2] = 0.0f;
                st[0] = corners[k][2];
                st[1] = corners[k][3];
            }
            x += adv;
            // Emptying a full batch at once keeps the next quad inside the arrays: 300 glyphs go
            // out as 256 and then 44.
            if (++quads == FONT_BATCH_QUADS) {
                flush_batch(quads);
                quads = 0;
            }
        }
    }
    if (quads)
        flush_batch(quads);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

void font_draw_white(const char *text) {
    font_draw(1.0f, 1.0f, 1.0f, 1.0f, text);
}

// The shadow goes first so that the text blends over it. The model-view matrix must be the current
// one, as the push and the shift act on whichever matrix is selected.
void font_draw_shadow(float r, float g, float b, float a, const char *text) {
    glPushMatrix();
    glTranslatef(FONT_SHADOW_OFFSET, -FONT_SHADOW_OFFSET, 0.0f);
    font_draw(0.0f, 0.0f, 0.0f, a / 2.0f, text);
    glPopMatrix();
    font_draw(r, g, b, a, text);
}

void font_draw_white_shadow(const char *text) {
    font_draw_shadow(1.0f, 1.0f, 1.0f, 1.0f, text);
}

void font_draw_centred(float r, float g, float b, float a, float x0, float x1, const char *text) {
    glPushMatrix();
    // For x0 = 2, x1 = 10 and a width of 3 the text starts at 4.5. Text wider than the span sticks
    // out equally on both sides. With several lines the last one sets the shift for all of them.
    glTranslatef(x0 + (x1 - x0 - font_text_width(text)) / 2.0f, 0.0f, 0.0f);
    font_draw(r, g, b, a, text);
    glPopMatrix();
}

void font_draw_centred_shadow(float r, float g, float b, float a, float x0, float x1,
                              const char *text) {
    glPushMatrix();
    glTranslatef(x0 + (x1 - x0 - font_text_width(text)) / 2.0f, 0.0f, 0.0f);
    font_draw_shadow(r, g, b, a, text);
    glPopMatrix();
}

void font_draw_right_shadow(float r, float g, float b, float a, float x, const char *text) {
    glPushMatrix();
    // The text itself ends at x; its shadow reaches FONT_SHADOW_OFFSET further.
    glTranslatef(x - font_text_width(text), 0.0f, 0.0f);
    font_draw_shadow(r, g, b, a, text);
    glPopMatrix();
}

void font_draw_into_image(uint8_t *image, int32_t width, int32_t height, float r, float g, float b,
                          float a, const char *text) {
    if (!number_font.pixels || !image || !text)
        return;
    const Font *font = &number_font;
    int32_t text_w = 0, text_h = 0;
    measure_pixels(font, text, &text_w, &text_h);
    // Text may exceed the image by an eighth before the condensed font is used: at width 128 the
    // limit is 144, and paint_glyphs then clips 8 pixels on each side.
    if (text_w > int32_t(9.0 * width / 8.0) && number_font_condensed.pixels) {
        font = &number_font_condensed;
        measure_pixels(font, text, &text_w, &text_h);
    }
    (void)text_h;
    paint_glyphs(image, width, height, font, r, g, b, a, text);
}

// ---- internal functions ----

static bool is_separator(const uint8_t *pixels, int32_t width, int32_t x, int32_t y,
                         const uint8_t *m) {
    return std::memcmp(pixels + 4 * (int64_t(y) * width + x), m, 4) == 0;
}

// First x > after (and at least 1) on line y with the separator colour, else width.
static int32_t next_cell_x(const uint8_t *pixels, int32_t width, int32_t y, int32_t after,
                           const uint8_t *m) {
    // Starting one past after guarantees progress and a cell at least one pixel wide.
    for (int32_t x = after + 1; x < width; x++)
        if (is_separator(pixels, width, x, y, m))
            return x;
    return width;
}

// First y > after whose pixel in column 0 has the separator colour, else height.
static int32_t next_row_y(const uint8_t *pixels, int32_t width, int32_t height, int32_t after,
                          const uint8_t *m) {
    for (int32_t y = after + 1; y < height; y++)
        if (is_separator(pixels, width, 0, y, m))
            return y;
    return height;
}

// Forgets the texture and the pixels without releasing them, so a font that still owns either must
// give it up first.
static void clear_font(Font *font) {
    font->tex_id = 0;
    font->pixels = nullptr;
    font->width = 0;
    font->height = 0;
    for (int i = 0; i < FONT_GLYPH_COUNT; i++) {
        font->glyph[i] = FontGlyph{0.0f, 0.0f, 0.0f, 0.0f};
        font->advance[i] = FONT_NO_CELL_ADVANCE;
    }
}

static bool only_blanks(const char *text) {
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
            return false;
    }
    return true;
}

// The next tab stop after x (always moving forward).
static float next_tab(float x, float space) {
    float stop = float(FONT_TAB_SPACES) * space;
    // With a space of 0.5 the stops are 4 apart: x = 1 goes to 4, and x = 4 goes on to 8.
    return stop * (std::floor(x / stop) + 1.0f);
}

// The indices are the same for every batch, so they are filled once for the full size and a
// shorter batch uses the front part. Quad 1 gets 6, 5, 4, 6, 7, 5; both triangles run
// counter-clockwise with y upwards.
static void flush_batch(int quads) {
    if (!font_batch.indices_ready) {
        for (uint32_t q = 0; q < uint32_t(FONT_BATCH_QUADS); q++) {
            const uint32_t order[6] = {2, 1, 0, 2, 3, 1};
            for (int k = 0; k < 6; k++)
                font_batch.indices[6 * q + k] = 4 * q + order[k];
        }
        font_batch.indices_ready = 1;
    }
    glDrawElements(GL_TRIANGLES, 6 * quads, GL_UNSIGNED_INT, font_batch.indices);
}

// Pixel rectangle of a glyph of a digit font.
struct GlyphRect {
    // x1 and y1 lie one past the last pixel, so the differences are width and height.
    int32_t x0, y0, x1, y1;
};

static GlyphRect glyph_rect(const Font *font, unsigned char c) {
    const FontGlyph &g = font->glyph[c];
    return GlyphRect{int32_t(g.s0 * float(font->width)), int32_t(g.t0 * float(font->height)),
                     int32_t(g.s1 * float(font->width)), int32_t(g.t1 * float(font->height))};
}

// Adds up the widths and takes the tallest glyph. A byte without a cell counts as 0 here, so a
// space leaves no gap on a plate, unlike in font_draw. The sum is 64-bit and capped for very long
// text.
static void measure_pixels(const Font *font, const char *text, int32_t *width, int32_t *height) {
    int64_t w = 0;
    int32_t h = 0;
    for (const char *p = text; *p; p++) {
        GlyphRect r = glyph_rect(font, static_cast<unsigned char>(*p));
        w += r.x1 - r.x0;
        if (r.y1 - r.y0 > h)
            h = r.y1 - r.y0;
    }
    *width = w > INT32_MAX ? INT32_MAX : int32_t(w);
    *height = h;
}

static void paint_glyphs(uint8_t *image, int32_t width, int32_t height, const Font *font, float r,
                         float g, float b, float a, const char *text) {
    int32_t text_w = 0, text_h = 0;
    measure_pixels(font, text, &text_w, &text_h);
    // Negative when the text is larger than the image; the bounds checks below then drop the
    // pixels outside.
    int64_t x = width / 2 - text_w / 2;
    int64_t y = height / 2 - text_h / 2;
    const float colour[3] = {r, g, b};
    const float inv = 0.003921569f;
    for (const char *p = text; *p; p++) {
        GlyphRect gr = glyph_rect(font, static_cast<unsigned char>(*p));
        int64_t gw = gr.x1 - gr.x0, gh = gr.y1 - gr.y0;
        for (int64_t j = 0; j < gh; j++) {
            int64_t dy = y + j, sy = gr.y0 + j;
            if (dy < 0 || dy >= height || sy < 0 || sy >= font->height)
                continue;
            for (int64_t i = 0; i < gw; i++) {
                int64_t dx = x + i, sx = gr.x0 + i;
                if (dx < 0 || dx >= width || sx < 0 || sx >= font->width)
                    continue;
                const uint8_t *src = font->pixels + 4 * (sy * font->width + sx);
                uint8_t *dst = image + 4 * (dy * width + dx);
                // Weight of the glyph pixel: its own alpha scaled to 0..1, times the requested
                // opacity.
                float q = float(src[3]) * inv * a;
                for (int k = 0; k < 3; k++) {
                    float v =
                        float(dst[k]) * inv * (1.0f - q) + float(src[k]) * inv * colour[k] * q;
                    // Clamping comes before the conversion because a colour above 1 could exceed
                    // 255, and converting a float outside the byte range is undefined.
                    dst[k] = uint8_t(std::fmin(std::fmax(v * 255.0f, 0.0f), 255.0f));
                }
                // Alpha is mixed with the same factors as the colours, so q counts twice: over an
                // opaque pixel q = 0.5 gives 0.25 + 0.5 = 0.75, stored as 191.
                float al = q * q + float(dst[3]) * inv * (1.0f - q);
                dst[3] = uint8_t(std::fmin(std::fmax(al * 255.0f, 0.0f), 255.0f));
            }
        }
        // Moves on even when the glyph was clipped, so the following digits keep their places.
        x += gw;
    }
}
