// ".saf" archive headers: lines of a decimal size, one separator and a path,
// ended by a line "-", followed by the members back to back. A header that is
// broken in any way contributes no member at all.
#include "assets/fs.h"

#include "assets/fs_local.h"

#include <cstring>

static int read_line(FILE *fp, char *buf, size_t *len);
static bool parse_size(const char *line, int64_t *value, const char **end);
static std::string collapse_slashes(const char *text, size_t n);

int fs_archive_read_header(FILE *fp, int64_t archive_size, std::vector<FsArchiveMember> *members) {
    members->clear();
    int64_t header_bytes = 0;
    char line[FS_ARCHIVE_LINE_SIZE];
    for (;;) {
        size_t len = 0;
        if (!read_line(fp, line, &len))
            break;
        header_bytes += int64_t(len);
        len--; // the newline
        line[len] = 0;
        if (len == 1 && line[0] == '-') {
            int64_t offset = header_bytes;
            for (FsArchiveMember &m : *members) {
                if (m.size > archive_size - offset)
                    goto broken;
                m.offset = offset;
                offset += m.size;
            }
            return 1;
        }
        int64_t size = 0;
        const char *rest = nullptr;
        if (memchr(line, 0, len) || !parse_size(line, &size, &rest) || size < 0 ||
            members->size() >= size_t(FS_ARCHIVE_MEMBERS_MAX))
            break;
        if (*rest)
            rest++; // the separator
        FsArchiveMember m;
        m.name = collapse_slashes(rest, size_t(line + len - rest));
        m.offset = 0;
        m.size = size;
        members->push_back(std::move(m));
    }
broken:
    members->clear();
    return 0;
}

// Reads one line with its newline into buf (FS_ARCHIVE_LINE_SIZE bytes): 1
// with its length, 0 when the file ends first or the line does not fit.
static int read_line(FILE *fp, char *buf, size_t *len) {
    size_t n = 0;
    while (n + 1 < size_t(FS_ARCHIVE_LINE_SIZE)) {
        int c = getc_unlocked(fp);
        if (c == EOF)
            return 0;
        buf[n++] = char(c);
        if (c == '\n') {
            *len = n;
            return 1;
        }
    }
    return 0;
}

// A leading decimal number as strtol reads it (blanks, sign, digits), saturated.
static bool parse_size(const char *line, int64_t *value, const char **end) {
    const char *p = line;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    int64_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        v = v > (INT64_MAX - 9) / 10 ? INT64_MAX : v * 10 + (*p - '0');
    *value = negative ? -v : v;
    *end = p;
    return true;
}

static std::string collapse_slashes(const char *text, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) {
        if (text[i] == '/' && !out.empty() && out.back() == '/')
            continue;
        out += text[i];
    }
    return out;
}
