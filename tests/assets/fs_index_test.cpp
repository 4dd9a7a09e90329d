// Search directories, the file index and its priority rules, the name list,
// the path check and the start-up check for the game data.
#include "assets/fs.h"

#include "assets/ripemd.h"
#include "tests/assets/fs_fixture.h"

#include <sys/stat.h>

namespace {

// Builds small home and data trees on disk and checks which file an "@" name opens and which names
// the index lists. The priority and archive rules sit in one table of cases, which a single test
// writes out, opens and compares. The index is built at the first lookup and kept until fs_reset,
// so files have to be in place before that lookup, and a changed environment needs a reset. The
// remaining tests cover folder choice, path checks, link loops, the marker check at start-up and
// opening the home folder.
enum Where { HOME, DATA };

// The path is relative to the chosen folder, and the bytes are written as they are, so a case can
// hold a malformed archive.
struct FileSpec {
    Where where;
    std::string path;
    std::vector<uint8_t> bytes;
};

// The two name lists are partial: a name in neither of them may or may not be in the index without
// failing the case.
struct IndexCase {
    const char *what;
    std::vector<FileSpec> files;
    const char *open;   // "@" name to open for reading
    const char *expect; // its content, or nullptr when it must not open
    std::vector<std::string> listed;
    std::vector<std::string> not_listed;
};

// Members are stored in the order given, which the offset cases depend on.
std::vector<uint8_t> saf(const std::vector<std::pair<std::string, std::string>> &members) {
    std::vector<MkdataSafMember> m;
    for (const auto &p : members)
        m.push_back({p.first, fs_fixture_bytes(p.second)});
    return mkdata_saf_build(m);
}

std::vector<uint8_t> raw(const std::string &text) {
    return fs_fixture_bytes(text);
}

// Lets the bytes of a finished archive serve as the content of a member in another one.
std::string text(const std::vector<uint8_t> &bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> gz(const std::string &text) {
    return mkdata_gzip_build(fs_fixture_bytes(text));
}

// Cases with raw text spell out the archive layout: lines of "size name", a line with a dash, then
// the contents back to back. "1 x\n9 y\n-\nxyy" promises 10 bytes and holds 3, so even x, which
// would fit, must not open. In the longest accepted header line, 1020 letters, the two characters
// "1 " and the newline make 1023 bytes.
std::vector<IndexCase> index_cases() {
    // Archives are ranked by their whole index name, so "b.saf" comes before "sub/a.saf" although
    // "a.saf" alone would sort first. A gzip file is listed under its stored name only, yet opens
    // by the name without ".gz".
    return {
        {"loose file in the data folder",
         {{DATA, "a/b.txt", raw("B")}},
         "@a/b.txt",
         "B",
         {"a/b.txt"},
         {}},
        {"home folder beats the data folder",
         {{HOME, "cfg", raw("home")}, {DATA, "cfg", raw("data")}},
         "@cfg",
         "home",
         {"cfg"},
         {}},
        {"loose file beats an archive member",
         {{DATA, "x.txt", raw("loose")}, {DATA, "pack.saf", saf({{"x.txt", "member"}})}},
         "@x.txt",
         "loose",
         {"x.txt", "pack.saf"},
         {}},
        {"archive whose name sorts first wins",
         {{DATA, "b.saf", saf({{"m", "from b"}})}, {DATA, "a.saf", saf({{"m", "from a"}})}},
         "@m",
         "from a",
         {"m", "a.saf", "b.saf"},
         {}},
        {"archive order is by the archive's whole index name",
         {{DATA, "sub/a.saf", saf({{"m", "sub"}})}, {DATA, "b.saf", saf({{"m", "top"}})}},
         "@m",
         "top",
         {},
         {}},
        {"home archive beats a data archive of the same name",
         {{HOME, "p.saf", saf({{"m", "home"}})}, {DATA, "p.saf", saf({{"m", "data"}})}},
         "@m",
         "home",
         {},
         {}},
        {"the sentinel archive sorts last",
         {{DATA, "zzzz.saf", saf({{"m", "z"}})}, {DATA, "tracks.saf", saf({{"m", "t"}})}},
         "@m",
         "t",
         {},
         {}},
        {"member found ignoring letter case",
         {{DATA, "p.saf", saf({{"dir/Foo.txt", "foo"}})}},
         "@DIR/foo.TXT",
         "foo",
         {"dir/Foo.txt"},
         {}},
        {"capital letters win between members differing in case",
         {{DATA, "p.saf", saf({{"abc", "small"}, {"ABC", "capital"}})}},
         "@Abc",
         "capital",
         {"ABC", "abc"},
         {}},
        {"later members get the right offsets",
         {{DATA, "p.saf", saf({{"one", "1111"}, {"two", "22"}, {"three", "333"}})}},
         "@three",
         "333",
         {"one", "two", "three"},
         {}},
        {"doubled slashes in a header are collapsed",
         {{DATA, "p.saf", raw("3 dir//sub///x.txt\n-\nxyz")}},
         "@dir/sub/x.txt",
         "xyz",
         {"dir/sub/x.txt"},
         {}},
        {"carriage-return header is dropped whole",
         {{DATA, "p.saf", raw("3 x\r\n-\r\nxyz")}},
         "@x",
         nullptr,
         {"p.saf"},
         {"x", "x\r"}},
        {"header without the dash line contributes nothing",
         {{DATA, "p.saf", raw("3 x\n2 y\n")}},
         "@x",
         nullptr,
         {},
         {"x", "y"}},
        {"line that is neither a member nor the dash drops the archive",
         {{DATA, "p.saf", raw("1 x\nhello\n-\nx")}},
         "@x",
         nullptr,
         {},
         {"x"}},
        {"negative size drops the archive",
         {{DATA, "p.saf", raw("1 x\n-1 y\n-\nx")}},
         "@x",
         nullptr,
         {},
         {"x", "y"}},
        {"member past the archive's end drops the archive",
         {{DATA, "p.saf", raw("1 x\n9 y\n-\nxyy")}},
         "@x",
         nullptr,
         {},
         {"x", "y"}},
        {"huge size drops the archive",
         {{DATA, "p.saf", raw("1 x\n99999999999999999999999 y\n-\nx")}},
         "@x",
         nullptr,
         {},
         {"x", "y"}},
        {"header line too long drops the archive",
         {{DATA, "p.saf", raw("1 x\n1 " + std::string(1100, 'n') + "\n-\nxy")}},
         "@x",
         nullptr,
         {},
         {"x"}},
        {"header line of exactly 1023 bytes is read",
         {{DATA, "p.saf", raw("1 x\n1 " + std::string(1023 - 3, 'n') + "\n-\nxy")}},
         "@x",
         "x",
         {"x", std::string(1020, 'n')},
         {}},
        {"unsafe member names are left out",
         {{DATA, "p.saf", saf({{"../evil", "e"}, {"/abs", "a"}, {"ok/../x", "o"}, {"x", "x"}})}},
         "@x",
         "x",
         {"x"},
         {"../evil", "/abs", "ok/../x"}},
        {"an unsafe name does not open",
         {{DATA, "p.saf", saf({{"../evil", "e"}})}, {DATA, "../evil", raw("outside")}},
         "@../evil",
         nullptr,
         {},
         {}},
        {"loose gzip file read by its plain name",
         {{DATA, "t/h.gz", gz("inflated")}},
         "@t/h",
         "inflated",
         {"t/h.gz"},
         {"t/h"}},
        {"upper-case .saf is no archive",
         {{DATA, "p.SAF", saf({{"m", "m"}})}},
         "@m",
         nullptr,
         {"p.SAF"},
         {"m"}},
        {"archives inside archives are not opened",
         {{DATA, "outer.saf", saf({{"inner.saf", text(saf({{"deep", "d"}}))}})}},
         "@deep",
         nullptr,
         {"inner.saf", "outer.saf"},
         {"deep"}},
        {"a name is listed once",
         {{DATA, "n", raw("loose")},
          {DATA, "a.saf", saf({{"n", "a"}})},
          {DATA, "b.saf", saf({{"n", "b"}})}},
         "@n",
         "loose",
         {"n", "a.saf", "b.saf"},
         {}},
    };
}

// The packed member sits between two plain ones, so a wrong start or a wrong packed size shows up
// in it or in the member after it.
std::vector<uint8_t> gz_member_archive() {
    std::vector<uint8_t> packed = gz("packed text");
    return mkdata_saf_build({{"first", fs_fixture_bytes("1")},
                             {"t/g.gz", packed},
                             {"after", fs_fixture_bytes("next member")}});
}

} // namespace

class FsIndex : public FsTree {};

TEST_F(FsIndex, TableOfCases) {
    for (const IndexCase &c : index_cases()) {
        SCOPED_TRACE(c.what);
        fs_reset();
        // Everything is written before the first open below, because that open builds the index.
        // The "../evil" file lands in root, beside the data folder, and is removed with the tree.
        for (const FileSpec &f : c.files)
            put((f.where == HOME ? home : data) + f.path, f.bytes);
        bool ok = false;
        std::string got = fs_fixture_slurp(c.open, &ok);
        // A null expectation means the name must not open at all, which differs from opening with
        // empty content.
        if (c.expect) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(got, c.expect);
        } else {
            EXPECT_FALSE(ok) << got;
        }
        std::vector<std::string> list;
        // The list ends with a null pointer.
        for (const char *const *n = fs_list(); *n; n++)
            list.push_back(*n);
        EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
        // Comparing neighbours finds every duplicate only because the list is sorted, which the
        // line before checks.
        EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << "duplicate name";
        for (const std::string &n : c.listed)
            EXPECT_NE(std::find(list.begin(), list.end(), n), list.end()) << n;
        for (const std::string &n : c.not_listed)
            EXPECT_EQ(std::find(list.begin(), list.end(), n), list.end()) << n;
        // Called by hand to give each case a new tree. The last SetUp leaves one for the
        // framework's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(FsIndex, GzipMemberInflatesWithinItsBounds) {
    put(data + "p.saf", gz_member_archive());
    bool ok = false;
    EXPECT_EQ(fs_fixture_slurp("@t/g", &ok), "packed text");
    EXPECT_TRUE(ok);
    // Reading the next member proves that inflating the packed one did not disturb the offsets.
    EXPECT_EQ(fs_fixture_slurp("@after", &ok), "next member");
}

TEST_F(FsIndex, SearchDirectories) {
    // Index 0 is the home folder and 1 the data folder, the order in which home wins; indexes
    // outside the range give null.
    EXPECT_EQ(fs_search_dir_count(), 2);
    EXPECT_EQ(std::string(fs_search_dir(0)), home);
    EXPECT_EQ(std::string(fs_search_dir(1)), data);
    EXPECT_EQ(fs_search_dir(2), nullptr);
    EXPECT_EQ(fs_search_dir(-1), nullptr);
    EXPECT_TRUE(fs_has_home());

    // Without QV_HOME the executable's folder is the data folder.
    unsetenv("QV_HOME");
    // The folders are worked out again only after a reset, so each change of the environment is
    // followed by one.
    fs_reset();
    char exe[4096];
    // readlink writes no terminator, so one byte is held back for the zero stored below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    // Ends just past the last slash, because search folders carry a trailing one.
    std::string exe_dir(exe, strrchr(exe, '/') + 1);
    ASSERT_EQ(fs_search_dir_count(), 2);
    EXPECT_EQ(std::string(fs_search_dir(1)), exe_dir);

    // A relative XDG_DATA_HOME is ignored: HOME/.local/share is used.
    setenv("XDG_DATA_HOME", "relative/path", 1);
    setenv("HOME", (root + "/user").c_str(), 1);
    // The value holds a double slash and one backslash, and both must come out as single slashes:
    // root/data/x/.
    setenv("QV_HOME", (root + "//data\\x").c_str(), 1);
    fs_reset();
    EXPECT_EQ(std::string(fs_search_dir(0)), root + "/user/.local/share/Quorvel/");
    EXPECT_EQ(std::string(fs_search_dir(1)), root + "/data/x/");
}

TEST_F(FsIndex, JoinPath) {
    // Backslashes become slashes and runs of them shrink to one, also where the two parts meet. An
    // empty folder adds no slash, so "x" stays relative, and a null folder gives an empty path.
    EXPECT_EQ(fs_join_path("a\\b//", "/c"), "a/b/c");
    EXPECT_EQ(fs_join_path("", "x"), "x");
    EXPECT_EQ(fs_join_path(nullptr, "x"), "");
}

// Only a whole ".." component is refused, so "..x", "a/..b" and "..." pass. A backslash counts as
// a separator, and names that start with a separator, are empty or are null are refused.
TEST_F(FsIndex, PathSafety) {
    struct {
        const char *name;
        int safe;
    } cases[] = {
        {"config", 1},    {"tracks/a/terrain.hf", 1},
        {"..x/y", 1},     {"a/..b", 1},
        {"a/.../b", 1},   {"./a", 1},
        {"..", 0},        {"../a", 0},
        {"a/../b", 0},    {"a/..", 0},
        {"a\\..\\b", 0},  {"/etc/passwd", 0},
        {"\\windows", 0}, {"", 0},
        {"a//b", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fs_name_is_safe(c.name), c.safe) << c.name;
    EXPECT_EQ(fs_name_is_safe(nullptr), 0);
}

TEST_F(FsIndex, WalkSurvivesSymbolicLinkLoops) {
    put(data + "d/f.txt", "f");
    // One link leads to the folder above and the other to its own folder, so a walk that followed
    // them blindly would not end.
    ASSERT_EQ(symlink(data.c_str(), (data + "d/up").c_str()), 0);
    ASSERT_EQ(symlink((data + "d").c_str(), (data + "d/self").c_str()), 0);
    ASSERT_EQ(symlink((data + "d/f.txt").c_str(), (data + "g.txt").c_str()), 0);
    std::vector<std::string> list;
    for (const char *const *n = fs_list(); *n; n++)
        list.push_back(*n);
    EXPECT_NE(std::find(list.begin(), list.end(), "d/f.txt"), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), "g.txt"), list.end()); // linked file
    // The two files are expected and one more name is tolerated; files found again through the
    // loops would exceed that.
    EXPECT_LT(list.size(), 4u);
}

TEST_F(FsIndex, IndexIsBuiltOncePerRun) {
    put(data + "early", "1");
    bool ok = false;
    // This first lookup builds the index, so the archive written afterwards stays unknown until
    // fs_reset.
    fs_fixture_slurp("@early", &ok);
    EXPECT_TRUE(ok);
    put(data + "late.saf", saf({{"m", "m"}}));
    fs_fixture_slurp("@m", &ok);
    EXPECT_FALSE(ok);
    fs_reset();
    fs_fixture_slurp("@m", &ok);
    EXPECT_TRUE(ok);
}

// Ties the data generator to the digest compiled into the game. If either changed alone, start-up
// would no longer recognise generated data.
TEST_F(FsIndex, GeneratedMarkerHasTheCompiledDigest) {
    std::vector<uint8_t> marker = mkdata_marker_bytes();
    Rmd160Context ctx;
    rmd160_init(&ctx);
    rmd160_update(&ctx, marker.data(), marker.size());
    rmd160_final(&ctx);
    EXPECT_EQ(rmd160_equal_hex(FS_MARKER_DIGEST, ctx.digest), 1);
    ASSERT_TRUE(mkdata_gen_marker(data));
    EXPECT_EQ(file_text(data + FS_MARKER_NAME), std::string(marker.begin(), marker.end()));
}

TEST_F(FsIndex, StartupFindsTheGameDataAndHandsTheLogItsName) {
    // With the variable unset, the log has to get its name from start-up, which the last check
    // confirms by finding the file in the home folder.
    unsetenv("KOBL_LOGFILE");
    ASSERT_TRUE(mkdata_gen_marker(data));
    // Set-up creates the data folder but not the home folder, so the folder found below was made
    // by fs_startup.
    EXPECT_FALSE(exists(home));
    EXPECT_EQ(fs_startup(), 1);
    struct stat st;
    ASSERT_EQ(stat(home.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Only the owner may enter the home folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(exists(home + FS_LOG_NAME));
}

TEST_F(FsIndex, StartupMarkerCases) {
    std::vector<uint8_t> good = mkdata_marker_bytes();
    std::vector<uint8_t> other = good;
    // One flipped bit keeps the length the same, so the content itself has to be checked to tell
    // the two markers apart.
    other.back() ^= 1;
    struct {
        const char *what;
        // A null pointer means that no marker is written to that folder.
        const std::vector<uint8_t> *home_marker, *data_marker;
        int found;
    } cases[] = {
        {"marker in the data folder", nullptr, &good, 1},
        {"marker in the home folder", &good, nullptr, 1},
        {"no marker", nullptr, nullptr, 0},
        {"different marker", nullptr, &other, 0},
        {"different marker passed over for the next folder", &other, &good, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.home_marker)
            put(home + FS_MARKER_NAME, *c.home_marker);
        if (c.data_marker)
            put(data + FS_MARKER_NAME, *c.data_marker);
        EXPECT_EQ(fs_startup(), c.found);
        // A new tree keeps the markers of one case from being found in the next.
        TearDown();
        SetUp();
    }
    // A folder named like the marker is not a marker.
    ASSERT_TRUE(mkdata_make_parents(data + FS_MARKER_NAME + "/x"));
    // The call above makes the folders leading to "x", so the marker's name exists here as a
    // directory.
    EXPECT_EQ(fs_startup(), 0);
}

TEST_F(FsIndex, OpenHomeFolderRunsXdgOpenWithOneArgument) {
    // A stand-in xdg-open that records its arguments.
    std::string bin = root + "/bin/";
    std::string record = root + "/args.txt";
    // Each argument is put in brackets, so a path split in two would be recorded as "[a][b]" and
    // fail the comparison.
    put(bin + "xdg-open",
        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + record + "'\n");
    // A search through PATH runs only files with the execute bit.
    chmod((bin + "xdg-open").c_str(), 0755);
    // The space, the semicolon and the $(...) would be split or expanded if the path went through
    // a shell unquoted.
    std::string odd = root + "/x y;$(false)";
    setenv("XDG_DATA_HOME", odd.c_str(), 1);
    // Kept for the end of the test, because the environment outlives the fixture's tree.
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    fs_reset();
    EXPECT_EQ(fs_open_home_folder(), 1);
    // Read straight after the call, so the call has to wait for the program to finish. The path
    // arrives unchanged and without its trailing slash.
    EXPECT_EQ(file_text(record), "[" + odd + "/Quorvel]");
    EXPECT_TRUE(exists(odd + "/Quorvel"));

    // Without xdg-open the failure is reported, not fatal.
    setenv("PATH", (root + "/nothing").c_str(), 1);
    // The folder now in PATH does not exist, so no xdg-open can be found.
    EXPECT_EQ(fs_open_home_folder(), 0);
    setenv("PATH", old_path.c_str(), 1);
}
