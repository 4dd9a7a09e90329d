// The texture, image and animation caches: name rules, loading by the first
// word of a file, animation playback, lookups by id and the purge of entries
// a new track did not request. Owns the caches for the whole run.
#include "assets/tex.h"

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/img.h"
#include "assets/util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Keeps a record of each loaded texture, image and animation, so that repeated requests get what
// is already held. tex_load and tex_load_image look the name up, read the file on a miss and stamp
// the entry with load_generation. The order for a change of track is tex_new_generation, then the
// new requests, then tex_purge, which drops entries whose stamp was not refreshed. Animations
// carry no stamp and go once their texture's entry is gone. tex_update_anims writes the due frame
// into the existing texture, so it needs the GL context, as do loading, deleting and purging
// textures.
struct TexState {
    GrowArray textures; // TextureEntry*
    GrowArray images;   // ImageEntry*
    GrowArray anims;    // TextureAnim*
    // Set when the first texture request creates the arrays; it covers anims as well as textures.
    // Until then the lookups, playback and purge skip both.
    int textures_ready;
    int images_ready;
};

// Stamp given to entries when they are loaded or requested again. Entries made while it is still 0
// keep that stamp and are never purged.
int32_t load_generation = 0;
// Bytes of texture levels uploaded or requested again since the last tex_new_generation.
int32_t texture_memory = 0;
// How many of the largest mip levels to leave out, as far as the minimum side allows; 0 keeps full
// resolution.
int32_t texture_detail = 0;
int32_t tex_verbosity = 0;

static TexState tex_state;

static const char *strip_bang(const char *name, int32_t *detail);
static int names_match(const char *wanted, const char *stored);
static void warn_case(const char *name);
template <typename Entry> static Entry *find_entry(GrowArray *cache, const char *name);
static const TextureEntry *find_by_id(uint32_t tex_id);
static Stream *open_reported(const char *name, char magic[IMG_MAGIC_SIZE]);
static int read_by_magic(const char *magic, Stream *s, uint8_t **pixels, int32_t *width,
                         int32_t *height, int32_t *depth);
static uint32_t load_texture_file(const char *name, int32_t detail, TexRepeat repeat, char **info,
                                  int32_t *w0, int32_t *h0, int *animated);
static int load_image_file(const char *name, uint8_t **pixels, int32_t *width, int32_t *height,
                           int32_t *depth);
static void add_texture(uint32_t id, uint32_t bytes, char *info, const char *name);
static void warn_non_pow2(const char *name);

// Returns 0 when the file cannot be loaded; the failure is not remembered, so the next request
// tries the file again. The "!" is removed before the lookup, so both spellings share one entry,
// and the detail of whichever request loaded it first stays.
uint32_t tex_load(const char *requested) {
    if (!tex_state.textures_ready) {
        util_grow_init(&tex_state.textures, sizeof(TextureEntry *));
        util_grow_init(&tex_state.anims, sizeof(TextureAnim *));
        tex_state.textures_ready = 1;
    }
    int32_t detail;
    const char *name = strip_bang(requested, &detail);
    if (TextureEntry *e = find_entry<TextureEntry>(&tex_state.textures, name)) {
        // tex_new_generation set the total to zero, so a texture carried over is counted once
        // more. The new stamp stops a second request in the same generation from adding it again.
        if (e->generation != 0 && e->generation != load_generation) {
            e->generation = load_generation;
            texture_memory += int32_t(e->bytes);
        }
        return e->tex_id;
    }
    // tex_upload adds each level to texture_memory, so the difference after loading is this
    // texture's own size.
    int32_t memory_before = texture_memory;
    char *info = nullptr;
    int32_t w0 = 0, h0 = 0;
    int animated = 0;
    uint32_t id =
        load_texture_file(name, detail, tex_name_repeat(name), &info, &w0, &h0, &animated);
    if (!id)
        return 0;
    // n & (n - 1) is zero for a power of two: 64 & 63 is 0, while 48 & 47 is 32 and warns. The
    // sizes are those read from the file, before any widening.
    if (!animated && ((w0 & (w0 - 1)) || (h0 & (h0 - 1))))
        warn_non_pow2(name);
    add_texture(id, uint32_t(texture_memory - memory_before), info, name);
    return id;
}

// Hands out the cache's own pixels, not a copy. The caller must not free them, and they last until
// tex_purge drops the entry.
int tex_load_image(const char *requested, uint8_t **pixels, int32_t *width, int32_t *height) {
    if (!tex_state.images_ready) {
        util_grow_init(&tex_state.images, sizeof(ImageEntry *));
        tex_state.images_ready = 1;
    }
    int32_t detail;
    const char *name = strip_bang(requested, &detail);
    ImageEntry *e = find_entry<ImageEntry>(&tex_state.images, name);
    if (!e) {
        uint8_t *chain;
        int32_t w, h, depth;
        if (!load_image_file(name, &chain, &w, &h, &depth))
            return 0;
        // Takes over the chain and may free it and return another, so only the result may be used
        // from here on.
        chain = tex_reduce_image(chain, &w, &h, depth, detail);
        if (depth == 3) {
            // Texel count over all mip levels. A 2x2 RGB chain has 4 + 1 texels in 15 bytes and
            // becomes 20 bytes of RGBA.
            size_t n = img_chain_bytes(w, h, 3) / 3;
            uint8_t *rgba = static_cast<uint8_t *>(util_xmalloc(n * 4));
            img_rgb_to_rgba(rgba, chain, n);
            std::free(chain);
            chain = rgba;
        }
        size_t len = std::strlen(name);
        // The name lives in the tail of the same block, so freeing the entry frees it too.
        e = static_cast<ImageEntry *>(util_xmalloc(sizeof(ImageEntry) + len + 1));
        e->width = w;
        e->height = h;
        e->depth = 4;
        e->pixels = chain;
        e->generation = load_generation;
        e->bytes = int32_t(int64_t(w) * h * 4);
        std::memcpy(e->name, name, len + 1);
        util_grow_append(&tex_state.images, &e);
    } else if (e->generation != 0 && e->generation != load_generation) {
        e->generation = load_generation;
    }
    *pixels = e->pixels;
    *width = e->width;
    *height = e->height;
    return 1;
}

// The string belongs to the cache entry and lasts only as long as that does; null for an id that
// is not cached.
const char *tex_name_of(uint32_t tex_id) {
    const TextureEntry *e = find_by_id(tex_id);
    return e ? e->name : nullptr;
}

const char *tex_info_of(uint32_t tex_id) {
    const TextureEntry *e = find_by_id(tex_id);
    return e ? e->info : nullptr;
}

const char *tex_image_name_of(const uint8_t *pixels) {
    for (int32_t i = 0; tex_state.images_ready && i < tex_state.images.count; i++) {
        ImageEntry *e = *static_cast<ImageEntry **>(util_grow_at(&tex_state.images, i));
        // Compares addresses, not contents, so it finds only the pointer that tex_load_image
        // handed out.
        if (e->pixels == pixels)
            return e->name;
    }
    return nullptr;
}

// Expects to run repeatedly with the current tick; negative ticks are ignored. Frames skipped
// between two calls are never uploaded, since only the frame due now is looked up.
void tex_update_anims(int32_t tick) {
    if (tick < 0 || !tex_state.textures_ready)
        return;
    for (int32_t i = 0; i < tex_state.anims.count; i++) {
        TextureAnim *a = *static_cast<TextureAnim **>(util_grow_at(&tex_state.anims, i));
        if (a->frozen)
            continue;
        int32_t f = tex_anim_frame_at(a, tick);
        if (f == a->shown_frame)
            continue;
        const AnimFrame &frame = a->frames[f];
        GLenum format = frame.depth == 4 ? GL_RGBA : GL_RGB;
        glBindTexture(GL_TEXTURE_2D, a->tex_id);
        // Rows are tightly packed. With the default alignment of 4, a two-texel RGB row of 6 bytes
        // would be read as if it took 8.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        const uint8_t *data = frame.pixels;
        int32_t w = frame.width, h = frame.height;
        // Runs until both sides have reached zero and holds the shorter one at 1 meanwhile: 8x2
        // gives 8x2, 4x1, 2x1 and 1x1.
        for (GLint level = 0; w > 0 || h > 0; level++) {
            int32_t lw = w > 1 ? w : 1, lh = h > 1 ? h : 1;
            // Replaces texels without new storage, so the id stays valid for whoever holds it and
            // texture_memory does not change.
            glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, lw, lh, format, GL_UNSIGNED_BYTE, data);
            data += size_t(lw) * size_t(lh) * size_t(frame.depth);
            w /= 2;
            h /= 2;
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        a->shown_frame = f;
    }
}

// Rewinds the sequence to its first slot as of tick and lets it run. The picture itself changes at
// the next tex_update_anims; an id without an animation is ignored.
void tex_anim_start(uint32_t tex_id, int32_t tick) {
    for (int32_t i = 0; tex_state.textures_ready && i < tex_state.anims.count; i++) {
        TextureAnim *a = *static_cast<TextureAnim **>(util_grow_at(&tex_state.anims, i));
        if (a->tex_id == tex_id) {
            a->frozen = 0;
            a->start_tick = tick;
            return;
        }
    }
}

// The texture keeps the frame it shows, because tex_update_anims passes over frozen animations.
void tex_anim_stop(uint32_t tex_id) {
    for (int32_t i = 0; tex_state.textures_ready && i < tex_state.anims.count; i++) {
        TextureAnim *a = *static_cast<TextureAnim **>(util_grow_at(&tex_state.anims, i));
        if (a->tex_id == tex_id) {
            a->frozen = 1;
            return;
        }
    }
}

// The caller states the size, which should be what the upload added to texture_memory. The cache
// arrays are not touched, so an id still listed there would leave an entry naming a deleted
// texture.
void tex_delete(uint32_t tex_id, int32_t bytes) {
    if (!tex_id)
        return;
    GLuint id = tex_id;
    glDeleteTextures(1, &id);
    texture_memory -= bytes;
}

// Deletes nothing by itself. It only makes existing entries stale, apart from those stamped 0,
// until they are requested again.
void tex_new_generation() {
    load_generation++;
    texture_memory = 0;
}

// Must come after the new requests. Called straight after tex_new_generation, it would drop every
// entry whose stamp is not 0.
void tex_purge() {
    char msg[1024];
    // Walks backwards because util_grow_remove shifts later elements down, which leaves the
    // indexes still to be visited unchanged. Starting at -1 skips an array that was never set up.
    for (int32_t i = tex_state.textures_ready ? tex_state.textures.count - 1 : -1; i >= 0; i--) {
        TextureEntry *e = *static_cast<TextureEntry **>(util_grow_at(&tex_state.textures, i));
        if (e->generation == 0 || e->generation == load_generation)
            continue;
        if (tex_verbosity) {
            std::snprintf(msg, sizeof msg, "deleting tid %d (%.900s)", int(e->tex_id), e->name);
            con_print(msg);
        }
        GLuint id = e->tex_id;
        glDeleteTextures(1, &id);
        std::free(e->info);
        std::free(e);
        util_grow_remove(&tex_state.textures, i);
    }
    for (int32_t i = tex_state.images_ready ? tex_state.images.count - 1 : -1; i >= 0; i--) {
        ImageEntry *e = *static_cast<ImageEntry **>(util_grow_at(&tex_state.images, i));
        if (e->generation == 0 || e->generation == load_generation)
            continue;
        if (tex_verbosity) {
            std::snprintf(msg, sizeof msg, "deleting image %.900s", e->name);
            con_print(msg);
        }
        // From here on, pointers that tex_load_image returned for this entry are invalid.
        std::free(e->pixels);
        std::free(e);
        util_grow_remove(&tex_state.images, i);
    }
    for (int32_t i = tex_state.textures_ready ? tex_state.anims.count - 1 : -1; i >= 0; i--) {
        TextureAnim *a = *static_cast<TextureAnim **>(util_grow_at(&tex_state.anims, i));
        // Relies on the texture loop having run first: an id no longer found means its texture was
        // deleted. An animation left behind would go on writing to an id that GL may hand out
        // again.
        if (tex_name_of(a->tex_id))
            continue;
        if (tex_verbosity) {
            std::snprintf(msg, sizeof msg, "deleting anim %d for tid %d", int(i), int(a->tex_id));
            con_print(msg);
        }
        tex_anim_free(a);
        util_grow_remove(&tex_state.anims, i);
    }
}

// The marker must stand directly before a dot: "road-hrepeat.png" repeats along S only, and
// "road-repeat.png" along both axes.
TexRepeat tex_name_repeat(const char *name) {
    if (std::strstr(name, "-repeat."))
        return TEX_REPEAT_ST;
    uint32_t r = TEX_CLAMP;
    if (std::strstr(name, "-hrepeat."))
        r |= TEX_REPEAT_S;
    if (std::strstr(name, "-vrepeat."))
        r |= TEX_REPEAT_T;
    return TexRepeat(r);
}

// A leading "!" is dropped and asks for full resolution.
static const char *strip_bang(const char *name, int32_t *detail) {
    // The result points into the caller's string, so nothing needs freeing.
    if (name[0] == '!') {
        *detail = 0;
        return name + 1;
    }
    *detail = texture_detail;
    return name;
}

// 0 no match, 1 exact, 2 equal ignoring letter case.
static int names_match(const char *wanted, const char *stored) {
    // Tested first so that 2 is left for names that differ in case alone.
    if (!std::strcmp(wanted, stored))
        return 1;
    for (;; wanted++, stored++) {
        // tolower is undefined for negative values, which a plain char above 127 can be; hence the
        // casts.
        if (std::tolower(static_cast<unsigned char>(*wanted)) !=
            std::tolower(static_cast<unsigned char>(*stored)))
            return 0;
        // Both characters were equal, so a terminator here means both names ended together.
        if (!*wanted)
            return 2;
    }
}

static void warn_case(const char *name) {
    char msg[1024];
    std::snprintf(msg, sizeof msg, "Warning: case mismatch on '%.900s'", name);
    con_print(msg);
}

// The first cache entry whose name matches exactly or ignoring letter case
// (then with the case warning); Entry is TextureEntry or ImageEntry.
template <typename Entry> static Entry *find_entry(GrowArray *cache, const char *name) {
    for (int32_t i = 0; i < cache->count; i++) {
        Entry *e = *static_cast<Entry **>(util_grow_at(cache, i));
        int m = names_match(name, e->name);
        if (m == 2)
            warn_case(name);
        if (m)
            return e;
    }
    return nullptr;
}

static const TextureEntry *find_by_id(uint32_t tex_id) {
    for (int32_t i = 0; tex_state.textures_ready && i < tex_state.textures.count; i++) {
        const TextureEntry *e = *static_cast<TextureEntry **>(util_grow_at(&tex_state.textures, i));
        if (e->tex_id == tex_id)
            return e;
    }
    return nullptr;
}

// Opens name and reads its first word into magic; NULL (closed) when either
// fails, with the "Can't open" report when asked for.
static Stream *open_reported(const char *name, char magic[IMG_MAGIC_SIZE]) {
    Stream *s = fs_fopen(name, "rb");
    if (!s) {
        if (tex_verbosity) {
            char msg[1024];
            std::snprintf(msg, sizeof msg, "Can't open texture \"%.900s\"", name);
            con_print(msg);
        }
        return nullptr;
    }
    // Up to 15 characters plus the terminator are stored, so IMG_MAGIC_SIZE must not go below 16.
    if (fs_scanf(s, "%15s", magic) != 1) {
        fs_fclose(s);
        return nullptr;
    }
    return s;
}

// A V6/V7 image at its own depth or a PPM at depth 3, after its first word;
// 0 for any other word or a failed read.
static int read_by_magic(const char *magic, Stream *s, uint8_t **pixels, int32_t *width,
                         int32_t *height, int32_t *depth) {
    if (!std::strcmp(magic, "V7") || !std::strcmp(magic, "V6")) {
        *depth = magic[1] == '7' ? 4 : 3;
        return img_read_v67(magic, s, pixels, width, height, *depth);
    }
    if (!std::strcmp(magic, "P3") || !std::strcmp(magic, "P6")) {
        *depth = 3;
        return img_read_ppm(magic, s, pixels, width, height);
    }
    return 0;
}

// Reads and uploads one texture file by its first word, then as PNG; the
// size of level 0 as read goes to w0 x h0. 0 on failure.
static uint32_t load_texture_file(const char *name, int32_t detail, TexRepeat repeat, char **info,
                                  int32_t *w0, int32_t *h0, int *animated) {
    char magic[IMG_MAGIC_SIZE];
    Stream *s = open_reported(name, magic);
    if (!s)
        return 0;
    // The wrap choice travels as a flag bit inside width and height, which tex_create_reduced
    // takes out again.
    int32_t rs = (repeat & TEX_REPEAT_S) ? TEX_REPEAT_BIT : 0;
    int32_t rt = (repeat & TEX_REPEAT_T) ? TEX_REPEAT_BIT : 0;
    uint32_t id = 0;
    uint8_t *chain = nullptr;
    int32_t depth = 0;
    if (!std::strcmp(magic, "ANIM1")) {
        if (TextureAnim *a = tex_anim_read(s)) {
            const AnimFrame &f = a->frames[a->shown_frame];
            // Uploaded at its own size, without detail reduction or widening, because later frames
            // are written over it at that same size.
            id = tex_upload(f.pixels, f.width, f.height, f.depth, rs != 0, rt != 0);
            // The id is the only link between animation and texture; start, stop and purge all
            // search by it.
            a->tex_id = id;
            if (!util_grow_append(&tex_state.anims, &a))
                tex_anim_free(a); // the texture stays, showing its first frame
            *animated = 1;
        }
    } else if (!read_by_magic(magic, s, &chain, w0, h0, &depth)) {
        // Whatever the failed reader left in the pointer must not be uploaded or freed; null leads
        // on to the PNG attempt.
        chain = nullptr;
    }
    if (chain) {
        id = tex_create_reduced(chain, *w0 | rs, *h0 | rt, depth, detail);
        std::free(chain);
    }
    fs_fclose(s);
    // Anything that produced no id is tried as PNG. That reader takes the name rather than the
    // stream, which is why the stream can be closed first.
    if (id)
        return id;
    if (!img_read_png(name, &chain, w0, h0, &depth, info))
        return 0;
    id = tex_create_reduced(chain, *w0 | rs, *h0 | rt, depth, detail);
    std::free(chain);
    return id;
}

// Reads an image file by its first word, then as PNG (info discarded).
static int load_image_file(const char *name, uint8_t **pixels, int32_t *width, int32_t *height,
                           int32_t *depth) {
    char magic[IMG_MAGIC_SIZE];
    Stream *s = open_reported(name, magic);
    if (!s)
        return 0;
    // Animations have no branch here, so such a file goes on to the PNG attempt like any other
    // unknown word.
    int ok = read_by_magic(magic, s, pixels, width, height, depth);
    fs_fclose(s);
    if (ok)
        return 1;
    char *info = nullptr;
    if (!img_read_png(name, pixels, width, height, depth, &info))
        return 0;
    std::free(info);
    return 1;
}

// Takes over info, which is freed with the entry. The stamp is the current generation, so a
// texture added during generation 0 stays for good.
static void add_texture(uint32_t id, uint32_t bytes, char *info, const char *name) {
    size_t len = std::strlen(name);
    TextureEntry *e = static_cast<TextureEntry *>(util_xmalloc(sizeof(TextureEntry) + len + 1));
    e->tex_id = id;
    e->generation = load_generation;
    e->bytes = bytes;
    e->info = info;
    std::memcpy(e->name, name, len + 1);
    if (!util_grow_append(&tex_state.textures, &e)) {
        // Returned uncached: nothing holds the record.
        std::free(e->info);
        std::free(e);
    }
}

static void warn_non_pow2(const char *name) {
    char msg[1024];
    std::snprintf(msg, sizeof msg, "Warning: Non power of 2 texture '%.950s'", name);
    con_print(msg);
}
