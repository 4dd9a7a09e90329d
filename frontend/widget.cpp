// Widget toolkit: the 4:3 and heads-up screens, the framed boxes and the
// widgets drawn on them, and the key and mouse handling of each widget.
// Draws with OpenGL and the text font, or into a caller's draw log; keeps
// the view size and the mouse in one record for the whole run.
#include "frontend/widget.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "assets/font.h"
#include "assets/glext.h"
#include "frontend/main.h"

namespace {

// Longest prefix of a text the cursor measures.
constexpr int32_t MEASURE_SIZE = 512;
// Value the slider's value box is at least as wide as.
constexpr double SLIDER_VALUE_FLOOR = 1000.0;

// One record shared by the whole toolkit. While `log` is set, origin_x and origin_y stand in for
// the OpenGL matrix, so logged coordinates include the pen moves that glTranslatef would otherwise
// apply.
struct WidgetState {
    WidgetDrawLog *log; // NULL: draw with OpenGL
    int32_t window_width;
    int32_t window_height;
    float half_width;
    float half_height;
    int32_t mouse_x;
    int32_t mouse_y;
    // Where the origin lies, in the units of the screen begun (log only).
    int32_t rows;
    float origin_x;
    float origin_y;
};

// The starting half sizes match a 640 by 480 window, so the divisions by half_height work before
// widget_set_view is first called.
WidgetState W = {nullptr, 640, 480, 4.0f / 3.0f, 1.0f, 0, 0, 0, 0.0f, 0.0f};

// A binding of 0 means no key, so a code of 0 matches nothing, even against an unbound entry.
bool is_menu_key(int32_t code, MenuKey key) {
    return menu_keys[key] != 0 && code == menu_keys[key];
}

bool is_activate(int32_t code) {
    return is_menu_key(code, MENU_KEY_ENTER) || is_menu_key(code, MENU_KEY_KEYPAD_ENTER) ||
           code == WIDGET_CODE_SPACE;
}

// Call only while W.log is set. Takes the next slot and zeroes it, so fields a caller leaves alone
// read as 0. When the log is full it counts the item in `dropped` and returns null, which callers
// must check before writing.
WidgetDrawItem *log_item(WidgetDrawKind kind) {
    WidgetDrawLog *log = W.log;
    if (log->count >= log->capacity) {
        log->dropped++;
        return nullptr;
    }
    WidgetDrawItem *item = &log->items[log->count++];
    std::memset(item, 0, sizeof *item);
    item->kind = kind;
    item->rows = W.rows;
    return item;
}

// Corners arrive relative to the current origin and are stored with it added, so boxes from
// different widgets on one screen can be compared directly.
void log_box(WidgetDrawKind kind, WidgetColour c, float x0, float y0, float x1, float y1) {
    WidgetDrawItem *item = log_item(kind);
    if (!item)
        return;
    item->x0 = W.origin_x + x0;
    item->y0 = W.origin_y + y0;
    item->x1 = W.origin_x + x1;
    item->y1 = W.origin_y + y1;
    item->colour = c;
}

// The stored box is one row high and as wide as the whole text, even when snprintf cuts the stored
// copy to fit the item.
void log_text(WidgetColour c, float x, const char *text, int shadow) {
    WidgetDrawItem *item = log_item(WIDGET_DRAW_TEXT);
    if (!item)
        return;
    item->x0 = W.origin_x + x;
    item->y0 = W.origin_y;
    item->x1 = item->x0 + font_text_width(text);
    item->y1 = item->y0 + 1.0f;
    item->colour = c;
    item->shadow = shadow;
    std::snprintf(item->text, sizeof item->text, "%s", text);
}

// Moves the origin without a matrix push; the caller moves it back.
void shift(float dx, float dy) {
    if (W.log) {
        W.origin_x += dx;
        W.origin_y += dy;
    } else {
        glTranslatef(dx, dy, 0.0f);
    }
}

void quad(WidgetColour c, float x0, float y0, float x1, float y1) {
    widget_fill_quad(c.r, c.g, c.b, c.a, x0, y0, x1, y1);
}

// The frame and background of a box w wide: four strips, then the whole box.
void frame_quads(WidgetColour c, float w) {
    const float b = WIDGET_BORDER;
    quad(c, -b, 1.0f, w + b, 1.0f + b);
    quad(c, -b, -b, w + b, 0.0f);
    quad(c, -b, 0.0f, 0.0f, 1.0f);
    quad(c, w, 0.0f, w + b, 1.0f);
    // This covers the strips a second time, which makes the frame denser than the inside. With
    // alpha 0.5 the inside is covered by half and the frame by 1 - 0.5 * 0.5 = 0.75.
    quad(c, -b, -b, w + b, 1.0f + b);
}

// font_draw takes no position, so the matrix is moved by x and back again. The log takes x
// directly and its origin stays put.
void text_at(WidgetColour c, float x, const char *text) {
    if (W.log) {
        log_text(c, x, text, 0);
        return;
    }
    shift(x, 0.0f);
    font_draw(c.r, c.g, c.b, c.a, text);
    shift(-x, 0.0f);
}

int32_t text_length(const WidgetTextField *field) {
    return static_cast<int32_t>(std::strlen(field->text));
}

// The cursor may stand on n, one past the last character, where typing appends. Drawing and key
// handling both call this first, because the text can have become shorter since the last call.
void clamp_cursor(WidgetTextField *field) {
    int32_t n = text_length(field);
    if (field->cursor > n)
        field->cursor = n;
    if (field->cursor < 0)
        field->cursor = 0;
}

// n must not exceed the text's length, since exactly n bytes are copied without looking for the
// end. Prefixes longer than 511 bytes are measured as 511, leaving room for the terminator.
float prefix_width(const char *text, int32_t n) {
    char buf[MEASURE_SIZE];
    if (n >= MEASURE_SIZE)
        n = MEASURE_SIZE - 1;
    std::memcpy(buf, text, static_cast<size_t>(n));
    buf[n] = '\0';
    return font_text_width(buf);
}

} // namespace

// Starts logging into the caller's log, or returns to OpenGL drawing when log is null. The counts
// restart at 0, so items from an earlier recording are overwritten; the log must stay alive until
// another call replaces it.
void widget_record(WidgetDrawLog *log) {
    W.log = log;
    W.rows = 0;
    W.origin_x = 0.0f;
    W.origin_y = 0.0f;
    if (log) {
        log->count = 0;
        log->dropped = 0;
    }
}

// The window size is in pixels and the half sizes are in view units. half_height must not be 0,
// because screen layout divides by it.
void widget_set_view(int32_t window_width, int32_t window_height, float half_width,
                     float half_height) {
    W.window_width = window_width;
    W.window_height = window_height;
    W.half_width = half_width;
    W.half_height = half_height;
}

void widget_set_mouse(int32_t x, int32_t y) {
    W.mouse_x = x;
    W.mouse_y = y;
}

WidgetVec2 widget_view_half() {
    return {W.half_width, W.half_height};
}

// Units are square, so the column count follows from the aspect ratio: 30 rows with half sizes 4/3
// and 1 give 40 columns.
float widget_view_columns(int32_t rows) {
    return static_cast<float>(rows) * W.half_width / W.half_height;
}

// Turns off the tests and lighting of 3D drawing, so overlay parts cover each other in call order.
// The modelview matrix is replaced, not pushed, so a caller that still needs the old one must save
// it.
void widget_begin_overlay() {
    if (W.log)
        return;
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Fits a 4:3 area of `rows` rows into the centre of the view and moves to the given pen. The
// returned pen is measured from the window's top left corner, bars included, so that pen times
// pixel_scale gives window pixels. Each call needs one widget_end.
void widget_begin_screen(int32_t rows, float pen_x, float pen_y, WidgetVec2 *pen,
                         WidgetVec2 *pixel_scale) {
    const float hw = W.half_width;
    const float hh = W.half_height;
    const float r = static_cast<float>(rows);
    float s, tx, ty;
    // Wider than 4:3: the height decides the scale and bars stay at the sides. For 1600 by 900
    // with half sizes 16/9 and 1 and 30 rows, a unit is 30 pixels and pen->x gains 6.67 units, the
    // 200 pixel bar.
    if (hw / hh > 4.0f / 3.0f) {
        s = 2.0f * hh / r;
        tx = -4.0f / 3.0f * hh;
        ty = hh;
        pen->x = pen_x + (hw - 4.0f / 3.0f * hh) / s;
        pen->y = pen_y;
        pixel_scale->x = static_cast<float>(W.window_height) / r;
    } else {
        // Narrower or exactly 4:3: the width decides the scale, and the pen drops by the bar on
        // top. For 900 by 900 with half sizes 1 and 1 and 30 rows, a unit is 22.5 pixels and the
        // bar is 5 rows.
        s = 1.5f * hw / r;
        tx = -hw;
        ty = 0.75f * hw;
        pen->x = pen_x;
        pen->y = pen_y - (hh - 0.75f * hw) / s;
        pixel_scale->x = 0.75f * static_cast<float>(W.window_width) / r;
    }
    // Pens go negative down the screen while mouse rows grow downwards, hence the opposite sign.
    pixel_scale->y = -pixel_scale->x;
    if (W.log) {
        W.rows = rows;
        // The log's origin includes the bars, just as the returned pen does, so logged items and
        // widget rectangles share one system of units.
        W.origin_x = pen->x;
        W.origin_y = pen->y;
        WidgetDrawItem *item = log_item(WIDGET_DRAW_SCREEN);
        if (item) {
            item->x0 = pen->x;
            item->y0 = pen->y;
        }
        return;
    }
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // Depth -1 is the plane widget_view_quad and widget_view_image draw on too, so the same half
    // sizes apply to all of them.
    glTranslatef(tx, ty, -1.0f);
    glScalef(s, s, s);
    glTranslatef(pen_x, pen_y, 0.0f);
}

// Uses the full window width, without 4:3 bars. The origin is the bottom left corner of the top
// row: with half_height 1 and 20 rows, s is 0.1 and that row spans 0.9 to 1.0. Needs a matching
// widget_end.
void widget_begin_hud(int32_t rows) {
    const float s = 2.0f * W.half_height / static_cast<float>(rows);
    if (W.log) {
        W.rows = rows;
        W.origin_x = 0.0f;
        W.origin_y = -1.0f;
        log_item(WIDGET_DRAW_SCREEN);
        return;
    }
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-W.half_width, W.half_height - s, -1.0f);
    glScalef(s, s, s);
}

// Undoes one widget_begin_screen or widget_begin_hud. Without it the pushed matrix stays on
// OpenGL's limited stack, or the log keeps adding the old origin.
void widget_end() {
    if (W.log) {
        W.rows = 0;
        W.origin_x = 0.0f;
        W.origin_y = 0.0f;
        return;
    }
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// Moves the drawing origin and the caller's pen together. Moving only one would leave the
// rectangles computed from the pen away from where the widgets appear.
void widget_pen_move(WidgetVec2 *pen, float dx, float dy) {
    shift(dx, dy);
    pen->x += dx;
    pen->y += dy;
}

// Texturing goes off because a bound texture would otherwise colour the quad. Both texturing and
// blending are off on return, so later drawing must enable what it needs.
void widget_fill_quad(float r, float g, float b, float a, float x0, float y0, float x1, float y1) {
    if (W.log) {
        log_box(WIDGET_DRAW_QUAD, {r, g, b, a}, x0, y0, x1, y1);
        return;
    }
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, 0.0f);
    glVertex3f(x1, y0, 0.0f);
    glVertex3f(x1, y1, 0.0f);
    glVertex3f(x0, y1, 0.0f);
    glEnd();
    glDisable(GL_BLEND);
}

// The box is at least min_width wide and grows with longer text. `align` shares out the spare
// width: 0 is left, 1 is right, and 0.5 puts a text 4 wide in a box 10 wide at x = 3. A null text
// draws an empty box.
void widget_text_box(const char *text, WidgetColour text_colour, WidgetColour box_colour,
                     float min_width, float align) {
    const char *t = text ? text : "";
    float tw = font_text_width(t);
    float w = tw > min_width ? tw : min_width;
    frame_quads(box_colour, w);
    text_at(text_colour, (w - tw) * align, t);
}

// With equal opposite sides, the strict comparisons in widget_rect_hit fail for every mouse
// position, so a hidden widget cannot be clicked.
void widget_rect_hide(WidgetRect *rect) {
    rect->x0 = rect->y0 = rect->x1 = rect->y1 = -1;
}

void widget_text(WidgetColour colour, const char *text) {
    text_at(colour, 0.0f, text);
}

void widget_text_shadow(WidgetColour c, const char *text) {
    if (W.log) {
        log_text(c, 0.0f, text, 1);
        return;
    }
    font_draw_shadow(c.r, c.g, c.b, c.a, text);
}

void widget_text_centred_shadow(WidgetColour c, float x0, float x1, const char *text) {
    if (W.log) {
        // Half of what the text leaves free goes on its left: between 0 and 20, a text 6 wide
        // starts at 7.
        log_text(c, (x0 + x1 - font_text_width(text)) * 0.5f, text, 1);
        return;
    }
    font_draw_centred_shadow(c.r, c.g, c.b, c.a, x0, x1, text);
}

void widget_text_right_shadow(WidgetColour c, float x, const char *text) {
    if (W.log) {
        log_text(c, x - font_text_width(text), text, 1);
        return;
    }
    font_draw_right_shadow(c.r, c.g, c.b, c.a, x, text);
}

// Takes view units, not rows, so the matrix should be the identity that widget_begin_overlay
// loads. The log still adds the current origin, which is 0 outside a begun screen.
void widget_view_quad(WidgetColour c, float x0, float y0, float x1, float y1) {
    if (W.log) {
        log_box(WIDGET_DRAW_QUAD, c, x0, y0, x1, y1);
        return;
    }
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(c.r, c.g, c.b, c.a);
    glBegin(GL_QUADS);
    glVertex3f(x0, y0, -1.0f);
    glVertex3f(x1, y0, -1.0f);
    glVertex3f(x1, y1, -1.0f);
    glVertex3f(x0, y1, -1.0f);
    glEnd();
    glDisable(GL_BLEND);
}

void widget_view_image(uint32_t texture, float x0, float y0, float x1, float y1) {
    if (W.log) {
        log_box(WIDGET_DRAW_IMAGE, {1.0f, 1.0f, 1.0f, 1.0f}, x0, y0, x1, y1);
        return;
    }
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Decal mode keeps the current colour from tinting the texture. It is set back to modulate
    // below, since the mode persists and later textured drawing would lose its colour.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    // Texture row 0 goes to the y1 edge, so with y1 above y0 an image stored top row first appears
    // upright.
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(x0, y0, -1.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(x1, y0, -1.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(x1, y1, -1.0f);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(x0, y1, -1.0f);
    glEnd();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}

// The box reaches from pen.y up to pen.y + 1, and the negative y scale makes that upper edge the
// smaller pixel row. Pen (2, -3), scale (30, -30) and width 10 give x 60 to 360 and y 60 to 90.
WidgetRect widget_rect_at(WidgetVec2 pen, WidgetVec2 pixel_scale, float width) {
    WidgetRect r;
    r.x0 = static_cast<int32_t>(pen.x * pixel_scale.x);
    r.y0 = static_cast<int32_t>((pen.y + 1.0f) * pixel_scale.y);
    r.x1 = static_cast<int32_t>((pen.x + width) * pixel_scale.x);
    r.y1 = static_cast<int32_t>(pen.y * pixel_scale.y);
    return r;
}

// Drawing is what sets the clickable rectangle, so mouse tests refer to where the label was last
// drawn.
void widget_label(WidgetButton *record, WidgetVec2 pen, WidgetVec2 pixel_scale, float width,
                  float align, WidgetColour text_colour, WidgetColour box_colour) {
    record->rect = widget_rect_at(pen, pixel_scale, width);
    widget_text_box(record->label, text_colour, box_colour, width, align);
}

void widget_button(WidgetButton *button, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align) {
    const WidgetPair &p = focused ? WIDGET_FOCUSED : WIDGET_NORMAL;
    widget_label(button, pen, pixel_scale, width, align, p.text, p.box);
}

void widget_toggle_label(WidgetButton *record, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                         float width, float align, int32_t flags) {
    // Focus wins over the row colours; otherwise bit 0 of flags picks the odd or even stripe.
    const WidgetPair &p =
        focused ? WIDGET_FOCUSED : ((flags & 1) ? WIDGET_ROW_ODD : WIDGET_ROW_EVEN);
    widget_label(record, pen, pixel_scale, width, align, p.text, p.box);
}

void widget_option(WidgetOption *option, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align, float split) {
    const float b = WIDGET_BORDER;
    const WidgetPair &p = focused ? WIDGET_FOCUSED : WIDGET_NORMAL;
    option->rect = widget_rect_at(pen, pixel_scale, width);
    // Each box is narrowed by one border, so the label's frame ends at split * width, exactly
    // where the choice's frame begins.
    widget_text_box(option->label, WIDGET_LABEL.text, WIDGET_LABEL.box, split * width - b, align);
    // An index out of range, a missing list or a null name shows as an empty choice.
    const char *choice = "";
    if (option->names && option->current >= 0 && option->current < option->count &&
        option->names[option->current])
        choice = option->names[option->current];
    float x = split * width + b;
    shift(x, 0.0f);
    widget_text_box(choice, p.text, p.box, (1.0f - split) * width - b, align);
    shift(-x, 0.0f);
}

void widget_slider(WidgetSlider *slider, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align, float split) {
    const float b = WIDGET_BORDER;
    const WidgetPair &p = focused ? WIDGET_FOCUSED : WIDGET_NORMAL;
    char text[64];
    // The value box is sized for the maximum, or for 1000.00 if that is larger, so it keeps its
    // width as the value changes and lines up between sliders with smaller maxima.
    double widest = slider->max > SLIDER_VALUE_FLOOR ? slider->max : SLIDER_VALUE_FLOOR;
    std::snprintf(text, sizeof text, "%.2f", widest);
    const float v = font_text_width(text);
    std::snprintf(text, sizeof text, "%.2f", slider->value);
    double f = 0.0;
    // An empty range leaves the bar empty instead of dividing by 0. Otherwise value 30 in the
    // range 20 to 40 fills half, and values outside are cut to an empty or full bar.
    if (slider->max > slider->min)
        f = (slider->value - slider->min) / (slider->max - slider->min);
    f = f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);

    slider->rect = widget_rect_at(pen, pixel_scale, width);
    const float L = split * width;
    // The three borders taken off are the label's right one and the value box's two, so the frames
    // meet without overlapping.
    widget_text_box(slider->label, WIDGET_LABEL.text, WIDGET_LABEL.box, L - v - 3.0f * b, align);
    shift(L - v - b, 0.0f);
    widget_text_box(text, WIDGET_LABEL.text, WIDGET_LABEL.box, v, 1.0f);
    shift(-(L - v - b), 0.0f);

    const float X = L + b;
    // widget_slider_key turns a mouse position into a value with these pixel ends, so it works on
    // the bar as last drawn.
    slider->bar_x0 = static_cast<int32_t>((pen.x + X) * pixel_scale.x);
    slider->bar_x1 = static_cast<int32_t>((pen.x + width) * pixel_scale.x);
    shift(X, 0.0f);
    frame_quads(p.box, width - X);
    quad(p.text, 0.0f, 0.0f, (width - X) * static_cast<float>(f), 1.0f);
    shift(-X, 0.0f);
}

void widget_text_field(WidgetTextField *field, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                       float width, float align, float split) {
    const float b = WIDGET_BORDER;
    const WidgetPair &p = focused ? WIDGET_FOCUSED : WIDGET_NORMAL;
    clamp_cursor(field);
    field->rect = widget_rect_at(pen, pixel_scale, width);
    widget_text_box(field->label, WIDGET_LABEL.text, WIDGET_LABEL.box, split * width - b, align);
    const float x = split * width + b;
    shift(x, 0.0f);
    frame_quads(p.box, (1.0f - split) * width - b);
    // The cursor block is opaque and must come before the text, or it would hide the character it
    // stands on.
    if (focused)
        widget_text_cursor(field, 0.5f, 0.5f, 0.5f, field->cursor);
    text_at(p.text, 0.0f, field->text);
    shift(-x, 0.0f);
}

// Covers the character at `position`, or a space's width when it is just past the end. Positions
// outside the text draw nothing.
void widget_text_cursor(const WidgetTextField *field, float r, float g, float b, int32_t position) {
    int32_t n = text_length(field);
    if (position < 0 || position > n)
        return;
    float x = prefix_width(field->text, position);
    char one[2] = {position < n ? field->text[position] : ' ', '\0'};
    float w = font_text_width(one);
    if (W.log) {
        log_box(WIDGET_DRAW_SOLID, {r, g, b, 1.0f}, x, 0.0f, x + w, 1.0f);
        return;
    }
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glColor4f(r, g, b, 1.0f);
    glBegin(GL_QUADS);
    glVertex3f(x, 0.0f, 0.0f);
    glVertex3f(x + w, 0.0f, 0.0f);
    glVertex3f(x + w, 1.0f, 0.0f);
    glVertex3f(x, 1.0f, 0.0f);
    glEnd();
}

// Takes the first exact match, case included. When nothing matches it returns 0 and the current
// choice stays.
int widget_option_set_by_name(WidgetOption *option, const char *name) {
    if (!name || !option->names)
        return 0;
    for (int32_t i = 0; i < option->count; i++) {
        if (option->names[i] && std::strcmp(option->names[i], name) == 0) {
            option->current = i;
            return 1;
        }
    }
    return 0;
}

// Reads a leading number and ignores what follows, so "12abc" gives 12. Text without a number,
// infinities and NaN return 0 and leave the value alone. The result is limited to the range but
// not rounded to a step.
int widget_slider_set_text(WidgetSlider *slider, const char *text) {
    if (!text)
        return 0;
    char *end = nullptr;
    float f = std::strtof(text, &end);
    if (end == text || !std::isfinite(f))
        return 0;
    double v = f;
    if (v < slider->min)
        v = slider->min;
    if (v > slider->max)
        v = slider->max;
    slider->value = v;
    return 1;
}

// Copies at most max_len bytes and then a terminator, so the field's buffer must hold max_len + 1.
// Null empties the field. The cursor keeps its place unless the new text is shorter.
int widget_text_set(WidgetTextField *field, const char *text) {
    size_t n = text ? std::strlen(text) : 0;
    size_t cap = field->max_len > 0 ? static_cast<size_t>(field->max_len) : 0;
    if (n > cap)
        n = cap;
    if (n)
        std::memcpy(field->text, text, n);
    field->text[n] = '\0';
    clamp_cursor(field);
    return 1;
}

// The edges themselves do not count: a rectangle from 60 to 360 is hit from 61 to 359, so
// neighbours sharing an edge are never both hit.
int widget_rect_hit(const WidgetRect *rect) {
    return rect->x0 < W.mouse_x && W.mouse_x < rect->x1 && rect->y0 < W.mouse_y &&
           W.mouse_y < rect->y1;
}

// The list ends with a null pointer. Where rectangles overlap, the lowest index wins; -1 means no
// hit or no list.
int widget_hit_list(const WidgetRect *const *rects) {
    for (int i = 0; rects && rects[i]; i++) {
        if (widget_rect_hit(rects[i]))
            return i;
    }
    return -1;
}

// The activation keys work wherever the mouse is, whereas a click counts only over the button.
int widget_button_key(const WidgetButton *button, int32_t code) {
    if (is_activate(code))
        return 1;
    return is_menu_key(code, MENU_KEY_CURSOR_LEFT) && widget_rect_hit(&button->rect);
}

void widget_option_key(WidgetOption *option, int32_t code) {
    int32_t i = option->current;
    if (is_activate(code) || is_menu_key(code, MENU_KEY_RIGHT) ||
        (is_menu_key(code, MENU_KEY_CURSOR_LEFT) && widget_rect_hit(&option->rect)))
        i++;
    else if (is_menu_key(code, MENU_KEY_LEFT))
        i--;
    else
        return;
    // Steps wrap around: with three choices, going right from 2 gives 0 and left from 0 gives 2.
    if (i < 0)
        i = option->count - 1;
    if (i >= option->count)
        i = 0;
    // With no choices at all, the wrap to count - 1 yields -1, which is turned into 0 here.
    option->current = i < 0 ? 0 : i;
}

void widget_slider_key(WidgetSlider *slider, int32_t code) {
    double v;
    if (is_menu_key(code, MENU_KEY_LEFT)) {
        v = slider->value - slider->step;
    } else if (is_menu_key(code, MENU_KEY_RIGHT)) {
        v = slider->value + slider->step;
    } else if (is_menu_key(code, MENU_KEY_CURSOR_LEFT) || code == WIDGET_DRAG_CODE) {
        // A bar drawn without width has no positions to click on.
        int32_t bar = slider->bar_x1 - slider->bar_x0;
        if (bar <= 0 || !widget_rect_hit(&slider->rect) ||
            W.mouse_x < slider->bar_x0 - WIDGET_SLIDER_REACH ||
            W.mouse_x > slider->bar_x1 + WIDGET_SLIDER_REACH)
            return;
        // The reach beyond the bar's ends can put t slightly below 0 or above 1; the limit at the
        // end of the function turns that into the minimum or maximum.
        double t = static_cast<double>(W.mouse_x - slider->bar_x0) / bar;
        double span = slider->max - slider->min;
        if (slider->step > 0.0)
            v = std::floor(t * span / slider->step + 0.5) * slider->step + slider->min;
        else
            v = t * span + slider->min;
    } else {
        return;
    }
    float f = static_cast<float>(v);
    float lo = static_cast<float>(slider->min);
    float hi = static_cast<float>(slider->max);
    f = f < lo ? lo : (f > hi ? hi : f);
    slider->value = f;
}

void widget_text_key(WidgetTextField *field, int32_t code) {
    clamp_cursor(field);
    int32_t n = text_length(field);
    char *t = field->text;
    // The bound keys are tested before characters, so a printable key bound to left or right moves
    // the cursor and is not typed.
    if (is_menu_key(code, MENU_KEY_LEFT)) {
        if (field->cursor > 0)
            field->cursor--;
        return;
    }
    if (is_menu_key(code, MENU_KEY_RIGHT)) {
        if (field->cursor < n)
            field->cursor++;
        return;
    }
    if (code == WIDGET_CODE_BACKSPACE) {
        if (field->cursor > 0) {
            field->cursor--;
            // Moves the tail together with its terminator. In "abc" with the cursor at 2, the
            // cursor becomes 1 and the two bytes 'c' and '\0' move down, leaving "ac".
            std::memmove(t + field->cursor, t + field->cursor + 1,
                         static_cast<size_t>(n - field->cursor));
        }
        return;
    }
    if (code == WIDGET_CODE_DELETE) {
        if (field->cursor < n)
            std::memmove(t + field->cursor, t + field->cursor + 1,
                         static_cast<size_t>(n - field->cursor));
        return;
    }
    // The ctype functions below are defined only for unsigned char values and EOF, so special key
    // codes must be turned away first.
    if (code < 0 || code > 255)
        return;
    unsigned char ch = static_cast<unsigned char>(code);
    if (!std::isalnum(ch) && !std::ispunct(ch) && !std::isblank(ch))
        return;
    int32_t c = field->cursor;
    // A cursor past the last place of a full field has nowhere to type, in either mode.
    if (c >= field->max_len)
        return;
    if (field->insert) {
        // The characters up to the last place move right; the last one of a
        // full field falls off.
        if (c <= field->max_len - 2)
            std::memmove(t + c + 1, t + c, static_cast<size_t>(field->max_len - 1 - c));
        // When the text was one short of full, the move overwrote its terminator, so a new one is
        // needed. With max_len 4, typing x at 1 turns "abc" into "axbc" and "abcd" into "axbc" as
        // well.
        t[field->max_len] = '\0';
        t[c] = static_cast<char>(ch);
    } else {
        // Overwriting inside the text keeps the old terminator; only a character added at the end
        // replaces it and needs another after it.
        t[c] = static_cast<char>(ch);
        if (c == n)
            t[c + 1] = '\0';
    }
    field->cursor = c + 1;
}
