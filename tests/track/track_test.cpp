// Tests of track loading: the track list, the track hash against openssl,
// flaggers and the generated tracks loading whole.
#include "track/track.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/track/track_fixture.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/objgrid.h"
#include "track/shape.h"
#include "track/statue.h"
#include "track/terrain.h"

namespace {

const std::string DIR = "tracks/flat/";

class TrackTest : public TrackLoad {
  protected:
    std::string hash_hex() const {
        char hex[41];
        for (int i = 0; i < 20; i++)
            std::snprintf(hex + 2 * i, 3, "%02x", track_hash[i]);
        return hex;
    }
    // openssl's RIPEMD-160 of the concatenation of the given data files.
    std::string openssl_of(const std::vector<std::string> &files) {
        std::string all;
        for (const std::string &f : files) {
            std::string t = file_text(data + f);
            if (t != "<missing>")
                all += t;
        }
        std::string path = root + "/concat.bin";
        FILE *f = std::fopen(path.c_str(), "wb");
        std::fwrite(all.data(), 1, all.size(), f);
        std::fclose(f);
        FILE *p = popen(("openssl dgst -ripemd160 -r '" + path + "'").c_str(), "r");
        char line[256] = "";
        if (!p || !std::fgets(line, sizeof line, p))
            return "<openssl failed>";
        pclose(p);
        return std::string(line, 40);
    }
};

const char *STATUES =
    "[ 300 0 300 ] 0 @tracks/flat/hay.vk @tracks/flat/hay.ppm @tracks/flat/hay.shp\n"
    "[ 310 1 300 ] -7 null null @tracks/flat/tyres.shp\n"
    "[ 320 0 300 ] 3.25 @tracks/flat/hay.vk null @tracks/flat/hay.shp\n"
    "[ 330 0 300 ] 0 @gone.vk @gone.ppm null\n";

} // namespace

TEST_F(TrackTest, ListAndOutsideNames) {
    ASSERT_GE(track_count, 1);
    EXPECT_GE(track_list_find("tracks/flat"), 0);
    EXPECT_STREQ(track_long_names[track_list_find("tracks/flat")], "Flat Test Track");
    const char *bad[] = {"tracks/missing", "tracks/../tracks/flat", "/tmp", "tracks/flat/", ""};
    for (const char *b : bad) {
        SCOPED_TRACE(b);
        EXPECT_EQ(load(b), 0);
        EXPECT_EQ(track_folder, nullptr);
        EXPECT_EQ(track_long_name, nullptr);
    }
    ASSERT_EQ(load(), 1);
    EXPECT_STREQ(track_long_name, "Flat Test Track");
    EXPECT_EQ(billboard_list.count, TRACK_ROOST_BILLBOARDS);
    EXPECT_EQ(billboard_order.count, 2 * TRACK_ROOST_BILLBOARDS);
    EXPECT_EQ(starting_gate_count, 8);
    EXPECT_EQ(first_editable_statue, 8);
    EXPECT_EQ(timing_gate_count, 4);
}

TEST_F(TrackTest, TerrainFailureLeavesNoTrack) {
    put(DIR + "terrain.hf", "garbage");
    EXPECT_EQ(load(), 0);
    EXPECT_EQ(track_folder, nullptr);
}

TEST_F(TrackTest, HashMatchesOpensslAndIgnoresWhatIsNotHashed) {
    put(DIR + "statues", STATUES);
    put(DIR + "hay.shp", "1 0 1 0 1 0.8 8000 800\n");
    put(DIR + "tyres.shp", "1 0 1 0 1.2 0.9 6000 900\n");
    put(DIR + "billboards", "[ 1 0 1 ] 2 1 @a.png\n[ 2 0 2 ] 2 1 @b.png\n");
    put(DIR + "texturelist", "tiles/dirt.ppm\n");
    ASSERT_EQ(load(), 1);
    std::string h = hash_hex();
    // order: terrain files, timing_gates, statues, distinct shapes in statue order
    EXPECT_EQ(h,
              openssl_of({DIR + "terrain.hf", DIR + "terrain.png", DIR + "texturelist",
                          DIR + "tilemap", DIR + "tileinfo", DIR + "timing_gates", DIR + "statues",
                          "startgate.shp", DIR + "hay.shp", DIR + "tyres.shp"}));
    // reordered billboards, other lighting: the same hash
    put(DIR + "billboards", "[ 2 0 2 ] 2 1 @b.png\n[ 1 0 1 ] 2 1 @a.png\n");
    put(DIR + "lighting", "fog [ 1 1 1 ] 0.1\n");
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(hash_hex(), h);
    // a gzip-ed tile map hashes like the plain one
    ASSERT_EQ(std::system(("gzip -n '" + data + DIR + "tilemap'").c_str()), 0);
    fs_reset();
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(hash_hex(), h);
    // one changed byte of a statue shape, of timing_gates or of terrain.hf changes it
    struct {
        std::string file, text;
    } changes[] = {
        {DIR + "tyres.shp", "1 0 1 0 1.2 0.9 6000 901\n"},
        {DIR + "timing_gates", file_text(data + DIR + "timing_gates") + " "},
        {DIR + "statues", std::string(STATUES).replace(3, 1, "4")},
    };
    for (auto &c : changes) {
        SCOPED_TRACE(c.file);
        std::string old = file_text(data + c.file);
        put(c.file, c.text);
        ASSERT_EQ(load(), 1);
        EXPECT_NE(hash_hex(), h);
        put(c.file, old);
    }
    std::string hf = file_text(data + DIR + "terrain.hf");
    hf[hf.size() - 1] ^= 1;
    put(DIR + "terrain.hf", hf);
    ASSERT_EQ(load(), 1);
    EXPECT_NE(hash_hex(), h);
}

TEST_F(TrackTest, FlaggersFile) {
    struct {
        std::string text;
        int starter, lap_board, flaggers;
    } cases[] = {
        {"[ 1 0 1 ] [ 5 0 5 ] 6 0.5 2 @s0.png @s1.png @s2.png @s3.png @s4.png\n", 1, 0, 0},
        {"[ 1 0 1 ] [ 5 0 5 ] 6 0.5 2 @s0.png @s1.png\n", 0, 0, 0},
        {"[ 1 0 1 ] [ 5 0 5 ] 6 0.5 2 a b c d e\n[ 2 0 2 ] 4 1 w x y z\n"
         "[ 3 0 3 ] 5 0.5 999 -5 0 -1 idle wave\n[ 4 0 4 ] 5 0.5 1 2 3\n",
         1, 1, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        put(DIR + "flaggers", c.text);
        ASSERT_EQ(load(), 1);
        EXPECT_EQ(starter.billboard >= 0, c.starter == 1);
        EXPECT_EQ(lap_board.billboard >= 0, c.lap_board == 1);
        EXPECT_EQ(flagger_list.count, c.flaggers);
        EXPECT_EQ(first_editable_billboard,
                  TRACK_ROOST_BILLBOARDS + c.starter + c.lap_board + c.flaggers);
    }
    EXPECT_FLOAT_EQ(starter.walk_seconds, 2.0f);
    EXPECT_FLOAT_EQ(starter.to[2], 5.0f);
    const Flagger *f = static_cast<const Flagger *>(util_grow_at(&flagger_list, 0));
    EXPECT_EQ(f->gates[0], 3); // 999 on a track with 4 gates
    EXPECT_EQ(f->gates[1], -1);
    EXPECT_EQ(f->gates[2], 0);
    EXPECT_EQ(f->gates[3], -1);
    EXPECT_STREQ(billboard(f->billboard)->name, "idle");
}

// The generated motocross track loads whole: terrain from terrain.png,
// shading, shadows, tiles with transitions, gates, objects and decals.
TEST_F(TrackTest, QuarryTrackLoads) {
    ASSERT_TRUE(mkdata_gen_track_mx(data));
    ASSERT_EQ(load("tracks/quarry"), 1);
    EXPECT_STREQ(track_long_name, "Quarry Creek MX");
    EXPECT_EQ(terrain->level_count, 8);
    EXPECT_EQ(terrain->tile_count, 16);
    EXPECT_GT(terrain->max_height - terrain->min_height, 20.0f);
    EXPECT_GE(starting_gate_count, 20);
    EXPECT_EQ(timing_gate_count, 21);
    EXPECT_EQ(first_lap_gates, 21);
    EXPECT_EQ(lap_gates, 20);
    EXPECT_GT(first_lap_sections, 0);
    EXPECT_LT(lap_sections, lap_gates);
    EXPECT_GT(statue_list.count - first_editable_statue, 10);
    EXPECT_GT(billboard_list.count - first_editable_billboard, 100);
    EXPECT_GE(flagger_list.count, 4);
    EXPECT_GE(lap_board.billboard, 0);
    EXPECT_GE(starter.billboard, 0);
    EXPECT_EQ(terrain->decals.count, 2);
    int shaded = 0, mixed = 0;
    for (int i = 0; i < terrain->grid_size * terrain->grid_size; i++)
        shaded += terrain->shadows[i] > 0;
    for (int i = 0; i < (1 << 16); i++)
        mixed += terrain->tilemap[i] > 1;
    EXPECT_GT(shaded, 0);
    EXPECT_GT(mixed, 100);
    // the lap: the gates follow one another at 100 to 200 feet
    float lap = 0;
    for (int i = 1; i < timing_gate_count; i++)
        lap += std::hypot(timing_gate_list[i].centre[0] - timing_gate_list[i - 1].centre[0],
                          timing_gate_list[i].centre[2] - timing_gate_list[i - 1].centre[2]);
    EXPECT_GT(lap, 2500.0f);
    EXPECT_LT(lap, 3500.0f);
}
