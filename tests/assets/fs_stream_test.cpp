// Streams: the same bytes from a loose file, an archive member and gzip files
// of every header shape, member bounds, seeking, line reads, the failure
// paths of broken data, writing with parent folders, backups, renames and
// whole-file rewrites, also killed or failing before their commit.
#include "assets/fs.h"

#include "tests/assets/fs_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// 100 KiB of text and binary bytes: more than the output window and the
// compressed input block, compressible but not trivially.
std::vector<uint8_t> sample_bytes() {
    // The fixed seed makes each call return the same bytes. A third of them are the generator's
    // top byte and the rest come from nine characters, chosen by its upper bits because the low
    // bits of such a generator repeat after short periods.
    std::vector<uint8_t> out;
    uint32_t x = 12345;
    for (int i = 0; i < 100 * 1024; i++) {
        x = x * 1103515245u + 12345u;
        out.push_back(i % 3 == 0 ? uint8_t(x >> 24) : uint8_t("quorvel \n"[(x >> 16) % 9]));
    }
    return out;
}

// Runs the real gzip on path with the given flag; false when gzip is missing.
bool real_gzip(const std::string &path, const char *flag) {
    pid_t pid = fork();
    if (pid == 0) {
        // gzip replaces the file with one that has .gz appended, and -f keeps it from asking
        // before it overwrites.
        execlp("gzip", "gzip", "-9", flag, "-f", path.c_str(), (char *)nullptr);
        // Reached only if exec failed. _exit ends the child without running the test program's
        // exit handlers or flushing its copied output buffers, and the 127 makes the parent return
        // false.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::vector<uint8_t> out;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    // An int, because the byte 0xFF must stay distinct from EOF. A file that cannot be opened
    // gives the same empty result as an empty one.
    int c;
    while ((c = fgetc(f)) != EOF)
        out.push_back(uint8_t(c));
    fclose(f);
    return out;
}

// Reads the stream with a mix of fs_getc, fs_peekc and fs_read of odd sizes.
std::vector<uint8_t> read_mixed(Stream *s) {
    std::vector<uint8_t> out;
    static const size_t pieces[] = {1, 7, 1500, 3000, 1024, 5};
    // Rounds 0 and 3 of every six peek and take one byte, and the others read blocks. One cycle
    // asks for 1 + 7 + 1500 + 1 + 1024 + 5 = 2538 bytes, so the reads keep shifting against the
    // stream's internal blocks.
    for (int round = 0;; round++) {
        if (round % 3 == 0) {
            int p = fs_peekc(s);
            int c = fs_getc(s);
            EXPECT_EQ(p, c);
            if (c < 0)
                return out;
            out.push_back(uint8_t(c));
        } else {
            size_t want = pieces[round % 6];
            std::vector<uint8_t> buf(want);
            size_t n = fs_read(s, buf.data(), want);
            out.insert(out.end(), buf.begin(), buf.begin() + long(n));
            // A short block counts as the end of the stream, so fs_read has to fill the request
            // whenever enough bytes remain, also across its own refills.
            if (n < want)
                return out;
        }
    }
}

} // namespace

class FsStream : public FsTree {};

// Stores one blob in many wrappings, collects their "@" names in kinds, and then reads each one
// twice, in equal blocks and in mixed pieces. A new wrapping needs only its file and an entry in
// kinds.
TEST_F(FsStream, SameBytesFromEveryKindOfFile) {
    const std::vector<uint8_t> blob = sample_bytes();
    std::vector<std::pair<std::string, std::string>> kinds; // what, "@" name
    put(data + "loose.bin", blob);
    kinds.push_back({"loose file", "@loose.bin"});

    // The neighbours differ in length and content, so a wrong member offset or size changes the
    // bytes read.
    std::vector<MkdataSafMember> members = {{"before", fs_fixture_bytes("xx")},
                                            {"member.bin", blob},
                                            {"after", fs_fixture_bytes("yyyy")}};
    put(data + "a.saf", mkdata_saf_build(members));
    kinds.push_back({"archive member", "@member.bin"});

    bool have_gzip = true;
    for (const char *flag : {"-n", "-N"}) {
        std::string name = std::string("real") + flag + ".bin";
        // gzip removes the plain file when it succeeds, so opening "@real-n.bin" can only be
        // served by real-n.bin.gz. This also tests the lookup that adds the ending.
        put(data + name, blob);
        if (!real_gzip(data + name, flag)) {
            // Without the gzip program only its own cases drop out; the files built by the helpers
            // below are still tested.
            have_gzip = false;
            break;
        }
        kinds.push_back({std::string("gzip ") + flag, "@" + name});
    }
    if (have_gzip) {
        // gzip -N stores the name: the FNAME flag must be set in that file.
        EXPECT_EQ(read_file(data + "real-N.bin.gz")[3] & 8, 8);
        // Byte 3 of a gzip header holds the flags. With the name bit clear the compressed data
        // starts right after the ten fixed bytes.
        EXPECT_EQ(read_file(data + "real-n.bin.gz")[3] & 8, 0);
    }

    // With every optional field present the reader must skip them in the order the format fixes:
    // extra field, name, comment, header checksum. Missing one would start decompression in the
    // wrong place.
    MkdataGzipOptions all;
    all.name = "stored.bin";
    all.extra = true;
    all.extra_bytes = fs_fixture_bytes("AB\x04\x00test");
    all.comment = "a comment";
    all.header_crc = true;
    all.mtime = 1234567;
    put(data + "fields.bin.gz", mkdata_gzip_build(blob, all));
    kinds.push_back({"gzip with FEXTRA, FNAME, FCOMMENT, FHCRC", "@fields.bin"});
    MkdataGzipOptions empty_extra;
    // An extra field of length zero still has its two length bytes, which the reader has to step
    // over.
    empty_extra.extra = true;
    put(data + "emptyextra.bin.gz", mkdata_gzip_build(blob, empty_extra));
    kinds.push_back({"gzip with an empty FEXTRA", "@emptyextra.bin"});

    std::vector<MkdataSafMember> gz_members = {{"lead", fs_fixture_bytes("lead")},
                                               {"packed.bin.gz", mkdata_gzip_build(blob, all)},
                                               {"tail", fs_fixture_bytes("tail bytes")}};
    put(data + "g.saf", mkdata_saf_build(gz_members));
    kinds.push_back({"gzip archive member", "@packed.bin"});

    for (const auto &k : kinds) {
        SCOPED_TRACE(k.first);
        Stream *s = fs_fopen(k.second.c_str(), "rb");
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(fs_fixture_read_all(s, 4096) == blob);
        EXPECT_EQ(fs_error(s), 0);
        // A read past the end keeps returning -1 and must not turn the clean end into an error.
        EXPECT_EQ(fs_getc(s), -1);
        fs_fclose(s);
        s = fs_fopen(k.second.c_str(), "rb");
        ASSERT_NE(s, nullptr);
        EXPECT_TRUE(read_mixed(s) == blob);
        // pos counts delivered bytes, not compressed ones, and a peek followed by a read counts
        // once. It ends at 102,400 for every wrapping.
        EXPECT_EQ(s->pos, int64_t(blob.size()));
        fs_fclose(s);
    }
    // The same gzip data read straight from memory, with no file or name lookup involved. The last
    // argument 1 asks for decompression.
    std::vector<uint8_t> packed = mkdata_gzip_build(blob, all);
    Stream *m = fs_open_memory(packed.data(), packed.size(), 1);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(fs_fixture_read_all(m, 2000) == blob);
    fs_fclose(m);
}

// Header faults must make the open itself fail, while faults in the data show up only on reading,
// through fs_error. The cases run from a file and from memory, since both ways in must agree.
TEST_F(FsStream, BrokenGzipTakesTheFailurePath) {
    const std::vector<uint8_t> blob = sample_bytes();
    const std::vector<uint8_t> good = mkdata_gzip_build(blob);
    MkdataGzipOptions named;
    named.name = "n";
    const std::vector<uint8_t> with_name = mkdata_gzip_build(blob, named);
    auto cut = [](std::vector<uint8_t> v, size_t n) {
        v.resize(n);
        return v;
    };
    // XOR with a nonzero value changes every byte it touches, so the 64 bytes are certain to
    // differ. The second loop condition keeps a late start inside the vector.
    auto flip = [](std::vector<uint8_t> v, size_t at) {
        for (size_t i = at; i < at + 64 && i < v.size(); i++)
            v[i] ^= 0x5A;
        return v;
    };
    // Bits 5 to 7 of the flags byte are reserved in the gzip format, and 32 is bit 5. The next two
    // variants spoil the method, where 8 means deflate, and the second magic byte, 0x8B.
    std::vector<uint8_t> reserved = good;
    reserved[3] |= 32;
    std::vector<uint8_t> method = good;
    method[2] = 7;
    std::vector<uint8_t> magic = good;
    magic[1] = 0x8C;
    // Flag 4 announces an extra field whose length, FF 7F in little-endian order, is 32,767, yet
    // only two bytes follow. The two arrays below announce a name without its end and a two-byte
    // checksum of which one byte is there.
    std::vector<uint8_t> long_extra = {0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 3, 0xFF, 0x7F, 1, 2};
    std::vector<uint8_t> name_no_nul = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3, 'a', 'b'};
    std::vector<uint8_t> crc_cut = {0x1F, 0x8B, 8, 2, 0, 0, 0, 0, 0, 3, 0};
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        bool opens; // the header is fine; the data is then wrong or short, with an error
    } cases[] = {
        {"empty file", {}, false},
        {"header cut short", cut(good, 6), false},
        {"reserved flag bit", reserved, false},
        {"wrong method", method, false},
        {"wrong magic", magic, false},
        {"extra field longer than the file", long_extra, false},
        {"name without its NUL", name_no_nul, false},
        {"header CRC cut off", crc_cut, false},
        {"name field cut inside", cut(with_name, 11), false},
        {"data cut in half", cut(good, good.size() / 2), true},
        {"data cut right after the header", cut(good, 10), true},
        {"corrupt deflate data", flip(good, good.size() / 3), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put(data + "bad.gz", c.bytes);
        Stream *s = fs_fopen("@bad", "rb");
        EXPECT_EQ(s != nullptr, c.opens);
        if (s) {
            std::vector<uint8_t> got = fs_fixture_read_all(s, 3000);
            // What could be decoded before the fault may still be delivered; the test asks only
            // that it is not the full content and that the error is set.
            EXPECT_FALSE(got == blob);
            EXPECT_EQ(fs_error(s), 1);
            EXPECT_EQ(fs_getc(s), -1);
            fs_fclose(s);
        }
        Stream *m = fs_open_memory(c.bytes.data(), c.bytes.size(), 1);
        EXPECT_EQ(m != nullptr, c.opens);
        // For the header cases m is null here, so this test depends on fs_fclose accepting a null
        // stream.
        fs_fclose(m);
    }
    // A trailer that disagrees still delivers the bytes, and marks the error.
    for (size_t at : {good.size() - 8, good.size() - 1}) {
        std::vector<uint8_t> bad_trailer = good;
        // The trailer is a four-byte checksum followed by a four-byte length. The offset size - 8
        // hits the checksum and size - 1 the top byte of the length, so both checks are tried
        // separately.
        bad_trailer[at] ^= 1;
        Stream *t = fs_open_memory(bad_trailer.data(), bad_trailer.size(), 1);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(fs_fixture_read_all(t) == blob);
        EXPECT_EQ(fs_error(t), 1);
        fs_fclose(t);
    }
    // Removes exactly the trailer. The compressed data is complete, so every byte arrives, but it
    // cannot be verified and the stream must report that.
    std::vector<uint8_t> no_trailer = cut(good, good.size() - 8);
    Stream *t = fs_open_memory(no_trailer.data(), no_trailer.size(), 1);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(fs_fixture_read_all(t) == blob);
    EXPECT_EQ(fs_error(t), 1);
    fs_fclose(t);

    // A gzip member cut by its archive's size bound ends without reading on.
    std::vector<MkdataSafMember> members = {{"c.gz", cut(good, good.size() / 2)}, {"next", good}};
    put(data + "cut.saf", mkdata_saf_build(members));
    // The opens above ran before cut.saf existed, so the file system state is reset before its
    // member is looked up.
    fs_reset();
    Stream *s = fs_fopen("@c", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_LT(fs_fixture_read_all(s).size(), blob.size());
    EXPECT_EQ(fs_error(s), 1);
    fs_fclose(s);
}

TEST_F(FsStream, TruncatedArchiveIsNotRead) {
    std::vector<uint8_t> a = mkdata_saf_build({{"x", fs_fixture_bytes("0123456789")}});
    // A single lost byte must be enough to reject the archive. ok starts as true so that only a
    // reported failure can turn it false.
    a.resize(a.size() - 1);
    put(data + "t.saf", a);
    bool ok = true;
    fs_fixture_slurp("@x", &ok);
    EXPECT_FALSE(ok);
}

TEST_F(FsStream, MemberBoundsAndSeeking) {
    put(data + "p.saf", mkdata_saf_build({{"a", fs_fixture_bytes("first")},
                                          {"b", fs_fixture_bytes("0123456789")},
                                          {"c", fs_fixture_bytes("THIRD")}}));
    Stream *s = fs_fopen("@b", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs_seek(s, 4), 1);
    char buf[64] = {};
    // Asks for 64 bytes but gets the six from offset 4 to the member's end at 10. The zeroed
    // buffer supplies the NUL for the comparison below.
    EXPECT_EQ(fs_read(s, buf, sizeof buf), 6u);
    EXPECT_STREQ(buf, "456789");
    EXPECT_EQ(fs_getc(s), -1); // the archive goes on, the member does not
    // Valid targets are 0 to 9 in this member of ten bytes; its end is refused like a negative
    // offset. The seek to 9 afterwards shows that a refusal leaves the stream usable.
    EXPECT_EQ(fs_seek(s, 10), 0);
    EXPECT_EQ(fs_seek(s, -1), 0);
    EXPECT_EQ(fs_seek(s, 9), 1);
    EXPECT_EQ(fs_getc(s), '9');
    EXPECT_EQ(fs_getc(s), -1);
    EXPECT_EQ(fs_seek(s, 0), 1);
    EXPECT_EQ(fs_peekc(s), '0');
    EXPECT_EQ(fs_seek(s, 1), 1); // drops the pushed-back byte
    EXPECT_EQ(fs_getc(s), '1');
    fs_fclose(s);

    put(data + "z.gz", mkdata_gzip_build(fs_fixture_bytes("zipped")));
    s = fs_fopen("@z", "rb");
    ASSERT_NE(s, nullptr);
    // A gzip stream refuses to seek, even to where it already stands, and the refusal must not
    // consume anything.
    EXPECT_EQ(fs_seek(s, 0), 0);
    EXPECT_EQ(fs_getc(s), 'z');
    fs_fclose(s);
}

TEST_F(FsStream, LineReads) {
    put(data + "lines", "one\ntwo\nlast");
    Stream *s = fs_fopen("@lines", "rb");
    ASSERT_NE(s, nullptr);
    char buf[8];
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "one\n");
    // A size of 3 leaves room for two characters and the NUL. The rest of the line stays in the
    // stream for the next call, so a caller sees a long line in pieces, and only the last piece
    // has the newline.
    EXPECT_STREQ(fs_gets(s, buf, 3), "tw");
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "o\n");
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "last");
    EXPECT_EQ(fs_gets(s, buf, sizeof buf), nullptr);
    fs_fclose(s);
}

TEST_F(FsStream, OnlyRegularFilesOpen) {
    // Creates the folders leading to the path but not x itself, so "folder" exists as a folder.
    ASSERT_TRUE(mkdata_make_parents(data + "folder/x"));
    EXPECT_EQ(fs_fopen("@folder", "rb"), nullptr);
    EXPECT_EQ(fs_fopen((data + "folder").c_str(), "rb"), nullptr);
    // Opening a FIFO normally waits for the other side. With no other process here, an open that
    // did not guard against this would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((data + "fifo").c_str(), 0600), 0);
    EXPECT_EQ(fs_fopen("@fifo", "rb"), nullptr); // and does not block
    EXPECT_EQ(fs_fopen((data + "fifo").c_str(), "wb"), nullptr);
}

TEST_F(FsStream, WritingCreatesTheHomeFolderChain) {
    // The folder must not exist yet, or the test would not show that opening for writing creates
    // the whole chain.
    ASSERT_FALSE(exists(root + "/xdg"));
    Stream *s = fs_fopen("@config", "wb");
    ASSERT_NE(s, nullptr);
    // The write calls report success differently: fs_printf returns the six characters of
    // "key=5\n", fs_putc 1, fs_puts 0 and fs_write the number of bytes.
    EXPECT_EQ(fs_printf(s, "key=%d\n", 5), 6);
    EXPECT_EQ(fs_putc(s, 'x'), 1);
    EXPECT_EQ(fs_puts(s, "yz"), 0);
    EXPECT_EQ(fs_write(s, "!", 1), 1u);
    EXPECT_EQ(fs_flush(s), 0);
    fs_fclose(s);
    EXPECT_EQ(file_text(home + "config"), "key=5\nxyz!");
    struct stat st;
    ASSERT_EQ(stat(home.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The doubled slash must count as one. Folders created on the way get mode 0700 like the home
    // folder itself.
    s = fs_fopen("@demos//sub/d.qvdemo", "wb");
    ASSERT_NE(s, nullptr);
    fs_fclose(s);
    EXPECT_TRUE(exists(home + "demos/sub/d.qvdemo"));
    ASSERT_EQ(stat((home + "demos/sub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Reading an "@" name finds the home copy first.
    put(data + "config", "data copy");
    bool ok = false;
    EXPECT_EQ(fs_fixture_slurp("@config", &ok), "key=5\nxyz!");
}

TEST_F(FsStream, UnsafeAndOverlongNamesDoNotOpen) {
    // The target really exists, and the home folder is created next, so a null result means that
    // the name was refused and not merely that nothing was found.
    put(root + "/outside", "secret");
    ASSERT_TRUE(mkdata_make_parents(home + "x"));
    EXPECT_EQ(fs_fopen("@../outside", "rb"), nullptr);
    EXPECT_EQ(fs_fopen("@../../outside", "rb"), nullptr);
    EXPECT_EQ(fs_fopen("@a/../../../outside", "rb"), nullptr);
    EXPECT_EQ(fs_fopen("@../evil", "wb"), nullptr);
    EXPECT_FALSE(exists(root + "/xdg/evil"));
    EXPECT_EQ(fs_fopen("@/etc/hostname", "rb"), nullptr);

    // A path over the limit fails; it is never cut to a shorter name.
    // Folders of 99 letters keep every component within the system's limit.
    size_t cut_len = size_t(FS_NAME_PATH_SIZE) - 1 - home.size();
    // Each folder takes 100 characters with its slash, so a cut at a multiple of 100 would end on
    // a slash and could not name a file. With cut_len 900 the last character kept would be the
    // slash at index 899; one extra leading letter moves the slashes on.
    std::string long_rest = cut_len % 100 == 0 ? "n" : "";
    while (long_rest.size() < size_t(FS_NAME_PATH_SIZE))
        long_rest += std::string(99, 'n') + "/";
    long_rest += "n";
    std::string cut_name = long_rest.substr(0, cut_len);
    ASSERT_NE(cut_name.back(), '/');
    // Puts a file exactly where a silently shortened path would lead. If the name were cut, the
    // opens and the rename below would hit this file instead of failing.
    put(home + cut_name, "cut");
    EXPECT_EQ(fs_fopen(("@" + long_rest).c_str(), "rb"), nullptr);
    EXPECT_EQ(fs_fopen(("@" + long_rest).c_str(), "wb"), nullptr);
    EXPECT_EQ(fs_rename(("@" + long_rest).c_str(), "@y"), 0);
    EXPECT_EQ(file_text(home + cut_name), "cut");
    // Just below the limit works.
    std::string fits = cut_name;
    bool ok = false;
    EXPECT_EQ(fs_fixture_slurp(("@" + fits).c_str(), &ok), "cut");
}

TEST_F(FsStream, RenameInsideTheHomeFolderNeverReplaces) {
    put(home + "demos/default.qvdemo", "demo");
    EXPECT_EQ(fs_rename("@demos/default.qvdemo", "@demos/mine.qvdemo"), 1);
    EXPECT_EQ(file_text(home + "demos/mine.qvdemo"), "demo");
    EXPECT_FALSE(exists(home + "demos/default.qvdemo"));

    put(home + "demos/default.qvdemo", "newer");
    // An existing target makes the rename fail with both files left as they were. A plain POSIX
    // rename would replace the target.
    EXPECT_EQ(fs_rename("@demos/default.qvdemo", "@demos/mine.qvdemo"), 0);
    EXPECT_EQ(file_text(home + "demos/default.qvdemo"), "newer");
    EXPECT_EQ(file_text(home + "demos/mine.qvdemo"), "demo");

    EXPECT_EQ(fs_rename("@demos/default.qvdemo", "@../stolen"), 0);
    EXPECT_EQ(fs_rename("@demos/missing", "@demos/other"), 0);
    EXPECT_EQ(fs_rename((home + "demos/default.qvdemo").c_str(), (home + "plain").c_str()), 1);

    // With both variables gone fs_has_home may still report a folder, so the last check runs only
    // when it reports none.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    fs_reset();
    if (!fs_has_home()) { // no home folder: "@" names cannot be renamed
        EXPECT_EQ(fs_rename("@plain", "@other"), 0);
    }
}

// Each "~wb" open of an existing file keeps the old content under the next free number, so the
// oldest copy is 1 and the newest has the highest number.
TEST_F(FsStream, BackupModeKeepsNumberedCopies) {
    put(data + "f.txt", "one");
    Stream *s = fs_fopen((data + "f.txt").c_str(), "~wb");
    ASSERT_NE(s, nullptr);
    fs_puts(s, "two");
    fs_fclose(s);
    s = fs_fopen((data + "f.txt").c_str(), "~wb");
    ASSERT_NE(s, nullptr);
    fs_puts(s, "three");
    fs_fclose(s);
    EXPECT_EQ(file_text(data + "f.txt"), "three");
    EXPECT_EQ(file_text(data + "f.txt.~1~"), "one");
    EXPECT_EQ(file_text(data + "f.txt.~2~"), "two");
    s = fs_fopen((data + "new.txt").c_str(), "~wb"); // nothing to back up
    ASSERT_NE(s, nullptr);
    fs_fclose(s);
    EXPECT_FALSE(exists(data + "new.txt.~1~"));
}

TEST_F(FsStream, WholeFileRewrite) {
    put(home + "config", "old");
    Stream *s = fs_fopen_replace("@config");
    ASSERT_NE(s, nullptr);
    fs_puts(s, "new");
    EXPECT_EQ(file_text(home + "config"), "old"); // untouched until the commit
    // The commit ends the stream, so no fs_fclose follows it. Abandoning a rewrite is the
    // opposite: fs_fclose without a commit, as below.
    EXPECT_EQ(fs_fcommit(s), 1);
    EXPECT_EQ(file_text(home + "config"), "new");

    s = fs_fopen_replace("@config");
    ASSERT_NE(s, nullptr);
    fs_puts(s, "abandoned");
    fs_fclose(s); // without a commit nothing changes and no file is left over
    EXPECT_EQ(file_text(home + "config"), "new");
    std::vector<std::string> left;
    for (const char *const *n = fs_list(); *n; n++)
        left.push_back(*n);
    EXPECT_EQ(left, std::vector<std::string>{"config"});

    // Opening creates the folders on the way, and a commit without any data still leaves an empty
    // file.
    s = fs_fopen_replace("@setups/bike/a");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs_fcommit(s), 1);
    EXPECT_TRUE(exists(home + "setups/bike/a"));
    EXPECT_EQ(fs_fopen_replace("@../x"), nullptr);
}

namespace {

// The text of save number g: many lines that all name g, so that a torn or
// mixed file shows.
std::string generation(int g) {
    // For a one-digit g this makes 33,706 bytes, long enough for a partly written file to be
    // noticed.
    std::string text;
    for (int i = 0; i < 2048; i++)
        text += "save " + std::to_string(g) + " line " + std::to_string(i) + "\n";
    return text;
}

// The save number of a file that generation() wrote whole, else -1.
int generation_of(const std::string &text) {
    int g = -1;
    // The number comes from the first line, then the whole text is rebuilt from it and compared.
    // An empty, shortened or mixed file therefore gives -1 and never a plausible number.
    return std::sscanf(text.c_str(), "save %d", &g) == 1 && text == generation(g) ? g : -1;
}

// The regular files below folder, relative, sorted (symbolic links listed,
// not followed).
std::vector<std::string> files_below(const std::string &folder) {
    namespace stdfs = std::filesystem;
    std::vector<std::string> out;
    // With an error code the iterator does not throw; a folder that cannot be opened gives an
    // empty list.
    std::error_code ec;
    for (auto it = stdfs::recursive_directory_iterator(folder, ec);
         it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows symbolic links, so a link to a folder would be skipped without the
        // second test. The iterator does not descend into such links by default.
        if (!it->is_directory(ec) || it->is_symlink(ec))
            out.push_back(it->path().lexically_relative(folder).string());
    }
    // Directory order is unspecified, and the callers compare whole lists or fixed positions.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const char *const *n = fs_list(); *n; n++)
        out.push_back(*n);
    return out;
}

// Rewrites name with text in a child process, which the parent kills with
// SIGKILL once the data is written, at the moment the commit would start.
void save_killed_at_commit(const char *name, const std::string &text) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        Stream *s = fs_fopen_replace(name);
        if (!s)
            _exit(1);
        // The text must be written and flushed before the child stops, so that the kill finds
        // finished data and only the commit is outstanding.
        bool written = fs_write(s, text.data(), text.size()) == text.size() && fs_flush(s) == 0;
        if (!written)
            _exit(1);
        // Stopping itself gives the parent an exact moment to act on, without guessing a delay.
        // SIGKILL ends a stopped process without resuming it, so the commit below is not reached.
        raise(SIGSTOP);
        fs_fcommit(s);
        _exit(0);
    }
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child too. If the child failed and exited
    // instead, the next check catches it.
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    ASSERT_TRUE(WIFSTOPPED(status)) << "the child could not write " << name;
    kill(pid, SIGKILL);
    // Collects the killed child, so no process is left behind and its end is certain before the
    // caller looks at the files. A failed ASSERT only leaves this function, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace

TEST_F(FsStream, RewriteKilledAtItsCommitLeavesTheOldFileAndOneTemporary) {
    put(home + "config", generation(0));
    for (int k = 1; k <= 40; k++) {
        ASSERT_NO_FATAL_FAILURE(save_killed_at_commit("@config", generation(k)));
        EXPECT_EQ(generation_of(file_text(home + "config")), 0) << "kill " << k;
        // Each rewrite removed what the one before it left.
        std::vector<std::string> files = files_below(home);
        // Exactly the target and the temporary of the latest kill. If earlier ones were not
        // removed, the count would grow with k.
        ASSERT_EQ(files.size(), 2u) << "kill " << k;
        EXPECT_EQ(files[0], "config");
        // The 6 is the length of "config". A temporary is named after its target, followed by the
        // tag and a suffix of fixed length.
        EXPECT_EQ(files[1].substr(0, 6 + strlen(FS_TEMP_TAG)), std::string("config") + FS_TEMP_TAG);
        EXPECT_EQ(files[1].size(), 6 + strlen(FS_TEMP_TAG) + FS_TEMP_SUFFIX_LEN);
    }
    fs_reset();
    // The last temporary is still on disk here, but the listing must not show it.
    EXPECT_EQ(listed(), std::vector<std::string>{"config"});
    Stream *s = fs_fopen_replace("@config");
    ASSERT_NE(s, nullptr);
    fs_puts(s, generation(99).c_str());
    EXPECT_EQ(fs_fcommit(s), 1);
    EXPECT_EQ(generation_of(file_text(home + "config")), 99);
    EXPECT_EQ(files_below(home), std::vector<std::string>{"config"});
}

TEST_F(FsStream, RewritesKilledAtAnyMomentLeaveTheOldOrTheNewFile) {
    put(home + "config", generation(0));
    uint32_t x = 7;
    int changed = 0;
    for (int round = 1; round <= 60; round++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Saves without end until it is killed. Numbers start at 1000 times the round, so the
            // parent can tell a save of this round from an older one.
            for (int g = round * 1000;; g++) {
                Stream *s = fs_fopen_replace("@config");
                if (!s)
                    _exit(1);
                std::string text = generation(g);
                fs_write(s, text.data(), text.size());
                fs_fcommit(s);
            }
        }
        x = x * 1103515245u + 12345u;
        // Waits 0 to 19,999 microseconds, from a fixed seed. Where the kill lands still depends on
        // the machine, so the checks must hold for every moment, including before the first save.
        usleep(useconds_t((x >> 16) % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        int g = generation_of(file_text(home + "config"));
        ASSERT_GE(g, 0) << "round " << round << ": the file is neither the old nor a new one";
        // Adds 1 when the file holds a save from this round. The total is printed and not checked,
        // because it depends on timing.
        changed += g >= round * 1000;
        EXPECT_LE(files_below(home).size(), 2u) << "round " << round;
    }
    std::printf("%d of 60 killed runs had committed a save\n", changed);
    // One undisturbed rewrite must clear whatever the last kill left, so that only the target
    // remains.
    Stream *s = fs_fopen_replace("@config");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs_fcommit(s), 1);
    EXPECT_EQ(files_below(home), std::vector<std::string>{"config"});
}

TEST_F(FsStream, StartupRemovesUnfinishedSavesOnly) {
    const char *targets[] = {"@config", "@setups/bike/a", "@tracks/t/lines"};
    for (const char *t : targets)
        ASSERT_NO_FATAL_FAILURE(save_killed_at_commit(t, generation(1)));
    // No commit took place, so the three files are the temporaries alone and none of the targets
    // exists.
    ASSERT_EQ(files_below(home).size(), 3u);
    // Names near the form, a temporary beyond a symbolic link and one in the
    // data folder stay.
    const std::string tag = FS_TEMP_TAG;
    // Each name misses the form of a temporary in one respect: a suffix too short, too long, with
    // an underscore or with an ending after it, nothing before the tag, or a backup or .XXXXXX
    // ending. Removing one of these would delete a user's file.
    std::vector<std::string> kept = {
        "config" + tag + "abc",
        "config" + tag + "abcdef.txt",
        "config" + tag + "abc_ef",
        "config" + tag + "abcdefg",
        tag + "abcdef",
        "config.~1~",
        "setups/bike/a.XXXXXX",
    };
    for (const std::string &name : kept)
        put(home + name, "keep");
    put(root + "/outside/x" + tag + "abcdef", "outside");
    // The link leads out of the home folder to a name that does have the right form. The cleanup
    // must not follow it.
    ASSERT_EQ(symlink((root + "/outside").c_str(), (home + "link").c_str()), 0);
    put(data + "d" + tag + "Ab1234", "data");
    // Has the full form without coming from a rewrite in this test, so the cleanup has to go by
    // the name alone.
    put(home + "other" + tag + "Zz0099", "left by another save");

    fs_reset();
    std::vector<std::string> names = listed();
    for (const std::string &name : kept)
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    for (const std::string &name : names)
        EXPECT_EQ(name.find(tag + "Ab1234"), std::string::npos) << "listed " << name;
    // Together with the search above this proves that the list is exactly kept: temporaries stay
    // hidden before anything is deleted, and neither the link nor what lies behind it is listed.
    EXPECT_EQ(names.size(), kept.size());

    fs_reset();
    fs_startup();
    std::vector<std::string> want = kept;
    // Besides the kept names the folder holds the link itself and the log, which appears during
    // startup. The sort matches the order of files_below.
    want.push_back("link");
    want.push_back(FS_LOG_NAME);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(files_below(home), want);
    EXPECT_TRUE(exists(root + "/outside/x" + tag + "abcdef"));
    EXPECT_TRUE(exists(data + "d" + tag + "Ab1234"));
}

// A new file gets 0666 without the mask bits, so 022 gives 0644 and 077 gives 0600. An existing
// file passes on its own bits whatever the mask, even when it is read-only.
TEST_F(FsStream, RewriteKeepsThePermissionBits) {
    struct {
        const char *what;
        mode_t old_mode; // 0: no file yet
        mode_t mask;
        mode_t expect;
    } cases[] = {
        {"new file, umask 022", 0, 022, 0644},     {"new file, umask 077", 0, 077, 0600},
        {"new file, umask 002", 0, 002, 0664},     {"0644 file, umask 077", 0644, 077, 0644},
        {"0640 file, umask 022", 0640, 022, 0640}, {"read-only file", 0444, 022, 0444},
        {"0600 file, umask 002", 0600, 002, 0600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = home + "f";
        // Removes the result of the case before, which would otherwise count as the existing file
        // for a case that needs none.
        std::remove(path.c_str());
        if (c.old_mode) {
            put(path, "old");
            // Set explicitly, because the mode that put leaves depends on the mask of the test
            // process.
            ASSERT_EQ(chmod(path.c_str(), c.old_mode), 0);
        }
        // The mask is in force only while the rewrite is opened and is restored before the checks,
        // so a failure cannot leak it into later tests. The commit runs under the normal mask and
        // must still give the expected mode.
        mode_t saved = umask(c.mask);
        Stream *s = fs_fopen_replace("@f");
        umask(saved);
        ASSERT_NE(s, nullptr);
        fs_puts(s, "new");
        ASSERT_EQ(fs_fcommit(s), 1);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expect);
        EXPECT_EQ(file_text(path), "new");
    }
}

TEST_F(FsStream, RewriteThatCannotBeWrittenKeepsTheOldFile) {
    put(home + "config", generation(0));
    // The size limit and the ignored signal last for the life of a process, so they are confined
    // to a child.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A disk that fills up: writing past a few bytes fails.
        signal(SIGXFSZ, SIG_IGN);
        // Sets the soft and the hard limit to 16 bytes. With SIGXFSZ ignored, a write beyond that
        // fails with an error instead of killing the child.
        struct rlimit limit = {16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        Stream *s = fs_fopen_replace("@config");
        if (!s)
            _exit(2);
        // The result is not looked at on purpose of the test: buffered data may fail late, so the
        // commit has to report a write that went wrong earlier.
        fs_puts(s, generation(1).c_str());
        // Exit code 0 means that the commit reported the failure, 3 that it claimed success, and 2
        // that the rewrite could not be opened.
        _exit(fs_fcommit(s) == 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
    EXPECT_EQ(generation_of(file_text(home + "config")), 0);
    // A failed commit must also remove its own temporary, unlike a killed one, which leaves it for
    // the next rewrite or startup.
    EXPECT_EQ(files_below(home), std::vector<std::string>{"config"});
}
