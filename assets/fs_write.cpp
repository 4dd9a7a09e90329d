// Writing through streams: parent folders, "~" backups, the no-replace
// rename of "@" names in the home folder, and whole-file rewrites through a
// temporary file that is renamed into place, with the removal of the
// temporaries that rewrites killed before their commit left behind.
#include "assets/fs.h"

#include "assets/fs_local.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Folders the file layer creates are the player's own.
constexpr mode_t FOLDER_MODE = 0700;
// Mode asked for a new file; the umask takes its bits off.
constexpr mode_t NEW_FILE_MODE = 0666;
// Permission bits a replaced file hands on to its successor.
constexpr mode_t PERMISSION_BITS = 07777;

static bool copy_file(FILE *from, int to_fd);
static int rename_no_replace(const char *from, const char *to);
static int open_temp(const std::string &target, std::string *temp);
static void remove_leftovers(const std::string &target);
static bool is_temp_suffix(const char *suffix);

// Returns 1 on success and 0 on failure, unlike fs_puts and fs_flush, where 0 is success. The
// writing calls go straight to the FILE and do not move s->pos.
int fs_putc(Stream *s, int c) {
    return fputc(c, s->fp) != EOF;
}

int fs_puts(Stream *s, const char *text) {
    return fputs(text, s->fp) < 0 ? -1 : 0;
}

// Zero bytes return 0 without touching data. A full count only means that stdio took the bytes; a
// disk error may show up as late as fs_flush or fs_fcommit.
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

// Hands the buffered bytes to the system but does not force them to disk; fs_fcommit adds the
// fsync.
int fs_flush(Stream *s) {
    return fflush(s->fp) == 0 ? 0 : -1;
}

// Creates each folder in front of a slash, outermost first: "a/b/c.txt" makes "a" and then "a/b",
// never "c.txt". Starting at index 1 skips the root slash, and doubled slashes are passed over.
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
        // The result is ignored because the folder usually exists already; a real failure shows up
        // when the caller opens the file.
        mkdir(prefix, FOLDER_MODE);
    }
}

// Copies the present file to the first free name, "x.~1~", then "x.~2~" and so on, and only then
// opens the original with mode. If the copy cannot be completed or all numbers are taken, the
// result is null and the original is untouched.
FILE *fs_backup_then_open(const std::string &path, const char *mode) {
    if (path.size() > size_t(FS_BACKUP_PATH_MAX))
        return nullptr;
    FILE *old = fs_open_regular(path.c_str(), "rb");
    // Only a file that does not exist may be opened without a backup. One that exists but cannot
    // be read gives null, since opening it for writing could lose its content.
    if (!old)
        return errno == ENOENT ? fs_open_regular(path.c_str(), mode) : nullptr;
    for (int n = 1; n <= FS_BACKUP_NUMBER_MAX; n++) {
        std::string backup = path + ".~" + std::to_string(n) + "~";
        // O_EXCL makes the test for a free number and its claim one step, so an existing backup is
        // never overwritten.
        int fd = open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            break;
        }
        bool ok = copy_file(old, fd);
        // close stands first in the condition so that it runs even after a failed copy, and its
        // own error counts too, as a write may be reported only then.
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

// Both names must resolve into the home folder. Returns 1 when renamed, 0 when a name is refused,
// the target exists or the rename fails.
int fs_rename(const char *from, const char *to) {
    std::string a = fs_resolve_home(from);
    std::string b = fs_resolve_home(to);
    if (a.empty() || b.empty())
        return 0;
    return rename_no_replace(a.c_str(), b.c_str());
}

// Writing goes to a temporary beside the target; the target changes only in fs_fcommit, while
// fs_fclose abandons the rewrite. Keep one rewrite per target open at a time, because starting
// another removes the temporaries of that target.
Stream *fs_fopen_replace(const char *name) {
    std::string target = fs_resolve_home(name);
    if (target.empty())
        return nullptr;
    fs_make_parents(target.c_str());
    // Has to run before open_temp, or it would delete the temporary just created.
    remove_leftovers(target);
    std::string temp;
    int fd = open_temp(target, &temp);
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
        // fs_stream_new has already closed fp, so only the name is left to remove.
        unlink(temp.c_str());
        return nullptr;
    }
    // From here the stream owns the temporary: a set commit_temp is what makes fs_fclose delete it
    // and fs_fcommit accept the stream.
    s->commit_temp = temp;
    s->commit_target = target;
    return s;
}

// Uses up the stream whatever the result, so the caller must not close it afterwards. A stream
// that did not come from fs_fopen_replace is closed and gives 0.
int fs_fcommit(Stream *s) {
    if (!s)
        return 0;
    if (s->commit_temp.empty()) {
        fs_fclose(s);
        return 0;
    }
    // The data is flushed and synced before the rename below, so the target name never moves to
    // content that is known to be incomplete. ferror catches an earlier write that failed even if
    // this flush succeeds.
    bool ok = fflush(s->fp) == 0 && !ferror(s->fp) && fsync(fileno(s->fp)) == 0;
    ok = fclose(s->fp) == 0 && ok;
    // Keeps fs_fclose from closing the same FILE a second time.
    s->fp = nullptr;
    bool committed = ok && rename(s->commit_temp.c_str(), s->commit_target.c_str()) == 0;
    if (committed)
        s->commit_temp.clear();
    fs_fclose(s); // removes the temporary file when it is still there
    return committed;
}

int fs_is_temp_name(const char *path) {
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t tag = strlen(FS_TEMP_TAG);
    size_t n = strlen(base);
    // Demands at least one character before the tag and keeps the pointer below inside the name.
    // With a tag of 4 and a suffix of 6, a 13-character name would have its tag at index 3.
    if (n <= tag + size_t(FS_TEMP_SUFFIX_LEN))
        return 0;
    const char *at = base + n - FS_TEMP_SUFFIX_LEN - tag;
    return memcmp(at, FS_TEMP_TAG, tag) == 0 && is_temp_suffix(at + tag);
}

// Walks the tree with a list of pending folders instead of recursion, so just one directory is
// open at a time. Folders that cannot be opened or whose path is too long are skipped. Returns how
// many files were removed.
int fs_remove_temporaries(const std::string &folder) {
    std::vector<std::string> pending = {folder};
    int removed = 0;
    while (!pending.empty()) {
        std::string dir_path = pending.back();
        pending.pop_back();
        if (dir_path.size() >= size_t(FS_PATH_SIZE))
            continue;
        DIR *dir = opendir(dir_path.c_str());
        if (!dir)
            continue;
        if (dir_path.back() != '/')
            dir_path += '/';
        while (struct dirent *ent = readdir(dir)) {
            if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, ".."))
                continue;
            std::string path = dir_path + ent->d_name;
            struct stat st;
            // lstat does not follow symbolic links, so the walk neither leaves the tree nor loops
            // through one, and a link is never deleted.
            if (lstat(path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                pending.push_back(path);
            else if (S_ISREG(st.st_mode) && fs_is_temp_name(ent->d_name) &&
                     unlink(path.c_str()) == 0)
                removed++;
        }
        closedir(dir);
    }
    return removed;
}

// Creates a new temporary beside target, named after it, with the permission
// bits of an existing target (else those the umask leaves of a new file).
// The descriptor, or -1 with nothing created.
static int open_temp(const std::string &target, std::string *temp) {
    static const char digits[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    struct stat old;
    // Remembered because the rename puts a new file in the target's place, which would otherwise
    // lose the old permissions.
    bool keep_mode = stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    uint64_t x = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 uint64_t(uintptr_t(temp));
    for (int attempt = 0; attempt < FS_TEMP_TRIES; attempt++) {
        std::string name = target + FS_TEMP_TAG;
        for (int i = 0; i < FS_TEMP_SUFFIX_LEN; i++) {
            // splitmix64 steps: names differ between attempts and processes.
            x += 0x9E3779B97F4A7C15ull;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z ^= z >> 31;
            // sizeof counts the terminator, so the divisor is 62: a remainder of 0 gives "a", 61
            // gives "9".
            name += digits[z % (sizeof digits - 1)];
        }
        int fd =
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, NEW_FILE_MODE);
        if (fd < 0) {
            // Only a taken name is worth another try; x carries on from where it stands, so the
            // next name differs. Any other error would meet the next name as well.
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (keep_mode)
            fchmod(fd, old.st_mode & PERMISSION_BITS);
        *temp = name;
        return fd;
    }
    return -1;
}

// Removes the temporaries of earlier rewrites of target that never committed.
static void remove_leftovers(const std::string &target) {
    // Splits after the last slash: "cfg/a.txt" gives the folder "cfg/" and the name "a.txt".
    // Without a slash the current folder is searched for the whole name.
    size_t slash = target.rfind('/');
    std::string dir_path = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    std::string prefix = target.substr(slash == std::string::npos ? 0 : slash + 1) + FS_TEMP_TAG;
    DIR *dir = opendir(dir_path.c_str());
    if (!dir)
        return;
    while (struct dirent *ent = readdir(dir)) {
        // Prefix, exact length and suffix must all match, so temporaries of other targets and
        // files that merely begin alike are kept.
        if (strncmp(ent->d_name, prefix.c_str(), prefix.size()) != 0 ||
            strlen(ent->d_name) != prefix.size() + size_t(FS_TEMP_SUFFIX_LEN) ||
            !is_temp_suffix(ent->d_name + prefix.size()))
            continue;
        std::string path = dir_path + ent->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            unlink(path.c_str());
    }
    closedir(dir);
}

// 1 when suffix is exactly FS_TEMP_SUFFIX_LEN ASCII letters or digits.
static bool is_temp_suffix(const char *suffix) {
    // A suffix that is too short fails at its terminator, so nothing behind it is read. The ranges
    // are spelled out to stay independent of the locale.
    for (int i = 0; i < FS_TEMP_SUFFIX_LEN; i++) {
        unsigned char c = (unsigned char)suffix[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return suffix[FS_TEMP_SUFFIX_LEN] == 0;
}

// Copies from the current position of from up to its end. The caller closes both files and removes
// a partial copy when this returns false.
static bool copy_file(FILE *from, int to_fd) {
    std::vector<char> block(FS_BACKUP_BLOCK);
    for (;;) {
        size_t n = fread(block.data(), 1, block.size(), from);
        if (n == 0)
            return !ferror(from);
        size_t done = 0;
        while (done < n) {
            // write may take only part of a block: if 600 of 1000 bytes go out, the next round
            // offers the other 400 from offset 600. A call interrupted by a signal is repeated.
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
    // These errors can mean that the call or its flag is not supported here. Others, such as an
    // existing target, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return 0;
    // link fails when the target exists, so this path keeps the no-replace rule too. For a moment
    // the file has both names.
    if (link(from, to) != 0)
        return 0;
    if (unlink(from) != 0) {
        // Takes the new name back, so that a failed rename leaves the file under its old name
        // only.
        unlink(to);
        return 0;
    }
    return 1;
}
