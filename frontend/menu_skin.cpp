// Skin choice lists: the rider, helmet, bike and wheel skins of the game
// data found by their name prefixes, as pairs of path and name arrays that
// the skin settings choose from. Built at start-up and again for Bike
// Graphics whenever the bike changes; the arrays live for the whole run.
#include "frontend/menu.h"

#include <cstring>
#include <string>

#include "assets/fs.h"
#include "frontend/menu_local.h"

namespace {

constexpr const char *PNG_END = ".png";
constexpr const char *NORMAL_MAP_END = "_norm.png";
constexpr const char *SPECULAR_MAP_END = "_spec.png";
constexpr const char *DEFAULT_SKIN = "default";

bool ends_with(const char *text, size_t n, const char *end) {
    size_t m = std::strlen(end);
    return n >= m && std::memcmp(text + n - m, end, m) == 0;
}

// Appends one skin to both arrays, or to neither.
void append_pair(GrowArray *paths, GrowArray *names, const char *path, const char *name) {
    if (!util_grow_append(paths, &path))
        return;
    if (!util_grow_append(names, &name))
        util_grow_remove(paths, paths->count - 1);
}

} // namespace

GrowArray menu_skin_paths[MENU_SKIN_COUNT];
GrowArray menu_skin_names[MENU_SKIN_COUNT];
const char *const menu_skin_prefixes[MENU_SKIN_COUNT] = {"rider_body-", "rider_head-", nullptr,
                                                         "wheels-"};
WidgetOption *menu_skin_option[MENU_SKIN_COUNT];
WidgetOption *menu_bike_option;

const char *const bike_skin_prefix[BIKEINFO_COUNT] = {
    "crf450-",    "kx450f-", "rmz450-", "yz450f-", "450sxf-", "350sxf-", "250sx-",
    "cr250-",     "kx250-",  "rm250-",  "yz250-",  "crf250-", "kx250f-", "rmz250-",
    "yz250f-",    "crf250-", "kx250f-", "rmz250-", "yz250f-", "cr125-",  "kx125-",
    "rm125-",     "yz125-",  "125sx-",  "crf250-", "kx250f-", "rmz250-", "yz250f-",
    "yz250f_se-", "cr125-",  "kx125-",  "rm125-",  "yz125-",
};

void menu_list_skin_variants(GrowArray *paths, GrowArray *names, const char *prefix) {
    if (!paths->data)
        util_grow_init(paths, static_cast<int32_t>(sizeof(const char *)));
    if (!names->data)
        util_grow_init(names, static_cast<int32_t>(sizeof(const char *)));
    paths->count = 0;
    names->count = 0;
    append_pair(paths, names, nullptr, util_intern(DEFAULT_SKIN));
    if (!prefix)
        return;
    const size_t prefix_len = std::strlen(prefix);
    std::string path, name;
    for (const char *const *p = fs_list(); p && *p; p++) {
        const char *file = *p;
        size_t n = std::strlen(file);
        if (!ends_with(file, n, PNG_END) || ends_with(file, n, NORMAL_MAP_END) ||
            ends_with(file, n, SPECULAR_MAP_END))
            continue;
        const char *slash = std::strrchr(file, '/');
        const char *part = slash ? slash + 1 : file;
        size_t part_len = std::strlen(part);
        if (std::strncmp(part, prefix, prefix_len) != 0 ||
            part_len < prefix_len + std::strlen(PNG_END))
            continue;
        path.assign("@").append(file);
        name.assign(part + prefix_len, part_len - prefix_len - std::strlen(PNG_END));
        append_pair(paths, names, util_intern(path.c_str()), util_intern(name.c_str()));
    }
}

void menu_point_option(WidgetOption *option, const GrowArray *names) {
    if (!option)
        return;
    option->names = static_cast<const char *const *>(names->data);
    option->count = names->count;
    if (option->current < 0 || option->current >= option->count)
        option->current = 0;
}

void menu_list_skins_all(int32_t bike_index) {
    for (int32_t i = 0; i < MENU_SKIN_COUNT; i++) {
        if (i == MENU_SKIN_BIKE) {
            menu_reset_bike_skins(bike_index);
            continue;
        }
        menu_list_skin_variants(&menu_skin_paths[i], &menu_skin_names[i], menu_skin_prefixes[i]);
        menu_point_option(menu_skin_option[i], &menu_skin_names[i]);
    }
}

void menu_reset_bike_skins(int32_t bike_index) {
    const char *prefix = nullptr;
    if (bike_index >= 0 && bike_index < BIKEINFO_COUNT)
        prefix = bike_skin_prefix[bike_index];
    menu_list_skin_variants(&menu_skin_paths[MENU_SKIN_BIKE], &menu_skin_names[MENU_SKIN_BIKE],
                            prefix);
    WidgetOption *o = menu_skin_option[MENU_SKIN_BIKE];
    if (!o)
        return;
    menu_point_option(o, &menu_skin_names[MENU_SKIN_BIKE]);
    o->current = 0;
}

int32_t menu_bike_index(const char *name) {
    for (int32_t i = 0; name && i < BIKEINFO_COUNT && bike_info_table[i]; i++) {
        if (std::strcmp(bike_info_table[i]->name, name) == 0)
            return i;
    }
    return 0;
}

const char *menu_skin_path(MenuSkin list, int32_t index) {
    if (list < 0 || list >= MENU_SKIN_COUNT)
        return nullptr;
    const char *const *p =
        static_cast<const char *const *>(util_grow_at(&menu_skin_paths[list], index));
    return p ? *p : nullptr;
}
