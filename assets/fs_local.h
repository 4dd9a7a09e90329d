// File layer internals shared by its source files: the gzip inflater record,
// opening regular files, the index lookup and the home-folder paths.
// Included only by assets/fs_*.cpp.
#pragma once

#include "assets/fs.h"

#include <string>
#include <zlib.h>

// Inflater state of a gzip stream (Stream::gz).
struct FsGzip {
    int64_t gz_size; // compressed bytes readable from the stream's base
    int64_t gz_used; // compressed bytes read so far
    int gz_end;      // 1 once the deflate stream ended (or broke off)
    uint32_t crc;    // CRC-32 of the bytes inflated so far
    uint32_t length; // bytes inflated so far, modulo 2^32
    z_stream zs;
    unsigned char in_buf[FS_GZ_IN_SIZE];
    unsigned char out_buf[FS_GZ_OUT_SIZE];
    unsigned char *out_read; // next inflated byte not yet delivered
};

// An archive member or loose file found by the index lookup.
struct FsIndexHit {
    std::string container;
    int64_t offset;
    int64_t size;
    int gzip; // 1 when the matched name is the looked-up name + ".gz"
};

// 1 when mode contains "r" and no "+".
int fs_mode_read_only(const char *mode);
// Opens path with mode (a C runtime mode) only when it is a regular file;
// never blocks on FIFOs or devices. Null on failure.
FILE *fs_open_regular(const char *path, const char *mode);
// A new stream over fp: base, size, pos 0, no pushback, not gzip.
Stream *fs_stream_new(FILE *fp, int64_t base, int64_t size);
// Creates every parent folder of path (mode 0700; errors ignored). Paths of
// FS_PATH_SIZE characters or more are left alone.
void fs_make_parents(const char *path);
// Backup mode: for an existing path, copies it to the first free
// "<path>.~N~", then opens path with mode. Null on any failure.
FILE *fs_backup_then_open(const std::string &path, const char *mode);
// 1 when the last component of path has the form of a whole-file rewrite's
// temporary (some name, FS_TEMP_TAG, FS_TEMP_SUFFIX_LEN letters or digits).
int fs_is_temp_name(const char *path);
// Removes the rewrite temporaries among the regular files below folder (no
// symbolic link is followed); returns how many were removed.
int fs_remove_temporaries(const std::string &folder);
// The home-folder path of an "@" name (home + rest), or of a plain name
// itself; empty when the "@" name is unsafe, there is no home folder or the
// path would reach FS_NAME_PATH_SIZE characters.
std::string fs_resolve_home(const char *name);
// First index entry, in sorted order, whose name equals rest ignoring ASCII
// case, or equals rest + ".gz" so. 1 with hit filled, else 0.
int fs_index_find(const char *rest, FsIndexHit *hit);

// gzip: reads and checks the header of s (whose size is the compressed size)
// and starts the inflater. 1 on success; 0 leaves s->gz null.
int fs_gz_start(Stream *s);
// Fills the output window when it is empty; 0 when no byte is left.
int fs_gz_fill(Stream *s);
// Ends the inflater and frees the record.
void fs_gz_free(Stream *s);
