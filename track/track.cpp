// Track loading: the list of installed tracks, loading a track folder into
// the terrain and the object lists in a fixed order while hashing its files,
// the flaggers file, and unloading. The loaded track lives from track_load to
// track_unload. Depends on the file layer, the terrain and the object modules.
#include "track/track.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/ripemd.h"
#include "assets/tex.h"
#include "kobl/kobl.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/lighting.h"
#include "track/objgrid.h"
#include "track/shape.h"
#include "track/statue.h"
#include "track/terrain.h"

// Turns the text files of one track folder into entries of the shared billboard, statue and
// flagger lists, and keeps the sorted index of installed folders. track_set_folder stores a name,
// and track_load then looks it up in that index, building the index first if there is none. The
// three readers parse a record into local buffers and add it to its list once the whole record has
// been read. During the load one digest gathers bytes from selected files and ends up in
// track_hash. The reading order matters, because flaggers depend on the timing gate count and the
// editable ranges are taken from list sizes midway.
const char *track_folder;
const char *track_long_name;
uint8_t track_hash[TRACK_HASH_SIZE];
GrowArray flagger_list;
TrackStarter starter;
TrackLapBoard lap_board;
uint32_t map_texture;
int32_t first_editable_billboard;
int32_t first_editable_statue;
int32_t track_use_gl = 1;
int32_t track_verbosity;
int32_t track_render_method = TERRAIN_METHOD_SOFTWARE;
void (*track_editor_start_hook)();
void (*track_editor_stop_hook)();
void (*track_loading_screen_hook)(const char *status);
const char **track_folders;
const char **track_long_names;
int32_t track_count;

namespace {

constexpr int HASH_PIECE = 1024;
// Room for 1023 characters plus the terminator. The "%1023s" widths in the readers are written out
// by hand, so they must change together with TRACK_NAME_MAX.
constexpr int WORD_SIZE = TRACK_NAME_MAX + 1;

// Needs a non-null track_folder, since it is appended to a std::string. track_save_open tests for
// that first, and track_load calls this only after the folder was found in the list.
std::string path_of(const char *name) {
    return std::string("@") + track_folder + "/" + name;
}

// Feeds the whole file (as delivered by the stream layer, so a ".gz" file
// hashes like its content) into the digest; a missing file adds nothing.
void hash_file(Rmd160Context *ctx, const std::string &path) {
    Stream *s = fs_fopen(path.c_str(), "rb");
    if (!s)
        return;
    uint8_t buf[HASH_PIECE];
    size_t n;
    while ((n = fs_read(s, buf, sizeof buf)) > 0)
        rmd160_update(ctx, buf, n);
    fs_fclose(s);
}

void can_not_open(const char *name) {
    char msg[TRACK_NAME_MAX + 32];
    std::snprintf(msg, sizeof msg, "Can't open '%.950s'", name);
    con_print(msg);
}

// The result is either null or the pointer passed in, so it lives no longer than the caller's word
// buffer.
const char *word_or_null(const char *w) {
    return std::strcmp(w, "null") ? w : nullptr;
}

// Runs reader over the track file name (a missing file reads as NULL).
void read_track_file(const char *name, void (*reader)(Stream *)) {
    Stream *s = fs_fopen(path_of(name).c_str(), "rb");
    reader(s);
    fs_fclose(s);
}

static_assert(TRACK_LAP_BOARD_TEXTURES <= TRACK_STARTER_TEXTURES, "the lap board reuses the words");

} // namespace

void track_read_flaggers(Stream *s) {
    // The reset comes before the null test, so a track without the file doesn't keep the previous
    // track's starter or lap board. The billboard is -1 because 0 is a real index.
    starter = {};
    starter.billboard = -1;
    starter.walk_seconds = 1.0f;
    lap_board = {};
    lap_board.billboard = -1;
    if (!s)
        return;
    char words[TRACK_STARTER_TEXTURES][WORD_SIZE];
    float f[3], t[3], size, aspect, walk;
    // ok carries through the whole function: once a starter or lap board record fails to parse,
    // the position in the stream is no longer known and nothing after it is read. The values stay
    // in locals until the five words are in too, so a cut-off record leaves the starter at its
    // defaults.
    int ok = fs_scanf(s, " [ %f %f %f ] [ %f %f %f ] %f %f %f ", &f[0], &f[1], &f[2], &t[0], &t[1],
                      &t[2], &size, &aspect, &walk) == 9;
    for (int i = 0; i < TRACK_STARTER_TEXTURES && ok; i++)
        ok = fs_scanf(s, " %1023s ", words[i]) == 1;
    if (ok) {
        std::memcpy(starter.from, f, sizeof f);
        std::memcpy(starter.to, t, sizeof t);
        starter.walk_seconds = walk;
        // The first word serves twice, as the name given to the billboard and as textures[0].
        starter.billboard = billboard_add(f[0], f[1], f[2], size, aspect, words[0]);
        for (int i = 0; i < TRACK_STARTER_TEXTURES; i++)
            starter.textures[i] = track_texture(words[i]);
        ok = fs_scanf(s, " [ %f %f %f ] %f %f ", &f[0], &f[1], &f[2], &size, &aspect) == 5;
        for (int i = 0; i < TRACK_LAP_BOARD_TEXTURES && ok; i++)
            ok = fs_scanf(s, " %1023s ", words[i]) == 1;
    }
    if (ok) {
        lap_board.billboard = billboard_add(f[0], f[1], f[2], size, aspect, words[0]);
        for (int i = 0; i < TRACK_LAP_BOARD_TEXTURES; i++)
            lap_board.textures[i] = track_texture(words[i]);
    }
    while (ok) {
        int32_t g[TRACK_FLAGGER_GATES];
        ok = fs_scanf(s, " [ %f %f %f ] %f %f %d %d %d %d", &f[0], &f[1], &f[2], &size, &aspect,
                      &g[0], &g[1], &g[2], &g[3]) == 9 &&
             fs_scanf(s, " %1023s ", words[0]) == 1 && fs_scanf(s, " %1023s ", words[1]) == 1;
        if (!ok)
            break;
        Flagger fl = {};
        fl.billboard = billboard_add(f[0], f[1], f[2], size, aspect, words[0]);
        fl.texture_idle = track_texture(words[0]);
        fl.texture_waving = track_texture(words[1]);
        // Limits gate numbers to -1 up to the last timing gate. With 10 gates, -5 becomes -1, 3
        // stays 3 and 12 becomes 9; with no gates the upper limit is itself -1, so every entry
        // becomes "none".
        for (int i = 0; i < TRACK_FLAGGER_GATES; i++)
            fl.gates[i] =
                g[i] < -1 ? -1 : (g[i] < timing_gate_count - 1 ? g[i] : timing_gate_count - 1);
        util_grow_append(&flagger_list, &fl);
    }
}

void track_read_billboards(Stream *s) {
    if (!s)
        return;
    char name[WORD_SIZE];
    float x, y, z, size, aspect;
    // Stops at the end of the file or at the first record that doesn't yield six values;
    // billboards added before that stay.
    while (fs_scanf(s, "[ %f %f %f ] %f %f %1023s ", &x, &y, &z, &size, &aspect, name) == 6)
        billboard_add(x, y, z, size, aspect, name);
}

void track_read_statues(Stream *s) {
    if (!s)
        return;
    char model[WORD_SIZE], texture[WORD_SIZE], shape[WORD_SIZE];
    float x, y, z, angle;
    while (fs_scanf(s, "[ %f %f %f ] %f %1023s %1023s %1023s ", &x, &y, &z, &angle, model, texture,
                    shape) == 7)
        statue_add(x, y, z, angle, word_or_null(model), word_or_null(texture), word_or_null(shape));
}

namespace {

// Walks the statues in list order and hashes a shape file at its first use, so ten statues sharing
// one shape add its bytes once. The order of the statues therefore affects the digest. The names
// go to hash_file as they are, without the track folder in front.
void hash_shapes(Rmd160Context *ctx) {
    std::vector<const char *> seen;
    for (int32_t i = 0; i < statue_list.count; i++) {
        const Statue *st = static_cast<const Statue *>(util_grow_at(&statue_list, i));
        const char *name = st->shape ? shape_get_name(st->shape) : nullptr;
        if (!name)
            continue;
        int dup = 0;
        for (const char *n : seen)
            dup |= !std::strcmp(n, name);
        if (dup)
            continue;
        seen.push_back(name);
        hash_file(ctx, name);
    }
}

// Shared by track_unload and the failure path of track_load. Gates are left out because a failed
// terrain load returns before gates_load has run.
void free_lists() {
    objgrid_free();
    statue_list_free();
    lighting_free();
    billboard_lists_free();
    util_grow_free(&flagger_list);
}

int ends_with(const char *s, const char *suffix) {
    size_t a = std::strlen(s), b = std::strlen(suffix);
    // The length test must come first, or s + a - b would point before the start of a short
    // string.
    return a >= b && !std::memcmp(s + a - b, suffix, b);
}

// Folds only ASCII letters and compares other bytes as unsigned values. A name that is a prefix of
// another sorts first: "Track" against "track2" ends as 0 - '2', which is negative.
int compare_nocase(const char *a, const char *b) {
    for (;; a++, b++) {
        int ca = static_cast<unsigned char>(*a), cb = static_cast<unsigned char>(*b);
        ca = ca >= 'A' && ca <= 'Z' ? ca + 32 : ca;
        cb = cb >= 'A' && cb <= 'Z' ? cb + 32 : cb;
        if (ca != cb || !ca)
            return ca - cb;
    }
}

// Falls back to the folder name only when "desc" can't be opened; a file with an empty first line
// gives an empty name. Lines longer than TRACK_NAME_MAX bytes are cut.
std::string read_long_name(const std::string &folder) {
    Stream *s = fs_fopen(("@" + folder + "/desc").c_str(), "rb");
    if (!s)
        return folder;
    std::string name;
    int c;
    while (name.size() < size_t(TRACK_NAME_MAX) && (c = fs_getc(s)) != -1 && c != '\r' &&
           c != '\n' && c != 0)
        name += char(c);
    fs_fclose(s);
    return name;
}

} // namespace

int track_gl_active() {
    return track_use_gl && glext_ready();
}

int track_asset_name_ok(const char *name) {
    // Null and empty names fail in the first two tests, so name + 1 is formed only when there is
    // an "@" to skip.
    return name && name[0] == '@' && fs_name_is_safe(name + 1);
}

uint32_t track_texture(const char *name) {
    return track_gl_active() && track_asset_name_ok(name) ? tex_load(name) : 0;
}

Stream *track_save_open(const char *name) {
    Stream *s = track_folder ? fs_fopen_replace(path_of(name).c_str()) : nullptr;
    if (!s)
        can_not_open(name);
    return s;
}

int track_save_close(Stream *s, int ok, const char *name) {
    if (!ok)
        fs_fclose(s); // discards the rewrite
    // The short circuit ends the stream exactly once: a failed write was already closed above and
    // skips the commit, while a good one goes to fs_fcommit alone.
    if (!ok || !fs_fcommit(s)) {
        can_not_open(name);
        return 0;
    }
    return 1;
}

int track_list_build() {
    struct Entry {
        const char *folder;
        const char *long_name;
    };
    std::vector<Entry> list;
    for (const char *const *p = fs_list(); p && *p; p++) {
        const char *name = *p;
        if (!ends_with(name, "/terrain.hf") && !ends_with(name, "/terrain.hf.gz"))
            continue;
        // The matched suffix begins with the last slash, so strrchr can't return null here.
        // "mx/hill/terrain.hf.gz" gives the folder "mx/hill".
        std::string folder(name, std::strrchr(name, '/') - name);
        const char *interned = util_intern(folder.c_str());
        int dup = 0;
        // Equal strings intern to the same pointer, so comparing addresses is enough. Duplicates
        // arise when a folder holds both the plain and the ".gz" terrain file.
        for (const Entry &e : list)
            dup |= e.folder == interned;
        if (!dup)
            list.push_back({interned, util_intern(read_long_name(folder).c_str())});
    }
    // The strict comparison keeps folders with equal long names in the order of the file index.
    for (size_t i = 1; i < list.size(); i++) // insertion sort by long name, ignoring case
        for (size_t j = i; j > 0 && compare_nocase(list[j - 1].long_name, list[j].long_name) > 0;
             j--)
            std::swap(list[j - 1], list[j]);
    // Frees only the two arrays, not the interned strings in them, so a track_folder taken from
    // the old list still points to its text after a rebuild.
    std::free(track_folders);
    std::free(track_long_names);
    track_count = int32_t(list.size());
    // The extra slot holds the closing null. It also means an empty list still gets an array, so
    // track_load doesn't take it for a list that was never built.
    track_folders = static_cast<const char **>(util_xmalloc(sizeof(char *) * (list.size() + 1)));
    track_long_names = static_cast<const char **>(util_xmalloc(sizeof(char *) * (list.size() + 1)));
    for (size_t i = 0; i < list.size(); i++) {
        track_folders[i] = list[i].folder;
        track_long_names[i] = list[i].long_name;
        if (track_verbosity > 0)
            kobl_log("%s -> %s\n", list[i].folder, list[i].long_name);
    }
    track_folders[list.size()] = nullptr;
    track_long_names[list.size()] = nullptr;
    return track_count;
}

int track_list_find(const char *folder) {
    // Lets track_load treat "no folder set" like an unknown folder.
    if (!folder)
        return -1;
    for (int32_t i = 0; i < track_count; i++)
        if (!std::strcmp(track_folders[i], folder))
            return i;
    return -1;
}

void track_set_folder(const char *folder) {
    // For a non-null folder, track_long_name keeps its old value until track_load replaces it.
    track_folder = folder ? util_intern(folder) : nullptr;
    if (!folder)
        track_long_name = nullptr;
}

// The digest takes the terrain files, "timing_gates", "statues" and the statues' shape files, in
// that order; reordering the calls changes the hash of the same track. "flaggers", "billboards",
// "lighting" and "map.png" are not hashed, so editing them leaves track_hash as it was.
int track_load() {
    if (!track_folders)
        track_list_build();
    int index = track_list_find(track_folder);
    if (index < 0) {
        // Only installed tracks are loaded, whoever names the folder.
        char msg[1100];
        std::snprintf(msg, sizeof msg, "Can't open '@%.900s/terrain.hf'",
                      track_folder ? track_folder : "");
        con_print(msg);
        track_folder = track_long_name = nullptr;
        return 0;
    }
    track_folder = track_folders[index];
    track_long_name = track_long_names[index];
    Rmd160Context ctx;
    rmd160_init(&ctx);
    // The lists are set up before terrain_load, the step that can fail, because free_lists then
    // runs over them.
    billboard_lists_init();
    statue_list_init();
    util_grow_init(&flagger_list, int32_t(sizeof(Flagger)));
    objgrid_create();
    if (track_loading_screen_hook)
        track_loading_screen_hook("Loading track...");
    static const char *const hashed[] = {"terrain.hf", "terrain.png", "texturelist", "tilemap",
                                         "tileinfo"};
    for (const char *h : hashed)
        hash_file(&ctx, path_of(h));
    std::string folder = std::string("@") + track_folder;
    if (track_verbosity >= 1)
        kobl_log("Loading '%s'\n", folder.c_str());
    // On failure the digest is dropped unfinished, so track_hash still holds the value from the
    // last successful load.
    if (!terrain_load(terrain, folder.c_str(), track_render_method)) {
        free_lists();
        track_folder = track_long_name = nullptr;
        return 0;
    }
    if (track_verbosity >= 1)
        kobl_log("%lu bytes texture memory used after hf creation\n",
                 (unsigned long)texture_memory);
    hash_file(&ctx, path_of("timing_gates"));
    // Must precede the flaggers, whose gate numbers are limited by timing_gate_count.
    gates_load(path_of("timing_gates").c_str());
    // Reserves indices 0 to 1999 for the roost particles, so nothing may add a billboard before
    // this loop. The starter, if there is one, gets index 2000.
    for (int i = 0; i < TRACK_ROOST_BILLBOARDS; i++)
        billboard_add(0, 0, 0, 1.0f, 1.0f, nullptr);
    read_track_file("flaggers", track_read_flaggers);
    if (track_verbosity >= 1)
        kobl_log("%lu bytes texture memory used after flagger creation\n",
                 (unsigned long)texture_memory);
    // Marks where the entries from "statues" and "billboards" begin. With a starter, a lap board
    // and three flaggers, five billboards follow the reserved 2000 and first_editable_billboard
    // becomes 2005.
    first_editable_statue = statue_list.count;
    first_editable_billboard = billboard_list.count;
    read_track_file("billboards", track_read_billboards);
    if (track_verbosity >= 1)
        kobl_log("%lu bytes texture memory used after billboard creation\n",
                 (unsigned long)texture_memory);
    hash_file(&ctx, path_of("statues"));
    read_track_file("statues", track_read_statues);
    if (track_verbosity >= 1)
        kobl_log("%lu bytes texture memory used after statue creation\n",
                 (unsigned long)texture_memory);
    lighting_load(path_of("lighting").c_str());
    map_texture = track_texture((folder + "/map.png").c_str());
    // Runs after the readers, when the billboards and statues from the track files are in their
    // lists.
    objgrid_rebuild();
    if (track_editor_start_hook)
        track_editor_start_hook();
    // Takes its file names from statue_list, so it can't move up to the other hashing calls before
    // the statues are read.
    hash_shapes(&ctx);
    rmd160_final(&ctx);
    std::memcpy(track_hash, ctx.digest, TRACK_HASH_SIZE);
    return 1;
}

// The editor hook runs first, while the lists and terrain still exist. track_folder and
// track_long_name are not cleared, so a following track_load loads the same track again.
void track_unload() {
    kobl_log("Deallocating track\n");
    if (track_editor_stop_hook)
        track_editor_stop_hook();
    gates_free();
    free_lists();
    terrain_free(terrain);
    gates_clear_starts();
    kobl_log("Finished deallocating track\n");
}
