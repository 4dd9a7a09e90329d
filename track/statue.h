// Statues: placed models with textures and an optional collision shape
// (fences, tyres, start gates), and the track's "statues" file writer. The
// list lives while a track is loaded; each statue owns its shape instance.
#pragma once

#include <cstdint>

#include "assets/util.h"

struct Model;
struct Shape;

constexpr float STATUE_FACE_ANGLE = 3.25f; // angles from here on face the camera

struct Statue {
    Model *model;
    Shape *shape; // own instance, NULL = none
    uint32_t texture;
    uint32_t normal_map;
    uint32_t specular_map;
    float x, y, z;
    float y_offset;
    float angle;
    float rot[9];
    float face_distance;
    int32_t last_hit_tick;
    const char *model_name; // names as given (interned), NULL = none; written back on save
    const char *texture_name;
    const char *shape_name;
};

// The list is written only by the statue module (statue_list_init when a
// track loads, statue_add, statue_list_free). Two fields of a statue are
// driven from above: the collisions note its last_hit_tick, the race step
// turns the start gates' statues (rot) as the gates fall.
extern GrowArray statue_list; // of Statue

// Makes the list empty and ready to grow.
void statue_list_init();
// Frees every statue's shape and the list.
void statue_list_free();

// Appends a statue (each name may be NULL); returns its index. Callers after
// loading rebuild the object grid.
int32_t statue_add(float x, float y_offset, float z, float angle, const char *model_name,
                   const char *texture_name, const char *shape_name);
// Recomputes y and rot after x, z, y_offset or angle changed.
void statue_reseat(Statue *s);
// Writes "@" + track_folder + "/statues" (editable statues only); 1, or 0 with "Can't open
// 'statues'".
int statue_save();
// When name ends with suffix: the texture named with suffix replaced by ending; else 0.
uint32_t statue_load_suffixed_texture(const char *name, const char *suffix, const char *ending);
