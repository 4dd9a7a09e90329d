// Texture animations: the ".seq" reader (a frame sequence and frames that are
// inline V7 bodies or named PNG files) and the frame choice by race tick.
// Builds records the texture cache owns afterwards; needs no GL context.
#include "assets/tex.h"

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/img.h"
#include "assets/util.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Parses a texture animation into one heap block and works out which frame is due at a tick.
// tex_anim_read takes the header numbers, then the sequence of frame indexes, then the frame
// bodies through read_frame, and gives up the whole record when a step fails. The stream must
// already stand past the file's first word, because parsing starts at the header numbers.
// tex_anim_frame_at only reads the finished record: elapsed ticks select a sequence slot, and the
// slot holds the frame index.
static int read_frame(Stream *s, int32_t index, AnimFrame *frame);
static void report_frame(int32_t index);

TextureAnim *tex_anim_read(Stream *s) {
    int32_t seq_len, frame_count, frame_ticks, loop;
    if (fs_scanf(s, "%d %d %d %d", &seq_len, &frame_count, &frame_ticks, &loop) != 4)
        return nullptr;
    if (seq_len <= 0 || frame_count <= 0 || frame_ticks <= 0 || seq_len > TEX_MAX_SEQ_LEN ||
        frame_count > TEX_MAX_ANIM_FRAMES)
        return nullptr;
    // Record, frame table and sequence share one block, so tex_anim_free needs a single free
    // besides the pixel chains.
    size_t bytes = sizeof(TextureAnim) + sizeof(AnimFrame) * size_t(frame_count) +
                   sizeof(int32_t) * size_t(seq_len);
    TextureAnim *anim = static_cast<TextureAnim *>(util_xmalloc(bytes));
    // The zeroed frame_count is what lets tex_anim_free take a record whose frames were not read
    // yet.
    std::memset(anim, 0, bytes);
    anim->seq_len = seq_len;
    anim->frame_ticks = frame_ticks;
    anim->loop = loop;
    anim->frames = reinterpret_cast<AnimFrame *>(anim + 1);
    anim->sequence = reinterpret_cast<int32_t *>(anim->frames + frame_count);
    for (int32_t i = 0; i < seq_len; i++) {
        // Each entry is an index into frames, checked here because playback uses it unchecked.
        // With frame_count 3, the entries 0 to 2 pass and 3 rejects the file.
        if (fs_scanf(s, "%d ", &anim->sequence[i]) != 1 || anim->sequence[i] < 0 ||
            anim->sequence[i] >= frame_count) {
            tex_anim_free(anim);
            return nullptr;
        }
    }
    size_t total = 0;
    for (int32_t i = 0; i < frame_count; i++) {
        int r = read_frame(s, i, &anim->frames[i]);
        // Grows with each frame read, and before the size check below, so that tex_anim_free also
        // releases the frame that goes over the limit.
        if (r)
            anim->frame_count = i + 1;
        if (r) {
            total += img_chain_bytes(anim->frames[i].width, anim->frames[i].height,
                                     anim->frames[i].depth);
            if (total > TEX_MAX_ANIM_BYTES) {
                report_frame(i);
                r = 0;
            }
        }
        if (!r) {
            tex_anim_free(anim);
            return nullptr;
        }
    }
    // All frames must share size and depth, since playback overwrites the storage that one frame's
    // upload created.
    for (int32_t i = 1; i < frame_count; i++) {
        const AnimFrame &f = anim->frames[i];
        if (f.width != anim->frames[0].width || f.height != anim->frames[0].height) {
            con_print("Width/height mismatch reading .seq");
            tex_anim_free(anim);
            return nullptr;
        }
        if (f.depth != anim->frames[0].depth) {
            con_print("Depth mismatch reading .seq");
            tex_anim_free(anim);
            return nullptr;
        }
    }
    anim->frame_count = frame_count;
    // The frame uploaded first; playback compares against it to skip needless uploads.
    anim->shown_frame = anim->sequence[0];
    return anim;
}

void tex_anim_free(TextureAnim *anim) {
    if (!anim)
        return;
    for (int32_t i = 0; i < anim->frame_count; i++)
        std::free(anim->frames[i].pixels);
    std::free(anim);
}

int32_t tex_anim_frame_at(const TextureAnim *anim, int32_t tick) {
    // Widened to 64 bits before subtracting so distant ticks cannot overflow. A start still in the
    // future counts as zero elapsed.
    int64_t elapsed = int64_t(tick) - anim->start_tick;
    if (elapsed < 0)
        elapsed = 0;
    // With frame_ticks 5 and seq_len 4, elapsed 23 gives slot 4: a looping animation wraps to slot
    // 0, any other holds the last slot, 3.
    int64_t e = elapsed / anim->frame_ticks;
    if (anim->loop)
        e %= anim->seq_len;
    else if (e > anim->seq_len - 1)
        e = anim->seq_len - 1;
    return anim->sequence[e];
}

// One frame: "V7" and an inline body, or "PNG" and a file name on the rest
// of the line. 1, or 0 after its message.
static int read_frame(Stream *s, int32_t index, AnimFrame *frame) {
    char word[IMG_MAGIC_SIZE] = "";
    // An empty word matches neither format, so a failed read ends at report_frame.
    if (fs_scanf(s, " %15s", word) != 1)
        word[0] = 0;
    if (!std::strcmp(word, "V7")) {
        if (img_read_v67(word, s, &frame->pixels, &frame->width, &frame->height, 4)) {
            frame->depth = 4;
            return 1;
        }
    } else if (!std::strcmp(word, "PNG")) {
        char line[TEX_SEQ_LINE_SIZE];
        if (!fs_gets(s, line, sizeof line)) {
            con_print("EOF while reading .seq");
            return 0;
        }
        char *name = line;
        while (*name && std::isspace(static_cast<unsigned char>(*name)))
            name++;
        size_t n = std::strlen(name);
        while (n > 0 && std::isspace(static_cast<unsigned char>(name[n - 1])))
            name[--n] = 0;
        // The name comes from the file, so it passes the file layer's path check.
        char *info = nullptr;
        if (fs_name_is_safe(name) && img_read_png(name, &frame->pixels, &frame->width,
                                                  &frame->height, &frame->depth, &info)) {
            std::free(info);
            return 1;
        }
        char msg[1024];
        std::snprintf(msg, sizeof msg, "Can't read %.900s", name);
        con_print(msg);
        return 0;
    }
    report_frame(index);
    return 0;
}

static void report_frame(int32_t index) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "Error reading .seq frame %d", index);
    con_print(msg);
}
