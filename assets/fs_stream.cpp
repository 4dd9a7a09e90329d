// Streams: opening "@" names through the search directories and the index,
// plain paths with the ".gz" retry, and reading with one byte of push-back,
// bounded by an archive member's size. A stream has a single owner.
#include "assets/fs.h"

#include "assets/fs_local.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// Stand-in buffer for a memory stream over no bytes (fmemopen needs one).
static char empty_bytes[1];

static Stream *open_path(const std::string &path, const char *mode);
static Stream *open_member(const FsIndexHit &hit);

// A plain path goes to open_path as given. An "@" name is tried in the search directories in order
// and the first success wins; when none opens it, a reading mode may still find it in the index as
// an archive member. Null when nothing opens.
Stream *fs_fopen(const char *name, const char *mode) {
    if (!name || !mode)
        return nullptr;
    fs_build_index();
    if (name[0] != '@')
        return open_path(name, mode);
    const char *rest = name + 1;
    if (!fs_name_is_safe(rest))
        return nullptr;
    for (int i = 0; const char *dir = fs_search_dir(i); i++) {
        // No separator is added, so a search directory has to carry its own final slash: "data/"
        // with "@a.txt" gives "data/a.txt".
        std::string path = std::string(dir) + rest;
        if (path.size() >= size_t(FS_NAME_PATH_SIZE))
            continue;
        // open_path makes its ".gz" retry before returning, so a.txt.gz in an earlier directory
        // wins over a plain a.txt in a later one.
        if (Stream *s = open_path(path, mode))
            return s;
    }
    FsIndexHit hit;
    if (!fs_mode_read_only(mode) || !fs_index_find(rest, &hit))
        return nullptr;
    return open_member(hit);
}

// fmemopen reads the caller's bytes in place, so data must stay alive and unchanged until the
// stream is closed.
Stream *fs_open_memory(const void *data, size_t n, int gzip) {
    void *bytes = n ? const_cast<void *>(data) : empty_bytes;
    FILE *fp = fmemopen(bytes, n ? n : 1, "r");
    if (!fp)
        return nullptr;
    Stream *s = fs_stream_new(fp, 0, int64_t(n));
    if (!s)
        return nullptr;
    if (gzip && !fs_gz_start(s)) {
        fs_fclose(s);
        return nullptr;
    }
    return s;
}

// Also the way to abandon a rewrite: while commit_temp is still set, the temporary is deleted and
// the target keeps its old content. The result of fclose is dropped, so a writer that must know of
// a late failure calls fs_flush or fs_fcommit first.
void fs_fclose(Stream *s) {
    if (!s)
        return;
    if (s->gz)
        fs_gz_free(s);
    if (s->fp)
        fclose(s->fp);
    if (!s->commit_temp.empty())
        unlink(s->commit_temp.c_str());
    delete s;
}

int fs_getc(Stream *s) {
    // The held byte was counted in pos when it was first read, so pos stays as it is here.
    if (s->pushback >= 0) {
        int c = s->pushback;
        s->pushback = -1;
        return c;
    }
    if (s->gz) {
        if (!fs_gz_fill(s))
            return -1;
        s->pos++;
        return *s->gz->out_read++;
    }
    if (s->pos >= s->size)
        return -1;
    int c = getc_unlocked(s->fp); // a stream has a single owner
    if (c == EOF) {
        if (ferror(s->fp))
            s->error = 1;
        return -1;
    }
    s->pos++;
    return c;
}

// Reads a byte and holds it for the next fs_getc or fs_read, so repeated peeks give the same byte.
// At the end nothing is held and the result is -1.
int fs_peekc(Stream *s) {
    int c = fs_getc(s);
    if (c >= 0)
        s->pushback = c;
    return c;
}

// Keeps the newline and always terminates buf when n > 0. With n = 4, "abcdef" gives "abc" and the
// next call goes on at "d". Null means that the end or an error came before any byte; n = 1 gives
// an empty string without reading.
char *fs_gets(Stream *s, char *buf, int n) {
    if (n <= 0)
        return nullptr;
    int i = 0;
    int c = 0;
    while (i < n - 1) {
        c = fs_getc(s);
        if (c < 0)
            break;
        buf[i++] = char(c);
        if (c == '\n')
            break;
    }
    buf[i] = 0;
    if (i == 0 && c < 0)
        return nullptr;
    return buf;
}

size_t fs_read(Stream *s, void *buf, size_t n) {
    unsigned char *out = static_cast<unsigned char *>(buf);
    size_t got = 0;
    if (n == 0)
        return 0;
    if (s->pushback >= 0) {
        out[got++] = (unsigned char)s->pushback;
        s->pushback = -1;
    }
    if (s->gz) {
        FsGzip *g = s->gz;
        while (got < n && fs_gz_fill(s)) {
            // Takes what is already unpacked, at most what is still wanted: for n = 10 with 4
            // bytes ready, it copies 4, refills and goes on with the other 6.
            size_t k = std::min(size_t(g->zs.next_out - g->out_read), n - got);
            memcpy(out + got, g->out_read, k);
            g->out_read += k;
            got += k;
            s->pos += int64_t(k);
        }
        return got;
    }
    // The bound keeps a read inside its archive member. With size 100 and a peek at position 90,
    // pos is 91: the held byte plus min(9, 19) more make 10 bytes for a request of 20.
    int64_t left = s->size - s->pos;
    size_t want = left <= 0 ? 0 : size_t(std::min<uint64_t>(uint64_t(left), n - got));
    if (want) {
        size_t k = fread(out + got, 1, want, s->fp);
        if (k < want && ferror(s->fp))
            s->error = 1;
        got += k;
        s->pos += int64_t(k);
    }
    return got;
}

// Returns 1 on success, or 0 with pos and the held byte unchanged. Gzip streams are refused, and
// so is a position equal to size. The error mark is not cleared.
int fs_seek(Stream *s, int64_t position) {
    if (s->gz || position < 0 || position >= s->size)
        return 0;
    if (position > INT64_MAX - s->base || fseeko(s->fp, off_t(s->base + position), SEEK_SET) != 0)
        return 0;
    // A byte held from the old position would otherwise be handed out first at the new one.
    s->pushback = -1;
    s->pos = position;
    return 1;
}

int fs_error(Stream *s) {
    return s->error;
}

int fs_mode_read_only(const char *mode) {
    return strchr(mode, 'r') && !strchr(mode, '+');
}

// The first letter picks the access and "+" widens it; other letters, apart from "x", have no
// effect. Null on failure, with errno left for the caller: fs_backup_then_open tells ENOENT from
// the rest.
FILE *fs_open_regular(const char *path, const char *mode) {
    const char *m = mode;
    bool plus = strchr(m, '+') != nullptr;
    // Without O_NONBLOCK, opening a FIFO could wait for its other end before the type check below
    // is reached. The flag is taken off again once the file is known to be regular.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const char *base_mode;
    switch (m[0]) {
    case 'r':
        flags |= plus ? O_RDWR : O_RDONLY;
        base_mode = plus ? "r+" : "r";
        break;
    case 'w':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT;
        base_mode = plus ? "w+" : "w";
        break;
    case 'a':
        flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        base_mode = plus ? "a+" : "a";
        break;
    default:
        errno = EINVAL;
        return nullptr;
    }
    if (strchr(m, 'x'))
        flags |= O_EXCL;
    int fd = open(path, flags, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EINVAL;
        return nullptr;
    }
    // Truncation waits until the file is known to be a regular file.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        (m[0] == 'w' && ftruncate(fd, 0) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, base_mode);
    if (!fp)
        close(fd);
    return fp;
}

// Takes over fp even on failure, when it closes it, so callers must not close it again. It does
// not seek: fp must already stand at base. Positions count from there, so with base 5000 position
// 20 is file byte 5020.
Stream *fs_stream_new(FILE *fp, int64_t base, int64_t size) {
    Stream *s = new (std::nothrow) Stream{};
    if (!s) {
        fclose(fp);
        return nullptr;
    }
    s->fp = fp;
    s->base = base;
    s->size = size;
    s->pos = 0;
    s->pushback = -1;
    s->error = 0;
    s->gz = nullptr;
    return s;
}

// A leading "~" asks for a numbered backup first and is stripped before the mode reaches
// fopen-style parsing. Every mode that is not read-only, "r+" included, first creates the parent
// folders.
static Stream *open_path(const std::string &path, const char *mode) {
    bool read_only = fs_mode_read_only(mode);
    bool backup = mode[0] == '~';
    const char *m = backup ? mode + 1 : mode;
    if (!read_only && path.size() < size_t(FS_PATH_SIZE))
        fs_make_parents(path.c_str());
    FILE *fp = backup ? fs_backup_then_open(path, m) : fs_open_regular(path.c_str(), m);
    if (fp)
        return fs_stream_new(fp, 0, FS_SIZE_UNBOUNDED);
    // The 3 is the length of ".gz": the longer name must still fit the path limit with its
    // terminator. Only reading modes get this retry.
    if (!read_only || path.size() + 3 >= size_t(FS_PATH_SIZE))
        return nullptr;
    fp = fs_open_regular((path + ".gz").c_str(), m);
    if (!fp)
        return nullptr;
    Stream *s = fs_stream_new(fp, 0, FS_SIZE_UNBOUNDED);
    if (s && !fs_gz_start(s)) {
        fs_fclose(s);
        return nullptr;
    }
    return s;
}

static Stream *open_member(const FsIndexHit &hit) {
    FILE *fp = fs_open_regular(hit.container.c_str(), "rb");
    if (!fp)
        return nullptr;
    // The seek comes first because fs_stream_new takes the current position as the start of the
    // member.
    if (fseeko(fp, off_t(hit.offset), SEEK_SET) != 0) {
        fclose(fp);
        return nullptr;
    }
    Stream *s = fs_stream_new(fp, hit.offset, hit.size);
    if (s && hit.gzip && !fs_gz_start(s)) {
        fs_fclose(s);
        return nullptr;
    }
    return s;
}
