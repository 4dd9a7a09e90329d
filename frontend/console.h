// Console: menu page 16, a dark overlay with the last message lines and one
// input line. Lines beginning with "/" or "\" are commands, others chat to
// the race server; executed lines go into a history browsed with up and
// down. Writes the ".trackinfo" file. State lives for the whole run.
#pragma once

#include <cstdint>

// Characters of the input line and of each history entry (NUL included).
constexpr int32_t CON_INPUT_SIZE = 120;
// History entries, entry 0 being the line edited.
constexpr int32_t CON_HISTORY_SIZE = 100;
// Message lines the console shows, and how far it scrolls back.
constexpr int32_t CON_VIEW_LINES = 50;
constexpr int32_t CON_SCROLL_MAX = 950;
// Rows of the console's screen.
constexpr int32_t CON_SCREEN_ROWS = 53;
// Seconds between two accepted chat lines.
constexpr double CON_CHAT_INTERVAL = 2.0;
// Longest word "namedemo" takes.
constexpr int32_t CON_DEMO_WORD_MAX = 1016;

// Registers page 16 with the menu (start-up).
void con_register_page();
// Page 16's drawing and key handler.
void menu_draw_console();
void con_key(int32_t code, int pressed);
// Runs one line: 1 when taken (it goes into the history and the field is
// cleared), 0 when refused (the field keeps it).
int con_execute(const char *line, int pressed);
// "savetrackinfo": writes "@<track folder>.trackinfo"; 1 when written.
int con_save_trackinfo();

// For tests: the input line, the history and the scroll position.
const char *con_field_text();
void con_field_set(const char *text);
int32_t con_history_count();
const char *con_history_entry(int32_t index);
int32_t con_scroll();
// Back to the start: empty field and history, no scroll, chat allowed.
void con_reset();
