// Sample tracks: a flat test track and a procedural motocross track with
// terrain, shading, tiles, gates, objects, lighting and the shared track
// assets (sky box, start gate, roost). Deterministic; writes PNG itself.
#include "tools/mkdata/mkdata.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- small deterministic helpers ----

struct Lcg {
    // Full 32-bit state, which wraps modulo 2^32. The sequence depends on the seed alone, so a
    // fixed seed gives identical output on each run.
    uint32_t s;
    // Advances the state and drops its low 8 bits, because the lowest bits of a generator with a
    // power-of-two modulus repeat after very short periods. The result has 24 bits.
    uint32_t next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    // Uses 16 bits of a draw and divides by 65535, so both 0.0 and 1.0 can come out. Code that
    // turns the result into an index must allow for the upper end.
    float unit() { return float(next() & 0xFFFF) / 65535.0f; }
};

// The attribute makes the compiler check the arguments against the format string: argument 1 is
// the format, the variadic ones start at 2.
[[gnu::format(printf, 1, 2)]] std::string fmt(const char *f, ...);
std::string fmt(const char *f, ...) {
    // vsnprintf cuts longer text off at 4095 characters without an error. Callers therefore format
    // one line or piece at a time and append it to a growing string.
    char buf[4096];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// PNG stores its integers with the most significant byte first, so the shift runs from 24 down to
// 0: 0x00000100 becomes 00 00 01 00.
void put_be32(Bytes &b, uint32_t v) {
    for (int i = 3; i >= 0; i--)
        b.push_back(uint8_t(v >> (8 * i)));
}

// Appends one chunk: length, type, data, CRC. The length counts the data alone while the CRC
// covers type and data, which is why those two are first joined in td.
void png_chunk(Bytes &out, const char *type, const Bytes &data) {
    put_be32(out, uint32_t(data.size()));
    Bytes td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    out.insert(out.end(), td.begin(), td.end());
    put_be32(out, uint32_t(crc32(0, td.data(), uInt(td.size()))));
}

// colour_type 0 grey, 2 RGB, 6 RGBA; raw rows from the top without filter bytes.
Bytes png_encode(int w, int h, int depth_bits, int colour_type, const Bytes &raw) {
    // Any colour type other than 0 or 2 is taken as four channels. raw must hold at least h rows
    // of w * channels * depth_bits / 8 bytes, since the rows are copied without a size check.
    int channels = colour_type == 0 ? 1 : colour_type == 2 ? 3 : 4;
    size_t row = size_t(w) * channels * (depth_bits / 8);
    Bytes filtered;
    filtered.reserve((row + 1) * h);
    for (int y = 0; y < h; y++) {
        // Each PNG scanline starts with its filter type; 0 means the bytes follow unfiltered. This
        // makes a stored row one byte longer than the raw one, hence the row + 1 in the reserve.
        filtered.push_back(0);
        filtered.insert(filtered.end(), raw.begin() + y * row, raw.begin() + (y + 1) * row);
    }
    // compressBound gives the worst-case size, so compress2 has room even for data that does not
    // shrink. zlen goes in as the capacity and comes back as the bytes used, to which the buffer
    // is then cut.
    uLongf zlen = compressBound(uLong(filtered.size()));
    Bytes z(zlen);
    compress2(z.data(), &zlen, filtered.data(), uLong(filtered.size()), 9);
    z.resize(zlen);
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    put_be32(ihdr, uint32_t(w));
    put_be32(ihdr, uint32_t(h));
    ihdr.push_back(uint8_t(depth_bits));
    ihdr.push_back(uint8_t(colour_type));
    // The three zeros are deflate compression, the standard filter set and no interlacing.
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(0);
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", {});
    return out;
}

// Binary PPM: a text header, then three bytes per pixel from the top row down. The 255 is the
// maximum sample value and fixes one byte per channel.
Bytes ppm_encode(int w, int h, const Bytes &rgb) {
    std::string head = fmt("P6\n%d %d\n255\n", w, h);
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

// An RGB image filled by a callback.
template <class F> Bytes make_rgb(int w, int h, F f) {
    // The callback gets the column, the row counted from the top, and a pointer to the pixel's
    // three bytes, which start as zero.
    Bytes px(size_t(w) * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f(x, y, &px[(size_t(y) * w + x) * 3]);
    return px;
}

template <class F> Bytes make_rgba(int w, int h, F f) {
    // Same scheme as make_rgb with a fourth byte per pixel, which the callback must set as well:
    // left at zero, the pixel is fully transparent.
    Bytes px(size_t(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            f(x, y, &px[(size_t(y) * w + x) * 4]);
    return px;
}

uint8_t clamp_byte(float v) {
    // Clamping comes before the rounding offset so the sum stays below 256: 300 becomes 255, then
    // 255.5, and truncates to 255. Adding 0.5 to a clamped value rounds to nearest because it
    // cannot be negative.
    return uint8_t(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

// ---- text models ----

struct Mesh {
    // Eight floats per vertex in one flat array, so v.size() / 8 is both the vertex count and the
    // index of the next vertex to be added.
    std::vector<float> v; // x y z nx ny nz u v
    // Three vertex indices per triangle, counted from 0 over the whole mesh.
    std::vector<int> tri;
    // Adds a four-cornered face with one shared normal. The corners must go round the face in
    // order: corner 0 gets (u0, v0), corner 1 (u1, v0), corner 2 (u1, v1), corner 3 (u0, v1), and
    // the triangles are 0-1-2 and 0-2-3.
    void quad(const float p[4][3], const float n[3], float u0, float v0, float u1, float v1) {
        // Must be taken before the vertices are inserted; the indices below are relative to it.
        int base = int(v.size() / 8);
        const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        for (int i = 0; i < 4; i++) {
            v.insert(v.end(), {p[i][0], p[i][1], p[i][2], n[0], n[1], n[2], uv[i][0], uv[i][1]});
        }
        tri.insert(tri.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
    // Builds a box from six separate quads, 24 vertices and 12 triangles, because a corner needs a
    // different normal on each face it belongs to. Each face lists its corners counter-clockwise
    // as seen from outside, which holds only while x0 < x1, y0 < y1 and z0 < z1.
    void box(float x0, float y0, float z0, float x1, float y1, float z1) {
        const float faces[6][4][3] = {
            {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
            {{x1, y0, z0}, {x0, y0, z0}, {x0, y1, z0}, {x1, y1, z0}},
            {{x1, y0, z1}, {x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}},
            {{x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0}},
            {{x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0}, {x0, y1, z0}},
            {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
        };
        // Row f is the outward normal of faces[f]; the two tables must keep the same order.
        const float normals[6][3] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                     {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};
        for (int f = 0; f < 6; f++)
            quad(faces[f], normals[f], 0, 0, 1, 1);
    }
    // Builds an upright cylinder of flat facets with a top and no bottom cap. Each side adds seven
    // vertices and three triangles: a wall quad and one wedge of the lid. With 16 sides that is
    // 112 vertices and 48 triangles.
    void cylinder(float cx, float cz, float r, float y0, float y1, int sides) {
        for (int i = 0; i < sides; i++) {
            float a0 = 2.0f * float(M_PI) * i / sides, a1 = 2.0f * float(M_PI) * (i + 1) / sides;
            float p[4][3] = {{cx + r * std::cos(a0), y0, cz + r * std::sin(a0)},
                             {cx + r * std::cos(a1), y0, cz + r * std::sin(a1)},
                             {cx + r * std::cos(a1), y1, cz + r * std::sin(a1)},
                             {cx + r * std::cos(a0), y1, cz + r * std::sin(a0)}};
            // The normal points out at the middle angle of the facet, so the whole quad is shaded
            // as one flat face.
            float am = 0.5f * (a0 + a1);
            float n[3] = {std::cos(am), 0, std::sin(am)};
            quad(p, n, float(i) / sides, 0, float(i + 1) / sides, 1);
            // Read again here because quad() has just appended four vertices; the wedge's indices
            // count from after them.
            int base = int(v.size() / 8);
            // The wedge reuses the wall's upper corners p[3] and p[2], so lid and wall meet
            // exactly. Its texture coordinates map the lid's circle into the unit square, with the
            // centre at 0.5, 0.5.
            float top[3][3] = {{cx, y1, cz}, {p[3][0], y1, p[3][2]}, {p[2][0], y1, p[2][2]}};
            for (auto &t : top)
                v.insert(v.end(), {t[0], t[1], t[2], 0, 1, 0, 0.5f + 0.5f * (t[0] - cx) / r,
                                   0.5f + 0.5f * (t[2] - cz) / r});
            tri.insert(tri.end(), {base, base + 2, base + 1});
        }
    }
    // Writes the mesh as text: a header ending in the vertex and triangle counts, then one line
    // per vertex and one per triangle. The counts come from the arrays themselves, so they cannot
    // disagree with the lines that follow.
    std::string text() const {
        std::string s = fmt("VK1\n32.000000 1.000000 0.200000 0.200000 0.200000 %d %d\n",
                            int(v.size() / 8), int(tri.size() / 3));
        for (size_t i = 0; i < v.size(); i += 8)
            s += fmt("%f %f %f %f %f %f %f %f\n", v[i], v[i + 1], v[i + 2], v[i + 3], v[i + 4],
                     v[i + 5], v[i + 6], v[i + 7]);
        for (size_t i = 0; i < tri.size(); i += 3)
            s += fmt("%d %d %d\n", tri[i], tri[i + 1], tri[i + 2]);
        return s;
    }
};

struct Sphere {
    // The braced lists elsewhere and shape_text() both rely on this field order; a field moved
    // here would silently change the written columns.
    float x, y, z, r, friction, spring, damping;
};

// The number of spheres comes first, then one line of seven numbers for each.
std::string shape_text(const std::vector<Sphere> &spheres) {
    std::string s = fmt("%d\n", int(spheres.size()));
    for (const Sphere &p : spheres)
        s += fmt("%f %f %f %f %f %f %f\n", p.x, p.y, p.z, p.r, p.friction, p.spring, p.damping);
    return s;
}

// ---- shared track assets (data root) ----

// Direction of the sun of the motocross track, which the sky box shows.
constexpr float SKY_SUN[3] = {0.6f, 0.55f, 0.55f};

// Share of the sun's disk and glow at sky direction d (0 = plain sky).
float sun_glow(const float d[3]) {
    // Neither vector has length 1: a point on a cube face lies 1 to 1.73 from the centre, and
    // SKY_SUN is about 0.98 long. The dot product is therefore divided by both lengths to give a
    // cosine.
    float dl = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float sl =
        std::sqrt(SKY_SUN[0] * SKY_SUN[0] + SKY_SUN[1] * SKY_SUN[1] + SKY_SUN[2] * SKY_SUN[2]);
    float c = (d[0] * SKY_SUN[0] + d[1] * SKY_SUN[1] + d[2] * SKY_SUN[2]) / (dl * sl);
    // Rounding can push the cosine slightly past 1 when d points straight at the sun, and acos
    // would then return NaN, so it is clamped first.
    float angle = std::acos(std::fmin(1.0f, std::fmax(-1.0f, c)));
    const float disk = 0.05f, glow = 0.16f; // radians
    if (angle <= disk)
        return 1.0f;
    // The glow starts at 0.6 at the rim of the disk and falls in a straight line to 0 at 0.16 rad.
    // Halfway, at 0.105 rad, it is 0.6 * 0.055 / 0.11 = 0.3.
    return angle < glow ? 0.6f * (glow - angle) / (glow - disk) : 0.0f;
}

bool write_shared_assets(const std::string &out) {
    bool ok = true;
    // Sky box: a vertical gradient per side, lighter at the horizon, with
    // hills and the sun. Face texels (s, t) from the top left: north
    // (-1 + 2s, 1 - 2t, -1), east (1, 1 - 2t, -1 + 2s), south (1 - 2s, 1 - 2t, 1),
    // west (-1, 1 - 2t, 1 - 2s).
    const char *faces[] = {"n", "e", "s", "w"};
    // f selects the file name, the row of dirs and the shift of the hill line together, so faces
    // and dirs must keep the same order.
    for (int f = 0; f < 4; f++) {
        Bytes px = make_rgb(256, 256, [&](int x, int y, uint8_t *p) {
            float t = y / 255.0f;
            float s = x / 255.0f, a = -1 + 2 * s, b = 1 - 2 * t;
            // Direction through the texel on a cube of half-width 1. Dividing SKY_SUN by its
            // largest part, x = 0.6, gives a = b = 0.917 on the east face, so the sun's centre
            // appears near texel (244, 11), close to the upper right corner.
            const float dirs[4][3] = {{a, b, -1}, {1, b, a}, {-a, b, 1}, {-1, b, -a}};
            float sun = sun_glow(dirs[f]);
            // Row of the hill line, between 163 and 217 since the two waves add at most 27 either
            // way. Rows count downwards, so a larger y lies below the line and is painted as hill.
            float hill = 190.0f + 18.0f * std::sin((x + f * 64) * 0.045f) +
                         9.0f * std::sin((x + f * 37) * 0.13f);
            if (y > hill) {
                p[0] = 70;
                p[1] = uint8_t(95 + (x * 7 + y * 3) % 9);
                p[2] = 55;
            } else {
                // Blends from the sky gradient towards the sun colour 255, 252, 240: base + (sun
                // colour - base) * share. A share of 0 leaves the gradient alone and 1 gives the
                // pure sun colour.
                p[0] = clamp_byte(90 + 120 * t + (255 - 90 - 120 * t) * sun);
                p[1] = clamp_byte(140 + 90 * t + (252 - 140 - 90 * t) * sun);
                p[2] = clamp_byte(220 + 30 * t + (240 - 220 - 30 * t) * sun);
            }
        });
        ok &= mkdata_write_file(out + "sky-" + faces[f] + ".ppm", ppm_encode(256, 256, px));
    }
    ok &= mkdata_write_file(out + "sky-u.ppm",
                            ppm_encode(64, 64, make_rgb(64, 64, [](int, int, uint8_t *p) {
                                           // Close to the 90, 140, 220 that the side faces have in
                                           // their top row away from the sun, so the edge between
                                           // them hardly shows.
                                           p[0] = 88;
                                           p[1] = 138;
                                           p[2] = 222;
                                       })));
    ok &= mkdata_write_file(out + "sky-env.ppm",
                            ppm_encode(128, 128, make_rgb(128, 128, [](int, int y, uint8_t *p) {
                                           float t = y / 127.0f;
                                           p[0] = clamp_byte(200 - 120 * t);
                                           p[1] = clamp_byte(210 - 110 * t);
                                           p[2] = clamp_byte(235 - 90 * t);
                                       })));
    // Roost: a soft round clump of dirt with alpha.
    ok &= mkdata_write_file(
        out + "roost.png", png_encode(32, 32, 8, 6, make_rgba(32, 32, [](int x, int y, uint8_t *p) {
                                          // Centred on 15.5, the middle of pixels 0 to 31, so dx
                                          // and dy run from -1 to 1.
                                          float dx = (x - 15.5f) / 15.5f, dy = (y - 15.5f) / 15.5f;
                                          float d = std::sqrt(dx * dx + dy * dy);
                                          p[0] = p[1] = p[2] = clamp_byte(230 - 40 * d);
                                          // Alpha falls as 1 - d squared and reaches 0 on the
                                          // inscribed circle. In the corners d goes up to 1.41,
                                          // where the max keeps the value from turning negative.
                                          p[3] = clamp_byte(255 * std::max(0.0f, 1.0f - d * d));
                                      })));
    // Start gate: a steel bar on two arms, 3.5 ft wide, hinged at the front
    // (z = 0) and lying flat towards the riders (+z) in its rest pose; the
    // race raises it about the hinge until the drop, so the dropped gate lies
    // on the ground and is ridden over.
    Mesh gate;
    // The arms end at x = -1.6 and 1.6, exactly where the bar between them begins. The overall
    // width of 3.5 ft equals the slot spacing used in mx_timing(), so neighbouring gates there
    // stand edge to edge.
    gate.box(-1.75f, -0.1f, 0.0f, -1.6f, 0.1f, 3.0f);
    gate.box(1.6f, -0.1f, 0.0f, 1.75f, 0.1f, 3.0f);
    gate.box(-1.6f, -0.1f, 2.55f, 1.6f, 0.1f, 2.95f);
    ok &= mkdata_write_text(out + "startgate.vk", gate.text());
    ok &= mkdata_write_file(out + "startgate.ppm",
                            ppm_encode(64, 64, make_rgb(64, 64, [](int x, int y, uint8_t *p) {
                                           bool stripe = ((x + y) / 8) % 2;
                                           p[0] = stripe ? 200 : 230;
                                           p[1] = stripe ? 200 : 230;
                                           p[2] = stripe ? 210 : 60;
                                       })));
    // Seven spheres along the middle of the bar (z = 2.75), from x = -1.5 to 1.5. They are 0.5
    // apart with a radius of 0.3, so they overlap and leave no gap between them.
    std::vector<Sphere> gs;
    for (int i = 0; i < 7; i++)
        gs.push_back({-1.5f + 0.5f * i, -0.25f, 2.75f, 0.3f, 0.5f, 20000.0f, 2000.0f});
    ok &= mkdata_write_text(out + "startgate.shp", shape_text(gs));
    return ok;
}

// ---- track files ----

struct Field {
    // Level count: the field has 2^n tiles per side, and each tile spans two height cells.
    int n = 7;
    // Samples per side, 2 * 2^n + 1. The extra one closes the last cell, so the field is (U - 1) *
    // cell feet wide.
    int U = 0;
    float cell = 4.0f;
    // Heights in feet, row by row: sample (ix, iz) is at iz * U + ix and stands at x = ix * cell,
    // z = iz * cell.
    std::vector<float> h;
    // Indices outside the field read the nearest edge sample, so callers can look at neighbours
    // without checking for the border.
    float at(int ix, int iz) const {
        ix = std::clamp(ix, 0, U - 1);
        iz = std::clamp(iz, 0, U - 1);
        return h[size_t(iz) * U + ix];
    }
    // Sets the size and levels the ground to 0. init(7, 4) gives 257 samples per side and init(8,
    // 2) gives 513; both fields measure 1024 ft.
    void init(int levels, float cell_size) {
        n = levels;
        cell = cell_size;
        U = 2 * (1 << n) + 1;
        h.assign(size_t(U) * U, 0.0f);
    }
};

// How the light of a sample becomes the three bytes of a shading file:
// byte c = (light * gain[c] + base[c]) * scale * 255, clamped.
struct ShadingTint {
    // gain weighs the sunlight and base is the ambient part that remains in shadow. For a red byte
    // in full sun, FULL_TINT gives 1.5 * 255 = 382, clipped to 255, while HALF_TINT gives 1.5 *
    // 0.5 * 255 = 191 and keeps the difference. HALF_TINT's gain and base equal the sun_color and
    // ambient written by mx_decals_lighting(); change them together.
    float gain[3], base[3], scale;
};
// Full intensity, as in shading.ppm.
constexpr ShadingTint FULL_TINT = {{1.0f, 1.0f, 0.95f}, {0.5f, 0.5f, 0.5f}, 1.0f};
// Half intensity (stored value x 2 = brightness), as in shadingx2.ppm, which
// keeps the range above full white that the full-intensity file clips.
constexpr ShadingTint HALF_TINT = {{1.0f, 0.97f, 0.9f}, {0.5f, 0.5f, 0.52f}, 0.5f};

// Shading of every sample from the sun, the ambient light and the shadows.
Bytes bake_shading(const Field &f, const float sun[3], const std::vector<uint8_t> &shadow,
                   const ShadingTint &tint) {
    Bytes px(size_t(f.U) * f.U * 3);
    for (int z = 0; z < f.U; z++)
        for (int x = 0; x < f.U; x++) {
            // Slope from the samples on either side. at() repeats the edge sample, so the border
            // needs no case of its own.
            float dx = (f.at(x + 1, z) - f.at(x - 1, z)) / (2 * f.cell);
            float dz = (f.at(x, z + 1) - f.at(x, z - 1)) / (2 * f.cell);
            // For a height field the upward normal is (-dh/dx, 1, -dh/dz). It is not of unit
            // length, hence the division by len in the dot product below.
            float nx = -dx, ny = 1, nz = -dz;
            float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            // sun must have length 1, otherwise the result is scaled by its length. Slopes facing
            // away from the sun would come out negative and are held at 0.
            float light = std::max(0.0f, (nx * sun[0] + ny * sun[1] + nz * sun[2]) / len);
            size_t i = size_t(z) * f.U + x;
            // Shadow weakens the sunlight alone; the ambient base is added afterwards. The value
            // 150 from bake_shadows() leaves 1 - 150 / 255 = 0.41 of the light.
            light *= 1.0f - shadow[i] / 255.0f;
            for (int c = 0; c < 3; c++)
                px[i * 3 + c] =
                    clamp_byte((light * tint.gain[c] + tint.base[c]) * tint.scale * 255.0f);
        }
    return px;
}

// Shadow amounts (255 = full shadow) by marching towards the sun.
std::vector<uint8_t> bake_shadows(const Field &f, const float sun[3]) {
    std::vector<uint8_t> s(size_t(f.U) * f.U, 0);
    // Horizontal length of the sun direction. With the sun practically overhead nothing casts a
    // shadow, and returning here also avoids dividing by zero below.
    float horiz = std::sqrt(sun[0] * sun[0] + sun[2] * sun[2]);
    if (horiz < 1e-4f)
        return s;
    // One step moves one cell across the ground, and rise is how far the ray towards the sun
    // climbs in that step. Both are ratios, so sun need not have length 1 here. For the quarry sun
    // and 2 ft cells rise is about 1.35 ft.
    float stepx = sun[0] / horiz, stepz = sun[2] / horiz, rise = sun[1] / horiz * f.cell;
    for (int z = 0; z < f.U; z++)
        for (int x = 0; x < f.U; x++) {
            float h0 = f.h[size_t(z) * f.U + x];
            // Looks at most 47 cells ahead, 94 ft with 2 ft cells. A taller obstacle further away
            // casts no shadow.
            for (int k = 1; k < 48; k++) {
                int sx = int(std::lround(x + stepx * k)), sz = int(std::lround(z + stepz * k));
                // A straight ray that has left the field does not come back, so the march can
                // stop.
                if (sx < 0 || sz < 0 || sx >= f.U || sz >= f.U)
                    break;
                // The sample is shaded if the ground there stands above the ray. The 0.2 ft margin
                // absorbs the error of rounding to whole samples; without it, slopes that run
                // nearly parallel to the light would become speckled.
                if (f.h[size_t(sz) * f.U + sx] > h0 + rise * k + 0.2f) {
                    s[size_t(z) * f.U + x] = 150;
                    break;
                }
            }
        }
    return s;
}

// Binary PGM, the one-channel counterpart of ppm_encode(): a text header and one byte per pixel.
Bytes pgm_encode(int w, int h, const Bytes &grey) {
    std::string head = fmt("P5\n%d %d\n255\n", w, h);
    Bytes out(head.begin(), head.end());
    out.insert(out.end(), grey.begin(), grey.end());
    return out;
}

// terrain.hf with the heights inline (":" and 16-bit samples) or, with
// png true, a header only and terrain.png beside it.
bool write_heights(const std::string &dir, const Field &f, bool png) {
    // Starts from the first sample, so the field must have been through init() before it is
    // written.
    float mn = f.h[0], mx = f.h[0];
    for (float v : f.h) {
        mn = std::min(mn, v);
        mx = std::max(mx, v);
    }
    // Levels, cell size, lowest and highest height. The samples are stored relative to this range,
    // so the two heights are needed to turn them back into feet.
    std::string head = fmt("%d %f %f %f\n", f.n, f.cell, mn, mx);
    std::vector<uint16_t> q(f.h.size());
    // Stretches the range onto 0..65535: the lowest height becomes 0 and the highest 65535. A
    // level field such as the flat track has mx equal to mn and is written as zeros, since the
    // division would be 0 / 0.
    for (size_t i = 0; i < f.h.size(); i++)
        q[i] = mx > mn ? uint16_t(std::lround((f.h[i] - mn) / (mx - mn) * 65535.0f)) : 0;
    if (png) {
        Bytes raw;
        raw.reserve(q.size() * 2);
        for (uint16_t v : q) {
            // PNG keeps 16-bit samples high byte first. The inline form further down stores the
            // low byte first, so the two loops are not interchangeable.
            raw.push_back(uint8_t(v >> 8));
            raw.push_back(uint8_t(v));
        }
        return mkdata_write_text(dir + "terrain.hf", head) &&
               mkdata_write_file(dir + "terrain.png", png_encode(f.U, f.U, 16, 0, raw));
    }
    // The header was built with a line break at its end; it becomes a space so the colon and the
    // samples follow on the same line.
    head.back() = ' ';
    Bytes out(head.begin(), head.end());
    out.push_back(':');
    for (uint16_t v : q) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    }
    return mkdata_write_file(dir + "terrain.hf", out);
}

// Ground tile textures, shared by the tracks: dirt, grass and the fourteen
// dirt-to-grass transitions (set corner bit = grass).
const char *TILE_DIR = "tiles/";

void tile_colour(bool grass, int x, int y, uint8_t *p) {
    // Hashes the pixel position, with the products wrapping at 32 bits. The grain depends on x and
    // y alone, so a dirt pixel has the same colour in every tile that shows dirt at that place.
    uint32_t hsh = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
    hsh = (hsh ^ (hsh >> 13)) * 1274126177u;
    // The top five bits give 0..31, shifted to -16..15.
    int noise = int(hsh >> 27) - 16;
    if (grass) {
        p[0] = clamp_byte(70 + noise);
        p[1] = clamp_byte(120 + noise * 2);
        p[2] = clamp_byte(45 + noise);
    } else {
        p[0] = clamp_byte(150 + noise * 2);
        p[1] = clamp_byte(112 + noise * 2);
        p[2] = clamp_byte(78 + noise);
    }
}

bool write_tiles(const std::string &out) {
    bool ok = true;
    const int S = 64;
    // Each of the four bits says whether one corner of the tile is grass, so 16 pictures cover all
    // combinations.
    for (int code = 0; code < 16; code++) {
        Bytes px = make_rgb(S, S, [&](int x, int y, uint8_t *p) {
            // Bit 0 = (+x, +z), 1 = (-x, +z), 2 = (+x, -z), 3 = (-x, -z); image
            // column is +x, image row is +z.
            float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            // Bilinear weight of the grass corners, from 0 to 1. With code 5 (both +x corners) the
            // terms u*v and u*(1-v) add up to u, so the right half turns to grass. Neighbouring
            // tiles with the same corners along a shared edge thus change there at about the same
            // place.
            float w = ((code >> 0) & 1) * u * v + ((code >> 1) & 1) * (1 - u) * v +
                      ((code >> 2) & 1) * u * (1 - v) + ((code >> 3) & 1) * (1 - u) * (1 - v);
            uint32_t hsh = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
            // Shifts the limit by up to 0.15 either way for a ragged border. That is too little to
            // affect the plain tiles: code 0 stays at or below 0.15 and code 15 at or above 0.85.
            float jitter = float((hsh >> 7) & 255) / 255.0f * 0.3f - 0.15f;
            tile_colour(w + jitter > 0.5f, x, y, p);
        });
        // The digits are bits 3, 2, 1, 0 from left to right, so code 5 is "dirt-grass-0101".
        // tileinfo_text() builds the same names and must be changed along with this.
        std::string name = code == 0    ? "dirt"
                           : code == 15 ? "grass"
                                        : fmt("dirt-grass-%d%d%d%d", (code >> 3) & 1,
                                              (code >> 2) & 1, (code >> 1) & 1, code & 1);
        ok &= mkdata_write_file(out + TILE_DIR + name + ".ppm", ppm_encode(S, S, px));
    }
    return ok;
}

// Tile index of a corner code in the tileinfo written below.
int tile_of_code(int code) {
    // Puts the two plain tiles first and moves codes 1..14 to 2..15. Code 5 is tile 6, and
    // tileinfo_text() turns 6 back into 5.
    return code == 0 ? 0 : code == 15 ? 1 : code + 1;
}

std::string tileinfo_text() {
    std::string s;
    for (int i = 0; i < 16; i++) {
        // Inverse of tile_of_code(). The blocks have to come out in this order because the tile
        // maps store the index and not the code.
        int code = i == 0 ? 0 : i == 1 ? 15 : i - 1;
        std::string name = code == 0    ? "dirt"
                           : code == 15 ? "grass"
                                        : fmt("dirt-grass-%d%d%d%d", (code >> 3) & 1,
                                              (code >> 2) & 1, (code >> 1) & 1, code & 1);
        // A mixed tile rides as grass when at least two of its four corners are grass.
        bool grassy = __builtin_popcount(code) >= 2;
        s += fmt("texture @%s%s.ppm\n", TILE_DIR, name.c_str());
        if (grassy) {
            s += "friction 0.9 0.5\nfriction 0.75 8\nfriction 0.6 30\n";
            s += "roll_resist 6 20 1\nroll_resist 8 24 40\n";
            s += "roost texture=@roost.png count=4 dig=0.3 size=0.2 r=90 g=130 b=60 fade_a=-300\n";
        } else {
            s += "friction 1.1 0.5\nfriction 0.95 8\nfriction 0.8 30\n";
            s += "roll_resist 5 15 1\nroll_resist 7 20 40\n";
            s += "roost texture=@roost.png count=10 dig=1 r=150 g=110 b=75 fade_a=-256\n";
            s += "roost texture=@roost.png count=3 size=0.5 grow=6 drag=0.8 r=170 g=140 b=100 "
                 "a=160 fade_a=-128\n";
        }
        s += "addtile\n\n";
    }
    return s;
}

// Tile map from a per-sample "grass" predicate.
template <class G> Bytes make_tilemap(const Field &f, G grass) {
    // One tile covers two cells in each direction, so a field of 2^n tiles needs samples 0 to 2 *
    // 2^n, which is just what Field::init() provides.
    int T = 1 << f.n;
    Bytes map(size_t(T) * T);
    for (int tz = 0; tz < T; tz++)
        for (int tx = 0; tx < T; tx++) {
            // Asks the predicate about the tile's four corner samples, with the bit order used by
            // write_tiles(). Adjacent tiles ask about the same shared corners, so their edges fit
            // together.
            int code = (grass(2 * tx + 2, 2 * tz + 2) ? 1 : 0) |
                       (grass(2 * tx, 2 * tz + 2) ? 2 : 0) | (grass(2 * tx + 2, 2 * tz) ? 4 : 0) |
                       (grass(2 * tx, 2 * tz) ? 8 : 0);
            map[size_t(tz) * T + tx] = uint8_t(tile_of_code(code));
        }
    return map;
}

// ---- the flat test track ----

bool gen_flat(const std::string &out) {
    std::string dir = out + "tracks/flat/";
    Field f;
    f.init(7, 4.0f);
    // Straight overhead and of length 1. On level ground each sample then gets the full light of
    // 1, and the empty shadow map takes nothing away.
    float sun[3] = {0, 1, 0};
    std::vector<uint8_t> shadow(f.h.size(), 0);
    bool ok = write_heights(dir, f, false);
    ok &= mkdata_write_file(dir + "shading.ppm",
                            ppm_encode(f.U, f.U, bake_shading(f, sun, shadow, FULL_TINT)));
    // A chequerboard whose squares are 64 samples wide, 256 ft with 4 ft cells, so both surfaces
    // can be tried on the same track.
    Bytes map = make_tilemap(f, [](int x, int z) { return (x / 64 + z / 64) % 2 == 1; });
    ok &= mkdata_write_file(dir + "tilemap", map);
    ok &= mkdata_write_text(dir + "tileinfo", tileinfo_text());
    // A square loop around the middle of the field, counter-clockwise seen from above.
    // The slots' heading points back along -z: riders stand south of the gates and
    // face +z, towards the first timing gate.
    std::string g = "startinggate:\n";
    for (int i = 0; i < 8; i++)
        g += fmt("[%f %f %f] %f\n", 500.0f + 4.0f * i, 0.0f, 300.0f, 3.14159f);
    g += "checkpoints:\n";
    const float gates[4][6] = {{512, 0, 400, 0, 0, 1},
                               {700, 0, 512, 1, 0, 0},
                               {512, 0, 700, 0, 0, -1},
                               {300, 0, 512, -1, 0, 0}};
    for (const auto &q : gates)
        g += fmt("%f [%f %f %f] [%f %f %f]\n", 40.0f, q[0], q[1], q[2], q[3], q[4], q[5]);
    g += "firstlap:\n0 1 2 3 \nnormallap:\n0 1 2 3 \n";
    ok &= mkdata_write_text(dir + "timing_gates", g);
    ok &= mkdata_write_text(dir + "desc", "Flat Test Track\n");
    return ok;
}

} // namespace

// Also writes the sky, start gate, roost and tile files that the motocross track refers to;
// mkdata_gen_track_mx() does not write them. The && stops at the first step that fails.
bool mkdata_gen_track_flat(const std::string &out_dir) {
    return write_shared_assets(out_dir) && write_tiles(out_dir) && gen_flat(out_dir);
}

// ---- the motocross track "tracks/quarry" ----

namespace {

struct Pt {
    float x, z;
};

struct Centre {
    // Points are looked up by distance: index i stands for lap position i in feet.
    std::vector<Pt> p;        // points 1 ft apart, closed loop
    // Has one entry per point. make_centre() fills it last because it needs the tangents of the
    // finished loop.
    std::vector<float> kappa; // smoothed signed curvature (left turns positive)
    // Equals the number of points, and so the lap length to within about a foot.
    float length = 0;
    // Accepts any lap position, also negative or beyond the lap, and returns the point at the
    // whole foot below it. p must not be empty.
    Pt at(float s) const {
        int n = int(p.size());
        // The % of a negative number is negative in C++, so n is added and the remainder taken
        // again: with 3000 points, -2 becomes 2998.
        int i = ((int(std::floor(s)) % n) + n) % n;
        return p[i];
    }
    // Unit direction of travel, taken from the chord between the points 2 ft behind and 2 ft
    // ahead. The longer base evens out the small irregularities of the resampled points.
    Pt tangent(float s) const {
        Pt a = at(s - 2), b = at(s + 2);
        float dx = b.x - a.x, dz = b.z - a.z, l = std::sqrt(dx * dx + dz * dz);
        return {dx / l, dz / l};
    }
};

// Catmull-Rom segment from b (t = 0) to c (t = 1); a and d only set the slopes at its ends. The
// curve therefore passes through the control points and joins its neighbours smoothly.
Pt catmull(const Pt &a, const Pt &b, const Pt &c, const Pt &d, float t) {
    float t2 = t * t, t3 = t2 * t;
    auto f = [&](float p0, float p1, float p2, float p3) {
        return 0.5f * (2 * p1 + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                       (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
    };
    return {f(a.x, b.x, c.x, d.x), f(a.z, b.z, c.z, d.z)};
}

Centre make_centre(float want_length, float mid) {
    std::vector<Pt> ctl = {{250, 250},   {1000, 250},  {1250, 350}, {1280, 600}, {1100, 700},
                           {800, 650},   {600, 750},   {550, 1000}, {800, 1150}, {1150, 1100},
                           {1300, 1250}, {1100, 1350}, {500, 1320}, {250, 1150}, {200, 800},
                           {350, 550},   {180, 400}};
    // Dense spline, then rescale about the middle to the wanted lap length.
    std::vector<Pt> dense;
    int n = int(ctl.size());
    // k / 400 never reaches 1, because that point is the first of the next segment and would
    // otherwise appear twice. The indices wrap round, which closes the loop.
    for (int i = 0; i < n; i++)
        for (int k = 0; k < 400; k++)
            dense.push_back(catmull(ctl[(i + n - 1) % n], ctl[i], ctl[(i + 1) % n],
                                    ctl[(i + 2) % n], k / 400.0f));
    // Measures the closed polyline, including the piece from the last point back to the first.
    double len = 0;
    for (size_t i = 0; i < dense.size(); i++) {
        const Pt &a = dense[i], &b = dense[(i + 1) % dense.size()];
        len += std::hypot(b.x - a.x, b.z - a.z);
    }
    // Scaling about a fixed point multiplies the length by the same factor, so the lap comes out
    // at want_length. The point (725, 800) of the control layout lands in the middle of the field.
    float k = float(want_length / len);
    for (Pt &q : dense)
        q = {mid + (q.x - 725) * k, mid + (q.z - 800) * k};
    // Resample every foot.
    Centre c;
    c.p.push_back(dense[0]);
    // Distance already covered since the last point was placed, carried from one short segment to
    // the next.
    float carry = 0;
    for (size_t i = 0; i < dense.size(); i++) {
        const Pt &a = dense[i], &b = dense[(i + 1) % dense.size()];
        float seg = std::hypot(b.x - a.x, b.z - a.z);
        // Distance into this segment at which the next point is due. With carry 0.8 and a segment
        // of 0.4, a point goes in at 0.2 and 0.2 is carried on; with carry 0.1 nothing is placed
        // and the carry grows to 0.5.
        float t = 1.0f - carry;
        while (t <= seg) {
            c.p.push_back({a.x + (b.x - a.x) * t / seg, a.z + (b.z - a.z) * t / seg});
            t += 1.0f;
        }
        carry = seg - (t - 1.0f);
    }
    c.length = float(c.p.size());
    int m = int(c.p.size());
    std::vector<float> raw(m);
    for (int i = 0; i < m; i++) {
        // Directions 3 ft behind and 3 ft ahead. at() wraps, so the first and last points need no
        // special case, but c.p must be complete by now.
        Pt t0 = c.tangent(float(i - 3)), t1 = c.tangent(float(i + 3));
        // The cross product of two unit vectors is the sine of the angle between them, for small
        // turns the angle itself; divided by the 6 ft between them it is the curvature, 1 /
        // radius. The sign is flipped so that left turns count as positive.
        raw[i] = (t0.x * t1.z - t0.z * t1.x) / 6.0f * -1.0f;
    }
    c.kappa.assign(m, 0);
    for (int i = 0; i < m; i++) {
        float sum = 0;
        // Averages over 41 points, 20 ft to each side, so that banking and the search for
        // straights react to whole turns and not to single points.
        for (int j = -20; j <= 20; j++)
            sum += raw[((i + j) % m + m) % m];
        c.kappa[i] = sum / 41;
    }
    return c;
}

enum Kind { TABLE, DOUBLE, WHOOPS, STEP };
struct Feature {
    Kind kind;
    // Lap position where the feature starts, its length along the lap and its greatest height, all
    // in feet.
    float s0, len, height;
};

// Eases from 0 to 1 with no slope at either end, so ramps join the level ground without a kink.
// Values outside 0..1 are clamped, which callers rely on.
float smooth01(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Height the feature adds at lap position s, 0 outside its stretch. The shapes start and end at 0,
// so adding them to the ground leaves no step.
float feature_height(const Feature &f, float s) {
    float u = s - f.s0;
    if (u < 0 || u > f.len)
        return 0;
    switch (f.kind) {
    case TABLE: {
        // The ramps need 56 ft together; a shorter table would have them overlap and jump in
        // height between the two branches.
        float up = 30, down = 26;
        if (u < up)
            return f.height * smooth01(u / up);
        if (u > f.len - down)
            return f.height * smooth01((f.len - u) / down);
        return f.height;
    }
    case DOUBLE: {
        // Two half-sine humps with level ground between them. At a length of 88 ft the peaks are
        // at 13 and 75 ft and the gap between the humps is 36 ft.
        float hump = 26;
        if (u < hump)
            return f.height * std::sin(float(M_PI) * u / hump);
        if (u > f.len - hump)
            return f.height * std::sin(float(M_PI) * (f.len - u) / hump);
        return 0;
    }
    case WHOOPS:
        // A wave every 13 ft between 0 and the full height. The length should be a multiple of 13
        // so the last wave ends at 0, as with 156 (12 waves) and 104 (8 waves).
        return f.height * 0.5f * (1 - std::cos(2 * float(M_PI) * u / 13.0f));
    case STEP: {
        // A 22 ft ramp up, then one long slope down over the rest: 48 ft for a length of 70.
        float up = 22;
        if (u < up)
            return f.height * smooth01(u / up);
        return f.height * smooth01((f.len - u) / (f.len - up));
    }
    }
    return 0;
}

// Rolling ground between 2.5 and 17.5 ft, plus a round hill 28 ft high at its centre. It is a
// plain function of position, so mx_heights() can evaluate it both at a sample and at the nearest
// centre point.
float ground_at(float x, float z) {
    float h = 10 + 5 * std::sin(x * 0.0042f + 1) * std::cos(z * 0.0037f) +
              2.5f * std::sin(x * 0.011f) * std::sin(z * 0.009f);
    float dx = x - 930, dz = z - 900;
    h += 28 * std::exp(-(dx * dx + dz * dz) / (2 * 110.0f * 110.0f)); // the quarry hill
    return h;
}

// Half the track's width at lap position s: 48 ft at the start, narrowing smoothly to 14 ft
// between 140 and 320. At 230, halfway, it is 31 ft.
float half_width(float s) {
    if (s < 140)
        return 48;
    if (s < 320)
        return 48 - 34 * smooth01((s - 140) / 180);
    return 14;
}

struct Nearest {
    // A distance of 1e9 marks a sample that no centre point came near; comparisons with the
    // track's width then treat it as far outside.
    float dist = 1e9f, s = 0, lateral = 0; // lateral: feet to the right of the direction of travel
};

// What the parts of the motocross track share.
struct MxTrack {
    // The steps fill this struct in turn and read what earlier ones left. mx_features() sets
    // features, mx_heights() sets the heights and near, and mx_timing() sets gate_s, which
    // mx_flaggers() needs. Calling them out of order would leave them working on empty data.
    std::string dir, at; // output folder, "@" name prefix of its files
    Field f;
    float extent = 0;
    Centre c;
    int m = 0; // centre points
    std::vector<Feature> features;
    std::vector<Nearest> near; // per sample
    std::vector<float> gate_s; // lap position of every timing gate
    // Low enough for the berms and jumps to cast shadows.
    float sun[3] = {SKY_SUN[0], SKY_SUN[1], SKY_SUN[2]};
};

// Grass beside the track: more than 2 ft outside its edge.
bool mx_grass(const MxTrack &mx, int ix, int iz) {
    const Field &f = mx.f;
    ix = std::clamp(ix, 0, f.U - 1);
    iz = std::clamp(iz, 0, f.U - 1);
    const Nearest &q = mx.near[size_t(iz) * f.U + ix];
    // Needs near, so mx_heights() must have run. Samples beyond its reach keep their huge distance
    // and count as grass.
    return q.dist > half_width(q.s) + 2.0f;
}

// Jumps and whoops on the straight stretches, in lap order.
void mx_features(MxTrack &mx) {
    const Centre &c = mx.c;
    const int m = mx.m;
    std::vector<Feature> &features = mx.features;
    // Tries start positions every 5 ft and takes the first where the whole stretch is straight,
    // then returns where the next search may begin, 40 ft past the end. If nothing fits, the
    // feature is left out and the unchanged start is returned. The last 60 ft of the lap stay
    // free.
    auto place = [&](Kind kind, float from, float len, float height) {
        for (float s = from; s + len < c.length - 60; s += 5) {
            bool straight = true;
            // Tests 10 ft beyond both ends too, so that the approach and the landing are straight
            // as well. A curvature below 0.006 means a radius above about 167 ft.
            for (float u = s - 10; u < s + len + 10 && straight; u += 2)
                straight = std::fabs(c.kappa[int(u) % m]) < 0.006f;
            if (straight) {
                features.push_back({kind, s, len, height});
                return s + len + 40;
            }
        }
        return from;
    };
    // Starts beyond 320 ft, where half_width() has finished narrowing the start straight.
    float s = 380;
    s = place(TABLE, s, 100, 6.0f);
    s = place(DOUBLE, s, 88, 5.0f);
    s = place(WHOOPS, s, 156, 1.0f);
    s = place(STEP, s, 70, 4.5f);
    s = place(TABLE, s, 110, 5.0f);
    s = place(DOUBLE, s, 92, 5.5f);
    s = place(WHOOPS, s, 104, 0.9f);
}

// Heights: the rolling ground, the track cut into it with its features and
// banked turns, blended into the ground beside it.
void mx_heights(MxTrack &mx) {
    Field &f = mx.f;
    const Centre &c = mx.c;
    const int m = mx.m;
    const std::vector<Feature> &features = mx.features;
    std::vector<Nearest> &near = mx.near;
    // Nearest centre point of every sample, by stamping each centre point's neighbourhood.
    near.assign(f.h.size(), Nearest());
    // Has to exceed the widest half-width plus the blend at the edge, 48 + 14 = 62 ft; otherwise
    // the blended ground would break off in a step where the search ends.
    const float reach = 70;
    for (int i = 0; i < m; i++) {
        Pt p = c.p[i], t = c.tangent(float(i));
        // Limits the work to the square of samples around the centre point, cut off at the border
        // of the field.
        int x0 = std::max(0, int((p.x - reach) / f.cell)),
            x1 = std::min(f.U - 1, int((p.x + reach) / f.cell) + 1);
        int z0 = std::max(0, int((p.z - reach) / f.cell)),
            z1 = std::min(f.U - 1, int((p.z + reach) / f.cell) + 1);
        for (int iz = z0; iz <= z1; iz++)
            for (int ix = x0; ix <= x1; ix++) {
                float dx = ix * f.cell - p.x, dz = iz * f.cell - p.z;
                float d = std::sqrt(dx * dx + dz * dz);
                Nearest &q = near[size_t(iz) * f.U + ix];
                // The nearest centre point wins, and on a tie the earlier one. The third value is
                // the cross product of the direction of travel and the offset, positive to the
                // right: travelling along +x, a sample at larger z has a positive lateral.
                if (d < q.dist)
                    q = {d, float(i), t.x * dz - t.z * dx};
            }
    }
    for (int iz = 0; iz < f.U; iz++)
        for (int ix = 0; ix < f.U; ix++) {
            size_t i = size_t(iz) * f.U + ix;
            float x = ix * f.cell, z = iz * f.cell;
            float g = ground_at(x, z);
            const Nearest &q = near[i];
            if (q.dist > reach) {
                f.h[i] = g;
                continue;
            }
            // The track takes its base height from the ground under the centre line, so it is
            // level from side to side where the hillside is not.
            Pt cp = c.at(q.s);
            float hw = half_width(q.s);
            float th = ground_at(cp.x, cp.z);
            for (const Feature &ft : features)
                th += feature_height(ft, q.s);
            float kap = c.kappa[int(q.s)];
            // The berm grows with the curvature up to 5 ft, which it reaches at 0.0071, a radius
            // of 140 ft.
            float bank = std::min(5.0f, std::fabs(kap) * 700.0f);
            // Position across the track seen from the turn: 0 on the centre line, 1 at the outer
            // edge and negative on the inside.
            float outer = (kap > 0 ? q.lateral : -q.lateral) / hw; // left turns bank on the right
            // The square makes the bank start gently and steepen outwards, with the inside left
            // level. It goes on rising to 1.35 half-widths, so the crest lies beyond the edge; the
            // blend below brings it back down.
            th += bank * std::pow(std::clamp(outer, 0.0f, 1.35f), 2.0f);
            // 1 on the track, 0 from 14 ft outside its edge and 0.5 halfway between, so the cut or
            // raised track runs smoothly into the natural ground.
            float w = 1 - smooth01((q.dist - hw) / 14.0f);
            f.h[i] = g + (th - g) * w;
        }
}

// terrain.hf/.png, shading, shadows, tile map and tileinfo.
bool mx_ground_files(MxTrack &mx) {
    const Field &f = mx.f;
    const std::string &dir = mx.dir;
    const float *sun = mx.sun;
    // Marches over the finished heights, so jumps and berms are included. Both shading files use
    // this one result and so agree on the shadows.
    std::vector<uint8_t> shadow = bake_shadows(f, sun);
    bool ok = write_heights(dir, f, true);
    ok &= mkdata_write_file(dir + "shading.ppm",
                            ppm_encode(f.U, f.U, bake_shading(f, sun, shadow, FULL_TINT)));
    ok &= mkdata_write_file(dir + "shadingx2.ppm",
                            ppm_encode(f.U, f.U, bake_shading(f, sun, shadow, HALF_TINT)));
    // The picture counts the other way round from the shadow map: 255 is full light, and a
    // shadowed sample becomes 255 - 150 = 105.
    Bytes inv(shadow.size());
    for (size_t i = 0; i < shadow.size(); i++)
        inv[i] = uint8_t(255 - shadow[i]);
    ok &= mkdata_write_file(dir + "shadows.pgm", pgm_encode(f.U, f.U, inv));
    auto grass = [&](int ix, int iz) { return mx_grass(mx, ix, iz); };
    Bytes tiles = make_tilemap(f, grass);
    ok &= mkdata_write_file(dir + "tilemap", tiles);
    ok &= mkdata_write_text(dir + "tileinfo", tileinfo_text());

    return ok;
}

// Timing: 24 start slots across the straight; gate 0 only on the first lap,
// gates 1..20 every lap, gate 20 the finish line.
bool mx_timing(MxTrack &mx) {
    const Field &f = mx.f;
    const Centre &c = mx.c;
    std::vector<float> &gate_s = mx.gate_s;
    const std::string &dir = mx.dir;
    // Height of the nearest sample in feet. at() clamps the index, so a position off the field
    // gets the height of the edge.
    auto height = [&](float x, float z) {
        return f.at(int(std::lround(x / f.cell)), int(std::lround(z / f.cell)));
    };
    std::string g = "startinggate:\n";
    {
        // A slot's heading points from its gate back towards the riders, who
        // are placed behind it and face the other way, down the straight.
        Pt p = c.at(60), t = c.tangent(60);
        // Angle measured from +z, for the direction opposite to travel. Travelling along +z gives
        // half a turn, the same heading as the slots of the flat track.
        float a = std::atan2(-t.x, -t.z);
        for (int i = 0; i < 24; i++) {
            // Spreads the 24 slots evenly about the centre line, from -40.25 to 40.25 ft, which
            // fits inside the 48 ft half-width at this point. (-t.z, t.x) is the unit vector to
            // the right.
            float l = (i - 11.5f) * 3.5f;
            g += fmt("[%f %f %f] %f\n", p.x - t.z * l, 0.0f, p.z + t.x * l, a);
        }
    }
    g += "checkpoints:\n";
    // Gate 0 stands 60 ft past the start slots. The list must stay in rising lap order because
    // mx_flaggers() takes the first entry beyond a jump.
    gate_s = {120};
    // Spaces 19 gates evenly between the start and the finish. On a 3000 ft lap they are 137 ft
    // apart: gate 1 at 287, gate 19 at 2753, and the finish at 2975.
    for (int i = 1; i <= 19; i++)
        gate_s.push_back(150.0f + i * (c.length - 260.0f) / 20.0f);
    gate_s.push_back(c.length - 25);
    for (float gs : gate_s) {
        Pt p = c.at(gs), t = c.tangent(gs);
        // The gate reaches 12 ft beyond the track's edge on both sides, so a rider running
        // slightly wide still crosses it.
        g += fmt("%f [%f %f %f] [%f %f %f]\n", half_width(gs) + 12, p.x, height(p.x, p.z) + 2, p.z,
                 t.x, 0.0f, t.z);
    }
    g += "firstlap:\n";
    // The first lap lists gates 0 to 20, later laps start at 1. Every third gate from 2 on is
    // written with 100000 added, so gate 5 appears as 100005; both lists must follow the same
    // rule.
    for (int i = 0; i <= 20; i++)
        g += fmt("%d ", i % 3 == 2 ? i + 100000 : i);
    g += "\nnormallap:\n";
    for (int i = 1; i <= 20; i++)
        g += fmt("%d ", i % 3 == 2 ? i + 100000 : i);
    g += "\n";
    return mkdata_write_text(dir + "timing_gates", g);
}

// Objects: hay bales on the outside of the berms, tyre stacks inside,
// banners along the start straight, trees on the grass. The bales stand on
// the flat beyond a berm's back (the bank blends into the ground over 14 ft
// past the track's edge): a rider thrown over the berm lands short of them.
constexpr float BALES_OUT = 16.0f;
bool mx_objects(const MxTrack &mx) {
    const Field &f = mx.f;
    const Centre &c = mx.c;
    const int m = mx.m;
    const float extent = mx.extent;
    const std::vector<Nearest> &near = mx.near;
    const std::string &dir = mx.dir, &at = mx.at;
    // A fixed seed keeps the trees in the same places on each run.
    Lcg rng{12345};
    std::string statues, billboards;
    for (float u = 330; u < c.length - 40; u += 9) {
        float kap = c.kappa[int(u) % m];
        // Keeps to turns tighter than a radius of about 83 ft, where the berm has its full 5 ft.
        if (std::fabs(kap) < 0.012f)
            continue;
        Pt p = c.at(u), t = c.tangent(u);
        float side = kap > 0 ? 1.0f : -1.0f; // outside of the turn (lateral > 0 is the right)
        // The bale is 2.5 ft deep, so with its long side along the track its near face is 14.75 ft
        // from the edge, just past the 14 ft over which mx_heights() blends the bank away.
        float l = side * (half_width(u) + BALES_OUT);
        float a = std::atan2(-t.z, t.x);
        statues += fmt("[%f %f %f] %f %shay.vk %shay.ppm %shay.shp\n", p.x - t.z * l, 0.0f,
                       p.z + t.x * l, a, at.c_str(), at.c_str(), at.c_str());
        // u grows by 9 from 330, so it is divisible by 4 at every fourth position, first at 348.
        // Within a turn that gives a tyre stack every 36 ft.
        if (int(u) % 4 == 0) {
            float li = -side * (half_width(u) + 4.0f);
            statues += fmt("[%f %f %f] %f %styres.vk %styres.ppm %styres.shp\n", p.x - t.z * li,
                           0.0f, p.z + t.x * li, -7.0f, at.c_str(), at.c_str(), at.c_str());
        }
    }
    const char *banner_colours[] = {"#ff3020#", "#2060ff#", "#ffd020#", ""};
    for (int i = 0; i < 8; i++) {
        float u = 80.0f + 40.0f * i;
        Pt p = c.at(u), t = c.tangent(u);
        float l = half_width(u) + 5.0f;
        billboards += fmt("[%f %f %f] %f %f %s%sbanner.ppm\n", p.x - t.z * l, 0.0f, p.z + t.x * l,
                          3.0f, 3.0f, banner_colours[i % 4], at.c_str());
    }
    for (int i = 0; i < 400; i++) {
        // Stays 40 ft inside the field, which also keeps the sample index below in range when
        // unit() returns exactly 1.
        float x = 40 + rng.unit() * (extent - 80), z = 40 + rng.unit() * (extent - 80);
        int ix = int(x / f.cell), iz = int(z / f.cell);
        const Nearest &q = near[size_t(iz) * f.U + ix];
        // Trees keep 30 ft away from the track's edge. A rejected position is not tried again, so
        // fewer than 400 trees may be written.
        if (q.dist < half_width(q.s) + 30)
            continue;
        billboards += fmt("[%f %f %f] %f %f %stree.png\n", x, -0.5f, z, 18.0f + 10.0f * rng.unit(),
                          0.6f, at.c_str());
    }
    return mkdata_write_text(dir + "statues", statues) &&
           mkdata_write_text(dir + "billboards", billboards);
}

// Starter at the gate, lap board beside the finish, a flagger at each jump.
bool mx_flaggers(const MxTrack &mx) {
    const Centre &c = mx.c;
    const std::vector<Feature> &features = mx.features;
    const std::vector<float> &gate_s = mx.gate_s;
    const std::string &dir = mx.dir, &at = mx.at;
    std::string fl;
    {
        // The starter stands 15 ft past the slots, 4 ft outside the right edge. The second
        // position on the line is 12 ft further out.
        Pt p = c.at(75), t = c.tangent(75);
        float l = half_width(75) + 4;
        fl += fmt("[%f %f %f] [%f %f %f] %f %f %f", p.x - t.z * l, 0.0f, p.z + t.x * l,
                  p.x - t.z * (l + 12), 0.0f, p.z + t.x * (l + 12), 6.0f, 0.5f, 1.5f);
        for (int i = 0; i < 5; i++)
            fl += fmt(" %sstarter%d.png", at.c_str(), i);
        fl += "\n";
        // The finish gate is at length - 25, so the board comes 5 ft before it, on the right.
        Pt b = c.at(c.length - 30), bt = c.tangent(c.length - 30);
        float bl = half_width(c.length - 30) + 5;
        fl += fmt("[%f %f %f] %f %f", b.x - bt.z * bl, 1.0f, b.z + bt.x * bl, 4.0f, 1.0f);
        const char *boards[] = {"normal", "halfway", "last", "finished"};
        for (const char *bn : boards)
            fl += fmt(" %slapboard-%s.ppm", at.c_str(), bn);
        fl += "\n";
    }
    for (const Feature &ft : features) {
        float u = ft.s0 + ft.len * 0.5f;
        Pt p = c.at(u), t = c.tangent(u);
        // A negative offset places the flagger on the left, 7 ft outside the edge and level with
        // the middle of the feature.
        float l = -(half_width(u) + 7);
        int gate = 0;
        // Finds the first gate past the middle of the jump; the line then names it and the one
        // before. On a 3000 ft lap a jump centred at 430 lies between gates 2 (424) and 3 (561). A
        // match exists because features end at least 60 ft before the lap does and the last gate
        // is 25 ft before it.
        for (size_t i = 0; i < gate_s.size(); i++)
            if (gate_s[i] > u) {
                gate = int(i);
                break;
            }
        fl += fmt("[%f %f %f] %f %f %d %d %d %d %sflagger-idle.png %sflagger-wave.png\n",
                  p.x - t.z * l, 0.0f, p.z + t.x * l, 5.5f, 0.6f, std::max(0, gate - 1), gate, -1,
                  -1, at.c_str(), at.c_str());
    }
    return mkdata_write_text(dir + "flaggers", fl);
}

// Decals and the lighting file.
bool mx_decals_lighting(const MxTrack &mx) {
    const Centre &c = mx.c;
    const std::vector<Feature> &features = mx.features;
    const float *sun = mx.sun;
    const std::string &dir = mx.dir, &at = mx.at;
    bool ok = true;
    // Decals: the start line behind the gate and a number painted on the table-top.
    {
        Pt p = c.at(64), t = c.tangent(64);
        float a = std::atan2(t.x, t.z);
        std::string d =
            fmt("[%f %f] %f %f %f %sstartline.png\n", p.x, p.z, a, 4.0f, 24.0f, at.c_str());
        // mx_features() may place nothing, so a fixed position stands in for an empty list.
        // Otherwise 50 ft is the middle of the first 100 ft table.
        Pt q = c.at(features.empty() ? 500 : features[0].s0 + 50);
        d += fmt("[%f %f] %f %f %f %snumber1.png\n", q.x, q.z, a, 10.0f, 1.0f, at.c_str());
        ok &= mkdata_write_text(dir + "decals", d);
    }

    // Lighting: sun, sky, fog and a lens flare at the sun.
    std::string li =
        fmt("sun_vector [ %f %f %f ]\nsun_color [ 1 0.97 0.9 ]\nambient [ 0.5 0.5 0.52 ]\n"
            "global_ambient [ 0.2 0.2 0.2 ]\n",
            sun[0], sun[1], sun[2]);
    // These pictures lie in the data root and are written by write_shared_assets(), which is
    // reached through mkdata_gen_track_flat(); this track refers to them by name.
    li += "sky_n @sky-n.ppm\nsky_e @sky-e.ppm\nsky_s @sky-s.ppm\nsky_w @sky-w.ppm\nsky_u "
          "@sky-u.ppm\nsky_env @sky-env.ppm\n";
    li += "fog [ 0.75 0.8 0.88 ] 0.0006\n";
    li += fmt("flare_element [ 0 0 ] [ 1 1 0.9 ] 3 %sflare-glow.png\n", at.c_str());
    li += fmt("flare_element [ 0.4 0.4 ] [ 0.6 0.8 1 ] 0.6 %sflare-ring.png\n", at.c_str());
    li += fmt("flare_element [ 0.9 0.9 ] [ 1 0.6 0.4 ] 1.1 %sflare-ring.png\n", at.c_str());
    // Same normalised sun as sun_vector and the baked shading, so flare, lighting and shadows
    // agree.
    li += fmt("flare_vector [ %f %f %f ]\n", sun[0], sun[1], sun[2]);
    ok &= mkdata_write_text(dir + "lighting", li);
    return ok;
}

// Object models and shapes with their pictures.
bool mx_models(const MxTrack &mx) {
    const std::string &dir = mx.dir;
    bool ok = true;
    Mesh hay;
    // Bottom at y = 0, so the model rests on the ground at its origin: 4 ft long, 2.5 ft high and
    // deep.
    hay.box(-2.0f, 0.0f, -1.25f, 2.0f, 2.5f, 1.25f);
    ok &= mkdata_write_text(dir + "hay.vk", hay.text());
    // Four overlapping spheres along the bale's length. Centred at 1.25 with a radius of 1.2 they
    // fill almost its whole height.
    std::vector<Sphere> hs;
    for (int i = 0; i < 4; i++)
        hs.push_back({-1.5f + i * 1.0f, 1.25f, 0.0f, 1.2f, 0.8f, 8000.0f, 800.0f});
    ok &= mkdata_write_text(dir + "hay.shp", shape_text(hs));
    Mesh tyres;
    tyres.cylinder(0, 0, 1.2f, 0, 3.0f, 16);
    ok &= mkdata_write_text(dir + "tyres.vk", tyres.text());
    // Three spheres stacked along the axis, with the same radius as the cylinder above; if one
    // changes, so should the other.
    std::vector<Sphere> ts = {{0, 0.6f, 0, 1.2f, 0.9f, 6000, 900},
                              {0, 1.5f, 0, 1.2f, 0.9f, 6000, 900},
                              {0, 2.4f, 0, 1.2f, 0.9f, 6000, 900}};
    ok &= mkdata_write_text(dir + "tyres.shp", shape_text(ts));
    ok &= mkdata_write_file(dir + "hay.ppm",
                            ppm_encode(64, 64, make_rgb(64, 64, [](int x, int y, uint8_t *p) {
                                           int v = ((x * 7 + y * 13) % 17) * 3;
                                           p[0] = clamp_byte(200 + v);
                                           p[1] = clamp_byte(170 + v);
                                           p[2] = clamp_byte(90 + v / 2);
                                       })));
    ok &= mkdata_write_file(dir + "tyres.ppm",
                            ppm_encode(64, 64, make_rgb(64, 64, [](int, int y, uint8_t *p) {
                                           p[0] = p[1] = p[2] = uint8_t(y % 16 < 2 ? 70 : 25);
                                       })));
    ok &= mkdata_write_file(dir + "banner.ppm",
                            ppm_encode(128, 128, make_rgb(128, 128, [](int x, int y, uint8_t *p) {
                                           bool letter = (y > 40 && y < 88) && ((x / 12) % 2 == 0);
                                           p[0] = p[1] = p[2] = letter ? 40 : 255;
                                       })));
    return ok;
}

// Flaggers, starter, lap boards, trees, decal and flare pictures, the map
// and the description.
bool mx_pictures(const MxTrack &mx) {
    const Field &f = mx.f;
    const std::string &dir = mx.dir;
    bool ok = true;
    // Returns a painter for make_rgba(). The inner lambda copies pose, since the outer call has
    // already returned by the time pixels are painted.
    auto figure = [](int pose) {
        return [pose](int x, int y, uint8_t *p) {
            float cx = 16, head = 8, body = std::fabs(x - cx) < 5 && y > 12 && y < 40;
            bool is_head = (x - cx) * (x - cx) + (y - head) * (y - head) < 20;
            bool legs = y >= 40 && (std::fabs(x - cx + 3) < 2 || std::fabs(x - cx - 3) < 2);
            // Pose 0 has no flag. Higher poses hold it lower in the picture: rows 5 to 13 for pose
            // 1, rows 7 to 15 for pose 2.
            bool flag = pose && x > 20 && y > 2 + pose * 2 && y < 12 + pose * 2;
            bool on = body || is_head || legs || flag;
            // The flag is tested first, so it covers whatever it overlaps. The body's red also
            // changes with the pose.
            p[0] = flag ? 250 : is_head ? 230 : 40 + pose * 30;
            p[1] = flag ? 220 : is_head ? 190 : 60;
            p[2] = flag ? 30 : is_head ? 160 : 150;
            p[3] = on ? 255 : 0;
        };
    };
    ok &= mkdata_write_file(dir + "flagger-idle.png",
                            png_encode(32, 64, 8, 6, make_rgba(32, 64, figure(0))));
    ok &= mkdata_write_file(dir + "flagger-wave.png",
                            png_encode(32, 64, 8, 6, make_rgba(32, 64, figure(2))));
    // The five pictures repeat three poses in the order 0, 1, 2, 0, 1.
    for (int i = 0; i < 5; i++)
        ok &= mkdata_write_file(dir + fmt("starter%d.png", i),
                                png_encode(32, 64, 8, 6, make_rgba(32, 64, figure(i % 3))));
    const char *boards[] = {"normal", "halfway", "last", "finished"};
    for (int b = 0; b < 4; b++)
        ok &= mkdata_write_file(dir + "lapboard-" + boards[b] + ".ppm",
                                ppm_encode(64, 64, make_rgb(64, 64, [b](int x, int y, uint8_t *p) {
                                               // The last board alone is chequered, in 8-pixel
                                               // squares. The others are plain, and redder or
                                               // greener parts fade with the number: board 1 is
                                               // 215, 195, 255.
                                               bool chequer = b == 3 && ((x / 8 + y / 8) % 2);
                                               p[0] = chequer ? 0 : uint8_t(255 - b * 40);
                                               p[1] = chequer ? 0 : uint8_t(255 - b * 60);
                                               p[2] = chequer ? 0 : 255;
                                           })));
    ok &= mkdata_write_file(
        dir + "tree.png",
        png_encode(64, 128, 8, 6, make_rgba(64, 128, [](int x, int y, uint8_t *p) {
                       float w = (128 - y) * 0.28f;
                       bool crown = y < 100 && std::fabs(x - 32) < w * 0.9f;
                       bool trunk = y >= 100 && std::fabs(x - 32) < 3;
                       p[0] = crown ? uint8_t(40 + (x * y) % 20) : 90;
                       p[1] = crown ? uint8_t(100 + (x + y) % 30) : 60;
                       p[2] = crown ? 40 : 30;
                       p[3] = crown || trunk ? 255 : 0;
                   })));
    ok &= mkdata_write_file(dir + "startline.png",
                            png_encode(16, 64, 8, 6, make_rgba(16, 64, [](int, int y, uint8_t *p) {
                                           p[0] = p[1] = p[2] = 250;
                                           // Six opaque rows out of every eight, so the line shows
                                           // as dashes with the ground visible between them.
                                           p[3] = uint8_t(y % 8 < 6 ? 230 : 0);
                                       })));
    ok &=
        mkdata_write_file(dir + "number1.png",
                          png_encode(32, 32, 8, 6, make_rgba(32, 32, [](int x, int y, uint8_t *p) {
                                         p[0] = p[1] = p[2] = 245;
                                         p[3] = (x > 13 && x < 19 && y > 4 && y < 28) ||
                                                        (y > 24 && y < 28 && x > 9 && x < 23)
                                                    ? 220
                                                    : 0;
                                     })));
    auto flare = [](bool ring) {
        return [ring](int x, int y, uint8_t *p) {
            float dx = (x - 31.5f) / 31.5f, dy = (y - 31.5f) / 31.5f,
                  d = std::sqrt(dx * dx + dy * dy);
            // The ring is brightest at 0.8 of the radius and gone 0.125 to either side; the glow
            // falls evenly from the centre to the rim. Squaring the value below softens both
            // edges.
            float a = ring ? std::max(0.0f, 1 - std::fabs(d - 0.8f) * 8) : std::max(0.0f, 1 - d);
            p[0] = p[1] = p[2] = 255;
            p[3] = clamp_byte(a * a * 255);
        };
    };
    ok &= mkdata_write_file(dir + "flare-glow.png",
                            png_encode(64, 64, 8, 6, make_rgba(64, 64, flare(false))));
    ok &= mkdata_write_file(dir + "flare-ring.png",
                            png_encode(64, 64, 8, 6, make_rgba(64, 64, flare(true))));
    // Map: the track from above.
    auto grass = [&](int ix, int iz) { return mx_grass(mx, ix, iz); };
    Bytes map = make_rgb(256, 256, [&](int x, int y, uint8_t *p) {
        // Maps pixels 0..255 onto samples 0..U - 1 so that both borders are hit: with 513 samples,
        // pixel 255 reads sample 512.
        int ix = x * (f.U - 1) / 255, iz = y * (f.U - 1) / 255;
        bool g = grass(ix, iz);
        p[0] = g ? 60 : 210;
        p[1] = g ? 110 : 170;
        p[2] = g ? 50 : 120;
    });
    ok &= mkdata_write_file(dir + "map.png", png_encode(256, 256, 8, 2, map));
    ok &= mkdata_write_text(dir + "desc", "Quarry Creek MX\n");
    return ok;
}

} // namespace

// Builds the track in memory first, then writes its files. The file steps are joined with &=, so a
// failure in one does not stop the others but still makes the result false.
bool mkdata_gen_track_mx(const std::string &out) {
    MxTrack mx;
    mx.dir = out + "tracks/quarry/";
    mx.at = "@tracks/quarry/";
    mx.f.init(8, 2.0f);
    // Width of the field in feet, 2 * 2 * 256 = 1024, the same as (U - 1) * cell. It must be known
    // before make_centre() places the loop in the middle.
    mx.extent = 2 * mx.f.cell * (1 << mx.f.n);
    mx.c = make_centre(3000.0f, mx.extent * 0.5f);
    mx.m = int(mx.c.p.size());
    // SKY_SUN is about 0.98 long and bake_shading() expects a unit vector, so it is normalised
    // before anything is baked.
    float sl = std::sqrt(mx.sun[0] * mx.sun[0] + mx.sun[1] * mx.sun[1] + mx.sun[2] * mx.sun[2]);
    for (float &v : mx.sun)
        v /= sl;
    // Must come before mx_heights(), which builds these jumps into the ground.
    mx_features(mx);
    mx_heights(mx);
    bool ok = mx_ground_files(mx);
    // Fills gate_s, so it has to run before mx_flaggers().
    ok &= mx_timing(mx);
    ok &= mx_objects(mx);
    ok &= mx_flaggers(mx);
    ok &= mx_decals_lighting(mx);
    ok &= mx_models(mx);
    ok &= mx_pictures(mx);
    return ok;
}
