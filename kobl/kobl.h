// KOBL: the platform library. The game's one interface to the operating
// system: log and options, window and OpenGL context, clock and input events,
// keys, axes and input devices, sound voices. No SDL or OpenAL type appears
// here; the game sees only these records, its own key codes and events.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- log, options, message box ----

// ---- window, OpenGL context, frames ----

// ---- clock, event ring, event delivery ----

// ---- keys, axes, input devices ----

// ---- sound ----
