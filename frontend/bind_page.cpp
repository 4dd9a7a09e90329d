// Customize Controls page: the twenty bindings as rows of label and value,
// "Back to Main Menu" above them; enter or a click on a row starts a capture
// of a new key or axis. Installed in the menu system at start-up.
#include "frontend/bind.h"

#include "frontend/main.h"
#include "frontend/menu.h"

// Rows of the page: "Back to Main Menu" and one per binding.
constexpr int32_t PAGE_ROWS = BIND_COUNT + 1;
// Layout in text units: the gap below the title, the extra gap above the
// binding rows, the row width and the label's share of it.
constexpr float BACK_GAP = 2.0f;
constexpr float ROWS_GAP = 0.5f;
constexpr float ROW_SPLIT = 0.25f;

struct BindPage {
    KoblWindow *window;
    WidgetButton back;
    const WidgetRect *hover[PAGE_ROWS + 1];
};

static BindPage page = {nullptr, {"Back to Main Menu", {-1, -1, -1, -1}}, {}};

static void draw_page();
static void page_key(int32_t code);
static const WidgetRect *const *page_hover();

void bind_draw_row(KeyBinding *b, int focused, WidgetVec2 pen, WidgetVec2 pixel_scale, float width,
                   float align, float split) {
    b->row = widget_rect_at(pen, pixel_scale, width);
    widget_text_box(b->label, WIDGET_LABEL.text, WIDGET_LABEL.box, split * width - WIDGET_BORDER,
                    align);
    char value[BIND_TEXT_SIZE];
    bind_value_text(b, value, sizeof value);
    float dx = split * width + WIDGET_BORDER;
    const WidgetPair &pair = focused ? WIDGET_FOCUSED : WIDGET_NORMAL;
    widget_pen_move(&pen, dx, 0.0f);
    widget_text_box(value, pair.text, pair.box, (1.0f - split) * width - WIDGET_BORDER, align);
    widget_pen_move(&pen, -dx, 0.0f);
}

void bind_menu_register(KoblWindow *window) {
    page.window = window;
    page.hover[0] = &page.back.rect;
    for (int32_t i = 0; i < BIND_COUNT; i++)
        page.hover[i + 1] = &key_bindings[i].row;
    page.hover[PAGE_ROWS] = nullptr;
    menu_set_page(MENU_PAGE_CONTROLS, MenuPageHandlers{draw_page, page_key, page_hover});
}

static void draw_page() {
    menu_draw_background();
    WidgetVec2 pen, scale;
    widget_begin_screen(MENU_ROWS, 0.0f, MENU_PEN_Y, &pen, &scale);
    WidgetButton title{"Customize Controls", {-1, -1, -1, -1}};
    widget_label(&title, pen, scale, MENU_TITLE_WIDTH, 0.0f, WIDGET_LABEL.text, WIDGET_LABEL.box);
    widget_pen_move(&pen, 0.0f, -BACK_GAP);
    menu_button_row(&page.back, 0, pen, scale, MENU_BUTTON_WIDTH);
    widget_pen_move(&pen, 0.0f, -ROWS_GAP);
    for (int32_t i = 0; i < BIND_COUNT; i++) {
        widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
        bind_draw_row(&key_bindings[i], menu_focus == i + 1, pen, scale, MENU_FULL_WIDTH, 0.0f,
                      ROW_SPLIT);
    }
    widget_end();
}

static void page_key(int32_t code) {
    if (menu_move_focus(code, PAGE_ROWS))
        return;
    if (menu_focus == 0) {
        if (widget_button_key(&page.back, code))
            menu_show(MENU_PAGE_MAIN);
        return;
    }
    KeyBinding *b = &key_bindings[menu_focus - 1];
    bool enter = code != 0 &&
                 (code == menu_keys[MENU_KEY_ENTER] || code == menu_keys[MENU_KEY_KEYPAD_ENTER]);
    bool click = code != 0 && code == menu_keys[MENU_KEY_CURSOR_LEFT] && widget_rect_hit(&b->row);
    if (enter || click)
        bind_capture_start(page.window, b);
}

static const WidgetRect *const *page_hover() {
    return page.hover;
}
