// Sphere-set shapes: reads ".shp" files (a sphere count, then per sphere its
// centre, radius, friction, spring and damping), keeps every loaded shape in a
// cache for the whole run and hands out private instance copies.
#include "track/shape.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "assets/fs.h"
#include "assets/util.h"

namespace {

// Loads a shape once per name and serves later requests from the cache. shape_create_instance goes
// through shape_load and copies the result, so its caller can change spheres freely while the
// cached original stays as read. Each shape is a single block holding pointers into itself, so a
// copied block has to be repointed before use.
struct ShapeState {
    GrowArray cache; // of Shape*
};
ShapeState state;

// The extra byte is the name's terminator. Three spheres and an 8-letter name take the header,
// three spheres and 9 bytes.
size_t block_size(int32_t count, size_t name_len) {
    return sizeof(Shape) + size_t(count) * sizeof(ShapeSphere) + name_len + 1;
}

// Needs count to be set already, since the name starts right after the last sphere.
void repoint(Shape *s) {
    s->spheres = reinterpret_cast<ShapeSphere *>(reinterpret_cast<uint8_t *>(s) + sizeof(Shape));
    s->name = reinterpret_cast<char *>(s->spheres + s->count);
}

} // namespace

Shape *shape_read(Stream *s, const char *name) {
    int32_t n = 0;
    // The bound is checked before the count sizes the allocation. Zero spheres are accepted and
    // give radius 0.
    if (fs_scanf(s, "%d", &n) != 1 || n < 0 || n > SHAPE_MAX_SPHERES)
        return nullptr;
    size_t len = std::strlen(name);
    Shape *shape = static_cast<Shape *>(util_xmalloc(block_size(n, len)));
    shape->count = n;
    shape->source = nullptr;
    repoint(shape);
    std::memcpy(shape->name, name, len + 1);
    float radius = 0;
    for (int32_t i = 0; i < n; i++) {
        ShapeSphere *p = &shape->spheres[i];
        if (fs_scanf(s, "%f %f %f", &p->centre[0], &p->centre[1], &p->centre[2]) != 3 ||
            fs_scanf(s, "%f %f %f %f", &p->radius, &p->friction, &p->spring, &p->damping) != 4) {
            std::free(shape);
            return nullptr;
        }
        // Finiteness is tested separately because comparisons with NaN are false and would let it
        // through.
        float vals[7] = {p->centre[0], p->centre[1], p->centre[2], p->radius,
                         p->friction,  p->spring,    p->damping};
        int bad = 0;
        for (float v : vals)
            bad |= !std::isfinite(v);
        // A sphere without spring and damping would make a contact of infinite softness.
        if (bad || p->radius < 0 || p->spring < 0 || p->damping < 0 ||
            (p->spring == 0 && p->damping == 0)) {
            std::free(shape);
            return nullptr;
        }
        // Farthest reach of this sphere from the origin: centre (3, 4, 0) with radius 1 gives 6.
        float r = std::sqrt(p->centre[0] * p->centre[0] + p->centre[1] * p->centre[1] +
                            p->centre[2] * p->centre[2]) +
                  p->radius;
        if (r > radius)
            radius = r;
    }
    shape->radius = radius;
    return shape;
}

Shape *shape_load(const char *name) {
    if (!name)
        return nullptr;
    if (!state.cache.data)
        util_grow_init(&state.cache, int32_t(sizeof(Shape *)));
    for (int32_t i = 0; i < state.cache.count; i++) {
        Shape *c = *static_cast<Shape **>(util_grow_at(&state.cache, i));
        // Names are compared exactly, so two spellings of one path are loaded twice. Failed loads
        // aren't remembered and are tried again.
        if (!std::strcmp(c->name, name))
            return c;
    }
    Stream *s = fs_fopen(name, "rb");
    if (!s)
        return nullptr;
    Shape *shape = shape_read(s, name);
    fs_fclose(s);
    if (shape)
        util_grow_append(&state.cache, &shape); // returned uncached when the cache can't grow
    return shape;
}

Shape *shape_create_instance(const char *name) {
    Shape *src = shape_load(name);
    if (!src)
        return nullptr;
    size_t len = std::strlen(src->name);
    size_t bytes = block_size(src->count, len);
    Shape *copy = static_cast<Shape *>(util_xmalloc(bytes));
    // The copied pointers still lead into the original block until repoint corrects them; writing
    // through them earlier would damage the cached shape.
    std::memcpy(copy, src, bytes);
    repoint(copy);
    copy->source = src;
    return copy;
}

const char *shape_get_name(const Shape *shape) {
    return shape ? shape->name : nullptr;
}

float shape_get_radius(const Shape *shape) {
    return shape ? shape->radius : 0.0f;
}

void shape_clear_cache() {
    for (int32_t i = 0; i < state.cache.count; i++)
        std::free(*static_cast<Shape **>(util_grow_at(&state.cache, i)));
    // The array's storage is kept, so the next load appends to it without a new init.
    if (state.cache.data)
        state.cache.count = 0;
}
