// Widget toolkit: immediate-mode buttons, options, sliders and text fields
// drawn on 4:3 menu screens or heads-up screens, each storing the window
// rectangle it was drawn in for the next key or click. The records are the
// game's settings and live for the whole run; nothing is allocated. Draws
// with OpenGL and the text font, or into a caller's draw log (tests).
#pragma once

#include <cstdint>

// Frame drawn around every box, in text units.
constexpr float WIDGET_BORDER = 0.125f;
// Distance of two rows of widgets and of two rows of a list.
constexpr float WIDGET_ROW_STEP = 1.0f + 3.0f * WIDGET_BORDER;
constexpr float WIDGET_LIST_STEP = 1.0f + 2.0f * WIDGET_BORDER;
// Code the main loop sends while the mouse moves with the left button held.
constexpr int32_t WIDGET_DRAG_CODE = 16;
// Character codes the text fields read.
constexpr int32_t WIDGET_CODE_SPACE = 32;
constexpr int32_t WIDGET_CODE_BACKSPACE = 8;
constexpr int32_t WIDGET_CODE_DELETE = 127;
// Pixels beyond either end of a slider's bar that still reach the bar.
constexpr int32_t WIDGET_SLIDER_REACH = 15;
// Longest text one draw log entry keeps (the rest is cut).
constexpr int32_t WIDGET_LOG_TEXT_SIZE = 96;

// Window pixels, y downwards; all four -1 = hidden (never hit).
struct WidgetRect {
    int32_t x0, y0, x1, y1;
};

struct WidgetColour {
    float r, g, b, a;
};

// The colours of one widget: its box and its text.
struct WidgetPair {
    WidgetColour box;
    WidgetColour text;
};

constexpr WidgetPair WIDGET_NORMAL = {{0.5f, 0.5f, 0.5f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
constexpr WidgetPair WIDGET_FOCUSED = {{0.9f, 0.9f, 0.9f, 0.8f}, {0.0f, 0.0f, 0.0f, 1.0f}};
constexpr WidgetPair WIDGET_LABEL = {{0.0f, 0.0f, 0.0f, 0.25f}, {0.9f, 0.9f, 0.9f, 1.0f}};
constexpr WidgetPair WIDGET_ROW_EVEN = {{0.3f, 0.3f, 0.3f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
constexpr WidgetPair WIDGET_ROW_ODD = {{0.2f, 0.2f, 0.2f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
constexpr WidgetPair WIDGET_GO = {{0.0f, 1.0f, 0.0f, 0.3f}, {0.9f, 0.9f, 0.9f, 0.8f}};
constexpr WidgetPair WIDGET_GO_FOCUSED = {{0.0f, 1.0f, 0.0f, 0.8f}, {0.9f, 0.9f, 0.9f, 1.0f}};

// A button, a plain label or a list row (label NULL: an empty row).
struct WidgetButton {
    const char *label;
    WidgetRect rect;
};

// A setting with a fixed list of choices; current is the setting's value.
struct WidgetOption {
    const char *label;
    const char *const *names; // count choice texts (owned by whoever fills them)
    int32_t count;
    int32_t current;
    WidgetRect rect;
};

// A number setting; bar_x0 and bar_x1 are the bar's ends as last drawn.
struct WidgetSlider {
    const char *label;
    double value;
    double step;
    double min;
    double max;
    WidgetRect rect;
    int32_t bar_x0;
    int32_t bar_x1;
};

// A text setting: text is a buffer of max_len + 1 bytes, always terminated;
// cursor 0..strlen(text); insert 1 = typing inserts, 0 = overwrites.
struct WidgetTextField {
    const char *label;
    int32_t max_len;
    char *text;
    int32_t cursor;
    int32_t insert;
    WidgetRect rect;
};

// A position or a scale in x and y. Pens are text units from the window's
// top-left corner, y negative downwards; pixel scales are window pixels per
// text unit (y negative).
struct WidgetVec2 {
    float x, y;
};

// What a draw log holds: each drawn quad, text or cursor block in the units
// of the screen it was drawn on (pen units for a 4:3 screen, rows from the
// top-left for a heads-up screen, both y negative downwards; the view's half
// extents at depth 1 outside any screen), its colour and its text.
enum WidgetDrawKind : int32_t {
    WIDGET_DRAW_QUAD,   // blended quad
    WIDGET_DRAW_SOLID,  // opaque quad (text cursor)
    WIDGET_DRAW_TEXT,   // text in the game font; x1 - x0 is its width
    WIDGET_DRAW_IMAGE,  // textured quad (the loading screen's title)
    WIDGET_DRAW_SCREEN, // a screen began: rows in y0
};
struct WidgetDrawItem {
    WidgetDrawKind kind;
    int32_t rows; // rows of the screen drawn on, 0 outside any screen
    float x0, y0, x1, y1;
    WidgetColour colour;
    int32_t shadow; // text with a drop shadow
    char text[WIDGET_LOG_TEXT_SIZE];
};
struct WidgetDrawLog {
    WidgetDrawItem *items; // caller's array of capacity entries
    int32_t capacity;
    int32_t count;
    int32_t dropped; // items that did not fit
};

// Draws into log instead of OpenGL from now on (NULL: OpenGL again). The
// log's count and dropped are reset.
void widget_record(WidgetDrawLog *log);
// The window size in pixels and the view's half extents at depth 1 that the
// screens are laid out for (the main loop sets them each frame).
void widget_set_view(int32_t window_width, int32_t window_height, float half_width,
                     float half_height);
// The mouse position in window pixels that hit tests read.
void widget_set_mouse(int32_t x, int32_t y);
// The view's half extents at depth 1 (x right, y up).
WidgetVec2 widget_view_half();
// Width of the view in text units on a heads-up screen of rows.
float widget_view_columns(int32_t rows);
// Before drawing over the scene: depth test, alpha test, lighting, fog and
// face culling off, the model-view matrix at identity.
void widget_begin_overlay();

// Screens, each ended by widget_end. A centred 4:3 area rows text units
// high with the origin moved to (pen_x, pen_y); pen and pixel_scale receive
// where that origin lies in the window and the pixels per text unit.
void widget_begin_screen(int32_t rows, float pen_x, float pen_y, WidgetVec2 *pen,
                         WidgetVec2 *pixel_scale);
// The whole view rows text units high, origin one row below the top-left.
void widget_begin_hud(int32_t rows);
void widget_end();
// Moves the origin and the pen by (dx, dy) text units.
void widget_pen_move(WidgetVec2 *pen, float dx, float dy);

// Drawing at the current origin.
void widget_fill_quad(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
void widget_text_box(const char *text, WidgetColour text_colour, WidgetColour box_colour,
                     float min_width, float align);
void widget_rect_hide(WidgetRect *rect);
// Text in the game font at the origin: plain, with a shadow, centred between
// x0 and x1 with a shadow, ending at x with a shadow.
void widget_text(WidgetColour colour, const char *text);
void widget_text_shadow(WidgetColour colour, const char *text);
void widget_text_centred_shadow(WidgetColour colour, float x0, float x1, const char *text);
void widget_text_right_shadow(WidgetColour colour, float x, const char *text);
// Outside any screen (identity matrix): a quad in view units at depth 1, and
// a textured one in white with the texture's decal mode.
void widget_view_quad(WidgetColour colour, float x0, float y0, float x1, float y1);
void widget_view_image(uint32_t texture, float x0, float y0, float x1, float y1);

// Widgets: each stores its rectangle from pen and pixel_scale and draws at
// the origin; width in text units, align 0 left, 0.5 centred, 1 right; split
// is the fraction of the width given to the label.
void widget_label(WidgetButton *record, WidgetVec2 pen, WidgetVec2 pixel_scale, float width,
                  float align, WidgetColour text_colour, WidgetColour box_colour);
void widget_button(WidgetButton *button, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align);
// A list row: focused, else shaded by bit 0 of flags.
void widget_toggle_label(WidgetButton *record, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                         float width, float align, int32_t flags);
void widget_option(WidgetOption *option, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align, float split);
void widget_slider(WidgetSlider *slider, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align, float split);
void widget_text_field(WidgetTextField *field, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                       float width, float align, float split);
// The cursor block under character position of the field's text (nothing
// beyond the text's end).
void widget_text_cursor(const WidgetTextField *field, float r, float g, float b, int32_t position);
// The rectangle a widget drawn at pen with width gets.
WidgetRect widget_rect_at(WidgetVec2 pen, WidgetVec2 pixel_scale, float width);

// Settings from text. The first choice equal to name (case-sensitive)
// becomes current: 1, else 0 and unchanged.
int widget_option_set_by_name(WidgetOption *option, const char *name);
// One number ("C" locale) clamped to the slider's range: 1; 0 and unchanged
// when none could be read.
int widget_slider_set_text(WidgetSlider *slider, const char *text);
// Copies at most max_len characters and terminates; the cursor is clamped
// to the new text. Returns 1.
int widget_text_set(WidgetTextField *field, const char *text);

// Input, with the code of a pressed key.
// 1 when the mouse is strictly inside rect (a hidden rect never is).
int widget_rect_hit(const WidgetRect *rect);
// Index of the first rect of a NULL-terminated list that holds the mouse, -1.
int widget_hit_list(const WidgetRect *const *rects);
// 1 when code activates the button: enter, keypad enter, space, or the left
// mouse button inside its rectangle.
int widget_button_key(const WidgetButton *button, int32_t code);
// Next choice on enter, keypad enter, space, right or a click inside;
// previous on left; wraps at both ends.
void widget_option_key(WidgetOption *option, int32_t code);
// left/right step; a click or drag inside the rectangle and near the bar
// sets the value under the mouse, snapped to steps from min.
void widget_slider_key(WidgetSlider *slider, int32_t code);
// left/right move the cursor, backspace and delete remove, printable
// characters insert or overwrite.
void widget_text_key(WidgetTextField *field, int32_t code);
