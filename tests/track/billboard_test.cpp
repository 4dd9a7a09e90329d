// Tests of billboards: the colour prefix of a name, the order entries and
// the ground height of each billboard, and the "billboards" writer whose
// file loads back to the same billboards.
#include "track/billboard.h"

#include <string>

#include "tests/track/track_fixture.h"
#include "track/terrain.h"

namespace {

const std::string DIR = "tracks/flat/";

class BillboardTest : public TrackLoad {};

} // namespace

TEST_F(BillboardTest, ColourPrefixAndGroundHeight) {
    put(DIR + "billboards", "");
    ASSERT_EQ(load(), 1);
    const int32_t first = billboard_list.count;
    struct Case {
        const char *name;
        uint8_t r, g, b;
        const char *kept; // name as stored, nullptr = none
    } cases[] = {
        {"#ff8000#@flag.png", 255, 0x80, 0, "@flag.png"},
        {"#00ff00#", 0, 255, 0, ""},
        {"#12345g#x.png", 255, 255, 255, "#12345g#x.png"}, // not hex: part of the name
        {"#123456", 255, 255, 255, "#123456"},             // no closing '#'
        {"@plain.png", 255, 255, 255, "@plain.png"},
        {nullptr, 255, 255, 255, nullptr},
    };
    for (const Case &c : cases) {
        int32_t i = billboard_add(10, 3, 20, 2, 0.5f, c.name);
        ASSERT_EQ(i, billboard_list.count - 1);
        const Billboard *b = billboard(i);
        const char *label = c.name ? c.name : "(null)";
        EXPECT_EQ(b->rgba[0], c.r) << label;
        EXPECT_EQ(b->rgba[1], c.g) << label;
        EXPECT_EQ(b->rgba[2], c.b) << label;
        EXPECT_EQ(b->rgba[3], 255) << label;
        if (c.kept)
            EXPECT_STREQ(b->name, c.kept) << label;
        else
            EXPECT_EQ(b->name, nullptr);
        EXPECT_EQ(b->texture, 0u) << label; // no GL context: nothing is uploaded
        EXPECT_FLOAT_EQ(b->y, terrain_height_at(terrain, 10, 20) + 3) << label;
    }
    EXPECT_EQ(billboard_list.count, first + 6);
    EXPECT_EQ(billboard_order.count, 2 * billboard_list.count); // two order entries each
}

TEST_F(BillboardTest, FileRoundTrip) {
    put(DIR + "billboards", "[ 1 2 3 ] 4 0.5 #ff8000#@flag.png\n[ 5 0 6 ] 2 1 #ffffff#@flag.png\n"
                            "[ 7 0 8 ] 2 1 #12345g#x.png\n[ 9 0 9 ] 1 1 #00ff00#\n"
                            "[ 3 0 3 ] 1 1 #ffffff#\n[ 1 1 1 ] 1\n");
    ASSERT_EQ(load(), 1);
    int first = first_editable_billboard;
    ASSERT_EQ(billboard_list.count, first + 5); // the short last line is dropped
    const Billboard *b = billboard(first);
    EXPECT_EQ(b->rgba[0], 255);
    EXPECT_EQ(b->rgba[1], 0x80);
    EXPECT_EQ(b->rgba[2], 0);
    EXPECT_STREQ(b->name, "@flag.png");
    EXPECT_FLOAT_EQ(b->y, 2.0f); // flat ground at 0
    EXPECT_STREQ(billboard(first + 2)->name, "#12345g#x.png");
    EXPECT_EQ(billboard(first + 3)->rgba[1], 255);
    EXPECT_EQ(billboard(first + 3)->rgba[0], 0);
    EXPECT_STREQ(billboard(first + 3)->name, "");
    ASSERT_EQ(billboard_save(), 1);
    EXPECT_EQ(file_text(home + DIR + "billboards"),
              "[1.000000 2.000000 3.000000] 4.000000 0.500000 #ff8000#@flag.png\n"
              "[5.000000 0.000000 6.000000] 2.000000 1.000000 @flag.png\n"
              "[7.000000 0.000000 8.000000] 2.000000 1.000000 #12345g#x.png\n"
              "[9.000000 0.000000 9.000000] 1.000000 1.000000 #00ff00#\n"
              // white without a name keeps its prefix, or the line would end without a word
              "[3.000000 0.000000 3.000000] 1.000000 1.000000 #ffffff#\n");
    // the saved file loads back to the same billboards
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(billboard_list.count, first + 5);
    EXPECT_STREQ(billboard(first + 4)->name, "");
    EXPECT_EQ(billboard(first + 3)->rgba[0], 0);
}
