// Search directories (home folder, then QV_HOME or the executable's folder),
// the file index of loose files and archive members with its name list, the
// start-up (home folder, unfinished saves, game-data check) and the file
// layer's one path check.
// The directories and the index are built once and kept for the run.
#include "assets/fs.h"

#include "assets/fs_local.h"
#include "assets/ripemd.h"
#include "kobl/kobl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

// Room for a system folder path from kobl.
constexpr size_t SYS_PATH_SIZE = 4096;

// One row of the index, the same shape for both sources. A loose file has itself as container,
// offset 0 and its stat size; an archive member shares its archive's container number and has the
// offset and size from the archive header. A lower priority number wins among equal names.
struct IndexEntry {
    int32_t container; // into fs_state.containers
    std::string name;
    int64_t offset;
    int64_t size;
    int32_t priority;
};

static struct {
    // Set on entry to build_dirs, so a missing home folder or executable path is not looked up
    // again until fs_reset.
    bool dirs_built;
    bool has_home;
    // Entry 0 is the home folder only while has_home is true; without a home it is the QV_HOME or
    // executable folder, or the list is empty. Check has_home before using dirs[0] as home.
    std::vector<std::string> dirs;
    bool index_built;
    std::vector<std::string> containers;
    std::vector<IndexEntry> index;
    // The pointers borrow the strings inside index, so index must not grow, shrink or be sorted
    // once this list is filled.
    std::vector<const char *> names; // distinct names, null-terminated
} fs_state;

static void build_dirs();
static void add_folder(int32_t dir_index, const std::string &folder,
                       std::set<std::pair<dev_t, ino_t>> *seen);
static int32_t add_container(const std::string &path);
static void add_archive(const IndexEntry &archive, int32_t priority);
static bool index_before(const IndexEntry &a, const IndexEntry &b);
static bool ends_with(const std::string &text, const char *tail);
static int fold(unsigned char c);
static int equal_ignoring_case(const char *a, const char *b, size_t n);
static int marker_matches(const std::string &path);

// Refuses null, empty and absolute names and any name with a ".." component. Both slash kinds
// separate components, so "a\..\b" is refused like "a/../b", while "a..b" and "..." pass because
// only a component of exactly two dots counts.
int fs_name_is_safe(const char *name) {
    if (!name || !name[0] || name[0] == '/' || name[0] == '\\')
        return 0;
    const char *part = name;
    for (const char *p = name;; p++) {
        if (*p == '/' || *p == '\\' || *p == 0) {
            if (p - part == 2 && part[0] == '.' && part[1] == '.')
                return 0;
            if (*p == 0)
                return 1;
            part = p + 1;
        }
    }
}

const char *fs_search_dir(int index) {
    build_dirs();
    if (index < 0 || size_t(index) >= fs_state.dirs.size())
        return nullptr;
    return fs_state.dirs[size_t(index)].c_str();
}

int fs_search_dir_count() {
    build_dirs();
    return int(fs_state.dirs.size());
}

int fs_has_home() {
    build_dirs();
    return fs_state.has_home;
}

// The chain stops at the first failure and keeps its errno value. Creating a file in a folder
// takes both write and search permission, hence W_OK with X_OK.
int fs_home_writable(int *error) {
    build_dirs();
    int e = 0;
    struct stat st;
    if (!fs_state.has_home)
        e = ENOENT;
    else if (stat(fs_state.dirs[0].c_str(), &st) != 0)
        e = errno;
    else if (!S_ISDIR(st.st_mode))
        e = ENOTDIR;
    else if (access(fs_state.dirs[0].c_str(), W_OK | X_OK) != 0)
        e = errno;
    if (error)
        *error = e;
    return e == 0;
}

// Turns backslashes into slashes and collapses runs of them, also across the seam: "/a/" and "/b"
// give "/a/b". No separator is inserted, so "a" and "b" give "ab"; a caller that needs one has to
// pass it.
std::string fs_join_path(const char *a, const char *b) {
    if (!a || !b)
        return std::string();
    std::string out;
    for (const char *part : {a, b}) {
        for (const char *p = part; *p; p++) {
            char c = *p == '\\' ? '/' : *p;
            if (c == '/' && !out.empty() && out.back() == '/')
                continue;
            out += c;
        }
    }
    return out;
}

int fs_build_index() {
    if (fs_state.index_built)
        return 1;
    fs_state.index_built = true;
    build_dirs();
    fs_state.index.clear();
    fs_state.containers.clear();
    for (size_t i = 0; i < fs_state.dirs.size(); i++) {
        std::set<std::pair<dev_t, ino_t>> seen;
        std::string folder = fs_state.dirs[i];
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        add_folder(int32_t(i), folder, &seen);
    }
    // readdir returns names in no fixed order; sorting before the archives are numbered makes
    // their priorities the same on each run.
    std::stable_sort(fs_state.index.begin(), fs_state.index.end(), index_before);
    // Archives are scanned in name order: an archive whose own name sorts
    // earlier gets the lower priority number and wins among equal names.
    std::vector<IndexEntry> loose = fs_state.index;
    // Archive numbers start behind the directory numbers, so a loose file beats an archive member
    // of the same name. With two directories, loose files have 0 or 1 and the archives get 2, 3
    // and so on.
    int32_t number = int32_t(fs_state.dirs.size());
    // The loop walks a copy because add_archive appends to the index, which may move its entries.
    // It also means that a ".saf" member inside an archive is not opened as an archive itself.
    for (const IndexEntry &e : loose) {
        if (e.name.size() > 4 && ends_with(e.name, ".saf"))
            add_archive(e, number++);
    }
    std::stable_sort(fs_state.index.begin(), fs_state.index.end(), index_before);
    fs_state.names.clear();
    for (const IndexEntry &e : fs_state.index) {
        // Equal names are neighbours after the sort, so comparing with the last one kept is
        // enough. The pointers are taken only now because sorting moves the strings.
        if (fs_state.names.empty() || strcmp(fs_state.names.back(), e.name.c_str()) != 0)
            fs_state.names.push_back(e.name.c_str());
    }
    fs_state.names.push_back(nullptr);
    return 1;
}

const char *const *fs_list() {
    fs_build_index();
    return fs_state.names.data();
}

// The order is by bytes, so spelling comes before priority: for "readme", an entry "README" is met
// before "readme" even if its priority number is higher. With equal spelling the plain file
// precedes its ".gz" form, as a prefix sorts first.
int fs_index_find(const char *rest, FsIndexHit *hit) {
    fs_build_index();
    size_t n = strlen(rest);
    for (const IndexEntry &e : fs_state.index) {
        int gzip = 0;
        if (e.name.size() == n + 3 && equal_ignoring_case(e.name.c_str() + n, ".gz", 3))
            gzip = 1;
        else if (e.name.size() != n)
            continue;
        // For a ".gz" entry this compares only the part before the suffix, which was matched
        // above.
        if (!equal_ignoring_case(e.name.c_str(), rest, n))
            continue;
        hit->container = fs_state.containers[size_t(e.container)];
        hit->offset = e.offset;
        hit->size = e.size;
        hit->gzip = gzip;
        return 1;
    }
    return 0;
}

std::string fs_resolve_home(const char *name) {
    if (!name)
        return std::string();
    std::string path;
    if (name[0] == '@') {
        // fs_has_home also builds the directories, so it has to run before dirs[0] is read.
        if (!fs_name_is_safe(name + 1) || !fs_has_home())
            return std::string();
        path = fs_state.dirs[0] + (name + 1);
    } else {
        path = name;
    }
    if (path.empty() || path.size() >= size_t(FS_NAME_PATH_SIZE))
        return std::string();
    return path;
}

int fs_open_home_folder() {
    if (!fs_has_home()) {
        kobl_log("Can't open the home folder: there is none\n");
        return 0;
    }
    std::string home = fs_state.dirs[0];
    // Done before the closing slashes are cut: only with a slash at its end does the path have the
    // home folder itself among its parents.
    if (home.size() < size_t(FS_PATH_SIZE))
        fs_make_parents(home.c_str());
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return kobl_sys_open_folder(home.c_str());
}

int fs_startup() {
    build_dirs();
    if (fs_state.has_home) {
        const std::string &home = fs_state.dirs[0];
        if (home.size() < size_t(FS_PATH_SIZE))
            fs_make_parents(home.c_str());
        std::string handover = "KOBL_LOGFILE=" + home + FS_LOG_NAME;
        if (handover.size() < size_t(FS_PATH_SIZE))
            kobl_log("%s", handover.c_str());
        int removed = fs_remove_temporaries(home);
        if (removed > 0)
            kobl_log("Removed %d unfinished saves from '%s'\n", removed, home.c_str());
    }
    // Directories are tried in search order and the first matching marker ends the search; a path
    // that is too long rules out only its own directory.
    for (const std::string &dir : fs_state.dirs) {
        std::string path = dir + FS_MARKER_NAME;
        if (path.size() >= size_t(FS_PATH_SIZE))
            continue;
        if (marker_matches(path)) {
            kobl_log("Game data found in '%s'\n", dir.c_str());
            return 1;
        }
    }
    return 0;
}

// Pointers handed out by fs_search_dir and fs_list are invalid after this. The next query rebuilds
// everything and reads QV_HOME again.
void fs_reset() {
    fs_state.dirs_built = false;
    fs_state.has_home = false;
    fs_state.dirs.clear();
    fs_state.index_built = false;
    fs_state.index.clear();
    fs_state.containers.clear();
    fs_state.names.clear();
}

static void build_dirs() {
    if (fs_state.dirs_built)
        return;
    fs_state.dirs_built = true;
    char buf[SYS_PATH_SIZE];
    if (kobl_sys_data_folder(buf, sizeof buf)) {
        fs_state.dirs.push_back(fs_join_path(buf, FS_HOME_SUBFOLDER));
        fs_state.has_home = true;
    }
    // An empty QV_HOME would make the root folder the game data; it counts as unset.
    const char *qv_home = getenv("QV_HOME");
    if (qv_home && qv_home[0]) {
        // Joining with "/" leaves exactly one slash at the end: "/opt/qv" and "/opt/qv/" both
        // become "/opt/qv/". Names are later appended to it directly.
        fs_state.dirs.push_back(fs_join_path(qv_home, "/"));
    } else if (kobl_sys_exe_path(buf, sizeof buf)) {
        char *slash = strrchr(buf, '/');
        if (slash) {
            // Cuts behind the last slash, so "/opt/qv/game" becomes "/opt/qv/".
            slash[1] = 0;
            fs_state.dirs.push_back(fs_join_path(buf, "/"));
        }
    }
}

// Adds the regular files below folder, recursively. Each folder is entered
// once per search directory, so symbolic links cannot make the walk loop.
static void add_folder(int32_t dir_index, const std::string &folder,
                       std::set<std::pair<dev_t, ino_t>> *seen) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    // Device and inode identify a folder whatever path led to it, and it is recorded before its
    // contents are read, so a link back to a parent stops here.
    if (!seen->insert({st.st_dev, st.st_ino}).second)
        return;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return;
    const std::string &prefix = fs_state.dirs[size_t(dir_index)];
    // Subfolders are collected and walked after closedir, so only one directory handle is open at
    // a time however deep the tree is.
    std::vector<std::string> subfolders;
    while (struct dirent *ent = readdir(dir)) {
        if (!strcmp(ent->d_name, ".") || !strcmp(ent->d_name, ".."))
            continue;
        std::string path = folder + (folder.back() == '/' ? "" : "/") + ent->d_name;
        // stat follows symbolic links: a link to a file is indexed like a file, and a dangling
        // link is skipped.
        if (stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(path);
            continue;
        }
        if (!S_ISREG(st.st_mode) || path.size() < prefix.size() ||
            path.compare(0, prefix.size(), prefix) != 0 || fs_is_temp_name(ent->d_name))
            continue;
        IndexEntry e;
        e.container = add_container(path);
        // The stored name is relative to the search directory: "/opt/qv/maps/a.txt" below
        // "/opt/qv/" becomes "maps/a.txt".
        e.name = path.substr(prefix.size());
        e.offset = 0;
        e.size = int64_t(st.st_size);
        e.priority = dir_index;
        fs_state.index.push_back(std::move(e));
    }
    closedir(dir);
    for (const std::string &sub : subfolders)
        add_folder(dir_index, sub, seen);
}

static int32_t add_container(const std::string &path) {
    fs_state.containers.push_back(path);
    return int32_t(fs_state.containers.size() - 1);
}

static void add_archive(const IndexEntry &archive, int32_t priority) {
    const std::string path = fs_state.containers[size_t(archive.container)];
    FILE *fp = fs_open_regular(path.c_str(), "rb");
    if (!fp)
        return;
    struct stat st;
    std::vector<FsArchiveMember> members;
    if (fstat(fileno(fp), &st) == 0)
        fs_archive_read_header(fp, int64_t(st.st_size), &members);
    fclose(fp);
    for (FsArchiveMember &m : members) {
        // Member names come from the archive's own data, so they pass the same path check; a
        // refused member is dropped and the others stay.
        if (!fs_name_is_safe(m.name.c_str()))
            continue;
        IndexEntry e;
        e.container = archive.container;
        e.name = std::move(m.name);
        e.offset = m.offset;
        e.size = m.size;
        e.priority = priority;
        fs_state.index.push_back(std::move(e));
    }
}

static bool index_before(const IndexEntry &a, const IndexEntry &b) {
    int c = a.name.compare(b.name);
    if (c != 0)
        return c < 0;
    return a.priority < b.priority;
}

static bool ends_with(const std::string &text, const char *tail) {
    size_t n = strlen(tail);
    // The size test must come first, or the unsigned subtraction would wrap for a text shorter
    // than the tail.
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
static int fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

// Both texts must have at least n bytes; fs_index_find ensures this by comparing lengths first.
static int equal_ignoring_case(const char *a, const char *b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        if (fold((unsigned char)a[i]) != fold((unsigned char)b[i]))
            return 0;
    }
    return 1;
}

// Only the first FS_MARKER_DIGEST_BYTES bytes are hashed, so whatever follows them has no
// influence. A shorter file is hashed as far as it goes.
static int marker_matches(const std::string &path) {
    FILE *fp = fs_open_regular(path.c_str(), "rb");
    if (!fp)
        return 0;
    Rmd160Context ctx;
    rmd160_init(&ctx);
    unsigned char piece[FS_MARKER_PIECE];
    int64_t total = 0;
    while (total < FS_MARKER_DIGEST_BYTES) {
        // Trims the last read to the limit: with a piece of 4096 and a limit of 10000, the
        // requests would be 4096, 4096 and 1808.
        size_t want = size_t(std::min<int64_t>(FS_MARKER_PIECE, FS_MARKER_DIGEST_BYTES - total));
        size_t got = fread(piece, 1, want, fp);
        if (got == 0)
            break;
        rmd160_update(&ctx, piece, got);
        total += int64_t(got);
    }
    fclose(fp);
    rmd160_final(&ctx);
    return rmd160_equal_hex(FS_MARKER_DIGEST, ctx.digest);
}
