// Menu system: the page shown over the scene and its focused row, the key
// dispatch to the pages, the main menu, the list chooser, the exit and
// loading screens, and the skin choice lists. Pages of other modules plug
// in by number. Owns the page state and the skin lists for the whole run;
// draws through the widget toolkit (main thread only).
#pragma once

#include <cstdint>

#include "assets/util.h"
#include "bike/bikeinfo.h"
#include "frontend/widget.h"

// Pages by number; -1 = no menu.
enum MenuPage : int32_t {
    MENU_PAGE_NONE = -1,
    MENU_PAGE_MAIN = 0,
    MENU_PAGE_NEW_RACE = 1,
    MENU_PAGE_CHOOSER = 2,
    MENU_PAGE_PLAYBACK = 3,
    MENU_PAGE_SERIES = 4,
    MENU_PAGE_STANDINGS = 5,
    MENU_PAGE_TIME_TRIAL = 6,
    MENU_PAGE_BIKE_SETUP = 7,
    MENU_PAGE_SUSPENSION = 8,
    MENU_PAGE_STABILITY = 9,
    MENU_PAGE_CONTROLS = 10,
    MENU_PAGE_GRAPHICS = 11,
    MENU_PAGE_ADVANCED_GRAPHICS = 12,
    MENU_PAGE_MULTIPLAYER = 13,
    MENU_PAGE_CONSOLE = 16,
    MENU_PAGE_EXIT = 18,
};
// Page numbers 0 .. MENU_PAGE_SLOTS - 1 can have handlers.
constexpr int32_t MENU_PAGE_SLOTS = 19;
// Rows of the 4:3 menu screens, and of the exit screen.
constexpr int32_t MENU_ROWS = 32;
constexpr int32_t MENU_EXIT_ROWS = 25;
// Where the pen of a page starts, and the common widths of its rows.
constexpr float MENU_PEN_Y = -1.125f;
constexpr float MENU_TITLE_WIDTH = 15.0f;
constexpr float MENU_BUTTON_WIDTH = 15.0f;
constexpr float MENU_FULL_WIDTH = 41.99667f;
// Choices the list chooser shows per list page.
constexpr int32_t MENU_CHOOSER_ROWS = 20;
// The build stamp drawn on every backdrop and the loading screen.
constexpr const char *MENU_BUILD_STAMP = "2012-02-15 snapshot";
// Seconds the disclaimer on the main menu stays fully visible (it fades
// out during the second after).
constexpr double MENU_DISCLAIMER_SECONDS = 10.0;

// What a page of another module hands the menu: its drawing, its key
// handler (pressed keys and the drag code) and its rows for the hover
// (NULL-terminated, in row order; NULL when hovering does nothing).
struct MenuPageHandlers {
    void (*draw)();
    void (*key)(int32_t code);
    const WidgetRect *const *(*hover)();
};

// Written by the menu module; the main program's start-up shows the first
// page and clears quit_requested, the main loop sets menu_modal around each
// tick's events and quit_requested when the window's close button is pressed.
extern int32_t menu_page;  // the page shown, -1 = none
extern int32_t menu_focus; // focused row of the page
extern int32_t menu_modal; // while set, menu_key ignores every event
// Set by the exit screen; the main loop then shuts down.
extern int32_t quit_requested;

// Handlers for page (0 .. MENU_PAGE_SLOTS - 1); replaces the built-in ones.
void menu_set_page(int32_t page, MenuPageHandlers handlers);
// Shows page with the focus on its first row.
void menu_show(int32_t page);
// Draws the current page (nothing for an unknown page or none).
void menu_draw();
// One pressed key (or the drag code) for the current page; ignored while
// menu_modal is set or for an unknown page. Returns 1 when a page took it.
int menu_key(int32_t code, int pressed);
// The translucent backdrop and the build stamp.
void menu_draw_background();
// Black screen with the title image and, when status is not empty, the
// status text (also logged); called between a frame's begin and end.
void menu_draw_loading_screen(const char *status);
// The rows of the current page for the hover, NULL when it has none.
const WidgetRect *const *menu_hover_rects();
// Once per main-loop pass with the mouse position (which the widgets' hit
// tests then read): with a menu shown and
// the left button up (and no binding being captured) a moved mouse focuses
// the row under it; with the button held a moved mouse sends the drag code.
void menu_mouse_update(int32_t mouse_x, int32_t mouse_y, int button_held, int capturing);
// The focus moved by "up"/"down" and clamped to 0 .. rows - 1; 1 when code
// was one of the two.
int menu_move_focus(int32_t code, int32_t rows);
// Each pair of menu screens with a button row: the row drawn at the pen
// with width, focused when it is row.
void menu_button_row(WidgetButton *button, int32_t row, WidgetVec2 pen, WidgetVec2 scale,
                     float width);

// The list chooser: shows the option's choices 20 at a time on page 2 and
// calls callback with the chosen index, back on the page that opened it.
void chooser_open(const char *title, WidgetOption *option, void (*callback)(int32_t index));
// Callbacks: the chosen index becomes the chooser option's current choice;
// for the Bike option also the Bike Graphics list is rebuilt and reset.
void chooser_set_current(int32_t index);
void chooser_set_bike(int32_t index);
// The list page shown (0-based) and the chooser's option (NULL: none).
int32_t chooser_list_page();
WidgetOption *chooser_current_option();

// Skin choice lists: one pair of arrays (data paths, display names) per
// skin setting, index i of both describing one skin; entry 0 is "default"
// with a NULL path.
enum MenuSkin : int32_t {
    MENU_SKIN_RIDER, // Riding Gear, "rider_body-"
    MENU_SKIN_HEAD,  // Helmet, "rider_head-"
    MENU_SKIN_BIKE,  // Bike Graphics, the chosen bike's prefix
    MENU_SKIN_WHEEL, // Wheel Graphics, "wheels-"
    MENU_SKIN_COUNT
};
// The skin lists: written only by the skin list functions below.
extern GrowArray menu_skin_paths[MENU_SKIN_COUNT]; // const char * (interned, "@" + data path)
extern GrowArray menu_skin_names[MENU_SKIN_COUNT]; // const char * (interned)
extern const char *const menu_skin_prefixes[MENU_SKIN_COUNT]; // NULL for the bike's
// The skin settings the lists feed and the Bike and Track settings, set by
// their owner before menu_list_skins_all (NULL: not there).
extern WidgetOption *menu_skin_option[MENU_SKIN_COUNT];
extern WidgetOption *menu_bike_option;
// The Track setting and what choosing a track in its chooser does
// (chooser_set_current when NULL).
extern WidgetOption *menu_track_option;
extern void (*menu_track_chosen)(int32_t index);
// Skin prefix per bike model, in the order of bike_info_table.
extern const char *const bike_skin_prefix[BIKEINFO_COUNT];

// Rebuilds one pair from the file list of the game data: entry 0, then
// every ".png" (not "_norm.png" nor "_spec.png") whose file part begins with
// prefix, named by the file part without prefix and ".png". Both arrays
// always have the same count.
void menu_list_skin_variants(GrowArray *paths, GrowArray *names, const char *prefix);
// Points option at the pair's names (count and choices).
void menu_point_option(WidgetOption *option, const GrowArray *names);
// Start-up: the four lists (Bike Graphics for bike model bike_index), each
// option pointed at its list.
void menu_list_skins_all(int32_t bike_index);
// Bike Graphics rebuilt for bike model bike_index, its option pointed at
// the new list and reset to "default".
void menu_reset_bike_skins(int32_t bike_index);
// Index of a bike model by name in bike_info_table, 0 when unknown.
int32_t menu_bike_index(const char *name);
// The data path of skin choice index of list, NULL for the default or an
// index outside the list.
const char *menu_skin_path(MenuSkin list, int32_t index);
