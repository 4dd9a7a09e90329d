// File layer: search directories (home folder, game data), the file index of
// loose files and ".saf" archive members, streams over files, archive members
// and gzip data, writing with parent folders, and the own scanf-style reader.
// Owns the search directories and the index for the whole run; main thread
// only. Depends on kobl (system folders, log) and zlib (raw inflate).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---- limits ----

// Longest path, NUL included, for which writing creates parent folders, the
// ".gz" retry is made, the home folder is created and the log is handed its name.
constexpr int FS_PATH_SIZE = 1024;
// Longest path, NUL included, of a search-directory candidate for an "@"
// name and of either side of fs_rename. A longer path fails (never cut).
constexpr int FS_NAME_PATH_SIZE = 512;
// Longest path of a file that "~" backup mode copies.
constexpr int FS_BACKUP_PATH_MAX = 1000;
// Highest backup number "<path>.~N~" that backup mode tries.
constexpr int FS_BACKUP_NUMBER_MAX = 9999;
// A whole-file rewrite writes its temporary beside the target as the
// target's name + FS_TEMP_TAG + FS_TEMP_SUFFIX_LEN letters or digits.
constexpr const char *FS_TEMP_TAG = ".saving-";
constexpr int FS_TEMP_SUFFIX_LEN = 6;
// Temporary names tried before a whole-file rewrite gives up.
constexpr int FS_TEMP_TRIES = 100;
// Bytes copied per block when making a backup.
constexpr int FS_BACKUP_BLOCK = 65536;
// Bytes of an archive header line, newline and NUL included.
constexpr int FS_ARCHIVE_LINE_SIZE = 1024;
// Most members one archive may list; an archive with more contributes none.
constexpr int32_t FS_ARCHIVE_MEMBERS_MAX = 1 << 20;
// Compressed input read per block for gzip data.
constexpr int FS_GZ_IN_SIZE = 16384;
// Inflated output window of a gzip stream.
constexpr int FS_GZ_OUT_SIZE = 1024;
// Read bound of loose files and gzip streams (no bound).
constexpr int64_t FS_SIZE_UNBOUNDED = INT64_MAX;
// The game-data marker: an archive of this name in a search directory whose
// first FS_MARKER_DIGEST_BYTES bytes have the digest FS_MARKER_DIGEST.
constexpr const char *FS_MARKER_NAME = "zzzz.saf";
constexpr int64_t FS_MARKER_DIGEST_BYTES = 1048576;
// Bytes read per step while the marker is digested.
constexpr int FS_MARKER_PIECE = 256;
// RIPEMD-160 of the marker archive of the data set this program expects.
constexpr const char *FS_MARKER_DIGEST = "f3b9e9a7d42e857fdc7c6d99901659dbeae3795f";
// Folder of the player's files below the user's data folder.
constexpr const char *FS_HOME_SUBFOLDER = "/Quorvel/";
// Log file in the home folder.
constexpr const char *FS_LOG_NAME = "lastlog.txt";
// Default and largest width of a formatted-reader conversion.
constexpr int32_t FS_SCAN_WIDTH_MAX = 1000000;
// Decimal exponent digits beyond this magnitude are still consumed but no
// longer change the value of a "%f" conversion (it is then 0 or infinite).
constexpr int32_t FS_SCAN_EXPONENT_MAX = 100000;

// ---- records ----

struct FsGzip; // inflater state of a gzip stream (file-layer internal)

// One open file, archive member or gzip stream; created by fs_fopen (or
// fs_open_memory / fs_fopen_replace), freed by fs_fclose. Single owner.
struct Stream {
    FILE *fp;                  // the underlying file (the archive, for a member)
    int64_t base;              // offset of the member inside fp, 0 for a loose file
    int64_t size;              // bytes readable from base (FS_SIZE_UNBOUNDED: no bound)
    int64_t pos;               // bytes delivered so far (inflated bytes for gzip)
    int pushback;              // one byte taken but not consumed, -1 for none
    int error;                 // 1 once the data turned out corrupt or cut short
    FsGzip *gz;                // non-null for gzip data
    std::string commit_temp;   // fs_fopen_replace: the temporary file
    std::string commit_target; // fs_fopen_replace: the file it replaces
};

// One member of a ".saf" archive header.
struct FsArchiveMember {
    std::string name; // "/" separators, runs of "/" collapsed
    int64_t offset;   // from the start of the archive
    int64_t size;
};

// ---- path safety ----

// The one path check for names that come from files, the network or the
// console: 1 when name may be looked up below a search directory, 0 when it
// is empty-rooted (leading "/" or "\") or has a ".." component ("/" and "\"
// both separate components). Every "@" name and every indexed archive
// member passes through it.
int fs_name_is_safe(const char *name);

// ---- search directories and the file index ----

// Search directory index ("/" separators, ends in "/"), or null when there is
// none. Index 0 is the home folder when one was found. Built on first use.
const char *fs_search_dir(int index);
// The number of search directories (builds the list).
int fs_search_dir_count();
// 1 when search directory 0 is the home folder.
int fs_has_home();
// 1 when the home folder exists as a folder in which files can be created;
// else 0 with the system's error number in *error (when not null).
int fs_home_writable(int *error);
// New string a + b with backslashes turned into "/" and runs of "/" reduced to
// one; empty when either is null.
std::string fs_join_path(const char *a, const char *b);
// Builds the file index once per run (loose files of every search directory
// except the temporaries of whole-file rewrites, then the members of the
// ".saf" archives among them). Returns 1.
int fs_build_index();
// The sorted distinct names of the index, ended by a null entry; valid for
// the run (builds the index on first call).
const char *const *fs_list();
// Creates the home folder and opens it in the desktop's file manager.
// 1 when the file manager was started, else 0 (logged).
int fs_open_home_folder();
// Start-up: creates the home folder, hands the log its file name, removes
// the temporaries that rewrites killed before their commit left in it and
// checks the search directories for the marker archive. 1 when the game data
// was found.
int fs_startup();
// Forgets the search directories and the index so that the next call builds
// them again from the environment (for tests; streams stay valid).
void fs_reset();

// Reads a ".saf" header from fp (positioned at the archive's start) of an
// archive of archive_size bytes into members. Returns 1 with every member's
// offset and size inside the archive, or 0 with members empty when the header
// is broken (no "-" line, an over-long or unterminated line, a line that is
// neither a member nor "-", a negative size or a member past the end).
// Names are returned as written; the index leaves out unsafe ones.
int fs_archive_read_header(FILE *fp, int64_t archive_size, std::vector<FsArchiveMember> *members);

// ---- streams ----

// Opens name with a C runtime mode ("rb", "wb", ...; "r" without "+" is
// read-only; a leading "~" first makes a backup copy "<path>.~N~").
// "@rest" is looked up in the search directories (writing: created in the
// first one that works, with its parent folders), then, for reading, in the
// index ignoring letter case (plain or with ".gz"). A read that misses retries
// with ".gz" appended as gzip data. Only regular files open. Null on failure,
// without a message.
Stream *fs_fopen(const char *name, const char *mode);
// Opens a read stream over n bytes at data (gzip: inflated as a gzip file).
// The caller keeps data alive until fs_fclose. Null when the gzip header is
// bad. For tests and fuzz targets.
Stream *fs_open_memory(const void *data, size_t n, int gzip);
// Ends the inflater, closes the file and frees the record. A stream from
// fs_fopen_replace that was not committed is discarded. Null is ignored.
void fs_fclose(Stream *s);
// The next byte 0..255, or -1 at the end.
int fs_getc(Stream *s);
// The next byte without consuming it, or -1 at the end.
int fs_peekc(Stream *s);
// Reads a line as fgets: at most n-1 bytes, up to and including a newline,
// NUL-terminated. buf, or null when the end came before any byte.
char *fs_gets(Stream *s, char *buf, int n);
// Reads up to n bytes (never past a member's end); returns the count.
size_t fs_read(Stream *s, void *buf, size_t n);
// Positions a stream that is not gzip at position (0 <= position < size).
// 1 on success, 0 (nothing changed) otherwise.
int fs_seek(Stream *s, int64_t position);
// 1 once a read met corrupt or cut-short data, a gzip trailer that disagrees
// with the inflated bytes (which were still delivered) or a read error.
int fs_error(Stream *s);

// ---- writing ----

// Writes one byte; 1 on success, else 0.
int fs_putc(Stream *s, int c);
// Writes text; non-negative on success, -1 on failure (as fputs).
int fs_puts(Stream *s, const char *text);
// Writes n bytes; returns the bytes written.
size_t fs_write(Stream *s, const void *data, size_t n);
// Formatted write as fprintf; returns the characters written or -1.
[[gnu::format(printf, 2, 3)]] int fs_printf(Stream *s, const char *format, ...);
// Flushes the file; 0 on success, -1 on failure (as fflush).
int fs_flush(Stream *s);
// Renames from to to; "@rest" stands for the home folder + rest. Never
// replaces an existing to. 1 on success, else 0.
int fs_rename(const char *from, const char *to);
// Opens a whole-file rewrite of name ("@rest": in the home folder, parent
// folders created): writes go to a temporary file beside it, which
// fs_fcommit puts in place at once. Temporaries of the same target left by
// earlier rewrites that never committed are removed first. The new file gets
// the permission bits of the file it replaces, or those the umask gives a new
// file. Null on failure.
Stream *fs_fopen_replace(const char *name);
// Finishes a stream from fs_fopen_replace: flushes and syncs the temporary
// file and renames it over the target, then frees the stream. 1 on success;
// on any failure the target is left as it was, the temporary file removed, 0.
int fs_fcommit(Stream *s);

// ---- formatted reader ----

// Reads from s as scanf does, with this reader's own rules: a literal that
// does not match ends the scan with -1; "%f" stores float, "%lf" double,
// "%Lf"/"%qf"/"%llf" long double; "h" stores 16-bit integers, otherwise
// integers are 32-bit with wrap-around; "%*[...]" ends the scan after it; an
// unknown conversion ends the scan. Returns the conversions assigned, or -1
// when the input ended before the first one. The first byte not consumed
// stays pushed back in s.
[[gnu::format(scanf, 2, 3)]] int fs_scanf(Stream *s, const char *format, ...);
[[gnu::format(scanf, 2, 0)]] int fs_vscanf(Stream *s, const char *format, va_list args);
// One "%d"; INT32_MIN when it fails.
int32_t fs_read_int(Stream *s);
// Skips blank space and "#" comment lines.
void fs_skip_comments(Stream *s);
