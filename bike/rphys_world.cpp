// The shared physics world, its contact group and the race tick count: the
// race creates and steps them, the bike simulation builds its bodies and
// contact joints in them; defined here, the lowest layer that uses them.
#include "bike/rphys.h"

dWorldID physics_world = nullptr;
dJointGroupID contact_group = nullptr;
int32_t race_tick = 0;
