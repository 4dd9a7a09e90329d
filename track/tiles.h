// Ground tiles: the "tileinfo" and older "texturelist" files that fill the
// terrain's per-tile texture, friction, rolling-resistance and roost tables,
// and the transition codes derived from the tile names.
#pragma once

#include <cstdint>

struct Stream;
struct Terrain;

constexpr int TILES_LINE_MAX = 1023;
constexpr int32_t TILES_NO_PAIR = -256; // transition code matching no real pair

// Reads a whole "tileinfo" stream into t's tile arrays; always 1 (problems
// only give warnings on the message lines).
int tiles_load_tileinfo(Terrain *t, Stream *s);
// Reads a whole "texturelist" stream (used when tileinfo is absent); always 1.
int tiles_load_texturelist(Terrain *t, Stream *s);
// Transition code of short_name among the short names of one file, or -1
// for a plain tile (the caller then uses t << 16 | t << 8).
int32_t tiles_parse_transition(const char *short_name, const char *const *short_names, int count);
// Short name of a texture name: without a leading "@" and any folder part.
const char *tiles_short_name(const char *name);
// Sets the defaults of tile i (friction, rolling resistance, no roost in use).
void tiles_set_defaults(Terrain *t, int i);
