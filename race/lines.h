// Robot line store: the table of recorded riding lines, 45 slots per robot
// section of the loaded track, its text files "lines_novice", "lines_amateur"
// and "lines_expert" in the track folder, and the thinning of crowded first-lap
// sections. The table lives while the track's gate sequence does (allocated
// through the gate reader's hook). Depends on the stream layer and the gates.
#pragma once

#include <cstdint>

#include "bike/rider.h"

struct Stream;

// Line slots per robot section.
constexpr int LINES_SLOTS = 45;
// Recorded and best times of an empty slot, ticks.
constexpr int32_t LINES_NO_TIME = 1000000;
// last_picked_tick of every slot at race start.
constexpr int32_t LINES_NEVER_PICKED = -1000000;
// Most points one stored line may hold (a quarter second each).
constexpr int32_t LINES_MAX_POINTS = 65536;
// Caps of the statistics brought into range at load.
constexpr int32_t LINES_SUM_CAP = 100000000;
constexpr int32_t LINES_COUNT_CAP = 65535;
// Rounds of halving that bring oversized statistics into range.
constexpr int LINES_HALVING_ROUNDS = 16;
// Thinning keeps a first-lap section at no more than this many lines.
constexpr int LINES_THIN_LIMIT = 43;
// Lines file skills (0 Novice, 1 Amateur, 2 Expert).
constexpr int LINES_SKILLS = 3;

// One line slot; point_count 0 = empty.
struct LineRecord {
    LinePoint *points; // point_count points (heap), NULL when empty
    int32_t point_count;
    int32_t time_mid; // ticks from this section's switch point to the next, as recorded
    int32_t time_end; // ticks from the line's start to the end of the following section
    int32_t runs;
    int32_t best_mid, best_end;
    int32_t sum_mid, sum_end;
    int32_t crashes;
    int32_t last_picked_tick;
    int32_t line_id;
};

// The table: lines_section_count * LINES_SLOTS records, section-major; NULL
// while no track with a gate sequence is loaded. The pointers and the count
// are written only by the lines module (lines_alloc); the records are filled
// by its readers and by the robots, which keep their statistics and store
// learned lines.
extern LineRecord *lines;
extern int32_t lines_section_count;
// Planned line id per table section for cost modes 0, 1 and 2 (mode m's row
// starts at m * lines_section_count); 0 = none.
extern int32_t *line_plan;
// The last line id given; 0 when the table is allocated. Written only by the
// lines module (lines_alloc, lines_new_id).
extern int32_t line_id_counter;
// Set by "--learn": learned lines are written back. Copied by the front end
// at start-up; the lines tool clears it (it writes the files itself).
extern int32_t learn_lines;
// The front end's verbosity (0, 1 "--debug", 2 "--super-debug"), copied at start-up.
extern int32_t lines_verbosity;
// Lines files of the three robot skills, in the track folder.
extern const char *const lines_file_names[LINES_SKILLS];

// The id of a new line loaded, learned or seeded: one more than the last.
int32_t lines_new_id();
// Frees the old table and, for sections > 0, allocates an empty one with its
// plan rows (the gate reader's hook; allocation failure is fatal).
void lines_alloc(int32_t sections);
// Table section of section number s (first lap, then the repeating lap); -1
// when there is no table or s < 0.
int32_t lines_table_section(int32_t s);
// The LINES_SLOTS records of table section t, NULL when out of range.
LineRecord *lines_section(int32_t t);
// Frees the slot's points and sets every field but last_picked_tick empty.
void lines_empty_slot(LineRecord *slot);
// Empties every line slot of every section.
void lines_clear_all();
// Marks every line as not picked in this race (LINES_NEVER_PICKED).
void lines_reset_picks();

// Reads the track's lines file of a skill (0..2) into the emptied table.
void lines_load_file(int32_t skill);
// Reads "@" + track folder + "/" + name into the table: a missing, foreign or
// truncated file loads what it can, silently. Returns the non-empty slots.
int32_t lines_read_file(const char *name);
// The same from an open stream (closed by the caller).
int32_t lines_read_stream(Stream *s);
// Reads one slot's header and points into slot, or skips them when slot is
// NULL. 1 when the header's nine numbers read and its point count is valid
// (the points may still fail: then the slot is left as it was); 0 otherwise.
int lines_read_slot(Stream *s, LineRecord *slot);
// Writes the table to "@" + track folder + "/" + name (in the home folder,
// replaced whole), only with learn_lines. 1 when written, 0 when not (silent).
int lines_write_file(const char *name);
// Writes the table in the file format; 1 unless a write failed.
int lines_write_stream(Stream *s);

// Whether segments a-b and c-d cross in the ground plane (x and z of
// LinePoint-like float triples).
int lines_segments_cross(const float *a, const float *b, const float *c, const float *d);
// Whether two lines cross anywhere (some segment of each).
int lines_cross(const LineRecord *a, const LineRecord *b);
// Thins every first-lap section holding more than LINES_THIN_LIMIT lines.
void lines_thin();
// Race start's "Analyzing lines...": lines_thin, then the plans (ai_plan_all).
void lines_analyze();
