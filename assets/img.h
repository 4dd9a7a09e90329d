// Image files: PPM/PGM, the own predictive-coded V6/V7 format and PNG (through
// libpng), read into mip chains or grey buffers and written as PNG. Every
// buffer handed out is a plain heap block (malloc) that the caller frees.
// Depends on the stream layer and the formatted reader; no module state.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;

// Largest width or height of an image read from a file.
constexpr int32_t IMG_MAX_SIDE = 16384;
// Largest width x height of an image read from a file.
constexpr int64_t IMG_MAX_PIXELS = int64_t(1) << 25;
// Buffer for the first word of an image file, read with "%15s".
constexpr size_t IMG_MAGIC_SIZE = 16;
// Largest single allocation libpng may make (row buffers, text and other
// ancillary chunks), in bytes; a chunk that would need more is dropped.
constexpr size_t IMG_PNG_ALLOC_MAX = size_t(16) << 20;
// Largest info text (text chunks plus the ".info" side file) kept, in bytes.
constexpr size_t IMG_MAX_INFO_BYTES = size_t(1) << 20;

// Downsampling flag bits.
enum ImgMipFlag : uint32_t {
    IMG_MIP_PLAIN = 0,
    IMG_MIP_MAX_ALPHA = 1, // a new pixel's alpha is the maximum of its sources
};

// A mip chain: level 0 (rows from the top, depth bytes a pixel, R G B [A])
// followed by every smaller level down to 1 x 1, each side halved and raised
// to at least 1. Depth is 3 or 4.

// Bytes of a whole mip chain for a width x height level 0 (both at least 1).
size_t img_chain_bytes(int32_t width, int32_t height, int32_t depth);
// 1 when a width x height image read from a file is within IMG_MAX_SIDE and
// IMG_MAX_PIXELS and neither side is below 1, else 0.
int img_size_ok(int64_t width, int64_t height);
// An uninitialised chain of img_chain_bytes (fatal when memory runs out).
uint8_t *img_alloc_chain(int32_t width, int32_t height, int32_t depth);

// Writes the level after the width x height one directly behind it (at
// level + width * height * depth), as told by the downsampling rules; flags
// are ImgMipFlag bits. Nothing happens for a 1 x 1 level.
void img_downsample(uint8_t *level, int32_t width, int32_t height, int32_t depth, uint32_t flags);
// The depth-4 case of img_downsample for a level one pixel wide or high.
void img_halve_line_rgba(uint8_t *level, int32_t width, int32_t height, uint32_t flags);
// Fills every level behind the set level 0 of a chain.
void img_build_mips(uint8_t *chain, int32_t width, int32_t height, int32_t depth, uint32_t flags);
void img_build_mips_rgb(uint8_t *chain, int32_t width, int32_t height);
void img_build_mips_rgba(uint8_t *chain, int32_t width, int32_t height);
// Copies count RGB pixels into count RGBA pixels with alpha 255.
void img_rgb_to_rgba(uint8_t *rgba, const uint8_t *rgb, size_t count);

// Reads the first word of s and dispatches: "P3"/"P6" to img_read_ppm,
// "V6"/"V7" to img_read_v67 at depth 3. Result 1 with an RGB chain, else 0.
int img_read_rgb(Stream *s, uint8_t **pixels, int32_t *width, int32_t *height);
// A PPM ("P6" binary, "P3" text) whose magic word was already read: RGB chain.
int img_read_ppm(const char *magic, Stream *s, uint8_t **pixels, int32_t *width, int32_t *height);
// A V6/V7 image whose magic word was already read, decoded to depth 3 or 4
// (V7 alpha dropped at depth 3, V6 gets alpha 255 at depth 4): chain.
int img_read_v67(const char *magic, Stream *s, uint8_t **pixels, int32_t *width, int32_t *height,
                 int32_t depth);
// A PGM ("P5" binary, "P2" text), magic included: width x height grey bytes,
// no smaller levels.
int img_read_pgm(Stream *s, uint8_t **pixels, int32_t *width, int32_t *height);

// The PNG texture reader: a chain of depth 3 or 4 and the info text (text
// chunk values, then the file name + ".info"), NULL when there is none; the
// caller frees both. "[mip_max_alpha]" and "[mip_custom]" in the info text
// choose the level building. Result 1, or 0 with nothing allocated.
int img_read_png(const char *name, uint8_t **pixels, int32_t *width, int32_t *height,
                 int32_t *depth, char **info);
// RGBA chain for the font loader: a PNG (RGB widened, alpha 255) or a V6/V7
// file decoded to depth 4. Result 1 or 0.
int img_read_rgba(const char *name, uint8_t **pixels, int32_t *width, int32_t *height);
// Any PNG as width x height 16-bit grey samples (machine order), rows from
// the top, no smaller levels. Result 1 or 0.
int img_read_png_gray16(const char *name, uint16_t **samples, int32_t *width, int32_t *height);
// Writes a 16-bit grey PNG from width x height samples, rows from the top.
// Result 1, or 0 (a partial file may be left behind).
int img_write_png_gray16(const char *name, const uint16_t *samples, int32_t width, int32_t height);
// The same through an open stream s, for example one from fs_fopen_replace
// that the caller then commits with fs_fcommit; s is flushed, not closed.
// Result 1, or 0 (what was written stays in s).
int img_write_png_gray16_stream(Stream *s, const uint16_t *samples, int32_t width, int32_t height);
// Writes an 8-bit RGB PNG from width x height RGB pixels whose rows run from
// the bottom of the image up (a frame-buffer read). Result 1 or 0.
int img_write_png_rgb(const char *name, const uint8_t *pixels, int32_t width, int32_t height);
