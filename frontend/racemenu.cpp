// Race menu pages: New Race, Time Trial, Playback Race, the Points Series
// list and a series' standings, each ending in race_start. The lineup of
// the last New Race is kept in the main loop's record for its warp restart.
#include "frontend/racemenu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/util.h"
#include "frontend/cfg.h"
#include "frontend/main.h"
#include "frontend/main_local.h"
#include "frontend/menu.h"
#include "race/demo.h"
#include "race/net.h"
#include "race/series.h"

namespace {

// Layout in text units (see each page's drawing).
constexpr float BACK_GAP = 2.0f;
constexpr float SETTINGS_DX = 15.5f;
constexpr float NEW_RACE_WIDTH = 42.667f - 15.0f - 4.0f * WIDGET_BORDER;
constexpr float NEW_RACE_SPLIT = 0.375f;
constexpr int32_t GATE_SCREEN_ROWS = 42;
constexpr float GATE_PEN_X = 4.667f;
constexpr float GATE_PEN_Y = WIDGET_ROW_STEP * 20.0f - 41.0f;
constexpr float GATE_WIDTH = 18.667f;
constexpr float GATE_SPLIT = 0.33f;
constexpr float GATE_COLUMN_DX = 28.0f;
constexpr float LIST_DX = 0.33f;
constexpr float TRIAL_GAP = 2.375f;
constexpr float TRIAL_SPLIT = 0.4f;
constexpr float MODE_DX = 21.993f;
constexpr float MODE_WIDTH = 20.333f;
constexpr float MODE_SPLIT = 0.5f;
constexpr float STANDINGS_DX = 2.333f;
constexpr float BAND_WIDTH = 38.0f;
constexpr float TABLE_WIDTH = 57.0f;
constexpr float TABLE_SCALE = 2.0f / 3.0f;
constexpr float ROUND_COLUMN = 6.0f;
constexpr int32_t TIME_TRIAL_LAPS = 1000;
constexpr int32_t PLAYBACK_LAPS = 10;
constexpr int32_t NEW_RACE_ROWS = 7 + CFG_GATES;
constexpr int32_t TRIAL_ROWS = 5;
constexpr int32_t PLAYBACK_ROWS = 3 + RACEMENU_LIST_ROWS + 1;
constexpr int32_t SERIES_ROWS = 2 + RACEMENU_LIST_ROWS + 1;
constexpr int32_t STANDINGS_ROWS = 4;

// Gate tables of the later series events: the fields below 15 robots and
// from 15 robots on.
constexpr int32_t SMALL_GATES[] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 0};
constexpr int32_t LARGE_GATES[] = {10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,
                                   17, 2,  18, 1,  19, 0,  20, 21, 22, 23, 24, 25, 26, 27,
                                   28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
constexpr int32_t LARGE_FIELD = 15;

constexpr WidgetColour WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr WidgetColour PLAYER_NUMBER = {0.75f, 0.75f, 1.0f, 1.0f};

struct RaceMenuState {
    WidgetButton back, start, prev, next, back_to_series, enter, practice, reset;
    WidgetButton demo_rows[RACEMENU_LIST_ROWS];
    WidgetButton series_rows[RACEMENU_LIST_ROWS];
    int32_t demo_list_page;
    int32_t series_list_page;
    const WidgetRect *hover[NEW_RACE_ROWS + 1];
};

RaceMenuState rm = {
    {"Back to Main Menu", {-1, -1, -1, -1}},
    {"Start", {-1, -1, -1, -1}},
    {"Prev Page", {-1, -1, -1, -1}},
    {"Next Page", {-1, -1, -1, -1}},
    {"Back to Points Series List", {-1, -1, -1, -1}},
    {"Enter Next Event", {-1, -1, -1, -1}},
    {"Practice Next Event", {-1, -1, -1, -1}},
    {"Reset Points", {-1, -1, -1, -1}},
    {},
    {},
    0,
    0,
    {},
};

void leave_server() {
    if (net_socket != -1)
        net_leave();
}

int32_t list_pages(int32_t count) {
    return count <= 0 ? 1 : (count + RACEMENU_LIST_ROWS - 1) / RACEMENU_LIST_ROWS;
}

int32_t series_count() {
    return static_cast<int32_t>(series_list.size());
}

bool activates(const WidgetOption *o, int32_t code) {
    WidgetButton as_button = {o->label, o->rect};
    return widget_button_key(&as_button, code) != 0;
}

// The Track row of New Race and Time Trial.
void track_key(int32_t code) {
    if (activates(&track_setting, code))
        chooser_open("Choose Track", &track_setting, chooser_set_current);
    else
        widget_option_key(&track_setting, code);
}

void begin_page(const char *title, WidgetVec2 *pen, WidgetVec2 *scale) {
    menu_draw_background();
    widget_begin_screen(MENU_ROWS, 0.0f, MENU_PEN_Y, pen, scale);
    WidgetButton t{title, {-1, -1, -1, -1}};
    widget_label(&t, *pen, *scale, MENU_TITLE_WIDTH, 0.0f, WIDGET_LABEL.text, WIDGET_LABEL.box);
    widget_pen_move(pen, 0.0f, -BACK_GAP);
}

void go_button(WidgetButton *b, int focused, WidgetVec2 pen, WidgetVec2 scale) {
    const WidgetPair &p = focused ? WIDGET_GO_FOCUSED : WIDGET_GO;
    widget_label(b, pen, scale, MENU_BUTTON_WIDTH, 0.5f, p.text, p.box);
}

// Moves the focus one row, passing over the rows skip says are empty; a
// move with nowhere to go leaves the focus where it was.
void move_list_focus(int32_t code, int32_t rows, bool (*skip)(int32_t row)) {
    int32_t dir = 0;
    if (menu_keys[MENU_KEY_DOWN] && code == menu_keys[MENU_KEY_DOWN])
        dir = 1;
    else if (menu_keys[MENU_KEY_UP] && code == menu_keys[MENU_KEY_UP])
        dir = -1;
    if (dir) {
        int32_t i = menu_focus + dir;
        while (i >= 0 && i < rows && skip(i))
            i += dir;
        if (i >= 0 && i < rows)
            menu_focus = i;
    }
    if (menu_focus >= rows)
        menu_focus = rows - 1;
    if (menu_focus < 0)
        menu_focus = 0;
}

// ---- New Race ----

void draw_new_race() {
    WidgetVec2 pen{}, scale{};
    begin_page("New Race", &pen, &scale);
    WidgetVec2 top = pen;
    menu_button_row(&rm.back, 0, pen, scale, MENU_BUTTON_WIDTH);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    go_button(&rm.start, menu_focus == 1, pen, scale);
    widget_pen_move(&pen, SETTINGS_DX, top.y - pen.y);
    widget_option(&track_setting, menu_focus == 2, pen, scale, NEW_RACE_WIDTH, 0.0f,
                  NEW_RACE_SPLIT);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    widget_option(&cfg_record, menu_focus == 3, pen, scale, NEW_RACE_WIDTH, 0.0f, NEW_RACE_SPLIT);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    widget_option(&cfg_skill, menu_focus == 4, pen, scale, NEW_RACE_WIDTH, 0.0f, NEW_RACE_SPLIT);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    widget_slider(&cfg_minutes, menu_focus == 5, pen, scale, NEW_RACE_WIDTH, 0.0f, NEW_RACE_SPLIT);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    widget_slider(&cfg_laps, menu_focus == 6, pen, scale, NEW_RACE_WIDTH, 0.0f, NEW_RACE_SPLIT);
    widget_end();
    widget_begin_screen(GATE_SCREEN_ROWS, GATE_PEN_X, GATE_PEN_Y, &pen, &scale);
    for (int32_t g = 0; g < CFG_GATES; g++) {
        float dx = g < 20 ? 0.0f : GATE_COLUMN_DX;
        float dy = -WIDGET_ROW_STEP * static_cast<float>(g % 20);
        widget_pen_move(&pen, dx, dy);
        widget_option(&cfg_slot[g], menu_focus == 7 + g, pen, scale, GATE_WIDTH, 0.0f, GATE_SPLIT);
        widget_pen_move(&pen, -dx, -dy);
    }
    widget_end();
}

void key_new_race(int32_t code) {
    menu_move_focus(code, NEW_RACE_ROWS);
    int32_t f = menu_focus;
    if (f == 0) {
        if (widget_button_key(&rm.back, code))
            menu_show(MENU_PAGE_MAIN);
    } else if (f == 1) {
        if (widget_button_key(&rm.start, code))
            racemenu_start_new_race();
    } else if (f == 2) {
        track_key(code);
    } else if (f == 3) {
        widget_option_key(&cfg_record, code);
    } else if (f == 4) {
        widget_option_key(&cfg_skill, code);
    } else if (f == 5) {
        widget_slider_key(&cfg_minutes, code);
    } else if (f == 6) {
        widget_slider_key(&cfg_laps, code);
    } else if (f >= 7 && f < NEW_RACE_ROWS) {
        widget_option_key(&cfg_slot[f - 7], code);
    }
}

const WidgetRect *const *hover_new_race() {
    const WidgetRect *rows[7] = {&rm.back.rect,    &rm.start.rect,  &track_setting.rect,
                                 &cfg_record.rect, &cfg_skill.rect, &cfg_minutes.rect,
                                 &cfg_laps.rect};
    for (int32_t i = 0; i < 7; i++)
        rm.hover[i] = rows[i];
    for (int32_t g = 0; g < CFG_GATES; g++)
        rm.hover[7 + g] = &cfg_slot[g].rect;
    rm.hover[NEW_RACE_ROWS] = nullptr;
    return rm.hover;
}

// ---- Time Trial ----

void draw_time_trial() {
    WidgetVec2 pen{}, scale{};
    begin_page("Time Trial", &pen, &scale);
    menu_button_row(&rm.back, 0, pen, scale, MENU_BUTTON_WIDTH);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    go_button(&rm.start, menu_focus == 1, pen, scale);
    widget_pen_move(&pen, LIST_DX, -TRIAL_GAP);
    widget_option(&track_setting, menu_focus == 2, pen, scale, MENU_FULL_WIDTH, 0.0f, TRIAL_SPLIT);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    widget_slider(&cfg_ghost_fade_distance, menu_focus == 3, pen, scale, MENU_FULL_WIDTH, 0.0f,
                  TRIAL_SPLIT);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    widget_option(&cfg_time_trial_abort, menu_focus == 4, pen, scale, MENU_FULL_WIDTH, 0.0f,
                  TRIAL_SPLIT);
    widget_end();
}

void key_time_trial(int32_t code) {
    menu_move_focus(code, TRIAL_ROWS);
    switch (menu_focus) {
    case 0:
        if (widget_button_key(&rm.back, code))
            menu_show(MENU_PAGE_MAIN);
        break;
    case 1:
        if (widget_button_key(&rm.start, code))
            racemenu_start_time_trial();
        break;
    case 2:
        track_key(code);
        break;
    case 3:
        widget_slider_key(&cfg_ghost_fade_distance, code);
        break;
    default:
        widget_option_key(&cfg_time_trial_abort, code);
        break;
    }
}

const WidgetRect *const *hover_time_trial() {
    rm.hover[0] = &rm.back.rect;
    rm.hover[1] = &rm.start.rect;
    rm.hover[2] = &track_setting.rect;
    rm.hover[3] = &cfg_ghost_fade_distance.rect;
    rm.hover[4] = &cfg_time_trial_abort.rect;
    rm.hover[5] = nullptr;
    return rm.hover;
}

// ---- Playback Race ----

bool demo_row_empty(int32_t row) {
    if (row < 3 || row >= 3 + RACEMENU_LIST_ROWS)
        return false;
    return rm.demo_list_page * RACEMENU_LIST_ROWS + (row - 3) >= demo_count;
}

void draw_playback() {
    WidgetVec2 pen{}, scale{};
    begin_page("Playback Race", &pen, &scale);
    menu_button_row(&rm.back, 0, pen, scale, MENU_BUTTON_WIDTH);
    widget_pen_move(&pen, MODE_DX, 0.0f);
    widget_option(&cfg_playback_mode, menu_focus == 1, pen, scale, MODE_WIDTH, 0.0f, MODE_SPLIT);
    widget_pen_move(&pen, LIST_DX - MODE_DX, -BACK_GAP);
    widget_button(&rm.prev, menu_focus == 2, pen, scale, MENU_FULL_WIDTH, 0.0f);
    for (int32_t i = 0; i < RACEMENU_LIST_ROWS; i++) {
        widget_pen_move(&pen, 0.0f, -WIDGET_LIST_STEP);
        WidgetButton &row = rm.demo_rows[i];
        int32_t d = rm.demo_list_page * RACEMENU_LIST_ROWS + i;
        if (d < demo_count) {
            row.label = demo_names[static_cast<size_t>(d)].c_str();
            widget_toggle_label(&row, menu_focus == 3 + i, pen, scale, MENU_FULL_WIDTH, 0.0f, i);
        } else {
            row.label = nullptr;
            widget_rect_hide(&row.rect);
        }
    }
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    widget_button(&rm.next, menu_focus == PLAYBACK_ROWS - 1, pen, scale, MENU_FULL_WIDTH, 0.0f);
    widget_end();
}

void key_playback(int32_t code) {
    move_list_focus(code, PLAYBACK_ROWS, demo_row_empty);
    int32_t f = menu_focus;
    if (f == 0) {
        if (widget_button_key(&rm.back, code))
            menu_show(MENU_PAGE_MAIN);
    } else if (f == 1) {
        widget_option_key(&cfg_playback_mode, code);
    } else if (f == 2) {
        if (widget_button_key(&rm.prev, code) && rm.demo_list_page > 0)
            rm.demo_list_page--;
    } else if (f == PLAYBACK_ROWS - 1) {
        if (widget_button_key(&rm.next, code) && rm.demo_list_page + 1 < list_pages(demo_count))
            rm.demo_list_page++;
    } else if (!demo_row_empty(f) && widget_button_key(&rm.demo_rows[f - 3], code)) {
        racemenu_play_demo(rm.demo_list_page * RACEMENU_LIST_ROWS + f - 3);
    }
}

const WidgetRect *const *hover_playback() {
    rm.hover[0] = &rm.back.rect;
    rm.hover[1] = &cfg_playback_mode.rect;
    rm.hover[2] = &rm.prev.rect;
    for (int32_t i = 0; i < RACEMENU_LIST_ROWS; i++)
        rm.hover[3 + i] = &rm.demo_rows[i].rect;
    rm.hover[PLAYBACK_ROWS - 1] = &rm.next.rect;
    rm.hover[PLAYBACK_ROWS] = nullptr;
    return rm.hover;
}

// ---- Points Series list ----

bool series_row_hidden(int32_t row) {
    if (row == 1)
        return rm.series_list_page == 0;
    if (row == SERIES_ROWS - 1)
        return rm.series_list_page + 1 >= list_pages(series_count());
    if (row >= 2 && row < 2 + RACEMENU_LIST_ROWS)
        return rm.series_list_page * RACEMENU_LIST_ROWS + (row - 2) >= series_count();
    return false;
}

void draw_series_list() {
    WidgetVec2 pen{}, scale{};
    begin_page("Points Series", &pen, &scale);
    menu_button_row(&rm.back, 0, pen, scale, MENU_BUTTON_WIDTH);
    widget_pen_move(&pen, LIST_DX, -BACK_GAP);
    if (series_row_hidden(1))
        widget_rect_hide(&rm.prev.rect);
    else
        widget_button(&rm.prev, menu_focus == 1, pen, scale, MENU_FULL_WIDTH, 0.0f);
    for (int32_t i = 0; i < RACEMENU_LIST_ROWS; i++) {
        widget_pen_move(&pen, 0.0f, -WIDGET_LIST_STEP);
        WidgetButton &row = rm.series_rows[i];
        if (series_row_hidden(2 + i)) {
            row.label = nullptr;
            widget_rect_hide(&row.rect);
            continue;
        }
        row.label =
            series_list[static_cast<size_t>(rm.series_list_page * RACEMENU_LIST_ROWS + i)].title;
        widget_button(&row, menu_focus == 2 + i, pen, scale, MENU_FULL_WIDTH, 0.0f);
    }
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    if (series_row_hidden(SERIES_ROWS - 1))
        widget_rect_hide(&rm.next.rect);
    else
        widget_button(&rm.next, menu_focus == SERIES_ROWS - 1, pen, scale, MENU_FULL_WIDTH, 0.0f);
    widget_end();
}

// A focus left on a row that a page change hid moves up to the nearest
// shown one (the last series of the last page, or Back).
void settle_series_focus() {
    while (menu_focus > 0 && series_row_hidden(menu_focus))
        menu_focus--;
}

void key_series_list(int32_t code) {
    move_list_focus(code, SERIES_ROWS, series_row_hidden);
    settle_series_focus();
    int32_t f = menu_focus;
    if (f == 0) {
        if (widget_button_key(&rm.back, code))
            menu_show(MENU_PAGE_MAIN);
    } else if (f == 1) {
        if (widget_button_key(&rm.prev, code) && rm.series_list_page > 0)
            rm.series_list_page--;
    } else if (f == SERIES_ROWS - 1) {
        if (widget_button_key(&rm.next, code) &&
            rm.series_list_page + 1 < list_pages(series_count()))
            rm.series_list_page++;
    } else if (widget_button_key(&rm.series_rows[f - 2], code)) {
        series_selected = rm.series_list_page * RACEMENU_LIST_ROWS + f - 2;
        menu_show(MENU_PAGE_STANDINGS);
        return;
    }
    settle_series_focus();
}

const WidgetRect *const *hover_series_list() {
    rm.hover[0] = &rm.back.rect;
    rm.hover[1] = &rm.prev.rect;
    for (int32_t i = 0; i < RACEMENU_LIST_ROWS; i++)
        rm.hover[2 + i] = &rm.series_rows[i].rect;
    rm.hover[SERIES_ROWS - 1] = &rm.next.rect;
    rm.hover[SERIES_ROWS] = nullptr;
    return rm.hover;
}

// ---- Standings ----

Series *selected() {
    if (series_selected < 0 || series_selected >= series_count())
        return nullptr;
    return &series_list[static_cast<size_t>(series_selected)];
}

int32_t clamp_position(int32_t p) {
    return p < 0 ? 0 : (p >= SERIES_MAX_RIDERS ? SERIES_MAX_RIDERS - 1 : p);
}

// The events of round r: first .. last (inclusive); false when there is no
// such round.
bool round_events(const Series &s, int32_t r, int32_t *first, int32_t *last) {
    int32_t begin = 0, round = 0;
    for (int32_t e = 0; e < s.event_count && e < static_cast<int32_t>(s.events.size()); e++) {
        if (s.events[static_cast<size_t>(e)].round_points[0] == 0)
            continue;
        if (round == r) {
            *first = begin;
            *last = e;
            return true;
        }
        round++;
        begin = e + 1;
    }
    return false;
}

// One cell of the table: the rider's round points and positions.
void round_cell(const Series &s, int32_t r, int32_t rider, char *out, size_t size) {
    int32_t first = 0, last = 0;
    std::snprintf(out, size, "-");
    if (!round_events(s, r, &first, &last) || first >= s.events_done)
        return;
    const SeriesEvent &closing = s.events[static_cast<size_t>(last)];
    int32_t n = last - first + 1;
    if (n == 1) {
        if (last < s.events_done) {
            int32_t p = clamp_position(closing.round_positions[rider]);
            std::snprintf(out, size, "%d (%d)", closing.round_points[p], p + 1);
        }
        return;
    }
    std::string pos;
    for (int32_t e = first; e <= last && e < s.events_done; e++) {
        if (e > first)
            pos += "-";
        pos += std::to_string(s.events[static_cast<size_t>(e)].positions[rider] + 1);
    }
    if (last < s.events_done) {
        int32_t p = clamp_position(closing.round_positions[rider]);
        std::snprintf(out, size, "%d (%s)", closing.round_points[p], pos.c_str());
    } else {
        std::snprintf(out, size, "- (%s-)", pos.c_str());
    }
}

void draw_standings() {
    Series *s = selected();
    if (!s)
        return;
    menu_draw_background();
    WidgetVec2 pen{}, scale{};
    widget_begin_screen(MENU_ROWS, 0.0f, MENU_PEN_Y, &pen, &scale);
    WidgetButton t{s->title, {-1, -1, -1, -1}};
    widget_label(&t, pen, scale, MENU_TITLE_WIDTH, 0.0f, WIDGET_LABEL.text, WIDGET_LABEL.box);
    widget_pen_move(&pen, 0.0f, -BACK_GAP);
    menu_button_row(&rm.back_to_series, 0, pen, scale, MENU_BUTTON_WIDTH);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    go_button(&rm.enter, menu_focus == 1, pen, scale);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    menu_button_row(&rm.practice, 2, pen, scale, MENU_BUTTON_WIDTH);
    widget_pen_move(&pen, 0.0f, -WIDGET_ROW_STEP);
    menu_button_row(&rm.reset, 3, pen, scale, MENU_BUTTON_WIDTH);
    widget_pen_move(&pen, STANDINGS_DX, -BACK_GAP);
    widget_fill_quad(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, BAND_WIDTH, -1.0f);
    char line[1024];
    if (s->events_done < s->event_count)
        std::snprintf(line, sizeof line, "Next Event: %.900s",
                      s->events[static_cast<size_t>(s->events_done)].name);
    else
        std::snprintf(line, sizeof line, "%.900s Final Standings", s->title);
    widget_text_centred_shadow(WHITE, 0.0f, BAND_WIDTH, line);
    widget_end();

    // The table, at two thirds size and one row below the band, in blocks
    // of eight rounds.
    float band_y = MENU_PEN_Y - 2.0f * BACK_GAP - 3.0f * WIDGET_ROW_STEP;
    widget_begin_screen(static_cast<int32_t>(static_cast<float>(MENU_ROWS) / TABLE_SCALE),
                        STANDINGS_DX / TABLE_SCALE, (band_y - 1.0f) / TABLE_SCALE, &pen, &scale);
    int32_t rounds = racemenu_round_count(*s);
    RacemenuStanding st[SERIES_MAX_RIDERS];
    for (int32_t b = 0; b == 0 || b * RACEMENU_ROUNDS_PER_BLOCK < rounds; b++) {
        int32_t r0 = b * RACEMENU_ROUNDS_PER_BLOCK;
        int32_t r1 = std::min(r0 + RACEMENU_ROUNDS_PER_BLOCK, rounds);
        widget_fill_quad(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, TABLE_WIDTH, -1.0f);
        widget_text_centred_shadow(WHITE, 0.0f, 3.0f, "No.");
        widget_text_centred_shadow(WHITE, 3.0f, 6.0f, "Total");
        for (int32_t r = r0; r < r1; r++) {
            float x = 6.0f + ROUND_COLUMN * static_cast<float>(r - r0);
            std::snprintf(line, sizeof line, "Rd %d", r + 1);
            widget_text_centred_shadow(WHITE, x, x + ROUND_COLUMN, line);
        }
        int32_t n = racemenu_standings(*s, r1, st);
        for (int32_t k = 0; k < n; k++) {
            widget_pen_move(&pen, 0.0f, -1.0f);
            if (k % 2 == 1)
                widget_fill_quad(1.0f, 1.0f, 1.0f, 0.25f, 0.0f, 0.0f, TABLE_WIDTH, -1.0f);
            int32_t rider = st[k].rider;
            if (rider < s->rider_count) {
                std::snprintf(line, sizeof line, "%d", s->robot_numbers[rider]);
                widget_text_centred_shadow(WHITE, 0.0f, 3.0f, line);
            } else {
                widget_text_centred_shadow(PLAYER_NUMBER, 0.0f, 3.0f, cfg_number.text);
            }
            for (int32_t r = r0; r < r1; r++) {
                float x = 6.0f + ROUND_COLUMN * static_cast<float>(r - r0);
                round_cell(*s, r, rider, line, sizeof line);
                widget_text_centred_shadow(WHITE, x, x + ROUND_COLUMN, line);
            }
            std::snprintf(line, sizeof line, "%d", st[k].total);
            widget_text_centred_shadow(WHITE, 3.0f, 6.0f, line);
        }
        widget_pen_move(&pen, 0.0f, -1.5f);
    }
    widget_end();
}

void key_standings(int32_t code) {
    menu_move_focus(code, STANDINGS_ROWS);
    Series *s = selected();
    switch (menu_focus) {
    case 0:
        if (widget_button_key(&rm.back_to_series, code))
            menu_show(MENU_PAGE_SERIES);
        break;
    case 1:
        if (widget_button_key(&rm.enter, code) && s && series_current != series_selected) {
            menu_page = MENU_PAGE_NONE;
            int32_t done = s->events_done;
            if (series_start_next_event()) {
                series_current = series_selected;
                series_current_event = done;
            }
        }
        break;
    case 2:
        if (widget_button_key(&rm.practice, code)) {
            menu_page = MENU_PAGE_NONE;
            series_start_next_event();
        }
        break;
    default:
        if (widget_button_key(&rm.reset, code) && s)
            s->events_done = 0;
        break;
    }
}

const WidgetRect *const *hover_standings() {
    rm.hover[0] = &rm.back_to_series.rect;
    rm.hover[1] = &rm.enter.rect;
    rm.hover[2] = &rm.practice.rect;
    rm.hover[3] = &rm.reset.rect;
    rm.hover[4] = nullptr;
    return rm.hover;
}

int compare_standing(const void *a, const void *b) {
    const auto *x = static_cast<const RacemenuStanding *>(a);
    const auto *y = static_cast<const RacemenuStanding *>(b);
    if (x->total != y->total)
        return x->total < y->total ? 1 : -1;
    // A rider without a round run yet counts as behind every placed one.
    uint32_t px = static_cast<uint32_t>(x->last_position);
    uint32_t py = static_cast<uint32_t>(y->last_position);
    if (px != py)
        return px > py ? 1 : -1;
    return x->rider > y->rider ? 1 : (x->rider < y->rider ? -1 : 0);
}

int32_t length_ticks(double minutes) {
    return static_cast<int32_t>(60.0 * minutes / RACE_TICK);
}

} // namespace

int32_t series_selected = 0;
uint32_t racemenu_rotate = 0;

void racemenu_register() {
    menu_set_page(MENU_PAGE_NEW_RACE, {draw_new_race, key_new_race, hover_new_race});
    menu_set_page(MENU_PAGE_TIME_TRIAL, {draw_time_trial, key_time_trial, hover_time_trial});
    menu_set_page(MENU_PAGE_PLAYBACK, {draw_playback, key_playback, hover_playback});
    menu_set_page(MENU_PAGE_SERIES, {draw_series_list, key_series_list, hover_series_list});
    menu_set_page(MENU_PAGE_STANDINGS, {draw_standings, key_standings, hover_standings});
}

void racemenu_gate_lineup(int32_t codes[RACE_SLOTS]) {
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        codes[i] = i < CFG_GATES ? cfg_slot[i].current : LINEUP_EMPTY;
}

void racemenu_rotate_lineup(int32_t codes[RACE_SLOTS], uint32_t r) {
    int32_t moved[RACE_SLOTS];
    for (uint32_t i = 0; i < static_cast<uint32_t>(RACE_SLOTS); i++)
        moved[(i + r % RACE_SLOTS) % RACE_SLOTS] = codes[i];
    std::memcpy(codes, moved, sizeof moved);
}

void racemenu_start_new_race() {
    int32_t *codes = main_state.lineup_codes;
    menu_page = MENU_PAGE_NONE;
    racemenu_gate_lineup(codes);
    leave_server();
    race_start(codes, 0, cfg_record.current, length_ticks(cfg_minutes.value),
               static_cast<int32_t>(cfg_laps.value), cfg_skill.current);
    racemenu_rotate_lineup(codes, racemenu_rotate);
    for (int32_t g = 0; g < CFG_GATES; g++) {
        int32_t c = codes[g];
        cfg_slot[g].current = c >= 0 && c < cfg_slot[g].count ? c : LINEUP_EMPTY;
    }
}

void racemenu_start_time_trial() {
    menu_page = MENU_PAGE_NONE;
    leave_server();
    race_start(nullptr, 0, 0, 0, TIME_TRIAL_LAPS, cfg_skill.current);
}

int racemenu_play_demo(int32_t d) {
    if (d < 0 || d >= demo_count)
        return 0;
    int32_t codes[RACE_SLOTS] = {};
    std::string name = "@" + demo_paths[static_cast<size_t>(d)];
    char *copy = static_cast<char *>(util_xmalloc(name.size() + 1));
    std::memcpy(copy, name.c_str(), name.size() + 1);
    int record = 0;
    if (cfg_playback_mode.current == 1) {
        int32_t slot = 0;
        for (int32_t g = 0; g < CFG_GATES; g++) {
            if (cfg_slot[g].current == RACEMENU_GATE_HUMAN) {
                slot = g;
                break;
            }
        }
        codes[slot] = LINEUP_PLAYER;
        record = cfg_record.current;
        if (std::strcmp(copy, RACEMENU_RECORD_FILE) == 0) {
            con_print("Can't record and play from same file - recording disabled");
            record = 0;
        }
    }
    demo_play_name = copy;
    menu_page = MENU_PAGE_NONE;
    leave_server();
    race_start(codes, 1, record, 0, PLAYBACK_LAPS, cfg_skill.current);
    demo_play_name = nullptr;
    std::free(copy);
    return 1;
}

int racemenu_series_lineup(const Series &s, int32_t codes[RACE_SLOTS]) {
    for (int32_t i = 0; i < RACE_SLOTS; i++)
        codes[i] = LINEUP_EMPTY;
    int32_t e = s.events_done;
    int32_t n = s.rider_count;
    if (e < 0 || e >= s.event_count || e > static_cast<int32_t>(s.events.size()) || n < 0 ||
        n >= SERIES_MAX_RIDERS || n >= RACE_SLOTS)
        return 0;
    auto code_of = [&](int32_t rider) {
        return rider < n ? LINEUP_ROBOT_NUMBER + s.robot_numbers[rider] : LINEUP_PLAYER;
    };
    if (e == 0) {
        for (int32_t k = 0; k <= n; k++)
            codes[k] = code_of(k);
        return 1;
    }
    const SeriesEvent &prev = s.events[static_cast<size_t>(e - 1)];
    const int32_t *table = n < LARGE_FIELD ? SMALL_GATES : LARGE_GATES;
    int32_t table_size = n < LARGE_FIELD ? static_cast<int32_t>(std::size(SMALL_GATES))
                                         : static_cast<int32_t>(std::size(LARGE_GATES));
    int32_t next = 0, spill = CFG_GATES;
    for (int32_t p = n; p >= 0; p--) {
        for (int32_t rider = 0; rider <= n; rider++) {
            int32_t pos = prev.positions[rider];
            if (pos > n)
                pos = n;
            if (pos != p)
                continue;
            int32_t slot;
            if (next < table_size) {
                slot = table[next++];
            } else {
                while (spill < RACE_SLOTS && codes[spill] != LINEUP_EMPTY)
                    spill++;
                if (spill >= RACE_SLOTS)
                    continue;
                slot = spill;
            }
            codes[slot] = code_of(rider);
        }
    }
    return 1;
}

int series_start_next_event() {
    Series *s = selected();
    if (!s || s->events_done >= s->event_count)
        return 0;
    int32_t codes[RACE_SLOTS];
    if (!racemenu_series_lineup(*s, codes))
        return 0;
    const SeriesEvent &ev = s->events[static_cast<size_t>(s->events_done)];
    if (ev.track >= 0 && ev.track < track_setting.count)
        track_setting.current = ev.track;
    leave_server();
    race_start(codes, 0, cfg_record.current, length_ticks(ev.minutes), ev.laps, s->skill);
    return 1;
}

int32_t racemenu_round_count(const Series &s) {
    int32_t rounds = 0;
    for (int32_t e = 0; e < s.event_count && e < static_cast<int32_t>(s.events.size()); e++)
        if (s.events[static_cast<size_t>(e)].round_points[0] != 0)
            rounds++;
    return rounds;
}

int32_t racemenu_standings(const Series &s, int32_t end_round, RacemenuStanding *out) {
    int32_t riders = s.rider_count + 1;
    if (riders < 1 || riders > SERIES_MAX_RIDERS)
        return 0;
    for (int32_t i = 0; i < riders; i++)
        out[i] = {i, 0, -1};
    for (int32_t r = 0; r < end_round; r++) {
        int32_t first = 0, last = 0;
        if (!round_events(s, r, &first, &last) || last >= s.events_done)
            break;
        const SeriesEvent &closing = s.events[static_cast<size_t>(last)];
        for (int32_t i = 0; i < riders; i++) {
            int32_t p = clamp_position(closing.round_positions[i]);
            out[i].total += closing.round_points[p];
            out[i].last_position = p;
        }
    }
    util_heapsort(out, static_cast<size_t>(riders), sizeof *out, compare_standing);
    return riders;
}
