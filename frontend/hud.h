// Heads-up display: the viewed rider's panel (engine dial, pit board, the
// band of riders about to lap, a network rider's name, lean indicator, track
// map, race title) and the text overlay (results table, penalties, counters,
// render statistics, message lines). Owns the render maxima for the whole
// run; draws with OpenGL or into a widget draw log (main thread only).
#pragma once

#include <cstdint>

#include "frontend/widget.h"

struct ClassEntry;
struct Rider;
struct WidgetDrawLog;

// Rows of the heads-up screens of the text overlay and of a rider's name.
constexpr int32_t HUD_TEXT_ROWS = 50;
constexpr int32_t HUD_NAME_ROWS = 30;
// The render counters the overlay shows.
constexpr int32_t HUD_RENDER_COUNTERS = 6;
// Longest line of riders about to lap, NUL included; room kept per entry.
constexpr int32_t HUD_LAP_LINE_SIZE = 1024;
constexpr int32_t HUD_LAP_ENTRY_ROOM = 40;
// Characters of a rider number the lap band and the results show.
constexpr int32_t HUD_NUMBER_SHOWN = 5;
// Seconds the race title stays (fading during the last one).
constexpr double HUD_TITLE_SECONDS = 3.0;
// Lean beyond which the wedge turns red (36 degrees), in radians.
constexpr float HUD_LEAN_RED = 0.62832f;
// Seconds behind within which a rider about to lap is listed, and how far
// back its crossing may lie.
constexpr double HUD_LAP_SHOW_SECONDS = 3.0;
constexpr double HUD_LAP_LOOKBACK_SECONDS = 15.0;
// Most message lines shown.
constexpr int32_t HUD_MESSAGE_LINES = 5;

// "--draw-render-stats": the render statistics are shown (the console's
// "renderstats" turns them on too).
extern int32_t render_stats_shown;
// Largest count of each render counter seen since the last reset, in the
// order ground polygons, model polygons, billboards, decals, texture
// changes, shader changes.
extern int32_t hud_render_max[HUD_RENDER_COUNTERS];

// ---- what the display shows, as data ----

// Clockwise turn of the needle, in full turns, for an engine speed (0 rpm
// is -0.375: 135 degrees left of straight up).
float hud_needle_turns(float rpm);
// The lean wedge: arc from a0 to a1 (radians clockwise from straight up)
// between radii 0.5 and 1, with its inner and outer colours.
struct HudArc {
    float a0, a1;
    WidgetColour inner, outer;
};
HudArc hud_lean_arc(float lean);
// Index of slot in the list, count when absent.
int32_t hud_position(const ClassEntry *list, int32_t count, int32_t slot);
// The pit-board gap of the rider at index in the list, in seconds: positive
// for the leader (time to the second), negative for the others; 0 with
// fewer than two riders, an index outside the list or a crossing unknown.
float hud_gap(const ClassEntry *list, int32_t count, int32_t index);
// Best lap: among laps 2 .. laps completed the first with the shortest
// non-zero time, 0 for none.
int32_t hud_best_lap(const Rider *rider);
// The band of riders about to lap the rider at index: " %.5s (%.1f) " per
// rider less than 3 s behind on the track; empty when none.
void hud_lapping_line(const ClassEntry *list, int32_t count, int32_t index, char *out,
                      int32_t size);
// Frame rate of the slowest frame since the last call (0 while no frame
// step has been measured); resets the frame-step extremes.
int32_t hud_take_fps();
// Ring index of the message line i lines back from message_next, for any i.
int32_t hud_message_index(int32_t back);
// "m:ss.t" of ticks (tenths) and "m:ss.mmm" (milliseconds); negative
// values count as 0.
void hud_format_tenths(char *out, int32_t size, int32_t ticks);
void hud_format_millis(char *out, int32_t size, int32_t ticks);
// The race title's lines (the second may be empty); 0 when no title shows.
int hud_title(char *line1, int32_t size1, char *line2, int32_t size2, float *alpha);

// ---- drawing ----

// Draws into log instead of OpenGL (NULL: OpenGL again); the display's own
// images and matrices are skipped while recording.
void hud_record(WidgetDrawLog *log);
// Once per frame between the scene and the menus, the panel first.
void hud_draw_rider_panel(int32_t viewed_slot);
void hud_draw_text_overlay(int32_t viewed_slot);
void hud_draw_lean_indicator(const Rider *rider);
void hud_draw_arc_band(float angle0, float angle1, float r_in, float r_out, WidgetColour inner,
                       WidgetColour outer);
// "renderstats": statistics shown, maxima back to 0.
void hud_reset_render_stats();
