// VK model reader and model cache: parses model files into chains of parts,
// attaches the level-of-detail variants found in the game data and keeps the
// models by name until a track change no longer requests them. Owns the
// cache and every model in it. Depends on streams, the file index, messages.
#include "assets/model.h"

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/util.h"
#include "kobl/kobl.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Turns model text into linked Model records and hands out shared pointers by name. On a cache
// miss model_load goes through model_read_file and model_read_stream to read_part, which
// allocates, fills, derives tangents and may compile a display list. Parts of one model hang on
// next_part, its detail variants on next_lod of the first part. For a track change the order is
// model_new_generation, then model_load for what is still needed, then model_purge; pointers to
// models it drops are dead afterwards.
int32_t model_generation = 0;
int32_t model_verbosity = 0;

static struct {
    // Holding pointers means the records stay in place when the array grows, so pointers given out
    // earlier remain valid.
    GrowArray cache; // Model* entries, in request order
    int cache_ready;
} model_state;

// How the header of a part is given.
enum PartForm { PART_VK, PART_LEGACY };

static Model *read_part(Stream *s, const char *name, int32_t bones, PartForm form);
static Model *alloc_part(int64_t vertices, int64_t triangles, int32_t bones, const char *name);
static int read_vertices(Stream *s, Model *m);
static int read_triangles(Stream *s, Model *m);
static void compile_list(Model *m, int always);
static int same_ignoring_case(const char *a, const char *b);
static void attach_variants(Model *base, const char *name);
static Model **cache_at(int32_t i);

// ---- public functions ----

Model *model_load(const char *name) {
    if (!name)
        return nullptr;
    // The array is set up on the first load; model_purge tests the same flag because it may run
    // before any load.
    if (!model_state.cache_ready) {
        util_grow_init(&model_state.cache, sizeof(Model *));
        model_state.cache_ready = 1;
    }
    for (int32_t i = 0; i < model_state.cache.count; i++) {
        Model *m = *cache_at(i);
        // The first match in request order wins. A name differing only in case shares the cached
        // model and prints a warning instead of loading a second copy.
        if (std::strcmp(m->name, name) == 0 || same_ignoring_case(m->name, name)) {
            if (std::strcmp(m->name, name) != 0) {
                char line[1024];
                std::snprintf(line, sizeof line, "Warning: case mismatch on '%.900s'", name);
                con_print(line);
            }
            // Renewing the stamp on a hit is what keeps a model through the next purge.
            m->generation = model_generation;
            return m;
        }
    }
    Model *m = model_read_file(name);
    // Failures are not cached, so the next request tries the file again.
    if (!m)
        return nullptr;
    m->lod_distance = 0.0f;
    m->next_lod = nullptr;
    m->generation = model_generation;
    util_grow_append(&model_state.cache, &m);
    if (name[0] == '@')
        attach_variants(m, name);
    return m;
}

const char *model_name(const Model *model) {
    return model ? model->name : nullptr;
}

void model_new_generation() {
    // Models stamped 0 survive every purge. Once such a model is requested in a later generation
    // it takes that number and can be purged like the others.
    model_generation++;
}

void model_purge() {
    if (!model_state.cache_ready)
        return;
    // Going backwards means a removal does not disturb the indices still to be visited.
    for (int32_t i = model_state.cache.count - 1; i >= 0; i--) {
        Model *m = *cache_at(i);
        if (m->generation == 0 || m->generation == model_generation)
            continue;
        if (model_verbosity) {
            char line[1024];
            std::snprintf(line, sizeof line, "deleting model %.900s", m->name);
            con_print(line);
        }
        model_free(m);
        util_grow_remove(&model_state.cache, i);
    }
}

Model *model_read_file(const char *name) {
    Stream *s = fs_fopen(name, "rb");
    if (!s)
        return nullptr;
    Model *first = model_read_stream(s, name);
    fs_fclose(s);
    return first;
}

Model *model_read_stream(Stream *s, const char *name) {
    Model *first = nullptr;
    int version = 0;
    int got = fs_scanf(s, "VK%d", &version);
    // 1 means a VK header with its version was read, and -1 selects the legacy form with a single
    // part and no bones. Any other result, or a version besides 1 and 2, gives null.
    if (got == 1) {
        int32_t bones = 0;
        bool ok = version == 1 || version == 2;
        if (version == 2) {
            char word[MODEL_SKELETON_WORD_SIZE];
            int count = 0;
            // The width 1023 must stay below MODEL_SKELETON_WORD_SIZE to leave room for the
            // terminator. The word is read past and not kept.
            ok = fs_scanf(s, "%d %1023s", &count, word) == 2 && count >= 0 &&
                 count <= MODEL_MAX_BONES;
            bones = count;
        }
        if (ok)
            first = read_part(s, name, bones, PART_VK);
        // Reads parts until one fails, which is also how the end of the file is noticed. A bad
        // later part ends the chain but keeps those before it, in file order.
        for (Model *last = first; last;) {
            Model *next = read_part(s, name, bones, PART_VK);
            if (!next)
                break;
            // The first part answers for the whole chain in model_has_chrome.
            if (next->has_chrome)
                first->has_chrome = 1;
            last->next_part = next;
            last = next;
        }
    } else if (got == -1) {
        first = read_part(s, name, 0, PART_LEGACY);
    }
    return first;
}

Model *model_read_part(Stream *s, const char *name, int32_t bone_count) {
    // The bone count comes from the caller here, so it gets the same limits as one read from a
    // version 2 header.
    if (!s || !name || bone_count < 0 || bone_count > MODEL_MAX_BONES)
        return nullptr;
    return read_part(s, name, bone_count, PART_VK);
}

void model_free_parts(Model *part) {
    while (part) {
        Model *next = part->next_part;
        // The list belongs to OpenGL and is deleted separately; arrays and name lie in the same
        // block as the record, so one free releases them.
        if (part->display_list)
            glDeleteLists(part->display_list, 1);
        std::free(part);
        part = next;
    }
}

void model_free(Model *model) {
    if (!model)
        return;
    // Each variant is itself a chain of parts, so next_lod is saved before that chain is freed.
    Model *lod = model->next_lod;
    while (lod) {
        Model *next = lod->next_lod;
        model_free_parts(lod);
        lod = next;
    }
    model_free_parts(model);
}

// ---- internal functions ----

// One part in the VK form (part line first) or the legacy form (two counts,
// fixed material). NULL when anything is missing or out of range.
static Model *read_part(Stream *s, const char *name, int32_t bones, PartForm form) {
    // These defaults serve the legacy form, which gives only the two counts.
    float shininess = MODEL_LEGACY_SHININESS, reflect = 1.0f;
    float spec[3] = {1.0f, 1.0f, 1.0f};
    int vertices = 0, triangles = 0;
    if (form == PART_VK) {
        if (fs_scanf(s, "%f %f %f %f %f %d %d", &shininess, &reflect, &spec[0], &spec[1], &spec[2],
                     &vertices, &triangles) < 7)
            return nullptr;
    } else if (fs_scanf(s, "%d %d", &vertices, &triangles) != 2) {
        return nullptr;
    }
    // Checked before allocating, so the size arithmetic in alloc_part works on bounded counts.
    // Zero vertices or triangles are accepted.
    if (vertices < 0 || triangles < 0 || vertices > MODEL_MAX_VERTICES ||
        triangles > MODEL_MAX_TRIANGLES)
        return nullptr;
    Model *m = alloc_part(vertices, triangles, bones, name);
    if (!m)
        return nullptr;
    m->has_chrome = shininess == MODEL_SHININESS_CHROME;
    // Reflectivity counts only for negative shininess: a part with shininess 20 and reflect 0.3
    // stores 1.0.
    m->reflect = shininess < 0.0f ? reflect : 1.0f;
    m->spec_r = spec[0];
    m->spec_g = spec[1];
    m->spec_b = spec[2];
    m->shininess = shininess;
    if (!read_vertices(s, m) || !read_triangles(s, m)) {
        // No display list exists yet, so a plain free is enough.
        std::free(m);
        return nullptr;
    }
    // Tangents must be ready before compile_list, which may copy them into the list.
    model_compute_tangents(m);
    compile_list(m, form == PART_LEGACY);
    return m;
}

// The part record with its arrays and name in one block; sizes are checked
// in 64 bits by the caller's caps. Arrays are left for the reader to fill.
static Model *alloc_part(int64_t vertices, int64_t triangles, int32_t bones, const char *name) {
    // With bones, positions, normals and tangents are stored twice: the working pose, then the
    // rest pose.
    int64_t halves = bones > 0 ? 2 : 1;
    int64_t vec3 = 3 * vertices * halves;
    // For 4 vertices, 2 bones and 2 triangles, vec3 is 24, giving 72 + 8 + 8 = 88 floats and 6
    // indices.
    int64_t floats = 3 * vec3 + 2 * vertices + int64_t(bones) * vertices;
    int64_t ints = 3 * triangles;
    size_t name_bytes = std::strlen(name) + 1;
    size_t bytes = sizeof(Model) + size_t(floats) * sizeof(float) + size_t(ints) * sizeof(int32_t) +
                   name_bytes;
    uint8_t *block = static_cast<uint8_t *>(std::malloc(bytes));
    if (!block)
        return nullptr;
    Model *m = reinterpret_cast<Model *>(block);
    *m = Model{};
    // Floats come first, then indices, then the name, so no array needs padding for alignment.
    float *f = reinterpret_cast<float *>(block + sizeof(Model));
    m->positions = f;
    m->normals = f + vec3;
    m->tangents = f + 2 * vec3;
    m->uvs = f + 3 * vec3;
    m->weights = bones > 0 ? m->uvs + 2 * vertices : nullptr;
    // Without bones the last term is zero and the indices follow the texture coordinates directly.
    m->triangles = reinterpret_cast<int32_t *>(m->uvs + 2 * vertices + bones * vertices);
    m->name = reinterpret_cast<char *>(m->triangles + ints);
    std::memcpy(m->name, name, name_bytes);
    m->vertex_count = int32_t(vertices);
    m->triangle_count = int32_t(triangles);
    m->bone_count = bones;
    return m;
}

static int read_vertices(Stream *s, Model *m) {
    int32_t n = m->bone_count;
    int64_t count = m->vertex_count;
    for (int64_t i = 0; i < count; i++) {
        float *p = m->positions + 3 * i, *q = m->normals + 3 * i, uv[2];
        if (fs_scanf(s, "%f %f %f %f %f %f %f %f", &p[0], &p[1], &p[2], &q[0], &q[1], &q[2], &uv[0],
                     &uv[1]) != 8)
            return 0;
        m->uvs[2 * i] = uv[0];
        // Flips the vertical texture direction: 0.25 in the file becomes 0.75.
        m->uvs[2 * i + 1] = 1.0f - uv[1];
        if (n <= 0)
            continue;
        // Stores the rest pose that model_skin starts from; the tangents' copy is made by
        // model_compute_tangents.
        std::memcpy(m->positions + 3 * (count + i), p, 3 * sizeof(float));
        std::memcpy(m->normals + 3 * (count + i), q, 3 * sizeof(float));
        float *w = m->weights + int64_t(n) * i, sum = 0.0f;
        for (int32_t b = 0; b < n; b++) {
            if (fs_scanf(s, "%f", &w[b]) != 1)
                return 0;
            sum += w[b];
        }
        // Weights are scaled to sum to 1, since model_skin adds the bones' results without
        // dividing: 2, 1, 1 become 0.5, 0.25, 0.25. A zero sum would divide by zero, so the bones
        // then share equally.
        for (int32_t b = 0; b < n; b++)
            w[b] = sum == 0.0f ? 1.0f / float(n) : w[b] / sum;
    }
    return 1;
}

static int read_triangles(Stream *s, Model *m) {
    for (int64_t i = 0; i < m->triangle_count; i++) {
        int32_t *t = m->triangles + 3 * i;
        if (fs_scanf(s, "%d %d %d", &t[0], &t[1], &t[2]) != 3)
            return 0;
        // The tangent and drawing code index the arrays without checking, so a single bad index
        // rejects the part.
        for (int k = 0; k < 3; k++)
            if (t[k] < 0 || t[k] >= m->vertex_count)
                return 0;
    }
    return 1;
}

// Rigid parts of ordinary materials (every material when shaders are in
// use) get a display list; chrome and glow parts without shaders and skinned
// parts are drawn from their arrays. Nothing is compiled without a context.
static void compile_list(Model *m, int always) {
    if (!glext_ready())
        return;
    // A list is a fixed copy, so it cannot follow arrays rewritten by model_skin or
    // model_reflect_uvs.
    bool wanted =
        always || (m->bone_count == 0 && (gl_has_fragment_shader || m->shininess >= 0.0f));
    if (!wanted)
        return;
    m->display_list = glGenLists(1);
    // glGenLists returns 0 on failure; the part then keeps 0 and is drawn from its arrays.
    if (!m->display_list)
        return;
    glNewList(m->display_list, GL_COMPILE);
    model_draw_arrays(m);
    glEndList();
}

static int same_ignoring_case(const char *a, const char *b) {
    for (;; a++, b++) {
        // Folds only the letters A to Z, so the result does not depend on the locale.
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return 0;
        if (!x)
            return 1;
    }
}

// Reads every "<stem>_lod<x>" file of the game data into base's variant
// chain, ascending by 2^x; a later variant goes before an equal one.
static void attach_variants(Model *base, const char *name) {
    // Drops the leading '@' and the extension: "@x/car.vk" looks for index entries starting with
    // "x/car_lod". A name without a dot gets no variants.
    std::string rest = name + 1;
    size_t dot = rest.rfind('.');
    if (dot == std::string::npos)
        return;
    std::string prefix = rest.substr(0, dot) + "_lod";
    for (const char *const *entry = fs_list(); entry && *entry; entry++) {
        const char *indexed = *entry;
        if (std::strncmp(indexed, prefix.c_str(), prefix.size()) != 0)
            continue;
        const char *number = indexed + prefix.size();
        char *end = nullptr;
        // Parsing stops at the first character that is not part of the number, so "3.vk" gives 3
        // and a threshold of 2^3 = 8. Entries with no number are skipped.
        double x = std::strtod(number, &end);
        if (end == number)
            continue;
        std::string file = std::string("@") + indexed;
        // "x/car_lod3.vk.gz" is opened as "@x/car_lod3.vk".
        if (file.size() > 3 && file.compare(file.size() - 3, 3, ".gz") == 0)
            file.resize(file.size() - 3);
        Model *variant = model_read_file(file.c_str());
        if (!variant)
            continue;
        variant->lod_distance = float(std::exp2(x));
        variant->next_lod = nullptr;
        // Following the address of the link lets a variant go in at the head or further on by the
        // same code. model_choose_lod depends on this ascending order.
        Model **link = &base->next_lod;
        while (*link && (*link)->lod_distance < variant->lod_distance)
            link = &(*link)->next_lod;
        variant->next_lod = *link;
        *link = variant;
    }
}

static Model **cache_at(int32_t i) {
    return static_cast<Model **>(util_grow_at(&model_state.cache, i));
}
