// List chooser: a long list of choices shown 20 at a time with Cancel and
// Prev/Next Page, returning the chosen index to the page that opened it.
// Its state is part of the menu record; the Bike callback also rebuilds
// the Bike Graphics list.
#include "frontend/menu.h"

#include "frontend/main.h"
#include "frontend/menu_local.h"

namespace {

// Row numbers are also focus values: 0 Cancel, 1 Prev Page, 2 to 21 the list, 22 Next Page.
constexpr int32_t ROW_CANCEL = 0;
constexpr int32_t ROW_PREV = 1;
constexpr int32_t ROW_FIRST = 2;
constexpr int32_t ROW_NEXT = ROW_FIRST + MENU_CHOOSER_ROWS;
constexpr float TITLE_GAP = 2.0f;
constexpr float LIST_INDENT = 0.33f;

WidgetButton cancel_button = {"Cancel", {}};
WidgetButton prev_button = {"Prev Page", {}};
WidgetButton next_button = {"Next Page", {}};
// One entry longer than the page's 23 rows, for the closing nullptr.
const WidgetRect *hover_rows[MENU_CHOOSER_PAGE_ROWS + 1];

// A missing option or a negative count reads as an empty list.
int32_t choice_count() {
    const MenuChooser &C = menu_state.chooser;
    return C.option && C.option->count > 0 ? C.option->count : 0;
}

// Number of list pages less one, 0 for an empty list.
int32_t last_list_page() {
    // 64 bits keep the rounding-up sum from overflowing. 40 choices give 59 / 20 = 2 pages, so 1
    // is returned; 41 give 60 / 20 = 3, so 2.
    int64_t n = choice_count();
    int64_t pages = (n + MENU_CHOOSER_ROWS - 1) / MENU_CHOOSER_ROWS;
    return pages > 0 ? static_cast<int32_t>(pages - 1) : 0;
}

// Fills the rows from choice 20 * n on; n must not be negative, which the callers ensure. With 45
// choices, page 2 puts choices 40 to 44 in the first five rows. A null label marks the rest as
// empty for drawing, focus and keys.
void show_list_page(int32_t n) {
    MenuChooser &C = menu_state.chooser;
    C.list_page = n;
    int64_t count = choice_count();
    for (int32_t i = 0; i < MENU_CHOOSER_ROWS; i++) {
        int64_t k = static_cast<int64_t>(MENU_CHOOSER_ROWS) * n + i;
        C.rows[i].label = k < count && C.option->names ? C.option->names[k] : nullptr;
        if (!C.rows[i].label)
            widget_rect_hide(&C.rows[i].rect);
    }
}

bool empty_row(int32_t focus) {
    return focus >= ROW_FIRST && focus < ROW_NEXT &&
           !menu_state.chooser.rows[focus - ROW_FIRST].label;
}

// From an empty list row the focus keeps moving in dir until it reaches a
// filled row or Next Page, then is clamped to the page's rows.
void skip_empty_rows(int32_t dir) {
    // Ends for dir 1 or -1, since Prev Page and Next Page border the list and never count as
    // empty.
    while (empty_row(menu_focus))
        menu_focus += dir;
    if (menu_focus < 0)
        menu_focus = 0;
    if (menu_focus >= MENU_CHOOSER_PAGE_ROWS)
        menu_focus = MENU_CHOOSER_PAGE_ROWS - 1;
}

void leave_chooser() {
    menu_show(menu_state.chooser.return_page);
}

void draw_chooser() {
    MenuChooser &C = menu_state.chooser;
    WidgetVec2 pen{}, scale{};
    menu_begin_page(C.title, &pen, &scale);
    widget_pen_move(&pen, 0.0f, -TITLE_GAP);
    menu_button_row(&cancel_button, ROW_CANCEL, pen, scale, MENU_BUTTON_WIDTH);
    // The indent is applied once and stays in the pen, so the list rows and Next Page share it.
    widget_pen_move(&pen, LIST_INDENT, -TITLE_GAP);
    menu_button_row(&prev_button, ROW_PREV, pen, scale, MENU_FULL_WIDTH);
    for (int32_t i = 0; i < MENU_CHOOSER_ROWS; i++) {
        // The pen moves past empty rows too, which keeps Next Page in the same place on a short
        // list page.
        widget_pen_move(&pen, 0.0f, -WIDGET_LIST_STEP);
        if (C.rows[i].label)
            widget_toggle_label(&C.rows[i], menu_focus == ROW_FIRST + i, pen, scale,
                                MENU_FULL_WIDTH, 0.0f, i);
        else
            widget_rect_hide(&C.rows[i].rect);
    }
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    menu_button_row(&next_button, ROW_NEXT, pen, scale, MENU_FULL_WIDTH);
    widget_end();
}

void key_chooser(int32_t code) {
    MenuChooser &C = menu_state.chooser;
    // Every code but "up" skips downwards. With five choices, "up" from Next Page (22) lands on
    // empty row 21 and runs back to row 6, the last filled one.
    int32_t dir = 1;
    if (menu_keys[MENU_KEY_UP] && code == menu_keys[MENU_KEY_UP])
        dir = -1;
    menu_move_focus(code, MENU_CHOOSER_PAGE_ROWS);
    skip_empty_rows(dir);
    int32_t focus = menu_focus;
    // The focus is within 0 to 22 by now, so the last case indexes rows 0 to 19.
    const WidgetButton *button = focus == ROW_CANCEL ? &cancel_button
                                 : focus == ROW_PREV ? &prev_button
                                 : focus == ROW_NEXT ? &next_button
                                                     : &C.rows[focus - ROW_FIRST];
    if (!widget_button_key(button, code))
        return;
    if (focus == ROW_CANCEL) {
        leave_chooser();
    } else if (focus == ROW_PREV) {
        // Limited to the last page first, then to 0 in the next line: from page 0 the result is -1
        // and page 0 is shown again.
        int32_t n = C.list_page - 1 < last_list_page() ? C.list_page - 1 : last_list_page();
        show_list_page(n > 0 ? n : 0);
        skip_empty_rows(1);
    } else if (focus == ROW_NEXT) {
        // On the last page this stays put. Neither operand can be negative, so no lower limit is
        // needed.
        int32_t n = C.list_page + 1 < last_list_page() ? C.list_page + 1 : last_list_page();
        show_list_page(n);
        skip_empty_rows(1);
    } else if (button->label) {
        // On list page 2 with the focus on row 5 this is 40 + 5 - 2 = 43.
        int32_t index = MENU_CHOOSER_ROWS * C.list_page + focus - ROW_FIRST;
        // Left before the callback runs, so a page the callback shows is not replaced by the
        // return page.
        leave_chooser();
        if (C.callback)
            C.callback(index);
    }
}

// Empty rows stay in the list, so that a hit's index equals the row number menu_mouse_update
// stores as the focus.
const WidgetRect *const *hover_chooser() {
    MenuChooser &C = menu_state.chooser;
    hover_rows[ROW_CANCEL] = &cancel_button.rect;
    hover_rows[ROW_PREV] = &prev_button.rect;
    for (int32_t i = 0; i < MENU_CHOOSER_ROWS; i++)
        hover_rows[ROW_FIRST + i] = &C.rows[i].rect;
    hover_rows[ROW_NEXT] = &next_button.rect;
    hover_rows[MENU_CHOOSER_PAGE_ROWS] = nullptr;
    return hover_rows;
}

} // namespace

MenuPageHandlers menu_chooser_page() {
    return {draw_chooser, key_chooser, hover_chooser};
}

// return_page must be taken before menu_show changes menu_page, and the option set before
// show_list_page reads it. Title and option are kept as pointers, so both must outlive the
// chooser.
void chooser_open(const char *title, WidgetOption *option, void (*callback)(int32_t index)) {
    MenuChooser &C = menu_state.chooser;
    C.return_page = menu_page;
    C.option = option;
    C.callback = callback;
    C.title = title;
    menu_show(MENU_PAGE_CHOOSER);
    show_list_page(0);
}

void chooser_set_current(int32_t index) {
    WidgetOption *o = menu_state.chooser.option;
    if (o && index >= 0 && index < o->count)
        o->current = index;
}

// Choosing the current bike again changes nothing, which preserves the chosen Bike Graphics. The
// index doubles as the bike model, so the option's choices must follow bike_info_table.
void chooser_set_bike(int32_t index) {
    WidgetOption *o = menu_state.chooser.option;
    if (!o || index < 0 || index >= o->count || index == o->current)
        return;
    o->current = index;
    menu_reset_bike_skins(index);
}

int32_t chooser_list_page() {
    return menu_state.chooser.list_page;
}

// Still returns the last option after the chooser is left, which the callbacks rely on.
WidgetOption *chooser_current_option() {
    return menu_state.chooser.option;
}
