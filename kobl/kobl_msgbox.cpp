// Modal message boxes for fatal errors: the text goes to standard error and,
// unless the msgbox option is off or no display opens, into an SDL box.
#include "kobl/kobl.h"

#include <SDL.h>

#include <cstdarg>
#include <cstdio>

int kobl_win_message_box(const char *title, const char *format, ...) {
    char text[KOBL_MSGBOX_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    kobl_stderr_message(title, "%s", text);
    if (!kobl_option_bool("msgbox", 1))
        return 0;
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) != 0) {
        kobl_log("message box not shown: %s\n", SDL_GetError());
        return 0;
    }
    return 1;
}
