// Engine sound, shared between its files: the module state (output device,
// the caches of grain tables and sample files, the built-in parameter sets).
#pragma once

#include "bike/engsnd.h"

// One sample file, converted to floats; cached by its interned name.
struct EngsndSamples {
    EngsndSamples *next;
    const char *name;
    float *samples;
    int32_t count;
};

// The built-in parameter sets.
enum EngsndBuiltin : int32_t {
    ENGSND_FOUR_STROKE,
    ENGSND_TWO_STROKE,
    ENGSND_FIFTY,
    ENGSND_BUILTIN_COUNT,
};

struct EngsndState {
    KoblSoundDevice *device;
    SoundTable *tables;
    EngsndSamples *samples;
    bool builtins_made;
    EngineParams builtin[ENGSND_BUILTIN_COUNT];
    SoundTable *builtin_table[2]; // four-stroke, two-stroke (own their samples)
};

// Written only by the engine sound files.
extern EngsndState engsnd_state;

// Makes the built-in sets and their two grain tables once.
void engsnd_make_builtins();
// The cached table of that exact name, else the table loaded from the file
// of that name and cached; null (with its message lines) when it fails.
SoundTable *engsnd_table_by_name(const char *name);
