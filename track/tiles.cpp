// Ground tiles: reads "tileinfo" (and the older "texturelist") into the
// terrain's per-tile texture, friction, rolling-resistance and roost tables
// and derives each tile's transition code from the tile names. Depends on
// streams, the texture manager and the message lines.
#include "track/tiles.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/tex.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr float KEY_MIN = 9.536743e-7f; // 2^-20: smallest stored curve key
constexpr int LINE_SIZE = TILES_LINE_MAX + 1;

// The tile being assembled. Lines of the file fill it in until commit copies it into the terrain
// tables; the counts say how many points came from the file, and the entries beyond them keep
// their defaults.
struct TileBuild {
    uint32_t texture;
    uint8_t *image;
    int32_t width, height;
    std::string name;
    float fric_value[TERRAIN_TILE_POINTS], fric_key[TERRAIN_TILE_POINTS];
    int fric_count;
    float roll_value[TERRAIN_TILE_POINTS][2], roll_key[TERRAIN_TILE_POINTS];
    int roll_count;
    RoostType roost[TERRAIN_ROOST_TYPES];
    int roost_count;
};

// Output longer than the buffer is cut by vsnprintf, which is why callers bound their %s
// arguments.
[[gnu::format(printf, 1, 2)]] void warnf(const char *format, ...) {
    char buf[1100];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    con_print(buf);
}

void roost_defaults(RoostType *r) {
    r->mode = ROOST_MODE_OFF;
    r->texture = track_texture("@roost.png");
    r->count = 10.0f;
    r->dig = 1.0f;
    r->slip_threshold = 4.0f;
    r->slow_angle = 1.5707964f;
    r->fast_angle = 0.19634955f;
    r->slow_speed = 0.0f;
    r->fast_speed = 64.0f;
    r->size = 0.25f;
    r->grow = 4.0f;
    r->drag = 0.5f;
    r->vscale = 1.0f;
    r->randomize = 15.0f;
    for (int i = 0; i < 4; i++)
        r->colour[i] = 255;
    r->fade[0] = r->fade[1] = r->fade[2] = 0;
    // Fades are stored as signed bytes in units of 128 of the file's value: the default -2 equals
    // fade_a=-256 in parse_roost.
    r->fade[3] = -2;
}

void build_reset(TileBuild *b) {
    b->texture = 0;
    b->image = nullptr;
    b->width = b->height = 0;
    b->name.clear();
    for (int i = 0; i < TERRAIN_TILE_POINTS; i++) {
        b->fric_value[i] = 1.0f;
        b->fric_key[i] = 0.0f;
        b->roll_value[i][0] = 5.0f;
        b->roll_value[i][1] = 15.0f;
        b->roll_key[i] = 0.0f;
    }
    // Only the first default point has a non-zero key. Keys read from a file are held above zero
    // by clamp_key, so they always differ from the 0 of an unused entry.
    b->fric_key[0] = 1.0f;
    b->roll_key[0] = 1.0f;
    b->fric_count = b->roll_count = 0;
    for (RoostType &r : b->roost)
        roost_defaults(&r);
    b->roost_count = 0;
}

// The name is kept even if it is refused or the image fails to load, because compute_transitions
// still needs it to match tiles to each other.
void load_tile_texture(Terrain *t, TileBuild *b, const char *name) {
    b->name = name;
    b->texture = 0;
    b->image = nullptr;
    b->width = b->height = 0;
    if (!track_asset_name_ok(name))
        return;
    // The software method needs the pixels in memory; the others need a GL texture, which is
    // requested only while GL is active. On failure the tile simply has no image.
    if (t->render_method == TERRAIN_METHOD_SOFTWARE) {
        if (!tex_load_image(name, &b->image, &b->width, &b->height)) {
            b->image = nullptr;
            b->width = b->height = 0;
        }
    } else if (track_gl_active()) {
        b->texture = tex_load(name);
    }
}

// Insertion sort of the given points by key (stable).
void sort_friction(TileBuild *b) {
    // Keys and values move together, and the strict comparison keeps points with equal keys in
    // file order. Only the points read are sorted, since the defaults after them have key 0 and
    // would otherwise move to the front.
    for (int i = 1; i < b->fric_count; i++)
        for (int j = i; j > 0 && b->fric_key[j - 1] > b->fric_key[j]; j--) {
            std::swap(b->fric_key[j - 1], b->fric_key[j]);
            std::swap(b->fric_value[j - 1], b->fric_value[j]);
        }
    for (int i = 1; i < b->roll_count; i++)
        for (int j = i; j > 0 && b->roll_key[j - 1] > b->roll_key[j]; j--) {
            std::swap(b->roll_key[j - 1], b->roll_key[j]);
            std::swap(b->roll_value[j - 1][0], b->roll_value[j][0]);
            std::swap(b->roll_value[j - 1][1], b->roll_value[j][1]);
        }
}

// Appends the tile at index tile_count. The caller must have checked that this is below
// TERRAIN_MAX_TILES, as both loaders do before each line.
void commit(Terrain *t, TileBuild *b, std::vector<std::string> *names) {
    int i = t->tile_count;
    sort_friction(b);
    t->tile_texture[i] = b->texture;
    t->tile_image[i] = b->image;
    t->tile_image_width[i] = b->width;
    t->tile_image_height[i] = b->height;
    for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
        t->tile_friction_value[i][k] = b->fric_value[k];
        t->tile_friction_key[i][k] = b->fric_key[k];
        t->tile_roll_value[i][k][0] = b->roll_value[k][0];
        t->tile_roll_value[i][k][1] = b->roll_value[k][1];
        t->tile_roll_key[i][k] = b->roll_key[k];
    }
    for (int k = 0; k < TERRAIN_ROOST_TYPES; k++)
        t->tile_roost[i][k] = b->roost[k];
    // A tile without a name still adds an empty entry, so positions in names stay equal to tile
    // indices.
    names->push_back(b->name.empty() ? std::string() : tiles_short_name(b->name.c_str()));
    t->tile_count = i + 1;
    // Starts the next tile from defaults, so nothing carries over. The image pointer is cleared
    // without being freed because the terrain table now holds it.
    build_reset(b);
}

void compute_transitions(Terrain *t, const std::vector<std::string> &names) {
    // These pointers refer into names, so that list must not change while they are in use.
    std::vector<const char *> ptrs;
    for (const std::string &s : names)
        ptrs.push_back(s.c_str());
    for (int i = 0; i < t->tile_count; i++) {
        int32_t code =
            names[i].empty() ? -1 : tiles_parse_transition(ptrs[i], ptrs.data(), t->tile_count);
        // A tile that is no transition is paired with itself: tile 3 gets 0x00030300.
        t->tile_transition[i] = code == -1 ? uint32_t(i) << 16 | uint32_t(i) << 8 : uint32_t(code);
    }
}

// Reads a line; an over-long line is cut and its rest drained. 0 at the end.
int read_line(Stream *s, char *buf) {
    if (!fs_gets(s, buf, LINE_SIZE))
        return 0;
    size_t len = std::strlen(buf);
    // A full buffer without a newline means the line goes on; discarding the rest keeps its tail
    // from being read as a new line.
    if (len == size_t(LINE_SIZE - 1) && buf[len - 1] != '\n') {
        int c;
        while ((c = fs_getc(s)) != -1 && c != '\n') {
        }
    }
    return 1;
}

float clamp_value(float v) {
    // Written so that NaN fails the comparison and becomes 0, like negative values; clamp_key does
    // the same with its minimum.
    return v > 0.0f ? v : 0.0f;
}
float clamp_key(float k) {
    return k > KEY_MIN ? k : KEY_MIN;
}

uint8_t low_byte(double v) {
    // Drops the fraction and keeps the low eight bits, so 300 gives 44 and -1 gives 255. NaN and
    // values outside the 64-bit range give 0, as casting them would be undefined.
    double tr = std::trunc(v);
    if (!(tr > -9.0e18 && tr < 9.0e18))
        return 0;
    return uint8_t(uint64_t(int64_t(tr)) & 0xFF);
}

// Splits a roost value into items: separators are blank, form feed, LF, CR,
// tab and backspace; double quotes group separators into an item.
std::vector<std::string> split_items(const char *v) {
    std::vector<std::string> items;
    std::string cur;
    // have records that an item has begun even when cur is empty, so a pair of quotes alone yields
    // an empty item while runs of separators yield none. The quotes themselves are dropped:
    // texture="my dust.png" r=10 gives two items, the first containing the blank.
    int have = 0, quoted = 0;
    for (const char *p = v; *p; p++) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            have = 1;
            continue;
        }
        if (!quoted &&
            (c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\b')) {
            if (have)
                items.push_back(cur);
            cur.clear();
            have = 0;
            continue;
        }
        cur += c;
        have = 1;
    }
    if (have)
        items.push_back(cur);
    return items;
}

void parse_roost(TileBuild *b, const char *value) {
    if (b->roost_count >= TERRAIN_ROOST_TYPES) {
        con_print("tileinfo warning: too many roost types\n");
        return;
    }
    // Takes the tile's next roost slot, which already holds defaults, so items only need to name
    // what differs.
    RoostType *r = &b->roost[b->roost_count++];
    r->mode = ROOST_MODE_ROOST;
    // The position in this table selects the handling below: 0 is the texture, 1 splash, 2 to 13
    // index floats, 14 to 17 the colour and 18 to 21 the fade. A new key must keep these ranges
    // and the order of floats in step.
    static const char *const keys[] = {
        "texture=",    "splash=",     "count=",      "dig=",        "slip_threshold=",
        "slow_angle=", "fast_angle=", "slow_speed=", "fast_speed=", "size=",
        "grow=",       "drag=",       "vscale=",     "randomize=",  "r=",
        "g=",          "b=",          "a=",          "fade_r=",     "fade_g=",
        "fade_b=",     "fade_a="};
    float *floats[] = {&r->count,      &r->dig,        &r->slip_threshold, &r->slow_angle,
                       &r->fast_angle, &r->slow_speed, &r->fast_speed,     &r->size,
                       &r->grow,       &r->drag,       &r->vscale,         &r->randomize};
    for (const std::string &item : split_items(value)) {
        int k = 0;
        int nkeys = int(sizeof keys / sizeof keys[0]);
        // Including the '=' in the prefix keeps short keys from matching longer ones, such as r=
        // and randomize=.
        while (k < nkeys && item.compare(0, std::strlen(keys[k]), keys[k]) != 0)
            k++;
        if (k == nkeys) {
            warnf("tileinfo warning: unknown roost parameter '%.40s'\n", item.c_str());
            continue;
        }
        const char *arg = item.c_str() + std::strlen(keys[k]);
        if (k == 0) {
            r->texture = track_texture(arg);
            continue;
        }
        char *end = nullptr;
        double v = std::strtod(arg, &end);
        // Without a number strtod returns 0, and after the warning that 0 goes through the same
        // assignment as any other value.
        if (end == arg) {
            std::string key(keys[k], std::strlen(keys[k]) - 1);
            warnf("tileinfo warning: bad %s\n", key.c_str());
        }
        if (k == 1) {
            if (v != 0.0)
                r->mode = ROOST_MODE_SPLASH;
        } else if (k < 14) {
            *floats[k - 2] = float(v);
        } else if (k < 18) {
            r->colour[k - 14] = low_byte(v);
        } else {
            // Scaled first and then truncated: -256 becomes -2, while anything between -128 and
            // 128 becomes 0. low_byte and the cast carry the sign through, -2 passing as 254.
            r->fade[k - 18] = int8_t(low_byte(v * (1.0 / 128.0)));
        }
    }
}

// Keyword and value of a tileinfo line (keyword ends at blank, tab, CR, LF).
void split_line(char *line, char **key, char **value) {
    // Works in place, ending both strings with zeros inside line, so key and value live only as
    // long as that buffer. "friction 0.8 2" splits into "friction" and "0.8 2"; a line without a
    // value gives an empty string.
    char *p = line;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        p++;
    *key = p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
        p++;
    if (*p) {
        *p++ = 0;
        while (*p == ' ' || *p == '\t')
            p++;
    }
    *value = p;
    // Ends the value at the line break only, so blanks inside a texture name, and trailing ones,
    // are kept.
    char *e = p;
    while (*e && *e != '\r' && *e != '\n')
        e++;
    *e = 0;
}

// The other keywords only modify b; addtile is what makes it a tile, so its settings must come
// before it.
void tileinfo_line(Terrain *t, TileBuild *b, char *line, std::vector<std::string> *names) {
    char *key, *value;
    split_line(line, &key, &value);
    if (!*key)
        return;
    if (!std::strcmp(key, "texture")) {
        load_tile_texture(t, b, value);
    } else if (!std::strcmp(key, "friction")) {
        float v, k;
        // Surplus points are refused before parsing, which keeps fric_count a valid index for the
        // store below.
        if (b->fric_count >= TERRAIN_TILE_POINTS)
            con_print("tileinfo warning: too many friction points\n");
        else if (std::sscanf(value, "%f %f", &v, &k) != 2)
            con_print("tileinfo warning: bad friction parameters\n");
        else {
            b->fric_value[b->fric_count] = clamp_value(v);
            b->fric_key[b->fric_count++] = clamp_key(k);
        }
    } else if (!std::strcmp(key, "roll_resist")) {
        float a, c, k;
        int got = std::sscanf(value, "%f %f %f", &a, &c, &k);
        if (b->roll_count >= TERRAIN_TILE_POINTS)
            con_print("tileinfo warning: too many roll_resist points\n");
        else if (got != 3)
            con_print("tileinfo warning: bad roll_resist parameters\n");
        else {
            b->roll_value[b->roll_count][0] = clamp_value(a);
            b->roll_value[b->roll_count][1] = clamp_value(c);
            b->roll_key[b->roll_count++] = clamp_key(k);
        }
    } else if (!std::strcmp(key, "roost")) {
        parse_roost(b, value);
    } else if (!std::strcmp(key, "addtile")) {
        commit(t, b, names);
    } else {
        // The precision keeps the text and the keyword within the buffer of warnf.
        warnf("tileinfo warning: Unknown identifier '%.950s'\n", key);
    }
}

} // namespace

const char *tiles_short_name(const char *name) {
    // Returns a pointer into name, not a copy: "@ground/dirt.png" gives "dirt.png".
    if (name[0] == '@')
        name++;
    const char *slash = std::strrchr(name, '/');
    return slash ? slash + 1 : name;
}

// Resets one entry of the tables through the same build_reset the loaders use, leaving tile_count
// unchanged. The tile's transition code pairs it with itself.
void tiles_set_defaults(Terrain *t, int i) {
    TileBuild b;
    build_reset(&b);
    t->tile_texture[i] = 0;
    t->tile_image[i] = nullptr;
    t->tile_image_width[i] = t->tile_image_height[i] = 0;
    for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
        t->tile_friction_value[i][k] = b.fric_value[k];
        t->tile_friction_key[i][k] = b.fric_key[k];
        t->tile_roll_value[i][k][0] = b.roll_value[k][0];
        t->tile_roll_value[i][k][1] = b.roll_value[k][1];
        t->tile_roll_key[i][k] = b.roll_key[k];
    }
    for (int k = 0; k < TERRAIN_ROOST_TYPES; k++)
        t->tile_roost[i][k] = b.roost[k];
    t->tile_transition[i] = uint32_t(i) << 16 | uint32_t(i) << 8;
}

int tiles_load_tileinfo(Terrain *t, Stream *s) {
    TileBuild b;
    build_reset(&b);
    std::vector<std::string> names;
    t->tile_count = 0;
    char line[LINE_SIZE];
    // Stops at the table limit, so later lines are not read. Settings after the last addtile stay
    // in b and are dropped.
    while (t->tile_count < TERRAIN_MAX_TILES && read_line(s, line))
        tileinfo_line(t, &b, line, &names);
    // Runs after all tiles are known, because a transition's name may refer to tiles defined
    // later.
    compute_transitions(t, names);
    return 1;
}

int tiles_load_texturelist(Terrain *t, Stream *s) {
    std::vector<std::string> names;
    t->tile_count = 0;
    char line[LINE_SIZE];
    TileBuild b;
    while (t->tile_count < TERRAIN_MAX_TILES && read_line(s, line)) {
        char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v')
            p++;
        if (!*p)
            continue;
        float fr = 1.0f, ra = 5.0f, rb = 15.0f;
        int used = 0;
        const char *name = p;
        // Three numbers may precede the name, and %n records where it starts; %n is not counted in
        // the result, hence the test for 3 plus the one on used.
        if (std::sscanf(p, "%f %f %f %n", &fr, &ra, &rb, &used) >= 3 && used > 0) {
            name = p + used;
        } else {
            // A partial match, such as a name preceded by a single number, may already have
            // changed fr or ra, so the defaults are restored and the whole line is taken as the
            // name.
            fr = 1.0f;
            ra = 5.0f;
            rb = 15.0f;
        }
        std::string nm = name;
        if (!nm.empty() && nm.back() == '\n')
            nm.pop_back();
        if (!nm.empty() && nm.back() == '\r')
            nm.pop_back();
        build_reset(&b);
        load_tile_texture(t, &b, ("@" + nm).c_str());
        // This format has one friction value per tile, so every point gets it. The counts stay 0,
        // which leaves the default keys in place and unsorted.
        for (int k = 0; k < TERRAIN_TILE_POINTS; k++) {
            b.fric_value[k] = fr;
            b.roll_value[k][0] = ra;
            b.roll_value[k][1] = rb;
        }
        b.roost[0].mode = ROOST_MODE_ROOST;
        // Replaces the name with the '@' that load_tile_texture stored.
        b.name = nm;
        commit(t, &b, &names);
    }
    compute_transitions(t, names);
    return 1;
}

int32_t tiles_parse_transition(const char *s, const char *const *names, int count) {
    auto find = [&](const char *stem, size_t len) {
        // A stem matches only if the tile's name continues with '.', so "dirt" finds dirt.png but
        // neither dirt2.png nor dirt-sand-0110.png. The lowest index wins among duplicates.
        for (int i = 0; i < count; i++)
            if (names[i] && std::strncmp(names[i], stem, len) == 0 && names[i][len] == '.')
                return i;
        return -1;
    };
    const char *dash = std::strchr(s, '-');
    if (!dash)
        return -1;
    int i = find(s, size_t(dash - s));
    if (i < 0)
        return -1;
    const char *after = dash + 1;
    // "alt" and a digit mark a variant of the first tile, which takes that tile as both halves:
    // dirt-alt2.png with dirt.png at index 1 gives 0x00010100.
    if (std::strncmp(after, "alt", 3) == 0 && after[3] >= '0' && after[3] <= '9')
        return int32_t(uint32_t(i) << 16 | uint32_t(i) << 8);
    const char *dash2 = std::strchr(after, '-');
    // The first stem is a known tile but no second one follows, which is reported differently from
    // a name that is no transition.
    if (!dash2)
        return TILES_NO_PAIR;
    int j = find(after, size_t(dash2 - after));
    if (j < 0)
        return TILES_NO_PAIR;
    uint32_t code = uint32_t(i) << 16 | uint32_t(j) << 8;
    const char *d = dash2 + 1;
    int bits = 0;
    for (int k = 0; k < 4; k++) {
        // Fewer than four digits leave all bits 0 instead of a partial pattern. Returning at the
        // first other character also keeps the loop from reading past the end of the string.
        if (d[k] != '0' && d[k] != '1')
            return int32_t(code);
        // The first digit becomes the highest bit, so 0110 is 6.
        bits = bits << 1 | (d[k] - '0');
    }
    return int32_t(code | uint32_t(bits));
}
