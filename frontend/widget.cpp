// Widget toolkit: first cut, every call a no-op until the drawing lands.
#include "frontend/widget.h"
#pragma GCC diagnostic ignored "-Wunused-parameter"

void widget_record(WidgetDrawLog *log) {}
void widget_set_view(int32_t window_width, int32_t window_height, float half_width,
                     float half_height) {}
void widget_set_mouse(int32_t x, int32_t y) {}
void widget_begin_screen(int32_t rows, float pen_x, float pen_y, WidgetVec2 *pen,
                         WidgetVec2 *pixel_scale) {}
void widget_begin_hud(int32_t rows) {}
void widget_end() {}
void widget_pen_move(WidgetVec2 *pen, float dx, float dy) {}
void widget_fill_quad(float r, float g, float b, float a, float x0, float y0, float x1, float y1) {}
void widget_text_box(const char *text, WidgetColour text_colour, WidgetColour box_colour,
                     float min_width, float align) {}
void widget_rect_hide(WidgetRect *rect) {}
void widget_text(WidgetColour colour, const char *text) {}
void widget_text_shadow(WidgetColour colour, const char *text) {}
void widget_text_centred_shadow(WidgetColour colour, float x0, float x1, const char *text) {}
void widget_text_right_shadow(WidgetColour colour, float x, const char *text) {}
void widget_view_quad(WidgetColour colour, float x0, float y0, float x1, float y1) {}
void widget_view_image(uint32_t texture, float x0, float y0, float x1, float y1) {}
void widget_label(WidgetButton *record, WidgetVec2 pen, WidgetVec2 pixel_scale, float width,
                  float align, WidgetColour text_colour, WidgetColour box_colour) {}
void widget_button(WidgetButton *button, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align) {}
void widget_toggle_label(WidgetButton *record, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                         float width, float align, int32_t flags) {}
void widget_option(WidgetOption *option, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align, float split) {}
void widget_slider(WidgetSlider *slider, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                   float width, float align, float split) {}
void widget_text_field(WidgetTextField *field, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale,
                       float width, float align, float split) {}
void widget_text_cursor(const WidgetTextField *field, float r, float g, float b, int32_t position) {
}
WidgetRect widget_rect_at(WidgetVec2 pen, WidgetVec2 pixel_scale, float width) {
    return {};
}
int widget_option_set_by_name(WidgetOption *option, const char *name) {
    return 0;
}
int widget_slider_set_text(WidgetSlider *slider, const char *text) {
    return 0;
}
int widget_text_set(WidgetTextField *field, const char *text) {
    return 0;
}
int widget_rect_hit(const WidgetRect *rect) {
    return 0;
}
int widget_hit_list(const WidgetRect *const *rects) {
    return 0;
}
int widget_button_key(const WidgetButton *button, int32_t code) {
    return 0;
}
void widget_option_key(WidgetOption *option, int32_t code) {}
void widget_slider_key(WidgetSlider *slider, int32_t code) {}
void widget_text_key(WidgetTextField *field, int32_t code) {}
