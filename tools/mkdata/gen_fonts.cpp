// Font images "font.png", "numbers.png" and "numbers-condensed.png": DejaVu
// glyphs rendered with FreeType into cells whose starts are marked on each cell
// row's top line by the separator colour (pixel 0, 0); alpha is the coverage,
// on transparent white. The text font is white (drawing tints it), the number
// fonts black (plates map black to the foreground colour).
#include "tools/mkdata/mkdata.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *DEJAVU_DIR = "/usr/share/fonts/truetype/dejavu/";
const uint8_t SEPARATOR[4] = {255, 0, 255, 255};

struct FontSheet {
    const char *file;   // output name
    const char *face;   // DejaVu file
    const char *chars;  // in cell order
    int32_t pixel_size; // FreeType size
    int32_t row_height; // cell row height in pixels, top line included
    int32_t width;      // image width; 0 = as wide as one row of all cells
    int32_t rows;       // cell rows in the image (unused ones stay empty)
    uint8_t ink;        // glyph grey level
};

struct Canvas {
    int32_t w = 0, h = 0;
    std::vector<uint8_t> px;
    void init(int32_t w_, int32_t h_) {
        w = w_;
        h = h_;
        px.assign(size_t(w) * size_t(h) * 4, 0);
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = px[i + 1] = px[i + 2] = 255;
    }
    uint8_t *at(int32_t x, int32_t y) {
        return px.data() + 4 * (size_t(y) * size_t(w) + size_t(x));
    }
};

bool write_png(const std::string &path, const Canvas &c) {
    if (!mkdata_make_parents(path))
        return false;
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(c.w), png_uint_32(c.h), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < c.h; y++)
        png_write_row(png, c.px.data() + size_t(y) * size_t(c.w) * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(fp) == 0;
}

// Cell width of a character: its advance plus a pixel on each side.
int32_t cell_width(FT_Face face, unsigned char ch) {
    if (FT_Load_Char(face, ch, FT_LOAD_DEFAULT))
        return 3;
    return int32_t(face->glyph->advance.x >> 6) + 2;
}

void draw_glyph(Canvas &c, FT_Face face, unsigned char ch, int32_t x0, int32_t y0, int32_t cell_w,
                int32_t row_h, uint8_t ink) {
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER))
        return;
    const FT_GlyphSlot g = face->glyph;
    int32_t ascender = int32_t(face->size->metrics.ascender >> 6);
    int32_t descender = int32_t(-(face->size->metrics.descender >> 6));
    // Baseline placed so that ascender and descender fit below the top line.
    int32_t spare = row_h - 1 - ascender - descender;
    int32_t baseline = y0 + 1 + (spare > 0 ? spare / 2 : 0) + ascender;
    for (uint32_t j = 0; j < g->bitmap.rows; j++) {
        for (uint32_t i = 0; i < g->bitmap.width; i++) {
            int32_t x = x0 + 1 + g->bitmap_left + int32_t(i);
            int32_t y = baseline - g->bitmap_top + int32_t(j);
            // Stay inside the cell, off its top line and off column 0.
            if (x <= x0 || x >= x0 + cell_w || x <= 0 || y <= y0 || y >= y0 + row_h)
                continue;
            uint8_t cover = g->bitmap.buffer[j * uint32_t(g->bitmap.pitch) + i];
            uint8_t *p = c.at(x, y);
            if (cover > p[3]) {
                p[0] = p[1] = p[2] = ink;
                p[3] = cover;
            }
        }
    }
}

bool make_sheet(const std::string &out_dir, FT_Library lib, const FontSheet &sheet) {
    FT_Face face = nullptr;
    std::string face_path = std::string(DEJAVU_DIR) + sheet.face;
    if (FT_New_Face(lib, face_path.c_str(), 0, &face)) {
        std::fprintf(stderr, "gen_fonts: cannot open %s\n", face_path.c_str());
        return false;
    }
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(sheet.pixel_size));
    size_t n = std::strlen(sheet.chars);
    std::vector<int32_t> widths(n);
    int32_t total = 0;
    for (size_t i = 0; i < n; i++) {
        widths[i] = cell_width(face, static_cast<unsigned char>(sheet.chars[i]));
        total += widths[i];
    }
    // Lay the cells out row by row, a column spare at the right for the mark
    // that closes a row's last cell. That mark sits right after the cell: the
    // reader takes a row as used up at its last mark, so a mark further right
    // would widen the last cell to it.
    int32_t w = sheet.width ? sheet.width : total + 1;
    std::vector<int32_t> cell_x(n), cell_row(n);
    int32_t x = 0, row = 0;
    for (size_t i = 0; i < n; i++) {
        if (x + widths[i] > w - 1) {
            row++;
            x = 0;
        }
        cell_x[i] = x;
        cell_row[i] = row;
        x += widths[i];
    }
    if (row >= sheet.rows) {
        std::fprintf(stderr, "gen_fonts: %s does not fit\n", sheet.file);
        FT_Done_Face(face);
        return false;
    }
    Canvas c;
    c.init(w, sheet.rows * sheet.row_height);
    for (int32_t r = 0; r < sheet.rows; r++)
        std::memcpy(c.at(0, r * sheet.row_height), SEPARATOR, 4);
    for (size_t i = 0; i < n; i++) {
        int32_t y0 = cell_row[i] * sheet.row_height;
        std::memcpy(c.at(cell_x[i], y0), SEPARATOR, 4);
        if (i + 1 == n || cell_row[i + 1] != cell_row[i])
            std::memcpy(c.at(cell_x[i] + widths[i], y0), SEPARATOR, 4);
        draw_glyph(c, face, static_cast<unsigned char>(sheet.chars[i]), cell_x[i], y0, widths[i],
                   sheet.row_height, sheet.ink);
    }
    FT_Done_Face(face);
    return write_png(out_dir + sheet.file, c);
}

} // namespace

bool mkdata_gen_fonts(const std::string &out_dir) {
    static char text_chars[95];
    for (int c = '!'; c <= '~'; c++)
        text_chars[c - '!'] = char(c);
    const FontSheet sheets[] = {
        {"font.png", "DejaVuSans-Bold.ttf", text_chars, 24, 32, 512, 8, 255},
        {"numbers.png", "DejaVuSans-Bold.ttf", "0123456789", 60, 64, 0, 1, 0},
        {"numbers-condensed.png", "DejaVuSansCondensed-Bold.ttf", "0123456789", 60, 64, 0, 1, 0},
    };
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) {
        std::fprintf(stderr, "gen_fonts: FreeType did not start\n");
        return false;
    }
    bool ok = true;
    for (const FontSheet &s : sheets)
        ok = ok && make_sheet(out_dir, lib, s);
    FT_Done_FreeType(lib);
    return ok;
}
