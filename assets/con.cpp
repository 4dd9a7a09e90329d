// Message lines: every text for the player is logged and stored in a ring of
// lines; the newest few are shown on screen for a while. Owns the ring and the
// game clock game_time for the whole run. Main thread only.
#include "assets/con.h"

#include "kobl/kobl.h"

#include <cstring>

double game_time;
char message_ring[CON_RING_LINES][CON_LINE_SIZE];
int32_t message_next;
int32_t message_shown;
double message_hide_time;

int con_print(const char *text) {
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        kobl_log("%s", text);
    else
        kobl_log("%s\n", text);
    char *line = message_ring[message_next];
    message_next = (message_next + 1) % CON_RING_LINES;
    size_t keep = n < size_t(CON_LINE_SIZE - 1) ? n : size_t(CON_LINE_SIZE - 1);
    memcpy(line, text, keep);
    memset(line + keep, 0, size_t(CON_LINE_SIZE) - keep);
    if (message_shown < CON_SHOWN_MAX)
        message_shown++;
    message_hide_time = game_time + CON_SHOW_TIME;
    return message_shown;
}

void con_update() {
    if (game_time > message_hide_time && message_shown > 0) {
        message_shown--;
        message_hide_time = game_time + CON_HIDE_INTERVAL;
    }
}

const char *con_line(int32_t back) {
    int64_t i = (int64_t(message_next) - int64_t(back)) % CON_RING_LINES;
    if (i < 0)
        i += CON_RING_LINES;
    return message_ring[i];
}

void con_clear() {
    memset(message_ring, 0, sizeof message_ring);
    message_shown = 0;
}
