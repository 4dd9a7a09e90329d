// Billboards: creation with the optional "#rrggbb#" colour prefix of a name,
// and the writer of the track's "billboards" file. The list lives while a
// track is loaded; textures belong to the texture cache.
#include "track/billboard.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/tex.h"
#include "track/terrain.h"
#include "track/track.h"

GrowArray billboard_list;
GrowArray billboard_order;

namespace {

// Colour of a "#rrggbb#name" prefix: 1 with the colour and the rest of the name.
int colour_prefix(const char *name, uint8_t rgb[3], const char **rest) {
    if (std::strlen(name) <= 7 || name[0] != '#' || name[7] != '#')
        return 0;
    for (int i = 1; i <= 6; i++)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return 0;
    unsigned v = 0;
    if (std::sscanf(name, "#%x#", &v) != 1)
        return 0;
    rgb[0] = uint8_t(v >> 16);
    rgb[1] = uint8_t(v >> 8);
    rgb[2] = uint8_t(v);
    *rest = name + 8;
    return 1;
}

} // namespace

int32_t billboard_add(float x, float y_offset, float z, float size, float aspect,
                      const char *name) {
    Billboard b = {};
    b.x = x;
    b.z = z;
    b.size = size;
    b.y_offset = y_offset;
    b.aspect = aspect;
    b.rgba[0] = b.rgba[1] = b.rgba[2] = b.rgba[3] = 255;
    if (name) {
        const char *rest = name;
        colour_prefix(name, b.rgba, &rest);
        b.name = util_intern(rest);
        if (*rest)
            b.texture = track_texture(rest);
    }
    b.y = terrain_height_at(terrain, x, z) + y_offset;
    int32_t zero = 0, orders = billboard_order.count;
    if (!billboard_list.data || !util_grow_append(&billboard_order, &zero) ||
        !util_grow_append(&billboard_order, &zero) || !util_grow_append(&billboard_list, &b)) {
        if (billboard_order.data)
            billboard_order.count = orders; // dropped: no order entries of its own
    }
    return billboard_list.count - 1;
}

void billboard_lists_init() {
    util_grow_init(&billboard_order, int32_t(sizeof(int32_t)));
    util_grow_init(&billboard_list, int32_t(sizeof(Billboard)));
}

void billboard_lists_free() {
    util_grow_free(&billboard_list);
    util_grow_free(&billboard_order);
}

int billboard_save() {
    Stream *s = track_save_open("billboards");
    if (!s)
        return 0;
    int ok = 1;
    for (int32_t i = first_editable_billboard; i < billboard_list.count && ok; i++) {
        const Billboard *b = static_cast<const Billboard *>(util_grow_at(&billboard_list, i));
        const char *name = b->texture ? tex_name_of(b->texture) : nullptr;
        if (!name)
            name = b->name; // an asset that failed to load keeps its name
        if (!name)
            continue;
        ok = fs_printf(s, "[%f %f %f] %f %f ", b->x, b->y_offset, b->z, b->size, b->aspect) > 0;
        // An empty name keeps its colour prefix, so that the line still ends in a word.
        if (ok && b->rgba[0] == 255 && b->rgba[1] == 255 && b->rgba[2] == 255 && *name)
            ok = fs_printf(s, "%s\n", name) > 0;
        else if (ok)
            ok = fs_printf(s, "#%02x%02x%02x#%s\n", b->rgba[0], b->rgba[1], b->rgba[2], name) > 0;
    }
    return track_save_close(s, ok, "billboards");
}
