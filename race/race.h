// Races: the per-tick race step and the race globals it advances. Owns the
// physics world and its contact group (created by the start-up, destroyed by
// the shut-down) and the race tick count for the whole run. Depends on bike.
#pragma once

#include <cstdint>

#include <ode/ode.h>

#include "bike/rphys.h"

// One simulation tick in seconds; race time is counted in ticks.
constexpr double RACE_TICK = 1.0 / 128.0;
// Gravity of the physics world along y, ft/s^2.
constexpr double RACE_GRAVITY_Y = -32.0;

// The physics world, its contact group and race_tick are declared with the
// rider physics (bike/rphys.h), which needs them below this layer; the race
// defines them.

// Advances the whole race by one tick: contacts, the one world step of the
// game, the per-rider step, race rules, tick count and demo frames. Needs the
// physics world; main thread only.
void race_step();
