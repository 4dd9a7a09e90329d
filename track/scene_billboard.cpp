// Scene billboards: the starter, lap board and flagger animation from the
// race state, and the depth-sorted, texture-batched drawing of every
// billboard. Writes only the billboards' sort keys, positions and textures
// and (through the gates) their incident flags; the order lives in
// billboard_order.
#include "track/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "assets/glext.h"
#include "assets/mathutil.h"
#include "assets/tex.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/terrain.h"
#include "track/track.h"

// Animates the trackside billboards from the race state and draws the visible billboards back to
// front. scene_animate_track moves the starter and picks textures for starter, lap board and
// flaggers. scene_draw_billboards has scene_sort_billboards fill billboard_order with indices,
// farthest first, and then draws them as blended upright quads, opening a new batch when the
// texture changes. To save such changes, batch_textures may bring equal textures together where
// this can't alter the picture. The first half of billboard_order holds the result and the second
// half is scratch space for the sort.
static Billboard *billboard_at(int32_t i);
static void animate_starter(const SceneRaceInfo *info);
static void animate_lap_board(const SceneRaceInfo *info);
static void animate_flaggers(const SceneRaceInfo *info);
static void show_texture(Billboard *b, uint32_t tex, int32_t tick);
static void batch_textures(int32_t *list, int32_t count, const float v[3], const float camera[3],
                           int32_t lookahead);

void scene_animate_track(const SceneRaceInfo *info) {
    animate_starter(info);
    animate_lap_board(info);
    animate_flaggers(info);
}

// With g = 30 the fade is 0 up to 15 feet, 0.5 at 22.5 and 1 from 30 on. A zero, negative or NaN g
// gives 1 and avoids the division.
float scene_ghost_fade(float d, float g) {
    if (!(g > 0.0f))
        return 1.0f;
    return math_clampf((d - g / 2) / (g / 2), 0.0f, 1.0f);
}

// The bias keeps keys non-negative down to a depth of -16384 feet, which the unsigned sort relies
// on: depth -2.5 gives 16777216 - 2560 = 16774656. The sum is done in double because a float of
// that size has no bits left for fractions.
int32_t scene_depth_key(float depth) {
    return int32_t(std::floor(double(depth) * SCENE_KEY_SCALE + SCENE_KEY_BIAS));
}

int32_t scene_sort_billboards(const float v[3], const float camera[3], int32_t lookahead) {
    int32_t n = billboard_list.count;
    // The order array must hold two entries per billboard, one for the list and one for the sort's
    // buffer.
    if (!billboard_list.data || !billboard_order.data || n <= 0 || billboard_order.count < 2 * n)
        return 0;
    int32_t *list = static_cast<int32_t *>(billboard_order.data);
    int32_t *buffer = list + n;
    int32_t kc = scene_depth_key(v[0] * camera[0] + v[1] * camera[1] + v[2] * camera[2]);
    int32_t count = 0;
    for (int32_t i = 0; i < n; i++) {
        Billboard *b = billboard_at(i);
        if (!b->texture || !b->rgba[3])
            continue;
        float depth = v[0] * b->x + v[1] * b->y + v[2] * b->z;
        // The leading TRACK_ROOST_BILLBOARDS entries are keyed one billboard width nearer to the
        // camera, so they are drawn after others at the same depth.
        if (i < TRACK_ROOST_BILLBOARDS)
            depth += b->aspect * b->size;
        b->sort_key = scene_depth_key(depth);
        // v points backwards out of the view, so a key below the camera's lies in front of it, and
        // ascending keys run from far to near.
        if (b->sort_key < kc)
            list[count++] = i;
    }
    // Stable radix sort on the unsigned key, one byte per pass, ending in list.
    int32_t *from = list, *to = buffer;
    // Four passes swap the two arrays an even number of times, which is why the result ends in
    // list.
    for (int pass = 0; pass < 4; pass++) {
        // Counts are stored one place up, so after summing, counts[b] is the first output position
        // for byte b. For bytes 5, 3, 5 the 3 goes to position 0 and the 5s to 1 and 2, in their
        // former order.
        int32_t counts[257] = {};
        int shift = pass * 8;
        for (int32_t k = 0; k < count; k++)
            counts[((uint32_t(billboard_at(from[k])->sort_key) >> shift) & 255) + 1]++;
        for (int b = 0; b < 256; b++)
            counts[b + 1] += counts[b];
        for (int32_t k = 0; k < count; k++)
            to[counts[(uint32_t(billboard_at(from[k])->sort_key) >> shift) & 255]++] = from[k];
        int32_t *swap = from;
        from = to;
        to = swap;
    }
    if (count < 2 * n)
        list[count] = -1;
    // batch_textures divides by the horizontal length of v, which is 0 when looking straight up or
    // down.
    if (lookahead > 1 && !(v[0] == 0.0f && v[2] == 0.0f))
        batch_textures(list, count, v, camera, lookahead);
    return count;
}

void scene_draw_billboards(const float rotation[9], const float camera[3]) {
    // The third column of the rotation is the camera's back axis.
    float v[3] = {rotation[2], rotation[5], rotation[8]};
    int32_t count = scene_sort_billboards(v, camera, scene_settings.billboard_optimize_lookahead);
    if (v[0] == 0.0f && v[2] == 0.0f)
        return;
    float len = std::sqrt(v[2] * v[2] + v[0] * v[0]);
    // Horizontal unit vector to the right of the view, along which quads are widened; v = (0, 0,
    // 1) gives (1, 0, 0). Quads therefore turn about the vertical axis and stay upright.
    float r[3] = {v[2] / len, 0.0f, -v[0] / len};
    const int32_t *list = static_cast<const int32_t *>(billboard_order.data);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Depth writes are off so that see-through parts of a quad don't hide what is drawn later; the
    // sorted order takes care of overlaps among billboards.
    glDepthMask(GL_FALSE);
    uint32_t bound = 0;
    bool open = false;
    for (int32_t k = 0; k < count; k++) {
        const Billboard *b = billboard_at(list[k]);
        if (b->texture != bound || !open) {
            // A texture can't be bound between glBegin and glEnd, so the running batch is closed
            // first.
            if (open)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, b->texture);
            bound = b->texture;
            texture_binds++;
            glBegin(GL_QUADS);
            open = true;
        }
        // x and z are the middle of the quad's bottom edge and y its height: size 8 with aspect
        // 0.5 gives a quad 8 high that reaches 2 to either side.
        float hw = b->aspect * b->size / 2;
        float hx = hw * r[0], hz = hw * r[2];
        glColor4ub(b->rgba[0], b->rgba[1], b->rgba[2], b->rgba[3]);
        glTexCoord2f(0, 1);
        glVertex3f(b->x - hx, b->y, b->z - hz);
        glTexCoord2f(1, 1);
        glVertex3f(b->x + hx, b->y, b->z + hz);
        glTexCoord2f(1, 0);
        glVertex3f(b->x + hx, b->y + b->size, b->z + hz);
        glTexCoord2f(0, 0);
        glVertex3f(b->x - hx, b->y + b->size, b->z - hz);
    }
    if (open)
        glEnd();
    billboards_drawn = count;
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

// ---- internal functions ----

static Billboard *billboard_at(int32_t i) {
    return static_cast<Billboard *>(util_grow_at(&billboard_list, i));
}

static bool valid_billboard(int32_t i) {
    return billboard_list.data && i >= 0 && i < billboard_list.count;
}

static void animate_starter(const SceneRaceInfo *info) {
    if (!valid_billboard(starter.billboard))
        return;
    Billboard *b = billboard_at(starter.billboard);
    double t = info->race_tick / 128.0;
    // Race time runs at 128 ticks a second and the ready time is rounded down to a whole second.
    // For ready_tick 300, r is 2: the textures change at 2.1, 2.4 and 3 seconds, and the walk
    // starts at 3. With walk_seconds 4 the starter is halfway at 5 and shows the last texture from
    // 7.
    double r = std::floor(info->ready_tick / 128.0);
    double walk = starter.walk_seconds;
    // Without a walking time the starter jumps to its end point at r + 1, which avoids a division
    // by zero.
    float l = walk > 0.0 ? math_clampf(float((t - (r + 1)) / walk), 0.0f, 1.0f)
                         : (t >= r + 1 ? 1.0f : 0.0f);
    b->x = starter.from[0] + l * (starter.to[0] - starter.from[0]);
    b->z = starter.from[2] + l * (starter.to[2] - starter.from[2]);
    float ground = terrain && terrain->heights ? terrain_height_at(terrain, b->x, b->z) : 0.0f;
    // The heights in from and to are relative to the ground below the current position, so the
    // starter follows the terrain as it walks.
    b->y = ground + starter.from[1] + l * (starter.to[1] - starter.from[1]);
    int index = 3;
    if (t < r + 0.1)
        index = 0;
    else if (t < r + 0.4)
        index = 1;
    else if (t < r + 1)
        index = 2;
    else if (t >= r + 1 + walk)
        index = 4;
    show_texture(b, starter.textures[index], info->race_tick);
}

static void animate_lap_board(const SceneRaceInfo *info) {
    if (!valid_billboard(lap_board.billboard))
        return;
    int64_t g = info->leader_gates;
    int64_t laps = 0;
    // With first_lap_gates 10 and lap_gates 8, laps becomes 1 at g = 9 and 2 at g = 17. The
    // lap_gates test prevents a division by zero.
    if (g + 1 >= first_lap_gates && lap_gates > 0)
        laps = (g - first_lap_gates + 1) / lap_gates + 1;
    int index = 0; // normal, halfway, last lap, finished
    // The order of the tests decides ties: with final_lap 2 and halfway_lap 1, one completed lap
    // shows the last-lap texture and not the halfway one.
    if (laps >= info->final_lap)
        index = 3;
    else if (laps + 1 == info->final_lap)
        index = 2;
    else if (laps == info->halfway_lap)
        index = 1;
    show_texture(billboard_at(lap_board.billboard), lap_board.textures[index], info->race_tick);
}

static void animate_flaggers(const SceneRaceInfo *info) {
    // Runs before the list test, so the gates' incident flags are refreshed even on a track
    // without flaggers. The count is capped at the size of the positions array.
    gates_mark_incidents(info->incident_positions, std::min(info->incident_count, SCENE_SLOTS));
    if (!flagger_list.data)
        return;
    for (int32_t i = 0; i < flagger_list.count; i++) {
        const Flagger *f = static_cast<const Flagger *>(util_grow_at(&flagger_list, i));
        if (!valid_billboard(f->billboard))
            continue;
        bool waving = false;
        for (int k = 0; k < TRACK_FLAGGER_GATES; k++) {
            int32_t g = f->gates[k];
            if (g >= 0 && g < timing_gate_count && timing_gate_list &&
                timing_gate_list[g].incident_flag)
                waving = true;
        }
        billboard_at(f->billboard)->texture = waving ? f->texture_waving : f->texture_idle;
    }
}

// A changed texture restarts its animation from the tick it appears.
static void show_texture(Billboard *b, uint32_t tex, int32_t tick) {
    // Returning here lets a running animation continue; otherwise it would restart at each call.
    if (b->texture == tex)
        return;
    tex_anim_stop(b->texture);
    tex_anim_start(tex, tick);
    b->texture = tex;
}

// Moves the next billboard of the same texture up behind position S when no
// billboard in between overlaps it as seen from the camera.
static void batch_textures(int32_t *list, int32_t count, const float v[3], const float camera[3],
                           int32_t lookahead) {
    float len = std::sqrt(v[2] * v[2] + v[0] * v[0]);
    float r[3] = {v[2] / len, 0.0f, -v[0] / len};
    struct Segment {
        float lx, lz, rx, rz;
    };
    auto segment = [&](int32_t i) {
        const Billboard *b = billboard_at(i);
        float hw = b->aspect * b->size / 2;
        return Segment{b->x - hw * r[0] - camera[0], b->z - hw * r[2] - camera[2],
                       b->x + hw * r[0] - camera[0], b->z + hw * r[2] - camera[2]};
    };
    // Seen from the camera, the result is negative when a lies to the right of b.
    auto cross = [](float ax, float az, float bx, float bz) { return ax * bz - az * bx; };
    for (int32_t s = 0; s < count; s++) {
        uint32_t tex = billboard_at(list[s])->texture;
        int32_t found = -1;
        for (int32_t u = 1; u < lookahead && s + u < count; u++) {
            if (billboard_at(list[s + u])->texture == tex) {
                found = s + u;
                break;
            }
        }
        // Nothing to move: no match was found within the lookahead, or it already follows
        // directly.
        if (found < s + 2)
            continue;
        Segment vs = segment(list[found]);
        bool blocked = false;
        // The moved billboard will be drawn before these farther ones, so it must not overlap
        // them. Two spans overlap when the right end of each lies to the right of the other's left
        // end. Height is ignored, so a billboard passing above another still blocks the move.
        for (int32_t h = s + 1; h < found && !blocked; h++) {
            Segment hs = segment(list[h]);
            blocked =
                cross(hs.rx, hs.rz, vs.lx, vs.lz) < 0 && cross(vs.rx, vs.rz, hs.lx, hs.lz) < 0;
        }
        if (blocked)
            continue;
        int32_t moved = list[found];
        // Shifts the entries in between back by one: A1, B, C, A2 becomes A1, A2, B, C. The next
        // round starts from A2 and can extend the run further.
        std::memmove(list + s + 2, list + s + 1, size_t(found - s - 1) * sizeof(int32_t));
        list[s + 1] = moved;
    }
}
