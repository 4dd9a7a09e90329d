// Tests of the VK model reader, the model cache with its level-of-detail
// variants and purge, and the geometry of model drawing (level-of-detail
// choice, skinning, tangents, sky-map coordinates, mesh2 export). No OpenGL
// context: display lists are not made here.
#include "assets/model.h"

#include "assets/con.h"
#include "assets/fs.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Runs the text through the reader by way of a memory stream. The stream is closed before
// returning, so it never outlives the text. The result is NULL when the reader rejects the input;
// otherwise the caller must release it with model_free.
Model *parse(const std::string &text) {
    Stream *s = fs_open_memory(text.data(), text.size(), 0);
    EXPECT_NE(s, nullptr);
    Model *m = model_read_stream(s, "test.vk");
    fs_fclose(s);
    return m;
}

// Counts along next_part only, so variants hanging on next_lod are left out. NULL gives 0, which
// lets the damaged-file table treat a rejected file as zero parts.
int part_count(const Model *m) {
    int n = 0;
    for (; m; m = m->next_part)
        n++;
    return n;
}

// One triangle part line plus vertices, with the given material and an
// optional extra weight text per vertex.
std::string triangle_part(const char *material, const char *weights = "") {
    // The material text holds five numbers: shininess, reflect and the three specular values. The
    // 3 and 1 added here are the vertex and triangle counts and must match the lines below.
    std::ostringstream o;
    o << material << " 3 1\n";
    o << "0 0 0  0 0 1  0 0 " << weights << "\n";
    o << "1 0 0  0 0 1  1 0 " << weights << "\n";
    o << "0 1 0  0 0 1  0 1 " << weights << "\n";
    o << "0 1 2\n";
    return o.str();
}

TEST(ModelRead, WeightsAreNormalised) {
    // With 2 bones, two weights follow the eight numbers of a vertex. The first vertex has 0 0,
    // which has no sum to divide by and becomes 0.5 each; the second has 3 1, which divided by 4
    // gives 0.75 and 0.25.
    std::string text = "VK2\n2 skeleton.skl\n"
                       "20 1 1 1 1 2 1\n"
                       "0 0 0 0 0 1 0 0  0 0\n"
                       "1 0 0 0 0 1 1 0  3 1\n"
                       "0 1 0\n";
    Model *m = parse(text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->bone_count, 2);
    ASSERT_NE(m->weights, nullptr);
    EXPECT_FLOAT_EQ(m->weights[0], 0.5f);
    EXPECT_FLOAT_EQ(m->weights[1], 0.5f);
    EXPECT_FLOAT_EQ(m->weights[2], 0.75f);
    EXPECT_FLOAT_EQ(m->weights[3], 0.25f);
    // The rest pose is a copy of the drawn pose.
    EXPECT_FLOAT_EQ(m->positions[3 * 2 + 0], 0.0f);
    // The rest pose follows the drawn one in the same array. With 2 vertices it starts at vertex
    // slot 2, so slot 3 is the second vertex, whose x is 1.
    EXPECT_FLOAT_EQ(m->positions[3 * 3 + 0], 1.0f);
    EXPECT_FLOAT_EQ(m->normals[3 * 3 + 2], 1.0f);
    model_free(m);
}

TEST(ModelRead, MaterialAndTextureFlip) {
    Model *m = parse("VK1\n" + triangle_part("-1 0.6 0.5 0.25 1") + triangle_part("20 0.6 1 1 1"));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(part_count(m), 2);
    EXPECT_EQ(m->has_chrome, 1);
    EXPECT_FLOAT_EQ(m->reflect, 0.6f);
    EXPECT_FLOAT_EQ(m->spec_g, 0.25f);
    EXPECT_FLOAT_EQ(m->shininess, -1.0f);
    EXPECT_EQ(m->bone_count, 0);
    EXPECT_EQ(m->weights, nullptr);
    Model *second = m->next_part;
    EXPECT_EQ(second->has_chrome, 0);
    // The file says 0.6 here too, but this part has a positive shininess, so its reflect reads
    // back as 1. The first part, with shininess -1, keeps its 0.6.
    EXPECT_FLOAT_EQ(second->reflect, 1.0f);
    EXPECT_FLOAT_EQ(second->shininess, 20.0f);
    EXPECT_STREQ(second->name, "test.vk");
    EXPECT_NE(second->name, m->name); // each part holds its own copy
    model_free(m);

    // One vertex and no triangles is a valid part. The stored v is 1 minus the file's value, so
    // 0.25 becomes 0.75.
    Model *v = parse("VK1\n20 1 1 1 1 1 0\n0 0 0 0 0 1 0.5 0.25\n");
    ASSERT_NE(v, nullptr);
    EXPECT_FLOAT_EQ(v->uvs[0], 0.5f);
    EXPECT_FLOAT_EQ(v->uvs[1], 0.75f);
    model_free(v);
}

TEST(ModelRead, ChromeOfALaterPartMarksTheFirst) {
    Model *m = parse("VK1\n" + triangle_part("20 1 1 1 1") + triangle_part("-1 0.5 1 1 1"));
    ASSERT_NE(m, nullptr);
    // The first part has shininess 20 and is not chrome itself; its flag answers for the whole
    // chain. The flag does not spread the other way: in the test above a chrome first part leaves
    // the second at 0.
    EXPECT_EQ(m->has_chrome, 1);
    EXPECT_EQ(model_has_chrome(m), 1);
    EXPECT_EQ(m->next_part->has_chrome, 1);
    model_free(m);
}

TEST(ModelRead, LegacyForm) {
    // There is no VK line and no material line, just the two counts. Shininess 32, reflect 1 and a
    // specular value summing to 3 are therefore defaults, not file data.
    std::string text = "4 2\n"
                       "0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n1 1 0 0 0 1 1 1\n0 1 0 0 0 1 0 1\n"
                       "0 1 2\n0 2 3\n";
    Model *m = parse(text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(part_count(m), 1);
    EXPECT_EQ(m->vertex_count, 4);
    EXPECT_EQ(m->triangle_count, 2);
    EXPECT_FLOAT_EQ(m->shininess, 32.0f);
    EXPECT_FLOAT_EQ(m->reflect, 1.0f);
    EXPECT_FLOAT_EQ(m->spec_r + m->spec_g + m->spec_b, 3.0f);
    EXPECT_EQ(m->triangles[5], 3);
    model_free(m);
}

// Files that fail or are cut short: how many parts survive (0 = NULL).
struct ShortCase {
    const char *what;
    std::string text;
    int parts;
};

TEST(ModelRead, DamagedFiles) {
    const std::string good = triangle_part("20 1 1 1 1");
    // Promises three vertices, but the second lacks its last texture coordinate and the third is
    // absent, so the data runs out inside the part.
    const std::string cut = "20 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1\n";
    // Damage in a later part keeps the complete parts before it, while damage in the first leaves
    // nothing to return. The counts beyond the caps are 2^18 + 1 vertices and 2^19 + 1 triangles.
    // 4294967299 is 2^32 + 3, which would pass as a harmless 3 if it were cut to 32 bits before
    // the range check. A bone count of 0 under version 2 is valid and means that no weights follow
    // the vertices.
    const ShortCase cases[] = {
        {"three parts, third cut short", "VK1\n" + good + good + cut, 2},
        {"first part cut short", "VK1\n" + cut, 0},
        {"triangle index past the end",
         "VK1\n20 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
         "0 1 0 0 0 1 0 1\n0 1 3\n",
         0},
        {"negative triangle index",
         "VK1\n20 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n"
         "0 1 0 0 0 1 0 1\n0 -1 2\n",
         0},
        {"negative vertex count", "VK1\n20 1 1 1 1 -3 1\n", 0},
        {"vertex count beyond the cap", "VK1\n20 1 1 1 1 262145 1\n", 0},
        {"triangle count beyond the cap", "VK1\n20 1 1 1 1 3 524289\n", 0},
        {"huge count wrapping 32 bits", "VK1\n20 1 1 1 1 4294967299 1\n", 0},
        {"version 3", "VK3\n" + good, 0},
        {"header without a version", "VKx\n" + good, 0},
        {"version 2 without skeleton word", "VK2\n2\n", 0},
        {"bone count beyond the cap", "VK2\n65 s\n" + good, 0},
        {"negative bone count", "VK2\n-1 s\n" + good, 0},
        {"version 2 missing weights", "VK2\n2 s\n" + triangle_part("20 1 1 1 1", "1"), 0},
        {"version 2, bone count 0", "VK2\n0 s\n" + good, 1},
        {"part line too short ends the parts", "VK1\n" + good + "20 1 1 1\n", 1},
        {"legacy counts only", "4 2\n", 0},
        {"legacy cut short", "3 1\n0 0 0 0 0 1 0 0\n", 0},
        {"legacy negative", "-1 2\n", 0},
        {"empty file", "", 0},
        {"garbage", "hello world", 0},
    };
    for (const ShortCase &c : cases) {
        Model *m = parse(c.text);
        EXPECT_EQ(part_count(m), c.parts) << c.what;
        // Most cases arrive here with NULL, so model_free has to accept it.
        model_free(m);
    }
}

TEST(ModelRead, WeightSumOfZeroSharesEvenly) {
    // Four zero weights cannot be scaled to a sum of 1, so each bone gets 1/4 instead of the
    // result of a division by zero.
    Model *m = parse("VK2\n4 s\n20 1 1 1 1 1 0\n0 0 0 0 0 1 0 0 0 0 0 0\n");
    ASSERT_NE(m, nullptr);
    for (int b = 0; b < 4; b++)
        EXPECT_FLOAT_EQ(m->weights[b], 0.25f);
    model_free(m);
}

// ---- cache, variants, purge ----

class ModelCache : public ::testing::Test {
  protected:
    std::string root;
    // Builds a private data tree for each test. The environment variables and files are in place
    // before fs_reset, so the lookups that follow start from this tree and not from one used by an
    // earlier test.
    void SetUp() override {
        root = test_make_temp_dir("qv_model_test_");
        ASSERT_FALSE(root.empty());
        ASSERT_EQ(system(("mkdir -p " + root + "/data/bikes " + root + "/xdg").c_str()), 0);
        setenv("QV_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        std::string part = triangle_part("20 1 1 1 1");
        // The files differ in their number of parts (1, 2 and 3), so a test can tell from
        // part_count which one was loaded.
        write(root + "/data/bikes/frame.vk", "VK1\n" + part);
        write(root + "/data/bikes/frame_lod5.vk", "VK1\n" + part + part);
        write_gz(root + "/data/bikes/frame_lod6.5.vk.gz", "VK1\n" + part + part + part);
        write(root + "/data/bikes/frame_lodx.vk", "VK1\n" + part);
        write(root + "/data/bikes/frame_lod7.vk", "not a model");
        write(root + "/data/rock.vk", "VK1\n" + part);
        write(root + "/data/other.vk", "VK1\n" + part);
        fs_reset();
    }
    void TearDown() override {
        fs_reset();
        ASSERT_EQ(system(("rm -rf " + root).c_str()), 0);
    }
    static void write(const std::string &path, const std::string &text) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before any test reads it.
        std::ofstream(path, std::ios::binary) << text;
    }
    static void write_gz(const std::string &path, const std::string &text) {
        gzFile f = gzopen(path.c_str(), "wb");
        // A failed ASSERT returns from this helper only; the calling SetUp goes on, with the
        // failure recorded.
        ASSERT_NE(f, nullptr);
        gzwrite(f, text.data(), unsigned(text.size()));
        gzclose(f);
    }
};

TEST_F(ModelCache, VariantsAscendAndBadNamesAreSkipped) {
    Model *m = model_load("@bikes/frame.vk");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(part_count(m), 1);
    EXPECT_FLOAT_EQ(m->lod_distance, 0.0f);
    Model *a = m->next_lod;
    ASSERT_NE(a, nullptr);
    // The number in the file name is an exponent of two: lod5 gives 2^5 = 32, and lod6.5 gives
    // 2^6.5, about 90.51.
    EXPECT_FLOAT_EQ(a->lod_distance, 32.0f);
    EXPECT_EQ(part_count(a), 2);
    Model *b = a->next_lod;
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->lod_distance, 90.50967f, 1e-3);
    EXPECT_EQ(part_count(b), 3); // the gzip variant
    // The variant keeps the plain name, without the .gz of the file it was read from.
    EXPECT_STREQ(b->name, "@bikes/frame_lod6.5.vk");
    EXPECT_EQ(b->next_lod, nullptr); // frame_lodx ignored, frame_lod7 unreadable
}

TEST_F(ModelCache, SameRecordCaseWarningAndPurge) {
    // The cache stamps a record with model_generation at each request, and model_purge drops
    // records whose stamp is out of date. Records stamped 0 are exempt, so the starting value
    // matters here.
    model_generation = 0;
    Model *rock = model_load("@rock.vk");
    ASSERT_NE(rock, nullptr);
    // Gone from disk: a second request must not read it again.
    ASSERT_EQ(unlink((root + "/data/rock.vk").c_str()), 0);
    EXPECT_EQ(model_load("@rock.vk"), rock);
    EXPECT_STREQ(model_name(rock), "@rock.vk");
    con_clear();
    EXPECT_EQ(model_load("@ROCK.vk"), rock);
    EXPECT_STREQ(con_line(1), "Warning: case mismatch on '@ROCK.vk'");
    EXPECT_EQ(model_load("@missing.vk"), nullptr);

    // Loaded before the first track change: survives purges until requested.
    model_generation = 1;
    model_purge();
    // This request moves the stamp from 0 to 1, which ends rock's exemption: from now on it must
    // be requested in the current generation to survive a purge.
    EXPECT_EQ(model_load("@rock.vk"), rock);
    EXPECT_EQ(rock->generation, 1);
    Model *other = model_load("@other.vk");
    ASSERT_NE(other, nullptr);
    model_generation = 2;
    // Requesting before the purge is what saves this record: its stamp becomes 2, while rock stays
    // at 1.
    EXPECT_EQ(model_load("@other.vk"), other);
    model_purge(); // rock was not requested at generation 2
    // With the file deleted, a successful load can only come from the cache, and a failed one
    // shows that the record was purged.
    ASSERT_EQ(unlink((root + "/data/other.vk").c_str()), 0);
    EXPECT_EQ(model_load("@other.vk"), other);
    EXPECT_EQ(model_load("@rock.vk"), nullptr);
    model_generation = 3;
    model_purge();
    EXPECT_EQ(model_load("@other.vk"), nullptr);
    // The generation is a global, so it is put back for the tests that run later in this process.
    model_generation = 0;
}

// The generated sample models load as the data set describes them.
TEST(ModelSampleData, GeneratedModels) {
    setenv("QV_HOME", QV_GAME_DIR, 1);
    std::string xdg = test_make_temp_dir("qv_model_xdg_");
    ASSERT_FALSE(xdg.empty());
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    fs_reset();
    Model *ball = model_load("@models/ball.vk");
    ASSERT_NE(ball, nullptr) << "sample data missing: build the data target";
    ASSERT_NE(ball->next_lod, nullptr);
    EXPECT_FLOAT_EQ(ball->next_lod->lod_distance, 32.0f);
    ASSERT_NE(ball->next_lod->next_lod, nullptr);
    EXPECT_NEAR(ball->next_lod->next_lod->lod_distance, 90.50967f, 1e-3);
    EXPECT_GT(ball->vertex_count, ball->next_lod->vertex_count);

    Model *arm = model_load("@models/arm.vk");
    ASSERT_NE(arm, nullptr);
    ASSERT_EQ(part_count(arm), 3);
    EXPECT_EQ(arm->bone_count, 9);
    EXPECT_EQ(model_has_chrome(arm), 1);
    EXPECT_FLOAT_EQ(arm->next_part->shininess, -1.0f);
    EXPECT_FLOAT_EQ(arm->next_part->reflect, 0.6f);
    EXPECT_FLOAT_EQ(arm->next_part->next_part->shininess, -2.0f);
    // Weights are stored vertex by vertex, nine to a vertex, so bone b of vertex i is at 9 * i +
    // b.
    for (int32_t i = 0; i < arm->vertex_count; i++) {
        float sum = 0.0f;
        for (int b = 0; b < 9; b++)
            sum += arm->weights[9 * i + b];
        EXPECT_NEAR(sum, 1.0f, 1e-5);
    }

    Model *crate = model_load("@models/crate.vk");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(part_count(crate), 2);
    EXPECT_EQ(crate->next_lod, nullptr);
    Model *plank = model_load("@models/plank.vk");
    ASSERT_NE(plank, nullptr);
    EXPECT_FLOAT_EQ(plank->shininess, 32.0f);
    EXPECT_EQ(plank->triangle_count, 12);
    fs_reset();
    ASSERT_EQ(system(("rm -rf " + xdg).c_str()), 0);
}

// ---- level of detail ----

struct LodCase {
    float distance, scale, bias;
    int expected; // 0 base, 1 first variant, 2 second
};

TEST(ModelLod, ChoiceByDistance) {
    // These models live on the stack and are linked by hand, so they must not go to model_free.
    // The braces zero the other fields, leaving the base at distance 0.
    Model base{}, v32{}, v64{};
    v32.lod_distance = 32.0f;
    v64.lod_distance = 64.0f;
    base.next_lod = &v32;
    v32.next_lod = &v64;
    Model *chain[] = {&base, &v32, &v64};
    // A variant is taken from its distance onward, limit included: 31.9 stays on the base and 32
    // switches. Scale 2 doubles the measured distance, so the 32 variant starts at 16. Bias 8
    // brings the switch forward to 32 - 8 = 24.
    const LodCase cases[] = {
        {20, 1, 0, 0},
        {40, 1, 0, 1},
        {100, 1, 0, 2},
        {31.9f, 1, 0, 0},
        {32, 1, 0, 1},
        {15, 2, 0, 0},
        {16, 2, 0, 1},
        {32, 2, 0, 2},
        // A variant whose distance does not exceed the bias is always taken.
        {0, 1, 32, 1},
        {0, 1, 64, 2},
        {20, 1, 8, 0},
        {24, 1, 8, 1},
    };
    // With the camera at the origin, a model placed at z = distance is exactly that far away.
    camera_pos[0] = camera_pos[1] = camera_pos[2] = 0.0f;
    for (const LodCase &c : cases) {
        model_lod_scale = c.scale;
        model_lod_bias = c.bias;
        const float pos[3] = {0.0f, 0.0f, c.distance};
        EXPECT_EQ(model_choose_lod(&base, pos), chain[c.expected])
            << "d=" << c.distance << " scale=" << c.scale << " bias=" << c.bias;
    }
    // Scale and bias are globals too; neutral values keep later choices unaffected.
    model_lod_scale = 1.0f;
    model_lod_bias = 0.0f;
}

// ---- skinning ----

TEST(ModelSkin, HalfWeightsOnTwoBones) {
    Model *m = parse("VK2\n2 s\n20 1 1 1 1 1 0\n3 4 5 0 0 1 0 0 0.5 0.5\n");
    ASSERT_NE(m, nullptr);
    const float pivots[6] = {0, 0, 0, 0, 0, 0};
    // Three numbers per bone: bone 0 stays put and bone 1 moves by 2 along x. The vertex at x = 3
    // goes to 3 and 5, and half of each gives 4.
    const float moves[6] = {0, 0, 0, 2, 0, 0};
    const float ident[18] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    model_skin(m, pivots, moves, ident, 3); // wrong bone count: unchanged
    EXPECT_FLOAT_EQ(m->positions[0], 3.0f);
    model_skin(m, pivots, moves, ident, 2);
    EXPECT_FLOAT_EQ(m->positions[0], 4.0f);
    EXPECT_FLOAT_EQ(m->positions[1], 4.0f);
    EXPECT_FLOAT_EQ(m->positions[2], 5.0f);
    EXPECT_FLOAT_EQ(m->normals[2], 1.0f);
    // Skinning starts from the rest pose each time.
    model_skin(m, pivots, moves, ident, 2);
    // Had the second call started from the drawn pose, x would have gone from 4 to 5.
    EXPECT_FLOAT_EQ(m->positions[0], 4.0f);
    model_free(m);
}

TEST(ModelSkin, RotationAboutAPivot) {
    Model *m = parse("VK2\n1 s\n20 1 1 1 1 1 0\n2 1 0 1 0 0 0 0 1\n");
    ASSERT_NE(m, nullptr);
    // Quarter turn about z, columns m0..m2 = image of x: x -> y, y -> -x.
    const float pivot[3] = {1, 1, 0}, move[3] = {1, 1, 0};
    const float rot[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    // The pivot is subtracted, the rotation applied, then the move added: (2,1,0) becomes (1,0,0),
    // then (0,1,0), then (1,2,0). The normal is only rotated, from (1,0,0) to (0,1,0).
    model_skin(m, pivot, move, rot, 1);
    EXPECT_NEAR(m->positions[0], 1.0f, 1e-6);
    EXPECT_NEAR(m->positions[1], 2.0f, 1e-6);
    EXPECT_NEAR(m->normals[0], 0.0f, 1e-6);
    EXPECT_NEAR(m->normals[1], 1.0f, 1e-6);
    model_free(m);
}

// ---- tangents ----

TEST(ModelTangents, RegularAndDegenerate) {
    Model *m = parse("VK1\n" + triangle_part("20 1 1 1 1"));
    ASSERT_NE(m, nullptr);
    // Stored v is flipped, which turns the texture's handedness.
    for (int i = 0; i < 3; i++) {
        // The stored v values are 1, 1 and 0, so v changes by 0 along the first edge and by -1
        // along the second. Weighting the edges by these gives (1,0,0) * -1 - (0,1,0) * 0 =
        // (-1,0,0).
        EXPECT_NEAR(m->tangents[3 * i + 0], -1.0f, 1e-6);
        EXPECT_NEAR(m->tangents[3 * i + 1], 0.0f, 1e-6);
    }
    model_free(m);
    // Every texture coordinate equal: along the longer edge (E2 here).
    Model *d = parse("VK1\n20 1 1 1 1 3 1\n0 0 0 0 0 1 .5 .5\n1 0 0 0 0 1 .5 .5\n"
                     "0 3 0 0 0 1 .5 .5\n0 1 2\n");
    ASSERT_NE(d, nullptr);
    // Equal texture coordinates give no direction at all, so the geometry decides: the edges have
    // lengths 1 and 3, and the longer one points along y.
    EXPECT_NEAR(d->tangents[0], 0.0f, 1e-6);
    EXPECT_NEAR(d->tangents[1], 1.0f, 1e-6);
    model_free(d);
    // All three points equal: the fixed x direction.
    Model *z = parse("VK1\n20 1 1 1 1 3 1\n1 1 1 0 0 1 0 0\n1 1 1 0 0 1 0 0\n"
                     "1 1 1 0 0 1 0 0\n0 1 2\n");
    ASSERT_NE(z, nullptr);
    EXPECT_NEAR(z->tangents[0], 1.0f, 1e-6);
    model_free(z);
}

TEST(ModelTangents, CopiedIntoTheRestHalf) {
    Model *m = parse("VK2\n1 s\n" + triangle_part("20 1 1 1 1", "1"));
    ASSERT_NE(m, nullptr);
    // Three vertices take nine floats, so the rest copy begins at index 9, as with positions and
    // normals.
    for (int k = 0; k < 9; k++)
        EXPECT_FLOAT_EQ(m->tangents[9 + k], m->tangents[k]);
    model_free(m);
}

// ---- sky-map coordinates ----

struct SkyCase {
    float w[3];
    float u, v;
};

TEST(ModelSky, PolarMap) {
    // Up is the centre (0.5, 0.5), horizontal directions lie 0.25 away from it and straight down
    // lies 0.5 away. A zero vector has no direction and falls back to the centre.
    const SkyCase cases[] = {
        {{1, 0, 0}, 0.75f, 0.5f}, {{-1, 0, 0}, 0.25f, 0.5f},
        {{0, 0, 1}, 0.5f, 0.75f}, {{0, 1, 0}, 0.5f, 0.5f}, // straight up: the centre
        {{0, -1, 0}, 1.0f, 0.5f},                          // straight down: on the rim, not 0/0
        {{0, 0, 0}, 0.5f, 0.5f},
    };
    for (const SkyCase &c : cases) {
        // -1 is outside the expected results, so an output left unwritten fails the check.
        float u = -1, v = -1;
        model_sky_uv(c.w, &u, &v);
        EXPECT_NEAR(u, c.u, 1e-6) << c.w[0] << " " << c.w[1] << " " << c.w[2];
        EXPECT_NEAR(v, c.v, 1e-6) << c.w[0] << " " << c.w[1] << " " << c.w[2];
    }
}

TEST(ModelSky, ReflectionSeenFromAbove) {
    // A floor vertex with normal up, seen from straight above: the view
    // reflects straight up, which must give the map's centre.
    Model *m = parse("VK1\n20 1 1 1 1 1 0\n0 0 0 0 1 0 0 0\n");
    ASSERT_NE(m, nullptr);
    const float ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float camera[3] = {0, 10, 0}, pos[3] = {0, 0, 0};
    // Overwrites the texture coordinates read from the file, here 0 and the flipped 1, so a result
    // of 0.5 can only come from this call.
    model_reflect_uvs(m, camera, pos, ident);
    EXPECT_NEAR(m->uvs[0], 0.5f, 1e-6);
    EXPECT_NEAR(m->uvs[1], 0.5f, 1e-6);
    // Seen from -x, a normal facing the camera sends the view straight back.
    Model *w = parse("VK1\n20 1 1 1 1 1 0\n0 0 0 -1 0 0 0 0\n");
    ASSERT_NE(w, nullptr);
    const float side[3] = {-10, 0, 0};
    model_reflect_uvs(w, side, pos, ident);
    // The view direction is (1,0,0) and the normal (-1,0,0). Reflecting gives (-1,0,0), which the
    // polar map puts at (0.25, 0.5).
    EXPECT_NEAR(w->uvs[0], 0.25f, 1e-6);
    EXPECT_NEAR(w->uvs[1], 0.5f, 1e-6);
    // Turned a quarter about y, the normal faces +z in the world: the view
    // grazes it and goes on along +x.
    const float turn[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    model_reflect_uvs(w, side, pos, turn);
    // View and normal are now perpendicular, so the reflection changes nothing and (1,0,0) maps to
    // (0.75, 0.5).
    EXPECT_NEAR(w->uvs[0], 0.75f, 1e-6);
    EXPECT_NEAR(w->uvs[1], 0.5f, 1e-6);
    model_free(m);
    model_free(w);
}

// ---- mesh2 export ----

TEST(ModelMesh2, OneTriangleGolden) {
    Model *m = parse("VK1\n" + triangle_part("20 1 1 1 1"));
    ASSERT_NE(m, nullptr);
    // Must be a writable array, because mkstemp replaces the X characters in place with the name
    // it picked.
    char tmpl[] = "/tmp/qv_mesh2_XXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    Stream *s = fs_fopen(tmpl, "wb");
    ASSERT_NE(s, nullptr);
    model_write_pov_mesh2(m, s);
    // Closing comes before the comparison so that buffered output has reached the file when it is
    // read back.
    fs_fclose(s);
    std::ifstream got_file(tmpl), want_file(QV_SOURCE_DIR "/tests/assets/data/mesh2_triangle.txt");
    std::stringstream got, want;
    got << got_file.rdbuf();
    want << want_file.rdbuf();
    // A missing reference file would read as empty and match an empty export, so its content is
    // checked first.
    EXPECT_FALSE(want.str().empty());
    EXPECT_EQ(got.str(), want.str());
    unlink(tmpl);
    model_free(m);
}

} // namespace
