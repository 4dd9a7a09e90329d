// Message lines: texts for the player, copied to the log and kept in a ring
// of lines of which the most recent few are shown on screen for a while.
// Owns the ring and the game clock game_time for the whole run; main thread only.
#pragma once

#include <cstdint>

// Lines in the message ring.
constexpr int32_t CON_RING_LINES = 1000;
// Bytes per ring line, the terminating NUL included.
constexpr int32_t CON_LINE_SIZE = 128;
// Most message lines shown on screen at once.
constexpr int32_t CON_SHOWN_MAX = 5;
// Seconds a new message keeps the newest lines on screen.
constexpr double CON_SHOW_TIME = 2.0;
// Seconds between shown lines disappearing after that, oldest first.
constexpr double CON_HIDE_INTERVAL = 5.0;

// Game clock in seconds. Held here because the message lines time out by it,
// but driven from above: only the front end's main loop advances it, by every
// frame step.
extern double game_time;

// The message lines: written only by the console (con_print, con_update,
// con_clear); the heads-up display reads them.
// The ring of message lines, NUL-terminated texts.
extern char message_ring[CON_RING_LINES][CON_LINE_SIZE];
// Ring line written next (0..CON_RING_LINES-1).
extern int32_t message_next;
// How many of the most recent lines are on screen (0..CON_SHOWN_MAX).
extern int32_t message_shown;
// game_time at which the next shown line disappears.
extern double message_hide_time;

// Puts a finished text on the message lines: logs it (adding a newline when it
// has none or is empty), stores at most CON_LINE_SIZE-1 characters in the next
// ring line, shows it for at least CON_SHOW_TIME. Returns the new message_shown.
// Formatted messages are formatted by the caller, with precision limits.
int con_print(const char *text);
// The display timing, once per main-loop pass: when game_time is past
// message_hide_time and lines are shown, one line disappears and the next
// goes CON_HIDE_INTERVAL later.
void con_update();
// The ring line back lines before message_next (1 = the newest), any integer
// taken modulo the ring size.
const char *con_line(int32_t back);
// Empties every ring line and shows none.
void con_clear();
