// Tests of the terrain files, the node-error pass, the ground queries and the
// decal grid, on the generated flat test track and variations of its files.
#include "track/terrain.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/img.h"
#include "tests/track/track_fixture.h"
#include "track/terrain_local.h"

namespace {

// Every log line of this binary goes to one file, so the digest line can be found.
std::string log_path() {
    // A local static is built on the first call, so the path is ready even while log_init is still
    // being initialised, before main. The process id keeps test binaries running at the same time
    // from sharing one log.
    static std::string path = "/tmp/qv_terrain_test_" + std::to_string(getpid()) + ".log";
    return path;
}
void remove_log() {
    std::remove(log_path().c_str());
}
// The comma expression runs both calls during static initialisation, before any test can log.
// log_path() has built its string before atexit registers remove_log, and exit handlers run in
// reverse order, so the string still exists when remove_log uses it.
const int log_init = (setenv("KOBL_LOGFILE", log_path().c_str(), 1), std::atexit(remove_log));

const char *FLAT = "@tracks/flat";
const std::string DIR = "tracks/flat/";
constexpr int U7 = 257;

std::string header(int n, float cell, float mn, float mx) {
    char buf[200];
    std::snprintf(buf, sizeof buf, "%d %f %f %f\n", n, cell, mn, mx);
    return buf;
}

// Raw terrain.hf with samples v(ix, iz).
template <class F> std::vector<uint8_t> raw_hf(int n, float cell, float mn, float mx, F v) {
    // The text header ends in a newline, which becomes a space with a colon after it; the binary
    // samples start right behind that colon. A header without colon and samples takes its heights
    // from terrain.png instead, as the tests below rely on.
    std::string h = header(n, cell, mn, mx);
    h.back() = ' ';
    std::vector<uint8_t> out(h.begin(), h.end());
    out.push_back(':');
    int U = 2 * (1 << n) + 1;
    for (int iz = 0; iz < U; iz++)
        for (int ix = 0; ix < U; ix++) {
            // Samples go out row by row, 16 bits each with the low byte first, whatever the byte
            // order of the machine. A level count of 7 gives 257 * 257 samples, and 6 gives 129 *
            // 129.
            uint16_t s = v(ix, iz);
            out.push_back(uint8_t(s));
            out.push_back(uint8_t(s >> 8));
        }
    return out;
}

std::vector<uint8_t> ppm(int w, int h, uint8_t value) {
    std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<uint8_t> out(head.begin(), head.end());
    out.insert(out.end(), size_t(w) * h * 3, value);
    return out;
}

// On a 257 x 257 field the largest value is 256 * 131 + 256 * 17 = 37888, so the mask never wraps
// there. The unequal steps per column and row make swapped axes show up as wrong heights.
uint16_t ramp(int ix, int iz) {
    return uint16_t((ix * 131 + iz * 17) & 0xFFFF);
}

class TerrainTest : public TrackTree {
  protected:
    // Many tests free the terrain themselves between loads, so this call often meets a terrain
    // that is already freed; terrain_free has to accept that. It runs before the base fixture
    // takes down its own state.
    void TearDown() override {
        terrain_free(terrain);
        TrackTree::TearDown();
    }
    int load() { return terrain_load(terrain, FLAT, 1); }
};

} // namespace

TEST_F(TerrainTest, FlatTrackLoads) {
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->level_count, 7);
    EXPECT_EQ(terrain->grid_size, U7);
    // 257 samples make 256 cells of 4 units, hence 1024. A tile covers two cells, 8 units, which
    // gives 1024 / 8 = 128 tiles a side and a tile map of 128 * 128 bytes.
    EXPECT_FLOAT_EQ(terrain->extent, 1024.0f);
    EXPECT_FLOAT_EQ(terrain->tile_size, 8.0f);
    EXPECT_EQ(terrain->tile_count, 16);
    EXPECT_EQ(terrain->render_method, TERRAIN_METHOD_SOFTWARE);
    EXPECT_EQ(terrain->texture_size, 128);
    EXPECT_EQ(terrain->error_generation_done, 1);
    EXPECT_EQ(terrain->camera_cell_x, TERRAIN_NO_CAMERA_CELL);
    EXPECT_TRUE(said("Terrain texture rendering with TexSubImage"));
    // no decals file: no decal list
    EXPECT_EQ(terrain->decals.data, nullptr);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(terrain_bit_get(terrain->base_dirty, i), 1);
}

// Header validation happens before anything is allocated.
TEST_F(TerrainTest, BadHeadersFailBeforeAllocation) {
    struct Case {
        const char *text;
        bool loads;
    } cases[] = {
        {"7 4 0 10", true},   {"6 4 0 10", true},    {"5 4 0 10", false},
        {"12 4 0 10", false}, {"-1 4 0 10", false},  {"7 0 0 10", false},
        {"7 -4 0 10", false}, {"7 nan 0 10", false}, {"7 1e39 0 10", false},
        {"7 4 10 0", false},  {"7 4 0 inf", false},  {"7 4 0", false},
        {"", false},          {"7 4 5 5", true},     {"x 4 0 10", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        put(DIR + "terrain.hf", c.text);
        drop(DIR + "shading.ppm");
        // shading must fit the level count of the header
        int n = 0;
        std::sscanf(c.text, "%d", &n);
        // Level counts outside 6 to 11 get a token 3 x 3 image, because the header must be refused
        // before shading is looked at. It also avoids shifting by a negative count, and an image
        // of about 200 MB for 12 levels. Text with no leading number leaves n at 0 and lands here
        // too.
        int U = (n >= 6 && n <= 11) ? 2 * (1 << n) + 1 : 3;
        put_bytes(DIR + "shading.ppm", ppm(U, U, 200));
        // A level 6 field has 64 tiles a side. This smaller map stays in place for the later
        // cases; the level 7 one that must load still does, since a short tile map is filled up
        // with tile 0.
        if (n == 6) {
            std::vector<uint8_t> map(64 * 64, 0);
            put_bytes(DIR + "tilemap", map);
        }
        // Without clearing, the message of an earlier failing case would still be found by said()
        // and hide a missing one here.
        con_clear();
        EXPECT_EQ(load(), c.loads ? 1 : 0);
        if (!c.loads) {
            EXPECT_TRUE(said("Bad height field parameters"));
            EXPECT_EQ(terrain->heights, nullptr);
            EXPECT_EQ(terrain->subdivided, nullptr);
        }
        terrain_free(terrain);
    }
}

TEST_F(TerrainTest, RawAndPngHeightsAgreeWithTheSameDigest) {
    // The verbosity must be raised before both loads, as the digest lines searched for at the end
    // are written while loading. It is set back to 0 once the second load is done.
    track_verbosity = 2;
    put_bytes(DIR + "terrain.hf", raw_hf(7, 4, -5, 60, ramp));
    ASSERT_EQ(load(), 1);
    std::vector<float> raw(terrain->heights, terrain->heights + U7 * U7);
    terrain_free(terrain);
    std::vector<uint16_t> px(U7 * U7);
    for (int iz = 0; iz < U7; iz++)
        for (int ix = 0; ix < U7; ix++)
            px[iz * U7 + ix] = ramp(ix, iz);
    ASSERT_TRUE(img_write_png_gray16((data + DIR + "terrain.png").c_str(), px.data(), U7, U7));
    put(DIR + "terrain.hf", header(7, 4, -5, 60));
    ASSERT_EQ(load(), 1);
    // Exact equality is intended: both sources hold the same 16-bit samples and the same range, so
    // the conversion must give identical floats. The stride of 97 does not divide 257, so the
    // checked samples wander over all parts of the rows.
    for (int i = 0; i < U7 * U7; i += 97)
        ASSERT_EQ(terrain->heights[i], raw[i]) << i;
    EXPECT_FLOAT_EQ(terrain->heights[0], -5.0f);
    // A sample s becomes min + s * (max - min) / 65535. Here ramp(3, 2) = 393 + 34 = 427, which
    // gives -5 + 427 * 65 / 65535, about -4.576.
    EXPECT_FLOAT_EQ(terrain_sample(terrain, 3, 2), -5.0f + float(ramp(3, 2)) * 65.0f / 65535.0f);
    track_verbosity = 0;

    // The digest logged at verbosity 2 is RIPEMD-160 of the samples, 2 bytes each, low byte first.
    std::string samples = root + "/samples.bin";
    FILE *f = std::fopen(samples.c_str(), "wb");
    for (uint16_t v : px) {
        std::fputc(v & 0xFF, f);
        std::fputc(v >> 8, f);
    }
    std::fclose(f);
    FILE *p = popen(("openssl dgst -ripemd160 -r '" + samples + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[256] = "";
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    // The reference digest comes from an independent tool. 160 bits are 40 hex digits, and with
    // the -r option they stand at the start of the line, before the file name.
    std::string expected(line, 40);
    std::string log = file_text(log_path());
    // The bracket and space in front and the newline behind make the digest match as a whole log
    // message, not as a piece of a longer one.
    size_t first = log.find("] " + expected + "\n");
    ASSERT_NE(first, std::string::npos) << expected;
    EXPECT_NE(log.find("] " + expected + "\n", first + 1), std::string::npos); // both loads
}

TEST_F(TerrainTest, SmallOrMissingHeightImage) {
    // a 2 x 3 image repeats its last column and row
    std::vector<uint16_t> px = {0, 65535, 1000, 2000, 30000, 40000};
    ASSERT_TRUE(img_write_png_gray16((data + DIR + "terrain.png").c_str(), px.data(), 2, 3));
    put(DIR + "terrain.hf", header(7, 4, 0, 65535));
    ASSERT_EQ(load(), 1);
    // With a range of 0 to 65535 a height equals its sample, so the table reads like the image.
    // Indices are clamped to column 1 and row 2: (200, 0) reads pixel (1, 0) = 65535, and (0, 100)
    // reads pixel (0, 2) = 30000.
    struct {
        int ix, iz;
        float h;
    } cases[] = {{0, 0, 0},    {1, 0, 65535}, {200, 0, 65535},   {0, 1, 1000},
                 {5, 1, 2000}, {0, 2, 30000}, {256, 256, 40000}, {0, 100, 30000}};
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(terrain_sample(terrain, c.ix, c.iz), c.h) << c.ix << "," << c.iz;
    terrain_free(terrain);
    // A missing height image is not an error: the load succeeds and the field is flat at 0, which
    // is also the minimum in this header.
    drop(DIR + "terrain.png");
    ASSERT_EQ(load(), 1);
    for (int i = 0; i < U7 * U7; i += 101)
        ASSERT_EQ(terrain->heights[i], 0.0f);
}

TEST_F(TerrainTest, ShadingFilesAndSaveRoundTrip) {
    put_bytes(DIR + "shading.ppm", ppm(U7, U7, 255));
    ASSERT_EQ(load(), 1);
    // shading.ppm holds doubled values, so loading halves them: 255 / 2 gives 127. shadingx2.ppm
    // holds the stored values as they are, which is why 90 comes back as 90 below.
    EXPECT_EQ(terrain->shading[0], 127);
    EXPECT_EQ(terrain->shading[U7 * U7 * 3 - 1], 127);
    terrain_free(terrain);
    put_bytes(DIR + "shadingx2.ppm", ppm(U7, U7, 90));
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->shading[5], 90); // shadingx2 wins
    // These two values sit on either side of the clipping point of the doubled file: 127 * 2 = 254
    // still fits, while 128 * 2 = 256 is cut to 255. The third byte is still the loaded 90 and is
    // written as 180.
    terrain->shading[0] = 127;
    terrain->shading[1] = 128;
    track_folder = "tracks/flat";
    ASSERT_EQ(terrain_save(terrain), 1);
    std::string saved = file_text(home + DIR + "shading.ppm");
    std::string head = "P6\n257 257\n255\n";
    ASSERT_EQ(saved.substr(0, head.size()), head);
    EXPECT_EQ(uint8_t(saved[head.size()]), 254);
    EXPECT_EQ(uint8_t(saved[head.size() + 1]), 255);
    EXPECT_EQ(uint8_t(saved[head.size() + 2]), 180);
    std::string x2 = file_text(home + DIR + "shadingx2.ppm");
    EXPECT_EQ(uint8_t(x2[head.size()]), 127);
    EXPECT_EQ(uint8_t(x2[head.size() + 1]), 128);
    EXPECT_EQ(x2.size(), head.size() + size_t(U7) * U7 * 3);
}

TEST_F(TerrainTest, ShadingErrors) {
    struct {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *message;
    } cases[] = {
        {"wrong size", ppm(100, 257, 1), "Bad shading dimensions (100x257)"},
        {"not an image", {'P', '9', '\n'}, "Error reading shading"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        put_bytes(DIR + "shading.ppm", c.bytes);
        con_clear();
        EXPECT_EQ(load(), 0);
        EXPECT_TRUE(said(c.message));
        // A failed load must not leave a height array behind, even though shading is a later step
        // than the header. The loop depends on this, as it loads again without freeing in between.
        EXPECT_EQ(terrain->heights, nullptr);
    }
    drop(DIR + "shading.ppm");
    EXPECT_EQ(load(), 0);
    EXPECT_TRUE(said("Can't open '@tracks/flat/shading.ppm'"));
}

TEST_F(TerrainTest, RequiredFilesAndTiles) {
    drop(DIR + "tilemap");
    EXPECT_EQ(load(), 0);
    EXPECT_TRUE(said("Can't open '@tracks/flat/tilemap'"));
    // Only two tiles are defined below, so larger indices are clamped to the last one, 1. The
    // value 200 tells clamping from wrapping, since 200 % 2 would be 0.
    put_bytes(DIR + "tilemap", std::vector<uint8_t>{200, 3, 15, 16}); // short: the rest is tile 0
    put(DIR + "tileinfo", "texture @tiles/dirt.ppm\naddtile\ntexture @tiles/grass.ppm\naddtile\n");
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->tile_count, 2);
    EXPECT_EQ(terrain->tilemap[0], 1);
    EXPECT_EQ(terrain->tilemap[1], 1);
    EXPECT_EQ(terrain->tilemap[4], 0);
    terrain_free(terrain);
    // no tile at all fails with a message line
    put(DIR + "tileinfo", "texture @tiles/dirt.ppm\n");
    EXPECT_EQ(load(), 0);
    EXPECT_TRUE(said("No ground tiles"));
    // texturelist instead of tileinfo
    drop(DIR + "tileinfo");
    EXPECT_EQ(load(), 0);
    EXPECT_TRUE(said("Can't open '@tracks/flat/texturelist'"));
    // An entry can be a bare file name or have numbers in front of it. The names here have no
    // leading @, unlike those in tileinfo, and the 0.5 must arrive in the friction table of the
    // second tile, not the first.
    put(DIR + "texturelist", "tiles/dirt.ppm\n0.5 4 12 tiles/grass.ppm\n");
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain->tile_count, 2);
    EXPECT_FLOAT_EQ(terrain->tile_friction_value[1][7], 0.5f);
}

TEST_F(TerrainTest, ShadowsFile) {
    std::string head = "P5\n257 257\n255\n";
    std::vector<uint8_t> pgm(head.begin(), head.end());
    pgm.insert(pgm.end(), size_t(U7) * U7, 255);
    pgm[head.size() + 3] = 55;
    put_bytes(DIR + "shadows.pgm", pgm);
    ASSERT_EQ(load(), 1);
    // Shadows are stored inverted: a white pixel of 255 means no shadow and becomes 0, and the
    // pixel of 55 becomes 255 - 55 = 200.
    EXPECT_EQ(terrain->shadows[0], 0);
    EXPECT_EQ(terrain->shadows[3], 200);
    terrain_free(terrain);
    std::string bad = "P5\n10 10\n255\n" + std::string(100, 'a');
    put(DIR + "shadows.pgm", bad);
    EXPECT_EQ(load(), 0);
    put(DIR + "shadows.pgm", "P5\n");
    EXPECT_EQ(load(), 0);
    EXPECT_TRUE(said("Error reading shadows"));
}

TEST_F(TerrainTest, HeightSaveRoundTrip) {
    put_bytes(DIR + "terrain.hf", raw_hf(7, 4, 0, 100, ramp));
    ASSERT_EQ(load(), 1);
    std::vector<float> before(terrain->heights, terrain->heights + U7 * U7);
    terrain->tilemap[5] = 9;
    terrain->shading[7] = 201; // above 127: the doubled shading.ppm clips it, shadingx2 keeps it
    std::vector<uint8_t> tiles(terrain->tilemap, terrain->tilemap + 128 * 128);
    std::vector<uint8_t> shading(terrain->shading, terrain->shading + U7 * U7 * 3);
    track_folder = "tracks/flat";
    ASSERT_EQ(terrain_save(terrain), 1);
    EXPECT_EQ(file_text(home + DIR + "terrain.hf").substr(0, 2), "7 ");
    // file_text returns "<missing>" for a file that does not exist, so this checks that the save
    // leaves no temporary image behind.
    EXPECT_EQ(file_text(home + DIR + "terrain.png.tmp~"), "<missing>");
    terrain_free(terrain);
    fs_reset();
    ASSERT_EQ(load(), 1); // reads the home folder's files: heights, tile map and shading
    // Saving scales the samples to the lowest and highest height actually present, then rounds to
    // 16 bits. One step of that scale, range / 65535, is therefore the largest error to accept,
    // and the heights can't be compared exactly.
    float range = terrain->max_height - terrain->min_height;
    for (int i = 0; i < U7 * U7; i += 37)
        ASSERT_NEAR(terrain->heights[i], before[i], range / 65535.0f) << i;
    EXPECT_EQ(std::vector<uint8_t>(terrain->tilemap, terrain->tilemap + 128 * 128), tiles);
    EXPECT_EQ(std::vector<uint8_t>(terrain->shading, terrain->shading + U7 * U7 * 3), shading);
    // all heights equal: equal minimum and maximum, an all-zero image, the same flat field
    for (int i = 0; i < U7 * U7; i++)
        terrain->heights[i] = 7.5f;
    ASSERT_EQ(terrain_save(terrain), 1);
    EXPECT_EQ(file_text(home + DIR + "terrain.hf"), header(7, 4, 7.5f, 7.5f));
    terrain_free(terrain);
    fs_reset();
    ASSERT_EQ(load(), 1);
    // Every sample is 0 and the range is empty, so each height is the minimum itself and comes
    // back exactly. Saving such a field must not divide by max - min, which is 0 here.
    EXPECT_EQ(terrain->heights[1234], 7.5f);
    uint16_t *px = nullptr;
    int32_t w, h;
    ASSERT_TRUE(img_read_png_gray16((home + DIR + "terrain.png").c_str(), &px, &w, &h));
    EXPECT_EQ(w, U7);
    EXPECT_EQ(px[500], 0);
    free(px);
}

TEST_F(TerrainTest, SaveFailureKeepsOldFiles) {
    ASSERT_EQ(load(), 1);
    track_folder = "tracks/flat";
    ASSERT_EQ(terrain_save(terrain), 1);
    std::string old_hf = file_text(home + DIR + "terrain.hf");
    // a folder where the tile map should go makes that write fail
    std::remove((home + DIR + "tilemap").c_str());
    ASSERT_TRUE(mkdata_make_parents(home + DIR + "tilemap/x"));
    con_clear();
    // The raised sample changes the maximum in the header, so terrain.hf has to differ from the
    // old text if it was written at all. The save reports failure but does not undo the files it
    // finished earlier.
    terrain->heights[0] = 99.0f;
    EXPECT_EQ(terrain_save(terrain), 0);
    EXPECT_TRUE(said("Can't open 'tilemap'"));
    EXPECT_NE(file_text(home + DIR + "terrain.hf"), old_hf); // written before stays written
}

TEST_F(TerrainTest, DecalsLoadKeepAndSave) {
    put(DIR + "decals", "[ 100 200 ] 0.5 10 2 @tiles/dirt.ppm\n"
                        "[ 300 400 ] 0 4 1 @tiles/missing.ppm\n"
                        "[ 10 20 ] 0 4 1 ../etc/passwd\n"
                        "[ 500 500 ] 1 2 3 @tiles/grass.ppm\n"
                        "bad line\n[ 1 1 ] 0 1 1 @tiles/grass.ppm\n");
    ASSERT_EQ(load(), 1);
    // Reading stops at the first malformed line, so the valid decal after "bad line" is lost as
    // well. Skipping only the bad line would give 5.
    ASSERT_EQ(terrain->decals.count, 4);
    const Decal *d = static_cast<const Decal *>(util_grow_at(&terrain->decals, 0));
    EXPECT_NE(d->pixels, nullptr);
    EXPECT_FLOAT_EQ(d->sin_angle, std::sin(0.5f));
    // A decal whose image can't be read keeps its place in the list with null pixels. Drawing code
    // has to check for that, but a later save does not lose the entry.
    const Decal *missing = static_cast<const Decal *>(util_grow_at(&terrain->decals, 1));
    EXPECT_EQ(missing->pixels, nullptr);
    track_folder = "tracks/flat";
    ASSERT_EQ(terrain_save(terrain), 1);
    EXPECT_EQ(file_text(home + DIR + "decals"),
              "[100.000000 200.000000] 0.500000 10.000000 2.000000 @tiles/dirt.ppm\n"
              "[300.000000 400.000000] 0.000000 4.000000 1.000000 @tiles/missing.ppm\n"
              "[10.000000 20.000000] 0.000000 4.000000 1.000000 ../etc/passwd\n"
              "[500.000000 500.000000] 1.000000 2.000000 3.000000 @tiles/grass.ppm\n");
    // the saved file loads back to the same decals
    terrain_free(terrain);
    fs_reset();
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(terrain->decals.count, 4);
    const Decal *last = static_cast<const Decal *>(util_grow_at(&terrain->decals, 3));
    EXPECT_FLOAT_EQ(last->x, 500.0f);
    EXPECT_FLOAT_EQ(last->aspect, 3.0f);
    EXPECT_NE(last->pixels, nullptr);
    EXPECT_STREQ(last->name, "@tiles/grass.ppm");
}

// The error pass gives the same node errors however its budget is sliced.
TEST_F(TerrainTest, ErrorPassIndependentOfBudget) {
    // The scrambled samples are divided by 1, 2 or 3 depending on the patch, so roughness differs
    // across the field and the node errors are not all alike.
    put_bytes(DIR + "terrain.hf", raw_hf(7, 4, 0, 50, [](int ix, int iz) {
                  return uint16_t((ix * 7919 + iz * 104729) % 65536 /
                                  ((ix / 40 + iz / 30) % 3 + 1));
              }));
    ASSERT_EQ(load(), 1);
    int64_t nodes = terrain_node_count(7);
    std::vector<float> full(terrain->node_error, terrain->node_error + nodes);
    for (int32_t budget : {0, 1, 7, 10, 333, 1000, 100000}) {
        SCOPED_TRACE(budget);
        // Raising the wanted generation above the finished one is what makes the stored errors out
        // of date and starts a new pass. The loaded errors in full are the reference, as loading
        // already completes one pass.
        terrain->error_generation_wanted++;
        int calls = 0;
        while (!terrain_compute_errors(terrain, budget)) {
            // The cap turns a pass that stops advancing into a failure instead of an endless loop.
            // A budget of 0 is in the list because even then each call has to make some progress.
            ASSERT_LT(++calls, 10000000);
        }
        if (budget < 100000) {
            EXPECT_GT(calls, 0);
        }
        EXPECT_EQ(terrain->error_generation_done, terrain->error_generation_wanted);
        for (int64_t i = 0; i < nodes; i++)
            ASSERT_EQ(terrain->node_error[i], full[i]) << i;
    }
    // up to date: nothing to do
    EXPECT_EQ(terrain_compute_errors(terrain, 0), 1);
    // while a pass runs the old errors stay in use
    terrain->heights[1000] += 40;
    terrain->error_generation_wanted++;
    EXPECT_EQ(terrain_compute_errors(terrain, 50), 0);
    // A negative finished generation marks a pass under way. Results must be gathered apart from
    // node_error until the pass ends, since the old values are still compared exactly below.
    EXPECT_LT(terrain->error_generation_done, 0);
    for (int64_t i = 0; i < nodes; i += 11)
        ASSERT_EQ(terrain->node_error[i], full[i]);
    terrain_finish_errors(terrain);
    EXPECT_EQ(terrain->error_generation_done, terrain->error_generation_wanted);
    EXPECT_GT(terrain->node_error[0], 0.0f);
}

TEST_F(TerrainTest, ErrorOfFlatFieldAndStep) {
    ASSERT_EQ(load(), 1);
    // flat: the error is the half diagonal term only
    float r7 = terrain->extent * 0.70710678f * std::ldexp(1.0f, -7);
    int64_t leaf = terrain_level_first(7);
    EXPECT_FLOAT_EQ(terrain->node_error[leaf], r7 * r7);
    float before = terrain->node_error[leaf + 5];
    // A leaf spans two cells, so node (5, 0) covers columns 10 to 12 and rows 0 to 2. Row 1,
    // column 11 is its middle sample, shared with no other leaf, so the leaf at offset 100 must
    // keep its flat value.
    terrain->heights[U7 + 11] = 3.0f; // inside leaf node (5, 0)
    terrain->error_generation_wanted++;
    terrain_finish_errors(terrain);
    EXPECT_GT(terrain->node_error[leaf + 5], before);
    EXPECT_FLOAT_EQ(terrain->node_error[leaf + 100], r7 * r7);
    // parents are at least as large as their children
    for (int l = 0; l < 7; l++)
        for (int64_t i = 0; i < (int64_t(1) << (2 * l)); i++) {
            int32_t side = 1 << l, x = int32_t(i % side), z = int32_t(i / side);
            for (int c = 0; c < 4; c++) {
                // Nodes lie row by row within a level, and node (x, z) has the children (2x, 2z)
                // to (2x + 1, 2z + 1) one level down. Bit 1 of c picks the row and bit 0 the
                // column; the row length doubles to 2 * side.
                int64_t child = terrain_level_first(l + 1) +
                                int64_t(2 * z + (c >> 1)) * (2 * side) + 2 * x + (c & 1);
                ASSERT_GE(terrain->node_error[terrain_level_first(l) + i],
                          terrain->node_error[child]);
            }
        }
}

TEST_F(TerrainTest, HeightSamplerTable) {
    // h(ix, iz) = ix + 100 iz except one raised sample, so the diagonal choice shows
    put_bytes(DIR + "terrain.hf", raw_hf(7, 4, 0, 65535, [](int ix, int iz) {
                  return uint16_t(ix == 3 && iz == 3 ? 9000 : ix + 100 * iz);
              }));
    ASSERT_EQ(load(), 1);
    struct Case {
        float x, z, h;
    } cases[] = {
        {8, 12, 2 + 300},              // a sample point
        {12, 12, 9000},                // the raised sample
        {10, 10, (202 + 9000) / 2.0f}, // cell (2,2) even: diagonal (2,2)-(3,3), centre on it
        {14, 10, 0},                   // filled below
        {13, 9, 0},                    // filled below
        {-50, 8, 200},                 // off the field: border column extends
        {-50, -50, 0},                 // corner
        {2000, 8, 256 + 200},          // beyond extent on x
        {8, 5000, 2 + 25600},          // beyond extent on z
        {1e30f, -1e30f, 256},          // huge values clamp
    };
    // cell (3,2), odd: diagonal from (4,2) to (3,3); (14,10) is (3.5,2.5): on the diagonal
    cases[3].h = (204 + 9000) / 2.0f;
    // (13, 9) = (3.25, 2.25) in cell (3,2): u = tx = 0.25, v = 0.25 -> first triangle
    // (3,2),(4,2),(3,3)
    cases[4].h = 203 + 0.25f * (204 - 203) + 0.25f * (9000 - 203);
    for (const Case &c : cases)
        EXPECT_NEAR(terrain_height_at(terrain, c.x, c.z), c.h, 1e-2f) << c.x << "," << c.z;
    // A NaN coordinate is treated as 0 instead of being turned into an index.
    EXPECT_EQ(terrain_height_at(terrain, NAN, 8), terrain_height_at(terrain, 0, 8));
    // on a diagonal both triangles agree
    for (float t = 0.0f; t <= 1.0f; t += 0.125f) {
        // The two points lie just either side of the diagonal of cell (2, 2). Next to the raised
        // sample the ground climbs about 8797 / 4 = 2200 per unit, so an offset of 1e-4 already
        // shifts a height by 0.22; the tolerance of 0.5 allows for that.
        float a = terrain_height_at(terrain, 8 + 4 * t + 1e-4f, 8 + 4 * t - 1e-4f);
        float b = terrain_height_at(terrain, 8 + 4 * t - 1e-4f, 8 + 4 * t + 1e-4f);
        EXPECT_NEAR(a, b, 0.5f);
    }
    float n[3];
    terrain_normal_at(terrain, 9, 9, n);
    EXPECT_GT(n[1], 0.0f);
    EXPECT_FLOAT_EQ(n[1], 16.0f); // cell_size squared
}

TEST_F(TerrainTest, GroundBasisTable) {
    put_bytes(DIR + "terrain.hf",
              raw_hf(7, 4, 0, 65535, [](int ix, int) { return uint16_t(ix * 4); }));
    ASSERT_EQ(load(), 1); // slope of 1 in x
    float m[9];
    // The angle also selects the mode: 3.25 yields the identity, a heading lowered by a full turn
    // stays upright, and a plain heading leans with the ground. The matrix is stored by rows with
    // the axes in its columns, so up is m[1], m[4], m[7].
    terrain_ground_basis(m, 100, 100, 3.25f);
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; i++)
        EXPECT_EQ(m[i], id[i]);
    // upright: up is (0,1,0), heading -1 (mod 2 pi)
    float a = -6.2831855f - 1.0f;
    terrain_ground_basis(m, 100, 100, a);
    EXPECT_NEAR(m[1], 0, 1e-6);
    EXPECT_NEAR(m[4], 1, 1e-6);
    EXPECT_NEAR(m[7], 0, 1e-6);
    EXPECT_NEAR(m[0], std::cos(-1.0f), 1e-5);
    EXPECT_NEAR(m[6], -std::sin(-1.0f), 1e-5);
    // leaning with the ground: up = normalize(-1, 1, 0)
    terrain_ground_basis(m, 100, 100, -1.0f);
    EXPECT_NEAR(m[1], -0.70710678f, 1e-5);
    EXPECT_NEAR(m[4], 0.70710678f, 1e-5);
    // columns orthonormal
    for (int c = 0; c < 3; c++)
        for (int d = 0; d < 3; d++) {
            float dot = 0;
            for (int r = 0; r < 3; r++)
                dot += m[r * 3 + c] * m[r * 3 + d];
            EXPECT_NEAR(dot, c == d ? 1.0f : 0.0f, 1e-5) << c << d;
        }
}

TEST_F(TerrainTest, TileLookup) {
    ASSERT_EQ(load(), 1);
    // The map is 128 tiles wide and stored by rows, so these are three of its corners. Positions
    // are divided by 8 and clamped: 1020 / 8 = 127.5 gives column 127, 1e20 gives the last row,
    // and NaN gives 0.
    terrain->tilemap[0] = 3;
    terrain->tilemap[127] = 4;
    terrain->tilemap[128 * 127] = 5;
    struct {
        float x, z;
        int tile;
    } cases[] = {{1, 1, 3},    {-100, -5, 3}, {7.9f, 7.9f, 3}, {1020, 0, 4},
                 {5000, 0, 4}, {0, 1e20f, 5}, {NAN, NAN, 3}};
    for (auto &c : cases)
        EXPECT_EQ(terrain_tile_at(terrain, c.x, c.z), c.tile) << c.x << "," << c.z;
}

TEST_F(TerrainTest, DecalGrid) {
    put(DIR + "decals", "[ 127 300 ] 0 10 1 @tiles/dirt.ppm\n" // straddles cells 0 and 1 on x
                        "[ 300 300 ] 1.5707964 10 2 @tiles/dirt.ppm\n"
                        "[ -50 2000 ] 0 4 1 @tiles/dirt.ppm\n"); // off the field
    ASSERT_EQ(load(), 1);
    const Decal *d1 = static_cast<const Decal *>(util_grow_at(&terrain->decals, 1));
    float ex, ez;
    terrain_decal_extents(d1, &ex, &ez);
    // The extents are half sizes of the box around the turned decal. Size 10 with aspect 2 is 10
    // by 5 in half sizes before turning, and the quarter turn swaps them to 5 on x and 10 on z.
    EXPECT_NEAR(ex, 5.0f, 1e-4);
    EXPECT_NEAR(ez, 10.0f, 1e-4);
    GrowArray *g = terrain->decal_grid;
    // The grid has 8 x 8 cells of 1024 / 8 = 128 units, stored by rows. Decal 0 reaches from x =
    // 122 to 132 and so crosses the edge at 128, while z = 300 falls in row 2. The decal off the
    // field is clamped into border cell (0, 7).
    auto cell = [&](int cx, int cz) {
        std::vector<int32_t> v;
        for (int32_t i = 0; i < g[cz * 8 + cx].count; i++)
            v.push_back(static_cast<int32_t *>(g[cz * 8 + cx].data)[i]);
        return v;
    };
    EXPECT_EQ(cell(0, 2), std::vector<int32_t>({0}));
    EXPECT_EQ(cell(1, 2), std::vector<int32_t>({0}));
    EXPECT_EQ(cell(2, 2), std::vector<int32_t>({1}));
    EXPECT_EQ(cell(0, 7), std::vector<int32_t>({2}));
    // a query over both cells gets decal 0 once
    const GrowArray *q = terrain_decal_query(terrain, 0, 260, 300, 270);
    ASSERT_EQ(q->count, 2);
    EXPECT_EQ(static_cast<int32_t *>(q->data)[0], 0);
    EXPECT_EQ(static_cast<int32_t *>(q->data)[1], 1);
    // a query inside one cell is that cell's own list
    EXPECT_EQ(terrain_decal_query(terrain, 260, 260, 270, 270), &g[2 * 8 + 2]);
    // removing an index that is not there changes nothing; adding twice keeps both
    terrain_decal_grid_remove(terrain, 2);
    EXPECT_TRUE(cell(0, 7).empty());
    terrain_decal_grid_remove(terrain, 2);
    terrain_decal_grid_add(terrain, 0);
    EXPECT_EQ(cell(0, 2), std::vector<int32_t>({0, 0}));
    // Removing and adding by index touch only the grid, not the decal list. A rebuild works from
    // that list, so it drops the duplicate of decal 0 and brings decal 2 back.
    terrain_decal_grid_rebuild(terrain);
    EXPECT_EQ(cell(0, 2), std::vector<int32_t>({0}));
    EXPECT_EQ(cell(0, 7), std::vector<int32_t>({2}));
    // flagging stamps clean ring slots and keeps older stamps
    std::memset(terrain->ring_dirty, 0, sizeof terrain->ring_dirty);
    terrain->camera_cell_x = 70;
    terrain->camera_cell_z = 150;
    terrain->frame_stamp = 5;
    std::memset(terrain->base_dirty, 0, 4);
    terrain_decal_flag_dirty(terrain, 0);
    EXPECT_EQ(terrain_bit_get(terrain->base_dirty, 0), 1); // cells around (32, 75): block (0, 0)
    EXPECT_EQ(terrain_bit_get(terrain->base_dirty, 2), 0);
    int stamped = 0;
    for (auto &lvl : terrain->ring_dirty)
        for (int32_t v : lvl)
            stamped += v == 5;
    EXPECT_GT(stamped, 0);
    // Camera and decal are unchanged, so the second call meets the same slots, which still hold 5.
    // Any 9 would mean that an older stamp had been overwritten.
    terrain->frame_stamp = 9;
    terrain_decal_flag_dirty(terrain, 0);
    int newer = 0;
    for (auto &lvl : terrain->ring_dirty)
        for (int32_t v : lvl)
            newer += v == 9;
    EXPECT_EQ(newer, 0);
}

TEST_F(TerrainTest, LevelSixTrackLoads) {
    put_bytes(DIR + "terrain.hf", raw_hf(6, 4, 0, 10, ramp));
    put_bytes(DIR + "shading.ppm", ppm(129, 129, 100));
    put_bytes(DIR + "tilemap", std::vector<uint8_t>(64 * 64, 1));
    put(DIR + "decals", "[ 60 60 ] 0 10 1 @tiles/dirt.ppm\n");
    ASSERT_EQ(load(), 1);
    EXPECT_EQ(terrain_base_blocks(terrain), 1);
    // A level 6 field is too small for the outermost ring, so its levels end at 4. The array row
    // for level 5 exists all the same, and the final check makes sure that nothing stamps it.
    EXPECT_TRUE(terrain_ring_level_exists(terrain, 4));
    EXPECT_FALSE(terrain_ring_level_exists(terrain, 5));
    terrain->camera_cell_x = 60;
    terrain_decal_grid_rebuild(terrain);
    EXPECT_EQ(terrain->ring_dirty[5][0], 0);
}

TEST(TerrainPlaceholder, Chequerboard) {
    uint8_t *chain = img_alloc_chain(16, 16, 3);
    // With squares of 4 pixels, a pixel is bright when x / 4 + y / 4 is odd. Pixel (5, 0) gives 1
    // + 0 and holds 127, while (5, 5) gives 1 + 1 and holds 0. The last check reads the third
    // channel, so the colour has to be grey.
    terrain_placeholder_image(chain, 16, 4, 127);
    EXPECT_EQ(chain[(0 * 16 + 5) * 3], 127);
    EXPECT_EQ(chain[0], 0);
    EXPECT_EQ(chain[(5 * 16 + 5) * 3], 0);
    EXPECT_EQ(chain[(4 * 16 + 0) * 3 + 2], 127);
    free(chain);
}
