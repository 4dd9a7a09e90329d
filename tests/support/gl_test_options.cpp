// Sanitizer settings for test programs that open a window or start the game.
// The leak check stays on: in sanitizer builds the window layer keeps the
// OpenGL driver loaded to the end of the run, so that what the desktop
// libraries keep is named by its module and matched by the platform
// suppressions, which the game processes these programs start get too.
#include <cstdlib>

#define QV_PLATFORM_SUPPRESSIONS "suppressions=" QV_SOURCE_DIR "/tests/frontend/lsan_platform.supp"

extern "C" const char *__lsan_default_options() {
    return QV_PLATFORM_SUPPRESSIONS;
}

namespace {
const int children_suppress_platform = setenv("LSAN_OPTIONS", QV_PLATFORM_SUPPRESSIONS, 0);
}
