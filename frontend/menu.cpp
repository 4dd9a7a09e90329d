// Menu system: the page table and the dispatch of drawing, keys, hover and
// drags to the page shown; the backdrop, the loading screen, the main menu
// and the exit screen. The page state lives for the whole run.
#include "frontend/menu.h"

#include <cstdio>

#include "assets/con.h"
#include "frontend/main.h"
#include "frontend/menu_local.h"
#include "kobl/kobl.h"

namespace {

// Sizes the label, target and hover tables, which share one row index. A target left out of
// main_targets would be zero-filled and lead to MENU_PAGE_MAIN.
constexpr int32_t MAIN_BUTTONS = 9;
constexpr float MAIN_PEN_Y = -4.5f;
constexpr int32_t HUD_STAMP_ROWS = 32;
constexpr int32_t HUD_DISCLAIMER_ROWS = 40;
// The pen counts rows from the top, so the two disclaimer lines land on rows 37 and 38 of the
// 40-row HUD.
constexpr int32_t DISCLAIMER_ROW = 37;
constexpr int32_t LOADING_STATUS_ROWS = 25;
constexpr float EXIT_PEN_X = 16.667f;
constexpr float EXIT_PEN_Y = -10.0f;
constexpr float EXIT_HALF_WIDTH = 12.5f;
constexpr float EXIT_LINE_GAP = 4.0f;
constexpr WidgetColour WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr WidgetColour BACKDROP = {0.2f, 0.2f, 0.2f, 0.5f};
constexpr WidgetColour STAMP = {0.75f, 0.75f, 0.75f, 1.0f};

// The main menu's buttons in row order and the page each leads to.
WidgetButton main_buttons[MAIN_BUTTONS] = {
    {"New Race", {}},
    {"Playback Race", {}},
    {"Points Series", {}},
    {"Time Trial", {}},
    {"Multiplayer", {}},
    {"Bike Setup", {}},
    {"Graphics/Sound Setup", {}},
    {"Customize Controls", {}},
    {"Quit", {}},
};
// Follows the order of main_buttons, not the page numbers: row 4, Multiplayer, leads to page 13.
const int32_t main_targets[MAIN_BUTTONS] = {
    MENU_PAGE_NEW_RACE,   MENU_PAGE_PLAYBACK,    MENU_PAGE_SERIES,
    MENU_PAGE_TIME_TRIAL, MENU_PAGE_MULTIPLAYER, MENU_PAGE_BIKE_SETUP,
    MENU_PAGE_GRAPHICS,   MENU_PAGE_CONTROLS,    MENU_PAGE_EXIT,
};
// Points into main_buttons, so the list never needs rebuilding; the final nullptr ends it.
const WidgetRect *main_hover[MAIN_BUTTONS + 1] = {
    &main_buttons[0].rect, &main_buttons[1].rect,
    &main_buttons[2].rect, &main_buttons[3].rect,
    &main_buttons[4].rect, &main_buttons[5].rect,
    &main_buttons[6].rect, &main_buttons[7].rect,
    &main_buttons[8].rect, nullptr,
};

bool valid_page(int32_t page) {
    return page >= 0 && page < MENU_PAGE_SLOTS;
}

// Opens and closes a HUD screen of its own, so the callers run it outside their own begin/end
// pair.
void draw_stamp() {
    widget_begin_hud(HUD_STAMP_ROWS);
    WidgetVec2 pen{0.0f, 0.0f};
    widget_pen_move(&pen, 0.0f, -static_cast<float>(HUD_STAMP_ROWS - 1));
    widget_text_right_shadow(STAMP, widget_view_columns(HUD_STAMP_ROWS), MENU_BUILD_STAMP);
    widget_end();
}

void draw_main() {
    menu_draw_background();
    WidgetVec2 pen{}, scale{};
    widget_begin_screen(MENU_ROWS, 0.0f, MAIN_PEN_Y, &pen, &scale);
    for (int32_t i = 0; i < MAIN_BUTTONS; i++) {
        // The step comes before each row but the first, which keeps the first button at the pen's
        // starting position.
        if (i)
            widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
        menu_button_row(&main_buttons[i], i, pen, scale, MENU_BUTTON_WIDTH);
    }
    widget_end();
    // The alpha is the time left until MENU_DISCLAIMER_SECONDS, clamped to 0..1: at game_time 4 it
    // is 1, at 9.5 it is 0.5, and from 10 on nothing is drawn. It depends on game_time, not on
    // when the menu was opened.
    double a = MENU_DISCLAIMER_SECONDS - game_time;
    a = a < 0.0 ? 0.0 : (a > 1.0 ? 1.0 : a);
    if (a <= 0.0)
        return;
    WidgetColour c = {1.0f, 1.0f, 1.0f, static_cast<float>(a)};
    float columns = widget_view_columns(HUD_DISCLAIMER_ROWS);
    widget_begin_hud(HUD_DISCLAIMER_ROWS);
    WidgetVec2 hud{0.0f, 0.0f};
    widget_pen_move(&hud, 0.0f, -static_cast<float>(DISCLAIMER_ROW));
    widget_text_centred_shadow(c, 0.0f, columns,
                               "Although this software depicts real objects and places, it is not");
    widget_pen_move(&hud, 0.0f, -1.0f);
    widget_text_centred_shadow(c, 0.0f, columns,
                               "endorsed by or affiliated with any of the subjects depicted.");
    widget_end();
}

// The focus moves first, so the same key is then tested against the button that has just become
// focused.
void key_main(int32_t code) {
    menu_move_focus(code, MAIN_BUTTONS);
    if (!widget_button_key(&main_buttons[menu_focus], code))
        return;
    // Must be read before menu_show, which resets menu_focus to 0 and would turn every lookup into
    // row 0.
    int32_t target = main_targets[menu_focus];
    menu_show(target);
    // The key that chose Quit must not also answer the exit screen.
    if (target == MENU_PAGE_EXIT)
        menu_modal = 1;
}

const WidgetRect *const *hover_main() {
    return main_hover;
}

void draw_exit() {
    menu_draw_background();
    WidgetVec2 pen{}, scale{};
    widget_begin_screen(MENU_EXIT_ROWS, EXIT_PEN_X, EXIT_PEN_Y, &pen, &scale);
    widget_text_centred_shadow(WHITE, -EXIT_HALF_WIDTH, EXIT_HALF_WIDTH, "Quorvel");
    widget_pen_move(&pen, 0.0f, -EXIT_LINE_GAP);
    widget_text_centred_shadow(WHITE, -EXIT_HALF_WIDTH, EXIT_HALF_WIDTH,
                               "Press any key to exit or ESC to keep playing");
    widget_end();
}

// Any key quits; a mouse moved with the button still held from the Quit
// click is no key.
void key_exit(int32_t code) {
    if (code == WIDGET_DRAG_CODE)
        return;
    quit_requested = 1;
}

} // namespace

int32_t menu_page = MENU_PAGE_NONE;
int32_t menu_focus = 0;
int32_t menu_modal = 0;
int32_t quit_requested = 0;
// Starts zeroed, so a page slot nobody has filled holds null handlers; drawing, keys and hover
// each test for that before calling.
MenuState menu_state = {};

MenuPageHandlers menu_main_page() {
    return {draw_main, key_main, hover_main};
}

// The exit screen has no rows to focus, hence no hover function.
MenuPageHandlers menu_exit_page() {
    return {draw_exit, key_exit, nullptr};
}

// Runs on first use from whichever entry point is called first, so no start-up call is needed. The
// placeholders go in before the real pages, which then replace them where both exist.
static void install_built_in_pages() {
    static bool done = false;
    if (done)
        return;
    // Set before the installs, so a menu_set_page call made during them returns here at once
    // instead of recursing.
    done = true;
    menu_install_placeholders();
    menu_state.pages[MENU_PAGE_MAIN] = menu_main_page();
    menu_state.pages[MENU_PAGE_CHOOSER] = menu_chooser_page();
    menu_state.pages[MENU_PAGE_EXIT] = menu_exit_page();
}

// The built-in pages go in first; installed later, they would overwrite the handlers given here. A
// page number out of range is ignored.
void menu_set_page(int32_t page, MenuPageHandlers handlers) {
    install_built_in_pages();
    if (valid_page(page))
        menu_state.pages[page] = handlers;
}

// The number is stored unchecked: the dispatch functions do nothing for an unknown page, and
// MENU_PAGE_NONE hides the menu.
void menu_show(int32_t page) {
    menu_page = page;
    menu_focus = 0;
}

void menu_draw() {
    install_built_in_pages();
    if (!valid_page(menu_page) || !menu_state.pages[menu_page].draw)
        return;
    widget_begin_overlay();
    menu_state.pages[menu_page].draw();
}

// Returns 1 whenever the page's handler ran, even if the key meant nothing to that page. Key
// releases return 0.
int menu_key(int32_t code, int pressed) {
    install_built_in_pages();
    if (!pressed || menu_modal || !valid_page(menu_page) || !menu_state.pages[menu_page].key)
        return 0;
    menu_state.pages[menu_page].key(code);
    return 1;
}

const WidgetRect *const *menu_hover_rects() {
    install_built_in_pages();
    if (!valid_page(menu_page) || !menu_state.pages[menu_page].hover)
        return nullptr;
    return menu_state.pages[menu_page].hover();
}

void menu_mouse_update(int32_t mouse_x, int32_t mouse_y, int button_held, int capturing) {
    MenuState &S = menu_state;
    widget_set_mouse(mouse_x, mouse_y);
    // Compared before last_x and last_y are overwritten below; the other way round no movement
    // would ever be seen.
    bool moved = mouse_x != S.last_x || mouse_y != S.last_y;
    S.last_x = mouse_x;
    S.last_y = mouse_y;
    if (menu_page < 0)
        return;
    if (!button_held) {
        // Compares with the last hover position, not the last pass, so a resting mouse does not
        // pull the focus back from the arrow keys. After a hover at x 100 and a drag to x 140, the
        // first pass with the button up still sees a difference and focuses the row there.
        if (capturing || (mouse_x == S.hover_x && mouse_y == S.hover_y))
            return;
        S.hover_x = mouse_x;
        S.hover_y = mouse_y;
        int i = widget_hit_list(menu_hover_rects());
        // -1 means no row was hit, and the focus stays where it was.
        if (i != -1)
            menu_focus = i;
    } else if (moved) {
        // Sent through menu_key, so menu_modal blocks drags as it blocks keys.
        menu_key(WIDGET_DRAG_CODE, 1);
    }
}

int menu_move_focus(int32_t code, int32_t rows) {
    int moved = 0;
    // A zero entry in menu_keys matches nothing, not even a code of 0.
    if (menu_keys[MENU_KEY_DOWN] && code == menu_keys[MENU_KEY_DOWN]) {
        menu_focus++;
        moved = 1;
    } else if (menu_keys[MENU_KEY_UP] && code == menu_keys[MENU_KEY_UP]) {
        menu_focus--;
        moved = 1;
    }
    // The clamps run for every code, so a focus out of range is also corrected. Their order
    // matters: with rows 0 the first gives -1 and the second lifts it to 0.
    if (menu_focus >= rows)
        menu_focus = rows - 1;
    if (menu_focus < 0)
        menu_focus = 0;
    return moved;
}

void menu_button_row(WidgetButton *button, int32_t row, WidgetVec2 pen, WidgetVec2 scale,
                     float width) {
    widget_button(button, menu_focus == row, pen, scale, width, 0.5f);
}

// Leaves the screen begun: the caller draws its rows and then calls widget_end. The backdrop comes
// first because its stamp uses a screen of its own.
void menu_begin_page(const char *title, WidgetVec2 *pen, WidgetVec2 *scale) {
    menu_draw_background();
    widget_begin_screen(MENU_ROWS, 0.0f, MENU_PEN_Y, pen, scale);
    WidgetButton t{title, {}};
    widget_label(&t, *pen, *scale, MENU_TITLE_WIDTH, 0.0f, WIDGET_LABEL.text, WIDGET_LABEL.box);
}

void menu_draw_background() {
    WidgetVec2 h = widget_view_half();
    widget_begin_overlay();
    widget_view_quad(BACKDROP, -h.x, -h.y, h.x, h.y);
    draw_stamp();
}

void menu_draw_loading_screen(const char *status) {
    WidgetVec2 h = widget_view_half();
    widget_begin_overlay();
    widget_view_quad({0.0f, 0.0f, 0.0f, 1.0f}, -h.x, -h.y, h.x, h.y);
    // Half of the half-height each way from the centre, so the title image is a square as tall as
    // half the view.
    float side = h.y * 0.5f;
    if (hud_images[MAIN_HUD_TITLE])
        widget_view_image(hud_images[MAIN_HUD_TITLE], -side, -side, side, side);
    // A null or empty status skips both the log and the text. Each call with a status logs it
    // again, so calling this every frame would repeat the line.
    if (status && status[0]) {
        kobl_log("%s\n", status);
        widget_begin_hud(LOADING_STATUS_ROWS);
        widget_text(WHITE, status);
        widget_end();
    }
    draw_stamp();
}
