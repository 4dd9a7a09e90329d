// Sphere-set collision shapes read from ".shp" files: a load cache of shapes
// kept for the whole run, and private instance copies owned by riders and
// statues (freed by their owner with plain free). Depends on the stream layer.
#pragma once

#include <cstdint>

struct Stream;

constexpr int SHAPE_MAX_SPHERES = 1024; // larger sphere counts are rejected

struct ShapeSphere {
    float centre[3]; // body frame in a loaded shape; world position of the last test in an instance
    float radius;
    float friction;
    float spring;
    float damping;
};

// One allocation: the header, the spheres, then the name's characters.
struct Shape {
    char *name; // file name the shape was loaded by
    int32_t count;
    ShapeSphere *spheres; // inside the same block
    Shape *source;        // NULL in a loaded shape; the loaded shape of an instance
    float radius;         // largest |centre| + radius (0 for no spheres)
};

// Cached load of a ".shp" file; NULL when missing or malformed. Stays loaded.
Shape *shape_load(const char *name);
// Reads a shape from an open stream (no cache); NULL on a malformed file.
// The caller frees the result with free.
Shape *shape_read(Stream *s, const char *name);
// A private copy of the loaded shape, owned by the caller (free); NULL when missing.
Shape *shape_create_instance(const char *name);
const char *shape_get_name(const Shape *shape);
float shape_get_radius(const Shape *shape);
// Drops the load cache (tests only; the source of older instances becomes invalid).
void shape_clear_cache();
