// Track editor gradients: profiles of straight and cubic segments laid along
// a line, their linear and radial heights, the Placement and Edit tools, the
// panel's gradient buttons and the "edinfo" file in the track folder.
// Gradients live in the editor state until ed_free.
#include "editor/ed.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "track/terrain.h"
#include "track/track.h"

static ProfilePoint *point(Gradient *g, int32_t i) {
    return static_cast<ProfilePoint *>(util_grow_at(&g->profile, i));
}
// Type i belongs to the segment from point i to point i + 1. The last point has an entry too,
// which shapes nothing but keeps both arrays the same length.
static uint8_t *seg(Gradient *g, int32_t i) {
    return static_cast<uint8_t *>(util_grow_at(&g->seg_types, i));
}
// World radius for hitting a handle. With an extent of 4000 and zoom 2 it is 0.5 * (40 / 4) = 5;
// the floor of 1 inside fmax keeps it from going below 0.5.
static float pick_radius() {
    return 0.5f * std::fmax(1.0f, 0.01f * ed_state.terrain->extent /
                                      std::exp2(float(ed_panel.zoom.value)));
}
static int finite2(float a, float b) {
    return std::isfinite(a) && std::isfinite(b);
}

// Null when nothing is selected or the index is out of range, so callers test the result before
// use. The pointer refers into S.gradients.
Gradient *ed_selected_gradient() {
    EditorState &S = ed_state;
    if (S.selected_gradient < 0 || S.selected_gradient >= S.gradients.count)
        return nullptr;
    return static_cast<Gradient *>(util_grow_at(&S.gradients, S.selected_gradient));
}

// Can be zero, or infinite when the squares overflow; callers that divide by it check first.
static float length_of(const Gradient *g) {
    float dx = g->x1 - g->x0, dz = g->z1 - g->z0;
    return std::sqrt(dx * dx + dz * dz);
}

// Both counts must drop together, because point i and type i are read as a pair.
static void clear_profile(Gradient *g) {
    g->profile.count = 0;
    g->seg_types.count = 0;
}

// Returns 1 when the point was stored and 0 when it was refused. Distances must strictly increase,
// so that each segment has a positive run to divide by; the first point may lie at any distance.
int ed_gradient_append(Gradient *g, float distance, float height, uint8_t type) {
    if (!finite2(distance, height))
        return 0;
    if (g->profile.count > 0 && !(distance > point(g, g->profile.count - 1)->distance))
        return 0;
    ProfilePoint p = {distance, height};
    if (!util_grow_append(&g->profile, &p))
        return 0;
    // If the type can't be stored, the point just added is taken back, or the two arrays would
    // differ in length.
    if (!util_grow_append(&g->seg_types, &type)) {
        g->profile.count--;
        return 0;
    }
    return 1;
}

// The caller picks i so that distances stay in order; nothing is checked here. If memory runs out
// the profile is left as it was.
static void insert_point(Gradient *g, int32_t i, float distance, float height, uint8_t type) {
    ProfilePoint p = {distance, height};
    if (!util_grow_append(&g->profile, &p))
        return;
    if (!util_grow_append(&g->seg_types, &type)) {
        g->profile.count--;
        return;
    }
    // The append only made room at the end. Walking down from there copies each entry before it is
    // overwritten: inserting at 1 among three points moves 2 to 3, then 1 to 2.
    for (int32_t k = g->profile.count - 1; k > i; k--) {
        *point(g, k) = *point(g, k - 1);
        *seg(g, k) = *seg(g, k - 1);
    }
    *point(g, i) = p;
    *seg(g, i) = type;
}

// The segment before i keeps its type and now reaches to the point that followed i.
static void remove_point(Gradient *g, int32_t i) {
    util_grow_remove(&g->profile, i);
    util_grow_remove(&g->seg_types, i);
}

// Starts at the view centre, points along +x and becomes the selection. If the list can't grow,
// the selection stays unchanged, which ed_gradient_copy relies on to notice the failure.
void ed_gradient_new() {
    EditorState &S = ed_state;
    Gradient g;
    g.x0 = S.view_centre[0];
    g.z0 = S.view_centre[1];
    g.x1 = g.x0 + ED_NEW_GRADIENT_LENGTH;
    g.z1 = g.z0;
    util_grow_init(&g.profile, int32_t(sizeof(ProfilePoint)));
    util_grow_init(&g.seg_types, int32_t(sizeof(uint8_t)));
    if (!util_grow_append(&S.gradients, &g)) {
        util_grow_free(&g.profile);
        util_grow_free(&g.seg_types);
        return;
    }
    // Select first: ed_gradient_flatten works on the selected gradient.
    S.selected_gradient = S.gradients.count - 1;
    ed_gradient_flatten();
}

// Lays a level profile of two points over the current length. With a length of zero the second
// append is refused, because its distance doesn't exceed the first, and one point remains.
void ed_gradient_flatten() {
    EditorState &S = ed_state;
    Gradient *g = ed_selected_gradient();
    if (!g)
        return;
    clear_profile(g);
    ed_gradient_append(g, 0, 0, ED_SEG_LINE);
    ed_gradient_append(g, length_of(g), 0, ED_SEG_LINE);
    S.selected_point = -1;
}

void ed_gradient_copy() {
    EditorState &S = ed_state;
    Gradient *old = ed_selected_gradient();
    if (!old) {
        S.status = "No gradient selected";
        return;
    }
    int32_t from = S.selected_gradient;
    ed_gradient_new();
    Gradient *g = ed_selected_gradient();
    // An unchanged selection means no gradient was added; going on would overwrite the source with
    // itself.
    if (!g || S.selected_gradient == from)
        return;
    // Adding a gradient may have moved the list's storage, so the source is looked up again by
    // index.
    old = static_cast<Gradient *>(util_grow_at(&S.gradients, from));
    float dx = old->x1 - old->x0, dz = old->z1 - old->z0, len = length_of(old);
    // A gradient of no length is offset as if it pointed along +x.
    float ox = 0, oz = -ED_COPY_OFFSET;
    // (dz, -dx) / len is the unit vector at right angles to the line. A line along +z, for
    // example, is shifted towards +x.
    if (len > 0) {
        ox = ED_COPY_OFFSET * dz / len;
        oz = -ED_COPY_OFFSET * dx / len;
    }
    g->x0 = old->x0 + ox;
    g->z0 = old->z0 + oz;
    g->x1 = old->x1 + ox;
    g->z1 = old->z1 + oz;
    clear_profile(g);
    for (int32_t i = 0; i < old->profile.count; i++) {
        const ProfilePoint *p = point(old, i);
        ed_gradient_append(g, p->distance, p->height, *seg(old, i));
    }
}

// Rise over run from point a to point a + 1, so a + 1 must exist. A run that isn't positive, or a
// quotient too large for a float, counts as level.
static float slope(Gradient *g, int32_t a) {
    const ProfilePoint *p = point(g, a), *q = point(g, a + 1);
    double ds = double(q->distance) - p->distance;
    float v = ds > 0 ? float((double(q->height) - p->height) / ds) : 0.0f;
    return std::isfinite(v) ? v : 0.0f;
}

// Slope that the curves meeting at point i share, so that they join without a kink. The first and
// last points have one segment and take its slope.
float ed_gradient_tangent(int32_t i) {
    Gradient *g = ed_selected_gradient();
    if (!g || g->profile.count < 2)
        return 0.0f;
    int32_t n = g->profile.count;
    if (i < 1)
        return slope(g, 0);
    if (i >= n - 1)
        return slope(g, n - 2);
    // A straight neighbour dictates the slope, the one before i taking precedence, so a curve
    // leaves or enters it in line.
    if (*seg(g, i - 1) != ED_SEG_CURVE)
        return slope(g, i - 1);
    if (*seg(g, i) != ED_SEG_CURVE)
        return slope(g, i);
    // Between two curves the slopes are averaged: 0.2 and 0.6 give 0.4.
    return (slope(g, i - 1) + slope(g, i)) / 2;
}

// Straight interpolation on segment i, in double so that far-apart heights
// do not overflow.
static float straight(Gradient *g, int32_t i, double t) {
    const ProfilePoint *p = point(g, i), *q = point(g, i + 1);
    return float(double(p->height) + (double(q->height) - double(p->height)) * t);
}

// Cubic through points i and i + 1 that matches the tangent at both, with t running from 0 to 1
// across the segment. With heights 0 and 10 and level tangents, t = 0.5 gives 30 * 0.25 - 20 *
// 0.125 = 5.
float ed_gradient_hermite(int32_t i, float t) {
    Gradient *g = ed_selected_gradient();
    if (!g || g->profile.count == 0 || i < 0)
        return 0.0f;
    int32_t n = g->profile.count;
    if (i >= n - 1)
        return point(g, n - 1)->height;
    const ProfilePoint *p = point(g, i), *q = point(g, i + 1);
    double ds = double(q->distance) - double(p->distance);
    // Tangents are height per unit of distance; multiplying by the run turns them into height per
    // unit of t.
    double m0 = double(ed_gradient_tangent(i)) * ds, m1 = double(ed_gradient_tangent(i + 1)) * ds;
    double dh = double(q->height) - double(p->height), tt = t;
    double h =
        p->height + m0 * tt + (3 * dh - 2 * m0 - m1) * tt * tt + (m0 + m1 - 2 * dh) * tt * tt * tt;
    // A curve through extreme points may leave the float range: the chord then.
    float r = float(h);
    return std::isfinite(r) ? r : straight(g, i, tt);
}

// Before the first point and from the last one on, the end heights continue level. NaN or an empty
// profile gives 0.
float ed_gradient_profile_at(float s) {
    Gradient *g = ed_selected_gradient();
    if (!g || g->profile.count == 0 || std::isnan(s))
        return 0.0f;
    int32_t n = g->profile.count;
    if (s < point(g, 0)->distance)
        return point(g, 0)->height;
    if (s >= point(g, n - 1)->distance)
        return point(g, n - 1)->height;
    for (int32_t i = 0; i + 1 < n; i++) {
        const ProfilePoint *p = point(g, i), *q = point(g, i + 1);
        // Segments include their start but not their end, so a distance exactly on a point belongs
        // to the segment that begins there.
        if (!(s >= p->distance && s < q->distance))
            continue;
        double t = (double(s) - p->distance) / (double(q->distance) - p->distance);
        if (*seg(g, i) == ED_SEG_CURVE)
            return ed_gradient_hermite(i, float(t));
        return straight(g, i, t);
    }
    return point(g, n - 1)->height;
}

// Unit vector along the selected gradient; 0 when it has no length.
static int axis(const Gradient *g, float u[2]) {
    float len = length_of(g);
    // The negated test also catches a NaN length. On 0 the vector u is left unset, so callers must
    // not read it.
    if (!(len > 0) || !std::isfinite(len))
        return 0;
    u[0] = (g->x1 - g->x0) / len;
    u[1] = (g->z1 - g->z0) / len;
    return 1;
}

// Projects the position onto the line, so sideways offset has no effect. For a line from (0, 0)
// towards +x, the position (30, 50) reads the profile at 30.
float ed_gradient_linear_height(float x, float z) {
    Gradient *g = ed_selected_gradient();
    float u[2];
    if (!g || !axis(g, u))
        return 0.0f;
    return ed_gradient_profile_at((x - g->x0) * u[0] + (z - g->z0) * u[1]);
}

// Ahead of the start the profile is read at the distance from the start; behind it, at the
// distance from the line's axis. With the start at the origin and the line along +x, (30, 40)
// reads at 50 and (-30, 40) at 40. Both rules agree where along is 0, so there is no step.
float ed_gradient_radial_height(float x, float z) {
    Gradient *g = ed_selected_gradient();
    float u[2];
    if (!g || !axis(g, u))
        return 0.0f;
    float dx = x - g->x0, dz = z - g->z0;
    float along = dx * u[0] + dz * u[1];
    float s;
    if (along >= 0) {
        s = std::sqrt(dx * dx + dz * dz);
    } else {
        // Taking away the part along the axis leaves the offset at right angles to it.
        float px = dx - along * u[0], pz = dz - along * u[1];
        s = std::sqrt(px * px + pz * pz);
    }
    return ed_gradient_profile_at(s);
}

// Flat means at most two points, all at height 0, and includes an empty profile. Such a gradient
// holds no shape to lose, so placement may stretch it freely.
static int is_flat(Gradient *g) {
    if (g->profile.count > 2)
        return 0;
    for (int32_t i = 0; i < g->profile.count; i++)
        if (point(g, i)->height != 0)
            return 0;
    return 1;
}

// The selected gradient's handles come first, so one that overlaps another gradient's can still be
// grabbed. Otherwise a press only changes the selection, and moving the new gradient takes a
// second press.
void ed_placement_press(float cx, float cz) {
    EditorState &S = ed_state;
    Gradient *g = ed_selected_gradient();
    S.drag_state = 0;
    if (!g)
        return;
    float r = pick_radius();
    if (std::hypot(cx - g->x0, cz - g->z0) <= r) {
        S.drag_state = 1;
        return;
    }
    if (std::hypot(cx - g->x1, cz - g->z1) <= r) {
        S.drag_state = 2;
        return;
    }
    // The loop doesn't stop at a hit: where several gradients overlap, the last in the list is
    // selected.
    for (int32_t i = 0; i < S.gradients.count; i++) {
        const Gradient *o = static_cast<const Gradient *>(util_grow_at(&S.gradients, i));
        if (std::hypot(cx - o->x0, cz - o->z0) <= r || std::hypot(cx - o->x1, cz - o->z1) <= r) {
            S.selected_gradient = i;
            S.selected_point = -1;
        }
    }
}

// A flat gradient's ends move independently. Once the profile has a shape its length is fixed:
// dragging the start moves the whole line, and dragging the end only turns it about the start.
void ed_placement_drag(float cx, float cz) {
    EditorState &S = ed_state;
    Gradient *g = ed_selected_gradient();
    if (!g || !finite2(cx, cz))
        return;
    int flat = is_flat(g);
    if (S.drag_state == 1) {
        if (flat) {
            // A drag onto the end would leave no length: the start stays.
            if (cx != g->x1 || cz != g->z1) {
                g->x0 = cx;
                g->z0 = cz;
            }
        } else {
            // The shift is measured before the start is overwritten, then applied to the end as
            // well.
            float dx = cx - g->x0, dz = cz - g->z0;
            g->x0 = cx;
            g->z0 = cz;
            g->x1 += dx;
            g->z1 += dz;
        }
    } else if (S.drag_state == 2) {
        float dx = cx - g->x0, dz = cz - g->z0;
        float len = std::sqrt(dx * dx + dz * dz);
        if (!(len > 0))
            return; // no direction: the previous end stays
        if (flat) {
            g->x1 = cx;
            g->z1 = cz;
        } else {
            // A profile that isn't flat has at least one point, so this index is valid. With a
            // last distance of 100 and the cursor at (30, 40) from the start, the end goes to (60,
            // 80).
            float last = point(g, g->profile.count - 1)->distance;
            g->x1 = g->x0 + dx / len * last;
            g->z1 = g->z0 + dz / len * last;
        }
    }
}

// Stretching a flat gradient leaves its old last distance behind, so the profile is laid again
// over the new length.
void ed_placement_release() {
    EditorState &S = ed_state;
    Gradient *g = ed_selected_gradient();
    if (g && (S.drag_state == 1 || S.drag_state == 2) && is_flat(g))
        ed_gradient_flatten();
}

// The profile is edited as a graph on the map: distance runs along +x from the start and height
// towards -z. Existing points are tried first; otherwise a click within the profile's span inserts
// a point, and either way it can be dragged at once.
void ed_gradient_edit_click(float cx, float cz) {
    EditorState &S = ed_state;
    Gradient *g = ed_selected_gradient();
    S.drag_state = 0;
    if (!g)
        return;
    float r = pick_radius();
    for (int32_t i = 0; i < g->profile.count; i++) {
        const ProfilePoint *p = point(g, i);
        if (std::hypot(cx - (g->x0 + p->distance), cz - (g->z0 - p->height)) <= r) {
            S.selected_point = i;
            ed_panel.segment_type.current = *seg(g, i) == ED_SEG_CURVE ? 1 : 0;
            S.drag_state = 1;
            return;
        }
    }
    for (int32_t i = 1; i < g->profile.count; i++) {
        float a = g->x0 + point(g, i - 1)->distance, b = g->x0 + point(g, i)->distance;
        // Strict bounds keep the new distance apart from both neighbours, as the profile's order
        // requires.
        if (cx > a && cx < b) {
            // The new point takes the type of the segment it splits, so both halves keep it.
            uint8_t type = *seg(g, i - 1);
            insert_point(g, i, cx - g->x0, g->z0 - cz, type);
            S.selected_point = i;
            ed_panel.segment_type.current = type == ED_SEG_CURVE ? 1 : 0;
            S.drag_state = 1;
            return;
        }
    }
}

static float granular(float v) {
    float g = float(ed_panel.granularity.value);
    if (g == 0)
        return v;
    return std::floor(v / g + 0.5f) * g;
}

// The cursor is turned back into distance and height, the reverse of the layout in
// ed_gradient_edit_click, and rounded before the limits are tested.
void ed_gradient_edit_drag(float cx, float cz) {
    EditorState &S = ed_state;
    Gradient *g = ed_selected_gradient();
    if (!g || S.drag_state != 1 || S.selected_point < 0 || S.selected_point >= g->profile.count)
        return;
    float s = granular(cx - g->x0), h = granular(g->z0 - cz);
    if (!finite2(s, h))
        return;
    int32_t i = S.selected_point, n = g->profile.count;
    // End points keep their distance and change only in height, so the profile's span is
    // unaffected.
    if (i == 0 || i == n - 1) {
        point(g, i)->height = h;
        return;
    }
    if (s > point(g, i - 1)->distance && s < point(g, i + 1)->distance) {
        point(g, i)->distance = s;
        point(g, i)->height = h;
        return;
    }
    // Dragging an inner point onto or past a neighbour deletes it. The drag ends here, or the next
    // step would move whichever point now has this index.
    remove_point(g, i);
    S.drag_state = 0;
    S.selected_point = -1;
}

// Height at point i on the straight line between its neighbours, so i must be an inner point.
// Between (0, 0) and (10, 20), a point at distance 4 gives 8.
static float chord(Gradient *g, int32_t i) {
    const ProfilePoint *p = point(g, i - 1), *q = point(g, i + 1), *m = point(g, i);
    float ds = q->distance - p->distance;
    if (!(ds > 0))
        return p->height;
    return p->height + (q->height - p->height) * (m->distance - p->distance) / ds;
}

// Samples the ground under the line once per cell, then thins the result: nearly straight runs
// become line segments, and curve points that add little are dropped.
void ed_gradient_set_from_terrain() {
    EditorState &S = ed_state;
    Gradient *g = ed_selected_gradient();
    if (!g)
        return;
    const Terrain *t = S.terrain;
    float len = length_of(g);
    clear_profile(g);
    int32_t n = t->level_count;
    if (len > 0 && std::isfinite(len)) {
        float ux = (g->x1 - g->x0) / len, uz = (g->z1 - g->z0) / len;
        for (float d = 0; d < len; d += t->cell_size)
            ed_gradient_append(g, d, ed_sample_level_world(t, n, g->x0 + d * ux, g->z0 + d * uz),
                               ED_SEG_CURVE);
    }
    // The end is sampled separately, because the length is rarely a whole number of cells.
    ed_gradient_append(g, len, ed_sample_level_world(t, n, g->x1, g->z1), ED_SEG_CURVE);
    // Going backwards, a removal shifts only entries already visited. The first and last points
    // are kept.
    for (int32_t i = g->profile.count - 2; i >= 1; i--) {
        if (std::fabs(point(g, i)->height - chord(g, i)) < 1.0f / 1024) {
            remove_point(g, i);
            *seg(g, i - 1) = ED_SEG_LINE;
        }
    }
    // Second pass with a looser limit of 1/16, only between two curves, so the ends of the
    // straight segments found above stay in place.
    for (int32_t i = g->profile.count - 2; i >= 1; i--) {
        if (*seg(g, i - 1) == ED_SEG_CURVE && *seg(g, i) == ED_SEG_CURVE &&
            std::fabs(point(g, i)->height - chord(g, i)) < 1.0f / 16)
            remove_point(g, i);
    }
    S.selected_point = -1;
}

// Each gradient's own arrays are released before the count is cleared, since they can't be reached
// afterwards.
void ed_gradients_free() {
    EditorState &S = ed_state;
    for (int32_t i = 0; i < S.gradients.count; i++) {
        Gradient *g = static_cast<Gradient *>(util_grow_at(&S.gradients, i));
        util_grow_free(&g->profile);
        util_grow_free(&g->seg_types);
    }
    S.gradients.count = 0;
    S.selected_gradient = -1;
    S.selected_point = -1;
}

// Each gradient's points follow its own line, because the reader adds points to the latest
// gradient. A failed write stops both loops, and ok carries the result to track_save_close.
int ed_write_edinfo() {
    EditorState &S = ed_state;
    Stream *s = track_save_open("edinfo");
    if (!s)
        return 0;
    int ok = 1;
    for (int32_t i = 0; i < S.gradients.count && ok; i++) {
        Gradient *g = static_cast<Gradient *>(util_grow_at(&S.gradients, i));
        // Its points are skipped too; otherwise they would be read back as part of the gradient
        // before it.
        if (!finite2(g->x0, g->z0) || !finite2(g->x1, g->z1))
            continue;
        ok = fs_printf(s, "add_gradient %f %f %f %f\n", g->x0, g->z0, g->x1, g->z1) > 0;
        for (int32_t k = 0; k < g->profile.count && ok; k++) {
            const ProfilePoint *p = point(g, k);
            if (finite2(p->distance, p->height))
                ok = fs_printf(s, "add_point %d %f %f\n", int(*seg(g, k)), p->distance, p->height) >
                     0;
        }
    }
    return track_save_close(s, ok, "edinfo");
}

// First word of line is exactly word; returns the text after it or NULL.
static const char *keyword(const char *line, const char *word) {
    size_t n = std::strlen(word);
    if (std::strncmp(line, word, n) != 0)
        return nullptr;
    // The word must end here, so "add_pointer" isn't taken for "add_point".
    unsigned char c = static_cast<unsigned char>(line[n]);
    return (c == 0 || std::isspace(c)) ? line + n : nullptr;
}

// Reads count finite numbers (the first an integer when int_first).
static int read_numbers(const char *text, float *out, int count, long *first) {
    const char *p = text;
    for (int k = 0; k < count; k++) {
        char *end = nullptr;
        errno = 0;
        // The integer goes to *first and out[0] stays unset, so the numbers after it start at
        // out[1].
        if (k == 0 && first) {
            long v = std::strtol(p, &end, 10);
            if (end == p || errno == ERANGE)
                return 0;
            *first = v;
        } else {
            float v = std::strtof(p, &end);
            // strtof accepts "inf" and "nan" and returns infinity on overflow; the finite test
            // refuses all of these.
            if (end == p || !std::isfinite(v))
                return 0;
            out[k] = v;
        }
        p = end;
    }
    return 1;
}

// Adds to the gradients already present. Unknown or malformed lines are skipped and reading goes
// on.
void ed_read_edinfo(Stream *s) {
    EditorState &S = ed_state;
    if (!s)
        return;
    char line[ED_EDINFO_LINE];
    while (fs_gets(s, line, int(sizeof line))) {
        const char *p = line;
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            p++;
        float v[4];
        long type = 0;
        if (const char *rest = keyword(p, "add_gradient")) {
            if (!read_numbers(rest, v, 4, nullptr))
                continue;
            ed_gradient_new();
            Gradient *g = ed_selected_gradient();
            if (!g)
                continue;
            // The new gradient came with a default position and a flat profile; both are replaced
            // by what the file gives.
            g->x0 = v[0];
            g->z0 = v[1];
            g->x1 = v[2];
            g->z1 = v[3];
            clear_profile(g);
        } else if (const char *rest2 = keyword(p, "add_point")) {
            if (!read_numbers(rest2, v, 3, &type))
                continue;
            Gradient *g =
                S.gradients.count > 0
                    ? static_cast<Gradient *>(util_grow_at(&S.gradients, S.gradients.count - 1))
                    : nullptr;
            // Any type other than 1 reads as a line. The append still refuses points whose
            // distance doesn't increase.
            if (g)
                ed_gradient_append(g, v[1], v[2], type == 1 ? ED_SEG_CURVE : ED_SEG_LINE);
        }
    }
    S.selected_point = -1;
}
