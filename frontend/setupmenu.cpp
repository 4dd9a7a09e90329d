// Setup menu pages, each a table of rows (buttons, options, sliders, text
// fields) with its place on the page; the keys go to the row's widget and
// then to the page's own step (setup pushed to the local rider, presets,
// the video mode, connecting to a server).
#include "frontend/setupmenu.h"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "assets/con.h"
#include "assets/glext.h"
#include "bike/bikeinfo.h"
#include "bike/roost.h"
#include "bike/setup.h"
#include "frontend/cfg.h"
#include "frontend/main.h"
#include "frontend/main_local.h"
#include "frontend/menu.h"
#include "kobl/kobl.h"
#include "race/net.h"
#include "race/race.h"

namespace {

// The kind says what type lies behind Row::widget. row_rect, draw_row and page_key cast by it
// without a check, so a kind that does not match its widget would read the wrong struct.
enum RowKind : int32_t { ROW_BUTTON, ROW_OPTION, ROW_SLIDER, ROW_TEXT };

// One row of a page: its widget, where it lies (x from the page's left,
// dy from the previous row), its width and label share, and the title of
// the chooser its activation keys open (NULL: none).
struct Row {
    RowKind kind;
    // Points to a field of sm or to a cfg_ setting and owns neither. The address is also the row's
    // identity: the key and drawing code compares it with &cfg_... or &sm... to find special rows.
    void *widget;
    // x is absolute but dy is relative, so inserting or resizing one row shifts everything below
    // it. A negative dy goes down, a positive one back up.
    float x, dy, width, split;
    const char *chooser;
};

constexpr float S = WIDGET_ROW_STEP;
constexpr float BACK_GAP = 2.0f;
constexpr float SET_GAP = 1.875f;
constexpr float LIST_GAP = 2.875f;
constexpr float L = 0.33f;
constexpr float F = MENU_FULL_WIDTH;
constexpr float B = MENU_BUTTON_WIDTH;
// Two columns of this width fit side by side: the left one runs from L = 0.33 to 20.663, the right
// one from RIGHT = 21.993 to 42.326.
constexpr float HALF = 20.333f;
constexpr float RIGHT = 21.993f;
constexpr float NOTE_X = 21.003f;
constexpr float PRESET_X = 10.667f;
constexpr float PRESET_WIDTH = 20.663f;
constexpr float METHOD_WIDTH = 31.67f;
// Gives the label about 20.998 of the 31.67 units, so the share is larger than the 0.5 of the
// full-width rows around it.
constexpr float METHOD_SPLIT = 0.66303545f;
// Comes to 9.952. draw_status puts a box of this width 0.375 to the right of a METHOD_WIDTH row.
constexpr float STATUS_WIDTH = 10.997f - 0.375f - 0.67f;
constexpr float SERVER_X = 5.333f;
constexpr float SERVER_WIDTH = 32.0f;
constexpr float SERVER_SPLIT = 0.1875f;
constexpr int32_t CODE_ASTERISK = 42;
// Must be at least the longest table. bike_rows has exactly 24 rows, so another row there needs
// this raised, or page_hover leaves the new one out.
constexpr int32_t MAX_ROWS = 24;

constexpr WidgetColour WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr WidgetColour RED = {1.0f, 0.0f, 0.0f, 1.0f};
constexpr WidgetColour READOUT = {0.5f, 0.5f, 0.5f, 0.8f};
constexpr WidgetPair AVAILABLE = {{0.0f, 1.0f, 0.0f, 0.5f}, {0.9f, 0.9f, 0.9f, 1.0f}};
constexpr WidgetPair NOT_AVAILABLE = {{1.0f, 0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f, 1.0f}};

// The initializer of sm below is positional, so a field added or moved here has to be added or
// moved there as well.
struct SetupMenuState {
    KoblWindow *window;
    WidgetButton back, back_to_bike, back_to_graphics, suspension, stability, advanced;
    // Indexed by CfgPreset: button_pressed turns the array index straight into the preset to
    // apply, so the order of the labels must follow that enum.
    WidgetButton presets[CFG_PRESETS];
    WidgetButton switch_mode, connect, restart;
    // connect_host is pointed at this buffer, so it has to outlive the call that fills it.
    char host[CFG_SERVER_NAME_MAX + 1];
    // One entry more than MAX_ROWS, for the null that ends the list.
    const WidgetRect *hover[MAX_ROWS + 1];
};

SetupMenuState sm = {
    nullptr,
    {"Back to Main Menu", {-1, -1, -1, -1}},
    {"Back to Bike Setup Menu", {-1, -1, -1, -1}},
    {"Back to Graphics/Sound Menu", {-1, -1, -1, -1}},
    {"Suspension and Gearing", {-1, -1, -1, -1}},
    {"Advanced Stability Setup", {-1, -1, -1, -1}},
    {"Advanced Graphics Setup", {-1, -1, -1, -1}},
    {{"Use Compatibility Settings", {-1, -1, -1, -1}},
     {"Use High FPS Settings", {-1, -1, -1, -1}},
     {"Use Normal Settings", {-1, -1, -1, -1}},
     {"Use High Detail Settings", {-1, -1, -1, -1}}},
    {"Switch To Selected Mode Now", {-1, -1, -1, -1}},
    {"Connect", {-1, -1, -1, -1}},
    {"Request Restart", {-1, -1, -1, -1}},
    {},
    {},
};

// The order of the rows is the focus order. cfg_bike moves up by 0.875 to start a right-hand
// column beside the buttons, and cfg_auto_dab moves up four steps, which puts it level with
// cfg_arcade, five rows earlier in the left column.
const Row bike_rows[] = {
    {ROW_BUTTON, &sm.back, 0, 0, B, 0, nullptr},
    {ROW_BUTTON, &sm.suspension, 0, -S, B, 0, nullptr},
    {ROW_BUTTON, &sm.stability, 0, -S, B, 0, nullptr},
    {ROW_OPTION, &cfg_bike, RIGHT, 0.875f, HALF, 0.33f, "Choose Bike"},
    {ROW_TEXT, &cfg_name, RIGHT, -S, HALF, 0.33f, nullptr},
    {ROW_TEXT, &cfg_number, RIGHT, -S, HALF, 0.33f, nullptr},
    {ROW_OPTION, &cfg_rider_texture, L, -SET_GAP, F, 0.33f, "Choose Riding Gear"},
    {ROW_OPTION, &cfg_head_texture, L, -S, F, 0.33f, "Choose Helmet"},
    {ROW_OPTION, &cfg_bike_texture, L, -S, F, 0.33f, "Choose Bike Graphics"},
    {ROW_OPTION, &cfg_wheel_texture, L, -S, F, 0.33f, "Choose Wheel Graphics"},
    {ROW_SLIDER, &cfg_stability, L, -SET_GAP, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_auto_clutch_rpms, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_brake_torque, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_rear_brake_torque, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_max_dab_speed, L, -S, F, 0.5f, nullptr},
    {ROW_OPTION, &cfg_arcade, L, -SET_GAP, HALF, 0.67f, nullptr},
    {ROW_OPTION, &cfg_front_brake, L, -S, HALF, 0.67f, nullptr},
    {ROW_OPTION, &cfg_rear_brake, L, -S, HALF, 0.67f, nullptr},
    {ROW_OPTION, &cfg_stop_wheelies, L, -S, HALF, 0.67f, nullptr},
    {ROW_OPTION, &cfg_auto_shift, L, -S, HALF, 0.67f, nullptr},
    {ROW_OPTION, &cfg_auto_dab, RIGHT, 4.0f * S, HALF, 0.67f, nullptr},
    {ROW_OPTION, &cfg_sticky_dab, RIGHT, -S, HALF, 0.67f, nullptr},
    {ROW_OPTION, &cfg_reverse_steering, RIGHT, -S, HALF, 0.67f, nullptr},
    {ROW_OPTION, &cfg_lean_indicator, RIGHT, -S, HALF, 0.67f, nullptr},
};

// draw_readouts indexes this table directly and casts the widget to a slider, so every row after
// the back button has to be a ROW_SLIDER.
const Row suspension_rows[] = {
    {ROW_BUTTON, &sm.back_to_bike, 0, 0, B, 0, nullptr},
    {ROW_SLIDER, &cfg_fork_compression_adjustment, L, -LIST_GAP, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_fork_rebound_adjustment, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_fork_spring_rate_adjustment, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_fork_preload_adjustment, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_fork_oil_level_adjustment, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_shock_compression_adjustment, L, -S - 0.5f, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_shock_rebound_adjustment, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_shock_spring_rate_adjustment, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_shock_preload_adjustment, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_front_sprocket_adjustment, L, -S - 0.5f, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_rear_sprocket_adjustment, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_rider_yspring, L, -S - 0.5f, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_rider_ydamping, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_rider_zspring, L, -S - 0.5f, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_rider_zdamping, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_rider_mass_distribution, L, -S - 0.5f, F, 0.5f, nullptr},
};

// The steering and roll values that the single stability slider of the bike page stands beside;
// slider_key pushes each edit made here to the rider at once.
const Row stability_rows[] = {
    {ROW_BUTTON, &sm.back_to_bike, 0, 0, B, 0, nullptr},
    {ROW_SLIDER, &cfg_leveling, L, -LIST_GAP, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_roll_damping, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_roll_limit_angle, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_roll_limit_factor, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_steering_damping, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_steering_strength, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_max_steering_force, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_direct_steering, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_slow_damping_speed, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_slow_damping_factor, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_land_damping_falloff, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_land_damping_factor, L, -S, F, 0.5f, nullptr},
};

// draw_page relies on the first preset being row 2 and on its dy holding one extra S, the room for
// the heading above it. A row inserted before it must change that index too.
const Row graphics_rows[] = {
    {ROW_BUTTON, &sm.back, 0, 0, B, 0, nullptr},
    {ROW_BUTTON, &sm.advanced, 0, -S, B, 0, nullptr},
    {ROW_BUTTON, &sm.presets[0], PRESET_X, -LIST_GAP - S, PRESET_WIDTH, 0, nullptr},
    {ROW_BUTTON, &sm.presets[1], PRESET_X, -S, PRESET_WIDTH, 0, nullptr},
    {ROW_BUTTON, &sm.presets[2], PRESET_X, -S, PRESET_WIDTH, 0, nullptr},
    {ROW_BUTTON, &sm.presets[3], PRESET_X, -S, PRESET_WIDTH, 0, nullptr},
    {ROW_OPTION, &cfg_video_mode, L, -LIST_GAP, F, 0.5f, nullptr},
    {ROW_BUTTON, &sm.switch_mode, L, -S, F, 0, nullptr},
    {ROW_OPTION, &cfg_hide_rider, L, -SET_GAP, F, 0.5f, nullptr},
    {ROW_OPTION, &cfg_rigid_camera, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_fov, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_first_person_height, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_first_person_angle, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_volume, L, -S, F, 0.5f, nullptr},
};

// The two METHOD_WIDTH rows are narrower than the rest to leave room for the availability box that
// draw_status puts on their right.
const Row advanced_rows[] = {
    {ROW_BUTTON, &sm.back_to_graphics, 0, 0, B, 0, nullptr},
    {ROW_SLIDER, &cfg_ground_detail, L, -LIST_GAP, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_ground_texture_detail, L, -S, F, 0.5f, nullptr},
    {ROW_OPTION, &cfg_ground_texture_dim, L, -S, F, 0.5f, nullptr},
    {ROW_OPTION, &cfg_ground_mipmaps, L, -S, F, 0.5f, nullptr},
    {ROW_OPTION, &cfg_render_texture, L, -S, METHOD_WIDTH, METHOD_SPLIT, nullptr},
    {ROW_OPTION, &cfg_use_shader, L, -S, METHOD_WIDTH, METHOD_SPLIT, nullptr},
    {ROW_SLIDER, &cfg_model_detail, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_model_texture_detail, L, -S, F, 0.5f, nullptr},
    {ROW_SLIDER, &cfg_roost_density, L, -S, F, 0.5f, nullptr},
    {ROW_OPTION, &cfg_lens_flare, L, -S, F, 0.5f, nullptr},
};

// The server field has to stay last, because draw_player_table starts from the pen position this
// row leaves and undoes its SERVER_X.
const Row multiplayer_rows[] = {
    {ROW_BUTTON, &sm.back, 0, 0, B, 0, nullptr},
    {ROW_BUTTON, &sm.connect, 0, -S, B, 0, nullptr},
    {ROW_BUTTON, &sm.restart, 0, -S, B, 0, nullptr},
    {ROW_TEXT, &cfg_server_name, SERVER_X, -LIST_GAP, SERVER_WIDTH, SERVER_SPLIT, nullptr},
};

struct Page {
    int32_t number;
    const char *title;
    const Row *rows;
    int32_t count;
};

// Takes the count from the array itself, so a table can grow without a second number to keep in
// step. It needs a real array, since std::size does not accept a pointer.
#define PAGE_OF(n, title, rows)                                                                    \
    { n, title, rows, static_cast<int32_t>(std::size(rows)) }
const Page pages[] = {
    PAGE_OF(MENU_PAGE_BIKE_SETUP, "Bike Setup", bike_rows),
    PAGE_OF(MENU_PAGE_SUSPENSION, "Suspension and Gearing", suspension_rows),
    PAGE_OF(MENU_PAGE_STABILITY, "Advanced Stability Setup", stability_rows),
    PAGE_OF(MENU_PAGE_GRAPHICS, "Graphics/Sound Setup", graphics_rows),
    PAGE_OF(MENU_PAGE_ADVANCED_GRAPHICS, "Advanced Graphics Setup", advanced_rows),
    PAGE_OF(MENU_PAGE_MULTIPLAYER, "Multiplayer", multiplayer_rows),
};
#undef PAGE_OF

// Returns null when menu_page is none of the pages of this table, such as MENU_PAGE_NONE. The
// draw, key and hover callbacks test for that first.
const Page *current_page() {
    for (const Page &p : pages)
        if (p.number == menu_page)
            return &p;
    return nullptr;
}

const WidgetRect *row_rect(const Row &r) {
    switch (r.kind) {
    case ROW_BUTTON:
        return &static_cast<WidgetButton *>(r.widget)->rect;
    case ROW_OPTION:
        return &static_cast<WidgetOption *>(r.widget)->rect;
    case ROW_SLIDER:
        return &static_cast<WidgetSlider *>(r.widget)->rect;
    // Text rows take the default branch, so that every path returns a rect.
    default:
        return &static_cast<WidgetTextField *>(r.widget)->rect;
    }
}

void draw_row(const Row &r, int focused, WidgetVec2 pen, WidgetVec2 scale) {
    switch (r.kind) {
    case ROW_BUTTON:
        widget_button(static_cast<WidgetButton *>(r.widget), focused, pen, scale, r.width, 0.0f);
        break;
    case ROW_OPTION:
        widget_option(static_cast<WidgetOption *>(r.widget), focused, pen, scale, r.width, 0.0f,
                      r.split);
        break;
    case ROW_SLIDER:
        widget_slider(static_cast<WidgetSlider *>(r.widget), focused, pen, scale, r.width, 0.0f,
                      r.split);
        break;
    case ROW_TEXT:
        widget_text_field(static_cast<WidgetTextField *>(r.widget), focused, pen, scale, r.width,
                          0.0f, r.split);
        break;
    }
}

// ---- the pages' own drawing beside their rows ----

void draw_readouts(int32_t row) {
    const WidgetSlider *sl = static_cast<const WidgetSlider *>(suspension_rows[row].widget);
    // The readouts need the selected bike's data. The list may have no names yet or an index
    // outside it, and then no name is looked up.
    const char *bike = cfg_bike.names && cfg_bike.current >= 0 && cfg_bike.current < cfg_bike.count
                           ? cfg_bike.names[cfg_bike.current]
                           : nullptr;
    const BikeInfo *info = bike ? bikeinfo_find(bike) : nullptr;
    // Without data for the bike there is nothing to convert the slider with, so the row is left
    // without a readout.
    if (!info)
        return;
    // The slider holds percent and the bikeinfo getters take a fraction: 25 becomes 0.25.
    float t = static_cast<float>(sl->value * 0.01);
    char text[64];
    // The slider's address picks the unit and the getter. The sprocket sliders skip t and add
    // their raw value to the bike's tooth count, so 13 teeth and a slider at 1 read "14.00 teeth".
    // Sliders not listed here show no readout.
    if (sl == &cfg_fork_spring_rate_adjustment)
        std::snprintf(text, sizeof text, "%.3f kg/mm", bikeinfo_get_fork_spring_kgmm(info, t));
    else if (sl == &cfg_fork_preload_adjustment)
        std::snprintf(text, sizeof text, "%.2f mm", bikeinfo_get_fork_preload_mm(info, t));
    else if (sl == &cfg_fork_oil_level_adjustment)
        std::snprintf(text, sizeof text, "%.2f mm", bikeinfo_get_fork_oil_gap_mm(info, t));
    else if (sl == &cfg_shock_spring_rate_adjustment)
        std::snprintf(text, sizeof text, "%.2f kg/mm", bikeinfo_get_shock_spring_kgmm(info, t));
    else if (sl == &cfg_shock_preload_adjustment)
        std::snprintf(text, sizeof text, "%.2f mm", bikeinfo_get_shock_preload_mm(info, t));
    else if (sl == &cfg_front_sprocket_adjustment)
        std::snprintf(text, sizeof text, "%.2f teeth",
                      bikeinfo_get_front_sprocket(info) + static_cast<float>(sl->value));
    else if (sl == &cfg_rear_sprocket_adjustment)
        std::snprintf(text, sizeof text, "%.2f teeth",
                      bikeinfo_get_rear_sprocket(info) + static_cast<float>(sl->value));
    else
        return;
    // Centred over the right half of the row, which is the part a split of 0.5 leaves beside the
    // label.
    widget_text_centred_shadow(READOUT, F * 0.5f, F, text);
}

void draw_status(int32_t row) {
    bool ok = true;
    // Only the direct method depends on fbo_supported; any other choice counts as available. The
    // shader row depends on shader_supported alone, whatever its option is set to.
    if (advanced_rows[row].widget == &cfg_render_texture)
        ok = !(cfg_render_texture.current == CFG_RENDER_DIRECT && !fbo_supported);
    else
        ok = shader_supported != 0;
    const WidgetPair &p = ok ? AVAILABLE : NOT_AVAILABLE;
    // The text calls take no pen and draw at the current origin, so the origin has to move. The
    // throwaway vector takes the bookkeeping and leaves the page's own pen alone.
    WidgetVec2 dummy{};
    widget_pen_move(&dummy, METHOD_WIDTH + 0.375f, 0.0f);
    widget_text_box(ok ? "Available" : "Not Available", p.text, p.box, STATUS_WIDTH, 0.5f);
    // Takes the move back, so that the next row is placed from the start of this one and not from
    // the box.
    widget_pen_move(&dummy, -(METHOD_WIDTH + 0.375f), 0.0f);
}

void draw_player_table(WidgetVec2 *pen) {
    // The slots and riders are shown only during a network race; in any other state the page ends
    // at the server field.
    if (net_socket == -1 || net_state != NET_RACING)
        return;
    widget_pen_move(pen, -SERVER_X, -LIST_GAP);
    widget_fill_quad(0.0f, 0.0f, 0.0f, 0.25f, 0.5f, 0.0f, 39.5f, -1.0f);
    widget_text_centred_shadow(WHITE, 0.5f, 4.0f, "Slot");
    widget_text_centred_shadow(WHITE, 4.0f, 8.0f, "Ping");
    widget_text_centred_shadow(WHITE, 8.0f, 12.0f, "No.");
    widget_text_centred_shadow(WHITE, 12.0f, 20.0f, "Bike");
    widget_text_centred_shadow(WHITE, 20.0f, 39.5f, "Name");
    int32_t shown = 0;
    for (int32_t slot = 0; slot < RACE_SLOTS; slot++) {
        // Other lineup codes, such as empty gates, get no line and do not advance the pen.
        if (net_lineup[slot] != LINEUP_PLAYER && net_lineup[slot] != LINEUP_NETWORK)
            continue;
        widget_pen_move(pen, 0.0f, -1.0f);
        // Counts the lines drawn and not the slots, so the stripes alternate across gaps: with
        // slots 0, 3 and 7 taken, only the line of slot 3 is shaded.
        if (shown++ % 2 == 1)
            widget_fill_quad(1.0f, 1.0f, 1.0f, 0.25f, 0.5f, 0.0f, 39.5f, -1.0f);
        char text[32];
        std::snprintf(text, sizeof text, "%d", slot);
        widget_text_centred_shadow(WHITE, 0.5f, 4.0f, text);
        // net_ping counts race ticks; the product is milliseconds, cut to a whole number.
        std::snprintf(text, sizeof text, "%d",
                      static_cast<int32_t>(net_ping[slot] * RACE_TICK * 1000.0));
        widget_text_centred_shadow(WHITE, 4.0f, 8.0f, text);
        const NetRider &r = net_riders[slot];
        // The number, bike and name of a rider can be null, and an empty string is drawn then.
        widget_text_centred_shadow(WHITE, 8.0f, 12.0f, r.number ? r.number : "");
        widget_text_centred_shadow(WHITE, 12.0f, 20.0f, r.bike ? r.bike : "");
        // The name is left-aligned and has no column bounds, so the origin itself moves to column
        // 20 and back. The copy keeps the table's pen at the start of the line.
        WidgetVec2 at = *pen;
        widget_pen_move(&at, 20.0f, 0.0f);
        widget_text_shadow(WHITE, r.name ? r.name : "");
        widget_pen_move(&at, -20.0f, 0.0f);
    }
}

// row_x is the column of the last row, which the pen still stands in. Subtracting it makes the
// target absolute: from a row at L = 0.33 the move is 21.003 to the right, and the lines are then
// centred 12.5 units to each side.
void draw_graphics_extras(WidgetVec2 *pen, float row_x) {
    // Below the last row, right of centre.
    widget_pen_move(pen, L + NOTE_X - row_x, -1.5f);
    widget_text_centred_shadow(RED, -12.5f, 12.5f,
                               "Some settings will not take effect until next restart");
    const char *lines[] = {"Driver info:", gl_vendor, gl_renderer, gl_version};
    for (const char *l : lines) {
        widget_pen_move(pen, 0.0f, -1.0f);
        // A driver string may be null, and the word NULL is printed in its place.
        widget_text_centred_shadow(WHITE, -12.5f, 12.5f, l ? l : "NULL");
    }
}

void draw_page() {
    const Page *p = current_page();
    if (!p)
        return;
    // The label is set on each draw, so the button follows a connection that opens or closes while
    // the page is up.
    sm.connect.label = net_socket != -1 ? "Disconnect" : "Connect";
    menu_draw_background();
    WidgetVec2 pen{}, scale{};
    widget_begin_screen(MENU_ROWS, 0.0f, MENU_PEN_Y, &pen, &scale);
    WidgetButton title{p->title, {-1, -1, -1, -1}};
    widget_label(&title, pen, scale, MENU_TITLE_WIDTH, 0.0f, WIDGET_LABEL.text, WIDGET_LABEL.box);
    widget_pen_move(&pen, 0.0f, -BACK_GAP);
    // Column the pen stands in. Rows give an absolute x while the pen moves by differences: from
    // RIGHT (21.993) to L (0.33) it moves by -21.663.
    float x = 0.0f;
    for (int32_t i = 0; i < p->count; i++) {
        const Row &r = p->rows[i];
        if (p->number == MENU_PAGE_GRAPHICS && i == 2) {
            // The preset heading above its four buttons.
            widget_pen_move(&pen, r.x - x, r.dy + S);
            x = r.x;
            WidgetButton heading{cfg_preset_title(cfg_preset_current()), {-1, -1, -1, -1}};
            widget_label(&heading, pen, scale, PRESET_WIDTH, 0.0f, WIDGET_LABEL.text,
                         WIDGET_LABEL.box);
            widget_pen_move(&pen, 0.0f, -S);
        } else {
            widget_pen_move(&pen, r.x - x, r.dy);
            x = r.x;
        }
        draw_row(r, menu_focus == i, pen, scale);
        if (p->number == MENU_PAGE_SUSPENSION && i > 0)
            draw_readouts(i);
        if (p->number == MENU_PAGE_ADVANCED_GRAPHICS &&
            (r.widget == &cfg_render_texture || r.widget == &cfg_use_shader))
            draw_status(i);
    }
    if (p->number == MENU_PAGE_MULTIPLAYER)
        draw_player_table(&pen);
    if (p->number == MENU_PAGE_GRAPHICS)
        draw_graphics_extras(&pen, x);
    widget_end();
}

// ---- keys ----

Rider *local_rider() {
    // Null while another rider is being watched, so that setup changes made then are stored but
    // not applied to that rider.
    return main_viewed_is_local() ? main_viewed_rider() : nullptr;
}

void push_setup() {
    // Has to come first: setup_apply is given only the rider, so the new settings must already be
    // in place when it runs.
    cfg_push();
    if (Rider *r = local_rider())
        setup_apply(r);
}

void bike_chosen(int32_t index) {
    net_rider_text_changed = 1;
    chooser_set_bike(index);
}

bool activates(const WidgetOption *o, int32_t code) {
    // Options have no activation test of their own, so a temporary button with the same label and
    // rect is asked. Chooser rows thus open on the same keys that press a button.
    WidgetButton as_button = {o->label, o->rect};
    return widget_button_key(&as_button, code) != 0;
}

void switch_mode() {
    int32_t choice = cfg_video_mode.current;
    // Windowed mode takes the current xres and yres. Any other choice is an index into
    // video_modes, and width and height stay 0 when it lies outside the list.
    if (choice == CFG_VIDEO_WINDOWED) {
        kobl_win_request_mode(sm.window, xres, yres, 0);
    } else {
        int32_t w = 0, h = 0;
        if (choice >= 0 && choice < static_cast<int32_t>(video_modes.size())) {
            w = video_modes[static_cast<size_t>(choice)].width;
            h = video_modes[static_cast<size_t>(choice)].height;
        }
        kobl_win_request_mode(sm.window, w, h, KOBL_WIN_FULLSCREEN);
    }
    main_state.video_mode_in_use = choice;
}

void connect_button() {
    if (net_socket != -1) {
        // An established connection is only marked here, and the net code has to act on the state.
        // An attempt still connecting is dropped at once with net_reset. In both cases the menu
        // stays open.
        if (net_state != NET_CONNECTING) {
            net_state = NET_DISCONNECTING;
        } else {
            con_print("Disconnected");
            net_reset();
        }
        return;
    }
    setupmenu_connect(cfg_server_name.text);
    // Connecting closes the menu, and the focus goes back to the first row for the next page
    // shown.
    menu_focus = 0;
    menu_page = MENU_PAGE_NONE;
}

void restart_button() {
    // The order of the tests matters: the request is sent only with a socket open and a race
    // running, and the message is printed only if sending succeeded. The menu closes either way.
    if (net_socket != -1 && net_state == NET_RACING && net_send_restart_request())
        con_print("Requesting restart");
    menu_focus = 0;
    menu_page = MENU_PAGE_NONE;
}

// A button row's action.
void button_pressed(const WidgetButton *b) {
    if (b == &sm.back)
        menu_show(MENU_PAGE_MAIN);
    else if (b == &sm.suspension)
        menu_show(MENU_PAGE_SUSPENSION);
    else if (b == &sm.stability)
        menu_show(MENU_PAGE_STABILITY);
    else if (b == &sm.back_to_bike)
        menu_show(MENU_PAGE_BIKE_SETUP);
    else if (b == &sm.advanced)
        menu_show(MENU_PAGE_ADVANCED_GRAPHICS);
    else if (b == &sm.back_to_graphics)
        menu_show(MENU_PAGE_GRAPHICS);
    else if (b == &sm.switch_mode)
        switch_mode();
    else if (b == &sm.connect)
        connect_button();
    else if (b == &sm.restart)
        restart_button();
    // The index of the matching button is the preset: presets[2], "Use Normal Settings", applies
    // CfgPreset 2.
    for (int32_t i = 0; i < CFG_PRESETS; i++)
        if (b == &sm.presets[i])
            cfg_preset_apply(static_cast<CfgPreset>(i));
}

bool is_skin(const void *w) {
    return w == &cfg_rider_texture || w == &cfg_head_texture || w == &cfg_bike_texture ||
           w == &cfg_wheel_texture;
}

void option_key(const Row &r, int32_t code) {
    auto *o = static_cast<WidgetOption *>(r.widget);
    // On a row with a chooser the activation keys open the list and do not reach
    // widget_option_key. Other keys still step the option in place.
    if (r.chooser && activates(o, code)) {
        net_rider_text_changed = 1;
        // The bike needs its own callback, since choosing one goes through chooser_set_bike; the
        // other lists only set the current entry.
        chooser_open(r.chooser, o, o == &cfg_bike ? bike_chosen : chooser_set_current);
        return;
    }
    // Kept to tell a real change of bike from a key that did nothing, which must not reset the
    // skins chosen for the current bike.
    int32_t before = o->current;
    widget_option_key(o, code);
    if (o == &cfg_bike) {
        if (o->current != before) {
            cfg_bike_skins_reset();
            net_rider_text_changed = 1;
        }
    } else if (is_skin(o)) {
        // Set on every key given to a skin row, changed or not. Skins do not go through
        // push_setup.
        net_rider_text_changed = 1;
    } else if (menu_page == MENU_PAGE_BIKE_SETUP) {
        push_setup();
    }
}

void slider_key(const Row &r, int32_t code) {
    auto *sl = static_cast<WidgetSlider *>(r.widget);
    // The asterisk on the stability slider is a shortcut to the detailed page, taken before the
    // slider can see the key.
    if (sl == &cfg_stability && code == CODE_ASTERISK) {
        menu_show(MENU_PAGE_STABILITY);
        return;
    }
    // Compared as whole numbers, so a step from 50.2 to 50.7 does not count as a change and leaves
    // the detailed stability settings as they were.
    int32_t before = static_cast<int32_t>(sl->value);
    widget_slider_key(sl, code);
    // Runs before push_setup below, so the settings worked out from the slider reach the rider on
    // the same key press.
    if (sl == &cfg_stability && static_cast<int32_t>(sl->value) != before)
        cfg_apply_stability();
    // The roost code reads its own variable, so the new density is copied there at once.
    if (sl == &cfg_roost_density)
        roost_frequency = static_cast<int32_t>(sl->value);
    if (menu_page == MENU_PAGE_BIKE_SETUP || menu_page == MENU_PAGE_SUSPENSION ||
        menu_page == MENU_PAGE_STABILITY)
        push_setup();
}

void page_key(int32_t code) {
    const Page *p = current_page();
    if (!p)
        return;
    // The focus moves first, and the row focused after the move gets the key. menu_focus must lie
    // in 0..count-1 by then, as it indexes the table directly.
    menu_move_focus(code, p->count);
    const Row &r = p->rows[menu_focus];
    switch (r.kind) {
    case ROW_BUTTON:
        if (widget_button_key(static_cast<WidgetButton *>(r.widget), code))
            button_pressed(static_cast<WidgetButton *>(r.widget));
        break;
    case ROW_OPTION:
        option_key(r, code);
        break;
    case ROW_SLIDER:
        slider_key(r, code);
        break;
    case ROW_TEXT:
        if (r.widget == &cfg_server_name) {
            // A key code of 0 means no key is bound, and without the first test an event with code
            // 0 would match it. Page up recalls older servers, page down newer ones.
            if (menu_keys[MENU_KEY_PAGE_UP] && code == menu_keys[MENU_KEY_PAGE_UP])
                setupmenu_recall_history(1);
            else if (menu_keys[MENU_KEY_PAGE_DOWN] && code == menu_keys[MENU_KEY_PAGE_DOWN])
                setupmenu_recall_history(-1);
        } else {
            // The only other text fields are the rider's name and number, so any key typed there
            // marks the rider's text as changed.
            net_rider_text_changed = 1;
        }
        // The field gets the key in every case, also after a recall has just replaced its text.
        widget_text_key(static_cast<WidgetTextField *>(r.widget), code);
        break;
    }
}

const WidgetRect *const *page_hover() {
    const Page *p = current_page();
    if (!p)
        return nullptr;
    // The rects go in table order, so a position in this list is the same number as menu_focus for
    // that row.
    for (int32_t i = 0; i < p->count && i < MAX_ROWS; i++)
        sm.hover[i] = row_rect(p->rows[i]);
    // Ends the list right after the last row: the bike page fills entries 0 to 23 and has its null
    // at 24, the last entry of the array.
    sm.hover[p->count < MAX_ROWS ? p->count : MAX_ROWS] = nullptr;
    return sm.hover;
}

} // namespace

int32_t fbo_supported = 0;
int32_t shader_supported = 0;
// Entry of cfg_server_hist last recalled, 0 being the newest; -1 while none is.
int32_t server_hist_index = -1;

void setupmenu_register(KoblWindow *window) {
    // Kept for switch_mode, which needs the window later, when no caller can pass it in.
    sm.window = window;
    // All pages share the same three callbacks, which look up the page from menu_page on each
    // call. A new page needs only a table and an entry in pages.
    for (const Page &p : pages)
        menu_set_page(p.number, {draw_page, page_key, page_hover});
}

int setupmenu_connect(const char *server) {
    const char *text = server ? server : "";
    // Compares only as many characters as an entry keeps, so a long name still matches its own
    // shortened entry and is not added twice. Only the newest entry is checked; a server further
    // back is added again at the front.
    if (text[0] && std::strncmp(text, cfg_server_hist[0].text, CFG_SERVER_HIST_MAX) != 0) {
        // Cut to what the configuration reader keeps of an entry, so that
        // the entry comes back as it is at the next start.
        char entry[CFG_SERVER_HIST_MAX + 1];
        std::snprintf(entry, sizeof entry, "%s", text);
        // Goes from the oldest slot down, so each entry is copied before it is overwritten: a, b,
        // c with d added becomes d, a, b, and c drops out.
        for (int32_t i = CFG_SERVER_HISTORY - 1; i > 0; i--)
            widget_text_set(&cfg_server_hist[i], cfg_server_hist[i - 1].text);
        widget_text_set(&cfg_server_hist[0], entry);
        // The entries have moved, so an old index would point at another server; the next recall
        // starts from the newest.
        server_hist_index = -1;
    }
    std::snprintf(sm.host, sizeof sm.host, "%s", text);
    // Only hands the host over. The connection itself is made by whoever reads connect_host, and
    // the 1 returned says nothing about its success.
    connect_host = sm.host;
    return 1;
}

void setupmenu_recall_history(int32_t direction) {
    int32_t i = server_hist_index;
    if (direction > 0) {
        // One step older, stopping at the last slot of the history.
        i = i + 1 < CFG_SERVER_HISTORY - 1 ? i + 1 : CFG_SERVER_HISTORY - 1;
        // Skips the newest entry when the field already shows it, or the first press would seem to
        // do nothing: with a, b in the history and a in the field, the index goes from -1 to 1 and
        // b appears.
        if (i == 0 && std::strcmp(cfg_server_hist[0].text, cfg_server_name.text) == 0)
            i = 1;
        if (!cfg_server_hist[i].text[0]) {
            server_hist_index = i - 1; // nothing older to recall
            return;
        }
    } else {
        // Already at the newest entry or not browsing: the index goes back to -1 and the field
        // keeps its text.
        if (i <= 0) {
            server_hist_index = -1;
            return;
        }
        i--;
    }
    server_hist_index = i;
    widget_text_set(&cfg_server_name, cfg_server_hist[i].text);
}
