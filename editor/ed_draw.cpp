// Track editor screen: the terrain seen from above with the overlays of the
// current mode (brush circles, Snap block, gradients and the profile graph,
// gates, billboard, statue and decal pins), and the side panel at the left
// edge drawn with the widget toolkit, with its read-outs and status line.
#include "editor/ed.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "assets/font.h"
#include "assets/glext.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr float PI = 3.14159265358979f;
constexpr int32_t RING_STEPS = 64;
constexpr float GATE_NUMBER_HEIGHT = 25.0f; // feet
constexpr float DECAL_PIN_REACH = 100.0f;   // feet around the cursor
constexpr int32_t FADE_STEPS = 8;           // strips of the panel's fading edge

// World to window pixels for the frame being drawn.
struct View {
    float ppw;    // pixels per world foot
    float ox, oz; // pixel of world (0, 0)
    float M;      // pin unit, feet
};

View view_now() {
    const EditorState &S = ed_state;
    const Terrain *t = S.terrain;
    View v;
    // The inverse of the feet per pixel in ed_brush_step: a window 1024 high at zoom 2 with extent
    // 8192 gives 0.5. At zoom 0 the extent fills the window height.
    v.ppw = float(S.window_height) * std::exp2(float(ed_panel.zoom.value)) / t->extent;
    v.ox = float(S.window_width / 2) - S.view_centre[0] * v.ppw;
    v.oz = float(S.window_height / 2) - S.view_centre[1] * v.ppw;
    v.M = ed_pin_unit();
    return v;
}

void vertex(const View &v, float x, float z) {
    // World z grows down the screen, because ed_draw sets up the projection with y = 0 at the top.
    glVertex2f(v.ox + x * v.ppw, v.oz + z * v.ppw);
}

void colour(float g, float a) {
    glColor4f(g, g, g, a);
}

// A flat ring of mean radius r and width w around (x, z), in world feet.
void ring(const View &v, float x, float z, float r, float w) {
    glBegin(GL_QUAD_STRIP);
    // The last step repeats the first pair of vertices, which closes the strip; circle stops one
    // earlier since a line loop closes itself.
    for (int32_t k = 0; k <= RING_STEPS; k++) {
        float a = float(k) * 2 * PI / RING_STEPS, c = std::cos(a), s = std::sin(a);
        vertex(v, x + (r - w / 2) * c, z + (r - w / 2) * s);
        vertex(v, x + (r + w / 2) * c, z + (r + w / 2) * s);
    }
    glEnd();
}

void circle(const View &v, float x, float z, float r) {
    glBegin(GL_LINE_LOOP);
    for (int32_t k = 0; k < RING_STEPS; k++) {
        float a = float(k) * 2 * PI / RING_STEPS;
        vertex(v, x + r * std::cos(a), z + r * std::sin(a));
    }
    glEnd();
}

// The two rings of a pin at (x, z): outer and inner colour by selection.
void pin_rings(const View &v, float x, float z, int selected) {
    // The wider ring goes first and the narrower one covers its middle, leaving an outline. With M
    // = 8 the widths are 3 and 2 feet, so half a foot shows on either side.
    colour(selected ? 0.0f : 0.5f, 1);
    ring(v, x, z, v.M / 2, 0.375f * v.M);
    colour(selected ? 1.0f : 0.0f, 1);
    ring(v, x, z, v.M / 2, 0.25f * v.M);
}

// A thick segment of width w from a to b (world feet).
void bar(const View &v, float ax, float az, float bx, float bz, float w) {
    float dx = bx - ax, dz = bz - az, l = std::sqrt(dx * dx + dz * dz);
    // A segment of no length has no normal, and the division below would give NaN.
    if (!(l > 0))
        return;
    float nx = -dz / l * w / 2, nz = dx / l * w / 2;
    glBegin(GL_QUADS);
    vertex(v, ax + nx, az + nz);
    vertex(v, bx + nx, bz + nz);
    vertex(v, bx - nx, bz - nz);
    vertex(v, ax - nx, az - nz);
    glEnd();
}

// A pin of rings radius r, its handle ring d behind it (local -z), the bar
// joining them and an arrowhead at the far ring; all scaled by M, placed at
// (x, z) and turned by angle (radians about y).
void pin(const View &v, float x, float z, float angle, float r, float d, float w) {
    float c = std::cos(angle), s = std::sin(angle), M = v.M;
    // Turns and scales a local point. Local +z maps to (sin, cos), so angle 0 puts the handle at z
    // - d * M and a quarter turn puts it at x - d * M.
    auto at = [&](float lx, float lz, float *wx, float *wz) {
        *wx = x + (lx * c + lz * s) * M;
        *wz = z + (-lx * s + lz * c) * M;
    };
    float hx, hz, ax, az, bx, bz, tx, tz;
    at(0, -d, &hx, &hz);
    ring(v, x, z, r * M, w * M);
    ring(v, hx, hz, r * M, w * M);
    at(0, -r, &ax, &az);
    at(0, r - d, &bx, &bz);
    bar(v, ax, az, bx, bz, w * M);
    at(0, r - d, &tx, &tz);
    for (float side : {-1.0f, 1.0f}) {
        // The two strokes start where the bar meets the handle ring and spread back towards the
        // pin: with r = 0.5 and d = 4 they end at (-1, -2.5) and (1, -2.5).
        at(side * d / 4, r - 0.75f * d, &bx, &bz);
        bar(v, tx, tz, bx, bz, w * M);
    }
}

void object_pin(const View &v, float x, float z, float angle, int selected) {
    colour(selected ? 0.0f : 0.5f, 1);
    pin(v, x, z, angle, 0.5f, 4, 0.375f);
    colour(selected ? 1.0f : 0.0f, 1);
    pin(v, x, z, angle, 0.5f, 4, 0.25f);
}

void text_pixels(float x, float y, float size, const char *text) {
    glPushMatrix();
    glTranslatef(x, y + size / 2, 0);
    // The projection has y downwards, so the negative scale turns the glyphs upright; font y 0
    // lands at y + size / 2 and 1 at y - size / 2.
    glScalef(size, -size, 1);
    font_draw(1, 1, 1, 1, text);
    glPopMatrix();
    // Sets the state that the flat overlays rely on, whatever font_draw left behind.
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

} // namespace

float ed_pin_unit() {
    const Terrain *t = ed_state.terrain;
    // One hundredth of the visible height in feet, so pins keep their size on screen: extent 8192
    // at zoom 2 gives 20.48. Zoomed in far enough, the floor of 1 foot makes them grow instead.
    float m = 0.01f * (t ? t->extent : 0.0f) / std::exp2(float(ed_panel.zoom.value));
    return m > 1 ? m : 1;
}

static void draw_terrain(const View &v) {
    const Terrain *t = ed_state.terrain;
    float range = t->max_height - t->min_height;
    range = range > 0 ? range : 1;
    int32_t U = t->grid_size;
    // The field as one texture of a texel per sample, grey by height and
    // lit by the shading.
    static uint32_t texture;
    static std::vector<uint8_t> texels;
    texels.resize(size_t(U) * U * 3);
    // Rebuilt and uploaded on each draw, so height edits show up without any change flag; the
    // static vector keeps its storage between frames.
    for (int64_t k = 0; k < int64_t(U) * U; k++) {
        float g = (t->heights[k] - t->min_height) / range;
        const uint8_t *sh = t->shading ? &t->shading[k * 3] : nullptr;
        float l = sh ? float(sh[0] + sh[1] + sh[2]) / (3 * 191.0f) : 1.0f;
        // The lowest height without light still gives 0.2 * 0.5 * 255, about 25, so the field
        // stands out from the black background. Half height in full light gives 0.6 * 1 * 255 =
        // 153.
        float c = (0.2f + 0.8f * g) * (0.5f + 0.5f * l) * 255.0f;
        uint8_t b = uint8_t(c < 0 ? 0 : c > 255 ? 255 : c);
        texels[size_t(k) * 3] = texels[size_t(k) * 3 + 1] = texels[size_t(k) * 3 + 2] = b;
    }
    if (!texture)
        glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps, and none are uploaded. Nearest magnification
    // shows single samples as squares when zoomed in.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are packed at U * 3 bytes; the default alignment of 4 would skew the image whenever
    // that is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, U, U, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    // Texel centres sit on the samples.
    float h = 0.5f * t->cell_size, e = t->extent;
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    vertex(v, -h, -h);
    glTexCoord2f(1, 0);
    vertex(v, e + h, -h);
    glTexCoord2f(1, 1);
    vertex(v, e + h, e + h);
    glTexCoord2f(0, 1);
    vertex(v, -h, e + h);
    glEnd();
    // Back to modulate, GL's default, so that later textured drawing takes its colour from
    // glColor.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}

static void brush_circles(const View &v, const float c[2]) {
    const EdPanel &P = ed_panel;
    // The slider counts pixels and vertex multiplies by ppw again, so the circle keeps its pixel
    // size at any zoom while the feet it covers change.
    float p = 1 / v.ppw; // world feet per pixel
    colour(1, 1);
    circle(v, c[0], c[1], float(P.radius.value) * p);
    if (P.focus.value > 0)
        circle(v, c[0], c[1], float(P.radius.value * P.focus.value) * p);
}

static void snap_block(const View &v, const float c[2]) {
    const Terrain *t = ed_state.terrain;
    float want = std::exp2(float(ed_panel.strength.value)), D = t->cell_size;
    // Doubles the cell up to the strength, as ed_snap_step does: cell_size 2 and a strength of 5
    // (32 feet) stop at 32. The count bounds the loop if D cannot reach want.
    for (int k = 0; k < 64 && D < want; k++)
        D *= 2;
    // Floor keeps blocks aligned left of the origin as well: with D = 32, x = 70 gives 64 and x =
    // -5 gives -32.
    float x0 = std::floor(c[0] / D) * D, z0 = std::floor(c[1] / D) * D;
    colour(1, 1);
    glBegin(GL_LINE_LOOP);
    vertex(v, x0, z0);
    vertex(v, x0 + D, z0);
    vertex(v, x0 + D, z0 + D);
    vertex(v, x0, z0 + D);
    glEnd();
}

static void draw_gradient(const View &v, int32_t i) {
    const EditorState &S = ed_state;
    const Gradient *g = static_cast<const Gradient *>(util_grow_at(&S.gradients, i));
    int selected = i == S.selected_gradient;
    // Full opacity is for the selected gradient while placing; elsewhere the gradients stay faint
    // under the other overlays.
    float a = selected && S.mode == ED_PLACEMENT ? 1.0f : 0.25f, M = v.M;
    glColor4f(1, 1, 1, a);
    glBegin(GL_LINES);
    vertex(v, g->x0, g->z0);
    vertex(v, g->x1, g->z1);
    vertex(v, g->x0 - 2 * M, g->z0);
    vertex(v, g->x0 + 2 * M, g->z0);
    vertex(v, g->x0, g->z0 - 2 * M);
    vertex(v, g->x0, g->z0 + 2 * M);
    glEnd();
    for (int end = 0; end < 2; end++) {
        float x = end ? g->x1 : g->x0, z = end ? g->z1 : g->z0;
        glColor4f(0, 0, 0, a);
        ring(v, x, z, M / 2, 0.375f * M);
        glColor4f(1, 1, 1, a);
        ring(v, x, z, M / 2, 0.25f * M);
    }
    if (!selected)
        return;
    // The circle has the gradient's full length as radius, or the selected profile point's
    // distance while the profile is edited; the index is checked since nothing may be selected.
    float dx = g->x1 - g->x0, dz = g->z1 - g->z0, r = std::sqrt(dx * dx + dz * dz);
    if (S.mode == ED_GRADIENT_EDIT && S.selected_point >= 0 && S.selected_point < g->profile.count)
        r = static_cast<const ProfilePoint *>(util_grow_at(&g->profile, S.selected_point))
                ->distance;
    glColor4f(1, 1, 1, 0.25f);
    circle(v, g->x0, g->z0, r);
}

// The selected gradient's profile: distance along +x and height up the
// screen from its start, one foot to one foot.
static void profile_graph(const View &v) {
    const EditorState &S = ed_state;
    const Gradient *g = ed_selected_gradient();
    // The first and last points are read below, so an empty profile must stop here.
    if (!g || g->profile.count < 1)
        return;
    const ProfilePoint *pts = static_cast<const ProfilePoint *>(g->profile.data);
    const uint8_t *seg = static_cast<const uint8_t *>(g->seg_types.data);
    int32_t n = g->profile.count;
    float s0 = pts[0].distance, sN = pts[n - 1].distance;
    // A copy of the view moved to the gradient's start lets the graph use vertex with distance and
    // height as coordinates; heights are negated because y grows downwards.
    View w = v;
    w.ox += g->x0 * v.ppw;
    w.oz += g->z0 * v.ppw;
    glColor4f(1, 1, 1, 0.25f);
    glBegin(GL_QUADS);
    vertex(w, s0, 0);
    vertex(w, sN, 0);
    vertex(w, sN, -100);
    vertex(w, s0, -100);
    glEnd();
    for (int pass = 0; pass < 2; pass++) {
        float step = pass ? 2.5f : 10.0f;
        glColor4f(0, 0, 0, pass ? 0.0625f : 0.25f);
        glBegin(GL_LINES);
        for (float h = 0; h <= 100; h += step) {
            vertex(w, s0, -h);
            vertex(w, sN, -h);
        }
        // The span test keeps a very long profile from producing an endless run of lines; the
        // horizontal ones are at most 41 per pass.
        for (float s = s0; s <= sN && sN - s0 < 1e5f; s += step) {
            vertex(w, s, 0);
            vertex(w, s, -100);
        }
        glEnd();
    }
    glColor4f(0, 0, 0, 1);
    glBegin(GL_LINE_LOOP);
    vertex(w, s0, 0);
    for (int32_t i = 0; i < n; i++) {
        vertex(w, pts[i].distance, -pts[i].height);
        // Straight segments need just their end points. Curved ones get a vertex each quarter
        // foot: a length of 2 gives 8 steps, so k runs 1 to 7 with t from 0.125 to 0.875, and the
        // next point ends it. With steps at 0 the segment is drawn straight.
        if (i + 1 < n && seg && seg[i] == ED_SEG_CURVE) {
            float len = pts[i + 1].distance - pts[i].distance;
            int32_t steps = len > 0 && len < 1e5f ? int32_t(len / 0.25f) : 0;
            for (int32_t k = 1; k < steps; k++) {
                float t = float(k) * 0.25f / len;
                vertex(w, pts[i].distance + t * len, -ed_gradient_hermite(i, t));
            }
        }
    }
    vertex(w, sN, 0);
    glEnd();
    for (int32_t i = 0; i < n; i++)
        pin_rings(w, pts[i].distance, -pts[i].height, i == S.selected_point);
}

static void gate_overlay(const View &v) {
    const EditorState &S = ed_state;
    for (int32_t i = 0; i < timing_gate_count; i++) {
        const TimingGate &g = timing_gate_list[i];
        // The angle is measured from +z towards +x, matching the sin and cos order used for the
        // arc.
        float a = std::atan2(g.direction[0], g.direction[2]);
        float cx = g.centre[0], cz = g.centre[2], r = g.radius;
        colour(i == S.selected_gate ? 1.0f : 0.0f, 1);
        glBegin(GL_LINE_LOOP);
        vertex(v, cx, cz);
        // Half a disc facing the gate's direction: starting at the centre, the arc runs from a -
        // PI / 2 to a + PI / 2, and the loop closes it along the flat side.
        for (int32_t k = 0; k <= RING_STEPS / 2; k++) {
            float b = a - PI / 2 + float(k) * PI / (RING_STEPS / 2);
            vertex(v, cx + r * std::sin(b), cz + r * std::cos(b));
        }
        glEnd();
        float dx = g.direction[0], dz = g.direction[2], l = std::sqrt(dx * dx + dz * dz);
        pin_rings(v, cx, cz, i == S.selected_gate);
        // The second pin sits on the arc, straight ahead. A direction with no horizontal part has
        // no such point.
        if (l > 0)
            pin_rings(v, cx + dx / l * r, cz + dz / l * r, i == S.selected_gate);
    }
    char text[16];
    // A second pass, so that no gate's outline covers another's number.
    for (int32_t i = 0; i < timing_gate_count; i++) {
        const TimingGate &g = timing_gate_list[i];
        std::snprintf(text, sizeof text, "%d", i);
        text_pixels(v.ox + g.centre[0] * v.ppw, v.oz + g.centre[2] * v.ppw,
                    GATE_NUMBER_HEIGHT * v.ppw, text);
    }
}

static void billboard_pin(const View &v, const Billboard &b, float ca, float cb) {
    colour(ca, 1);
    circle(v, b.x, b.z, b.aspect * b.size / 2);
    colour(cb, 1);
    ring(v, b.x, b.z, v.M / 2, 0.375f * v.M);
    colour(ca, 1);
    ring(v, b.x, b.z, v.M / 2, 0.25f * v.M);
}

static void billboard_overlay(const View &v) {
    const Billboard *list = static_cast<const Billboard *>(billboard_list.data);
    int32_t first = first_editable_billboard < 0 ? 0 : first_editable_billboard;
    for (int32_t i = first; i < billboard_list.count; i++)
        billboard_pin(v, list[i], 0, 0.5f);
    // Drawn again after the others in different tones, so that neighbouring pins cannot hide the
    // selected one.
    int32_t s = ed_state.selected_billboard;
    if (s >= 0 && s < billboard_list.count)
        billboard_pin(v, list[s], 1, 0);
}

static void statue_overlay(const View &v) {
    const Statue *list = static_cast<const Statue *>(statue_list.data);
    // Statue angles are in degrees and object_pin wants radians; decal angles are passed on
    // unconverted, so they must already be radians.
    for (int32_t i = 0; i < statue_list.count; i++)
        object_pin(v, list[i].x, list[i].z, list[i].angle * PI / 180,
                   i == ed_state.selected_statue);
}

static void decal_overlay(const View &v, const float c[2]) {
    Terrain *t = ed_state.terrain;
    if (!t->decals.data || t->decals.count == 0)
        return;
    const Decal *d = static_cast<const Decal *>(t->decals.data);
    // The query takes a box, so the distance test in the loop trims it to a disc: an offset of
    // (80, 80) is inside the box but 12800 > 10000 drops it.
    const GrowArray *hits = terrain_decal_query(t, c[0] - DECAL_PIN_REACH, c[1] - DECAL_PIN_REACH,
                                                c[0] + DECAL_PIN_REACH, c[1] + DECAL_PIN_REACH);
    int32_t sel = ed_state.selected_decal;
    // The range check on sel is part of hide, which makes d[sel] valid wherever hide is set.
    int hide = ed_panel.hide_different.current == 1 && sel >= 0 && sel < t->decals.count;
    const int32_t *idx = static_cast<const int32_t *>(hits->data);
    for (int32_t k = 0; k < hits->count; k++) {
        int32_t i = idx[k];
        if (i < 0 || i >= t->decals.count)
            continue;
        float dx = d[i].x - c[0], dz = d[i].z - c[1];
        if (dx * dx + dz * dz > DECAL_PIN_REACH * DECAL_PIN_REACH)
            continue;
        if (hide && d[i].name != d[sel].name)
            continue;
        object_pin(v, d[i].x, d[i].z, d[i].angle, i == sel);
    }
}

static void mode_overlay(const View &v) {
    const EditorState &S = ed_state;
    float c[2];
    ed_screen_to_world(float(S.mouse[0]), float(S.mouse[1]), c);
    EdMode m = S.mode;
    // The comparisons here depend on the order of the EdMode values; a mode inserted among them
    // changes which overlays are drawn for it.
    if (m <= ED_SMUDGE || m == ED_TILEMAP)
        brush_circles(v, c);
    else if (m == ED_SNAP)
        snap_block(v, c);
    if (m >= ED_LINEAR_PAINT && m <= ED_GRADIENT_EDIT)
        for (int32_t i = 0; i < S.gradients.count; i++)
            draw_gradient(v, i);
    if (m >= ED_LINEAR_PAINT && m <= ED_RADIAL_ADD)
        brush_circles(v, c);
    if (m == ED_GRADIENT_EDIT)
        profile_graph(v);
    if (m == ED_TIMING_GATE)
        gate_overlay(v);
    if (m == ED_BILLBOARDS)
        billboard_overlay(v);
    if (m == ED_STATUES)
        statue_overlay(v);
    if (m == ED_DECALS)
        decal_overlay(v, c);
}

// ---- the panel ----

namespace {

constexpr int32_t PANEL_UNITS = 64;   // panel units over the window height
constexpr float PANEL_ROW = 1.5f;     // units between two rows
constexpr float PANEL_WIDGET = 20.0f; // widget width
constexpr float PANEL_SPLIT = 0.5f;   // label share of options and sliders
constexpr float PANEL_BACK = 21.0f;   // width of the dark panel quad
constexpr float PANEL_FADE = 0.25f;   // its fading edge
constexpr float PANEL_PEN_X = 0.5f;

// One walk over the panel rows: lays out (draw 0) or draws (draw 1).
struct Walk {
    // Both passes run the same rows, so the rectangles laid out match what is drawn.
    int draw;
    WidgetVec2 pen;   // from the top-left corner, y negative downwards
    WidgetVec2 scale; // pixels per unit
};

// When drawing, widget_pen_move also shifts the drawing origin, on which text_row relies as it
// passes no position; the layout pass just counts down the pen.
void next_row(Walk &w) {
    if (w.draw)
        widget_pen_move(&w.pen, 0, -PANEL_ROW);
    else
        w.pen.y -= PANEL_ROW;
}

int focused(int32_t index) {
    return ed_state.focus == index;
}

void button(Walk &w, WidgetButton *b, int32_t index, int lit) {
    if (w.draw)
        widget_button(b, focused(index) || lit, w.pen, w.scale, PANEL_WIDGET, 0);
    else
        b->rect = widget_rect_at(w.pen, w.scale, PANEL_WIDGET);
    next_row(w);
}

void option(Walk &w, WidgetOption *o, int32_t index) {
    if (w.draw)
        widget_option(o, focused(index), w.pen, w.scale, PANEL_WIDGET, 0, PANEL_SPLIT);
    else
        o->rect = widget_rect_at(w.pen, w.scale, PANEL_WIDGET);
    next_row(w);
}

void slider(Walk &w, WidgetSlider *s, int32_t index) {
    if (w.draw) {
        widget_slider(s, focused(index), w.pen, w.scale, PANEL_WIDGET, 0, PANEL_SPLIT);
    } else {
        s->rect = widget_rect_at(w.pen, w.scale, PANEL_WIDGET);
        float X = PANEL_WIDGET * PANEL_SPLIT + WIDGET_BORDER;
        s->bar_x0 = int32_t((w.pen.x + X) * w.scale.x);
        s->bar_x1 = int32_t((w.pen.x + PANEL_WIDGET) * w.scale.x);
    }
    next_row(w);
}

void text_row(Walk &w, const char *text) {
    // Text has no rectangle, but the layout pass must still step over it or all rows beneath would
    // be off by one.
    if (w.draw)
        widget_text(WIDGET_LABEL.text, text);
    next_row(w);
}

// Hides every widget that only some modes show; the walk then places the
// ones of the current mode.
void hide_mode_widgets() {
    EdPanel &P = ed_panel;
    // A widget shown in some modes must be listed here, or its rectangle from the last mode that
    // showed it stays in place.
    WidgetRect *rects[] = {&P.spacing.rect,          &P.height.rect,        &P.new_gradient.rect,
                           &P.copy_gradient.rect,    &P.segment_type.rect,  &P.granularity.rect,
                           &P.set_from_terrain.rect, &P.flatten.rect,       &P.set_switch.rect,
                           &P.clear_switch.rect,     &P.tile.rect,          &P.decal_spacing.rect,
                           &P.orientation.rect,      &P.hide_different.rect};
    for (WidgetRect *r : rects)
        widget_rect_hide(r);
}

void profile_readouts(Walk &w, char *text, size_t size) {
    const EditorState &S = ed_state;
    const Gradient *g = ed_selected_gradient();
    if (!g || S.selected_point < 0 || S.selected_point >= g->profile.count)
        return;
    const ProfilePoint *pts = static_cast<const ProfilePoint *>(g->profile.data);
    const uint8_t *seg = static_cast<const uint8_t *>(g->seg_types.data);
    int32_t i = S.selected_point, n = g->profile.count;
    float slope = 0;
    // A curved point reports its own tangent. Otherwise the slope is that of the segment after the
    // point, or before it for the last one: distances 10 and 30 with heights 2 and 7 give 0.25. A
    // lone point has slope 0.
    if (seg && seg[i] == ED_SEG_CURVE) {
        slope = ed_gradient_tangent(i);
    } else if (n >= 2) {
        int32_t a = i < n - 1 ? i : n - 2;
        float ds = pts[a + 1].distance - pts[a].distance;
        slope = ds > 0 ? (pts[a + 1].height - pts[a].height) / ds : 0.0f;
    }
    std::snprintf(text, size, "Slope: %.3f", double(slope));
    text_row(w, text);
    std::snprintf(text, size, "Height: %.2f", double(pts[i].height));
    text_row(w, text);
}

void tile_preview(Walk &w) {
    if (!w.draw) {
        // The same three rows that the drawing pass moves by at its end; the two must stay equal.
        w.pen.y -= 3 * PANEL_ROW;
        return;
    }
    const Terrain *t = ed_state.terrain;
    double v = ed_panel.tile.value;
    int32_t k = v >= 255 ? 255 : v > 0 ? int32_t(v) : 0;
    uint32_t tex = k < TERRAIN_MAX_TILES ? t->tile_texture[k] : 0;
    // 4.5 units under the Tile row (the origin is one row under it).
    float x0 = 0.5f, y0 = PANEL_ROW - 4.5f, x1 = x0 + 4, y1 = y0 + 4;
    // The white square is what shows when the tile has no texture.
    widget_fill_quad(1, 1, 1, 1, x0, y0, x1, y1);
    if (tex)
        ed_draw_tile_quad(tex, x0, y0, x1, y1);
    widget_pen_move(&w.pen, 0, -3 * PANEL_ROW);
}

void walk_panel(int draw) {
    EditorState &S = ed_state;
    EdPanel &P = ed_panel;
    const Terrain *t = S.terrain;
    // The pen's y is negative and so is scale.y, so their product is a pixel count down from the
    // top: 1024 / 64 = 16 pixels per unit puts y = -1 at 16.
    Walk w = {draw, {0, -1}, {float(S.window_height) / PANEL_UNITS, 0}};
    w.scale.y = -w.scale.x;
    if (draw) {
        // The origin is one unit below the window top, so 1 to 1 - PANEL_UNITS covers the full
        // height. The background has to be drawn before the pen moves in by PANEL_PEN_X.
        widget_fill_quad(0, 0, 0, 0.5f, 0, 1, PANEL_BACK, 1 - PANEL_UNITS);
        for (int32_t k = 0; k < FADE_STEPS; k++) {
            float x = PANEL_BACK + PANEL_FADE * float(k) / FADE_STEPS;
            widget_fill_quad(0, 0, 0, 0.5f * (1 - (float(k) + 0.5f) / FADE_STEPS), x, 1,
                             x + PANEL_FADE / FADE_STEPS, 1 - PANEL_UNITS);
        }
        widget_pen_move(&w.pen, PANEL_PEN_X, 0);
    } else {
        w.pen.x += PANEL_PEN_X;
    }
    hide_mode_widgets();
    // The mode buttons take focus indices 0 to ED_MODE_COUNT - 1, so a mode's value is also its
    // widget index.
    for (int32_t i = 0; i < ED_MODE_COUNT; i++)
        button(w, &P.modes[i], i, S.mode == i);
    option(w, &P.submode, ED_W_SUBMODE);
    button(w, &P.save, ED_W_SAVE, 0);
    slider(w, &P.zoom, ED_W_ZOOM);
    slider(w, &P.strength, ED_W_STRENGTH);
    slider(w, &P.focus, ED_W_FOCUS);
    slider(w, &P.radius, ED_W_RADIUS);
    // One buffer serves all formatted rows, so a row has to be passed to text_row before the next
    // is written.
    char text[WIDGET_LOG_TEXT_SIZE];
    // Same conversion as in ed_brush_step, so the read-out shows the radii the brush uses.
    float p = t->extent /
              (std::exp2(float(P.zoom.value)) * float(S.window_height > 0 ? S.window_height : 1));
    std::snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)", P.radius.value * p,
                  P.radius.value * P.focus.value * p);
    text_row(w, text);
    std::snprintf(text, sizeof text, "Actual Strength: %.3f", std::exp2(P.strength.value));
    text_row(w, text);
    switch (S.mode) {
    case ED_BILLBOARDS: {
        slider(w, &P.spacing, ED_W_SPACING);
        slider(w, &P.height, ED_W_HEIGHT);
        const char *name = "[none]";
        int32_t b = S.selected_billboard;
        if (b >= 0 && b < billboard_list.count) {
            const Billboard *bb = static_cast<const Billboard *>(util_grow_at(&billboard_list, b));
            if (bb->name)
                name = bb->name;
        }
        text_row(w, name);
        break;
    }
    case ED_PLACEMENT: {
        button(w, &P.new_gradient, ED_W_NEW_GRADIENT, 0);
        button(w, &P.copy_gradient, ED_W_COPY_GRADIENT, 0);
        if (const Gradient *g = ed_selected_gradient()) {
            float dx = g->x1 - g->x0, dz = g->z1 - g->z0;
            std::snprintf(text, sizeof text, "Length: %.2f", double(std::sqrt(dx * dx + dz * dz)));
            text_row(w, text);
        }
        break;
    }
    case ED_GRADIENT_EDIT:
        option(w, &P.segment_type, ED_W_SEGMENT_TYPE);
        slider(w, &P.granularity, ED_W_GRANULARITY);
        next_row(w);
        button(w, &P.set_from_terrain, ED_W_SET_FROM_TERRAIN, 0);
        button(w, &P.flatten, ED_W_FLATTEN, 0);
        profile_readouts(w, text, sizeof text);
        break;
    case ED_TIMING_GATE:
        text_row(w, ed_gate_switch_text(S.selected_gate));
        button(w, &P.set_switch, ED_W_SET_SWITCH, 0);
        button(w, &P.clear_switch, ED_W_CLEAR_SWITCH, 0);
        break;
    case ED_TILEMAP:
        slider(w, &P.tile, ED_W_TILE);
        tile_preview(w);
        break;
    case ED_DECALS:
        slider(w, &P.decal_spacing, ED_W_DECAL_SPACING);
        option(w, &P.orientation, ED_W_ORIENTATION);
        option(w, &P.hide_different, ED_W_HIDE_DIFFERENT);
        break;
    default:
        break;
    }
    float c[2];
    ed_screen_to_world(float(S.mouse[0]), float(S.mouse[1]), c);
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", double(c[0]),
                  double(terrain_height_at(t, c[0], c[1])), double(c[1]));
    text_row(w, text);
    text_row(w, S.status ? S.status : "");
    // The panel area: hovering its background focuses the dummy widget.
    P.dummy.rect = {0, 0, int32_t(PANEL_BACK * w.scale.x), S.window_height};
}

} // namespace

void ed_draw_tile_quad(uint32_t texture, float x0, float y0, float x1, float y1) {
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(x0, y0, 0);
    glTexCoord2f(1, 0);
    glVertex3f(x1, y0, 0);
    glTexCoord2f(1, 1);
    glVertex3f(x1, y1, 0);
    glTexCoord2f(0, 1);
    glVertex3f(x0, y1, 0);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void ed_layout_panel() {
    if (!ed_state.active || !ed_state.terrain)
        return;
    // Draws nothing; it sets the widget rectangles, which depend on the mode and the window height
    // and so go stale when either changes.
    walk_panel(0);
}

void ed_draw_panel() {
    if (!ed_state.active || !ed_state.terrain)
        return;
    widget_begin_hud(PANEL_UNITS);
    walk_panel(1);
    widget_end();
}

void ed_draw() {
    EditorState &S = ed_state;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The screen is already cleared, so a missing terrain shows black.
    if (!S.active || !S.terrain || !S.terrain->heights)
        return;
    glViewport(0, 0, S.window_width, S.window_height);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Window pixels with y downwards, the space that view_now maps to.
    glOrtho(0, S.window_width, S.window_height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // These states are not put back by this function, unlike the matrices.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    View v = view_now();
    draw_terrain(v);
    mode_overlay(v);
    glPopMatrix();
    // The panel in the view's units at depth 1, as the widget screens expect.
    WidgetVec2 half = widget_view_half();
    glMatrixMode(GL_PROJECTION);
    // Replaces the pixel projection inside the same push; the single pop near the end brings back
    // the caller's.
    glLoadIdentity();
    glOrtho(-half.x, half.x, -half.y, half.y, -1000, 1000);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    ed_draw_panel();
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
}
