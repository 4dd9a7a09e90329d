// Tests of the ground tile files: tileinfo curves, roost types and warnings,
// transition codes, and the older texturelist.
#include "track/tiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "track/terrain.h"

namespace {

// Looks for the text as a substring of the thirty newest console lines, so anything printed around
// the message does not matter.
bool said(const char *text) {
    for (int i = 1; i <= 30; i++)
        if (std::strstr(con_line(i), text))
            return true;
    return false;
}

// Clears the console first, so a warning found afterwards comes from this text. A fatal assertion
// here leaves only this helper; the calling test still goes on to its own checks.
void read_tileinfo(const std::string &text) {
    con_clear();
    terrain->render_method = TERRAIN_METHOD_SOFTWARE;
    Stream *s = fs_open_memory(text.data(), text.size(), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(tiles_load_tileinfo(terrain, s), 1);
    fs_fclose(s);
}

} // namespace

TEST(Tiles, FrictionPointsSortedAndClamped) {
    // Each friction line gives the value, then the key. The first tile's keys arrive as 5, 1, 3
    // and must come out as 1, 3, 5 with their values moved along.
    read_tileinfo("friction 0.5 5\nfriction 0.7 1\nfriction 0.6 3\naddtile\n"
                  "friction -1 0\nroll_resist -2 3 -7\naddtile\n");
    ASSERT_EQ(terrain->tile_count, 2);
    // Slots past the given points hold key 0 and value 1.
    const float keys[] = {1, 3, 5, 0, 0, 0, 0, 0}, values[] = {0.7f, 0.6f, 0.5f, 1, 1, 1, 1, 1};
    for (int k = 0; k < 8; k++) {
        EXPECT_FLOAT_EQ(terrain->tile_friction_key[0][k], keys[k]) << k;
        EXPECT_FLOAT_EQ(terrain->tile_friction_value[0][k], values[k]) << k;
    }
    // The negative friction is raised to 0, and the key of 0 to a tiny positive number, 2 to the
    // power of -20.
    EXPECT_EQ(terrain->tile_friction_value[1][0], 0.0f);
    EXPECT_FLOAT_EQ(terrain->tile_friction_key[1][0], 9.536743e-7f);
    // The first two numbers of roll_resist are a pair of values: -2 is raised to 0 while 3 is
    // kept.
    EXPECT_EQ(terrain->tile_roll_value[1][0][0], 0.0f);
    EXPECT_EQ(terrain->tile_roll_value[1][0][1], 3.0f);
    // defaults of points not given
    EXPECT_FLOAT_EQ(terrain->tile_roll_key[0][0], 1.0f);
    EXPECT_FLOAT_EQ(terrain->tile_roll_value[0][3][1], 15.0f);
}

TEST(Tiles, WarningsTable) {
    // Nine friction points overflow the eight slots of a tile, and a fifth roost line overflows
    // its four. An unknown roost parameter is quoted whole, with its value.
    struct {
        const char *text, *warning;
    } cases[] = {
        {"friction 1\naddtile\n", "tileinfo warning: bad friction parameters"},
        {"roll_resist 1 2\naddtile\n", "tileinfo warning: bad roll_resist parameters"},
        {"friction 1 1\nfriction 1 2\nfriction 1 3\nfriction 1 4\nfriction 1 5\nfriction 1 "
         "6\nfriction 1 7\n"
         "friction 1 8\nfriction 1 9\naddtile\n",
         "tileinfo warning: too many friction points"},
        {"roost\nroost\nroost\nroost\nroost count=3\naddtile\n",
         "tileinfo warning: too many roost types"},
        {"roost count=x\naddtile\n", "tileinfo warning: bad count"},
        {"roost r=\naddtile\n", "tileinfo warning: bad r"},
        {"roost bogus=1\naddtile\n", "tileinfo warning: unknown roost parameter 'bogus=1'"},
        {"colour red\naddtile\n", "tileinfo warning: Unknown identifier 'colour'"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        read_tileinfo(c.text);
        EXPECT_TRUE(said(c.warning));
        // A bad line costs only a warning: its tile is still added. The count also starts afresh
        // with each read, or it would grow from case to case.
        EXPECT_EQ(terrain->tile_count, 1);
    }
}

TEST(Tiles, RoostTypes) {
    // Quotes may enclose a whole parameter or just its value, and blank lines between tiles are
    // skipped.
    read_tileinfo("roost splash=0 count=3\nroost splash=1\nroost \"fade_a=-512\" r=300.7 g=-1 "
                  "size=\"0.5\"\naddtile\n"
                  "\n   \t\nroost\naddtile\nroost\n");
    ASSERT_EQ(terrain->tile_count, 2); // the last roost line has no addtile
    const RoostType *r = terrain->tile_roost[0];
    EXPECT_EQ(r[0].mode, ROOST_MODE_ROOST);
    EXPECT_FLOAT_EQ(r[0].count, 3.0f);
    EXPECT_EQ(r[1].mode, ROOST_MODE_SPLASH);
    // The second line gives no count and gets the default 10, not the 3 of the line before it.
    EXPECT_FLOAT_EQ(r[1].count, 10.0f);
    EXPECT_FLOAT_EQ(r[1].slow_angle, 1.5707964f);
    EXPECT_EQ(r[1].fade[3], -2);
    // The given fade_a of -512 is stored as -4, against the default of -2 in the entry before.
    EXPECT_EQ(r[2].fade[3], -4);
    EXPECT_EQ(r[2].colour[0], 44);  // low byte of 300
    EXPECT_EQ(r[2].colour[1], 255); // low byte of -1
    EXPECT_FLOAT_EQ(r[2].size, 0.5f);
    EXPECT_EQ(r[3].mode, ROOST_MODE_OFF);
    // A bare roost line is enough to switch the mode on. The unfinished roost line at the end must
    // not leak into this tile's second slot.
    EXPECT_EQ(terrain->tile_roost[1][0].mode, ROOST_MODE_ROOST);
    EXPECT_EQ(terrain->tile_roost[1][1].mode, ROOST_MODE_OFF);
}

TEST(Tiles, TransitionCodes) {
    read_tileinfo("texture @t/dirt.png\naddtile\ntexture @t/grass.png\naddtile\ntexture "
                  "@t/dirt-grass-0110.png\naddtile\n"
                  "texture @t/dirt-alt2.png\naddtile\ntexture dirt-mud-0001.png\naddtile\ntexture "
                  "dirt-grass.png\naddtile\n"
                  "texture @dirt-grass-x.png\naddtile\naddtile\n");
    ASSERT_EQ(terrain->tile_count, 8);
    // A plain tile has its own index in both upper fields, so tile 1 gives 0x10100.
    // dirt-grass-0110 joins tiles 0 and 1 with binary 0110, giving 0x106. dirt-alt2 shares the
    // code of dirt, and a tile without a texture still gets its index, 7.
    const uint32_t codes[] = {0, 0x10100, 0x106, 0, 0xFFFFFF00u, 0xFFFFFF00u, 0x100, 0x70700};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(terrain->tile_transition[i], codes[i]) << i;
    const char *names[] = {"a.png", "b.png"};
    // a is name 0, b is name 1 and 1111 is 0xF, hence 0x10F. Matching is case-sensitive, and fewer
    // than four digits leave the low bits at zero.
    EXPECT_EQ(tiles_parse_transition("a-b-1111.png", names, 2), 0x10F);
    EXPECT_EQ(tiles_parse_transition("A-b-1111.png", names, 2), -1);
    EXPECT_EQ(tiles_parse_transition("a-b-11", names, 2), 0x100);
    EXPECT_STREQ(tiles_short_name("@x/y/z.png"), "z.png");
    EXPECT_STREQ(tiles_short_name("@z.png"), "z.png");
}

TEST(Tiles, StopsAt256Tiles) {
    std::string text;
    // The 44 tiles beyond the limit are dropped, yet the load still returns 1, as read_tileinfo
    // expects.
    for (int i = 0; i < 300; i++)
        text += "friction 2 2\naddtile\n";
    read_tileinfo(text);
    EXPECT_EQ(terrain->tile_count, 256);
}

TEST(Tiles, Texturelist) {
    // The blank line makes no tile, and leading spaces and a carriage return are accepted. The
    // three numbers are friction 0.5 and the roll pair 4 and 12.
    std::string text = "grass.png\n\n  0.5 4 12 dirt.png\r\n1 2 mud.png\n";
    Stream *s = fs_open_memory(text.data(), text.size(), 0);
    terrain->render_method = TERRAIN_METHOD_SOFTWARE;
    tiles_load_texturelist(terrain, s);
    fs_fclose(s);
    ASSERT_EQ(terrain->tile_count, 3);
    EXPECT_FLOAT_EQ(terrain->tile_friction_value[0][0], 1.0f);
    EXPECT_FLOAT_EQ(terrain->tile_friction_key[0][0], 1.0f);
    EXPECT_FLOAT_EQ(terrain->tile_friction_key[0][1], 0.0f);
    EXPECT_FLOAT_EQ(terrain->tile_roll_value[0][5][0], 5.0f);
    EXPECT_FLOAT_EQ(terrain->tile_roll_value[0][5][1], 15.0f);
    // The single friction number is repeated up to the last of the eight points.
    EXPECT_FLOAT_EQ(terrain->tile_friction_value[1][7], 0.5f);
    EXPECT_FLOAT_EQ(terrain->tile_roll_value[1][7][1], 12.0f);
    EXPECT_EQ(terrain->tile_roost[1][0].mode, ROOST_MODE_ROOST);
    EXPECT_EQ(terrain->tile_roost[1][1].mode, ROOST_MODE_OFF);
    // fewer than three numbers: defaults, the name is the whole line
    EXPECT_FLOAT_EQ(terrain->tile_friction_value[2][0], 1.0f);
    EXPECT_EQ(terrain->tile_transition[2], 0x20200u);
}
