// Readers of the plain PPM/PGM formats (binary and text) and of the own
// predictive-coded V6/V7 format, all through a Stream. Sizes are checked
// against the image caps; pixel data that ends early reads as zeros.
#include "assets/img.h"

#include "assets/fs.h"
#include "assets/util.h"

#include <cstdlib>
#include <cstring>
#include <vector>

static void skip_comments(Stream *s);
static int32_t read_header_value(Stream *s);
static int read_pnm_header(Stream *s, int32_t *width, int32_t *height, int32_t *maximum);
static int read_pnm_samples(Stream *s, const char *magic, const char *binary, uint8_t *out,
                            size_t count, int32_t maximum);
static void read_exact_or_zero(Stream *s, uint8_t *buf, size_t n);

// Reads the format word and hands the stream, now just behind it, to the matching reader, so that
// reader must not look for the word again. With an unknown word it returns 0 and leaves the
// outputs unset.
int img_read_rgb(Stream *s, uint8_t **pixels, int32_t *width, int32_t *height) {
    char magic[IMG_MAGIC_SIZE];
    if (fs_scanf(s, "%15s", magic) != 1)
        return 0;
    if (!std::strcmp(magic, "P3") || !std::strcmp(magic, "P6"))
        return img_read_ppm(magic, s, pixels, width, height);
    if (!std::strcmp(magic, "V6") || !std::strcmp(magic, "V7"))
        return img_read_v67(magic, s, pixels, width, height, 3);
    return 0;
}

int img_read_ppm(const char *magic, Stream *s, uint8_t **pixels, int32_t *width, int32_t *height) {
    if (std::strcmp(magic, "P6") && std::strcmp(magic, "P3"))
        return 0;
    int32_t w, h, maximum;
    if (!read_pnm_header(s, &w, &h, &maximum))
        return 0;
    uint8_t *chain = img_alloc_chain(w, h, 3);
    // The result can be ignored: samples that are missing are already zero in the chain, so a
    // truncated picture still loads.
    read_pnm_samples(s, magic, "P6", chain, size_t(w) * size_t(h) * 3, maximum);
    img_build_mips_rgb(chain, w, h);
    *pixels = chain;
    *width = w;
    *height = h;
    return 1;
}

// Allocates one byte per pixel and no smaller levels, unlike img_read_ppm; the caller owns the
// buffer.
int img_read_pgm(Stream *s, uint8_t **pixels, int32_t *width, int32_t *height) {
    char magic[IMG_MAGIC_SIZE];
    if (fs_scanf(s, "%15s", magic) != 1)
        return 0;
    if (std::strcmp(magic, "P5") && std::strcmp(magic, "P2"))
        return 0;
    int32_t w, h, maximum;
    if (!read_pnm_header(s, &w, &h, &maximum))
        return 0;
    size_t n = size_t(w) * size_t(h);
    uint8_t *grey = static_cast<uint8_t *>(util_xmalloc(n));
    read_pnm_samples(s, magic, "P5", grey, n, maximum);
    *pixels = grey;
    *width = w;
    *height = h;
    return 1;
}

int img_read_v67(const char *magic, Stream *s, uint8_t **pixels, int32_t *width, int32_t *height,
                 int32_t depth) {
    if (std::strncmp(magic, "V6", 2) && std::strncmp(magic, "V7", 2))
        return 0;
    if (depth != 3 && depth != 4)
        return 0;
    int32_t file_channels = magic[1] == '7' ? 4 : 3;
    int32_t w = read_header_value(s);
    int32_t h = read_header_value(s);
    if (!img_size_ok(w, h))
        return 0;
    // Skips the single separator byte after the height; without this every residual would be
    // shifted by one byte.
    fs_getc(s);
    uint8_t *chain = img_alloc_chain(w, h, depth);
    // A V7 file read at depth 3 still consumes four bytes per pixel but drops the fourth; a V6
    // file read at depth 4 decodes three channels.
    int32_t decoded = file_channels < depth ? file_channels : depth;
    size_t row_bytes = size_t(w) * depth;
    std::vector<uint8_t> data(size_t(w) * file_channels);
    for (int32_t y = 0; y < h; y++) {
        // Bytes past the end of the stream become zero residuals, so the missing pixels repeat
        // their prediction and are not necessarily black.
        read_exact_or_zero(s, data.data(), data.size());
        uint8_t *row = chain + size_t(y) * row_bytes;
        const uint8_t *above = y > 0 ? row - row_bytes : nullptr;
        // Pixels must be decoded left to right and top to bottom, since each prediction uses
        // finished neighbours.
        for (int32_t x = 0; x < w; x++) {
            uint8_t *px = row + size_t(x) * depth;
            const uint8_t *in = data.data() + size_t(x) * file_channels;
            for (int32_t c = 0; c < decoded; c++) {
                int32_t pred;
                if (y == 0)
                    pred = x == 0 ? 0 : px[c - depth];
                else if (x == 0)
                    pred = above[c];
                else {
                    // Left plus above minus upper left, clamped to a byte: above 200, left 180 and
                    // upper left 100 give 280, hence 255.
                    pred = above[x * depth + c] + px[c - depth] - above[(x - 1) * depth + c];
                    pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
                }
                // The sum wraps modulo 256, which lets a byte lower the prediction: 100 + 250 =
                // 350 is stored as 94.
                px[c] = uint8_t(pred + in[c]);
            }
            if (depth == 4 && file_channels == 3)
                px[3] = 255;
        }
    }
    img_build_mips(chain, w, h, depth, IMG_MIP_PLAIN);
    *pixels = chain;
    *width = w;
    *height = h;
    return 1;
}

// Comment lines may stand before every number of a header or text sample.
static void skip_comments(Stream *s) {
    char hash[2];
    // The leading blank skips white space and line ends, then one # and the rest of its line are
    // consumed. The suppressed field is not counted, so an empty comment also yields 1 and the
    // loop goes on.
    while (fs_scanf(s, " %1[#]%*[^\n]", hash) == 1) {
    }
}

static int32_t read_header_value(Stream *s) {
    skip_comments(s);
    int32_t v;
    // The -1 for a missing number makes the callers' size and maximum checks fail.
    if (fs_scanf(s, "%d", &v) != 1)
        return -1;
    return v;
}

// Width, height and maximum value, each after comment lines; 0 when one is
// missing or negative, the maximum is 0 or the size is beyond the caps.
static int read_pnm_header(Stream *s, int32_t *width, int32_t *height, int32_t *maximum) {
    *width = read_header_value(s);
    *height = read_header_value(s);
    *maximum = read_header_value(s);
    // A positive maximum is required because read_pnm_samples divides by it.
    return *maximum > 0 && img_size_ok(*width, *height);
}

// Reads count samples of a binary (magic == binary) or text PNM body into out,
// scaled to 0..255. Samples missing at the end of the file are 0.
static int read_pnm_samples(Stream *s, const char *magic, const char *binary, uint8_t *out,
                            size_t count, int32_t maximum) {
    if (!std::strcmp(magic, binary)) {
        fs_getc(s);
        read_exact_or_zero(s, out, count);
        // Scales with truncation: with maximum 15, sample 7 becomes 7 * 255 / 15 = 119.
        if (maximum != 255)
            for (size_t i = 0; i < count; i++)
                out[i] = uint8_t(uint32_t(out[i]) * 255u / uint32_t(maximum));
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        skip_comments(s);
        int32_t v;
        if (fs_scanf(s, "%d", &v) != 1) {
            std::memset(out + i, 0, count - i);
            return 0;
        }
        // The product is formed in 64 bits because a large v times 255 would overflow 32.
        out[i] = uint8_t(int64_t(v) * 255 / maximum);
    }
    return 1;
}

static void read_exact_or_zero(Stream *s, uint8_t *buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        size_t want = n - got;
        // Capping a request at 1 GiB keeps the returned count within int32_t.
        const size_t chunk = size_t(1) << 30;
        if (want > chunk)
            want = chunk;
        int32_t r = int32_t(fs_read(s, buf + got, want));
        if (r <= 0)
            break;
        got += size_t(r);
    }
    if (got < n)
        std::memset(buf + got, 0, n - got);
}
