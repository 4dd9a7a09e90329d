// Tests of statues: shapes, seating on the ground and turning, the faces-the-
// camera angles, the suffixed texture names and the "statues" writer whose
// file loads back to the same statues.
#include "track/statue.h"

#include <cmath>
#include <string>

#include "tests/track/track_fixture.h"
#include "track/terrain.h"

namespace {

const std::string DIR = "tracks/flat/";

// Each line holds a position whose middle number is a height above the ground, then a number for
// the turning, then the model, texture and shape names, with null for none.
const char *STATUES =
    "[ 300 0 300 ] 0 @tracks/flat/hay.vk @tracks/flat/hay.ppm @tracks/flat/hay.shp\n"
    "[ 310 1 300 ] -7 null null @tracks/flat/tyres.shp\n"
    "[ 320 0 300 ] 3.25 @tracks/flat/hay.vk null @tracks/flat/hay.shp\n"
    "[ 330 0 300 ] 0 @gone.vk @gone.ppm null\n";

class StatueTest : public TrackLoad {};

} // namespace

TEST_F(StatueTest, FileRoundTrip) {
    put(DIR + "statues", STATUES);
    // Only this shape file is written, so the hay statues get a shape while tyres.shp stays
    // missing.
    put(DIR + "hay.shp", "1 0 1 0 1 0.8 8000 800\n");
    ASSERT_EQ(load(), 1);
    // Statues below this index do not come from the "statues" file, so the four lines above are
    // counted from here.
    int fs = first_editable_statue;
    ASSERT_EQ(statue_list.count, fs + 4);
    EXPECT_NE(statue(fs)->shape, nullptr);
    EXPECT_EQ(statue(fs + 1)->shape, nullptr); // tyres.shp missing
    EXPECT_TRUE(said("Warning: missing shape file @tracks/flat/tyres.shp"));
    // The turning number 3.25 is an exponent: the face distance is 2 to the power 3.25, about 9.5,
    // while 0 gives no face distance at all.
    EXPECT_FLOAT_EQ(statue(fs + 2)->face_distance, std::exp2(3.25f));
    EXPECT_FLOAT_EQ(statue(fs)->face_distance, 0);
    EXPECT_FLOAT_EQ(statue(fs + 1)->y, 1.0f);
    ASSERT_EQ(statue_save(), 1);
    // Names are written back even where the file behind them could not be loaded, so saving a
    // track with missing assets keeps its references. The statues before first_editable_statue are
    // left out.
    EXPECT_EQ(
        file_text(home + DIR + "statues"),
        "[300.000000 0.000000 300.000000] 0.000000 @tracks/flat/hay.vk @tracks/flat/hay.ppm "
        "@tracks/flat/hay.shp\n"
        "[310.000000 1.000000 300.000000] -7.000000 null null @tracks/flat/tyres.shp\n"
        "[320.000000 0.000000 300.000000] 3.250000 @tracks/flat/hay.vk null @tracks/flat/hay.shp\n"
        "[330.000000 0.000000 300.000000] 0.000000 @gone.vk @gone.ppm null\n");
    // the saved file loads back to the same statues
    ASSERT_EQ(load(), 1);
    // Had the earlier statues been saved as well, the count would grow with each save and load.
    EXPECT_EQ(statue_list.count, fs + 4);
    EXPECT_STREQ(statue(fs + 3)->texture_name, "@gone.ppm");
    EXPECT_STREQ(statue(fs + 1)->shape_name, "@tracks/flat/tyres.shp");
}

TEST_F(StatueTest, ReseatFollowsPositionAndAngle) {
    put(DIR + "statues", "");
    ASSERT_EQ(load(), 1);
    int32_t i = statue_add(300, 2, 300, 0, nullptr, nullptr, nullptr);
    ASSERT_EQ(i, statue_list.count - 1);
    // This points into the list's own storage, so no statue may be added while s is in use:
    // growing the list can move it.
    Statue *s = static_cast<Statue *>(util_grow_at(&statue_list, i));
    EXPECT_EQ(s->shape, nullptr);
    EXPECT_FLOAT_EQ(s->y, terrain_height_at(terrain, 300, 300) + 2);
    const float turns[] = {0.0f, 1.0f, -2.5f, 3.0f};
    for (float a : turns) {
        s->x = 400;
        s->z = 350;
        s->y_offset = 0.5f;
        s->angle = a;
        // Changing the fields alone moves nothing: y and rot are derived values and stay stale
        // until this call works them out again.
        statue_reseat(s);
        EXPECT_FLOAT_EQ(s->y, terrain_height_at(terrain, 400, 350) + 0.5f) << a;
        float want[9];
        terrain_ground_basis(want, 400, 350, a);
        for (int k = 0; k < 9; k++)
            EXPECT_FLOAT_EQ(s->rot[k], want[k]) << a << " " << k;
        // the basis is a rotation: unit columns
        for (int c = 0; c < 3; c++) {
            // Column c is made of elements c, c + 3 and c + 6. Comparing with want would not
            // reveal a wrong scale in terrain_ground_basis() itself, so the lengths are checked
            // separately.
            float n = 0;
            for (int r = 0; r < 3; r++)
                n += s->rot[3 * r + c] * s->rot[3 * r + c];
            EXPECT_NEAR(n, 1.0f, 1e-5f) << a << " column " << c;
        }
    }
}

TEST_F(StatueTest, SuffixedTextureNames) {
    put(DIR + "statues", "");
    ASSERT_EQ(load(), 1);
    // a name without the suffix, or one the asset rule refuses, gives no texture
    EXPECT_EQ(statue_load_suffixed_texture("@tracks/flat/hay.ppm", ".png", "_norm.png"), 0u);
    // This name does end in .png, so it is the step up out of the asset tree that gets it refused.
    EXPECT_EQ(statue_load_suffixed_texture("@../escape.png", ".png", "_norm.png"), 0u);
    EXPECT_EQ(statue_load_suffixed_texture("", ".png", "_norm.png"), 0u);
}
