// Writing through streams: parent folders, "~" backups, the no-replace
// rename of "@" names in the home folder, and whole-file rewrites through a
// temporary file that is renamed into place.
#include "assets/fs.h"

#include "assets/fs_local.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Folders the file layer creates are the player's own.
constexpr mode_t FOLDER_MODE = 0700;

static bool copy_file(FILE *from, int to_fd);
static int rename_no_replace(const char *from, const char *to);

int fs_putc(Stream *s, int c) {
    return fputc(c, s->fp) != EOF;
}

int fs_puts(Stream *s, const char *text) {
    return fputs(text, s->fp) < 0 ? -1 : 0;
}

size_t fs_write(Stream *s, const void *data, size_t n) {
    return n ? fwrite(data, 1, n, s->fp) : 0;
}

int fs_printf(Stream *s, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = vfprintf(s->fp, format, args);
    va_end(args);
    return n < 0 ? -1 : n;
}

int fs_flush(Stream *s) {
    return fflush(s->fp) == 0 ? 0 : -1;
}

void fs_make_parents(const char *path) {
    size_t n = strlen(path);
    if (n >= size_t(FS_PATH_SIZE))
        return;
    char prefix[FS_PATH_SIZE];
    for (size_t i = 1; i < n; i++) {
        if (path[i] != '/' || path[i - 1] == '/')
            continue;
        memcpy(prefix, path, i);
        prefix[i] = 0;
        mkdir(prefix, FOLDER_MODE);
    }
}

FILE *fs_backup_then_open(const std::string &path, const char *mode) {
    if (path.size() > size_t(FS_BACKUP_PATH_MAX))
        return nullptr;
    FILE *old = fs_open_regular(path.c_str(), "rb");
    if (!old)
        return errno == ENOENT ? fs_open_regular(path.c_str(), mode) : nullptr;
    for (int n = 1; n <= FS_BACKUP_NUMBER_MAX; n++) {
        std::string backup = path + ".~" + std::to_string(n) + "~";
        int fd = open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        bool ok = copy_file(old, fd);
        ok = close(fd) == 0 && ok;
        fclose(old);
        if (!ok) {
            unlink(backup.c_str());
            return nullptr;
        }
        return fs_open_regular(path.c_str(), mode);
    }
    fclose(old);
    return nullptr;
}

int fs_rename(const char *from, const char *to) {
    std::string a = fs_resolve_home(from);
    std::string b = fs_resolve_home(to);
    if (a.empty() || b.empty())
        return 0;
    return rename_no_replace(a.c_str(), b.c_str());
}

Stream *fs_fopen_replace(const char *name) {
    std::string target = fs_resolve_home(name);
    if (target.empty())
        return nullptr;
    fs_make_parents(target.c_str());
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE *fp = fdopen(fd, "w");
    if (!fp) {
        close(fd);
        unlink(temp.c_str());
        return nullptr;
    }
    Stream *s = fs_stream_new(fp, 0, FS_SIZE_UNBOUNDED);
    if (!s) {
        unlink(temp.c_str());
        return nullptr;
    }
    s->commit_temp = temp;
    s->commit_target = target;
    return s;
}

int fs_fcommit(Stream *s) {
    if (!s)
        return 0;
    if (s->commit_temp.empty()) {
        fs_fclose(s);
        return 0;
    }
    bool ok = fflush(s->fp) == 0 && !ferror(s->fp) && fsync(fileno(s->fp)) == 0;
    ok = fclose(s->fp) == 0 && ok;
    s->fp = nullptr;
    bool committed = ok && rename(s->commit_temp.c_str(), s->commit_target.c_str()) == 0;
    if (committed)
        s->commit_temp.clear();
    fs_fclose(s); // removes the temporary file when it is still there
    return committed;
}

static bool copy_file(FILE *from, int to_fd) {
    std::vector<char> block(FS_BACKUP_BLOCK);
    for (;;) {
        size_t n = fread(block.data(), 1, block.size(), from);
        if (n == 0)
            return !ferror(from);
        size_t done = 0;
        while (done < n) {
            ssize_t w = write(to_fd, block.data() + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += size_t(w);
        }
    }
}

// Renames without ever replacing an existing target; falls back to a hard
// link and unlink on file systems without the no-replace flag.
static int rename_no_replace(const char *from, const char *to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return 0;
    if (link(from, to) != 0)
        return 0;
    if (unlink(from) != 0) {
        unlink(to);
        return 0;
    }
    return 1;
}
