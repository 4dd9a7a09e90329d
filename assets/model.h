// Text models: VK model files read into chains of parts with their materials,
// level-of-detail variants and display lists, cached by name for the run and
// purged by load generation; drawing, skinning, tangents and the POV-Ray mesh2
// export. Loading and drawing run on the main thread with the context current.
// Depends on the stream layer, the file index and the extension loader.
#pragma once

#include <cstdint>

struct Stream;

// Largest vertex count of one part read from a file.
constexpr int64_t MODEL_MAX_VERTICES = int64_t(1) << 18;
// Largest triangle count of one part read from a file.
constexpr int64_t MODEL_MAX_TRIANGLES = int64_t(1) << 19;
// Largest bone count (weights per vertex) of a skinned model file.
constexpr int32_t MODEL_MAX_BONES = 64;
// Buffer of the skeleton line's word, read with "%1023s".
constexpr int32_t MODEL_SKELETON_WORD_SIZE = 1024;

// Material shininess values with a meaning of their own.
constexpr float MODEL_SHININESS_CHROME = -1.0f;
constexpr float MODEL_SHININESS_GLOW = -2.0f;
// Shininess and material of the legacy (header-less) form.
constexpr float MODEL_LEGACY_SHININESS = 32.0f;
// Smallest specular exponent given to OpenGL.
constexpr float MODEL_MIN_SHININESS = 0.125f;
// Length of the fallback tangent of a triangle without texture extent, and
// the smallest texture-space determinant that gives a real tangent.
constexpr float MODEL_TANGENT_EPSILON = 9.5367431640625e-7f;
// 1 / (2 pi), the scale from an angle to the polar sky map's radius.
constexpr double MODEL_INV_TWO_PI = 0.15915494309189535;

// One part of a model file; a model is the chain of its parts, addressed by
// its first part. Each part is one heap block: this record, its arrays, then
// its copy of the name. With bones, positions, normals and tangents hold
// 2 x vertex_count entries: the drawn pose, then the rest pose.
struct Model {
    char *name;            // the file name as requested
    Model *next_part;      // next part of the same file, NULL for the last
    int32_t generation;    // model_generation of the last request (cache entries)
    int32_t has_chrome;    // part: shininess -1; first part: any part of the file
    uint32_t display_list; // 0 = none
    int32_t vertex_count;
    int32_t triangle_count;
    int32_t bone_count;           // weights per vertex, 0 = rigid
    float spec_r, spec_g, spec_b; // specular; also glow colour and chrome tint
    float reflect;                // second number of the part line when shininess < 0, else 1
    float shininess;              // exponent; MODEL_SHININESS_CHROME / _GLOW
    float *positions;             // x y z per vertex
    float *normals;
    float *tangents;
    float *uvs;         // u, v per vertex, v = 1 - v of the file
    float *weights;     // bone_count per vertex, summing to 1; NULL without bones
    int32_t *triangles; // three vertex indices per triangle
    float lod_distance; // first part of a variant: 2^x from its name; 0 for a base
    Model *next_lod;    // next farther variant (ascending), NULL at the end
};

// Load generation of the cache; written only by the model cache
// (model_new_generation, which the race start calls when it loads a new track).
extern int32_t model_generation;
// Verbosity of the cache messages (0, 1 "--debug", 2 "--super-debug"), set by
// the front end: nonzero reports each model the purge deletes.
extern int32_t model_verbosity;

// Frame inputs and statistics of the drawing. camera_pos is stored through
// model_set_camera by the scene drawing each frame; the level-of-detail
// settings and no_vertex_arrays ("--novertexarrays") are driven from above:
// the front end copies its options at start-up and its settings (cfg_push). The two counters are
// written by the model drawing and set to 0 by model_begin_frame, which the scene drawing calls at
// the start of each frame.
extern float camera_pos[3];
extern float model_lod_scale;
extern float model_lod_bias;
extern int32_t no_vertex_arrays;
extern int32_t polygon_count;
extern int32_t model_vertices_drawn;

// ---- files and cache ----

// The cached model of a file name, reading it (and for "@" names its
// level-of-detail variants) on the first request; NULL when it cannot be read.
Model *model_load(const char *name);
const char *model_name(const Model *model);
// Deletes the cache entries the current track no longer requests.
void model_purge();
// A track change: raises model_generation.
void model_new_generation();
// Reads a whole file into a chain of parts (not cached); NULL on failure.
Model *model_read_file(const char *name);
// Reads a whole model file from an open stream (the caller closes it); name
// is stored in every part. NULL on failure.
Model *model_read_stream(Stream *s, const char *name);
// Reads one part with bone_count weights per vertex; NULL (nothing kept) when
// the part line is missing or any value of the part fails or is out of range.
Model *model_read_part(Stream *s, const char *name, int32_t bone_count);
// Frees a chain of parts and their display lists. NULL is ignored.
void model_free_parts(Model *part);
// Frees a model, its level-of-detail chain and all their parts.
void model_free(Model *model);

// ---- drawing (needs the context) ----

// Starts a frame's statistics: polygon_count and model_vertices_drawn = 0.
void model_begin_frame();
// Stores the camera position the level-of-detail choice measures from.
void model_set_camera(const float position[3]);

// The variant to draw for a model at position: the farthest variant whose
// switch distance the camera (camera_pos) has passed. No context needed.
Model *model_choose_lod(Model *model, const float position[3]);
// Normal pass: every part that is not chrome, with the bone data
// (pivots and translations n x 3, matrices n x 9 floats) for skinned parts.
void model_draw(Model *model, const float camera[3], const float position[3],
                const float orientation[9], const float *pivots, const float *translations,
                const float *matrices, int32_t bone_count);
// Chrome pass: every chrome part, tinted, with reflection coordinates when
// shaders are off. orientation: the model's rotation, 9 floats by rows.
void model_draw_chrome(Model *model, const float camera[3], const float position[3],
                       const float orientation[9], const float *pivots, const float *translations,
                       const float *matrices, int32_t bone_count);
void model_draw_static(Model *model, const float camera[3], const float position[3],
                       const float orientation[9]);
void model_draw_chrome_static(Model *model, const float camera[3], const float position[3],
                              const float orientation[9]);
// 1 when any part of the model is chrome.
int model_has_chrome(const Model *model);
// One part's triangles as line loops, positions only.
void model_draw_wire(const Model *part);
// Counts and draws one part by whichever path applies.
void model_draw_part(Model *part);
void model_draw_arrays(const Model *part);
void model_draw_immediate(const Model *part);

// ---- geometry (no context needed) ----

// Writes one part as a POV-Ray mesh2 block.
void model_write_pov_mesh2(const Model *part, Stream *s);
// Per-vertex tangents from the triangles and texture coordinates (at load).
void model_compute_tangents(Model *part);
// Poses the drawn half from the rest half; does nothing unless n equals the
// part's bone count.
void model_skin(Model *part, const float *pivots, const float *translations, const float *matrices,
                int32_t n);
// Replaces the part's texture coordinates by the polar sky-map coordinates of
// the reflected view, for a model at position with rotation orientation seen
// from camera (the chrome pass without shaders).
void model_reflect_uvs(Model *part, const float camera[3], const float position[3],
                       const float orientation[9]);
// Polar sky-map coordinates of a world direction w (unit length): straight
// up maps to the centre, the horizon to a quarter of the side from it.
void model_sky_uv(const float w[3], float *u, float *v);
