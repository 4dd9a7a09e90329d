// Texture manager: every texture is requested by file name here. Keeps the
// OpenGL textures, the in-memory RGBA images and the ".seq" animations for
// the whole run, purged by load generation at track changes; reduces detail,
// widens to powers of two, uploads mip chains and makes number plates.
// Depends on the image readers, streams, message lines and fonts; main thread.
#pragma once

#include <cstddef>
#include <cstdint>

struct Stream;

// Bit 16 of a width or height given to tex_create/tex_create_reduced: repeat
// along that axis (S for the width, T for the height).
constexpr int32_t TEX_REPEAT_BIT = 1 << 16;
// Detail reduction drops a level only while both sides exceed this.
constexpr int32_t TEX_REDUCE_MIN_SIDE = 128;
// Bins of the edge-colour histogram that picks an RGB texture's border colour
// (8 levels per channel).
constexpr int32_t TEX_BORDER_BINS = 512;
// Largest sequence length and frame count of a ".seq" animation.
constexpr int32_t TEX_MAX_SEQ_LEN = 65536;
constexpr int32_t TEX_MAX_ANIM_FRAMES = 1024;
// Largest total size of an animation's frame chains in bytes.
constexpr size_t TEX_MAX_ANIM_BYTES = size_t(256) << 20;
// Line buffer for a "PNG" frame name of a ".seq" file.
constexpr int TEX_SEQ_LINE_SIZE = 1024;
// Pending OpenGL errors drained before the clamp-to-edge test, at most.
constexpr int TEX_GL_ERROR_DRAIN = 64;

// Repeat choice from a texture name.
enum TexRepeat : uint32_t {
    TEX_CLAMP = 0,
    TEX_REPEAT_S = 1,
    TEX_REPEAT_T = 2,
    TEX_REPEAT_ST = 3,
};

// A cached texture; one heap block with the name behind the fields.
struct TextureEntry {
    uint32_t tex_id;
    int32_t generation; // load_generation of the last request; 0 = for the whole run
    uint32_t bytes;     // texture memory of all uploaded levels
    char *info;         // info text of a PNG texture, owned; NULL for other formats
    char name[];        // requested name without a leading "!"
};

// A cached RGBA image for the software ground rasteriser.
struct ImageEntry {
    int32_t width, height; // level 0 after reduction and widening
    int32_t depth;         // always 4
    uint8_t *pixels;       // RGBA mip chain, owned
    int32_t generation;
    int32_t bytes; // width * height * 4
    char name[];
};

// One frame of an animation: a mip chain of its own.
struct AnimFrame {
    int32_t width, height;
    int32_t depth; // 3 or 4
    uint8_t *pixels;
};

// A ".seq" animation; one heap block holding the record, its frames and its
// sequence (the frames' chains are separate blocks it owns).
struct TextureAnim {
    uint32_t tex_id;     // texture that shows it (0 until uploaded)
    int32_t seq_len;     // sequence entries, > 0
    int32_t shown_frame; // frame index now in the texture
    int32_t frame_ticks; // race ticks each sequence entry lasts
    int32_t loop;        // nonzero: repeats; 0: stops on the last entry
    int32_t start_tick;
    int32_t frozen; // 1 = not advanced
    int32_t frame_count;
    AnimFrame *frames;
    int32_t *sequence; // frame indices
};

// Load generation; written only by the texture manager (tex_new_generation).
extern int32_t load_generation;
// Bytes of every level uploaded since the last track change; written only by
// the texture manager (uploads, tex_delete, tex_new_generation).
extern int32_t texture_memory;
// How many top levels to drop from textures (model texture detail setting);
// driven from above: the front end copies its options at start-up and its
// settings (cfg_push).
extern int32_t texture_detail;
// The front end's verbosity (0, 1 "--debug", 2 "--super-debug"), copied here at
// start-up: nonzero reports missing textures and purged entries.
extern int32_t tex_verbosity;

// The texture of a file name (V6/V7, PPM, ".seq" or PNG), loaded and cached on
// the first request; 0 on failure (not cached). A leading "!" loads at full
// resolution. Needs the GL context.
uint32_t tex_load(const char *name);
// The cached RGBA mip chain of a file name and its size (owned by the cache);
// 1, or 0 on failure. Needs no GL context.
int tex_load_image(const char *name, uint8_t **pixels, int32_t *width, int32_t *height);
// Uploads a chain; TEX_REPEAT_BIT in width/height repeats along S/T. The
// caller keeps the chain. Returns the texture id.
uint32_t tex_create(const uint8_t *chain, int32_t width, int32_t height, int32_t depth);
// Uploads every level of a chain with the wrap, filter and border set-up;
// adds the bytes to texture_memory. Returns the texture id.
uint32_t tex_upload(const uint8_t *chain, int32_t width, int32_t height, int32_t depth,
                    int repeat_s, int repeat_t);
// Drops up to detail top levels (while both sides exceed TEX_REDUCE_MIN_SIDE),
// widens to powers of two, then uploads. Repeat bits as tex_create. The
// caller keeps and frees its chain.
uint32_t tex_create_reduced(const uint8_t *chain, int32_t width, int32_t height, int32_t depth,
                            int32_t detail);
// The same reduction for an in-memory chain: returns the chain to use and
// sets the new sizes; frees the given chain whenever it returns another one.
uint8_t *tex_reduce_image(uint8_t *chain, int32_t *width, int32_t *height, int32_t depth,
                          int32_t detail);
// The number-plate texture of a bike: text centred in the number font on a
// width x height plate, background and foreground colours R G B. Not cached;
// the owner deletes it with tex_delete.
uint32_t tex_make_number_plate(const char *text, int32_t width, int32_t height,
                               const uint8_t background[3], const uint8_t foreground[3]);

// Deletes a texture its owner made outside the cache (a number plate) and
// takes its bytes off texture_memory. Id 0 is ignored. Needs the GL context.
void tex_delete(uint32_t tex_id, int32_t bytes);
// A track change: raises load_generation and restarts the texture_memory count.
void tex_new_generation();

// Name of a cached texture, or NULL.
const char *tex_name_of(uint32_t tex_id);
// Info text of a cached texture, or NULL.
const char *tex_info_of(uint32_t tex_id);
// Name of the cached image that owns pixels, or NULL.
const char *tex_image_name_of(const uint8_t *pixels);

// Once per drawn frame with the race tick: shows each running animation's
// current frame.
void tex_update_anims(int32_t tick);
// Starts (unfreezes) the first animation of a texture at tick; other ids are ignored.
void tex_anim_start(uint32_t tex_id, int32_t tick);
// Freezes the first animation of a texture; other ids are ignored.
void tex_anim_stop(uint32_t tex_id);
// Deletes the textures, images and animations not requested since the last
// track change (entries of generation 0 stay).
void tex_purge();

// ---- parts without a GL context ----

// Repeat choice of a name: "-repeat." both, "-hrepeat." S, "-vrepeat." T.
TexRepeat tex_name_repeat(const char *name);
// Border colour of a depth-3 level 0: the most common quantised edge colour,
// as R G B 0 in 0..1.
void tex_border_colour(const uint8_t *level, int32_t width, int32_t height, float out[4]);
// Reads a ".seq" animation after its "ANIM1" word (tex_id 0, not uploaded);
// NULL on failure, with a message for a bad frame. Free with tex_anim_free.
TextureAnim *tex_anim_read(Stream *s);
void tex_anim_free(TextureAnim *anim);
// The frame an animation shows at tick (ignoring frozen), by its start tick,
// frame ticks, sequence and loop flag.
int32_t tex_anim_frame_at(const TextureAnim *anim, int32_t tick);
