// libFuzzer target for the ".shp" sphere-set reader: any bytes as a shape
// file read from memory; a shape that reads must have a sane count and radius.
#include <cmath>
#include <cstdlib>

#include "assets/fs.h"
#include "track/shape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Stream *s = fs_open_memory(data, size, 0);
    if (!s)
        return 0;
    Shape *sh = shape_read(s, "fuzz.shp");
    fs_fclose(s);
    if (sh && (sh->count < 0 || sh->count > SHAPE_MAX_SPHERES || !(sh->radius >= 0)))
        __builtin_trap();
    std::free(sh);
    return 0;
}
