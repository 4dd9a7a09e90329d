// Input devices and axes: the cursor (pointer position in client pixels), the
// SDL joysticks named "Joystick1", "Joystick2"... and, with all devices
// enumerated, the relative "Mouse". Each kind fills one operation table; the
// devices live in their window from its opening to its closing.
#include "kobl/kobl_local.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <new>

// The scan formats in parse_axis_name and match_device_button spell out the 63, and their buffers
// hold KOBL_DEVICE_NAME_MAX + 1 characters, which leaves one for the closing zero. The constant
// and the formats have to change together.
static_assert(KOBL_DEVICE_NAME_MAX == 63, "the name formats below read 63 characters");

// Device number field of a device id.
static constexpr uint32_t ID_NUMBER_MASK = 0x7FFF;
// The 16 zero bits below the number leave room to add a button index: id 0x37CB0000 with button 2
// gives event code 0x37CB0002. With a 15-bit number the id stays positive as an int32_t.
static constexpr int ID_SHIFT = 16;
// Candidate ids tried before giving up.
static constexpr int ID_TRIES = 65535;
// Mouse buttons the relative mouse device has.
static constexpr int MOUSE_BUTTONS = 3;

// Aliases last for the run while devices are built anew for a window, so these flags keep a second
// window from adding the same aliases again and logging a refusal for each.
static struct {
    bool cursor_aliases_added;
    bool device_aliases_added;
} devs;

static int32_t cursor_read(KoblInputDevice *device, int index);
static int32_t joy_read(KoblInputDevice *device, int index);
static void joy_destroy(KoblInputDevice *device);
static int32_t mouse_read(KoblInputDevice *device, int index);
static int op_succeed(KoblInputDevice *device);
static int joy_acquire(KoblInputDevice *device);
static void op_nothing(KoblInputDevice *device);
static void plain_destroy(KoblInputDevice *device);

// The address of a table also tells the kind of a device: the joystick and mouse functions below
// compare ops with it. A new kind must fill every entry, or add_device refuses it.
static const KoblInputOps CURSOR_OPS = {op_succeed,  op_succeed, op_nothing,
                                        cursor_read, op_nothing, plain_destroy};
static const KoblInputOps JOYSTICK_OPS = {op_succeed, joy_acquire, op_nothing,
                                          joy_read,   op_nothing,  joy_destroy};
static const KoblInputOps MOUSE_OPS = {op_succeed, op_succeed, op_nothing,
                                       mouse_read, op_nothing, plain_destroy};

static void device_button(KoblInputDevice *d, int button, int pressed, int32_t sec, int32_t usec);
static bool ops_complete(const KoblInputOps *ops);
static KoblInputDevice *add_device(KoblWindow *window, const std::string &name,
                                   const KoblInputOps *ops, int32_t axes, int32_t keys);
static void setup_joysticks(KoblWindow *window);
static void setup_joystick(KoblWindow *window, int index);
static std::string unique_name(KoblWindow *window, const char *instance_name);
static bool parse_axis_name(const char *name, char *device_name, int *index);

// Follows one alias, splits the name into device and axis number, and looks the device up in this
// window. The KoblAxis holds a plain pointer to the device, so it is usable while the window's
// devices live; the caller gives it back through kobl_in_axis_close.
KoblAxis *kobl_in_axis_open(KoblWindow *window, const char *name) {
    if (!window || !name)
        return nullptr;
    const char *resolved = kobl_in_alias_target(name);
    char device_name[KOBL_DEVICE_NAME_MAX + 1];
    int index = -1;
    if (!parse_axis_name(resolved, device_name, &index))
        return nullptr;
    KoblInputDevice *device = kobl_dev_find(window, device_name);
    if (!device || index >= device->axis_count)
        return nullptr;
    // Axes of one device share a single acquire, made when none of them is open yet. For a
    // joystick that is the moment it must be attached; further axes are opened without asking
    // again.
    if (device->open_axes == 0) {
        if (!device->ops->acquire(device))
            return nullptr;
        device->acquired = 1;
    }
    KoblAxis *axis = new (std::nothrow) KoblAxis{device, index};
    if (!axis)
        return nullptr;
    device->open_axes++;
    return axis;
}

void kobl_in_axis_close(KoblAxis *axis) {
    if (!axis)
        return;
    KoblInputDevice *device = axis->device;
    if (device->open_axes > 0 && --device->open_axes == 0) {
        device->ops->release(device);
        device->acquired = 0;
    }
    delete axis;
}

int32_t kobl_in_axis_read(KoblAxis *axis) {
    if (!axis)
        return 0;
    return axis->device->ops->read_axis(axis->device, axis->index);
}

// The list ends with a null pointer, also for a null window. The texts are interned and outlive
// the window, but the array itself belongs to window->axis_names.
const char *const *kobl_in_axis_names(KoblWindow *window) {
    static const char *const EMPTY[1] = {nullptr};
    if (!window || window->axis_names.empty())
        return EMPTY;
    return window->axis_names.data();
}

// Derives the id from the name, so a device keeps its event codes from run to run unless another
// one holds the number. For "Joystick1" the characters at even places sum to 459 and those at odd
// places to 438, cut to 182; 459 + 256 * 182 = 47051, masked to 14283 or 0x37CB, so the id is
// 0x37CB0000.
uint32_t kobl_in_device_id(const char *name, const uint32_t *used, int used_count) {
    uint32_t even = 0, odd = 0;
    for (int i = 0; name[i]; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (i % 2 == 0)
            even = (even + c) & 0xFFFF;
        else
            odd = (odd + c) & 0xFF;
    }
    uint32_t number = (even + 256 * odd) & ID_NUMBER_MASK;
    for (int tries = 0; tries < ID_TRIES; tries++) {
        uint32_t id = number << ID_SHIFT;
        // Zero is the "no id" result, so a name that hashes to it moves on to 1. A taken number
        // also steps up by one and wraps to 0 after 0x7FFF.
        bool taken = id == 0;
        for (int i = 0; i < used_count && !taken; i++)
            taken = used[i] == id;
        if (!taken)
            return id;
        number = (number + 1) & ID_NUMBER_MASK;
    }
    return 0;
}

KoblInputDevice *kobl_dev_find(KoblWindow *window, const char *name) {
    if (!window)
        return nullptr;
    for (KoblInputDevice *d = window->devices; d; d = d->next)
        if (d->name == name)
            return d;
    return nullptr;
}

KoblInputDevice *kobl_dev_find_id(KoblWindow *window, uint32_t id) {
    if (!window)
        return nullptr;
    for (KoblInputDevice *d = window->devices; d; d = d->next)
        if (d->id == id)
            return d;
    return nullptr;
}

// To be called once for a window: a second call would put names behind the null pointer that ends
// the list. That pointer is pushed here because setup_joysticks can return early.
void kobl_dev_setup(KoblWindow *window) {
    if (add_device(window, "cursor", &CURSOR_OPS, 2, 0) && !devs.cursor_aliases_added) {
        devs.cursor_aliases_added = true;
        kobl_in_add_alias("cursor-x", "cursor.axis[0]");
        kobl_in_add_alias("cursor-y", "cursor.axis[1]");
    }
    setup_joysticks(window);
    window->axis_names.push_back(nullptr);
}

// next is read before destroy, which deletes the device. The joysticks are closed by their destroy
// operation before the subsystem goes down, and joysticks_up makes sure that a window undoes just
// the start it made itself.
void kobl_dev_close_all(KoblWindow *window) {
    KoblInputDevice *d = window->devices;
    window->devices = nullptr;
    while (d) {
        KoblInputDevice *next = d->next;
        if (d->open_axes > 0) {
            d->open_axes = 0;
            d->ops->release(d);
        }
        d->ops->destroy(d);
        d = next;
    }
    if (window->joysticks_up) {
        window->joysticks_up = 0;
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
}

void kobl_dev_poll_active(KoblWindow *window) {
    for (KoblInputDevice *d = window->devices; d; d = d->next)
        if (d->keys_active)
            d->ops->poll(d);
}

// instance_id is the id SDL gives a stick when it is opened, not the index used to open it;
// setup_joystick stores it for this comparison.
void kobl_dev_joy_button(KoblWindow *window, int32_t instance_id, int button, int pressed,
                         int32_t sec, int32_t usec) {
    for (KoblInputDevice *d = window->devices; d; d = d->next)
        if (d->ops == &JOYSTICK_OPS && d->instance_id == instance_id)
            device_button(d, button, pressed, sec, usec);
}

void kobl_dev_mouse_button(KoblWindow *window, int button, int pressed, int32_t sec, int32_t usec) {
    for (KoblInputDevice *d = window->devices; d; d = d->next)
        if (d->ops == &MOUSE_OPS)
            device_button(d, button, pressed, sec, usec);
}

// Motion adds up here until mouse_read fetches and clears it: moves of 3 and 4 give one read of 7,
// then 0. The sums belong to the device, so two open axes with the same index share them.
void kobl_dev_mouse_motion(KoblWindow *window, int32_t dx, int32_t dy) {
    for (KoblInputDevice *d = window->devices; d; d = d->next) {
        if (d->ops == &MOUSE_OPS) {
            d->motion[0] += dx;
            d->motion[1] += dy;
        }
    }
}

// A button change of a device; an event once the device's buttons are bound.
static void device_button(KoblInputDevice *d, int button, int pressed, int32_t sec, int32_t usec) {
    if (button < 0 || button >= d->key_count || button >= KOBL_DEVICE_BUTTONS_MAX)
        return;
    uint8_t state = pressed ? 0x80 : 0;
    // A report that changes nothing gives no event. The state is tracked even while the buttons
    // are unbound, so the first event after binding is a real change.
    if (d->buttons[size_t(button)] == state)
        return;
    d->buttons[size_t(button)] = state;
    if (d->keys_active)
        kobl_event_push(&d->window->ring, int32_t(d->id) + button, pressed, sec, usec);
}

static bool ops_complete(const KoblInputOps *ops) {
    return ops->activate_keys && ops->acquire && ops->release && ops->read_axis && ops->poll &&
           ops->destroy;
}

// Puts the new device at the head of the window's list, which owns it from then on;
// kobl_dev_close_all frees it through ops->destroy. Because the table is checked for gaps first,
// the operations are called elsewhere without a null test.
static KoblInputDevice *add_device(KoblWindow *window, const std::string &name,
                                   const KoblInputOps *ops, int32_t axes, int32_t keys) {
    if (!ops_complete(ops)) {
        kobl_log("Device \"%s\" lacks operations, skipped\n", name.c_str());
        return nullptr;
    }
    KoblInputDevice *d = new (std::nothrow) KoblInputDevice();
    if (!d) {
        kobl_log("Out of memory\n");
        return nullptr;
    }
    // The ids already in use are passed on so that two devices of a window do not end up with the
    // same event codes.
    std::vector<uint32_t> used;
    for (KoblInputDevice *o = window->devices; o; o = o->next)
        used.push_back(o->id);
    d->window = window;
    d->name = name;
    d->id = kobl_in_device_id(name.c_str(), used.data(), int(used.size()));
    d->ops = ops;
    d->axis_count = axes;
    d->key_count = keys;
    d->buttons.assign(size_t(keys), 0);
    d->instance_id = -1;
    d->next = window->devices;
    window->devices = d;
    return d;
}

// The relative mouse is set up here too, so it is missing when "dinput" is off, when SDL's
// joystick part does not start, or when "dinputsticksonly" keeps its default of 1.
static void setup_joysticks(KoblWindow *window) {
    if (!kobl_option_bool("dinput", 1)) {
        kobl_log("DirectInput disabled\n");
        return;
    }
    bool sticks_only = kobl_option_bool("dinputsticksonly", 1);
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        kobl_log("Can't start SDL joysticks: %s\n", SDL_GetError());
        return;
    }
    window->joysticks_up = 1;
    kobl_log("DirectInput roll call...\n");
    if (!sticks_only) {
        kobl_log("%s (%s)\n", "Mouse", "System mouse");
        if (add_device(window, "Mouse", &MOUSE_OPS, 2, MOUSE_BUTTONS)) {
            kobl_log("%d axes, %d keys\n", 2, MOUSE_BUTTONS);
            kobl_log("axis %d is %s\n", 0, "relative");
            kobl_log("axis %d is %s\n", 1, "relative");
        }
    }
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++)
        setup_joystick(window, i);
    kobl_log("End of DirectInput roll call\n");
    if (devs.device_aliases_added)
        return;
    // The aliases are added whether or not the devices exist: with one stick, "joystick-b-x" still
    // resolves to "Joystick2.axis[0]", and opening it then fails because no such device is found.
    devs.device_aliases_added = true;
    kobl_in_add_alias("mouse-x", "Mouse.axis[0]");
    kobl_in_add_alias("mouse-y", "Mouse.axis[1]");
    kobl_in_add_alias("mouse-left", "Mouse.key[0]");
    kobl_in_add_alias("mouse-right", "Mouse.key[1]");
    kobl_in_add_alias("mouse-middle", "Mouse.key[2]");
    kobl_in_add_alias("joystick-a-x", "Joystick1.axis[0]");
    kobl_in_add_alias("joystick-a-y", "Joystick1.axis[1]");
    kobl_in_add_alias("joystick-a-1", "Joystick1.key[0]");
    kobl_in_add_alias("joystick-a-2", "Joystick1.key[1]");
    kobl_in_add_alias("joystick-b-x", "Joystick2.axis[0]");
    kobl_in_add_alias("joystick-b-y", "Joystick2.axis[1]");
    kobl_in_add_alias("joystick-b-1", "Joystick2.key[0]");
    kobl_in_add_alias("joystick-b-2", "Joystick2.key[1]");
}

// The number is SDL's index plus one, so a skipped device still uses it up: if index 0 is ignored,
// index 1 is "Joystick2" all the same. Until add_device succeeds, the early returns must close js
// themselves; afterwards joy_destroy does it.
static void setup_joystick(KoblWindow *window, int index) {
    char instance[64];
    snprintf(instance, sizeof instance, "Joystick %d", index + 1);
    const char *product = SDL_JoystickNameForIndex(index);
    kobl_log("%s (%s)\n", instance, product ? product : "");
    std::string name = unique_name(window, instance);
    SDL_Joystick *js = SDL_JoystickOpen(index);
    if (!js) {
        kobl_log("Can't create \"%s\"\n", instance);
        return;
    }
    int axes = SDL_JoystickNumAxes(js);
    int keys = SDL_JoystickNumButtons(js);
    if (axes < 0 || keys < 0) {
        kobl_log("Can't get device caps\n");
        SDL_JoystickClose(js);
        return;
    }
    if (axes == 0 && keys == 0) {
        kobl_log("Ignoring Dunsel device\n");
        SDL_JoystickClose(js);
        return;
    }
    kobl_log("%d axes, %d keys\n", axes, keys);
    // The reduced count goes into axis_count, so kobl_in_axis_open refuses the axes beyond the
    // limit.
    if (axes > KOBL_DEVICE_AXES_LIMIT) {
        kobl_log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s "
                 "axis %d\"\n",
                 name.c_str(), KOBL_DEVICE_AXES_LIMIT);
        axes = KOBL_DEVICE_AXES_LIMIT;
    }
    if (keys > KOBL_DEVICE_BUTTONS_LIMIT) {
        kobl_log("Wow! This thing has a lot of buttons!\nThe first ignored button is called "
                 "\"%s button %d\"\n",
                 name.c_str(), KOBL_DEVICE_BUTTONS_LIMIT);
        keys = KOBL_DEVICE_BUTTONS_LIMIT;
    }
    KoblInputDevice *d = add_device(window, name, &JOYSTICK_OPS, axes, keys);
    if (!d) {
        SDL_JoystickClose(js);
        return;
    }
    d->joystick = js;
    d->instance_id = SDL_JoystickInstanceID(js);
    for (int i = 0; i < axes; i++) {
        kobl_log("axis %d is %s\n", i, "absolute");
        char axis_name[256];
        snprintf(axis_name, sizeof axis_name, "%.200s axis %d", name.c_str(), i);
        kobl_log("Adding axis \"%s\"\n", axis_name);
        const char *interned = kobl_intern(axis_name);
        if (interned)
            window->axis_names.push_back(interned);
    }
}

// The instance name without blanks and ".", with "#2", "#3"... appended
// while a device of that name exists.
static std::string unique_name(KoblWindow *window, const char *instance_name) {
    // Blanks and dots must go because the name formats end a device name there: "Joystick 1"
    // becomes "Joystick1", which fits both "Joystick1.axis[0]" and "Joystick1 axis 0".
    std::string base;
    for (const char *p = instance_name; *p; p++)
        if (*p != ' ' && *p != '.')
            base += *p;
    std::string name = base;
    for (int n = 2; kobl_dev_find(window, name.c_str()); n++)
        name = base + "#" + std::to_string(n);
    return name;
}

// "Joystick1 axis 0" has no dot, so the first format takes the whole text as device name and stops
// after one field; the second then overwrites device_name and reads both fields.
static bool parse_axis_name(const char *name, char *device_name, int *index) {
    int n = -1;
    if (sscanf(name, "%63[^.].axis[%d]", device_name, &n) != 2 &&
        sscanf(name, "%63s axis %d", device_name, &n) != 2)
        return false;
    if (n < 0)
        return false;
    *index = n;
    return true;
}

// The difference of two desktop positions also holds outside the window: with the window at x 420,
// a pointer at 500 gives 80 and one at 400 gives -20. Without an SDL window the desktop position
// itself is returned.
static int32_t cursor_read(KoblInputDevice *device, int index) {
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_Window *sdl = device->window->sdl;
    if (sdl)
        SDL_GetWindowPosition(sdl, &wx, &wy);
    return index == 0 ? gx - wx : gy - wy;
}

static int32_t joy_read(KoblInputDevice *device, int index) {
    int32_t v = SDL_JoystickGetAxis(static_cast<SDL_Joystick *>(device->joystick), index);
    if (v < -KOBL_AXIS_RANGE)
        v = -KOBL_AXIS_RANGE;
    return v;
}

static int joy_acquire(KoblInputDevice *device) {
    return SDL_JoystickGetAttached(static_cast<SDL_Joystick *>(device->joystick)) ? 1 : 0;
}

static void joy_destroy(KoblInputDevice *device) {
    kobl_log("Killing %s\n", device->name.c_str());
    SDL_JoystickClose(static_cast<SDL_Joystick *>(device->joystick));
    delete device;
}

// Motion since the previous read of that axis.
static int32_t mouse_read(KoblInputDevice *device, int index) {
    int i = index == 0 ? 0 : 1;
    int32_t v = device->motion[i];
    device->motion[i] = 0;
    return v;
}

static int op_succeed(KoblInputDevice *device) {
    (void)device;
    return 1;
}

static void op_nothing(KoblInputDevice *device) {
    (void)device;
}

static void plain_destroy(KoblInputDevice *device) {
    kobl_log("Killing %s\n", device->name.c_str());
    delete device;
}
