// The formatted reader: one table compared against the C library's sscanf
// for the conversions the game's files use, and one table of this reader's
// deliberate differences, plus the two small helpers.
#include "assets/fs.h"

#include "tests/assets/fs_fixture.h"

#include <cmath>
#include <cstdio>

// The tables pass their formats as data.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

// Upper limit on the length of a kinds string. fs_scan fills an array of this size without a
// bounds check and then passes exactly six pointers, so raising it also means extending both
// argument lists. The longest kinds in the tables is "fffff", five slots.
constexpr int SLOTS = 6;
// Must hold the widest bounded text conversion in the tables, %1023s, which writes up to 1024
// bytes with its NUL. Sets without a width, such as %[a-c], depend on their inputs being short.
constexpr size_t TEXT_SIZE = 1100;

// One argument of a scan, by kind: 'i' int32, 'h' int16, 'f' float,
// 'd' double, 'L' long double, 's' text (also for "c" and "[").
struct Slot {
    int32_t i;
    int16_t h;
    float f;
    double d;
    long double ld;
    char s[TEXT_SIZE];
};

// The scan functions take their targets as untyped variable arguments, so nothing but the kind
// letter ties a pointer to its conversion. A wrong letter, such as 'f' for %lf, would make the
// scan write eight bytes into a four-byte float.
void *slot_ptr(Slot &slot, char kind) {
    switch (kind) {
    case 'i':
        return &slot.i;
    case 'h':
        return &slot.h;
    case 'f':
        return &slot.f;
    case 'd':
        return &slot.d;
    case 'L':
        return &slot.ld;
    default:
        return slot.s;
    }
}

// Gives both readers the same starting state. The -999 lets an integer that was never stored be
// told from a stored 0, and the zeroed text ends the results of %c and %3c, which get no NUL from
// the scan.
void clear(Slot *slots) {
    for (int k = 0; k < SLOTS; k++) {
        memset(&slots[k], 0, sizeof slots[k]);
        slots[k].i = -999;
    }
}

// Scans input with fs_scanf; *rest gets the bytes left in the stream.
int fs_scan(const char *format, const std::string &input, const char *kinds, Slot *slots,
            std::string *rest) {
    // Slots without a kind stay null. They are still passed to fs_scanf, so the format must not
    // store more values than kinds has letters.
    void *p[SLOTS] = {};
    for (int k = 0; kinds[k]; k++)
        p[k] = slot_ptr(slots[k], kinds[k]);
    Stream *s = fs_open_memory(input.data(), input.size(), 0);
    int r = fs_scanf(s, format, p[0], p[1], p[2], p[3], p[4], p[5]);
    // Draining the stream after the scan shows exactly where the reader stopped, including a byte
    // that it looked at but did not take.
    std::vector<uint8_t> left = fs_fixture_read_all(s);
    *rest = std::string(left.begin(), left.end());
    fs_fclose(s);
    return r;
}

// Results are compared as text, so one table can hold expected values of different types. Nine
// significant digits tell apart any two floats and 17 any two doubles, so rounding in the output
// hides no difference there.
std::string show(const Slot &slot, char kind) {
    char buf[64];
    switch (kind) {
    case 'i':
        return std::to_string(slot.i);
    case 'h':
        return std::to_string(slot.h);
    case 'f':
        snprintf(buf, sizeof buf, "%.9g", double(slot.f));
        return buf;
    case 'd':
        snprintf(buf, sizeof buf, "%.17g", slot.d);
        return buf;
    case 'L':
        snprintf(buf, sizeof buf, "%.20Lg", slot.ld);
        return buf;
    default:
        return slot.s;
    }
}

// kinds has one letter per stored value, in order. A suppressed conversion stores nothing and gets
// no letter: "%d%*d%d" goes with "ii".
struct SameCase {
    const char *format;
    const char *input;
    const char *kinds;
};

// The formats of the game's files and the conversions they rely on.
const SameCase same_cases[] = {
    {"%d", "42", "i"},
    {"%d", "  -12abc", "i"},
    {"%d", "+7", "i"},
    {"%d", "2147483647", "i"},
    {"%d", "-2147483648", "i"},
    {"%d", "007", "i"},
    {"%d", "abc", "i"},
    {"%d", "", "i"},
    {"%d", "   ", "i"},
    {"%d", "-", "i"},
    {"%5d", "-1234567", "i"},
    {"%d %d", "7", "ii"},
    {"%d %d", "1 2", "ii"},
    {"%d %d", "1\n\t 2 rest", "ii"},
    {"%d %d", "3 x", "ii"},
    {"%hd", "-123", "h"},
    {"%i", "0x1F", "i"},
    {"%i", "017", "i"},
    {"%i", "0", "i"},
    {"%i", "-0x10", "i"},
    {"%i", "12", "i"},
    {"%i", "09", "i"},
    {"%x", "1f", "i"},
    {"%X", "FFz", "i"},
    {"%o", "178", "i"},
    {"%f", "1.5", "f"},
    {"%f", "-0.25", "f"},
    {"%f", "3.14159", "f"},
    {"%f", "1e10", "f"},
    {"%f", "2.5E-3", "f"},
    {"%f", "  .5", "f"},
    {"%f", "-.5e1", "f"},
    {"%f", "7.", "f"},
    {"%f", "1.5.5", "f"},
    {"%f", "12e+2x", "f"},
    {"%f", "abc", "f"},
    {"%f", "", "f"},
    {"%f", "-", "f"},
    {"%f", "100000000000000000000", "f"},
    {"%lf", "0.1", "d"},
    {"%lf", "123456.789", "d"},
    {"%lf", "1e-5", "d"},
    {"%lf", "-98.6", "d"},
    {"%Lf", "1.5", "L"},
    {" %1023s ", "  word rest", "s"},
    {"%1023s", "a\tb", "s"},
    {"%15s", "abcdefghijklmnopqrst", "s"},
    {" %80s ", "", "s"},
    {" %80s ", "name\n", "s"},
    {"%c", " x", "s"},
    {"%3c", "abcdef", "s"},
    {" %1[#]%*[^\n]", "# comment\nnext", "s"},
    {" %1[#]%*[^\n]", "  ##\n", "s"},
    {" %1[#]%*[^\n]", "  abc", "s"},
    {" %1[#]%*[^\n]", "", "s"},
    {"%[a-c]", "abcd", "s"},
    {"%[]a]", "]a]b", "s"},
    {"%[^\n]", "line one\nline two", "s"},
    {"%[a-]", "a-a-b", "s"},
    {" [ %f %f %f ] %f %f ", "[1 2 3] 4 5", "fffff"},
    {" [ %f %f %f ] %f %f ", " [ 1.5 -2 3e2 ]4 5\n", "fffff"},
    {"%d %1023s", "12 name", "is"},
    {"%d %1023s", "12", "is"},
    {"SOUNDTABLE %d %d", "SOUNDTABLE 3 4", "ii"},
    {"SOUNDTABLE %d %d", "SOUNDTABLE 3", "ii"},
    {"ct03 %d ", "ct03 5\n\n", "i"},
    {"ct03 %d ", "ct03 -1 x", "i"},
    {"%%%d", "%5", "i"},
    {"%d%*d%d", "1 2 3", "ii"},
    {"%*s %s", "skip keep", "s"},
};

} // namespace

// Both readers start from identical slots, so a value that neither one stores compares equal as
// well. For "%d %d" on "7" both return 1 and both second slots still show -999.
TEST(FsScanf, AgreesWithTheCLibrary) {
    for (const SameCase &c : same_cases) {
        SCOPED_TRACE(std::string(c.format) + " on \"" + c.input + "\"");
        Slot ours[SLOTS], theirs[SLOTS];
        clear(ours);
        clear(theirs);
        std::string rest;
        int r = fs_scan(c.format, c.input, c.kinds, ours, &rest);

        void *p[SLOTS + 1] = {};
        int nk = int(strlen(c.kinds));
        for (int k = 0; k < nk; k++)
            p[k] = slot_ptr(theirs[k], c.kinds[k]);
        // A %n appended to the format records how far sscanf got, and its pointer goes right
        // behind the last one used, hence the extra array element. If sscanf stops early, %n is
        // not reached and -1 stays: "%d %d" on "3 x" ends at the x.
        int consumed = -1;
        p[nk] = &consumed;
        std::string with_n = std::string(c.format) + "%n";
        // Passing unused pointers is allowed, since sscanf ignores arguments beyond its format.
        // The added %n does not count as a conversion, so the two return values stay comparable.
        int expect = sscanf(c.input, with_n.c_str(), p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
        EXPECT_EQ(r, expect);
        for (int k = 0; k < nk; k++) {
            // The tolerance is the distance from the expected value to its neighbour towards zero,
            // about 1.39e-17 for 0.1. Infinities go to the text comparison instead, because
            // infinity minus infinity is NaN and would fail the bound even when both readers
            // agree.
            if (c.kinds[k] == 'd' && std::isfinite(theirs[k].d)) {
                // Built in extended precision and rounded once more: within one unit.
                EXPECT_LE(std::fabs(ours[k].d - theirs[k].d),
                          std::fabs(std::nextafter(theirs[k].d, 0.0) - theirs[k].d))
                    << "slot " << k;
            } else {
                EXPECT_EQ(show(ours[k], c.kinds[k]), show(theirs[k], c.kinds[k])) << "slot " << k;
            }
        }
        // The remaining bytes can be compared only when sscanf ran through the whole format. Cases
        // that stop early check just the result and the slots.
        if (consumed >= 0) {
            EXPECT_EQ(rest, std::string(c.input + consumed)) << "bytes left";
        }
    }
}

namespace {

// values may be shorter than kinds; only the slots it lists are checked. An empty list therefore
// checks the result and the remaining bytes alone.
struct OwnCase {
    const char *what;
    const char *format;
    const char *input;
    const char *kinds;
    int result;
    std::vector<std::string> values; // shown as by show(), one per slot checked
    const char *rest;
};

// Integers keep their low bits: 4294967297 is 2^32 + 1 and gives 1, and 70000 - 65536 gives 4464.
// In "%2i" on "0x1F" the prefix uses up the width of two, so no digit is left to convert. A
// suppressed set consumes its bytes and then stops the scan, which is why "%*[a]%d" leaves the
// integer at -999.
const OwnCase own_cases[] = {
    {"a literal that does not match gives -1",
     " [ %f %f %f ] %f %f ",
     "1 2 3 4 5",
     "fffff",
     -1,
     {},
     "1 2 3 4 5"},
    {"a keyword that does not match gives -1", "SOUNDTABLE %d %d", "SOUNDX 1", "ii", -1, {}, "X 1"},
    {"-1 even after a conversion", "%d,%d", "1;2", "ii", -1, {"1"}, ";2"},
    {"%% that does not match gives -1", "%%%d", "x5", "i", -1, {}, "x5"},
    {"a lone point is the number 0", "%f", ".", "f", 1, {"0"}, ""},
    {"an e without digits is exponent 0", "%f%s", "2ex", "fs", 2, {"2", "x"}, ""},
    {"a zero mantissa stays 0 with a huge exponent", "%f", "0e99999", "f", 1, {"0"}, ""},
    {"%x takes no 0x prefix", "%x", "0x1F", "i", 1, {"0"}, "x1F"},
    {"%i with 0x needs a digit behind it", "%i", "0xg", "i", 0, {}, "g"},
    {"the width counts the 0x prefix", "%2i", "0x1F", "i", 0, {}, "1F"},
    {"integers wrap in 32 bits", "%d", "4294967297", "i", 1, {"1"}, ""},
    {"16-bit integers wrap", "%hd", "70000", "h", 1, {"4464"}, ""},
    {"a suppressed set ends the scan", "%*[a]%d", "aa5", "i", 0, {"-999"}, "5"},
    {"a set without its bracket ends the scan", "%[abc", "abc", "s", 0, {""}, "abc"},
    {"%e is not supported", "%e", "1.5", "f", 0, {}, "1.5"},
    {"%g is not supported", "%g", "1.5", "f", 0, {}, "1.5"},
    {"%u is not supported and consumes nothing", "%d %u", "1 2", "ii", 1, {"1"}, "2"},
    {"%llf is extended precision", "%llf", "0.5", "L", 1, {"0.5"}, ""},
    {"%qf is extended precision", "%qf", "2.25", "L", 1, {"2.25"}, ""},
    {"%c at the end of the input gives -1", "%c", "", "s", -1, {}, ""},
    {"a set at the end of the input gives -1", "%[a]", "", "s", -1, {}, ""},
    {"a count is kept when the input ends later", "%d %d", "5 ", "ii", 1, {"5"}, ""},
    {"%n counts the bytes consumed", " %d%n", "  42x", "ii", 1, {"42", "4"}, "x"},
    {"a comment line leaves its newline", " %1[#]%*[^\n]", "# note\nnext", "s", 1, {"#"}, "\nnext"},
    {"a line without # consumes only the blanks", " %1[#]%*[^\n]", " \t abc", "s", 0, {""}, "abc"},
    {"%15s leaves the rest of a long word",
     "%15s",
     "abcdefghijklmnopqrst",
     "s",
     1,
     {"abcdefghijklmno"},
     "pqrst"},
};

} // namespace

TEST(FsScanf, DeliberateDifferences) {
    for (const OwnCase &c : own_cases) {
        SCOPED_TRACE(c.what);
        Slot ours[SLOTS];
        clear(ours);
        std::string rest;
        EXPECT_EQ(fs_scan(c.format, c.input, c.kinds, ours, &rest), c.result);
        // Going by values rather than kinds leaves slots behind a failed conversion unchecked, as
        // in "%d,%d" on "1;2", where only the first number is listed.
        for (size_t k = 0; k < c.values.size(); k++)
            EXPECT_EQ(show(ours[k], c.kinds[k]), c.values[k]) << "slot " << k;
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(FsScanf, ThreeCharactersWithoutNul) {
    Stream *s = fs_open_memory("abcdef", 6, 0);
    char buf[8];
    // The filler shows what the scan did not write. Had %3c added a NUL, the fourth byte would no
    // longer be Z; the string is built with an explicit length because buf has no terminator.
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(fs_scanf(s, "%3c", buf), 1);
    EXPECT_EQ(std::string(buf, 4), "abcZ");
    fs_fclose(s);
}

TEST(FsScanf, PushedBackByteCountsAsNotConsumed) {
    Stream *s = fs_open_memory("12 x", 4, 0);
    // Peeking first leaves a byte pending in the stream before the scan starts. %n must still give
    // 2 for "12", and the blank that ends the number must still be there for the next fs_getc.
    EXPECT_EQ(fs_peekc(s), '1');
    int32_t v = 0, n = -1;
    EXPECT_EQ(fs_scanf(s, "%d%n", &v, &n), 1);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(fs_getc(s), ' ');
    fs_fclose(s);
}

TEST(FsScanf, RepeatedScansOverAGzipStream) {
    // The text is 53,670 bytes, so the scans run over a long decompressed stream. Halves are exact
    // in binary and in the six decimals of std::to_string, which allows the exact float comparison
    // below.
    std::string text;
    for (int i = 0; i < 3000; i++)
        text += "v " + std::to_string(i) + " " + std::to_string(i * 0.5) + "\n";
    std::vector<uint8_t> packed = mkdata_gzip_build(fs_fixture_bytes(text));
    Stream *s = fs_open_memory(packed.data(), packed.size(), 1);
    ASSERT_NE(s, nullptr);
    int32_t i = 0, lines = 0;
    float f = 0;
    // The leading blank in the format skips the newline left by the scan before. At the end of the
    // text the result is no longer 2 and the loop stops.
    while (fs_scanf(s, " v %d %f", &i, &f) == 2) {
        EXPECT_EQ(i, lines);
        EXPECT_EQ(f, float(lines * 0.5));
        lines++;
    }
    // A scan that failed halfway would also end the loop quietly, so the count is what proves that
    // the whole text was read.
    EXPECT_EQ(lines, 3000);
    fs_fclose(s);
}

// fs_read_int reports input without a number as INT32_MIN, so a caller cannot tell that from the
// number itself. fs_skip_comments passes over blanks, empty lines and # lines in any mix and
// leaves the first other byte to be read next, or the end of the input.
TEST(FsScanf, Helpers) {
    struct {
        const char *input;
        int32_t value;
    } ints[] = {{"  -77 ", -77}, {"x", INT32_MIN}, {"", INT32_MIN}};
    for (const auto &c : ints) {
        Stream *s = fs_open_memory(c.input, strlen(c.input), 0);
        EXPECT_EQ(fs_read_int(s), c.value) << c.input;
        fs_fclose(s);
    }
    struct {
        const char *input;
        int next;
    } skips[] = {
        {"  # one\n#two\n\n  #\n  word", 'w'},
        {"word", 'w'},
        {"   ", -1},
        {"# only a comment", -1},
    };
    for (const auto &c : skips) {
        Stream *s = fs_open_memory(c.input, strlen(c.input), 0);
        fs_skip_comments(s);
        EXPECT_EQ(fs_getc(s), c.next) << c.input;
        fs_fclose(s);
    }
}
