// Fuzz target: configuration lines ("key=value", bindings included) read
// into the settings.
#include "frontend/cfg.h"

#include <cstddef>
#include <cstdint>

#include "assets/fs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    cfg_read_stream(s);
    fs_fclose(s);
    return 0;
}
