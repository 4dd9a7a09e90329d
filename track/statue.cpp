// Statues: placed models with their textures, normal and specular maps and a
// private collision-shape instance, seated on the ground; and the writer of
// the track's "statues" file. The list lives while a track is loaded.
#include "track/statue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/model.h"
#include "assets/tex.h"
#include "track/shape.h"
#include "track/terrain.h"
#include "track/track.h"

// Builds each statue from names and numbers, keeps it in statue_list and writes the editable ones
// back out. statue_list_init has to run before statue_add. Adding loads the assets, makes the
// shape instance and seats the statue through statue_reseat, then stores it. The names are
// remembered next to the loaded handles, so a statue whose assets didn't load can still be saved.
GrowArray statue_list;

namespace {

int ends_with(const std::string &s, const char *suffix) {
    // The size is checked first because the subtraction would wrap around for a string shorter
    // than the suffix.
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Normal ("_norm") or specular ("_spec") map beside the texture or the model.
uint32_t find_map(const char *texture_name, const char *model_name, const char *kind) {
    std::string name = texture_name;
    int repeat = ends_with(name, "-repeat.png") || ends_with(name, "-repeat.ppm") ||
                 ends_with(name, "-repeat.seq");
    // The kind goes in before "-repeat" or before the extension: "wall-repeat.png" leads to
    // "wall_norm-repeat.png", and "rock.png" to "rock_norm.png". Each is tried as .seq, .png and
    // .ppm, and the first that loads wins.
    size_t cut = name.rfind(repeat ? '-' : '.');
    if (cut == std::string::npos)
        return 0;
    std::string suffix = name.substr(cut);
    static const char *const plain[] = {".seq", ".png", ".ppm"};
    static const char *const rep[] = {"-repeat.seq", "-repeat.png", "-repeat.ppm"};
    for (int i = 0; i < 3; i++) {
        std::string ending = std::string(kind) + (repeat ? rep[i] : plain[i]);
        uint32_t id = statue_load_suffixed_texture(texture_name, suffix.c_str(), ending.c_str());
        if (id)
            return id;
    }
    if (!model_name)
        return 0;
    std::string model = model_name;
    size_t dot = model.rfind('.');
    if (dot == std::string::npos)
        return 0;
    // Doesn't apply to repeating textures, whose names above had "-repeat" in them and so differ
    // from the model's plain ones.
    if (!repeat && model.compare(0, dot, name, 0, cut) == 0)
        return 0; // the same stem: these names were tried above
    std::string msuffix = model.substr(dot);
    for (int i = 0; i < 3; i++) {
        std::string ending = std::string(kind) + plain[i];
        uint32_t id = statue_load_suffixed_texture(model_name, msuffix.c_str(), ending.c_str());
        if (id)
            return id;
    }
    return 0;
}

const char *intern_or_null(const char *name) {
    return name ? util_intern(name) : nullptr;
}

} // namespace

// Swaps the suffix for the ending, so "rock.png" with ".png" and "_spec.ppm" gives
// "rock_spec.ppm". Returns 0 when the suffix doesn't match or the new name is refused.
uint32_t statue_load_suffixed_texture(const char *name, const char *suffix, const char *ending) {
    std::string n = name;
    if (!ends_with(n, suffix))
        return 0;
    std::string full = n.substr(0, n.size() - std::strlen(suffix)) + ending;
    if (!track_asset_name_ok(full.c_str()))
        return 0;
    return tex_load(full.c_str());
}

int32_t statue_add(float x, float y_offset, float z, float angle, const char *model_name,
                   const char *texture_name, const char *shape_name) {
    Statue s = {};
    s.x = x;
    s.z = z;
    s.y_offset = y_offset;
    s.angle = angle;
    s.model_name = intern_or_null(model_name);
    s.texture_name = intern_or_null(texture_name);
    s.shape_name = intern_or_null(shape_name);
    // From STATUE_FACE_ANGLE up, the angle is no rotation but the base-2 logarithm of the distance
    // at which the statue starts facing the camera: an exponent of 10 stands for 1024 units.
    s.face_distance = angle >= STATUE_FACE_ANGLE ? std::exp2(angle) : 0.0f;
    // Without an active GL only the names and the shape are set up. Textures in turn are loaded
    // only for a statue that has a model.
    if (model_name && track_gl_active() && track_asset_name_ok(model_name))
        s.model = model_load(model_name);
    if (s.model && texture_name && track_asset_name_ok(texture_name)) {
        s.texture = tex_load(texture_name);
        if (!gl_has_fragment_shader || gl_texture_units > 1)
            s.normal_map = find_map(texture_name, model_name, "_norm");
        if (!gl_has_fragment_shader || gl_texture_units > 2)
            s.specular_map = find_map(texture_name, model_name, "_spec");
    }
    if (shape_name) {
        if (track_asset_name_ok(shape_name))
            s.shape = shape_create_instance(shape_name);
        // Reached for a refused name as well as a missing file. The statue is still added, just
        // without a shape.
        if (!s.shape) {
            char msg[1000];
            std::snprintf(msg, sizeof msg, "Warning: missing shape file %.900s", shape_name);
            con_print(msg);
        }
    }
    statue_reseat(&s);
    s.last_hit_tick = 0;
    if (!statue_list.data || !util_grow_append(&statue_list, &s)) {
        // The list didn't take the statue, so its private shape has no other owner and is freed
        // here.
        std::free(s.shape);
        return statue_list.count - 1;
    }
    return statue_list.count - 1;
}

// Sets height and rotation from the ground at x and z, so it can be repeated after either changes.
// A turn towards the camera stored in rot is overwritten.
void statue_reseat(Statue *s) {
    s->y = terrain_height_at(terrain, s->x, s->z) + s->y_offset;
    terrain_ground_basis(s->rot, s->x, s->z, s->angle);
}

void statue_list_init() {
    util_grow_init(&statue_list, int32_t(sizeof(Statue)));
}

void statue_list_free() {
    // Only the shape instances belong to the statues, so models and textures are left alone.
    for (int32_t i = 0; i < statue_list.count; i++)
        std::free(static_cast<Statue *>(util_grow_at(&statue_list, i))->shape);
    util_grow_free(&statue_list);
}

int statue_save() {
    Stream *out = track_save_open("statues");
    if (!out)
        return 0;
    int ok = 1;
    for (int32_t i = first_editable_statue; i < statue_list.count && ok; i++) {
        const Statue *s = static_cast<const Statue *>(util_grow_at(&statue_list, i));
        // Prefers the name of what was really loaded and falls back on the one asked for, so a
        // failed load doesn't erase it from the file.
        const char *model = s->model ? model_name(s->model) : s->model_name;
        const char *texture = s->texture ? tex_name_of(s->texture) : nullptr;
        const char *shape = s->shape ? shape_get_name(s->shape) : s->shape_name;
        if (!texture)
            texture = s->texture_name;
        // Writes y_offset rather than y, because the height is worked out from the ground when the
        // statue is added. The angle goes out unchanged, including one that encodes a face
        // distance.
        ok = fs_printf(out, "[%f %f %f] %f %s %s %s\n", s->x, s->y_offset, s->z, s->angle,
                       model ? model : "null", texture ? texture : "null",
                       shape ? shape : "null") > 0;
    }
    return track_save_close(out, ok, "statues");
}
