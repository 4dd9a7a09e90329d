// OpenGL entry point lookup for the extension loader. Holds no state; the
// result is valid for the context that was current when it was asked for.
// Depends on SDL2's video subsystem having made a GL context.
#include "kobl/kobl.h"

#include <SDL.h>

void *kobl_gl_get_proc(const char *name) {
    if (!name || !name[0])
        return nullptr;
    return SDL_GL_GetProcAddress(name);
}
