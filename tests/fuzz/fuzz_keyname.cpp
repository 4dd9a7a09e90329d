// Fuzz target for the key and axis names that come from the configuration
// file: binding, naming, the loose comparison and text-input decoding.
#include "kobl/kobl.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string name(reinterpret_cast<const char *>(data), size);
    int32_t code = 0;
    if (kobl_in_bind_key(nullptr, &code, name.c_str()))
        kobl_in_key_name(nullptr, code);
    kobl_in_axis_open(nullptr, name.c_str());
    kobl_in_loose_equal(name.c_str(), "Right Ctrl");
    uint8_t chars[64];
    kobl_key_text_chars(name.c_str(), chars, 64);
    return 0;
}
