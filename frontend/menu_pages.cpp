// Menu pages whose settings are not built yet: each shows its title,
// "Back to Main Menu" and, on the race pages and Bike Setup, the one choice
// that already works (the track or the bike) through the list chooser.
#include "frontend/menu.h"

#include "frontend/menu_local.h"

namespace {

constexpr float TITLE_GAP = 2.0f;
constexpr float CHOICE_SPLIT = 0.4f;
constexpr float NOTE_GAP = 2.0f;

enum PlaceholderChoice { CHOICE_NONE, CHOICE_TRACK, CHOICE_BIKE };

struct Placeholder {
    int32_t page;
    const char *title;
    PlaceholderChoice choice;
};

const Placeholder placeholders[] = {
    {MENU_PAGE_NEW_RACE, "New Race", CHOICE_TRACK},
    {MENU_PAGE_PLAYBACK, "Playback Race", CHOICE_NONE},
    {MENU_PAGE_SERIES, "Points Series", CHOICE_NONE},
    {MENU_PAGE_TIME_TRIAL, "Time Trial", CHOICE_TRACK},
    {MENU_PAGE_MULTIPLAYER, "Multiplayer", CHOICE_NONE},
    {MENU_PAGE_BIKE_SETUP, "Bike Setup", CHOICE_BIKE},
    {MENU_PAGE_CONTROLS, "Customize Controls", CHOICE_NONE},
    {MENU_PAGE_GRAPHICS, "Graphics/Sound Setup", CHOICE_NONE},
};

WidgetButton back_button = {"Back to Main Menu", {}};
WidgetButton note = {"The other settings of this page are not available yet.", {}};
WidgetOption unavailable = {};
const WidgetRect *hover_rows[3];

const Placeholder *current() {
    for (const Placeholder &p : placeholders) {
        if (p.page == menu_page)
            return &p;
    }
    return nullptr;
}

WidgetOption *choice_option(const Placeholder *p) {
    WidgetOption *o = nullptr;
    if (p && p->choice == CHOICE_TRACK)
        o = menu_track_option;
    else if (p && p->choice == CHOICE_BIKE)
        o = menu_bike_option;
    return o ? o : &unavailable;
}

int32_t row_count(const Placeholder *p) {
    return choice_option(p) != &unavailable ? 2 : 1;
}

void draw_placeholder() {
    const Placeholder *p = current();
    if (!p)
        return;
    WidgetVec2 pen{}, scale{};
    menu_begin_page(p->title, &pen, &scale);
    widget_pen_move(&pen, 0.0f, -TITLE_GAP);
    menu_button_row(&back_button, 0, pen, scale, MENU_BUTTON_WIDTH);
    WidgetOption *o = choice_option(p);
    if (o != &unavailable) {
        widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
        widget_option(o, menu_focus == 1, pen, scale, MENU_FULL_WIDTH, 0.0f, CHOICE_SPLIT);
    } else {
        widget_rect_hide(&unavailable.rect);
    }
    widget_pen_move(&pen, 0.0f, -NOTE_GAP);
    widget_label(&note, pen, scale, MENU_FULL_WIDTH, 0.0f, WIDGET_LABEL.text, WIDGET_LABEL.box);
    widget_end();
}

bool opens_chooser(const WidgetOption *o, int32_t code) {
    WidgetButton as_button = {o->label, o->rect};
    return widget_button_key(&as_button, code) != 0;
}

void key_placeholder(int32_t code) {
    const Placeholder *p = current();
    if (!p)
        return;
    menu_move_focus(code, row_count(p));
    if (menu_focus == 0) {
        if (widget_button_key(&back_button, code))
            menu_show(MENU_PAGE_MAIN);
        return;
    }
    WidgetOption *o = choice_option(p);
    if (!opens_chooser(o, code)) {
        widget_option_key(o, code);
        if (p->choice == CHOICE_BIKE)
            menu_reset_bike_skins(o->current);
        return;
    }
    if (p->choice == CHOICE_TRACK)
        chooser_open("Choose Track", o,
                     menu_track_chosen ? menu_track_chosen : chooser_set_current);
    else
        chooser_open("Choose Bike", o, chooser_set_bike);
}

const WidgetRect *const *hover_placeholder() {
    const Placeholder *p = current();
    hover_rows[0] = &back_button.rect;
    hover_rows[1] = row_count(p) > 1 ? &choice_option(p)->rect : nullptr;
    hover_rows[2] = nullptr;
    return hover_rows;
}

} // namespace

WidgetOption *menu_track_option;
void (*menu_track_chosen)(int32_t index);

void menu_install_placeholders() {
    for (const Placeholder &p : placeholders)
        menu_state.pages[p.page] = {draw_placeholder, key_placeholder, hover_placeholder};
}
