// Lighting of the loaded track: sun, ambient light, sky box and environment
// textures, lens flares and fog, read from the track's "lighting" file into
// globals used by the terrain shading and the scene drawing.
#include "track/lighting.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "track/track.h"

// Turns the text of a track's "lighting" stream into the globals below. lighting_read resets the
// light, sky textures, fog density and flare list, then cuts the stream into lines and hands the
// keyword and value of a line to lighting_line. Flares build up across lines: flare_element lines
// collect in one pending record until a flare_point or flare_vector line places it and appends it
// to lens_flare_list. Once reading ends, the sun vector is normalised, absent sky textures get
// defaults, and the fog goes to OpenGL if it is active.
Lighting scene_light;
uint32_t sky_textures[LIGHTING_SKY_FACES];
uint32_t sky_env_texture;
float fog_density;
float fog_color[4] = {1, 1, 1, 1};
GrowArray lens_flare_list;

namespace {

// One byte more than the longest line, for the terminating zero.
constexpr int LINE_SIZE = LIGHTING_LINE_MAX + 1;

void empty_flare(LensFlare *f) {
    std::memset(f, 0, sizeof *f);
    f->is_vector = 1;
    for (int i = 0; i < LIGHTING_FLARE_ELEMENTS; i++) {
        f->colours[i][0] = f->colours[i][1] = f->colours[i][2] = 1.0f;
        f->sizes[i] = 1.0f;
    }
}

// Scans value with the formatted reader, exactly as a file would be read.
[[gnu::format(scanf, 2, 3)]] int scan_value(const char *value, const char *format, ...) {
    // The stream covers the characters without their terminating zero, so the scan ends where the
    // value does. The result is the number of converted items, or -1 if no stream could be opened.
    Stream *s = fs_open_memory(value, std::strlen(value), 0);
    if (!s)
        return -1;
    va_list ap;
    va_start(ap, format);
    int n = fs_vscanf(s, format, ap);
    va_end(ap);
    fs_fclose(s);
    return n;
}

void read_vector(const char *value, float out[3]) {
    // Scanning starts from the current values, so a short vector changes just the components it
    // has: "[ 1 2" sets the first two and keeps the third.
    float v[3] = {out[0], out[1], out[2]};
    scan_value(value, " [ %f %f %f ] ", &v[0], &v[1], &v[2]);
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}

// One keyword line; 0 when reading must stop.
int lighting_line(const char *key, const char *value, LensFlare *flare) {
    static const char *const vectors[] = {"sun_vector", "sun_color", "ambient", "global_ambient"};
    float *fields[] = {scene_light.sun_vector, scene_light.sun_color, scene_light.ambient,
                       scene_light.global_ambient};
    for (int i = 0; i < 4; i++)
        if (!std::strcmp(key, vectors[i])) {
            read_vector(value, fields[i]);
            return 1;
        }
    static const char *const skies[] = {"sky_n", "sky_e", "sky_s", "sky_w", "sky_u"};
    for (int i = 0; i < LIGHTING_SKY_FACES; i++)
        if (!std::strcmp(key, skies[i])) {
            sky_textures[i] = track_texture(value);
            return 1;
        }
    if (!std::strcmp(key, "sky_env")) {
        sky_env_texture = track_texture(value);
    } else if (!std::strcmp(key, "flare_element")) {
        // Elements beyond the eighth are skipped and reading goes on, which keeps e inside the
        // flare's arrays.
        if (flare->element_count >= LIGHTING_FLARE_ELEMENTS)
            return 1;
        int e = flare->element_count;
        char name[LIGHTING_LINE_MAX + 1];
        float off[2], col[3], size;
        // The element is stored only if two offsets, three colour parts, the size and the texture
        // name all convert, 7 items in total; otherwise the line has no effect. The width 1023
        // leaves room for the zero in name.
        if (scan_value(value, " [ %f %f ] [ %f %f %f ] %f %1023s", &off[0], &off[1], &col[0],
                       &col[1], &col[2], &size, name) == 7) {
            flare->offsets[e][0] = off[0];
            flare->offsets[e][1] = off[1];
            std::memcpy(flare->colours[e], col, sizeof col);
            flare->sizes[e] = size;
            flare->textures[e] = track_texture(name);
            flare->element_count = e + 1;
        }
    } else if (!std::strcmp(key, "flare_point") || !std::strcmp(key, "flare_vector")) {
        scan_value(value, " [ %f %f %f ] ", &flare->position[0], &flare->position[1],
                   &flare->position[2]);
        // Character 6 is the first one after "flare_", so it is 'v' for flare_vector and 'p' for
        // flare_point.
        flare->is_vector = key[6] == 'v';
        util_grow_append(&lens_flare_list, flare);
        // Empties the pending record so that the next flare doesn't inherit these elements.
        empty_flare(flare);
    } else if (!std::strcmp(key, "fog")) {
        float c[3], d;
        if (scan_value(value, " [ %f %f %f ] %f ", &c[0], &c[1], &c[2], &d) == 4) {
            fog_color[0] = c[0];
            fog_color[1] = c[1];
            fog_color[2] = c[2];
            fog_density = d;
        }
    } else {
        // The precision 950 bounds the keyword, so the whole message fits the buffer.
        char msg[1100];
        std::snprintf(msg, sizeof msg, "Error reading lighting: Unknown identifier '%.950s'\n",
                      key);
        con_print(msg);
        return 0;
    }
    return 1;
}

} // namespace

// The data test lets lighting_read call this before a list has ever been created.
void lighting_free() {
    if (lens_flare_list.data)
        util_grow_free(&lens_flare_list);
}

void lighting_load(const char *path) {
    Stream *s = fs_fopen(path, "rb");
    lighting_read(s);
    fs_fclose(s);
}

void lighting_read(Stream *s) {
    lighting_free();
    util_grow_init(&lens_flare_list, int32_t(sizeof(LensFlare)));
    scene_light = {{1, 1, 1}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}, {0.2f, 0.2f, 0.2f}};
    std::memset(sky_textures, 0, sizeof sky_textures);
    sky_env_texture = 0;
    fog_density = 0;
    // Without a stream just the default sun direction is normalised, from (1, 1, 1) to about 0.577
    // per axis; the default sky textures further down are not loaded.
    if (!s) {
        float *v = scene_light.sun_vector;
        float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
        return;
    }
    LensFlare flare;
    empty_flare(&flare);
    char line[LINE_SIZE];
    while (fs_gets(s, line, LINE_SIZE)) {
        size_t len = std::strlen(line);
        int whole = len > 0 && line[len - 1] == '\n';
        if (whole)
            line[--len] = 0;
        else if (len == size_t(LINE_SIZE - 1)) {
            int c; // an over-long line is cut; drain its rest
            while ((c = fs_getc(s)) != -1 && c != '\n') {
            }
        }
        if (len > 0 && line[len - 1] == '\r')
            line[--len] = 0;
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        // Blank lines are skipped, so they don't count as an unknown keyword, which would end the
        // reading.
        if (!*p)
            continue;
        char *key = p;
        while (*p && *p != ' ' && *p != '\t')
            p++;
        if (*p) {
            *p++ = 0;
            while (*p == ' ' || *p == '\t')
                p++;
        }
        // An unknown keyword ends the reading, but what was set before it stays and the steps
        // below still run.
        if (!lighting_line(key, p, &flare))
            break;
    }
    float *v = scene_light.sun_vector;
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector from the file is left as it is, since dividing by its length would give NaN.
    if (l > 0) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    }
    static const char *const defaults[] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm",
                                           "@sky-u.ppm"};
    for (int i = 0; i < LIGHTING_SKY_FACES; i++)
        if (!sky_textures[i])
            sky_textures[i] = track_texture(defaults[i]);
    if (!sky_env_texture)
        sky_env_texture = track_texture("@sky-env.ppm");
    // With GL_EXP a density of 0 gives a fog factor of 1 at any distance, so a track without a fog
    // line is drawn unfogged.
    if (track_gl_active()) {
        glFogi(GL_FOG_MODE, GL_EXP);
        glFogf(GL_FOG_DENSITY, fog_density);
        glFogfv(GL_FOG_COLOR, fog_color);
    }
}
