// Heads-up-display and menu images ("tach.png", "shifter.png", "pitboard.png",
// "title.ppm") and a few test textures below "textures/" (PNG with info text
// and custom levels, V6, PPM, a ".seq" animation), drawn procedurally with
// antialiased shapes and DejaVu lettering. Deterministic.
#include "tools/mkdata/mkdata.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each maker fills a float RGBA canvas with distance-function shapes and two-pass FreeType text,
// turns it into bytes, and hands these to a PNG, PPM or V6/V7 encoder. All drawing ends in one
// blending routine, so the order of the calls decides what covers what. One lettering object is
// created at the entry point and shared by reference with the makers that draw text. The makers
// run one after another, and the first failure skips the rest and becomes the result.
constexpr const char *FACE_DIR = "/usr/share/fonts/truetype/dejavu/";
constexpr double PI = 3.14159265358979323846;
// A full turn of the tachometer needle and the dial's rpm range.
constexpr double TACH_RPM_PER_TURN = 1.0 / 0.000046875;
// At 21333.3 rpm per turn, 16000 rpm is 0.75 of a turn, so the scale runs from 135 degrees left of
// straight up to 135 degrees right of it and leaves the bottom quarter free.
constexpr int TACH_MAX_RPM = 16000;
constexpr int TACH_RED_RPM = 13000;
// Solid colours of the dial's face and of the pit board's face (the
// heads-up display tests look for them: 20 31 89 and 250 214 41).
constexpr float TACH_FACE[3] = {0.08f, 0.12f, 0.35f};
constexpr float PITBOARD_FACE[3] = {0.98f, 0.84f, 0.16f};

using Bytes = std::vector<uint8_t>;

// Straight-alpha RGBA picture in floating point, rows from the top.
struct Picture {
    // px holds w * h * 4 floats, so init must run before anything paints. Colour is not
    // premultiplied by alpha, and a fully transparent pixel still carries a colour.
    int w = 0, h = 0;
    std::vector<float> px; // r g b a, 0..1
    void init(int width, int height, float r, float g, float b, float a) {
        w = width;
        h = height;
        px.assign(size_t(w) * size_t(h) * 4, 0.0f);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = r;
            px[i + 1] = g;
            px[i + 2] = b;
            px[i + 3] = a;
        }
    }
    // Paints colour over pixel (x, y) with coverage c (0..1), "over" blending.
    void blend(int x, int y, float r, float g, float b, float a, float c) {
        // Shapes and glyphs may reach past the picture, since pixels outside it are dropped here.
        // Only y and x need this check, as the index below would otherwise wrap into another row.
        if (x < 0 || y < 0 || x >= w || y >= h || c <= 0.0f)
            return;
        float *p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
        float sa = a * std::min(c, 1.0f);
        // Resulting alpha: half coverage of an opaque colour over a transparent pixel gives sa =
        // 0.5 and oa = 0.5. The division by oa below then brings the colour back to full strength,
        // so soft edges don't darken towards the canvas colour.
        float oa = sa + p[3] * (1.0f - sa);
        if (oa <= 0.0f)
            return;
        for (int k = 0; k < 3; k++) {
            float s = k == 0 ? r : k == 1 ? g : b;
            p[k] = (s * sa + p[k] * p[3] * (1.0f - sa)) / oa;
        }
        p[3] = oa;
    }
    // Rounds to 0..255 and keeps the first channels of each pixel, at most four. With 3 the alpha
    // is dropped without blending, so that suits opaque pictures. For example, 0.08 becomes 20.4
    // and is stored as 20.
    Bytes bytes(int channels) const {
        Bytes out(size_t(w) * size_t(h) * size_t(channels));
        for (size_t i = 0, n = size_t(w) * size_t(h); i < n; i++)
            for (int k = 0; k < channels; k++)
                out[i * channels + k] =
                    uint8_t(std::lround(std::clamp(px[i * 4 + k], 0.0f, 1.0f) * 255.0f));
        return out;
    }
};

// Turns a distance in pixels into coverage: 0 on the outline gives 0.5, half a pixel inside gives
// 1, and half a pixel outside gives 0. Callers holding a signed distance that is negative inside
// must negate it first.
float smooth_cover(double distance_inside) {
    return float(std::clamp(distance_inside + 0.5, 0.0, 1.0));
}

// Fills every pixel whose centre lies within distance d of the shape given by
// a signed distance function (negative inside), with a one-pixel soft edge.
template <class F> void fill(Picture &p, F sdf, float r, float g, float b, float a) {
    // The whole picture is visited for each shape, so the function must give a usable distance far
    // from the shape too. Adding 0.5 samples the pixel's centre.
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++)
            p.blend(x, y, r, g, b, a, smooth_cover(-sdf(x + 0.5, y + 0.5)));
}

// Projects the point onto the line and clamps t to the segment, so beyond the ends the distance is
// to the nearer end point. Subtracting a half width gives a bar with round ends. The end points
// must differ, because their squared distance is the divisor.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    double dx = bx - ax, dy = by - ay;
    double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// The box is shrunk by the radius, measured, and grown again by the final subtraction, which
// rounds the corners. The hypot part counts outside the shrunk box, the min part inside it. For
// 6..94 by 6..54 with radius 6, the centre (50, 30) gives 0 - 18 - 6 = -24, its distance to the
// top edge. The radius must not exceed half the shorter side.
double rounded_box(double x, double y, double x0, double y0, double x1, double y1, double radius) {
    double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2;
    double hx = (x1 - x0) / 2 - radius, hy = (y1 - y0) / 2 - radius;
    double qx = std::fabs(x - cx) - hx, qy = std::fabs(y - cy) - hy;
    return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) -
           radius;
}

// Text drawn with a DejaVu face, centred on (cx, cy) (the ink box's centre).
struct Lettering {
    // The object owns the FreeType library handle and frees it in the destructor, so pass it by
    // reference rather than by value. The constructor can't return a failure; ok carries it
    // instead.
    FT_Library lib = nullptr;
    bool ok = false;
    Lettering() { ok = FT_Init_FreeType(&lib) == 0; }
    ~Lettering() {
        if (lib)
            FT_Done_FreeType(lib);
    }
    // Returns false only when the library or the face can't be opened. Each byte of the text is
    // taken as one character code, so the text should stay within ASCII. The face is opened and
    // closed on each call.
    bool draw(Picture &p, const char *face_file, int pixel_size, const char *text, double cx,
              double cy, float r, float g, float b, float a) {
        FT_Face face = nullptr;
        std::string path = std::string(FACE_DIR) + face_file;
        if (!ok || FT_New_Face(lib, path.c_str(), 0, &face)) {
            std::fprintf(stderr, "gen_images: cannot open %s\n", path.c_str());
            return false;
        }
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixel_size));
        // First pass measures the ink box, second paints it.
        int minx = 1 << 30, miny = 1 << 30, maxx = -(1 << 30), maxy = -(1 << 30);
        for (int pass = 0; pass < 2; pass++) {
            int pen = 0;
            // Only the second pass uses this origin. With ink from 2 up to but not including 12
            // and cx = 128, ox is 128 - 7 = 121, and the ink lands on 123 to 132, centred on 128.
            double ox = cx - (minx + maxx) / 2.0, oy = cy - (miny + maxy) / 2.0;
            for (const char *c = text; *c; c++) {
                // A character that fails to load is skipped in both passes without moving the pen,
                // so the measured box and the painted text still agree.
                if (FT_Load_Char(face, static_cast<unsigned char>(*c), FT_LOAD_RENDER))
                    continue;
                FT_GlyphSlot gl = face->glyph;
                // FreeType counts bitmap_top upwards from the baseline while picture rows run
                // downwards, hence the minus sign.
                int gx = pen + gl->bitmap_left, gy = -gl->bitmap_top;
                if (pass == 0) {
                    // Blank glyphs such as the space have no bitmap and must not stretch the ink
                    // box; they still move the pen below.
                    if (gl->bitmap.width && gl->bitmap.rows) {
                        minx = std::min(minx, gx);
                        miny = std::min(miny, gy);
                        maxx = std::max(maxx, gx + int(gl->bitmap.width));
                        maxy = std::max(maxy, gy + int(gl->bitmap.rows));
                    }
                } else {
                    for (unsigned j = 0; j < gl->bitmap.rows; j++)
                        for (unsigned i = 0; i < gl->bitmap.width; i++) {
                            float cover =
                                gl->bitmap.buffer[j * unsigned(gl->bitmap.pitch) + i] / 255.0f;
                            p.blend(int(std::lround(ox)) + gx + int(i),
                                    int(std::lround(oy)) + gy + int(j), r, g, b, a, cover);
                        }
                }
                // The advance is in 1/64 pixel, so the shift leaves whole pixels.
                pen += int(gl->advance.x >> 6);
            }
        }
        FT_Done_Face(face);
        return true;
    }
};

// ---- file writers ----

struct PngOut {
    // These handles live in the caller's frame and are reached through a pointer, so write_png can
    // still release them after a libpng error has jumped out of the writing calls.
    FILE *fp;
    png_structp png;
    png_infop info;
};

// A libpng error jumps back to the setjmp and comes out as false. Keep objects with destructors
// out of this function, since the jump would pass over their cleanup; write_png does the
// releasing. The rows must be tightly packed, top row first.
bool png_body(PngOut *o, const Bytes *rows, int w, int h, int channels, const char *text) {
    if (setjmp(png_jmpbuf(o->png)))
        return false;
    png_init_io(o->png, o->fp);
    png_set_compression_level(o->png, 9);
    png_set_IHDR(o->png, o->info, png_uint_32(w), png_uint_32(h), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text chunk;
    if (text) {
        std::memset(&chunk, 0, sizeof chunk);
        chunk.compression = PNG_TEXT_COMPRESSION_NONE;
        chunk.key = const_cast<char *>("Comment");
        chunk.text = const_cast<char *>(text);
        // The text has to be set before png_write_info, which then writes it ahead of the pixels.
        png_set_text(o->png, o->info, &chunk, 1);
    }
    png_write_info(o->png, o->info);
    for (int y = 0; y < h; y++)
        png_write_row(o->png, rows->data() + size_t(y) * size_t(w) * size_t(channels));
    png_write_end(o->png, o->info);
    return true;
}

bool write_png(const std::string &path, const Bytes &pixels, int w, int h, int channels,
               const char *text = nullptr) {
    if (!mkdata_make_parents(path))
        return false;
    PngOut o = {std::fopen(path.c_str(), "wb"), nullptr, nullptr};
    if (!o.fp) {
        std::fprintf(stderr, "gen_images: can't open '%s'\n", path.c_str());
        return false;
    }
    o.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    o.info = o.png ? png_create_info_struct(o.png) : nullptr;
    bool ok = o.png && o.info && png_body(&o, &pixels, w, h, channels, text);
    // Runs on success and failure alike, and copes with structures that were never created.
    png_destroy_write_struct(&o.png, &o.info);
    // fclose stands first so that the file is closed even when ok is already false. Its result
    // counts because buffered data may fail to reach the disk only now.
    ok = std::fclose(o.fp) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "gen_images: can't write '%s'\n", path.c_str());
    return ok;
}

// rgb must hold exactly w * h * 3 bytes, since the size in the header comes from the arguments and
// not from the data.
Bytes ppm_encode(const Bytes &rgb, int w, int h) {
    std::string head =
        "P6\n# Quorvel sample data\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

// The own V6/V7 coding: each byte is the channel minus its prediction from
// the left, the top or the clamped gradient of both.
Bytes v67_body(const Bytes &px, int w, int h, int channels) {
    std::string head = std::to_string(w) + " " + std::to_string(h) + "\n";
    Bytes out(head.begin(), head.end());
    auto at = [&](int x, int y, int c) {
        return int(px[(size_t(y) * size_t(w) + size_t(x)) * channels + c]);
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) {
                // The first pixel has no neighbour and is stored as it is, with prediction 0. The
                // rest of the top row uses the left pixel and the rest of the left column the one
                // above.
                int pred = 0;
                if (y == 0 && x > 0)
                    pred = at(x - 1, y, c);
                else if (x == 0 && y > 0)
                    pred = at(x, y - 1, c);
                else if (x > 0)
                    pred =
                        std::clamp(at(x, y - 1, c) + at(x - 1, y, c) - at(x - 1, y - 1, c), 0, 255);
                // The difference wraps modulo 256 and loses nothing: value 30 with prediction 200
                // gives -170, stored as 86, and 200 + 86 = 286 wraps back to 30. Predictions use
                // original pixels, which a decoder has already restored at that point.
                out.push_back(uint8_t(at(x, y, c) - pred));
            }
    return out;
}

// ---- the pictures ----

// Point at rpm on a circle of radius r about (c, c): the needle turns
// clockwise from straight up, 0 rpm lying 135 degrees to the left.
void dial_point(double c, double r, double rpm, double *x, double *y) {
    // 8000 rpm is 0.375 of a turn, so the angle is 0 and the point lies straight up. Sine goes to
    // x and cosine is subtracted from y because angles count clockwise from the top and y grows
    // downwards.
    double a = (rpm / TACH_RPM_PER_TURN - 0.375) * 2 * PI;
    *x = c + r * std::sin(a);
    *y = c - r * std::cos(a);
}

// Painting order matters: bezel disc, face disc over it leaving a 10-pixel ring, red band, then
// ticks and figures on top. The corners outside the bezel stay transparent.
bool make_tach(const std::string &out, Lettering &text) {
    const int S = 256;
    const double c = S / 2.0, R = S / 2.0 - 1;
    Picture p;
    p.init(S, S, 0, 0, 0, 0);
    // Bezel: a brushed metal ring, lighter at the top.
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
            float shade = float(0.55 + 0.35 * (1.0 - (y + 0.5) / S));
            p.blend(x, y, shade, shade, shade * 1.02f, 1, smooth_cover(R - d));
            // The face is one solid deep blue, so that tests can find the dial.
            p.blend(x, y, TACH_FACE[0], TACH_FACE[1], TACH_FACE[2], 1, smooth_cover(R - 10 - d));
        }
    // Red zone band.
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            double dx = x + 0.5 - c, dy = y + 0.5 - c, d = std::hypot(dx, dy);
            // The inverse of dial_point: atan2 with (dx, -dy) gives the clockwise angle from the
            // top, and 0.375 moves zero to the 0 rpm mark. Straight up gives 0.375 of a turn, or
            // 8000 rpm.
            double turn = std::atan2(dx, -dy) / (2 * PI) + 0.375;
            if (turn < 0)
                turn += 1;
            double rpm = turn * TACH_RPM_PER_TURN;
            // The extra 150 rpm carries the band about 5 pixels past the centre of the last tick
            // at the outer radius, more than that tick's half width of 2.
            if (rpm >= TACH_RED_RPM && rpm <= TACH_MAX_RPM + 150)
                p.blend(x, y, 0.85f, 0.08f, 0.05f, 1,
                        std::min(smooth_cover(R - 13 - d), smooth_cover(d - (R - 24))));
        }
    // Ticks every 500 rpm, long ones every 1000, and the thousands figures.
    for (int rpm = 0; rpm <= TACH_MAX_RPM; rpm += 500) {
        bool major = rpm % 1000 == 0;
        double x0, y0, x1, y1;
        dial_point(c, R - 13, rpm, &x0, &y0);
        dial_point(c, R - (major ? 30 : 22), rpm, &x1, &y1);
        double half = major ? 2.0 : 1.1;
        fill(
            p, [&](double x, double y) { return segment_distance(x, y, x0, y0, x1, y1) - half; },
            0.95f, 0.95f, 0.9f, 1);
        // Only even thousands get a figure, 0, 2 and so on to 16, placed inside the ends of the
        // long ticks.
        if (major && rpm % 2000 == 0) {
            double tx, ty;
            dial_point(c, R - 46, rpm, &tx, &ty);
            std::string label = std::to_string(rpm / 1000);
            if (!text.draw(p, "DejaVuSans-Bold.ttf", 19, label.c_str(), tx, ty, 0.95f, 0.95f, 0.9f,
                           1))
                return false;
        }
    }
    if (!text.draw(p, "DejaVuSans.ttf", 12, "x1000 rpm", c, c + 0.62 * R, 0.7f, 0.7f, 0.7f, 1))
        return false;
    // Hub ring around the gear window in the centre.
    fill(
        p,
        [&](double x, double y) { return std::fabs(std::hypot(x - c, y - c) - R / 3 - 4) - 1.5; },
        0.5f, 0.5f, 0.5f, 1);
    return write_png(out + "tach.png", p.bytes(4), S, S, 4);
}

bool make_shifter(const std::string &out, Lettering &text) {
    const int S = 256;
    Picture p;
    p.init(S, S, 0, 0, 0, 0);
    const char *gears[6] = {"N", "1", "2", "3", "4", "5"};
    for (int g = 0; g < 6; g++) {
        int col = g % 3, row = g / 3;
        // The gears fill the upper two rows of a 3 x 3 grid of cells about 85.3 pixels wide; the
        // bottom row stays transparent.
        double x0 = col * S / 3.0, y0 = row * S / 3.0, cell = S / 3.0;
        fill(
            p,
            [&](double x, double y) {
                return rounded_box(x, y, x0 + 6, y0 + 6, x0 + cell - 6, y0 + cell - 6, 14);
            },
            0.04f, 0.04f, 0.05f, 0.85f);
        // The absolute value of the distance turns the filled box into a line along its outline,
        // 1.2 pixels to either side.
        fill(
            p,
            [&](double x, double y) {
                return std::fabs(
                           rounded_box(x, y, x0 + 6, y0 + 6, x0 + cell - 6, y0 + cell - 6, 14)) -
                       1.2;
            },
            0.6f, 0.6f, 0.6f, 1);
        float r = g == 0 ? 0.3f : 1.0f, gr = g == 0 ? 1.0f : 0.85f, b = g == 0 ? 0.35f : 0.2f;
        if (!text.draw(p, "DejaVuSans-Bold.ttf", 58, gears[g], x0 + cell / 2, y0 + cell / 2, r, gr,
                       b, 1))
            return false;
    }
    return write_png(out + "shifter.png", p.bytes(4), S, S, 4);
}

bool make_pitboard(const std::string &out) {
    const int S = 256;
    // The board fills texture rows 0.1875 .. 0.875 of the image.
    const double top = 0.1875 * S, bottom = 0.875 * S;
    Picture p;
    p.init(S, S, 0, 0, 0, 0);
    fill(
        p, [&](double x, double y) { return rounded_box(x, y, 1, top + 1, S - 1, bottom - 1, 10); },
        0.08f, 0.1f, 0.12f, 1);
    for (int y = 0; y < S; y++)
        for (int x = 0; x < S; x++) {
            // The face is inset 8 pixels from the dark board on each side, which leaves that much
            // of it visible as a frame. The distance is negated here because smooth_cover wants
            // positive values inside.
            double inside = -rounded_box(x + 0.5, y + 0.5, 9, top + 9, S - 9, bottom - 9, 5);
            // One solid yellow, so that tests can find the board.
            p.blend(x, y, PITBOARD_FACE[0], PITBOARD_FACE[1], PITBOARD_FACE[2], 1,
                    smooth_cover(inside));
        }
    // Two bolts at the top corners of the face.
    for (double bx : {18.0, S - 18.0})
        fill(
            p, [&](double x, double y) { return std::hypot(x - bx, y - (top + 18)) - 3.5; }, 0.35f,
            0.35f, 0.38f, 1);
    return write_png(out + "pitboard.png", p.bytes(4), S, S, 4);
}

// The three weights add up to 1, so the edge stays within amp of base: base 300 and amp 40 keep it
// between rows 260 and 340. Subtracting lifts the crest where the sum is positive, as y grows
// downwards.
double hill(double x, double base, double amp, double freq, double phase) {
    return base -
           amp * (0.6 * std::sin(x * freq + phase) + 0.3 * std::sin(x * freq * 2.3 + phase * 1.7) +
                  0.1 * std::sin(x * freq * 5.1 + phase * 0.3));
}

bool make_title(const std::string &out, Lettering &text) {
    const int W = 512, H = 512;
    Picture p;
    // The canvas starts opaque and blending over alpha 1 keeps it at 1, so the three-channel
    // output at the end loses nothing.
    p.init(W, H, 0, 0, 0, 1);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double t = double(y) / H;
            p.blend(x, y, float(0.25 + 0.5 * t), float(0.45 + 0.4 * t), float(0.85 + 0.1 * t), 1,
                    1);
        }
    // Sun with a soft halo.
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double d = std::hypot(x - 390.0, y - 120.0);
            p.blend(x, y, 1.0f, 0.95f, 0.75f, float(std::exp(-d / 60.0) * 0.6), 1);
            p.blend(x, y, 1.0f, 0.97f, 0.85f, 1, smooth_cover(28 - d));
        }
    // Three ranges of hills, far to near, then the track with its ruts.
    struct Range {
        double base, amp, freq, phase;
        float r, g, b;
    } ranges[] = {{300, 40, 0.011, 1.0, 0.45f, 0.55f, 0.62f},
                  {340, 45, 0.017, 2.5, 0.36f, 0.48f, 0.30f},
                  {390, 35, 0.023, 0.4, 0.52f, 0.38f, 0.22f}};
    for (const Range &r : ranges)
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                double edge = hill(x + 0.5, r.base, r.amp, r.freq, r.phase);
                float shade = float(1.0 - 0.25 * std::clamp((y - edge) / 120.0, 0.0, 1.0));
                // Coverage depends only on how far the pixel lies below the edge, so each range
                // fills down to the bottom and the next, nearer one paints over it. Reordering the
                // table would hide the wrong hills.
                p.blend(x, y, r.r * shade, r.g * shade, r.b * shade, 1,
                        smooth_cover(y + 0.5 - edge));
            }
    for (int y = 430; y < H; y++)
        for (int x = 0; x < W; x++) {
            double rut = std::sin(x * 0.08 + (y - 430) * 0.35) * std::sin(x * 0.013 + y * 0.05);
            float v = float(0.42 + 0.06 * rut - 0.1 * (y - 430) / 82.0);
            // The track fades in over its first rows: coverage is about 0.17 at row 430, 0.5 at
            // 431, 0.83 at 432 and 1 from 433 on.
            p.blend(x, y, v * 1.15f, v * 0.85f, v * 0.55f, 1, std::min(1.0f, (y - 429.5f) / 3.0f));
        }
    // Logo: shadow, then the lettering.
    if (!text.draw(p, "DejaVuSans-BoldOblique.ttf", 88, "QUORVEL", W / 2.0 + 5, 205 + 5, 0, 0, 0,
                   0.55f) ||
        !text.draw(p, "DejaVuSans-BoldOblique.ttf", 88, "QUORVEL", W / 2.0, 205, 0.98f, 0.62f, 0.1f,
                   1) ||
        !text.draw(p, "DejaVuSans-Bold.ttf", 26, "M O T O C R O S S", W / 2.0, 268, 1, 1, 1, 0.95f))
        return false;
    return mkdata_write_file(out + "title.ppm", ppm_encode(p.bytes(3), W, H));
}

bool make_test_textures(const std::string &out) {
    const std::string dir = out + "textures/";
    // Once a write fails, ok stays false and the later writes are skipped, though their pixels are
    // still computed.
    bool ok = true;
    // A repeating checker, RGB.
    Bytes checker;
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // Squares are 8 pixels wide and 64 holds an even number of them, so the pattern
            // continues without a break when the image repeats.
            bool dark = ((x / 8) + (y / 8)) % 2;
            checker.insert(checker.end(), {uint8_t(dark ? 60 : 200), uint8_t(dark ? 70 : 190),
                                           uint8_t(dark ? 90 : 170)});
        }
    ok = ok && write_png(dir + "checker-repeat.png", checker, 64, 64, 3);
    // A soft glow whose smaller levels keep the brightest alpha.
    Picture glow;
    glow.init(64, 64, 1, 0.9f, 0.6f, 0);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float a = float(std::clamp(1.0 - std::hypot(x - 31.5, y - 31.5) / 32.0, 0.0, 1.0));
            // Alpha is set directly rather than blended, so the colour is the same in every pixel,
            // transparent ones included. Squaring makes the glow fall off faster towards its rim.
            glow.px[(size_t(y) * 64 + size_t(x)) * 4 + 3] = a * a;
        }
    ok = ok && write_png(dir + "glow.png", glow.bytes(4), 64, 64, 4) &&
         mkdata_write_text(dir + "glow.png.info", "[mip_max_alpha]\n");
    // Hand-made levels: 64 x 64 on top, the smaller ones below, each its own colour.
    const int W = 64, H = 96;
    Bytes custom(size_t(W) * H * 3, 0);
    // Levels go down the left side first, then beside each other: 64 x 64 at (0, 0), 32 x 32 at
    // (0, 64), 16 x 16 at (32, 64), 8 x 8 at (32, 80), and so on to 1 x 1 at (32, 94).
    int lw = 64, lh = 64, x = 0, y = 0, level = 0;
    for (;;) {
        uint8_t r = uint8_t(255 - level * 30), g = uint8_t(level * 36),
                b = uint8_t(level % 2 ? 220 : 40);
        for (int j = 0; j < lh; j++)
            for (int i = 0; i < lw; i++) {
                uint8_t *q = &custom[(size_t(y + j) * W + size_t(x + i)) * 3];
                // A white border marks each level's extent; the 2 x 2 and 1 x 1 levels are all
                // border and so entirely white.
                bool edge = i == 0 || j == 0 || i == lw - 1 || j == lh - 1;
                q[0] = edge ? 255 : r;
                q[1] = edge ? 255 : g;
                q[2] = edge ? 255 : b;
            }
        bool last = lw * lh == 1;
        // Step down while rows remain, otherwise move right. After the 32 x 32 level, 64 + 32
        // reaches 96, so x becomes 32 and y stays at 64.
        if (y + lh < H)
            y += lh;
        else
            x += lw;
        if (last)
            break;
        lw = std::max(1, lw / 2);
        lh = std::max(1, lh / 2);
        level++;
    }
    ok = ok && write_png(dir + "mipcustom.png", custom, W, H, 3, "[mip_custom]");
    // Diagonal stripes in the own V6 coding, and a non-power-of-two PPM sign.
    Bytes stripes;
    for (int j = 0; j < 64; j++)
        for (int i = 0; i < 64; i++) {
            bool s = ((i + j) / 8) % 2;
            stripes.insert(stripes.end(),
                           {uint8_t(s ? 230 : 30), uint8_t(s ? 200 : 30), uint8_t(s ? 20 : 30)});
        }
    Bytes v6 = {'V', '6', '\n'};
    Bytes body = v67_body(stripes, 64, 64, 3);
    v6.insert(v6.end(), body.begin(), body.end());
    ok = ok && mkdata_write_file(dir + "hazard.v6", v6);
    Picture sign;
    sign.init(100, 60, 0.1f, 0.3f, 0.7f, 1);
    fill(
        sign, [](double px, double py) { return rounded_box(px, py, 6, 6, 94, 54, 6); }, 0.95f,
        0.95f, 0.95f, 1);
    // The smaller blue box over the light one leaves a 6-pixel light border.
    fill(
        sign, [](double px, double py) { return rounded_box(px, py, 12, 12, 88, 48, 4); }, 0.1f,
        0.3f, 0.7f, 1);
    ok = ok && mkdata_write_file(dir + "sign.ppm", ppm_encode(sign.bytes(3), 100, 60));
    // A blinking beacon: four inline V7 frames played 0 1 2 3 2 1.
    std::string seq = "ANIM1\n6 4 16 1\n0 1 2 3 2 1\n";
    Bytes anim(seq.begin(), seq.end());
    for (int f = 0; f < 4; f++) {
        Picture b;
        b.init(32, 32, 1, 0.35f, 0.05f, 0);
        float level_f = 0.25f + 0.25f * f;
        // The disc grows from radius 6 to 13.5 and its alpha from 0.25 to 1 over the four frames,
        // staying inside the 32 x 32 picture.
        fill(
            b, [&](double px, double py) { return std::hypot(px - 16, py - 16) - (6 + 2.5 * f); },
            1, 0.45f + 0.15f * f, 0.1f, level_f);
        fill(
            b, [](double px, double py) { return std::hypot(px - 16, py - 16) - 4; }, 1, 0.95f,
            0.7f, 1);
        Bytes frame = {'V', '7', '\n'};
        Bytes fb = v67_body(b.bytes(4), 32, 32, 4);
        frame.insert(frame.end(), fb.begin(), fb.end());
        anim.insert(anim.end(), frame.begin(), frame.end());
        // Coded pixels can contain newline bytes too, so a frame's end follows from its size, 32 *
        // 32 * 4 coded bytes after its header, and not from this character.
        anim.push_back('\n');
    }
    ok = ok && mkdata_write_file(dir + "beacon.seq", anim);
    return ok;
}

} // namespace

bool mkdata_gen_images(const std::string &out_dir) {
    Lettering text;
    if (!text.ok) {
        std::fprintf(stderr, "gen_images: FreeType did not start\n");
        return false;
    }
    return make_tach(out_dir, text) && make_shifter(out_dir, text) && make_pitboard(out_dir) &&
           make_title(out_dir, text) && make_test_textures(out_dir);
}
