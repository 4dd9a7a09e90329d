// Track editor object and surface tools: timing gates and robot switch
// points, billboards, statues, ground-tile painting and decals. Each tool has
// a press action, a stroke step run while the left button is held, and keys;
// ed.cpp dispatches to them by mode.
#include "editor/ed.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "assets/rng.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/objgrid.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr float TWO_PI = 6.2831853f;
constexpr float PI = 3.14159265f;

// Squared distance, so callers compare it with a squared radius and need no root.
float dist2(float ax, float az, float bx, float bz) {
    float dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz;
}

int finite2(float x, float z) {
    return std::isfinite(x) && std::isfinite(z);
}

// Uniform angle in [-pi, pi] from the game's generator.
float random_angle() {
    // 0 maps to -pi and 4294967295 to pi; the scaling is done in double before narrowing.
    return float(double(rng_next()) / 4294967295.0 * double(TWO_PI) - double(PI));
}

// The pointer refers into the list, so code that adds a billboard copies the source first and
// looks entries up again by index.
Billboard *billboard(int32_t i) {
    return static_cast<Billboard *>(util_grow_at(&billboard_list, i));
}

Statue *statue(int32_t i) {
    return static_cast<Statue *>(util_grow_at(&statue_list, i));
}

Decal *decal(int32_t i) {
    return static_cast<Decal *>(util_grow_at(&ed_state.terrain->decals, i));
}

// Gate and statue changes stop when this is set; billboard and decal tools don't consult it.
int locked() {
    return ed_state.terrain->deform_locked != 0;
}

} // namespace

// World size that shrinks as the view zooms in, never below 1. An extent of 3200 at zoom 3 gives
// 32 / 8 = 4.
float ed_pick_scale() {
    float m = 0.01f * ed_state.terrain->extent / std::exp2(float(ed_panel.zoom.value));
    return m > 1.0f ? m : 1.0f;
}

// Statue and decal handles sit four pick scales from the centre, which is eight of these radii, so
// the two targets never overlap.
float ed_pick_radius() {
    return ed_pick_scale() * 0.5f;
}

// ---- timing gates ----

static void gate_handle(const TimingGate *g, float out[2]) {
    // Only the horizontal part of the direction counts; the handle lies on the gate's radius.
    float len = std::sqrt(g->direction[0] * g->direction[0] + g->direction[2] * g->direction[2]);
    out[0] = g->centre[0];
    out[1] = g->centre[2];
    // Without a direction the handle stays on the centre.
    if (len > 0) {
        out[0] += g->direction[0] / len * g->radius;
        out[1] += g->direction[2] / len * g->radius;
    }
}

// Centre and handle are tested gate by gate, the centre first, so a handle that falls on its own
// centre moves the gate rather than turning it.
void ed_gate_press(float cx, float cz) {
    EditorState &S = ed_state;
    float r2 = ed_pick_radius() * ed_pick_radius();
    S.selected_gate = -1;
    S.drag_state = 0;
    for (int32_t i = 0; i < timing_gate_count; i++) {
        const TimingGate *g = &timing_gate_list[i];
        float h[2];
        gate_handle(g, h);
        if (dist2(cx, cz, g->centre[0], g->centre[2]) < r2) {
            S.selected_gate = i;
            S.drag_state = 1;
            return;
        }
        if (dist2(cx, cz, h[0], h[1]) < r2) {
            S.selected_gate = i;
            S.drag_state = 2;
            return;
        }
    }
    // No handle was hit: a press inside a gate's half disc, on the side its direction points to,
    // selects it but starts no drag.
    for (int32_t i = 0; i < timing_gate_count; i++) {
        const TimingGate *g = &timing_gate_list[i];
        float dx = cx - g->centre[0], dz = cz - g->centre[2];
        if (g->radius * g->radius > dx * dx + dz * dz &&
            dx * g->direction[0] + dz * g->direction[2] > 0) {
            S.selected_gate = i;
            return;
        }
    }
}

// State 1 moves the centre. State 2 sets direction and radius together, which puts the handle
// under the cursor.
void ed_gate_drag(float cx, float cz) {
    EditorState &S = ed_state;
    if (S.selected_gate < 0 || S.selected_gate >= timing_gate_count || locked() || !finite2(cx, cz))
        return;
    TimingGate *g = &timing_gate_list[S.selected_gate];
    if (S.drag_state == 1) {
        g->centre[0] = cx;
        g->centre[1] = 0;
        g->centre[2] = cz;
    } else if (S.drag_state == 2) {
        float dx = cx - g->centre[0], dz = cz - g->centre[2];
        float d2 = dx * dx + dz * dz;
        if (!(d2 > 1e-12f))
            return; // onto the centre: no direction; keep the old one
        // The direction is stored unnormalised, as gate_handle divides by its length: an offset of
        // (3, 4) gives direction (3, 0, 4) and radius 5.
        g->direction[0] = dx;
        g->direction[1] = 0;
        g->direction[2] = dz;
        g->radius = std::sqrt(d2);
    } else {
        return;
    }
    S.terrain->heights_modified = 1;
}

// A sequence entry is either the gate's index, which marks a switch point, or the index plus
// GATES_NO_SWITCH. First-lap entries come first, then those of the lap; without a sequence both
// counts are 0.
void ed_gate_switch_counts(int32_t gate, int32_t *plain, int32_t *flagged) {
    *plain = *flagged = 0;
    if (!gate_sequence || gate < 0)
        return;
    for (int32_t k = 0; k < first_lap_gates + lap_gates; k++) {
        if (gate_sequence[k] == gate)
            (*plain)++;
        else if (gate_sequence[k] == gate + GATES_NO_SWITCH)
            (*flagged)++;
    }
}

// A gate can occur several times in the sequence with different marks, hence "Mixed".
const char *ed_gate_switch_text(int32_t gate) {
    int32_t plain, flagged;
    ed_gate_switch_counts(gate, &plain, &flagged);
    if (plain && flagged)
        return "Switch Point: Mixed";
    if (plain)
        return "Switch Point: Yes";
    if (flagged)
        return "Switch Point: No";
    return "Gate not referenced";
}

// Changes every occurrence of the gate, so "Mixed" becomes "Yes".
void ed_gate_set_switch() {
    EditorState &S = ed_state;
    int32_t g = S.selected_gate;
    if (!gate_sequence || g < 0 || g >= timing_gate_count || locked())
        return;
    for (int32_t k = 0; k < first_lap_gates + lap_gates; k++)
        if (gate_sequence[k] == g + GATES_NO_SWITCH)
            gate_sequence[k] = g;
}

// Switch points in entries [from, to) when gate g is cleared.
static int32_t switch_points_without(int32_t from, int32_t to, int32_t g) {
    int32_t n = 0;
    // Entries that already carry the offset aren't switch points and don't count.
    for (int32_t k = from; k < to; k++)
        if (gate_sequence[k] < GATES_NO_SWITCH && gate_sequence[k] != g)
            n++;
    return n;
}

// Both parts of the sequence are tested before anything is written, so a refusal leaves it
// unchanged.
void ed_gate_clear_switch() {
    EditorState &S = ed_state;
    int32_t g = S.selected_gate;
    if (!gate_sequence || g < 0 || g >= timing_gate_count || locked())
        return;
    // The reader rejects a lap part without a switch point.
    if (switch_points_without(0, first_lap_gates, g) == 0 ||
        switch_points_without(first_lap_gates, first_lap_gates + lap_gates, g) == 0) {
        S.status = "Can't clear the last switch point of a lap!";
        return;
    }
    for (int32_t k = 0; k < first_lap_gates + lap_gates; k++)
        if (gate_sequence[k] == g)
            gate_sequence[k] = g + GATES_NO_SWITCH;
}

// ---- billboards ----

// First billboard within the pick radius, searching cyclically after the
// selected one; -1 when none.
static int32_t billboard_find(float cx, float cz) {
    int32_t n = billboard_list.count;
    if (n <= 0 || !billboard_list.data)
        return -1;
    // The selection may be unset or beyond the end after deletions, so it is brought into range
    // first.
    int32_t s = ed_state.selected_billboard;
    if (s < 0)
        s = 0;
    if (s >= n)
        s = n - 1;
    float r2 = ed_pick_radius() * ed_pick_radius();
    for (int32_t k = 1; k <= n; k++) {
        // With five billboards and 2 selected the order is 3, 4, 0, 1, 2. Repeated clicks on
        // overlapping ones therefore step through them, and the selected one comes last.
        int32_t i = (s + k) % n;
        const Billboard *b = billboard(i);
        if (dist2(cx, cz, b->x, b->z) < r2)
            return i;
    }
    return -1;
}

// The caller must have checked the selection. The source is copied by value, because adding may
// move the list.
static int32_t billboard_copy_at(float cx, float cz) {
    const EditorState &S = ed_state;
    const Billboard src = *billboard(S.selected_billboard);
    int32_t before = billboard_list.count;
    int32_t i = billboard_add(cx, src.y_offset, cz, src.size, src.aspect, src.name);
    // An unchanged count means nothing was added, whatever index came back.
    if (billboard_list.count == before || i < 0)
        return -1;
    Billboard *b = billboard(i);
    // billboard_add takes no colour, so the first three components are carried over by hand.
    for (int c = 0; c < 3; c++)
        b->rgba[c] = src.rgba[c];
    return i;
}

// A press on a billboard selects it; a press on open ground places a copy of the selected one,
// which becomes the start of a stroke.
void ed_billboard_press(float cx, float cz) {
    EditorState &S = ed_state;
    int32_t i = billboard_find(cx, cz);
    if (i >= 0) {
        S.selected_billboard = i;
        // With no last copy, ed_billboard_drag does nothing, so dragging after a selection places
        // nothing.
        S.last_billboard = -1;
        ed_panel.height.value = billboard(i)->y_offset;
        return;
    }
    if (S.selected_billboard >= 0 && S.selected_billboard < billboard_list.count && finite2(cx, cz))
        S.last_billboard = billboard_copy_at(cx, cz);
}

// Adds copies along the stroke, each at least the spacing away from every billboard in the list,
// not only from the last copy.
void ed_billboard_drag(float cx, float cz) {
    EditorState &S = ed_state;
    int32_t n = billboard_list.count;
    if (S.selected_billboard < 0 || S.selected_billboard >= n || S.last_billboard < 0 ||
        S.last_billboard >= n || !finite2(cx, cz))
        return;
    const Billboard *last = billboard(S.last_billboard);
    // Spacing is a multiple of aspect times size: aspect 2, size 5 and a panel value of 1.5 give
    // 15 units.
    float d = last->aspect * last->size * float(ed_panel.spacing.value);
    float d2 = d * d;
    if (dist2(cx, cz, last->x, last->z) < d2)
        return;
    for (int32_t i = 0; i < n; i++)
        if (dist2(cx, cz, billboard(i)->x, billboard(i)->z) < d2)
            return;
    int32_t i = billboard_copy_at(cx, cz);
    if (i >= 0)
        S.last_billboard = i;
}

// y_offset is the height above the ground, so y is worked out again from the terrain below.
void ed_billboard_height_changed() {
    EditorState &S = ed_state;
    if (S.selected_billboard < 0 || S.selected_billboard >= billboard_list.count)
        return;
    Billboard *b = billboard(S.selected_billboard);
    b->y_offset = float(ed_panel.height.value);
    b->y = terrain_height_at(S.terrain, b->x, b->z) + b->y_offset;
}

void ed_billboard_delete(float cx, float cz) {
    int32_t i = billboard_find(cx, cz);
    // Billboards below first_editable_billboard can be picked but not deleted.
    if (i < 0 || i < first_editable_billboard)
        return;
    util_grow_remove(&billboard_list, i);
    // The draw order holds two scratch entries per billboard and indices
    // into the list: drop two and leave it empty until the next sort.
    if (billboard_order.data && billboard_order.count >= 2) {
        billboard_order.count -= 2;
        if (billboard_order.count > 0)
            static_cast<int32_t *>(billboard_order.data)[0] = -1;
    }
}

// ---- statues ----

static void statue_handle(const Statue *s, float m, float out[2]) {
    // The handle lies opposite to the heading: at angle 0 with m = 2 it is 8 units towards -z.
    out[0] = s->x - 4 * m * std::sin(s->angle);
    out[1] = s->z - 4 * m * std::cos(s->angle);
}

// All centres are tried before any handle, so a handle lying over another statue never hides that
// statue. Statues below first_editable_statue can't be picked, and a miss clears the selection.
void ed_statue_press(float cx, float cz) {
    EditorState &S = ed_state;
    float m = ed_pick_scale(), r2 = ed_pick_radius() * ed_pick_radius();
    S.drag_state = 0;
    for (int32_t i = first_editable_statue; i < statue_list.count; i++)
        if (dist2(cx, cz, statue(i)->x, statue(i)->z) < r2) {
            S.selected_statue = i;
            S.drag_state = 1;
            return;
        }
    for (int32_t i = first_editable_statue; i < statue_list.count; i++) {
        float h[2];
        statue_handle(statue(i), m, h);
        if (dist2(cx, cz, h[0], h[1]) < r2) {
            S.selected_statue = i;
            S.drag_state = 2;
            return;
        }
    }
    S.selected_statue = -1;
}

// After a move the statue is reseated before the object grid is rebuilt, so the grid sees its
// final place.
void ed_statue_drag(float cx, float cz) {
    EditorState &S = ed_state;
    int32_t i = S.selected_statue;
    if (i < first_editable_statue || i >= statue_list.count || locked() || !finite2(cx, cz))
        return;
    Statue *s = statue(i);
    if (S.drag_state == 1) {
        s->x = cx;
        s->z = cz;
        statue_reseat(s);
        S.terrain->heights_modified = 1;
        objgrid_rebuild();
    } else if (S.drag_state == 2) {
        // Values from STATUE_FACE_ANGLE up aren't plain headings; overwriting one with an angle
        // would lose it.
        if (s->angle >= STATUE_FACE_ANGLE)
            return;
        float dx = s->x - cx, dz = s->z - cz;
        if (dx == 0 && dz == 0)
            return;
        // Measured from the cursor to the statue, which keeps the handle on the cursor's side.
        float a = std::atan2(dx, dz);
        // Angles at or below -2 pi form a range of their own. Subtracting 4 pi puts the new angle
        // between -5 pi and -3 pi, so it stays in that range while pointing the same way.
        s->angle = s->angle > -TWO_PI ? a : a - 2 * TWO_PI;
        statue_reseat(s);
        S.terrain->heights_modified = 1;
    }
}

// Removes the first editable statue within reach of the cursor, whether selected or not.
void ed_statue_delete(float cx, float cz) {
    EditorState &S = ed_state;
    if (locked())
        return;
    float r2 = ed_pick_radius() * ed_pick_radius();
    for (int32_t i = first_editable_statue; i < statue_list.count; i++) {
        Statue *s = statue(i);
        if (dist2(cx, cz, s->x, s->z) < r2) {
            // The shape goes with its statue; once the entry is removed, the pointer to it is
            // gone.
            std::free(s->shape);
            util_grow_remove(&statue_list, i);
            objgrid_rebuild();
            S.terrain->heights_modified = 1;
            return;
        }
    }
}

void ed_statue_duplicate(float cx, float cz) {
    EditorState &S = ed_state;
    int32_t i = S.selected_statue;
    if (i < 0 || i >= statue_list.count || locked() || !finite2(cx, cz))
        return;
    // Copied by value, because statue_add may move the list the source lives in.
    const Statue src = *statue(i);
    statue_add(cx, src.y_offset, cz, src.angle, src.model_name, src.texture_name, src.shape_name);
    objgrid_rebuild();
    S.terrain->heights_modified = 1;
}

// Spreads the statues listed between the selected one and the last evenly along the straight line
// joining those two. Only positions change; headings stay.
void ed_statue_interpolate() {
    EditorState &S = ed_state;
    int32_t s = S.selected_statue, n = statue_list.count;
    // At least one statue must lie between the two ends, so the selection can be no later than n -
    // 3.
    if (s < first_editable_statue || s > n - 3 || locked())
        return;
    const Statue *a = statue(s);
    // All statues are compared before any is moved, so a mismatch leaves every position as it was.
    for (int32_t j = s + 1; j < n; j++)
        if (statue(j)->model != a->model || statue(j)->texture != a->texture) {
            S.status = "Bad match for interpolate!";
            return;
        }
    const Statue *b = statue(n - 1);
    for (int32_t j = s + 1; j < n - 1; j++) {
        Statue *q = statue(j);
        // With s = 2 and n = 6, statues 3 and 4 get 1/3 and 2/3.
        float f = float(j - s) / float(n - 1 - s);
        q->x = a->x + (b->x - a->x) * f;
        q->z = a->z + (b->z - a->z) * f;
        statue_reseat(q);
    }
    S.terrain->heights_modified = 1;
    objgrid_rebuild();
}

// ---- ground tiles ----

static int32_t tiles_side(const Terrain *t) {
    // One tile covers two grid cells each way, so a grid of 257 points has 128 tiles per side.
    return (t->grid_size - 1) / 2;
}

// Corner types of tile code c, in the order of the corner bits 1, 2, 4, 8.
static void corner_types(uint32_t c, int32_t out[4]) {
    // Bits 16 to 23 hold one type, bits 8 to 15 another, and each of the low four bits picks the
    // second type for its corner. Code 0x010205 gives 2, 1, 2, 1.
    int32_t first = int32_t((c >> 16) & 0xff), second = int32_t((c >> 8) & 0xff);
    for (int k = 0; k < 4; k++)
        out[k] = (c >> k) & 1 ? second : first;
}

// Gives the corners in mask the wanted type while keeping the tile's other corners, by switching
// to a tile with exactly that set of corners. If there is none, the map stays as it is.
void ed_tile_set_corners(Terrain *t, int32_t sx, int32_t sz, int32_t type, int32_t mask) {
    int32_t side = tiles_side(t);
    if (!t->tilemap || side <= 0 || t->tile_count <= 0)
        return;
    // A position off the map is looked up at the nearest edge tile, but the write below needs the
    // position to be unclamped, so nothing is stored for it.
    int32_t rx = sx < 0 ? 0 : sx >= side ? side - 1 : sx;
    int32_t rz = sz < 0 ? 0 : sz >= side ? side - 1 : sz;
    int32_t tile = t->tilemap[size_t(rz) * size_t(side) + size_t(rx)];
    // The map can hold a number with no tile behind it, and that would index past the transition
    // table.
    if (tile >= t->tile_count || tile >= TERRAIN_MAX_TILES)
        return;
    int32_t want[4];
    corner_types(t->tile_transition[tile], want);
    int done = 1;
    for (int k = 0; k < 4; k++)
        if (mask & (1 << k) && want[k] != type) {
            want[k] = type;
            done = 0;
        }
    if (done)
        return;
    for (int32_t j = 0; j < t->tile_count && j < TERRAIN_MAX_TILES; j++) {
        int32_t have[4];
        corner_types(t->tile_transition[j], have);
        // Corner types are compared rather than codes, because different codes can mean the same
        // corners: 0x010200 and 0x010300 are both type 1 throughout.
        if (std::memcmp(have, want, sizeof have) != 0)
            continue;
        if (sx == rx && sz == rz && !t->deform_locked) {
            t->tilemap[size_t(sz) * size_t(side) + size_t(sx)] = uint8_t(j);
            t->heights_modified = 1;
        }
        return;
    }
}

// Limits the value while it is still a double, since converting one out of int32_t's range is
// undefined. NaN fails the first test and gives 0.
static int32_t clamp_grid(double v, int32_t hi) {
    if (!(v > 0))
        return 0;
    return v > double(hi) ? hi : int32_t(v);
}

void ed_tile_step(float cx, float cz) {
    EditorState &S = ed_state;
    Terrain *t = S.terrain;
    if (!finite2(cx, cz) || !t->tilemap || t->tile_count <= 0)
        return;
    // Brush radius in world units, from a panel radius in pixels. An extent of 4096 at zoom 1 in a
    // window 1024 high is 2 units per pixel, so 50 becomes 100.
    float R =
        t->extent /
        (std::exp2(float(ed_panel.zoom.value)) * float(S.window_height > 0 ? S.window_height : 1)) *
        float(ed_panel.radius.value);
    int32_t hi = t->grid_size - 2;
    int32_t x0 = clamp_grid(std::floor(double(cx - R) / t->cell_size), hi);
    int32_t x1 = clamp_grid(std::ceil(double(cx + R) / t->cell_size), hi);
    int32_t z0 = clamp_grid(std::floor(double(cz - R) / t->cell_size), hi);
    int32_t z1 = clamp_grid(std::ceil(double(cz + R) / t->cell_size), hi);
    // Runs before the tile number is checked, so a stroke reshades the area even when no valid
    // tile is chosen.
    terrain_reshade_rect(t, x0, z0, x1, z1);
    int32_t T = int32_t(ed_panel.tile.value);
    if (T < 0 || T >= t->tile_count || T >= TERRAIN_MAX_TILES)
        return;
    int32_t side = tiles_side(t);
    // Offset of each neighbour and a mask of the corners it shares with the painted tile. The tile
    // at x - 1, for example, shares its two +x corners, bits 1 and 4, which make 5.
    static const int32_t nb[8][3] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                                     {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};
    for (int32_t Z = z0 | 1; Z <= z1; Z += 2)
        for (int32_t X = x0 | 1; X <= x1; X += 2) {
            // A tile is painted whole when its centre lies inside the brush circle.
            if (dist2(float(X) * t->cell_size, float(Z) * t->cell_size, cx, cz) >= R * R)
                continue;
            int32_t candidates[TERRAIN_MAX_TILES], n = 0;
            for (int32_t j = 0; j < t->tile_count && j < TERRAIN_MAX_TILES; j++)
                if (t->tile_transition[j] == t->tile_transition[T])
                    candidates[n++] = j;
            // Tiles with the same transition code as T are interchangeable, and one is drawn at
            // random. T always matches itself, so n is at least 1, and with no alternative no
            // random number is used.
            int32_t tile = n >= 2 ? candidates[rng_next() % uint32_t(n)] : T;
            int32_t qx = X / 2, qz = Z / 2;
            if (!t->deform_locked && qx < side && qz < side) {
                t->tilemap[size_t(qz) * size_t(side) + size_t(qx)] = uint8_t(tile);
                t->heights_modified = 1;
            }
            for (const auto &o : nb)
                ed_tile_set_corners(t, qx + o[0], qz + o[1], T, o[2]);
        }
}

// ---- decals ----

static int decal_valid(int32_t i) {
    // Must hold before decal() is called with an index from the editor state.
    return i >= 0 && i < ed_state.terrain->decals.count && ed_state.terrain->decals.data;
}

// Pickable under "Hide different": like the reference decal (same texture
// and pixels), none without one.
static int decal_like(const Decal *d, const Decal *ref) {
    return ref && d->texture == ref->texture && d->pixels == ref->pixels;
}

static int decal_pickable(int32_t i, const Decal *ref) {
    if (ed_panel.hide_different.current != 1)
        return 1;
    return decal_like(decal(i), ref);
}

static float decal_spacing(const Decal *s) {
    // The panel value is a multiple of the decal's size, so larger decals stand further apart.
    return float(ed_panel.decal_spacing.value) * s->size;
}

// Places a copy of the selected decal and selects it, so repeated calls form a chain. Unstepped,
// the cursor sets the place; stepped, the copy goes one spacing from the source in the cursor's
// direction.
void ed_decal_add(float cx, float cz, int stepped) {
    EditorState &S = ed_state;
    Terrain *t = S.terrain;
    if (!decal_valid(S.selected_decal) || !finite2(cx, cz))
        return;
    // d becomes the new decal while s keeps the source's values; both are copies, because the
    // append may move the list.
    Decal d = *decal(S.selected_decal);
    const Decal s = d;
    float L = decal_spacing(&s);
    if (stepped && dist2(cx, cz, s.x, s.z) < 1e-12f) {
        // On the decal itself: step along its own heading.
        cx = s.x + s.sin_angle * L;
        cz = s.z + s.cos_angle * L;
    }
    float px = cx, pz = cz;
    if (stepped) {
        // With a spacing of 10 and the cursor at (30, 40) from the source, the copy lands at (6,
        // 8) from it.
        float dx = cx - s.x, dz = cz - s.z, len = std::sqrt(dx * dx + dz * dz);
        px = s.x + dx / len * L;
        pz = s.z + dz / len * L;
    }
    // Back end of the source: half a spacing behind its centre along its heading.
    float bx = s.x - L / 2 * s.sin_angle, bz = s.z - L / 2 * s.cos_angle;
    switch (ed_panel.orientation.current) {
    case 0: // Copy
        break;
    case 1: // Random
        d.angle = random_angle();
        break;
    case 2: // Flow
        // The copy faces back towards the source's centre.
        d.angle = std::atan2(s.x - cx, s.z - cz);
        break;
    case 3: // Flow2
        // Like Flow, but aimed at the source's back end, so that consecutive decals meet end to
        // end.
        d.angle = std::atan2(bx - cx, bz - cz);
        // Stepped, the copy's front end is put on the source's back end. Otherwise the copy's back
        // end is put at the cursor, half a spacing behind the centre.
        if (stepped) {
            px = bx - L / 2 * std::sin(d.angle);
            pz = bz - L / 2 * std::cos(d.angle);
        } else {
            px += L / 2 * std::sin(d.angle);
            pz += L / 2 * std::cos(d.angle);
        }
        break;
    default: { // Uphill
        float n[3];
        terrain_normal_at(t, px, pz, n);
        // The horizontal part of the ground normal gives the heading. When it is shorter than 1/32
        // the ground is too level to give a direction.
        if (n[0] * n[0] + n[2] * n[2] >= 1.0f / 1024)
            d.angle = std::atan2(n[0], n[2]);
        else
            d.angle = random_angle();
        break;
    }
    }
    // Also stops a step of zero length, where a spacing of 0 makes the division above give NaN.
    if (!finite2(px, pz) || !std::isfinite(d.angle))
        return;
    d.x = px;
    d.z = pz;
    // The stored sine and cosine must follow the angle, because the handle position and the
    // stepping read them instead of it.
    d.sin_angle = std::sin(d.angle);
    d.cos_angle = std::cos(d.angle);
    if (!util_grow_append(&t->decals, &d)) {
        S.selected_decal = t->decals.count - 1;
        return;
    }
    // The grid is told the decal's index, so the decal must be in the list first.
    S.selected_decal = t->decals.count - 1;
    terrain_decal_grid_add(t, S.selected_decal);
}

// Tries centres, then handles, and only when neither is hit places a new decal. Drag state 0 then
// lets ed_decal_drag carry on from it as a stroke.
void ed_decal_click(float cx, float cz) {
    EditorState &S = ed_state;
    const Terrain *t = S.terrain;
    const Decal *ref = decal_valid(S.selected_decal) ? decal(S.selected_decal) : nullptr;
    float m = ed_pick_scale(), r2 = ed_pick_radius() * ed_pick_radius();
    for (int32_t i = 0; i < t->decals.count; i++)
        if (decal_pickable(i, ref) && dist2(cx, cz, decal(i)->x, decal(i)->z) < r2) {
            S.selected_decal = i;
            S.drag_state = 1;
            return;
        }
    for (int32_t i = 0; i < t->decals.count; i++) {
        const Decal *d = decal(i);
        // A decal's handle lies four pick scales behind it, as for statues.
        if (decal_pickable(i, ref) &&
            dist2(cx, cz, d->x - 4 * m * d->sin_angle, d->z - 4 * m * d->cos_angle) < r2) {
            S.selected_decal = i;
            S.drag_state = 2;
            return;
        }
    }
    S.drag_state = 0;
    ed_decal_add(cx, cz, 0);
}

// State 1 moves the decal, state 2 turns it, and any other state continues a stroke of copies.
void ed_decal_drag(float cx, float cz) {
    EditorState &S = ed_state;
    Terrain *t = S.terrain;
    int32_t i = S.selected_decal;
    if (!decal_valid(i) || !finite2(cx, cz))
        return;
    Decal *d = decal(i);
    if (S.drag_state == 1) {
        if (std::fabs(d->x - cx) < 0.001f && std::fabs(d->z - cz) < 0.001f)
            return;
        // Taken out of the grid while it still has its old position, and added again with the new
        // one.
        terrain_decal_grid_remove(t, i);
        d->x = cx;
        d->z = cz;
        terrain_decal_grid_add(t, i);
    } else if (S.drag_state == 2) {
        float dx = d->x - cx, dz = d->z - cz;
        if (dx == 0 && dz == 0)
            return;
        float a = std::atan2(dx, dz);
        if (std::fabs(d->angle - a) < 0.001f)
            return;
        terrain_decal_grid_remove(t, i);
        d->angle = a;
        d->sin_angle = std::sin(a);
        d->cos_angle = std::cos(a);
        terrain_decal_grid_add(t, i);
    } else {
        // The selected decal is the last one placed, so the stroke adds another once the cursor is
        // more than one spacing away from it.
        float L = decal_spacing(d);
        float dd = std::sqrt(dist2(cx, cz, d->x, d->z));
        // Flow2 also measures from the back end and uses the shorter distance, so the cursor must
        // be clear of both the centre and that end.
        if (ed_panel.orientation.current == 3) {
            float b =
                std::sqrt(dist2(cx, cz, d->x - L / 2 * d->sin_angle, d->z - L / 2 * d->cos_angle));
            dd = b < dd ? b : dd;
        }
        if (dd > L)
            ed_decal_add(cx, cz, 0);
    }
}

// Removes every decal within the radius that "Hide different" leaves pickable, and keeps the
// selection on the same decal when that one survives.
void ed_decal_delete(float cx, float cz, float radius) {
    EditorState &S = ed_state;
    Terrain *t = S.terrain;
    if (!t->decals.data)
        return;
    int had = decal_valid(S.selected_decal);
    // A copy, because the selected decal may itself be removed while later ones are still compared
    // with it.
    Decal ref = had ? *decal(S.selected_decal) : Decal{};
    const Decal *refp = had ? &ref : nullptr;
    int removed_selection = 0;
    float r2 = radius * radius;
    for (int32_t i = 0; i < t->decals.count;) {
        if (!decal_pickable(i, refp) || !(dist2(cx, cz, decal(i)->x, decal(i)->z) < r2)) {
            i++;
            continue;
        }
        terrain_decal_grid_remove(t, i);
        // i isn't advanced after a removal, since the next decal now has this index.
        util_grow_remove(&t->decals, i);
        if (S.selected_decal == i) {
            S.selected_decal = -1;
            removed_selection = 1;
        } else if (S.selected_decal > i) {
            // Decals after the removed one moved down by one, and the selection follows.
            S.selected_decal--;
        }
    }
    // The selection falls to the last remaining decal like the removed one, so the next copy looks
    // the same. Failing that it is the last decal, or 0 when the list is empty, which decal_valid
    // refuses.
    if (removed_selection) {
        S.selected_decal = t->decals.count > 0 ? t->decals.count - 1 : 0;
        for (int32_t i = t->decals.count - 1; i >= 0; i--)
            if (decal_like(decal(i), &ref)) {
                S.selected_decal = i;
                break;
            }
    }
    // Removals shift the indices of later decals, so the grid is built again from the final list.
    terrain_decal_grid_rebuild(t);
}

// ---- keys ----

int ed_object_key(int32_t code) {
    EditorState &S = ed_state;
    float c[2];
    // Keys act at the mouse position, so it is converted to world coordinates once for all modes.
    ed_screen_to_world(float(S.mouse[0]), float(S.mouse[1]), c);
    switch (S.mode) {
    case ED_BILLBOARDS:
        if (code == 127 || code == 'x') {
            ed_billboard_delete(c[0], c[1]);
            return 1;
        }
        break;
    case ED_STATUES:
        if (code == 127 || code == 'x') {
            ed_statue_delete(c[0], c[1]);
            return 1;
        }
        if (code == 'd') {
            ed_statue_duplicate(c[0], c[1]);
            return 1;
        }
        if (code == 'i') {
            ed_statue_interpolate();
            return 1;
        }
        break;
    case ED_DECALS:
        if (code == 127 || code == 'x' || code == 'X') {
            // Capital X deletes within a fixed wide radius; the other two keys use the pick
            // radius, which depends on the zoom.
            ed_decal_delete(c[0], c[1], code == 'X' ? ED_DECAL_WIDE_DELETE : ed_pick_radius());
            return 1;
        }
        if (code == 'd') {
            // Stepped, so repeated presses lay a row of evenly spaced decals towards the cursor.
            ed_decal_add(c[0], c[1], 1);
            return 1;
        }
        break;
    default:
        break;
    }
    return code == 'i'; // "i" does nothing outside Statues but is taken
}
