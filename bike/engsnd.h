// Engine sound: one grain synthesiser per rider slot, fed by the engine's
// speed and torque and streamed into a looping voice of the sound output,
// placed by Doppler rate, distance and pan. Owns the ".braap" parameters, the
// grain tables and sample files (cached by name until engsnd_free_tables).
// Depends on kobl (voices), the file layer and the rider's engine.
#pragma once

#include <cstdint>

struct KoblSoundDevice;
struct KoblVoice;
struct Rider;
struct Stream;

// ---- limits and constants ----

// Samples of the synthesis ring, which is also each voice's length in bytes.
constexpr int32_t ENGSND_RING = 32768;
constexpr int32_t ENGSND_RING_MASK = ENGSND_RING - 1;
constexpr int32_t ENGSND_TAPS = 16;
constexpr int32_t ENGSND_GRAINS = 4;
// Numbers a "bias" or "scale" line may hold.
constexpr int32_t ENGSND_CURVE_MAX = 100;
// Rider slots with an engine sound.
constexpr int32_t ENGSND_SLOTS = 160;
// Rate the synthesis and the grain samples assume, Hz.
constexpr int32_t ENGSND_RATE = 44100;
// Samples kept written ahead of the voice's play position, and the most one
// call synthesises.
constexpr int32_t ENGSND_AHEAD = 4410;
constexpr int32_t ENGSND_BATCH_MAX = 8820;
// Ring position of the first sample written after loading.
constexpr int32_t ENGSND_START_WRITE = 11025;
// Speed of sound, ft/s.
constexpr float ENGSND_SOUND_SPEED = 1140.63f;
// The grain clock counts this much per grain period.
constexpr uint32_t ENGSND_CLOCK_PERIOD = 1u << 24;
// Fraction bits of a grain's phase and step.
constexpr int32_t ENGSND_PHASE_BITS = 10;
// Fewest grains per second.
constexpr float ENGSND_GRAIN_RATE_MIN = 5.0f;
// Synthesised values are kept within plus and minus this.
constexpr float ENGSND_RING_LIMIT = 16.0f;
// Range of a voice's Doppler-shifted rate, Hz.
constexpr int32_t ENGSND_VOICE_RATE_MIN = 100;
constexpr int32_t ENGSND_VOICE_RATE_MAX = 1000000;
// Largest voice volume, and the distance (ft) over which a sound's volume
// falls to half beyond the first foot.
constexpr int32_t ENGSND_VOLUME_MAX = 0x7FFF;
constexpr float ENGSND_HALF_DISTANCE = 48.0f;
// Limits of the grain tables and sample files read from the data: rows and
// columns each, cells of a table, remap entries of a cell, segments of a
// cell and samples of one sample file.
constexpr int32_t ENGSND_TABLE_SIDE_MAX = 1024;
constexpr int32_t ENGSND_TABLE_CELLS_MAX = 65536;
constexpr int32_t ENGSND_REMAP_MAX = 65536;
constexpr int32_t ENGSND_SEGMENTS_MAX = 65536;
constexpr int32_t ENGSND_SAMPLES_MAX = 1 << 21;
// Longest line of a ".braap" file and longest file name of a table line;
// longer lines are cut and the rest skipped.
constexpr int32_t ENGSND_LINE_SIZE = 2048;
constexpr int32_t ENGSND_NAME_MAX = 1023;
// Built-in pipe: length (ft), spread, gain, first and last tap.
constexpr float ENGSND_PIPE_LENGTH = 5.0f;
constexpr float ENGSND_PIPE_SPREAD = 0.91820717f;
constexpr float ENGSND_PIPE_GAIN = -0.85f;
constexpr int32_t ENGSND_PIPE_FIRST = 0;
constexpr int32_t ENGSND_PIPE_LAST = 15;
// Samples of each built-in grain.
constexpr int32_t ENGSND_BUILTIN_SAMPLES = 1024;

// ---- records ----

// One cell of a grain grid: samples cut into segment_count equal segments,
// optionally played in the order of a remap list.
struct SoundCell {
    float *samples; // shared with the sample cache
    int32_t sample_count;
    int32_t segment_count; // 1..sample_count
    int32_t *remap;        // segment numbers 0..segment_count-1, or null
    int32_t remap_count;
    float row_key;    // engine rpm
    float column_key; // load 0..1
};

// A grain grid, rows by engine speed and columns by load; cached by name.
struct SoundTable {
    SoundTable *next;
    const char *name; // interned
    SoundCell *cells; // rows x columns, row-major
    int32_t rows;
    int32_t columns;
};

// One parameter set of an engine sound.
struct EngineParams {
    SoundTable *sound_table;
    float firings_per_rev; // 0.5 four-stroke, 1.0 two-stroke
    float lowtorque;       // ft*lbf at load 0
    float hightorque;      // ft*lbf at load 1
    float closed_level;
    float open_level;
    float minrpm;                   // lowest rpm a grain is picked for
    int32_t tap_delay[ENGSND_TAPS]; // ENGSND_RING - delay in samples
    float tap_gain[ENGSND_TAPS];
    float bias[ENGSND_CURVE_MAX]; // per-grain rpm offsets, used cyclically
    float scale[ENGSND_CURVE_MAX];
    int32_t bias_count; // at least 1 after loading
    int32_t scale_count;
};

struct EngineGrain {
    const float *samples; // the cell's samples, null before the first grain
    int32_t sample_count;
    float weight;
    uint32_t phase; // sample index << ENGSND_PHASE_BITS
    uint32_t step;
};

// The engine sound of one rider slot.
struct EngineSound {
    KoblVoice *voice; // null without sound output
    EngineParams params;
    float ring[ENGSND_RING]; // synthesised signal and echo memory
    float level;
    float grain_rate; // grains per second
    float gain;       // 1, or 0 for a demo rider without frames
    float last_rpm;
    int32_t write_pos; // ring and voice position of the next sample
    uint32_t grain_clock;
    uint32_t grain_count;
    int32_t grain_flag;
    EngineGrain grain[ENGSND_GRAINS];
};

// One sound per rider slot (the race loads, the front end mixes). Written
// only by the engine sound functions, which the front end's sound and the
// engine sound benchmark call with a slot's record.
extern EngineSound engine_sounds[ENGSND_SLOTS];

// ---- interface ----

// The sound output voices are made on (null: engine sounds stay silent and
// make no voice). Set by the front end after opening and before closing it.
void engsnd_set_device(KoblSoundDevice *device);
// Sets up sound for a rider (null: four-stroke defaults, no file): a new
// looping silent voice when there is an output (an old one is freed first),
// the class's built-in set, then the ".braap" file named after name (a bike
// skin, used only when it is one of the data's skins for the rider's bike)
// or else after the rider's bike texture, or else the class default.
void engsnd_load(EngineSound *sound, const Rider *rider, const char *name);
// Once per drawn frame: synthesises the samples that keep the voice
// ENGSND_AHEAD ahead of playing and places it (rate, volume, pan) for the
// camera. volume 0..1; slot is not used.
void engsnd_mix(const Rider *rider, EngineSound *sound, int32_t slot, float volume);
// Frees the voice of a slot's sound (null is ignored) and clears it.
void engsnd_free_voice(EngineSound *sound);
// Recomputes the echo taps first..last of a pipe: gain spread evenly, the
// tap lengths from length down by spread; delays clamped to the ring.
void engsnd_set_pipe(EngineParams *params, float length, float spread, float gain, int32_t first,
                     int32_t last);
// Frees every cached grain table and sample file and the built-in sets (made
// again by the next engsnd_load); every engine sound forgets its table.
void engsnd_free_tables();

// ---- parts exposed for tests and fuzz targets ----

// The ".braap" names tried for a skin or texture name, in order, ending with
// the class default ("@default450f.braap", ...; none for another class).
// Writes up to max names into out (each ENGSND_LINE_SIZE bytes); returns the count.
int32_t engsnd_braap_names(const char *name, const char *bike_class, char (*out)[ENGSND_LINE_SIZE],
                           int32_t max);
// Applies the lines of a ".braap" file to params (taps first set to no echo).
void engsnd_read_braap(Stream *in, EngineParams *params);
// Reads a SOUNDTABLE from in, named name for its messages; sample files are
// loaded through the cache. Null (after its message lines) on any error.
SoundTable *engsnd_read_table(Stream *in, const char *name);
// Frees a table from engsnd_read_table that is not in the cache.
void engsnd_free_table(SoundTable *table);
// Load 0..1 of an engine torque for a parameter set.
float engsnd_load_of_torque(const EngineParams *params, float torque);
// Starts a new grain set at grain rpm rpm_now for load (the rules of the
// synthesis, exposed for tests).
void engsnd_start_grains(EngineSound *sound, float rpm_now, float load);
// The built-in parameter set for a bike class (null: four-stroke).
const EngineParams *engsnd_builtin(const char *bike_class);
