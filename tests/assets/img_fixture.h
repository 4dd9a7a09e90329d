// Test-side image helpers shared by the image and texture tests: a scratch
// folder, a small PNG encoder (every colour type, bit depth, Adam7, tRNS,
// text chunks), a V6/V7 encoder and ImageMagick as the independent decoder.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace imgfix {

using Bytes = std::vector<uint8_t>;

// A fresh folder below the build tree (or /tmp), with XDG_DATA_HOME and
// QV_HOME pointed inside it so that nothing touches the user's files.
inline std::string scratch_dir(const char *tag) {
    // All scratch folders sit under one base in the build tree. The quotes let the path hold
    // blanks, and a failing mkdir moves the base to /tmp instead of ending the test.
    std::string base = std::string(QV_BINARY_DIR) + "/testtmp";
    std::string cmd = "mkdir -p '" + base + "'";
    if (std::system(cmd.c_str()) != 0)
        base = "/tmp";
    std::string tmpl = base + "/" + tag + "-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it gets a writable copy with its own
    // closing zero.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    const char *dir = mkdtemp(buf.data());
    std::string d = dir ? dir : "/tmp";
    if (dir) {
        // Built before atexit is called, so the handler runs before the list is destroyed. The
        // empty check registers the handler once per process, and the /tmp fallback never enters
        // the list, so it is not removed.
        static std::vector<std::string> made;
        if (made.empty())
            std::atexit([] {
                for (const std::string &m : made)
                    if (std::system(("rm -rf '" + m + "'").c_str()) != 0)
                        std::fprintf(stderr, "can't remove %s\n", m.c_str());
            });
        made.push_back(d);
    }
    std::string mk = "mkdir -p '" + d + "/xdg' '" + d + "/data'";
    if (std::system(mk.c_str()) != 0)
        return d;
    // The final 1 replaces a value the user already has in the environment.
    setenv("XDG_DATA_HOME", (d + "/xdg").c_str(), 1);
    setenv("QV_HOME", (d + "/data").c_str(), 1);
    setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
    return d;
}

inline bool write_file(const std::string &path, const Bytes &data) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may fail only when they are flushed.
    return std::fclose(f) == 0 && ok;
}

inline bool write_text(const std::string &path, const std::string &text) {
    return write_file(path, Bytes(text.begin(), text.end()));
}

// A file that can't be opened and an empty file both give an empty vector, so callers that care
// must check the size.
inline Bytes read_file(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

// ---- PNG encoder ----

struct PngSpec {
    uint32_t width = 1, height = 1;
    int color_type = 2; // 0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA
    int bit_depth = 8;
    bool interlace = false;
    // Values are unscaled, in 0..2^bit_depth-1. Unless a side is 0, the encoder reads width *
    // height * channels entries without checking the size.
    std::vector<uint32_t> samples; // row-major, channels per pixel by colour type
    Bytes palette;                 // RGB triples for colour type 3
    Bytes trns;                    // raw tRNS chunk body
    std::vector<std::pair<std::string, std::string>> text_before, text_after; // tEXt key, value
    std::vector<std::pair<std::string, std::string>> ztext_before;            // zTXt
};

inline int png_channels(int color_type) {
    switch (color_type) {
    case 0:
        return 1;
    case 2:
        return 3;
    case 3:
        return 1;
    case 4:
        return 2;
    default:
        return 4;
    }
}

// Highest byte first, as PNG stores its numbers: 0x01020304 is pushed as 01 02 03 04.
inline void put32(Bytes &b, uint32_t v) {
    for (int i = 3; i >= 0; i--)
        b.push_back(uint8_t(v >> (8 * i)));
}

// The length counts the body alone, while the CRC covers type and body. That is why the two are
// joined in td before the sum is taken.
inline void put_chunk(Bytes &out, const char *type, const Bytes &body) {
    put32(out, uint32_t(body.size()));
    Bytes td(type, type + 4);
    td.insert(td.end(), body.begin(), body.end());
    out.insert(out.end(), td.begin(), td.end());
    put32(out, uint32_t(crc32(0, td.data(), uInt(td.size()))));
}

// Picks the neighbour closest to left + above - above-left, with ties going to a, then b. For
// a=10, b=20, c=15 the estimate is 15, so c wins. A decoder breaks ties the same way, so the order
// of the tests matters.
inline uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Packs and filters the rows of one (sub-)image; filter type cycles per row.
inline void encode_pass(const PngSpec &s, uint32_t x0, uint32_t y0, uint32_t dx, uint32_t dy,
                        Bytes &raw) {
    int ch = png_channels(s.color_type);
    // Counts the columns x0, x0+dx, ... below the width, rounding up: width 5, x0 0, dx 4 gives
    // (5+3)/4 = 2. The comparison keeps the unsigned subtraction from wrapping in small pictures.
    uint32_t pw = s.width > x0 ? (s.width - x0 + dx - 1) / dx : 0;
    uint32_t ph = s.height > y0 ? (s.height - y0 + dy - 1) / dy : 0;
    // An empty pass writes no filter bytes either; a decoder skips such a pass completely.
    if (pw == 0 || ph == 0)
        return;
    size_t bits = size_t(pw) * ch * s.bit_depth;
    size_t row_bytes = (bits + 7) / 8;
    // Filters look back whole bytes. Below 8 bits per pixel the distance is still 1.
    size_t bpp = std::max<size_t>(1, size_t(ch) * s.bit_depth / 8);
    // The row above the first one counts as zeros, and each interlace pass starts afresh with it.
    Bytes prev(row_bytes, 0), cur(row_bytes);
    for (uint32_t r = 0; r < ph; r++) {
        // Samples below 8 bits are ORed in, so the previous row's bits must go; the padding bits
        // at the row's end stay 0.
        std::fill(cur.begin(), cur.end(), 0);
        size_t bitpos = 0;
        for (uint32_t c = 0; c < pw; c++) {
            size_t px = size_t(y0 + r * dy) * s.width + (x0 + c * dx);
            for (int k = 0; k < ch; k++) {
                uint32_t v = s.samples[px * ch + k];
                if (s.bit_depth == 16) {
                    cur[bitpos / 8] = uint8_t(v >> 8);
                    cur[bitpos / 8 + 1] = uint8_t(v);
                } else if (s.bit_depth == 8) {
                    cur[bitpos / 8] = uint8_t(v);
                } else {
                    // The leftmost pixel takes the highest bits: at depth 2 and bitpos 2 the shift
                    // is 8-2-2 = 4, which is bits 5 and 4.
                    int shift = 8 - s.bit_depth - int(bitpos % 8);
                    cur[bitpos / 8] |= uint8_t(v << shift);
                }
                bitpos += size_t(s.bit_depth);
            }
        }
        int ft = int((r + y0) % 5);
        raw.push_back(uint8_t(ft));
        for (size_t i = 0; i < row_bytes; i++) {
            // The predictors use the packed, unfiltered bytes of this row and the one above, not
            // pixel values.
            int a = i >= bpp ? cur[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            int pred = ft == 0   ? 0
                       : ft == 1 ? a
                       : ft == 2 ? b
                       : ft == 3 ? (a + b) / 2
                                 : paeth(a, b, c);
            // The difference wraps modulo 256, so 10 - 20 is stored as 246 and the decoder's
            // addition wraps back.
            raw.push_back(uint8_t(cur[i] - pred));
        }
        prev = cur;
    }
}

inline Bytes png_encode(const PngSpec &s) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    Bytes ihdr;
    put32(ihdr, s.width);
    put32(ihdr, s.height);
    ihdr.push_back(uint8_t(s.bit_depth));
    ihdr.push_back(uint8_t(s.color_type));
    // Compression method and filter method; PNG defines only 0 for both.
    ihdr.push_back(0);
    ihdr.push_back(0);
    ihdr.push_back(s.interlace ? 1 : 0);
    put_chunk(out, "IHDR", ihdr);
    for (auto &t : s.text_before) {
        Bytes b(t.first.begin(), t.first.end());
        b.push_back(0);
        b.insert(b.end(), t.second.begin(), t.second.end());
        put_chunk(out, "tEXt", b);
    }
    for (auto &t : s.ztext_before) {
        Bytes b(t.first.begin(), t.first.end());
        b.push_back(0);
        // The first zero ends the key, the second names deflate as the compression method.
        b.push_back(0);
        uLongf n = compressBound(uLong(t.second.size()));
        Bytes z(n);
        compress(z.data(), &n, reinterpret_cast<const Bytef *>(t.second.data()),
                 uLong(t.second.size()));
        b.insert(b.end(), z.begin(), z.begin() + long(n));
        put_chunk(out, "zTXt", b);
    }
    // PNG wants the palette before tRNS and both before IDAT.
    if (!s.palette.empty())
        put_chunk(out, "PLTE", s.palette);
    if (!s.trns.empty())
        put_chunk(out, "tRNS", s.trns);
    Bytes raw;
    if (s.interlace) {
        // The seven Adam7 passes as x0, y0, dx, dy. Their rows follow one another in raw and are
        // compressed as a single stream.
        static const uint32_t p[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
        for (auto &q : p)
            encode_pass(s, q[0], q[1], q[2], q[3], raw);
    } else {
        encode_pass(s, 0, 0, 1, 1, raw);
    }
    uLongf n = compressBound(uLong(raw.size()));
    Bytes z(n);
    compress2(z.data(), &n, raw.data(), uLong(raw.size()), 6);
    // compress2 changes n from the buffer's capacity to the bytes used; the rest must not reach
    // the chunk.
    z.resize(n);
    put_chunk(out, "IDAT", z);
    for (auto &t : s.text_after) {
        Bytes b(t.first.begin(), t.first.end());
        b.push_back(0);
        b.insert(b.end(), t.second.begin(), t.second.end());
        put_chunk(out, "tEXt", b);
    }
    put_chunk(out, "IEND", {});
    return out;
}

// Deterministic sample values in 0..2^bits-1.
inline uint32_t pattern(uint32_t i, int bits) {
    // The multiplication spreads neighbouring indices over 32 bits and the xor brings high bits
    // down into the ones kept. Index 0 gives 0.
    uint32_t v = i * 2654435761u;
    v ^= v >> 13;
    // Shifting by 32 would be undefined, so full width skips the mask.
    return bits >= 32 ? v : v & ((1u << bits) - 1);
}

// ---- V6/V7 encoder ----

// Encodes w x h pixels of channels 3 (V6) or 4 (V7) with the format's
// prediction; header_extra goes between the magic and the sizes.
inline Bytes v67_encode(const Bytes &px, int w, int h, int channels,
                        const std::string &header_extra = "") {
    std::string head = std::string(channels == 4 ? "V7" : "V6") + "\n" + header_extra +
                       std::to_string(w) + " " + std::to_string(h) + "\n";
    Bytes out(head.begin(), head.end());
    auto at = [&](int x, int y, int c) { return int(px[(size_t(y) * w + x) * channels + c]); };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < channels; c++) {
                int pred;
                if (x == 0 && y == 0)
                    pred = 0;
                else if (y == 0)
                    pred = at(x - 1, y, c);
                else if (x == 0)
                    pred = at(x, y - 1, c);
                else {
                    // The gradient is clamped before use: 250 + 250 - 0 = 500 becomes 255.
                    pred = at(x, y - 1, c) + at(x - 1, y, c) - at(x - 1, y - 1, c);
                    pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
                }
                // Stored modulo 256: a value of 0 with prediction 200 becomes 56.
                out.push_back(uint8_t(at(x, y, c) - pred));
            }
    return out;
}

// ---- independent decoder ----

// Decodes any image file with ImageMagick into 16-bit RGBA samples (machine
// order); false when convert fails.
inline bool im_decode_rgba16(const std::string &path, std::vector<uint16_t> *out, int *w, int *h) {
    std::string raw = path + ".rgba16";
    std::string cmd = "convert '" + path + "' -depth 16 -endian LSB 'RGBA:" + raw + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return false;
    std::string idc = "identify -format '%w %h' '" + path + "' 2>/dev/null";
    FILE *p = popen(idc.c_str(), "r");
    if (!p)
        return false;
    int ok = std::fscanf(p, "%d %d", w, h);
    pclose(p);
    if (ok != 2)
        return false;
    Bytes b = read_file(raw);
    std::remove(raw.c_str());
    // Four channels of two bytes make 8 bytes per pixel; another size means the dump doesn't fit
    // what identify reported.
    if (b.size() != size_t(*w) * size_t(*h) * 8)
        return false;
    out->resize(b.size() / 2);
    // The dump has the low byte first. Joining by shifts gives the right value on a host of either
    // byte order.
    for (size_t i = 0; i < out->size(); i++)
        (*out)[i] = uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
    return true;
}

} // namespace imgfix
