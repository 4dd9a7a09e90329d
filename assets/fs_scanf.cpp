// The formatted reader: scanf-style conversions over a stream, one byte at a
// time with the stream's pushed-back byte as the only look-ahead. Its rules
// differ from the C library's in ways the file formats rely on (see fs.h).
// Numbers are read by this code alone, independent of any locale.
#include "assets/fs.h"

#include <array>
#include <cstdarg>
#include <cstring>

// A byte not read because the width was used up.
constexpr int NOT_READ = -2;

// 10^(2^k) for k = 0..11, in extended precision.
static const long double TEN_POWERS[] = {1e1L,  1e2L,   1e4L,   1e8L,   1e16L,   1e32L,
                                         1e64L, 1e128L, 1e256L, 1e512L, 1e1024L, 1e2048L};
// The bytes a "%s" conversion stores: all but the C space class.
static constexpr std::array<bool, 256> NOT_SPACE = [] {
    std::array<bool, 256> t{};
    for (int b = 0; b < 256; b++)
        t[size_t(b)] = !(b == ' ' || (b >= '\t' && b <= '\r'));
    return t;
}();

enum ScanResult {
    SCAN_OK,
    SCAN_NO_MATCH,  // the conversion failed: the result is the count so far
    SCAN_INPUT_END, // the input ended at its start: the count, or -1 when 0
};

enum ScanSize {
    SIZE_DEFAULT,
    SIZE_SHORT,    // "h": 16-bit integers
    SIZE_DOUBLE,   // "l": double
    SIZE_EXTENDED, // "L", "q", "ll": long double
};

struct Scanner {
    Stream *s;
    int64_t consumed; // bytes taken since the call began
};

struct Spec {
    bool suppress;
    bool has_width;
    int32_t width; // FS_SCAN_WIDTH_MAX when none was given
    ScanSize size;
};

static int run_scan(Scanner *sc, const char *format, va_list *args);
static int scan_counted(Scanner *sc, const char *format, ...);
static int next(Scanner *sc);
static void unget(Scanner *sc, int c);
static bool is_space(int c);
static int skip_space(Scanner *sc);
static int digit_value(int c);
static int accept(Scanner *sc, int32_t *used, int32_t width);
static long double ten_to(int64_t e);
static bool number_start(Scanner *sc, const Spec &spec, int *c, int32_t *used, bool *negative);
static ScanResult scan_int(Scanner *sc, char conv, const Spec &spec, va_list *args);
static ScanResult scan_float(Scanner *sc, const Spec &spec, va_list *args);
static ScanResult scan_string(Scanner *sc, const Spec &spec, va_list *args);
static ScanResult scan_chars(Scanner *sc, const Spec &spec, va_list *args);
static ScanResult scan_set(Scanner *sc, const bool *set, const Spec &spec, va_list *args);
static int32_t store_run(Scanner *sc, int c, const bool *set, const Spec &spec, va_list *args);
static const char *parse_set(const char *f, bool *set);

int fs_scanf(Stream *s, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = fs_vscanf(s, format, args);
    va_end(args);
    return n;
}

int fs_vscanf(Stream *s, const char *format, va_list args) {
    Scanner sc = {s, 0};
    va_list copy;
    va_copy(copy, args);
    int n = run_scan(&sc, format, &copy);
    va_end(copy);
    return n;
}

int32_t fs_read_int(Stream *s) {
    int32_t v = 0;
    return fs_scanf(s, "%d", &v) == 1 ? v : INT32_MIN;
}

void fs_skip_comments(Stream *s) {
    // The suppressed set ends the scan, so "%n" never stores; progress is
    // measured by the bytes the scan consumed.
    for (;;) {
        Scanner sc = {s, 0};
        int n = 0;
        scan_counted(&sc, " #%*[^\n]%n", &n);
        if (sc.consumed <= 0)
            return;
    }
}

static int run_scan(Scanner *sc, const char *format, va_list *args) {
    int count = 0;
    const char *f = format;
    for (;;) {
        unsigned char fc = (unsigned char)*f;
        if (fc == 0)
            return count;
        if (is_space(fc)) {
            unget(sc, skip_space(sc));
            f++;
            continue;
        }
        if (fc != '%') {
            int c = next(sc);
            if (c != fc) {
                unget(sc, c);
                return -1;
            }
            f++;
            continue;
        }
        f++;
        Spec spec = {false, false, 0, SIZE_DEFAULT};
        for (;; f++) {
            if (*f >= '0' && *f <= '9') {
                int64_t w = int64_t(spec.width) * 10 + (*f - '0');
                spec.width = w > INT32_MAX ? INT32_MAX : int32_t(w);
                spec.has_width = true;
            } else if (*f == '*') {
                spec.suppress = true;
            } else if (*f == 'h') {
                spec.size = SIZE_SHORT;
            } else if (*f == 'l') {
                spec.size = spec.size == SIZE_DOUBLE ? SIZE_EXTENDED : SIZE_DOUBLE;
            } else if (*f == 'L' || *f == 'q') {
                spec.size = SIZE_EXTENDED;
            } else {
                break;
            }
        }
        if (spec.width <= 0)
            spec.has_width = false;
        if (!spec.has_width)
            spec.width = FS_SCAN_WIDTH_MAX;
        char conv = *f;
        ScanResult r;
        switch (conv) {
        case '%': {
            int c = next(sc);
            if (c != '%') {
                unget(sc, c);
                return -1;
            }
            f++;
            continue;
        }
        case 'd':
        case 'o':
        case 'x':
        case 'X':
        case 'i':
            r = scan_int(sc, conv, spec, args);
            break;
        case 'f':
            r = scan_float(sc, spec, args);
            break;
        case 's':
            r = scan_string(sc, spec, args);
            break;
        case 'c':
            r = scan_chars(sc, spec, args);
            break;
        case '[': {
            bool set[256];
            const char *close = parse_set(f + 1, set);
            if (!close)
                return count;
            f = close;
            r = scan_set(sc, set, spec, args);
            if (r == SCAN_OK && spec.suppress)
                return count;
            break;
        }
        case 'n': {
            if (!spec.suppress) {
                if (spec.size == SIZE_SHORT)
                    *va_arg(*args, int16_t *) = int16_t(sc->consumed);
                else
                    *va_arg(*args, int32_t *) = int32_t(sc->consumed);
            }
            f++;
            continue;
        }
        default:
            return count;
        }
        if (r == SCAN_INPUT_END)
            return count ? count : -1;
        if (r == SCAN_NO_MATCH)
            return count;
        if (!spec.suppress)
            count++;
        f++;
    }
}

static int scan_counted(Scanner *sc, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = run_scan(sc, format, &args);
    va_end(args);
    return n;
}

static int next(Scanner *sc) {
    int c = fs_getc(sc->s);
    if (c >= 0)
        sc->consumed++;
    return c;
}

static void unget(Scanner *sc, int c) {
    if (c < 0)
        return;
    sc->s->pushback = c;
    sc->consumed--;
}

static bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads past whitespace; returns the first other byte (taken) or -1.
static int skip_space(Scanner *sc) {
    int c = next(sc);
    while (is_space(c))
        c = next(sc);
    return c;
}

static int digit_value(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// Takes the current byte into the conversion and reads the next one while
// the width allows.
static int accept(Scanner *sc, int32_t *used, int32_t width) {
    ++*used;
    return *used < width ? next(sc) : NOT_READ;
}

// Skips whitespace and takes an optional sign into the conversion: false when
// the input ends first, else true with *c the byte after the sign.
static bool number_start(Scanner *sc, const Spec &spec, int *c, int32_t *used, bool *negative) {
    *c = skip_space(sc);
    if (*c < 0)
        return false;
    if (*c == '-' || *c == '+') {
        *negative = *c == '-';
        *c = accept(sc, used, spec.width);
    }
    return true;
}

static ScanResult scan_int(Scanner *sc, char conv, const Spec &spec, va_list *args) {
    int c = 0;
    int32_t used = 0;
    bool negative = false;
    if (!number_start(sc, spec, &c, &used, &negative))
        return SCAN_INPUT_END;
    uint32_t base = conv == 'o' ? 8 : (conv == 'x' || conv == 'X') ? 16 : 10;
    bool digits = false;
    if (conv == 'i' && c == '0') {
        c = accept(sc, &used, spec.width);
        if (c == 'x' || c == 'X') {
            base = 16;
            c = accept(sc, &used, spec.width);
        } else {
            base = 8;
            digits = true;
        }
    }
    uint32_t value = 0;
    while (c >= 0 && uint32_t(digit_value(c)) < base) {
        value = value * base + uint32_t(digit_value(c));
        digits = true;
        c = accept(sc, &used, spec.width);
    }
    unget(sc, c);
    if (!digits)
        return SCAN_NO_MATCH;
    if (negative)
        value = 0u - value;
    if (!spec.suppress) {
        if (spec.size == SIZE_SHORT)
            *va_arg(*args, int16_t *) = int16_t(uint16_t(value));
        else
            *va_arg(*args, int32_t *) = int32_t(value);
    }
    return SCAN_OK;
}

static long double ten_to(int64_t e) {
    long double scale = 1.0L;
    for (; e >= 4096 && scale <= __LDBL_MAX__; e -= 4096)
        scale *= 1e4096L;
    for (int k = 0; k < 12; k++) {
        if (e & (int64_t(1) << k))
            scale *= TEN_POWERS[k];
    }
    return scale;
}

static ScanResult scan_float(Scanner *sc, const Spec &spec, va_list *args) {
    int c = 0;
    int32_t used = 0;
    bool negative = false;
    if (!number_start(sc, spec, &c, &used, &negative))
        return SCAN_INPUT_END;
    long double mantissa = 0.0L;
    int64_t exponent = 0;
    bool point = false, any = false;
    for (;;) {
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10.0L + (long double)(c - '0');
            if (point)
                exponent--;
            any = true;
        } else if (c == '.' && !point) {
            point = true;
            any = true;
        } else {
            break;
        }
        c = accept(sc, &used, spec.width);
    }
    if (c == 'e' || c == 'E') {
        c = accept(sc, &used, spec.width);
        bool exp_negative = false;
        if (c == '-' || c == '+') {
            exp_negative = c == '-';
            c = accept(sc, &used, spec.width);
        }
        int64_t e = 0;
        while (c >= '0' && c <= '9') {
            e = e * 10 + (c - '0');
            if (e > FS_SCAN_EXPONENT_MAX)
                e = FS_SCAN_EXPONENT_MAX;
            c = accept(sc, &used, spec.width);
        }
        exponent += exp_negative ? -e : e;
    }
    unget(sc, c);
    if (!any)
        return SCAN_NO_MATCH;
    long double value = 0.0L;
    // A zero mantissa stays zero whatever the exponent (0 x infinity is no number).
    if (mantissa != 0.0L) {
        long double scale = ten_to(exponent < 0 ? -exponent : exponent);
        value = exponent >= 0 ? mantissa * scale : mantissa * (1.0L / scale);
    }
    if (negative)
        value = -value;
    if (!spec.suppress) {
        if (spec.size == SIZE_DOUBLE)
            *va_arg(*args, double *) = double(value);
        else if (spec.size == SIZE_EXTENDED)
            *va_arg(*args, long double *) = value;
        else
            *va_arg(*args, float *) = float(value);
    }
    return SCAN_OK;
}

static ScanResult scan_string(Scanner *sc, const Spec &spec, va_list *args) {
    int c = skip_space(sc);
    if (c < 0)
        return SCAN_INPUT_END;
    store_run(sc, c, NOT_SPACE.data(), spec, args);
    return SCAN_OK;
}

static ScanResult scan_chars(Scanner *sc, const Spec &spec, va_list *args) {
    int c = next(sc);
    if (c < 0)
        return SCAN_INPUT_END;
    char *out = spec.suppress ? nullptr : va_arg(*args, char *);
    int32_t width = spec.has_width ? spec.width : 1;
    for (int32_t i = 0;;) {
        if (out)
            out[i] = char(c);
        if (++i >= width)
            return SCAN_OK;
        c = next(sc);
        if (c < 0)
            return SCAN_NO_MATCH;
    }
}

static ScanResult scan_set(Scanner *sc, const bool *set, const Spec &spec, va_list *args) {
    int c = next(sc);
    if (c < 0)
        return SCAN_INPUT_END;
    return store_run(sc, c, set, spec, args) ? SCAN_OK : SCAN_NO_MATCH;
}

// Stores the bytes from c on that belong to set, up to the width, and a NUL
// behind them when there was one; the first byte after the run stays unread.
// Returns how many bytes matched.
static int32_t store_run(Scanner *sc, int c, const bool *set, const Spec &spec, va_list *args) {
    char *out = spec.suppress ? nullptr : va_arg(*args, char *);
    int32_t used = 0;
    while (c >= 0 && set[c]) {
        if (out)
            out[used] = char(c);
        c = accept(sc, &used, spec.width);
    }
    unget(sc, c);
    if (out && used > 0)
        out[used] = 0;
    return used;
}

// Reads the byte set after "[" into set; returns the closing "]", or null
// when the format ends first.
static const char *parse_set(const char *f, bool *set) {
    bool negate = *f == '^';
    if (negate)
        f++;
    bool members[256] = {};
    bool first = true;
    int prev = -1;
    for (;; first = false) {
        unsigned char c = (unsigned char)*f;
        if (c == 0)
            return nullptr;
        if (c == ']' && !first)
            break;
        if (c == '-' && prev >= 0 && f[1] && f[1] != ']') {
            unsigned char hi = (unsigned char)f[1];
            for (int b = prev; b <= hi; b++)
                members[b] = true;
            prev = -1;
            f += 2;
            continue;
        }
        members[c] = true;
        prev = c;
        f++;
    }
    for (int b = 0; b < 256; b++)
        set[b] = members[b] != negate;
    return f;
}
