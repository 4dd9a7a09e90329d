// gzip data inside a stream: the header is parsed here (every skip bounded
// by the bytes actually read), the deflate data is inflated raw by zlib into
// a small output window. Data that is corrupt or cut short ends the stream and
// marks it in error; so does a trailer that disagrees with the inflated bytes
// (those bytes have been delivered by then).
#include "assets/fs.h"

#include "assets/fs_local.h"

#include <algorithm>
#include <cstring>
#include <new>

enum GzFlag : unsigned {
    GZ_FHCRC = 2,
    GZ_FEXTRA = 4,
    GZ_FNAME = 8,
    GZ_FCOMMENT = 16,
    GZ_RESERVED = 0xE0,
};

// Magic, method, flags, time, extra flags and system.
constexpr size_t GZ_FIXED_HEADER = 10;

static bool skip_text(const unsigned char *in, size_t n, size_t *p);
static void inflate_more(Stream *s);
static void check_trailer(Stream *s);

int fs_gz_start(Stream *s) {
    FsGzip *g = new (std::nothrow) FsGzip;
    if (!g)
        return 0;
    memset(&g->zs, 0, sizeof g->zs);
    g->gz_size = s->size;
    g->gz_used = 0;
    g->gz_end = 0;
    g->crc = uint32_t(crc32(0, nullptr, 0));
    g->length = 0;
    g->out_read = g->out_buf;
    s->size = FS_SIZE_UNBOUNDED;
    size_t want = size_t(std::min<int64_t>(g->gz_size, FS_GZ_IN_SIZE));
    size_t n = want ? fread(g->in_buf, 1, want, s->fp) : 0;
    g->gz_used = int64_t(n);
    const unsigned char *in = g->in_buf;
    size_t p = GZ_FIXED_HEADER;
    bool ok = n >= GZ_FIXED_HEADER && in[0] == 0x1F && in[1] == 0x8B && in[2] == 8 &&
              !(in[3] & GZ_RESERVED);
    unsigned flags = ok ? in[3] : 0;
    if (ok && (flags & GZ_FEXTRA)) {
        ok = n - p >= 2;
        if (ok) {
            size_t len = size_t(in[p]) | size_t(in[p + 1]) << 8;
            p += 2;
            ok = n - p >= len;
            p += ok ? len : 0;
        }
    }
    if (ok && (flags & GZ_FNAME))
        ok = skip_text(in, n, &p);
    if (ok && (flags & GZ_FCOMMENT))
        ok = skip_text(in, n, &p);
    if (ok && (flags & GZ_FHCRC)) {
        ok = n - p >= 2;
        p += 2;
    }
    if (ok) {
        g->zs.next_in = g->in_buf + p;
        g->zs.avail_in = uInt(n - p);
        ok = inflateInit2(&g->zs, -15) == Z_OK;
    }
    if (!ok) {
        delete g;
        return 0;
    }
    g->zs.next_out = g->out_buf;
    g->zs.avail_out = FS_GZ_OUT_SIZE;
    s->gz = g;
    return 1;
}

int fs_gz_fill(Stream *s) {
    FsGzip *g = s->gz;
    for (;;) {
        if (g->out_read < g->zs.next_out)
            return 1;
        if (g->gz_end)
            return 0;
        if (g->zs.avail_out == 0) {
            g->zs.next_out = g->out_buf;
            g->zs.avail_out = FS_GZ_OUT_SIZE;
            g->out_read = g->out_buf;
        }
        inflate_more(s);
    }
}

void fs_gz_free(Stream *s) {
    inflateEnd(&s->gz->zs);
    delete s->gz;
    s->gz = nullptr;
}

// Skips a NUL-terminated header text; false when no NUL is among the n bytes.
static bool skip_text(const unsigned char *in, size_t n, size_t *p) {
    if (*p >= n)
        return false;
    const void *nul = memchr(in + *p, 0, n - *p);
    if (!nul)
        return false;
    *p = size_t(static_cast<const unsigned char *>(nul) - in) + 1;
    return true;
}

// Inflates until the output window is full or the stream ends; refills the
// compressed input in blocks, never past the compressed size.
static void inflate_more(Stream *s) {
    FsGzip *g = s->gz;
    while (g->zs.avail_out > 0 && !g->gz_end) {
        if (g->zs.avail_in == 0) {
            int64_t left = g->gz_size - g->gz_used;
            size_t want = size_t(std::min<int64_t>(left, FS_GZ_IN_SIZE));
            size_t got = want ? fread(g->in_buf, 1, want, s->fp) : 0;
            g->gz_used += int64_t(got);
            g->zs.next_in = g->in_buf;
            g->zs.avail_in = uInt(got);
            if (got == 0) {
                // Cut short: the deflate data ends before its last block.
                s->error = 1;
                g->gz_end = 1;
                return;
            }
        }
        unsigned char *out_before = g->zs.next_out;
        int r = inflate(&g->zs, Z_NO_FLUSH);
        uInt made = uInt(g->zs.next_out - out_before);
        g->crc = uint32_t(crc32(g->crc, out_before, made));
        g->length += made;
        if (r == Z_STREAM_END) {
            g->gz_end = 1;
            check_trailer(s);
        } else if (r != Z_OK && !(r == Z_BUF_ERROR && g->zs.avail_in == 0)) {
            s->error = 1;
            g->gz_end = 1;
        }
    }
}

// The 8 trailer bytes (CRC-32, length) follow the deflate data; missing or
// different values mark the stream in error.
static void check_trailer(Stream *s) {
    FsGzip *g = s->gz;
    unsigned char t[8];
    size_t have = std::min<size_t>(g->zs.avail_in, sizeof t);
    memcpy(t, g->zs.next_in, have);
    g->zs.next_in += have;
    g->zs.avail_in -= uInt(have);
    if (have < sizeof t) {
        int64_t left = g->gz_size - g->gz_used;
        size_t want = size_t(std::min<int64_t>(left, int64_t(sizeof t - have)));
        size_t got = want ? fread(t + have, 1, want, s->fp) : 0;
        g->gz_used += int64_t(got);
        have += got;
    }
    uint32_t crc =
        uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
    uint32_t len =
        uint32_t(t[4]) | uint32_t(t[5]) << 8 | uint32_t(t[6]) << 16 | uint32_t(t[7]) << 24;
    if (have < sizeof t || crc != g->crc || len != g->length)
        s->error = 1;
}
