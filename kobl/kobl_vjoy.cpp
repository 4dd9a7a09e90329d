// Virtual joysticks for tests: SDL's software joysticks, attached before a
// window opens so that its device roll call finds them, moved by the test and
// detached at its end. Owns the attached handles until kobl_in_vjoy_detach_all.
#include "kobl/kobl_local.h"

#include <SDL.h>

static struct {
    SDL_Joystick *sticks[KOBL_VJOY_MAX];
    int count;
    bool subsystem_up;
} vjoy;

int kobl_in_vjoy_attach(int axes, int buttons) {
    if (vjoy.count >= KOBL_VJOY_MAX)
        return -1;
    if (!vjoy.subsystem_up) {
        // Tests share one display, so the window rarely has the focus.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
            kobl_log("Can't start SDL joysticks: %s\n", SDL_GetError());
            return -1;
        }
        vjoy.subsystem_up = true;
    }
    int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, 0);
    if (index < 0) {
        kobl_log("Can't attach a virtual joystick: %s\n", SDL_GetError());
        return -1;
    }
    SDL_Joystick *js = SDL_JoystickOpen(index);
    if (!js) {
        SDL_JoystickDetachVirtual(index);
        return -1;
    }
    vjoy.sticks[vjoy.count] = js;
    return vjoy.count++;
}

int kobl_in_vjoy_set_axis(int stick, int axis, int32_t value) {
    if (stick < 0 || stick >= vjoy.count)
        return 0;
    if (value < -32768)
        value = -32768;
    if (value > 32767)
        value = 32767;
    return SDL_JoystickSetVirtualAxis(vjoy.sticks[stick], axis, Sint16(value)) == 0;
}

int kobl_in_vjoy_set_button(int stick, int button, int pressed) {
    if (stick < 0 || stick >= vjoy.count)
        return 0;
    return SDL_JoystickSetVirtualButton(vjoy.sticks[stick], button, pressed ? 1 : 0) == 0;
}

void kobl_in_vjoy_detach_all() {
    for (int i = 0; i < vjoy.count; i++)
        SDL_JoystickClose(vjoy.sticks[i]);
    vjoy.count = 0;
    if (!vjoy.subsystem_up)
        return;
    while (SDL_NumJoysticks() > 0 && SDL_JoystickIsVirtual(0))
        SDL_JoystickDetachVirtual(0);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    vjoy.subsystem_up = false;
}
