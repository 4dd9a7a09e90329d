// Setup menu pages: Bike Setup, Suspension and Gearing, Advanced Stability
// Setup, Graphics/Sound Setup, Advanced Graphics Setup and Multiplayer.
// They edit settings; bike setup changes reach the player's own rider at
// once. Pages plug into the menu system at start-up; main thread only.
#pragma once

#include <cstdint>

struct KoblWindow;

// Whether the OpenGL context offered framebuffer objects and fragment
// shaders, remembered before the settings switch features off.
extern int32_t fbo_supported;
extern int32_t shader_supported;
// The Server history entry last recalled with page up / page down (-1 none).
extern int32_t server_hist_index;

// Installs the six setup pages in the menu system; window is the game
// window that "Switch To Selected Mode Now" asks for a new mode.
void setupmenu_register(KoblWindow *window);

// The Multiplayer page's connect step while offline: a non-empty server
// text that differs from history entry 0 is stored as entry 0 (the others
// move down, the last is lost); connect_host then points at a copy of the
// text. 1 when connect_host was set.
int setupmenu_connect(const char *server);
// Page up (direction +1) or page down (-1) on the Server field: recalls an
// older or newer history entry into the field.
void setupmenu_recall_history(int32_t direction);
