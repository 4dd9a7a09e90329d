// Track editor view: the terrain seen from above in grey by height, the
// selected gradient, the brush circle and the side panel with its status
// line. Lays out the panel rectangles the editor's hit tests read. GL only
// in ed_draw; the layout runs without a context.
#include "editor/ed.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "assets/font.h"
#include "assets/glext.h"
#include "track/terrain.h"

constexpr int32_t PANEL_ROWS = 40; // rows of the panel over the window height
constexpr float PANEL_WIDTH_ROWS = 10.0f;

static int32_t row_height() {
    int32_t h = ed_state.window_height / PANEL_ROWS;
    return h < 12 ? 12 : h;
}

static int32_t panel_x0() {
    int32_t w = int32_t(float(row_height()) * PANEL_WIDTH_ROWS);
    int32_t x = ed_state.window_width - w;
    return x < 0 ? 0 : x;
}

static WidgetRect row_rect(int32_t row) {
    int32_t rh = row_height();
    return {panel_x0(), row * rh, ed_state.window_width, (row + 1) * rh - 1};
}

void ed_layout_panel() {
    EdPanel &P = ed_panel;
    EdMode mode = ed_state.mode;
    constexpr WidgetRect hidden = {-1, -1, -1, -1};
    int32_t row = 0;
    for (auto &b : P.modes)
        b.rect = row_rect(row++);
    WidgetButton *buttons[] = {&P.save,    &P.new_gradient, &P.copy_gradient, &P.set_from_terrain,
                               &P.flatten, &P.set_switch,   &P.clear_switch};
    for (WidgetButton *b : buttons)
        b->rect = hidden;
    WidgetSlider *sliders[] = {&P.zoom,   &P.strength,    &P.focus, &P.radius,       &P.spacing,
                               &P.height, &P.granularity, &P.tile,  &P.decal_spacing};
    for (WidgetSlider *s : sliders)
        s->rect = hidden;
    WidgetOption *options[] = {&P.submode, &P.segment_type, &P.orientation, &P.hide_different};
    for (WidgetOption *o : options)
        o->rect = hidden;
    row++;
    P.save.rect = row_rect(row++);
    P.zoom.rect = row_rect(row++);
    if (mode <= ED_RADIAL_ADD) {
        P.submode.rect = row_rect(row++);
        P.strength.rect = row_rect(row++);
        P.focus.rect = row_rect(row++);
        P.radius.rect = row_rect(row++);
    }
    if (mode >= ED_LINEAR_PAINT && mode <= ED_GRADIENT_EDIT) {
        P.new_gradient.rect = row_rect(row++);
        P.copy_gradient.rect = row_rect(row++);
        P.set_from_terrain.rect = row_rect(row++);
        P.flatten.rect = row_rect(row++);
        if (mode == ED_GRADIENT_EDIT) {
            P.segment_type.rect = row_rect(row++);
            P.granularity.rect = row_rect(row++);
        }
    }
    for (WidgetSlider *s : sliders) {
        s->bar_x0 = s->rect.x0 + (s->rect.x1 - s->rect.x0) / 2;
        s->bar_x1 = s->rect.x1 - 4;
    }
    P.dummy.rect = {panel_x0(), 0, ed_state.window_width, ed_state.window_height};
}

static void text_at(float x, float y, float size, float r, float g, float b, const char *text) {
    glPushMatrix();
    glTranslatef(x, y + size, 0);
    glScalef(size, -size, 1);
    font_draw(r, g, b, 1, text);
    glPopMatrix();
}

static void quad(const WidgetRect &q, float r, float g, float b, float a) {
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex2i(q.x0, q.y0);
    glVertex2i(q.x1, q.y0);
    glVertex2i(q.x1, q.y1);
    glVertex2i(q.x0, q.y1);
    glEnd();
}

static void draw_terrain() {
    const EditorState &S = ed_state;
    const Terrain *t = S.terrain;
    float range = t->max_height - t->min_height;
    range = range > 0 ? range : 1;
    float ppw = float(S.window_height) * std::exp2(float(ed_panel.zoom.value)) / t->extent;
    int32_t U = t->grid_size;
    float sx0 = float(S.window_width / 2) - S.view_centre[0] * ppw;
    float sy0 = float(S.window_height / 2) - S.view_centre[1] * ppw;
    // The field as one texture of a texel per sample, grey by height and
    // lit by the shading.
    static uint32_t texture;
    static std::vector<uint8_t> texels;
    texels.resize(size_t(U) * U * 3);
    for (int64_t k = 0; k < int64_t(U) * U; k++) {
        float g = (t->heights[k] - t->min_height) / range;
        const uint8_t *sh = t->shading ? &t->shading[k * 3] : nullptr;
        float l = sh ? float(sh[0] + sh[1] + sh[2]) / (3 * 191.0f) : 1.0f;
        float c = (0.2f + 0.8f * g) * (0.5f + 0.5f * l) * 255.0f;
        uint8_t v = uint8_t(c < 0 ? 0 : c > 255 ? 255 : c);
        texels[size_t(k) * 3] = texels[size_t(k) * 3 + 1] = texels[size_t(k) * 3 + 2] = v;
    }
    if (!texture)
        glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, U, U, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glEnable(GL_TEXTURE_2D);
    // Texel centres sit on the samples.
    float half = 0.5f * t->cell_size * ppw, e = t->extent * ppw;
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(sx0 - half, sy0 - half);
    glTexCoord2f(1, 0);
    glVertex2f(sx0 + e + half, sy0 - half);
    glTexCoord2f(1, 1);
    glVertex2f(sx0 + e + half, sy0 + e + half);
    glTexCoord2f(0, 1);
    glVertex2f(sx0 - half, sy0 + e + half);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    Gradient *gr = ed_selected_gradient();
    if (gr) {
        glColor3f(1, 0.8f, 0.2f);
        glBegin(GL_LINES);
        glVertex2f(sx0 + gr->x0 * ppw, sy0 + gr->z0 * ppw);
        glVertex2f(sx0 + gr->x1 * ppw, sy0 + gr->z1 * ppw);
        glEnd();
    }
    if (S.focus < 0) {
        float rr = float(ed_panel.radius.value);
        glColor3f(1, 0.3f, 0.3f);
        glBegin(GL_LINE_LOOP);
        for (int k = 0; k < 48; k++)
            glVertex2f(float(S.mouse[0]) + rr * std::cos(float(k) * 0.1309f),
                       float(S.mouse[1]) + rr * std::sin(float(k) * 0.1309f));
        glEnd();
    }
}

static void draw_panel() {
    const EditorState &S = ed_state;
    EdPanel &P = ed_panel;
    float size = float(row_height()) * 0.8f;
    quad(P.dummy.rect, 0.1f, 0.1f, 0.15f, 0.85f);
    auto box = [&](const WidgetRect &r, int index, int selected) {
        int focused = S.focus == index;
        quad(r,
             focused    ? 0.9f
             : selected ? 0.3f
                        : 0.25f,
             focused    ? 0.9f
             : selected ? 0.5f
                        : 0.25f,
             focused ? 0.9f : 0.3f, 0.9f);
        return focused ? 0.0f : 0.9f;
    };
    for (int i = 0; i < ED_MODE_COUNT; i++) {
        const WidgetRect &r = P.modes[i].rect;
        if (r.x0 < 0)
            continue;
        float c = box(r, i, S.mode == i);
        text_at(float(r.x0 + 4), float(r.y0), size, c, c, c, P.modes[i].label);
    }
    const WidgetButton *buttons[] = {&P.save, &P.new_gradient, &P.copy_gradient,
                                     &P.set_from_terrain, &P.flatten};
    const int button_index[] = {ED_W_SAVE, ED_W_NEW_GRADIENT, ED_W_COPY_GRADIENT,
                                ED_W_SET_FROM_TERRAIN, ED_W_FLATTEN};
    for (int k = 0; k < 5; k++) {
        const WidgetRect &r = buttons[k]->rect;
        if (r.x0 < 0)
            continue;
        float c = box(r, button_index[k], 0);
        text_at(float(r.x0 + 4), float(r.y0), size, c, c, c, buttons[k]->label);
    }
    char text[64];
    const WidgetSlider *sliders[] = {&P.zoom, &P.strength, &P.focus, &P.radius, &P.granularity};
    const int slider_index[] = {ED_W_ZOOM, ED_W_STRENGTH, ED_W_FOCUS, ED_W_RADIUS,
                                ED_W_GRANULARITY};
    for (int k = 0; k < 5; k++) {
        const WidgetRect &r = sliders[k]->rect;
        if (r.x0 < 0)
            continue;
        float c = box(r, slider_index[k], 0);
        std::snprintf(text, sizeof text, "%s %g", sliders[k]->label, sliders[k]->value);
        text_at(float(r.x0 + 4), float(r.y0), size, c, c, c, text);
    }
    const WidgetOption *options[] = {&P.submode, &P.segment_type};
    const int option_index[] = {ED_W_SUBMODE, ED_W_SEGMENT_TYPE};
    for (int k = 0; k < 2; k++) {
        const WidgetRect &r = options[k]->rect;
        if (r.x0 < 0)
            continue;
        float c = box(r, option_index[k], 0);
        std::snprintf(text, sizeof text, "%s: %s", options[k]->label,
                      options[k]->names[options[k]->current]);
        text_at(float(r.x0 + 4), float(r.y0), size, c, c, c, text);
    }
    const char *status = S.status ? S.status : "";
    text_at(float(panel_x0() + 4), float(S.window_height - row_height() - 4), size, 1, 1, 0.5f,
            status);
}

void ed_draw() {
    const EditorState &S = ed_state;
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!S.active || !S.terrain || !S.terrain->heights)
        return;
    ed_layout_panel();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, S.window_width, S.window_height, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    draw_terrain();
    draw_panel();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}
