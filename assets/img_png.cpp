// PNG through libpng and the program's own streams: the texture reader with
// its info text and custom levels, the RGBA reader for fonts, 16-bit grey
// heights, and the screenshot and height writers. The code around the
// libpng error return is kept C-like: nothing with a destructor lives in a
// frame that setjmp/longjmp can skip.
#include "assets/img.h"

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/util.h"
#include "kobl/kobl.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Bytes of a chunk header (length and type) and of its CRC.
constexpr size_t CHUNK_HEAD_BYTES = 8;
constexpr int64_t CHUNK_CRC_BYTES = 4;
// Largest chunk length the format allows.
constexpr int64_t CHUNK_LENGTH_MAX = 0x7FFFFFFF;
// Bytes discarded per read while a chunk is skipped.
constexpr size_t SKIP_PIECE = 4096;

// State of one read or write; it lives in the frame of the public function,
// outside the function that sets the error return.
struct PngJob {
    const char *name;
    Stream *s;
    // The read side walks the chunks as libpng reads them, so that a text
    // chunk too large for the allocator never reaches libpng.
    int64_t chunk_left;             // data and CRC bytes of the current chunk not yet read
    uint8_t head[CHUNK_HEAD_BYTES]; // the header of the current chunk
    size_t head_len;                // header bytes held in head
    size_t head_pos;                // header bytes already handed to libpng
    png_structp png;
    png_infop info;
    png_infop end_info;
    png_bytep *rows;
    uint8_t *pixels;
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t bit_depth;
};

// Growing info text: a NUL-terminated heap string, NULL while empty.
struct InfoText {
    char *text;
    size_t length;
};

static void png_error_fn(png_structp png, png_const_charp message);
static void png_warning_fn(png_structp png, png_const_charp message);
static png_voidp png_malloc_fn(png_structp png, png_alloc_size_t size);
static void png_free_fn(png_structp png, png_voidp ptr);
static png_structp create_read(PngJob *job);
static void img_png_read_fn(png_structp png, png_bytep data, png_size_t length);
static size_t read_stream(Stream *s, void *data, size_t length);
static int next_chunk(PngJob *job);
static int oversized_text_chunk(const uint8_t *head, int64_t length);
static void img_png_write_fn(png_structp png, png_bytep data, png_size_t length);
static void img_png_flush_fn(png_structp png);
static Stream *open_png(const char *name);
static int read_png_file(PngJob *job, const char *name, int (*body)(PngJob *), InfoText *text);
static int start_read(PngJob *job, int *color_type);
static void point_rows(PngJob *job, size_t row_bytes);
static int read_texture_body(PngJob *job);
static int read_gray16_body(PngJob *job);
static int write_body(PngJob *job, int gray16);
static void info_append(InfoText *t, const char *data, size_t n);
static void info_add_chunks(InfoText *t, png_structp png, png_infop info);
static void info_add_side_file(InfoText *t, const char *name);
static uint8_t *cut_custom_levels(const uint8_t *picture, int32_t w, int32_t h, int32_t depth);
static int write_png(const char *name, const void *data, int32_t width, int32_t height, int gray16);
static int write_png_stream(Stream *s, const char *name, const void *data, int32_t width,
                            int32_t height, int gray16);

int img_read_png(const char *name, uint8_t **pixels, int32_t *width, int32_t *height,
                 int32_t *depth, char **info) {
    PngJob job = {};
    InfoText text = {};
    if (!read_png_file(&job, name, read_texture_body, &text))
        return 0;
    info_add_side_file(&text, name);
    uint32_t flags = IMG_MIP_PLAIN;
    int custom = 0;
    if (text.text) {
        if (std::strstr(text.text, "[mip_max_alpha]"))
            flags |= IMG_MIP_MAX_ALPHA;
        custom = std::strstr(text.text, "[mip_custom]") != nullptr;
    }
    uint8_t *chain = job.pixels;
    int32_t h = job.height;
    if (custom && job.height % 3 != 0) {
        char msg[1024];
        std::snprintf(msg, sizeof msg, "Warning: Invalid height for custom MIP map in '%.950s'",
                      name);
        con_print(msg);
        custom = 0;
    }
    if (custom && job.height >= 3) {
        chain = cut_custom_levels(job.pixels, job.width, job.height, job.depth);
        std::free(job.pixels);
        h = job.height / 3 * 2;
    } else {
        img_build_mips(chain, job.width, h, job.depth, flags);
    }
    *pixels = chain;
    *width = job.width;
    *height = h;
    *depth = job.depth;
    *info = text.text;
    return 1;
}

int img_read_rgba(const char *name, uint8_t **pixels, int32_t *width, int32_t *height) {
    uint8_t *p;
    int32_t w, h, d;
    char *info;
    if (img_read_png(name, &p, &w, &h, &d, &info)) {
        std::free(info);
        if (d == 4) {
            *pixels = p;
        } else {
            // The whole chain, so that callers may build and upload every level.
            uint8_t *rgba = img_alloc_chain(w, h, 4);
            img_rgb_to_rgba(rgba, p, size_t(w) * size_t(h));
            std::free(p);
            img_build_mips_rgba(rgba, w, h);
            *pixels = rgba;
        }
        *width = w;
        *height = h;
        return 1;
    }
    Stream *s = fs_fopen(name, "rb");
    if (!s)
        return 0;
    char magic[IMG_MAGIC_SIZE];
    int ok = 0;
    if (fs_scanf(s, "%15s", magic) == 1 && (!std::strcmp(magic, "V6") || !std::strcmp(magic, "V7")))
        ok = img_read_v67(magic, s, pixels, width, height, 4);
    fs_fclose(s);
    return ok;
}

int img_read_png_gray16(const char *name, uint16_t **samples, int32_t *width, int32_t *height) {
    PngJob job = {};
    if (!read_png_file(&job, name, read_gray16_body, nullptr))
        return 0;
    uint16_t *out = reinterpret_cast<uint16_t *>(job.pixels);
    if (job.bit_depth <= 8) {
        // Widen each row in place from its last sample back: v -> v * 257.
        for (int32_t y = 0; y < job.height; y++) {
            uint16_t *row = out + size_t(y) * size_t(job.width);
            const uint8_t *bytes = reinterpret_cast<const uint8_t *>(row);
            for (int32_t x = job.width - 1; x >= 0; x--)
                row[x] = uint16_t(bytes[x] * 257u);
        }
    }
    *samples = out;
    *width = job.width;
    *height = job.height;
    return 1;
}

int img_write_png_gray16(const char *name, const uint16_t *samples, int32_t width, int32_t height) {
    return write_png(name, samples, width, height, 1);
}

int img_write_png_gray16_stream(Stream *s, const uint16_t *samples, int32_t width, int32_t height) {
    return s ? write_png_stream(s, nullptr, samples, width, height, 1) : 0;
}

int img_write_png_rgb(const char *name, const uint8_t *pixels, int32_t width, int32_t height) {
    return write_png(name, pixels, width, height, 0);
}

// A read structure whose allocations are bounded: a chunk that claims more
// than IMG_PNG_ALLOC_MAX bytes is dropped instead of reserved.
static png_structp create_read(PngJob *job) {
    return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, job, png_error_fn, png_warning_fn,
                                    nullptr, png_malloc_fn, png_free_fn);
}

static png_voidp png_malloc_fn(png_structp, png_alloc_size_t size) {
    return size <= IMG_PNG_ALLOC_MAX ? std::malloc(size) : nullptr;
}

static void png_free_fn(png_structp, png_voidp ptr) {
    std::free(ptr);
}

static void png_error_fn(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

static void png_warning_fn(png_structp png, png_const_charp message) {
    const PngJob *job = static_cast<const PngJob *>(png_get_error_ptr(png));
    kobl_log("libpng warning in '%.900s': %.200s\n", job && job->name ? job->name : "?", message);
}

// Hands libpng the chunks behind the signature one by one; text chunks that
// the allocator could not hold are skipped here, because libpng cannot skip
// a tEXt chunk whose buffer it was refused and would read on inside it.
static void img_png_read_fn(png_structp png, png_bytep data, png_size_t length) {
    PngJob *job = static_cast<PngJob *>(png_get_io_ptr(png));
    size_t got = 0;
    while (got < length) {
        if (job->head_pos < job->head_len) {
            size_t n = std::min(length - got, job->head_len - job->head_pos);
            std::memcpy(data + got, job->head + job->head_pos, n);
            job->head_pos += n;
            got += n;
            continue;
        }
        if (job->chunk_left == 0) {
            if (!next_chunk(job))
                break;
            continue;
        }
        size_t want = size_t(std::min<int64_t>(int64_t(length - got), job->chunk_left));
        size_t r = read_stream(job->s, data + got, want);
        got += r;
        job->chunk_left -= int64_t(r);
        if (r < want)
            break;
    }
    if (got != length)
        png_error(png, "Read Error");
}

// Reads up to length bytes; fewer only at the end of the stream.
static size_t read_stream(Stream *s, void *data, size_t length) {
    size_t got = 0;
    while (got < length) {
        size_t r = fs_read(s, static_cast<uint8_t *>(data) + got, length - got);
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

// Reads the next chunk header into job, skipping every oversized text chunk
// before it. 0 when the stream ends first (what was read is still handed on).
static int next_chunk(PngJob *job) {
    for (;;) {
        job->head_pos = 0;
        job->head_len = read_stream(job->s, job->head, CHUNK_HEAD_BYTES);
        if (job->head_len < CHUNK_HEAD_BYTES)
            return job->head_len > 0;
        int64_t length = int64_t(job->head[0]) << 24 | int64_t(job->head[1]) << 16 |
                         int64_t(job->head[2]) << 8 | int64_t(job->head[3]);
        if (!oversized_text_chunk(job->head, length)) {
            job->chunk_left = length + CHUNK_CRC_BYTES;
            return 1;
        }
        kobl_log("Skipping a text chunk of %lld bytes in '%.900s'\n", (long long)length,
                 job->name ? job->name : "?");
        uint8_t piece[SKIP_PIECE];
        for (int64_t left = length + CHUNK_CRC_BYTES; left > 0;) {
            size_t want = size_t(std::min<int64_t>(left, int64_t(sizeof piece)));
            size_t r = read_stream(job->s, piece, want);
            left -= int64_t(r);
            if (r < want) {
                job->head_len = 0;
                return 0;
            }
        }
    }
}

// 1 for a tEXt, zTXt or iTXt chunk of a valid length whose bytes (and the
// terminating NUL libpng adds) exceed IMG_PNG_ALLOC_MAX.
static int oversized_text_chunk(const uint8_t *head, int64_t length) {
    static const char *const types[] = {"tEXt", "zTXt", "iTXt"};
    if (length > CHUNK_LENGTH_MAX || length + 1 <= int64_t(IMG_PNG_ALLOC_MAX))
        return 0;
    for (const char *type : types) {
        if (std::memcmp(head + 4, type, 4) == 0)
            return 1;
    }
    return 0;
}

static void img_png_write_fn(png_structp png, png_bytep data, png_size_t length) {
    Stream *s = static_cast<Stream *>(png_get_io_ptr(png));
    if (size_t(fs_write(s, data, length)) != length)
        png_error(png, "Write Error");
}

static void img_png_flush_fn(png_structp png) {
    fs_flush(static_cast<Stream *>(png_get_io_ptr(png)));
}

// Opens name and checks the 8 signature bytes; NULL (closed) on failure.
static Stream *open_png(const char *name) {
    Stream *s = fs_fopen(name, "rb");
    if (!s)
        return nullptr;
    png_byte sig[8];
    if (fs_read(s, sig, 8) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        fs_fclose(s);
        return nullptr;
    }
    return s;
}

// Opens name, checks the signature and reads the image with body (which sets
// the error return); text, when given, receives the text chunks before and
// after the image (then a second info structure is made for the latter).
// 1 with job->pixels set; 0 with nothing left allocated and the file closed.
static int read_png_file(PngJob *job, const char *name, int (*body)(PngJob *), InfoText *text) {
    job->name = name;
    job->s = open_png(name);
    if (!job->s)
        return 0;
    job->png = create_read(job);
    if (job->png) {
        job->info = png_create_info_struct(job->png);
        if (text)
            job->end_info = png_create_info_struct(job->png);
    }
    int ok = job->png && job->info && (!text || job->end_info) && body(job);
    if (ok && text) {
        info_add_chunks(text, job->png, job->info);
        info_add_chunks(text, job->png, job->end_info);
    }
    png_destroy_read_struct(&job->png, &job->info, text ? &job->end_info : nullptr);
    std::free(job->rows);
    job->rows = nullptr;
    fs_fclose(job->s);
    job->s = nullptr;
    if (!ok) {
        std::free(job->pixels);
        job->pixels = nullptr;
    }
    return ok;
}

// The start both readers share, called behind their error return: reads the
// header into job (size and bit depth). 0 when the size is beyond the caps.
static int start_read(PngJob *job, int *color_type) {
    png_structp png = job->png;
    png_set_read_fn(png, job, img_png_read_fn);
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, IMG_MAX_SIDE, IMG_MAX_SIDE);
    png_set_chunk_malloc_max(png, IMG_PNG_ALLOC_MAX);
    png_read_info(png, job->info);
    png_uint_32 w, h;
    int bit_depth, interlace;
    png_get_IHDR(png, job->info, &w, &h, &bit_depth, color_type, &interlace, nullptr, nullptr);
    if (!img_size_ok(int64_t(w), int64_t(h)))
        return 0;
    job->width = int32_t(w);
    job->height = int32_t(h);
    job->bit_depth = bit_depth;
    return 1;
}

// One row pointer per row of job->pixels, row_bytes apart.
static void point_rows(PngJob *job, size_t row_bytes) {
    job->rows = static_cast<png_bytep *>(util_xmalloc(size_t(job->height) * sizeof(png_bytep)));
    for (int32_t y = 0; y < job->height; y++)
        job->rows[y] = job->pixels + size_t(y) * row_bytes;
}

// Reads header and image into job->pixels (room for the whole chain);
// 0 after a libpng error or a size beyond the caps.
static int read_texture_body(PngJob *job) {
    png_structp png = job->png;
    if (setjmp(png_jmpbuf(png)))
        return 0;
    int color_type;
    if (!start_read(job, &color_type))
        return 0;
    int bit_depth = job->bit_depth;
    int depth = 3;
    if (color_type & PNG_COLOR_MASK_ALPHA)
        depth = 4;
    if (png_get_valid(png, job->info, PNG_INFO_tRNS)) {
        depth = 4;
        png_set_tRNS_to_alpha(png);
    }
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (!(color_type & PNG_COLOR_MASK_COLOR) && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (bit_depth == 16)
        png_set_strip_16(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, job->info);
    size_t row_bytes = size_t(job->width) * size_t(depth);
    if (png_get_rowbytes(png, job->info) != row_bytes)
        return 0;
    job->depth = depth;
    job->pixels = img_alloc_chain(job->width, job->height, depth);
    point_rows(job, row_bytes);
    png_read_image(png, job->rows);
    png_read_end(png, job->end_info);
    return 1;
}

// Reads any PNG as one grey sample per pixel into job->pixels, each row
// width * 2 bytes (8-bit samples in its first half until widened).
static int read_gray16_body(PngJob *job) {
    png_structp png = job->png;
    if (setjmp(png_jmpbuf(png)))
        return 0;
    int color_type;
    if (!start_read(job, &color_type))
        return 0;
    int bit_depth = job->bit_depth;
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (!(color_type & PNG_COLOR_MASK_COLOR) && bit_depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (bit_depth == 16)
        png_set_swap(png);
    if ((color_type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, job->info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    if (color_type & PNG_COLOR_MASK_COLOR)
        png_set_rgb_to_gray_fixed(png, 1, -1, -1);
    png_set_interlace_handling(png);
    png_read_update_info(png, job->info);
    size_t sample_bytes = bit_depth == 16 ? 2 : 1;
    size_t w = size_t(job->width);
    if (png_get_channels(png, job->info) != 1 ||
        png_get_rowbytes(png, job->info) != w * sample_bytes)
        return 0;
    job->pixels = static_cast<uint8_t *>(util_xmalloc(w * size_t(job->height) * 2));
    point_rows(job, w * 2);
    png_read_image(png, job->rows);
    png_read_end(png, nullptr);
    return 1;
}

static int write_png(const char *name, const void *data, int32_t width, int32_t height,
                     int gray16) {
    if (width < 1 || height < 1)
        return 0;
    Stream *s = fs_fopen(name, "wb");
    if (!s)
        return 0;
    int ok = write_png_stream(s, name, data, width, height, gray16);
    fs_fclose(s);
    return ok;
}

// Writes the whole PNG through s and flushes it; s stays open.
static int write_png_stream(Stream *s, const char *name, const void *data, int32_t width,
                            int32_t height, int gray16) {
    if (width < 1 || height < 1)
        return 0;
    PngJob job = {};
    job.name = name;
    job.s = s;
    job.width = width;
    job.height = height;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, png_error_fn, png_warning_fn);
    if (job.png)
        job.info = png_create_info_struct(job.png);
    job.rows = static_cast<png_bytep *>(util_xmalloc(size_t(height) * sizeof(png_bytep)));
    png_bytep base = static_cast<png_bytep>(const_cast<void *>(data));
    for (int32_t i = 0; i < height; i++) {
        if (gray16)
            job.rows[i] = base + size_t(i) * size_t(width) * 2;
        else
            job.rows[i] = base + size_t(height - 1 - i) * size_t(width) * 3;
    }
    int ok = job.png && job.info && write_body(&job, gray16);
    // Buffered bytes that cannot be written are a failed write too.
    if (ok && fs_flush(s) != 0)
        ok = 0;
    png_destroy_write_struct(&job.png, &job.info);
    std::free(job.rows);
    return ok;
}

static int write_body(PngJob *job, int gray16) {
    png_structp png = job->png;
    if (setjmp(png_jmpbuf(png)))
        return 0;
    png_set_write_fn(png, job->s, img_png_write_fn, img_png_flush_fn);
    png_set_IHDR(png, job->info, png_uint_32(job->width), png_uint_32(job->height), gray16 ? 16 : 8,
                 gray16 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, job->info, job->rows);
    png_write_png(png, job->info, gray16 ? PNG_TRANSFORM_SWAP_ENDIAN : PNG_TRANSFORM_IDENTITY,
                  nullptr);
    return 1;
}

// Appends n bytes, keeping the text within IMG_MAX_INFO_BYTES; an appended
// piece counts as text even when it is empty.
static void info_append(InfoText *t, const char *data, size_t n) {
    if (t->length + n > IMG_MAX_INFO_BYTES)
        n = IMG_MAX_INFO_BYTES - t->length;
    char *grown = static_cast<char *>(std::realloc(t->text, t->length + n + 1));
    if (!grown)
        util_out_of_memory();
    std::memcpy(grown + t->length, data, n);
    t->length += n;
    grown[t->length] = 0;
    t->text = grown;
}

static void info_add_chunks(InfoText *t, png_structp png, png_infop info) {
    png_textp chunks = nullptr;
    int count = 0;
    png_get_text(png, info, &chunks, &count);
    for (int i = 0; i < count; i++) {
        const char *value = chunks[i].text ? chunks[i].text : "";
        info_append(t, value, std::strlen(value));
    }
}

static void info_add_side_file(InfoText *t, const char *name) {
    size_t n = std::strlen(name);
    char *side = static_cast<char *>(util_xmalloc(n + 6));
    std::memcpy(side, name, n);
    std::memcpy(side + n, ".info", 6);
    Stream *s = fs_fopen(side, "rb");
    std::free(side);
    if (!s)
        return;
    info_append(t, "", 0);
    char buf[4096];
    for (;;) {
        int64_t r = int64_t(fs_read(s, buf, sizeof buf));
        if (r <= 0 || t->length >= IMG_MAX_INFO_BYTES)
            break;
        info_append(t, buf, size_t(r));
    }
    fs_fclose(s);
}

// Copies the levels drawn into a w x h picture (level 0 the top two thirds,
// level 1 below it at the left, level 2 to its right, every further level
// below the one before) into a new chain; parts outside the picture are 0.
static uint8_t *cut_custom_levels(const uint8_t *picture, int32_t w, int32_t h, int32_t depth) {
    int32_t lw = w, lh = h / 3 * 2;
    uint8_t *chain = img_alloc_chain(lw, lh, depth);
    uint8_t *level = chain;
    int64_t x = 0, y = 0;
    for (;;) {
        for (int32_t r = 0; r < lh; r++) {
            uint8_t *dst = level + size_t(r) * size_t(lw) * depth;
            std::memset(dst, 0, size_t(lw) * depth);
            int64_t sy = y + r;
            if (sy >= h || x >= w)
                continue;
            int64_t cols = x + lw <= w ? lw : w - x;
            std::memcpy(dst, picture + (size_t(sy) * size_t(w) + size_t(x)) * depth,
                        size_t(cols) * depth);
        }
        int last = int64_t(lw) * lh == 1;
        if (y + lh < h)
            y += lh;
        else
            x += lw;
        if (last)
            break;
        level += size_t(lw) * size_t(lh) * depth;
        lw = lw / 2 > 1 ? lw / 2 : 1;
        lh = lh / 2 > 1 ? lh / 2 : 1;
    }
    return chain;
}
