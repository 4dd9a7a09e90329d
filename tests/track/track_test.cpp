// Tests of track loading: the track list, the track hash against openssl,
// flaggers, billboards and statues with their writers, and the object grid.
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

class TrackTest : public TrackTree {
  protected:
    void SetUp() override {
        TrackTree::SetUp();
        track_list_build();
    }
    void TearDown() override {
        if (track_folder)
            track_unload();
        track_folder = nullptr;
        TrackTree::TearDown();
    }
    int load(const char *folder = "tracks/flat") {
        if (track_folder && terrain->heights)
            track_unload();
        fs_reset();
        shape_clear_cache();
        track_list_build();
        track_folder = folder;
        return track_load();
    }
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
    const Statue *statue(int i) {
        return static_cast<const Statue *>(util_grow_at(&statue_list, i));
    }
    const Billboard *billboard(int i) {
        return static_cast<const Billboard *>(util_grow_at(&billboard_list, i));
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

TEST_F(TrackTest, BillboardsAndStatuesRoundTrip) {
    put(DIR + "billboards", "[ 1 2 3 ] 4 0.5 #ff8000#@flag.png\n[ 5 0 6 ] 2 1 #ffffff#@flag.png\n"
                            "[ 7 0 8 ] 2 1 #12345g#x.png\n[ 9 0 9 ] 1 1 #00ff00#\n"
                            "[ 3 0 3 ] 1 1 #ffffff#\n[ 1 1 1 ] 1\n");
    put(DIR + "statues", STATUES);
    put(DIR + "hay.shp", "1 0 1 0 1 0.8 8000 800\n");
    put(DIR + "flaggers", "[ 1 0 1 ] [ 5 0 5 ] 6 0.5 2 a b c d e\n");
    ASSERT_EQ(load(), 1);
    int first = first_editable_billboard;
    ASSERT_EQ(billboard_list.count, first + 5);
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
    int fs = first_editable_statue;
    ASSERT_EQ(statue_list.count, fs + 4);
    EXPECT_NE(statue(fs)->shape, nullptr);
    EXPECT_EQ(statue(fs + 1)->shape, nullptr); // tyres.shp missing
    EXPECT_TRUE(said("Warning: missing shape file @tracks/flat/tyres.shp"));
    EXPECT_FLOAT_EQ(statue(fs + 2)->face_distance, std::exp2(3.25f));
    EXPECT_FLOAT_EQ(statue(fs + 1)->y, 1.0f);
    ASSERT_EQ(billboard_save(), 1);
    ASSERT_EQ(statue_save(), 1);
    EXPECT_EQ(file_text(home + DIR + "billboards"),
              "[1.000000 2.000000 3.000000] 4.000000 0.500000 #ff8000#@flag.png\n"
              "[5.000000 0.000000 6.000000] 2.000000 1.000000 @flag.png\n"
              "[7.000000 0.000000 8.000000] 2.000000 1.000000 #12345g#x.png\n"
              "[9.000000 0.000000 9.000000] 1.000000 1.000000 #00ff00#\n"
              // white without a name keeps its prefix, or the line would end without a word
              "[3.000000 0.000000 3.000000] 1.000000 1.000000 #ffffff#\n");
    EXPECT_EQ(
        file_text(home + DIR + "statues"),
        "[300.000000 0.000000 300.000000] 0.000000 @tracks/flat/hay.vk @tracks/flat/hay.ppm "
        "@tracks/flat/hay.shp\n"
        "[310.000000 1.000000 300.000000] -7.000000 null null @tracks/flat/tyres.shp\n"
        "[320.000000 0.000000 300.000000] 3.250000 @tracks/flat/hay.vk null @tracks/flat/hay.shp\n"
        "[330.000000 0.000000 300.000000] 0.000000 @gone.vk @gone.ppm null\n");
    // the saved files load back to the same objects
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(billboard_list.count, first + 5);
    EXPECT_STREQ(billboard(first + 4)->name, "");
    EXPECT_EQ(statue_list.count, fs + 4);
    EXPECT_STREQ(statue(fs + 3)->texture_name, "@gone.ppm");
}

TEST_F(TrackTest, ObjectGrid) {
    // extent 1024: cells of 96 ft from 128 on; a statue of radius 10 at (224, 224) lies in four
    // cells
    put(DIR + "hay.shp", "1 0 0 0 10 0.8 8000 800\n");
    put(DIR + "statues", "[ 224 0 224 ] 0 null null @tracks/flat/hay.shp\n"
                         "[ 500 0 500 ] 0 null null null\n"
                         "[ 130 0 130 ] 0 null null @tracks/flat/hay.shp\n"
                         "[ 215 0 130 ] 0 null null @tracks/flat/hay.shp\n");
    put(DIR + "timing_gates", "");
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(statue_list.count, 4);
    struct {
        float c;
        int cell;
    } cells[] = {{0, 0},   {127, 0},  {128, 0},   {224, 1}, {223.9f, 0},
                 {896, 7}, {1e9f, 7}, {-1e9f, 0}, {NAN, 0}};
    for (auto &c : cells)
        EXPECT_EQ(objgrid_cell(c.c), c.cell) << c.c;
    auto list = [](int cx, int cz) {
        std::vector<int32_t> v;
        const GrowArray &g = object_grid[cz * 8 + cx];
        for (int32_t i = 0; i < g.count; i++)
            v.push_back(static_cast<int32_t *>(g.data)[i]);
        return v;
    };
    EXPECT_EQ(list(0, 0), std::vector<int32_t>({0, 2, 3}));
    EXPECT_EQ(list(1, 0), std::vector<int32_t>({0, 3}));
    EXPECT_EQ(list(0, 1), std::vector<int32_t>({0}));
    EXPECT_EQ(list(1, 1), std::vector<int32_t>({0}));
    for (int i = 0; i < 64; i++)
        for (int32_t v : list(i % 8, i / 8))
            EXPECT_NE(v, 1); // no shape, never entered
    // a rider whose 6 ft window spans cells 0 and 1 gets each statue once, ascending
    const GrowArray *q = objgrid_query(222, 100, OBJGRID_RIDER_REACH);
    ASSERT_NE(q, nullptr);
    std::vector<int32_t> got(static_cast<int32_t *>(q->data),
                             static_cast<int32_t *>(q->data) + q->count);
    EXPECT_EQ(got, std::vector<int32_t>({0, 2, 3}));
    q = objgrid_query(222, 222, OBJGRID_RIDER_REACH);
    got.assign(static_cast<int32_t *>(q->data), static_cast<int32_t *>(q->data) + q->count);
    EXPECT_EQ(got, std::vector<int32_t>({0, 2, 3}));
    // one cell: that cell's own list
    EXPECT_EQ(objgrid_query(500, 500, OBJGRID_RIDER_REACH), &object_grid[3 * 8 + 3]);
    // rebuilding keeps the same cells
    objgrid_rebuild();
    EXPECT_EQ(list(1, 1), std::vector<int32_t>({0}));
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
