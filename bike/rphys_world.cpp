// The shared physics world, its contact group and the race tick count: the
// race creates and steps them, the bike simulation builds its bodies and
// contact joints in them; defined here, the lowest layer that uses them.
#include "bike/rphys.h"

#include "kobl/kobl.h"

#include <cstdarg>
#include <cstdio>

dWorldID physics_world = nullptr;
dJointGroupID contact_group = nullptr;
int32_t race_tick = 0;

static struct { bool started; } world;

static void log_ode_message(int num, const char *msg, va_list ap);

void rphys_world_open() {
    dInitODE2(0);
    world.started = true;
    dSetMessageHandler(log_ode_message);
    dSetDebugHandler(log_ode_message);
    physics_world = dWorldCreate();
    dWorldSetGravity(physics_world, 0.0, RPHYS_GRAVITY_Y, 0.0);
    contact_group = dJointGroupCreate(0);
}

void rphys_world_close() {
    if (contact_group)
        dJointGroupDestroy(contact_group);
    contact_group = nullptr;
    if (physics_world)
        dWorldDestroy(physics_world);
    physics_world = nullptr;
    if (world.started)
        dCloseODE();
    world.started = false;
}

// ODE's own texts (its messages are format strings of the library itself).
[[gnu::format(printf, 2, 0)]] static void log_ode_message(int num, const char *msg, va_list ap) {
    char text[512];
    std::vsnprintf(text, sizeof text, msg, ap);
    kobl_log("ODE message %d: %s\n", num, text);
}
