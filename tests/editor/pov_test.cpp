// POV-Ray export: the identifier rule, reserved words and texture names,
// the file written for hand-made statue and billboard lists on the flat test
// track (shared models, equal stems, collisions, image types, unsafe names,
// failures), and renders with povray of the exported sample track and of a
// track whose model names collide, probed for ground, statue and billboard.
#include "editor/pov.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/img.h"
#include "assets/model.h"
#include "assets/tex.h"
#include "kobl/kobl.h"
#include "tests/support/test_support.h"
#include "tests/track/track_fixture.h"
#include "track/billboard.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Hits may overlap, because the search resumes one character after the last hit: "aa" is found
// twice in "aaa". Patterns that end in "\n" keep "_fence" from also matching "_fence_1".
int count_of(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// ---- povray runs ----

bool have_povray() {
    // Relies on the exit status of the shell's own lookup. The render tests skip when it is not 0.
    return std::system("command -v povray >/dev/null 2>&1") == 0;
}

// 4:3, the shape of POV-Ray's default camera, so the picture is not stretched.
constexpr int RENDER_W = 160, RENDER_H = 120;

// Result of one povray run. The log is filled for a failed run too, but the pixels and sizes hold
// values only when ok is true. at() does no range check: with width 160 and depth 3, pixel (80,60)
// starts at byte (60 * 160 + 80) * 3 = 29040.
struct Render {
    bool ok = false; // povray ran and wrote an image
    std::string log; // its messages
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;
    int depth = 0;
    const uint8_t *at(int x, int y) const { return rgb.data() + (size_t(y) * width + x) * depth; }
};

// A camera, the light and how the objects of the include are shown: ground
// plain green, billboards plain red (each macro a box), untextured statues
// blue; a scene declared NO_STATUES leaves the statues out.
std::string scene_text(const std::set<std::string> &macros, const float eye[3],
                       const float target[3]) {
    // The floats are widened to double because %f takes a double.
    char cam[256];
    std::snprintf(cam, sizeof cam, "camera { location <%f,%f,%f> look_at <%f,%f,%f> angle 40 }\n",
                  double(eye[0]), double(eye[1]), double(eye[2]), double(target[0]),
                  double(target[1]), double(target[2]));
    // The black background is what is_background() looks for.
    std::string s = "#version 3.7;\nglobal_settings { assumed_gamma 1.0 }\n"
                    "background { rgb <0,0,0> }\n";
    // The macros must stand before the #include, since the exported file calls them while it is
    // being parsed. Each box is 3 wide and 4 high with its foot at the origin, and the translate
    // written by the export moves it to the billboard's place. Ambient 1 with diffuse 0 makes the
    // red independent of the light.
    for (const std::string &m : macros)
        s += "#macro " + m +
             "() box { <-1.5,0,-1.5>, <1.5,4,1.5> pigment { rgb <1,0,0> } "
             "finish { ambient 1 diffuse 0 } } #end\n";
    s += "#include \"track.pov\"\n";
    s += cam;
    // A pigment given to a whole object reaches just the parts that have no texture of their own,
    // so textured statues keep their image and the others turn blue. The #ifdef is needed because
    // the export declares no statues union when the statue list is empty.
    s += "light_source { <0,100000,0> rgb 1 }\n"
         "object { ground pigment { rgb <0,1,0> } finish { ambient 1 diffuse 0 } }\n"
         "#ifndef (NO_STATUES)\n"
         "#ifdef (statues) object { statues pigment { rgb <0,0,1> } finish { ambient 1 } } #end\n"
         "#end\n"
         "object { billboards }\n";
    return s;
}

// Renders scene.pov written into dir (the folder of track.pov and
// terrain.png) with the extra library folder lib.
Render render(const std::string &dir, const std::string &scene, const std::string &lib,
              bool no_statues = false) {
    Render r;
    std::FILE *f = std::fopen((dir + "scene.pov").c_str(), "wb");
    if (!f)
        return r;
    std::fputs(scene.c_str(), f);
    std::fclose(f);
    // An image left by an earlier run in the same folder would otherwise pass for the result of
    // this one.
    std::remove((dir + "out.png").c_str());
    // The shell changes into dir first, so scene.pov, out.png and povray.log are relative to it,
    // and a relative lib would be looked up from there as well. The folders are put in single
    // quotes and therefore must not contain one. Declare= sets NO_STATUES before the scene is
    // parsed, so one scene text serves both variants.
    std::string cmd = "cd '" + dir + "' && povray -D +V +W" + std::to_string(RENDER_W) + " +H" +
                      std::to_string(RENDER_H) + " +FN +Iscene.pov +Oout.png +L'" + dir + "'" +
                      (lib.empty() ? "" : " +L'" + lib + "'") +
                      (no_statues ? " Declare=NO_STATUES=1" : "") + " >povray.log 2>&1";
    int rc = std::system(cmd.c_str());
    // Read before the exit status is checked, so a failing test can print povray's messages.
    r.log = test_read_file(dir + "povray.log", "");
    uint8_t *pixels = nullptr;
    int32_t w = 0, h = 0, depth = 0;
    char *info = nullptr;
    // The image is read only after exit status 0. The reader hands over malloc'ed pixel and info
    // buffers, which are freed here once the pixels have been copied.
    if (rc != 0 || !img_read_png((dir + "out.png").c_str(), &pixels, &w, &h, &depth, &info))
        return r;
    r.rgb.assign(pixels, pixels + size_t(w) * h * depth);
    std::free(pixels);
    std::free(info);
    r.width = w;
    r.height = h;
    r.depth = depth;
    r.ok = true;
    return r;
}

// The macros the export calls (one "\tname()" line per billboard).
std::set<std::string> macros_of(const std::string &pov) {
    std::set<std::string> out;
    // The capture is the bare macro name: "\tbanner()\n" gives "banner". The set folds repeated
    // calls into one entry, so scene_text() defines a macro once however many billboards use it.
    std::regex call("\t([A-Za-z0-9_]+)\\(\\)\n");
    for (std::sregex_iterator i(pov.begin(), pov.end(), call), e; i != e; ++i)
        out.insert((*i)[1]);
    return out;
}

// A camera that sees a statue's model face-on: aimed at the middle of its
// bounding box from along its thinnest axis.
void statue_view(const Statue *s, float eye[3], float target[3]) {
    // The statue must have a model. The box is taken in model coordinates, before rotation, from
    // three floats per vertex.
    const Model *m = s->model;
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int32_t v = 0; v < m->vertex_count; v++)
        for (int k = 0; k < 3; k++) {
            lo[k] = std::fmin(lo[k], m->positions[3 * v + k]);
            hi[k] = std::fmax(hi[k], m->positions[3 * v + k]);
        }
    // size becomes the longest side of the box and thin the axis of the shortest. On a tie the
    // lower axis wins, since the comparison is strict. The triangle from PovExport::model() gives
    // mid (2,2,0), size 4 and thin 2, the z axis.
    float mid[3], size = 0;
    int thin = 0;
    for (int k = 0; k < 3; k++) {
        mid[k] = (lo[k] + hi[k]) / 2;
        size = std::fmax(size, hi[k] - lo[k]);
        if (hi[k] - lo[k] < hi[thin] - lo[thin])
            thin = k;
    }
    const float p[3] = {s->x, s->y, s->z};
    // Row r of the rotation times the model point, plus the position, gives world coordinate r.
    // Taking row[thin] from the three rows picks one column, which is the world direction of the
    // thin axis. The distance grows with the model: for size 4 it is 2.5 * 4 + 3 = 13, and the 3
    // keeps the camera clear of very small models.
    for (int r = 0; r < 3; r++) {
        const float *row = s->rot + 3 * r;
        target[r] = row[0] * mid[0] + row[1] * mid[1] + row[2] * mid[2] + p[r];
        eye[r] = target[r] + row[thin] * (2.5f * size + 3);
    }
    // Raised after the target is fixed, so the camera looks slightly down and the target stays in
    // the middle of the picture.
    eye[1] += 0.5f * size;
}

// A small tolerance around black, per channel. The pixel needs at least three channels.
bool is_background(const uint8_t *px) {
    return px[0] < 8 && px[1] < 8 && px[2] < 8;
}

// ---- identifier rule, reserved words, texture names ----

TEST(PovIdent, FileNamesBecomeIdentifiers) {
    // Together the cases fix the rule: the name starts at the last "/" if there is one, otherwise
    // after one leading "@", and ends before the last "." that follows. Bytes other than ASCII
    // letters, digits and "_" turn into "_", the "/" included, so "@props/tyre_2.vk" gives
    // "_tyre_2". The replacement works by bytes, hence two underscores for the two-byte UTF-8
    // letter in the "caf" case. The result can be empty, which callers have to handle.
    const struct {
        const char *name, *want;
    } cases[] = {
        {"@fence.vk", "fence"},
        {"@props/tyre_2.vk", "_tyre_2"},
        {"@3pole.vk", "_3pole"},
        {"@props/3pole.vk", "_3pole"}, // the "/" comes first
        {"fence.vk", "fence"},         // no "@"
        {"@a.b.vk", "a_b"},            // up to the last "."
        {"@dir.v2/name", "_name"},     // a "." before the last "/" does not count
        {"@my-sign v2.png", "my_sign_v2"},
        {"@@x.vk", "_x"}, // only one "@" is skipped
        {"@caf\xc3\xa9.png", "caf__"},
        {"@.vk", ""},
        {"@", ""},
        {"@tracks/quarry/hay.vk", "_hay"},
        {"@noext", "noext"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pov_ident(c.name), c.want) << c.name;
    }
}

// The word check is exact and case-sensitive: "Box" and "boxes" are free while "box" is not.
// "statues" is free here although the export declares it itself; that clash and the empty name are
// covered by CollidingModelNamesGetSuffixes.
TEST(PovIdent, ReservedWordsAndSafeTextureNames) {
    for (const char *w : {"box", "union", "pi", "x", "mesh2", "png", "texture", "translate", "true",
                          "clock", "version", "image_width", "sphere", "object"})
        EXPECT_TRUE(pov_is_reserved(w)) << w;
    for (const char *w : {"fence", "Box", "_3pole", "statues", "hay", "tree", "boxes", ""})
        EXPECT_FALSE(pov_is_reserved(w)) << w;
    for (const char *n : {"@hay.ppm", "@tracks/quarry/hay.ppm", "sign-2_b.PNG", "@a/b/c.png"})
        EXPECT_TRUE(pov_texture_name_ok(n)) << n;
    // A quote, backslash or line break would disturb the quoted file name in the scene file.
    // Spaces, other punctuation, non-ASCII bytes, a second "@" and names with nothing after the
    // "@" are refused too.
    for (const char *n : {"@", "", "@a\"b.png", "@a\\b.png", "@a b.png", "@a\nb.png", "@a}b.png",
                          "@caf\xc3\xa9.png", "@a;b.png", "@@a.png"})
        EXPECT_FALSE(pov_texture_name_ok(n)) << n;
}

// ---- the written file ----

// The flat test track loaded without graphics, its statues and billboards
// replaced by those a test adds; statues get models read from text.
class PovExport : public TrackLoad {
  protected:
    // Models made by model(). The test owns them; statues merely point at them, and several
    // statues may share one.
    std::vector<Model *> models;

    // Setting the counts to 0 drops the loaded entries from the lists, so the shapes they hold are
    // freed first. The billboard order list is emptied together with the billboard list it belongs
    // to.
    void SetUp() override {
        TrackLoad::SetUp();
        ASSERT_EQ(load(), 1);
        for (int32_t i = 0; i < statue_list.count; i++)
            std::free(static_cast<Statue *>(util_grow_at(&statue_list, i))->shape);
        statue_list.count = 0;
        billboard_list.count = 0;
        billboard_order.count = 0;
    }
    // The order matters: statues let go of their models before these are freed, and the base class
    // tears the track down last, when no statue points at a freed model. Clearing the vector
    // matters because some tests call TearDown() and SetUp() in a loop on the same fixture object,
    // and a second pass would free the old models again.
    void TearDown() override {
        for (int32_t i = 0; i < statue_list.count; i++)
            static_cast<Statue *>(util_grow_at(&statue_list, i))->model = nullptr;
        for (Model *m : models)
            model_free(m);
        models.clear();
        TrackLoad::TearDown();
    }
    // A model of one 4 ft triangle upright in the x-y plane, named name.
    Model *model(const char *name) {
        // The name does not have to exist as a file, since the geometry comes from this text. Two
        // calls with the same name give two separate Model objects.
        std::string text = "VK1\n32 1 0.2 0.2 0.2 3 1\n0 0 0 0 0 1 0 0\n4 0 0 0 0 1 1 0\n"
                           "0 4 0 0 0 1 0 1\n0 1 2\n";
        Stream *s = fs_open_memory(text.data(), text.size(), 0);
        Model *m = model_read_stream(s, name);
        fs_fclose(s);
        EXPECT_NE(m, nullptr);
        models.push_back(m);
        return m;
    }
    // The statue is added without a model name and gets its model pointer afterwards. A null model
    // is allowed and gives a statue the export leaves out.
    Statue *add_statue(Model *m, const char *texture = nullptr, float x = 100, float z = 100) {
        int32_t i = statue_add(x, 0, z, 0, nullptr, texture, nullptr);
        Statue *s = static_cast<Statue *>(util_grow_at(&statue_list, i));
        s->model = m;
        return s;
    }
    std::string pov_path() const { return home + "tracks/flat/track.pov"; }
    // A failed export is recorded but does not stop the test, which then goes on with whatever the
    // file holds.
    std::string exported() {
        EXPECT_EQ(pov_export_track(), 1);
        return file_text(pov_path());
    }
};

TEST_F(PovExport, WithoutStatuesOnlyBillboardsAndGround) {
    billboard_add(10, 0, 20, 3, 1, nullptr); // hidden: no name
    // The "#ff3020#" in front of the file name must not reach the macro name, which is plain
    // "banner".
    billboard_add(30, 1.5f, 40, 3, 1, "#ff3020#@banner.ppm");
    std::string pov = exported();
    char ground[512];
    // A height field fills the unit cube. Scaling z by -1 and moving it by 1 mirrors it inside
    // that cube, so z 0.25 becomes 0.75. The second scale stretches it to the track's extent and
    // height range, and the last translate lowers or lifts it to the lowest terrain height.
    std::snprintf(ground, sizeof ground,
                  "#declare ground = height_field {\n\tpng \"terrain.png\"\n\tscale <1, 1, -1>\n"
                  "\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n\ttranslate <0,%f,0>\n}\n",
                  double(terrain->extent), double(terrain->max_height - terrain->min_height),
                  double(terrain->extent), double(terrain->min_height));
    char bb[256];
    // The 1.5 given to billboard_add() counts from the ground, so the expected height is the
    // terrain height at that spot plus 1.5.
    std::snprintf(bb, sizeof bb, "object {\n\tbanner()\n\ttranslate <%f,%f,%f>\n}\n", 30.0,
                  double(terrain_height_at(terrain, 30, 40) + 1.5f), 40.0);
    // Compares the complete file, which also proves that no statues union is written for an empty
    // statue list and that the nameless billboard leaves no trace.
    EXPECT_EQ(pov, std::string("#declare billboards = union {\n") + bb + "}\n" + ground);
    EXPECT_TRUE(said("Can't open") == false);
}

TEST_F(PovExport, SharedModelsAndEqualStems) {
    Model *fence = model("@a/fence.vk");
    for (int i = 0; i < 10; i++)
        add_statue(fence, nullptr, 50 + 5 * i, 60);
    std::string pov = exported();
    EXPECT_EQ(count_of(pov, "#declare _fence = mesh2 {\n"), 1);
    EXPECT_EQ(count_of(pov, "mesh2 {"), 1);
    EXPECT_EQ(count_of(pov, "\tobject {\n\t\t_fence\n\t\tmatrix <"), 10);
    // POV-Ray parses from top to bottom, so a mesh must be declared before the union that uses it.
    EXPECT_LT(pov.find("#declare _fence"), pov.find("#declare statues = union {\n"));

    // Two files with the same stem: declared once each, under different
    // names, each statue using its own.
    Model *other = model("@b/fence.vk");
    add_statue(other);
    add_statue(fence);
    pov = exported();
    EXPECT_EQ(count_of(pov, "#declare _fence = mesh2 {\n"), 1);
    EXPECT_EQ(count_of(pov, "#declare _fence_1 = mesh2 {\n"), 1);
    // The ten statues from above plus the one just added. The second export replaced the first
    // file, or the declarations would be counted twice.
    EXPECT_EQ(count_of(pov, "\t\t_fence\n"), 11);
    EXPECT_EQ(count_of(pov, "\t\t_fence_1\n"), 1);
    // The last "_fence" comes after "_fence_1", so statues are written in list order and not
    // grouped by model.
    EXPECT_LT(pov.find("\t\t_fence_1\n"), pov.rfind("\t\t_fence\n"));
}

TEST_F(PovExport, CollidingModelNamesGetSuffixes) {
    // Each case: the models (in statue order), the billboards and the
    // identifiers the models must be declared under.
    const struct {
        // A suffix is the first number that gives a free name. For "box" with a model "box_1" and
        // a billboard "box_2", the word itself is reserved and both numbers are taken, which
        // leaves "box_3". "@b/fence.vk" becomes "_fence_2" because "_fence_1" is the plain name of
        // a later model, so plain names count as taken ahead of their turn. An empty stem gets a
        // bare suffix. Two models with the same full name share one declaration.
        std::vector<const char *> models, billboards, want;
    } cases[] = {
        {{"@box.vk"}, {}, {"box_1"}},
        {{"@tree.vk"}, {"@tree.png"}, {"tree_1"}},
        {{"@statues.vk", "@ground.vk", "@billboards.vk"},
         {},
         {"statues_1", "ground_1", "billboards_1"}},
        {{"@a/fence.vk", "@b/fence.vk", "@c/fence_1.vk"}, {}, {"_fence", "_fence_2", "_fence_1"}},
        {{"@fence.vk", "@x/fence.vk"}, {}, {"fence", "_fence"}}, // different stems
        {{"@box.vk", "@box_1.vk"}, {"@box_2.png"}, {"box_3", "box_1"}},
        {{"@.vk", "@.obj"}, {}, {"_1", "_2"}},
        {{"@union.vk", "@union.vk"}, {}, {"union_1"}},
    };
    for (const auto &c : cases) {
        // Gives each case an empty track. The set-up gtest has already done is undone here, and
        // gtest's own TearDown() pairs with the last SetUp() of the loop.
        TearDown();
        SetUp();
        for (const char *b : c.billboards)
            billboard_add(20, 0, 20, 3, 1, b);
        for (const char *m : c.models)
            add_statue(model(m));
        std::string pov = exported();
        EXPECT_EQ(count_of(pov, "mesh2 {"), int(c.want.size())) << c.models[0];
        for (size_t i = 0; i < c.want.size(); i++) {
            EXPECT_EQ(count_of(pov, std::string("#declare ") + c.want[i] + " = mesh2 {\n"), 1)
                << c.want[i];
            // At least one and not exactly one, because the two "@union.vk" statues use the same
            // mesh.
            EXPECT_GE(count_of(pov, std::string("\t\t") + c.want[i] + "\n"), 1) << c.want[i];
        }
        // Billboard names keep their plain form even when a model has the same stem, since the
        // macros are defined outside the exported file. It is the model that gives way.
        for (const char *b : c.billboards)
            EXPECT_EQ(count_of(pov, "\t" + pov_ident(b) + "()\n"), 1) << b;
    }
}

TEST_F(PovExport, TextureLinesTypesAndUnsafeNames) {
    // The image type follows from the ending alone: a lower-case ".ppm" with something in front of
    // it means ppm, and the other accepted names count as png. One leading "@" is dropped and
    // folders are kept.
    const struct {
        const char *texture, *line; // line NULL: no texture line
    } cases[] = {
        {"@hay.ppm", "image_map { ppm \"hay.ppm\"}"},
        {"@sign.PPM", "image_map { png \"sign.PPM\"}"},
        {"@tracks/quarry/banner.png", "image_map { png \"tracks/quarry/banner.png\"}"},
        {".ppm", "image_map { png \".ppm\"}"}, // not longer than 4 characters
        {"a.ppm", "image_map { ppm \"a.ppm\"}"},
        {"@bad\"name.png", nullptr},
        {"@bad\\name.png", nullptr},
        {"@bad name.png", nullptr},
        {"@x.png\" } } } sphere { 0, 1 } object { \"", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        TearDown();
        SetUp();
        add_statue(model("@hay.vk"), c.texture);
        std::string pov = exported();
        std::string label = c.texture ? c.texture : "(none)";
        if (c.line) {
            // The negative y scale mirrors the image vertically in uv space.
            EXPECT_EQ(count_of(pov, std::string("\t\ttexture { uv_mapping pigment { ") + c.line +
                                        " } scale <1,-1,1> }\n"),
                      1)
                << label << "\n"
                << pov.substr(pov.find("#declare statues"));
        } else {
            EXPECT_EQ(count_of(pov, "texture {"), 0) << label;
            EXPECT_EQ(count_of(pov, "\""), 2) << label; // only "terrain.png"
            EXPECT_EQ(count_of(pov, "\\"), 0) << label;
        }
        // A refused or absent texture costs the statue its texture line, not its place in the
        // scene.
        EXPECT_EQ(count_of(pov, "\t\thay\n"), 1) << label;
    }
}

TEST_F(PovExport, MatrixAndPosition) {
    Statue *s = add_statue(model("@hay.vk"), nullptr, 120, 140);
    // Nine different values show which element lands where. The rotation is stored by rows, while
    // POV-Ray's matrix lists the factors of x first, then of y, then of z, so the file holds the
    // transpose: 1,4,7 are the x factors. The result for x is 1x + 2y + 3z, as in statue_view().
    for (int i = 0; i < 9; i++)
        s->rot[i] = float(i + 1);
    // Set directly, so the expected height does not depend on the terrain.
    s->y = 7.5f;
    std::string pov = exported();
    EXPECT_EQ(count_of(pov, "\t\tmatrix <1.000000,4.000000,7.000000,2.000000,5.000000,8.000000,"
                            "3.000000,6.000000,9.000000,0,0,0>\n"
                            "\t\ttranslate <120.000000,7.500000,140.000000>\n\t}\n}\n"),
              1)
        << pov;
    // A statue without a model is left out; with no model at all the union is empty.
    TearDown();
    SetUp();
    add_statue(nullptr);
    pov = exported();
    // Position 0 means that no mesh is declared ahead of the union. A statue in the list is enough
    // to get the union written, unlike the empty list in the first test.
    EXPECT_EQ(pov.find("#declare statues = union {\n}\n#declare billboards"), 0u) << pov;
}

TEST_F(PovExport, FailuresAreReported) {
    add_statue(model("@hay.vk"));
    // The target can't be replaced: a folder stands in its place.
    ASSERT_TRUE(mkdata_make_parents(pov_path() + "/x"));
    // Drops older messages, so the one found below comes from this export.
    con_clear();
    EXPECT_EQ(pov_export_track(), 0);
    EXPECT_TRUE(said("Can't open 'track.pov'"));
    std::remove((pov_path() + "/x").c_str());
    // On POSIX remove() also deletes an empty folder, which clears the path for the successful
    // export at the end.
    std::remove(pov_path().c_str());

    // A folder that is not in the track list, or holds a control character.
    const char *loaded = track_folder;
    for (const char *folder : {"tracks/nowhere", "tracks/fl\nat"}) {
        // Only the folder name is swapped while the flat track stays loaded. The old pointer is
        // put back below, before TearDown() unloads the track.
        track_folder = util_intern(folder);
        con_clear();
        EXPECT_EQ(pov_export_track(), 0) << folder;
        EXPECT_TRUE(said("Can't open 'track.pov'")) << folder;
    }
    track_folder = loaded;
    struct stat st;
    // A refused export must not leave a new folder behind.
    EXPECT_NE(stat((home + "tracks/nowhere").c_str(), &st), 0);

    // Written again once the way is clear, in the home folder's copy.
    con_clear();
    EXPECT_EQ(pov_export_track(), 1);
    EXPECT_FALSE(said("Can't open"));
    EXPECT_NE(file_text(pov_path()).find("#declare ground"), std::string::npos);
    // The copy in the data folder must not be created: exports go to the home folder.
    EXPECT_NE(stat((data + "tracks/flat/track.pov").c_str(), &st), 0);
}

// A track whose model stems collide with a reserved word, with a billboard
// macro and with each other still parses and renders.
TEST_F(PovExport, CollidingNamesRender) {
    if (!have_povray())
        GTEST_SKIP() << "povray is not installed";
    billboard_add(170, 0, 150, 3, 1, "@tree.png");
    Statue *box = add_statue(model("@box.vk"), nullptr, 150, 150);
    add_statue(model("@tree.vk"), nullptr, 140, 150);
    add_statue(model("@a/fence.vk"), nullptr, 130, 150);
    add_statue(model("@b/fence.vk"), nullptr, 120, 150);
    // The height field in track.pov names terrain.png, so the render would fail without it.
    ASSERT_EQ(terrain_save(terrain), 1); // terrain.png beside track.pov
    std::string pov = exported();
    ASSERT_NE(pov.find("#declare box_1 = mesh2"), std::string::npos);
    ASSERT_NE(pov.find("#declare tree_1 = mesh2"), std::string::npos);
    ASSERT_NE(pov.find("#declare _fence_1 = mesh2"), std::string::npos);
    std::string dir = home + "tracks/flat/";
    float eye[3], target[3];
    statue_view(box, eye, target);
    std::string text = file_text(dir + "track.pov");
    // No library folder is needed, since these statues have no textures.
    Render r = render(dir, scene_text(macros_of(text), eye, target), "");
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.log.find("Parse Error"), std::string::npos) << r.log;
    // The camera aims at the middle of the statue's box, which projects to the middle of the
    // picture. The limit for blue is loose because this finish, unlike that of ground and
    // billboards, leaves the diffuse part on.
    const uint8_t *c = r.at(RENDER_W / 2, RENDER_H / 2);
    EXPECT_TRUE(c[2] > 100 && c[0] < 60 && c[1] < 60)
        << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
}

// ---- the sample track under a real context, rendered ----

class PovQuarry : public ::testing::Test {
  protected:
    // Shared by the tests of the suite, so window and track are set up once. A null window means
    // there is no usable display.
    static KoblWindow *window;
    static std::string root;
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY"))
            return;
        root = test_make_temp_dir("qv_pov_");
        if (root.empty())
            return;
        // The variables are set before the window is opened and the file system is reset, so both
        // start from the temporary home folder and the game's data folder. Message boxes are
        // switched off because nobody could close them during a test.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("QV_HOME", QV_GAME_DIR, 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        window = test_gl_window_open("pov test", 64, 48);
        if (!window)
            return;
        fs_reset();
        con_clear();
        track_use_gl = 1;
        // Built before loading; an export is refused for a folder that is not in this list.
        track_list_build();
        track_folder = "tracks/quarry";
        // A null folder marks a failed load. SetUp() then fails the test instead of skipping it,
        // and TearDownTestSuite() does not try to unload.
        if (!track_load())
            track_folder = nullptr;
    }
    static void TearDownTestSuite() {
        if (!window)
            return;
        // Unloaded while the window still exists, because the track was loaded with OpenGL on and
        // its context goes away with the window.
        if (track_folder)
            track_unload();
        track_folder = nullptr;
        track_use_gl = 0;
        test_gl_window_close(window);
        test_remove_tree(root);
    }
    void SetUp() override {
        // A missing display skips the test, whereas a track that did not load on a working display
        // is a failure.
        if (!window)
            GTEST_SKIP() << "no display for an OpenGL window";
        ASSERT_NE(track_folder, nullptr);
    }
};
KoblWindow *PovQuarry::window = nullptr;
std::string PovQuarry::root;

TEST_F(PovQuarry, ExportRendersGroundStatuesAndBillboards) {
    if (!have_povray())
        GTEST_SKIP() << "povray is not installed";
    ASSERT_EQ(pov_export_track(), 1);
    std::string dir = root + "/Quorvel/tracks/quarry/";
    std::string pov = test_read_file(dir + "track.pov", "");
    ASSERT_FALSE(pov.empty());
    EXPECT_NE(pov.find("#declare _hay = mesh2 {\n"), std::string::npos);
    EXPECT_NE(pov.find("image_map { ppm \"tracks/quarry/hay.ppm\"}"), std::string::npos);
    std::set<std::string> macros = macros_of(pov);
    EXPECT_TRUE(macros.count("_banner") && macros.count("_tree"))
        << pov.substr(pov.find("#declare billboards"));
    // The editor's save writes terrain.png; here the track's own is copied.
    std::string png = test_read_file(std::string(QV_GAME_DIR) + "/tracks/quarry/terrain.png", "");
    // An empty string means the track has no terrain.png of its own; the image is then written
    // from the loaded terrain instead.
    if (!png.empty()) {
        FILE *f = std::fopen((dir + "terrain.png").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(png.data(), 1, png.size(), f);
        std::fclose(f);
    } else {
        ASSERT_EQ(terrain_save(terrain), 1);
    }

    // Ground: looking down on the middle of the track.
    float c = terrain->extent / 2;
    // The eye is moved by 1 in z so that the view is not exactly parallel to POV-Ray's vertical
    // sky vector, which would leave the camera's roll undefined.
    float eye[3] = {c, terrain->max_height + 300, c + 1}, target[3] = {c, terrain->min_height, c};
    // The game folder serves as library folder because texture names in the file, such as
    // "tracks/quarry/hay.ppm", are relative to it.
    Render r = render(dir, scene_text(macros, eye, target), QV_GAME_DIR);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.log.find("Parse Error"), std::string::npos) << r.log;
    int green = 0;
    for (int y = 0; y < r.height; y++)
        for (int x = 0; x < r.width; x++) {
            const uint8_t *p = r.at(x, y);
            green += p[1] > 200 && p[0] < 60 && p[2] < 60;
        }
    // More than half of the 19200 pixels must be ground; statues, billboards and anything beyond
    // the track's edge may take the rest.
    EXPECT_GT(green, r.width * r.height / 2);

    // A billboard: the middle pixel shows its macro's red box.
    const Billboard *bb = nullptr;
    // Starts at the first editable billboard and stops at the first match. Entries without a
    // texture are passed over, as they have no name to compare.
    for (int32_t i = first_editable_billboard; i < billboard_list.count && !bb; i++) {
        const Billboard *b = static_cast<const Billboard *>(util_grow_at(&billboard_list, i));
        const char *name = b->texture ? tex_name_of(b->texture) : nullptr;
        if (name && std::strstr(name, "banner"))
            bb = b;
    }
    ASSERT_NE(bb, nullptr);
    // The target is the middle of the 4 high box. From 7 away in x and z the central ray enters it
    // at the edge x = z = 1.5, about 2.4 above its foot, well inside the red area.
    float beye[3] = {bb->x + 7, bb->y + 4, bb->z + 7}, btarget[3] = {bb->x, bb->y + 2, bb->z};
    r = render(dir, scene_text(macros, beye, btarget), QV_GAME_DIR);
    ASSERT_TRUE(r.ok) << r.log;
    const uint8_t *p = r.at(RENDER_W / 2, RENDER_H / 2);
    EXPECT_TRUE(p[0] > 200 && p[1] < 60 && p[2] < 60)
        << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);

    // A statue: its middle pixel is drawn, and differs without the statues.
    const Statue *st = nullptr;
    for (int32_t i = 0; i < statue_list.count && !st; i++) {
        const Statue *s = static_cast<const Statue *>(util_grow_at(&statue_list, i));
        if (s->model && std::strstr(model_name(s->model), "hay"))
            st = s;
    }
    ASSERT_NE(st, nullptr);
    float seye[3], starget[3];
    statue_view(st, seye, starget);
    std::string scene = scene_text(macros, seye, starget);
    Render with = render(dir, scene, QV_GAME_DIR);
    // The same scene and camera, so the statues make the difference. Both runs write the same
    // out.png, but a Render keeps its own copy of the pixels.
    Render without = render(dir, scene, QV_GAME_DIR, true);
    ASSERT_TRUE(with.ok && without.ok) << with.log << without.log;
    EXPECT_EQ(with.log.find("Parse Error"), std::string::npos) << with.log;
    const uint8_t *a = with.at(RENDER_W / 2, RENDER_H / 2);
    const uint8_t *b = without.at(RENDER_W / 2, RENDER_H / 2);
    EXPECT_FALSE(is_background(a));
    // The statue is textured, so no fixed colour can be expected. The differences of the three
    // channels are added up, and the sum must be clearly above rendering noise.
    EXPECT_GT(std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]), 30)
        << int(a[0]) << " " << int(a[1]) << " " << int(a[2]) << " / " << int(b[0]) << " "
        << int(b[1]) << " " << int(b[2]);
}

} // namespace
