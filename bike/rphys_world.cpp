// The shared physics world, its contact group and the race tick count. Kept
// in a file of their own so that a program defining them elsewhere does not
// pull these definitions in.
#include "bike/rphys.h"

dWorldID physics_world = nullptr;
dJointGroupID contact_group = nullptr;
int32_t race_tick = 0;
