// Fuzz target: the input up to the first NUL byte is "@config", the rest a
// bike setup file; both are read into freshly defaulted settings, which must
// then hold only values their settings allow, and are written out again.
#include "frontend/cfg.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/fs.h"
#include "frontend/bind.h"

namespace {

// Every option on one of its choices, every slider inside its range.
void check_settings() {
    for (int32_t r = 0; r < cfg_setting_count; r++) {
        const CfgSetting &s = cfg_settings[r];
        if (s.kind == CFG_OPTION || s.kind == CFG_USE_FBO) {
            if (s.option->current < 0 || s.option->current >= s.option->count)
                std::abort();
        } else if (s.kind == CFG_SLIDER) {
            double v = s.slider->value;
            if (!(v >= s.min && v <= s.max))
                std::abort();
        } else if (s.kind == CFG_TEXT) {
            if (std::strlen(s.text->text) > size_t(s.text->max_len))
                std::abort();
        }
    }
    for (const KeyBinding &b : key_bindings) {
        if (b.key_name && b.axis_name)
            std::abort();
        if (b.axis_name && !(std::fabs(b.axis_max - b.axis_min) >= BIND_AXIS_EPSILON))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // An empty game data folder keeps the skin lists' file index small.
    static std::string dir = "/tmp/qv_fuzz_config_XXXXXX";
    if (mkdtemp(dir.data())) {
        setenv("QV_HOME", dir.c_str(), 1);
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    cfg_defaults();
    const uint8_t *nul = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    size_t first = nul ? static_cast<size_t>(nul - data) : size;
    Stream *s = fs_open_memory(data, first, 0);
    if (!s)
        return 0;
    cfg_read_stream(s);
    fs_fclose(s);
    if (nul) {
        Stream *setup = fs_open_memory(nul + 1, size - first - 1, 0);
        if (setup) {
            cfg_setup_read_stream(setup);
            fs_fclose(setup);
        }
    }
    check_settings();
    Stream *out = fs_fopen("/dev/null", "wb");
    if (out) {
        cfg_write_stream(out);
        fs_fclose(out);
    }
    return 0;
}
