// Tests of the ".shp" reader (a table of good and broken files), the shape
// cache and the private shape instances.
#include "track/shape.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/fs.h"
#include "tests/track/track_fixture.h"

namespace {

// Returns null for rejected text; otherwise the caller owns the shape and frees it.
Shape *read_text(const std::string &text) {
    Stream *s = fs_open_memory(text.data(), text.size(), 0);
    Shape *sh = shape_read(s, "x.shp");
    fs_fclose(s);
    return sh;
}

} // namespace

TEST(ShapeRead, Table) {
    struct {
        const char *text;
        int count; // -1: rejected
        // Reach of the farthest sphere from the origin: in the two-sphere case the centre (3, 4,
        // 0) is 5 away and its radius adds 1, giving 6, while the other sphere reaches only 1.5.
        float radius;
    } cases[] = {
        {"0", 0, 0},
        {"1 0 0 0 1 0.5 100 10", 1, 1},
        {"2 3 4 0 1 0.5 100 10 0 -1 0 0.5 1 0 5", 2, 6},
        {"1 0 0 0 1 0.5 0 0", -1, 0},    // no spring and no damping
        {"1 0 0 0 1 0.5 100", -1, 0},    // short
        {"2 0 0 0 1 0.5 100 10", -1, 0}, // fewer spheres than counted
        {"-1", -1, 0},
        {"1025", -1, 0}, // over the cap
        {"99999999999", -1, 0},
        {"1 nan 0 0 1 0.5 100 10", -1, 0},
        {"1 0 0 0 -1 0.5 100 10", -1, 0},
        {"", -1, 0},
        {"abc", -1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        Shape *s = read_text(c.text);
        if (c.count < 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->count, c.count);
        EXPECT_FLOAT_EQ(s->radius, c.radius);
        EXPECT_STREQ(s->name, "x.shp");
        EXPECT_EQ(s->source, nullptr);
        free(s);
    }
}

class ShapeFiles : public TrackTree {};

TEST_F(ShapeFiles, CacheAndInstances) {
    // An empty cache makes the first load read this test's own files, not reuse a shape left by an
    // earlier test.
    shape_clear_cache();
    Shape *a = shape_load("@startgate.shp");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(shape_load("@startgate.shp"), a);
    EXPECT_EQ(a->count, 7);
    Shape *i1 = shape_create_instance("@startgate.shp");
    Shape *i2 = shape_create_instance("@startgate.shp");
    ASSERT_NE(i1, nullptr);
    EXPECT_NE(i1, i2);
    EXPECT_EQ(i1->source, a);
    // The spheres lie directly behind the Shape in one block, so a single free() releases both.
    EXPECT_EQ(i1->spheres, reinterpret_cast<ShapeSphere *>(i1 + 1));
    EXPECT_STREQ(shape_get_name(i1), "@startgate.shp");
    EXPECT_NE(shape_get_name(i1), shape_get_name(a));
    EXPECT_FLOAT_EQ(shape_get_radius(i1), a->radius);
    // An instance has its own spheres; if they were shared, this write would change the cached
    // shape for later users.
    i1->spheres[0].centre[0] = 99;
    EXPECT_NE(a->spheres[0].centre[0], 99);
    // Instances belong to the caller. The cached shape a does not, and must be left to
    // shape_clear_cache().
    free(i1);
    free(i2);
    EXPECT_EQ(shape_create_instance("@missing.shp"), nullptr);
    EXPECT_EQ(shape_get_name(nullptr), nullptr);
    EXPECT_EQ(shape_get_radius(nullptr), 0.0f);
    shape_clear_cache();
}
