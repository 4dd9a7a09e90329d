// Engine sound files: the built-in parameter sets and grain tables, the
// ".braap" names tried for a bike skin, the ".braap" reader, the SOUNDTABLE
// reader and the caches of tables and sample files (kept until
// engsnd_free_tables). Depends on the file layer and the message lines.
#include "bike/engsnd.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/util.h"
#include "bike/engsnd_local.h"

namespace {

// Builds engine parameter sets, either from formulas or from text files, and keeps the tables and
// samples they point to. engsnd_read_braap applies its lines on top of a set that is already
// filled; a "soundtable" line goes through engsnd_table_by_name to engsnd_read_table, which reads
// each cell and fetches its samples through samples_by_name. Cells read from files own their remap
// list but borrow their samples from the cache, while built-in tables own their samples.
// engsnd_free_tables depends on that difference and detaches the slots in engine_sounds before it
// frees anything.
constexpr double PI = 3.14159265358979323846;
// Names of the built-in grain tables (a ".braap" may name them too).
constexpr const char *FOUR_STROKE_TABLE = "default_four_stroke";
constexpr const char *TWO_STROKE_TABLE = "default_two_stroke";
// Bytes read per step from a sample file.
constexpr size_t SAMPLE_READ_BLOCK = 65536;
// A message line with one inserted file name.
constexpr int MESSAGE_SIZE = 640;

// The scan format in read_cell spells the width as digits, so the constant cannot change without
// the format and its buffer disagreeing.
static_assert(ENGSND_NAME_MAX == 1023, "the table reader's %1023s");

// A table or sample name from a file: a data file ("@" and a safe path).
bool data_name_ok(const char *name) {
    // Testing the first character first also rejects an empty name before name + 1 is looked at.
    return name[0] == '@' && fs_name_is_safe(name + 1);
}

void show_error(const char *name) {
    char msg[MESSAGE_SIZE];
    // The name is cut to 512 characters so that the whole message fits MESSAGE_SIZE.
    std::snprintf(msg, sizeof msg, "Error reading '%.512s'", name);
    con_print(msg);
}

void show_cell_error(int32_t row, int32_t column, const char *what, const char *name) {
    char msg[MESSAGE_SIZE];
    if (name)
        std::snprintf(msg, sizeof msg, "(%d, %d) %s '%.512s'", row, column, what, name);
    else
        std::snprintf(msg, sizeof msg, "(%d, %d) %s", row, column, what);
    con_print(msg);
}

// One built-in waveform: x = j / (n - 1) for j = 0..n-1.
float builtin_wave(bool four_stroke, double x) {
    double f = 0.0;
    if (four_stroke)
        f = (std::fabs(std::sin(3.0 * PI * x + 0.5246)) - 0.5) * 0.5;
    if (x < 0.25)
        f += std::sin((four_stroke ? 16.0 : 8.0) * PI * x) * (1.0 - 4.0 * x);
    return static_cast<float>(f);
}

// A table of one row (rpm key 0) and two columns (loads 0 and 1), each cell
// one segment of the waveform, the closed-throttle one a quarter as loud.
SoundTable *make_builtin_table(const char *name, bool four_stroke) {
    SoundTable *t = static_cast<SoundTable *>(util_xmalloc(sizeof(SoundTable)));
    t->name = util_intern(name);
    t->rows = 1;
    t->columns = 2;
    t->cells = static_cast<SoundCell *>(util_xmalloc(sizeof(SoundCell) * 2));
    for (int32_t c = 0; c < 2; c++) {
        SoundCell &cell = t->cells[c];
        // These samples are allocated for the table itself and never enter the sample cache, so
        // engsnd_free_tables has to free them separately.
        cell.samples =
            static_cast<float *>(util_xmalloc(sizeof(float) * size_t(ENGSND_BUILTIN_SAMPLES)));
        for (int32_t j = 0; j < ENGSND_BUILTIN_SAMPLES; j++) {
            float f = builtin_wave(four_stroke, double(j) / double(ENGSND_BUILTIN_SAMPLES - 1));
            cell.samples[j] = c == 0 ? 0.25f * f : f;
        }
        cell.sample_count = ENGSND_BUILTIN_SAMPLES;
        cell.segment_count = 1;
        cell.remap = nullptr;
        cell.remap_count = 0;
        // With a single row the key does not matter to the choice of cell: every rpm lands on this
        // row, and speed changes just the grain rate.
        cell.row_key = 0.0f;
        cell.column_key = float(c);
    }
    // Linking the table into the list is what lets a "soundtable" line find it by name.
    t->next = engsnd_state.tables;
    engsnd_state.tables = t;
    return t;
}

// Leaves the taps at zero gain, so a set has no echo until engsnd_set_pipe is called on it.
void make_set(EngineParams *p, SoundTable *table, bool four_stroke, float low, float high) {
    *p = EngineParams{};
    p->sound_table = table;
    p->firings_per_rev = four_stroke ? 0.5f : 1.0f;
    p->lowtorque = low;
    p->hightorque = high;
    p->closed_level = four_stroke ? 0.5f : 0.75f;
    p->open_level = 1.0f;
    p->minrpm = 1000.0f;
    p->bias[0] = 0.0f;
    p->scale[0] = 1.0f;
    p->bias_count = 1;
    p->scale_count = 1;
}

// Samples of a data file, cached; null when it is missing, unreadable,
// empty or longer than ENGSND_SAMPLES_MAX.
EngsndSamples *samples_by_name(const char *name) {
    // The search compares interned pointers instead of text, so the key must come from
    // util_intern, as the stored names do.
    const char *key = util_intern(name);
    for (EngsndSamples *s = engsnd_state.samples; s; s = s->next)
        if (s->name == key)
            return s;
    // Failures are not cached: a name that could not be loaded is tried again on the next request.
    if (!data_name_ok(name))
        return nullptr;
    Stream *in = fs_fopen(name, "rb");
    if (!in)
        return nullptr;
    // Read in blocks up to one byte past the limit, so that a longer file
    // is seen to be too long without reading it all.
    const size_t limit = size_t(ENGSND_SAMPLES_MAX) * 2;
    std::vector<uint8_t> bytes;
    try {
        for (;;) {
            size_t got = bytes.size();
            // After 64 full blocks the size equals the limit of 4194304 bytes and one more byte is
            // asked for. Getting it proves the file too long; getting none ends the loop normally.
            // The size never exceeds the limit here, so the subtraction cannot wrap.
            size_t want = std::min(SAMPLE_READ_BLOCK, limit + 1 - got);
            bytes.resize(got + want);
            size_t n = fs_read(in, bytes.data() + got, want);
            bytes.resize(got + n);
            if (n == 0 || bytes.size() > limit)
                break;
        }
    } catch (const std::bad_alloc &) {
        util_out_of_memory();
    }
    bool bad = fs_error(in) != 0 || bytes.size() > limit || bytes.size() < 2;
    fs_fclose(in);
    if (bad)
        return nullptr;
    // An odd last byte is dropped.
    int32_t count = static_cast<int32_t>(bytes.size() / 2);
    float *samples = static_cast<float *>(util_xmalloc(sizeof(float) * size_t(count)));
    for (int32_t i = 0; i < count; i++) {
        // Low byte first, whatever the machine's own order: bytes 0x00 0xC0 form 0xC000, which is
        // -16384 as a signed value and becomes -0.5.
        uint16_t u = uint16_t(bytes[size_t(2 * i)]) | uint16_t(bytes[size_t(2 * i + 1)] << 8);
        samples[i] = float(static_cast<int16_t>(u)) / 32768.0f;
    }
    EngsndSamples *s = static_cast<EngsndSamples *>(util_xmalloc(sizeof(EngsndSamples)));
    *s = {engsnd_state.samples, key, samples, count};
    engsnd_state.samples = s;
    return s;
}

// The remap list of a cell: "%d" entries ended by -1 (the list itself is
// kept only when it has entries). 0 on a bad entry.
int read_remap(Stream *in, int32_t **out, int32_t *count) {
    int32_t capacity = 0;
    *out = nullptr;
    *count = 0;
    for (;;) {
        int32_t e = 0;
        if (fs_scanf(in, " %d", &e) != 1 || *count >= ENGSND_REMAP_MAX) {
            // The outputs are cleared as well as freed, because they live in the cell and
            // engsnd_free_table frees that cell's list later.
            std::free(*out);
            *out = nullptr;
            *count = 0;
            return 0;
        }
        // A list holding just -1 succeeds with a null pointer and count 0, and start_grain then
        // steps through the segments in order.
        if (e == -1)
            return 1;
        if (*count == capacity) {
            capacity = capacity ? capacity * 2 : 16;
            int32_t *grown =
                static_cast<int32_t *>(std::realloc(*out, sizeof(int32_t) * size_t(capacity)));
            if (!grown)
                util_out_of_memory();
            *out = grown;
        }
        (*out)[(*count)++] = e;
    }
}

// One cell after its row and column keys: remap list, segment count and
// sample file. 0 after the cell's message line.
int read_cell(Stream *in, SoundCell *cell, int32_t row, int32_t column) {
    // A list read here stays with the cell even if a later step fails; the caller frees it along
    // with the table.
    if (!read_remap(in, &cell->remap, &cell->remap_count)) {
        show_cell_error(row, column, "Bad remap entry", nullptr);
        return 0;
    }
    float segments = 0.0f;
    char name[ENGSND_NAME_MAX + 1] = {};
    if (fs_scanf(in, " %f %1023s", &segments, name) != 2)
        return 0;
    EngsndSamples *s = samples_by_name(name);
    // Every segment needs at least one sample: the grain rules divide the
    // cell into segment_count equal parts.
    if (!s || !(segments >= 1.0f) || segments > float(s->count) ||
        segments > float(ENGSND_SEGMENTS_MAX)) {
        show_cell_error(row, column, "Error reading", name);
        return 0;
    }
    cell->samples = s->samples;
    cell->sample_count = s->count;
    // The fraction is dropped, so 4.7 becomes 4. The checks above keep the result between 1 and
    // the sample count, and a NaN fails them.
    cell->segment_count = static_cast<int32_t>(segments);
    for (int32_t i = 0; i < cell->remap_count; i++) {
        // The list comes before the segment count in the file, so it can be brought into range
        // only now. With 4 segments, 6 becomes 2 and -3 becomes 1. start_grain casts entries to
        // unsigned and relies on them not being negative.
        int32_t m = cell->remap[i] % cell->segment_count;
        cell->remap[i] = m < 0 ? m + cell->segment_count : m;
    }
    return 1;
}

// The rest of a ".braap" line after its first word.
const char *after_word(const char *line, const char *word) {
    size_t n = std::strlen(word);
    if (std::strncmp(line, word, n) != 0)
        return nullptr;
    unsigned char next = static_cast<unsigned char>(line[n]);
    // The word must end at a space or at the end of the line, so "scalex" is not taken for
    // "scale". A word on its own gives an empty rest, not null.
    return next == 0 || std::isspace(next) ? line + n : nullptr;
}

// Up to ENGSND_CURVE_MAX numbers of a "bias" or "scale" line.
int32_t read_numbers(const char *text, float *out) {
    Stream *m = fs_open_memory(text, std::strlen(text), 0);
    int32_t n = 0;
    while (m && n < ENGSND_CURVE_MAX && fs_scanf(m, " %f", &out[n]) == 1)
        n++;
    fs_fclose(m);
    return n;
}

// Leaves the old value in place when no number can be read, so a bad line keeps the built-in
// setting.
void read_float(const char *text, float *out) {
    Stream *m = fs_open_memory(text, std::strlen(text), 0);
    float v = 0.0f;
    if (m && fs_scanf(m, " %f", &v) == 1)
        *out = v;
    fs_fclose(m);
}

void apply_pipe(const char *text, EngineParams *p) {
    float length = ENGSND_PIPE_LENGTH, spread = ENGSND_PIPE_SPREAD, gain = ENGSND_PIPE_GAIN;
    int32_t first = ENGSND_PIPE_FIRST, last = ENGSND_PIPE_LAST;
    Stream *m = fs_open_memory(text, std::strlen(text), 0);
    if (m)
        fs_scanf(m, " %f %f %f %d %d", &length, &spread, &gain, &first, &last);
    fs_fclose(m);
    engsnd_set_pipe(p, length, spread, gain, first, last);
}

void apply_soundtable(const char *text, EngineParams *p) {
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        text++;
    char name[ENGSND_LINE_SIZE];
    std::snprintf(name, sizeof name, "%s", text);
    size_t n = std::strlen(name);
    // Lines arrive with their newline, which would otherwise become part of the name. Spaces
    // inside the name are kept.
    while (n > 0 && std::isspace(static_cast<unsigned char>(name[n - 1])))
        name[--n] = 0;
    SoundTable *t = engsnd_table_by_name(name);
    if (t)
        p->sound_table = t;
    else
        show_error(name);
}

// Handles one line: text after '#' is dropped, and empty lines and unknown words are ignored. A
// later line overrides an earlier one with the same word, except that "pipe" lines replace just
// the taps they cover.
void apply_line(char *line, EngineParams *p) {
    char *hash = std::strchr(line, '#');
    if (hash)
        *hash = 0;
    while (*line && std::isspace(static_cast<unsigned char>(*line)))
        line++;
    const char *rest;
    if ((rest = after_word(line, "pipe")))
        apply_pipe(rest, p);
    else if ((rest = after_word(line, "minrpm")))
        read_float(rest, &p->minrpm);
    else if ((rest = after_word(line, "lowtorque")))
        read_float(rest, &p->lowtorque);
    else if ((rest = after_word(line, "hightorque")))
        read_float(rest, &p->hightorque);
    else if ((rest = after_word(line, "bias")))
        p->bias_count = read_numbers(rest, p->bias);
    else if ((rest = after_word(line, "scale")))
        p->scale_count = read_numbers(rest, p->scale);
    else if ((rest = after_word(line, "soundtable")))
        apply_soundtable(rest, p);
}

} // namespace

// Holds the output device, the table and sample lists and the built-in sets; engsnd_load and the
// readers here work on this one record.
EngsndState engsnd_state;

void engsnd_make_builtins() {
    EngsndState &S = engsnd_state;
    // Makes repeated calls cheap, so engsnd_load and engsnd_builtin can both call this without
    // caring about order.
    if (S.builtins_made)
        return;
    SoundTable *four = make_builtin_table(FOUR_STROKE_TABLE, true);
    SoundTable *two = make_builtin_table(TWO_STROKE_TABLE, false);
    // Remembered so that engsnd_free_tables can tell the tables that own their samples from those
    // read from files.
    S.builtin_table[0] = four;
    S.builtin_table[1] = two;
    make_set(&S.builtin[ENGSND_FOUR_STROKE], four, true, -2.5f, 2.5f);
    engsnd_set_pipe(&S.builtin[ENGSND_FOUR_STROKE], ENGSND_PIPE_LENGTH, ENGSND_PIPE_SPREAD,
                    ENGSND_PIPE_GAIN, ENGSND_PIPE_FIRST, ENGSND_PIPE_LAST);
    make_set(&S.builtin[ENGSND_TWO_STROKE], two, false, -3.5f, 3.5f);
    // A shorter pipe than the four-stroke one: its delays run from 135 samples down to 112,
    // against 386 down to 315.
    engsnd_set_pipe(&S.builtin[ENGSND_TWO_STROKE], 1.75f, 0.3f, -0.75f, 0, 15);
    // Shares the two-stroke table and pipe; the lower hightorque makes this set reach full load at
    // 1.5 instead of 3.5.
    make_set(&S.builtin[ENGSND_FIFTY], two, false, -3.5f, 1.5f);
    engsnd_set_pipe(&S.builtin[ENGSND_FIFTY], 1.75f, 0.3f, -0.75f, 0, 15);
    S.builtins_made = true;
}

const EngineParams *engsnd_builtin(const char *bike_class) {
    engsnd_make_builtins();
    const EngineParams *sets = engsnd_state.builtin;
    if (!bike_class)
        return &sets[ENGSND_FOUR_STROKE];
    size_t n = std::strlen(bike_class);
    if (std::strcmp(bike_class, "50") == 0)
        return &sets[ENGSND_FIFTY];
    // The last letter decides: "250f" and "450f" get the four-stroke set, while "125", "250" and
    // an empty name fall through to the two-stroke one.
    if (n > 0 && bike_class[n - 1] == 'f')
        return &sets[ENGSND_FOUR_STROKE];
    return &sets[ENGSND_TWO_STROKE];
}

SoundTable *engsnd_table_by_name(const char *name) {
    // The list is searched before the name is checked as a file name. The built-in names have no
    // leading '@' and can be found only here, once engsnd_make_builtins has run.
    for (SoundTable *t = engsnd_state.tables; t; t = t->next)
        if (std::strcmp(t->name, name) == 0)
            return t;
    if (!data_name_ok(name))
        return nullptr;
    Stream *in = fs_fopen(name, "rb");
    if (!in)
        return nullptr;
    SoundTable *t = engsnd_read_table(in, name);
    fs_fclose(in);
    if (!t)
        return nullptr;
    // Only a completely read table is linked in, so the list never holds a partial one.
    t->next = engsnd_state.tables;
    engsnd_state.tables = t;
    return t;
}

SoundTable *engsnd_read_table(Stream *in, const char *name) {
    int32_t rows = 0, columns = 0;
    // The product limit is tighter than the two side limits: 1024 columns leave room for 64 rows
    // at most. The product is taken in 64 bits.
    if (fs_scanf(in, " SOUNDTABLE %d %d", &rows, &columns) != 2 || rows < 1 || columns < 1 ||
        rows > ENGSND_TABLE_SIDE_MAX || columns > ENGSND_TABLE_SIDE_MAX ||
        int64_t(rows) * int64_t(columns) > ENGSND_TABLE_CELLS_MAX)
        return nullptr;
    const size_t cells = size_t(rows) * size_t(columns);
    SoundTable *t = static_cast<SoundTable *>(util_xmalloc(sizeof(SoundTable)));
    t->next = nullptr;
    t->name = util_intern(name);
    t->rows = rows;
    t->columns = columns;
    t->cells = static_cast<SoundCell *>(util_xmalloc(sizeof(SoundCell) * cells));
    // Zeroed cells have null remap lists, so a table abandoned halfway can be freed like a
    // finished one.
    std::memset(t->cells, 0, sizeof(SoundCell) * cells);
    float *row_keys = static_cast<float *>(util_xmalloc(sizeof(float) * size_t(rows)));
    float *column_keys = static_cast<float *>(util_xmalloc(sizeof(float) * size_t(columns)));
    bool ok = true;
    // The file gives the row keys, then the column keys, then the cells row by row. The ok flag
    // ends all these loops at the first failure, and the key arrays are still freed below.
    for (int32_t r = 0; ok && r < rows; r++)
        ok = fs_scanf(in, " %f", &row_keys[r]) == 1;
    for (int32_t c = 0; ok && c < columns; c++)
        ok = fs_scanf(in, " %f", &column_keys[c]) == 1;
    for (int32_t r = 0; ok && r < rows; r++) {
        for (int32_t c = 0; ok && c < columns; c++) {
            SoundCell *cell = &t->cells[size_t(r) * size_t(columns) + size_t(c)];
            // Each cell gets a copy of its keys, since the temporary arrays are freed;
            // engsnd_start_grains reads them back from the first row and column.
            cell->row_key = row_keys[r];
            cell->column_key = column_keys[c];
            ok = read_cell(in, cell, r, c) != 0;
        }
    }
    std::free(row_keys);
    std::free(column_keys);
    if (!ok) {
        engsnd_free_table(t);
        return nullptr;
    }
    return t;
}

void engsnd_free_table(SoundTable *table) {
    if (!table)
        return;
    const size_t cells = size_t(table->rows) * size_t(table->columns);
    // Frees the remap lists but not the samples, which belong to the cache or, for built-in
    // tables, are freed by engsnd_free_tables beforehand.
    for (size_t i = 0; i < cells; i++)
        std::free(table->cells[i].remap);
    std::free(table->cells);
    std::free(table);
}

void engsnd_read_braap(Stream *in, EngineParams *params) {
    // Zero gain on all 16 taps removes the built-in echo, so a file without a "pipe" line plays
    // dry. The other settings keep their built-in values until a line changes them.
    engsnd_set_pipe(params, 1.0f, 1.0f, 0.0f, 0, ENGSND_TAPS - 1);
    char line[ENGSND_LINE_SIZE];
    while (fs_gets(in, line, sizeof line)) {
        size_t n = std::strlen(line);
        // An over-long line is cut; the rest of it is skipped.
        if (n == sizeof line - 1 && line[n - 1] != '\n') {
            int c;
            while ((c = fs_getc(in)) >= 0 && c != '\n') {
            }
        }
        apply_line(line, params);
    }
}

int32_t engsnd_braap_names(const char *name, const char *bike_class, char (*out)[ENGSND_LINE_SIZE],
                           int32_t max) {
    int32_t count = 0;
    auto add = [&](const std::string &text) {
        // A name that is too long, or one too many, is left out without any sign; the return value
        // counts just the names written.
        if (count < max && text.size() < size_t(ENGSND_LINE_SIZE)) {
            std::memcpy(out[count], text.c_str(), text.size() + 1);
            count++;
        }
    };
    if (name) {
        std::string base = name;
        size_t slash = base.rfind('/');
        size_t last = slash == std::string::npos ? 0 : slash + 1;
        size_t cut = base.rfind('.');
        // Goes from the most specific name to the most general: "@bike-red-2.png" gives
        // "@bike-red-2.braap", "@bike-red.braap" and "@bike.braap". Cuts before the last slash end
        // the loop, so directory names stay whole. A name without a dot adds nothing here.
        while (cut != std::string::npos && cut >= last) {
            base.resize(cut);
            add(base + ".braap");
            cut = base.rfind('-');
        }
    }
    static const char *const classes[] = {"50", "125", "250f", "250", "450f"};
    for (const char *c : classes) {
        // The match is exact, so at most one class default is added, after the skin's names.
        if (bike_class && std::strcmp(bike_class, c) == 0)
            add(std::string("@default") + c + ".braap");
    }
    return count;
}

void engsnd_free_tables() {
    EngsndState &S = engsnd_state;
    // Comes first because tables and grains point into the memory freed below. With a null table
    // engsnd_mix no longer synthesises; the voices themselves stay.
    for (EngineSound &s : engine_sounds) {
        s.params.sound_table = nullptr;
        for (EngineGrain &g : s.grain)
            g = EngineGrain{};
    }
    while (S.tables) {
        SoundTable *next = S.tables->next;
        // These samples must go before engsnd_free_table, which frees the cells that hold the
        // pointers to them.
        if (S.tables == S.builtin_table[0] || S.tables == S.builtin_table[1]) {
            const size_t cells = size_t(S.tables->rows) * size_t(S.tables->columns);
            for (size_t i = 0; i < cells; i++)
                std::free(S.tables->cells[i].samples);
        }
        engsnd_free_table(S.tables);
        S.tables = next;
    }
    while (S.samples) {
        EngsndSamples *next = S.samples->next;
        std::free(S.samples->samples);
        std::free(S.samples);
        S.samples = next;
    }
    S.builtin_table[0] = S.builtin_table[1] = nullptr;
    // The built-in sets still hold pointers to the freed tables, so clearing the flag matters:
    // engsnd_builtin then rebuilds them before handing one out.
    S.builtins_made = false;
}
