// The event ring of each window and event delivery: SDL events fetched on the
// game thread become key, character, mouse-button, device-button and close
// events (a window lost from outside closes too) stamped when they are
// fetched, and the game takes them in time order.
#include "kobl/kobl_local.h"

#include <SDL.h>

#include <utility>

// Most characters one text-input event may carry.
static constexpr int TEXT_CHARS_MAX = 64;

static int64_t ring_time(const KoblEventRing *ring, int index);
static int take_oldest(KoblEventRing *ring, int32_t *code, int *pressed, int32_t *sec,
                       int32_t *usec);
static int take_from_window(KoblWindow *window, bool limited, int32_t lim_sec, int32_t lim_usec,
                            int32_t *code, int *pressed, int32_t *sec, int32_t *usec);
static uint32_t mods_of(uint16_t sdl_mods);
static void translate_key(KoblWindow *window, const SDL_KeyboardEvent &key, int32_t sec,
                          int32_t usec);
static void translate_text(KoblWindow *window, const char *text, int32_t sec, int32_t usec);
static void translate_button(KoblWindow *window, const SDL_MouseButtonEvent &ev, int32_t sec,
                             int32_t usec);
static void translate_window(KoblWindow *window, const SDL_WindowEvent &ev, int32_t sec,
                             int32_t usec);

// Keeps the ring sorted by time: the event goes in at the end and moves back past later ones. With
// times 5 and 9 stored, 7 swaps once and ends between them. When the ring is full, the new event
// is dropped and the waiting ones stay.
void kobl_event_push(KoblEventRing *ring, int32_t code, int pressed, int32_t sec, int32_t usec) {
    if (ring->count >= KOBL_EVENT_RING_SIZE)
        return;
    int at = (ring->head + ring->count) % KOBL_EVENT_RING_SIZE;
    // The release flag shares the word with the code, so a code must not use that bit; take_oldest
    // separates the two again.
    ring->code[at] = uint32_t(code) | (pressed ? 0u : KOBL_EVENT_RELEASED);
    ring->sec[at] = sec;
    ring->usec[at] = usec;
    ring->count++;
    int64_t t = ring_time(ring, at);
    for (int pos = ring->count - 1; pos > 0; pos--) {
        int cur = (ring->head + pos) % KOBL_EVENT_RING_SIZE;
        int prev = (ring->head + pos - 1) % KOBL_EVENT_RING_SIZE;
        // Equal times stop the move, so events of one pump, which share a stamp, stay in order of
        // arrival and a key press stays ahead of its character.
        if (t >= ring_time(ring, prev))
            break;
        std::swap(ring->code[cur], ring->code[prev]);
        std::swap(ring->sec[cur], ring->sec[prev]);
        std::swap(ring->usec[cur], ring->usec[prev]);
    }
}

// Reads the same clock as kobl_event_pump, so events from both sort together.
void kobl_event_push_now(KoblEventRing *ring, int32_t code, int pressed) {
    int32_t sec = 0, usec = 0;
    kobl_time_now(&sec, &usec);
    kobl_event_push(ring, code, pressed, sec, usec);
}

// An event exactly at the limit is still handed out: for 2 s and 500000 us, one stamped 2500000 us
// is taken and one at 2500001 waits. The ring is sorted, so testing the head is enough.
int kobl_event_take_until(KoblEventRing *ring, int32_t *code, int *pressed, int32_t sec,
                          int32_t usec, int32_t *ev_sec, int32_t *ev_usec) {
    if (ring->count == 0)
        return 0;
    if (ring_time(ring, ring->head) > int64_t(sec) * 1000000 + usec)
        return 0;
    return take_oldest(ring, code, pressed, ev_sec, ev_usec);
}

int kobl_event_take(KoblEventRing *ring, int32_t *code, int *pressed, int32_t *ev_sec,
                    int32_t *ev_usec) {
    if (ring->count == 0)
        return 0;
    return take_oldest(ring, code, pressed, ev_sec, ev_usec);
}

int kobl_in_get_event_until(KoblWindow *window, int32_t *code, int *pressed, int32_t sec,
                            int32_t usec) {
    return take_from_window(window, true, sec, usec, code, pressed, nullptr, nullptr);
}

int kobl_in_get_event(KoblWindow *window, int32_t *code, int *pressed) {
    return take_from_window(window, false, 0, 0, code, pressed, nullptr, nullptr);
}

int kobl_in_get_event_timed(KoblWindow *window, int32_t *code, int *pressed, int32_t *sec,
                            int32_t *usec) {
    return take_from_window(window, false, 0, 0, code, pressed, sec, usec);
}

// One clock reading stamps the whole batch. A quit by signal is pushed before the SDL events and,
// as equal stamps keep their order, is also taken before them.
void kobl_event_pump(KoblWindow *window) {
    if (!window)
        return;
    int32_t sec = 0, usec = 0;
    kobl_time_now(&sec, &usec);
    if (kobl_sig_take_quit()) {
        kobl_log("Quit requested by signal\n");
        kobl_event_push(&window->ring, KOBL_EVENT_CLOSE, 1, sec, usec);
    }
    SDL_Event event;
    while (SDL_PollEvent(&event))
        kobl_event_translate(window, &event, sec, usec);
    // A window lost from outside ends the game like its close button.
    if (kobl_win_take_lost(window)) {
        kobl_win_note_close();
        kobl_event_push(&window->ring, KOBL_EVENT_CLOSE, 1, sec, usec);
    }
}

void kobl_event_translate(KoblWindow *window, const SDL_Event *event, int32_t sec, int32_t usec) {
    switch (event->type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        translate_key(window, event->key, sec, usec);
        break;
    case SDL_TEXTINPUT:
        translate_text(window, event->text.text, sec, usec);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        translate_button(window, event->button, sec, usec);
        break;
    // Motion is added to the device's sums and does not enter the ring, so a fast mouse cannot
    // crowd out keys.
    case SDL_MOUSEMOTION:
        kobl_dev_mouse_motion(window, event->motion.xrel, event->motion.yrel);
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        kobl_dev_joy_button(window, event->jbutton.which, event->jbutton.button,
                            event->type == SDL_JOYBUTTONDOWN, sec, usec);
        break;
    case SDL_WINDOWEVENT:
        translate_window(window, event->window, sec, usec);
        break;
    case SDL_SYSWMEVENT:
        kobl_win_watch_event(window, event);
        break;
    default:
        break;
    }
}

// The seconds are widened before the multiplication; in 32 bits the product would overflow from
// 2148 seconds on.
static int64_t ring_time(const KoblEventRing *ring, int index) {
    return int64_t(ring->sec[index]) * 1000000 + ring->usec[index];
}

// The ring must not be empty: both callers test count first, since it is lowered here without a
// check. sec and usec may be null when the time is not wanted.
static int take_oldest(KoblEventRing *ring, int32_t *code, int *pressed, int32_t *sec,
                       int32_t *usec) {
    int at = ring->head;
    uint32_t raw = ring->code[at];
    *code = int32_t(raw & ~KOBL_EVENT_RELEASED);
    *pressed = (raw & KOBL_EVENT_RELEASED) ? 0 : 1;
    if (sec)
        *sec = ring->sec[at];
    if (usec)
        *usec = ring->usec[at];
    ring->head = (ring->head + 1) % KOBL_EVENT_RING_SIZE;
    ring->count--;
    return 1;
}

// The three kobl_in_get_event functions meet here and differ in the time limit and in whether they
// ask for the stamp. If the first try finds nothing, the devices with bound buttons are polled,
// and the second try is there for what a poll pushes. On 0, code and pressed are left as they
// were.
static int take_from_window(KoblWindow *window, bool limited, int32_t lim_sec, int32_t lim_usec,
                            int32_t *code, int *pressed, int32_t *sec, int32_t *usec) {
    if (!window)
        return 0;
    kobl_event_pump(window);
    for (int attempt = 0; attempt < 2; attempt++) {
        int taken = limited ? kobl_event_take_until(&window->ring, code, pressed, lim_sec, lim_usec,
                                                    sec, usec)
                            : kobl_event_take(&window->ring, code, pressed, sec, usec);
        if (taken)
            return 1;
        if (attempt == 0)
            kobl_dev_poll_active(window);
    }
    return 0;
}

static uint32_t mods_of(uint16_t sdl_mods) {
    uint32_t mods = 0;
    if (sdl_mods & KMOD_SHIFT)
        mods |= KOBL_MOD_SHIFT;
    if (sdl_mods & KMOD_CTRL)
        mods |= KOBL_MOD_CTRL;
    // Right Alt is AltGr on many layouts and types characters; only Left Alt
    // makes system keys.
    if (sdl_mods & KMOD_LALT)
        mods |= KOBL_MOD_ALT;
    return mods;
}

// A press pushes the key code and then, for a key that has one, its control character; characters
// come as presses without a release. Repeats that SDL sends for a held key are not filtered and
// arrive as further presses.
static void translate_key(KoblWindow *window, const SDL_KeyboardEvent &key, int32_t sec,
                          int32_t usec) {
    int32_t code = kobl_key_from_sdl_scancode(key.keysym.scancode);
    uint32_t mods = mods_of(key.keysym.mod);
    if (key.type == SDL_KEYUP) {
        // A release follows only a delivered press, so no key stays down in
        // the game when Alt was pressed or let go in between.
        if (code && window->key_down[code - KOBL_KEY_BASE]) {
            window->key_down[code - KOBL_KEY_BASE] = 0;
            kobl_event_push(&window->ring, code, 0, sec, usec);
        }
        return;
    }
    // Text that a system key types (Alt + letter) is not delivered either.
    window->text_blocked = kobl_key_is_system(mods);
    // A refused press leaves key_down as it was. With Left Alt held first it stays 0, so the
    // release is dropped too, even after Alt is let go; a key that was down before Alt still gets
    // its release.
    if (!code || window->text_blocked)
        return;
    window->key_down[code - KOBL_KEY_BASE] = 1;
    kobl_event_push(&window->ring, code, 1, sec, usec);
    int c = kobl_key_control_char(key.keysym.scancode, key.keysym.sym, mods);
    if (c)
        kobl_event_push(&window->ring, c, 1, sec, usec);
}

// SDL sends text after the key press that typed it, so the flag set by that press decides here.
// One text event can carry several characters, and each becomes its own press.
static void translate_text(KoblWindow *window, const char *text, int32_t sec, int32_t usec) {
    if (window->text_blocked)
        return;
    uint8_t chars[TEXT_CHARS_MAX];
    int n = kobl_key_text_chars(text, chars, TEXT_CHARS_MAX);
    for (int i = 0; i < n; i++)
        kobl_event_push(&window->ring, chars[i], 1, sec, usec);
}

// A click can give two events: the pointer's own code and, once its buttons are bound, one from
// the "Mouse" device. The device counts right as 1 and middle as 2, matching the aliases
// "mouse-right" and "mouse-middle".
static void translate_button(KoblWindow *window, const SDL_MouseButtonEvent &ev, int32_t sec,
                             int32_t usec) {
    int pressed = ev.type == SDL_MOUSEBUTTONDOWN;
    if (ev.button == SDL_BUTTON_LEFT) {
        kobl_event_push(&window->ring, KOBL_MOUSE_LEFT, pressed, sec, usec);
        kobl_dev_mouse_button(window, 0, pressed, sec, usec);
    } else if (ev.button == SDL_BUTTON_MIDDLE) {
        kobl_event_push(&window->ring, KOBL_MOUSE_MIDDLE, pressed, sec, usec);
        kobl_dev_mouse_button(window, 2, pressed, sec, usec);
    } else if (ev.button == SDL_BUTTON_RIGHT) {
        kobl_event_push(&window->ring, KOBL_MOUSE_RIGHT, pressed, sec, usec);
        kobl_dev_mouse_button(window, 1, pressed, sec, usec);
    }
}

static void translate_window(KoblWindow *window, const SDL_WindowEvent &ev, int32_t sec,
                             int32_t usec) {
    switch (ev.event) {
    case SDL_WINDOWEVENT_CLOSE:
        kobl_win_note_close();
        kobl_event_push(&window->ring, KOBL_EVENT_CLOSE, 1, sec, usec);
        break;
    // SDL reports this for sizes set by the program as well as by the user, so the stored client
    // size follows both.
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        window->client_width = ev.data1;
        window->client_height = ev.data2;
        kobl_log("WM_SIZE message %dx%d\n", int(window->client_width), int(window->client_height));
        break;
    default:
        break;
    }
}
