// Tests of the lighting file: defaults, vectors, fog, lens flares, unknown
// keywords and CR LF line ends.
#include "track/lighting.h"

#include <cmath>
#include <string>

#include "tests/track/track_fixture.h"

namespace {

class LightingTest : public TrackTree {
  protected:
    void load(const std::string &text) {
        put("tracks/flat/lighting", text);
        lighting_load("@tracks/flat/lighting");
    }
    void TearDown() override {
        lighting_free();
        TrackTree::TearDown();
    }
};

} // namespace

// The default sun vector has components of 1 / sqrt(3) = 0.57735, and the fog colour gets an alpha
// of 1 although the line gives only three values.
TEST_F(LightingTest, FogOnlyKeepsDefaults) {
    load("fog [ 0.5 0.5 0.6 ] 0.002\n");
    EXPECT_NEAR(scene_light.sun_vector[0], 0.57735f, 1e-5);
    EXPECT_FLOAT_EQ(scene_light.ambient[1], 0.5f);
    EXPECT_FLOAT_EQ(scene_light.global_ambient[2], 0.2f);
    EXPECT_FLOAT_EQ(fog_density, 0.002f);
    EXPECT_FLOAT_EQ(fog_color[2], 0.6f);
    EXPECT_FLOAT_EQ(fog_color[3], 1.0f);
    EXPECT_EQ(lens_flare_list.count, 0);
}

// The first load sets a fog density of 0.5, so the 0 after the second shows that loading resets
// old values even when there is no file to read.
TEST_F(LightingTest, MissingFile) {
    load("fog [ 1 1 1 ] 0.5\n");
    drop("tracks/flat/lighting");
    lighting_load("@tracks/flat/lighting");
    EXPECT_EQ(fog_density, 0.0f);
    EXPECT_EQ(sky_textures[0], 0u);
    EXPECT_NEAR(scene_light.sun_vector[1], 0.57735f, 1e-5);
}

TEST_F(LightingTest, VectorsFlaresAndCrLf) {
    // The sun vector is normalised on loading, so [ 0 2 0 ] comes out as (0, 1, 0). The line
    // holding only blanks and a CR is skipped and doesn't end the reading.
    std::string text = "sun_vector [ 0 2 0 ]\r\n  \t\r\nsun_color [ 1 0.5 ]\r\n";
    // Elements come before the flare they belong to: they gather until a flare_point or
    // flare_vector line takes them. The ninth exceeds the limit of 8 and is dropped, and the last
    // one in the text has no later flare to take it.
    for (int i = 0; i < 9; i++)
        text += "flare_element [ 0.1 0.2 ] [ 1 0 0 ] 2 @flare.png\r\n";
    text += "flare_point [ 1 2 3 ]\r\nflare_element [ 0 0 ] [ 1 1 1 ] 1\r\nflare_element [ 0 0 ] [ "
            "1 1 1 ] 1 @a.png\r\n"
            "flare_vector [ 0 1 0 ]\r\nflare_element [ 0 0 ] [ 1 1 1 ] 1 @lost.png\r\n";
    load(text);
    EXPECT_FLOAT_EQ(scene_light.sun_vector[0], 0.0f);
    EXPECT_FLOAT_EQ(scene_light.sun_vector[1], 1.0f);
    EXPECT_FLOAT_EQ(scene_light.sun_color[1], 0.5f);
    EXPECT_FLOAT_EQ(scene_light.sun_color[2], 1.0f); // not read: keeps its value
    ASSERT_EQ(lens_flare_list.count, 2);
    const LensFlare *f0 = static_cast<const LensFlare *>(util_grow_at(&lens_flare_list, 0));
    const LensFlare *f1 = static_cast<const LensFlare *>(util_grow_at(&lens_flare_list, 1));
    EXPECT_EQ(f0->element_count, 8);
    EXPECT_EQ(f0->is_vector, 0);
    EXPECT_FLOAT_EQ(f0->position[2], 3.0f);
    EXPECT_FLOAT_EQ(f0->offsets[7][1], 0.2f);
    EXPECT_FLOAT_EQ(f0->colours[7][1], 0.0f);
    EXPECT_EQ(f1->element_count, 1); // the element without a texture name is not added
    EXPECT_EQ(f1->is_vector, 1);
    EXPECT_FLOAT_EQ(f1->sizes[1], 1.0f);
    EXPECT_FLOAT_EQ(f1->brightness, 0.0f);
}

// Reading stops at the unknown keyword but keeps what came before it: ambient and fog are set,
// while the global_ambient line is not reached and its default of 0.2 stays.
TEST_F(LightingTest, UnknownKeywordStops) {
    load("ambient [ 0.1 0.1 0.1 ]\nfog [ 0 0 0 ] 0.01\nshininess 7\nglobal_ambient [ 0.9 0.9 0.9 "
         "]\n");
    EXPECT_FLOAT_EQ(scene_light.ambient[0], 0.1f);
    EXPECT_FLOAT_EQ(fog_density, 0.01f);
    EXPECT_FLOAT_EQ(scene_light.global_ambient[0], 0.2f);
    EXPECT_TRUE(said("Error reading lighting: Unknown identifier 'shininess'"));
}
