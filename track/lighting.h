// Lighting: sun, ambient light, sky box and environment textures, lens flares
// and fog of the loaded track, read from its "lighting" file. The globals
// live for the whole run and are reset at every load.
#pragma once

#include <cstdint>

#include "assets/util.h"

struct Stream;

constexpr int LIGHTING_FLARE_ELEMENTS = 8;
constexpr int LIGHTING_SKY_FACES = 5; // north, east, south, west, up
constexpr int LIGHTING_LINE_MAX = 1023;

struct Lighting {
    float sun_vector[3]; // unit after loading
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];
};

struct LensFlare {
    float position[3]; // a point, or a direction when is_vector
    float spare[2];
    float offsets[LIGHTING_FLARE_ELEMENTS][2];
    float colours[LIGHTING_FLARE_ELEMENTS][3];
    float sizes[LIGHTING_FLARE_ELEMENTS];
    uint32_t textures[LIGHTING_FLARE_ELEMENTS];
    int32_t element_count;
    int32_t is_vector;
    float brightness; // maintained by the scene drawing
};

// The track's light, sky, fog and flares: written only by the lighting
// module (lighting_read, lighting_free); a flare's brightness is driven by
// the scene drawing each frame.
extern Lighting scene_light;
extern uint32_t sky_textures[LIGHTING_SKY_FACES];
extern uint32_t sky_env_texture;
extern float fog_density; // 0 = no fog
extern float fog_color[4];
extern GrowArray lens_flare_list; // of LensFlare

// Reads path ("@" + track folder + "/lighting"); a missing file leaves the
// defaults (no sky textures, no fog). Always succeeds.
void lighting_load(const char *path);
// The same from an open stream (left open); NULL stands for a missing file.
void lighting_read(Stream *s);
// Frees and empties the lens flare list (track unloading).
void lighting_free();
