// Tests of track loading with an OpenGL context: the rendering method, the
// placeholder textures, textures and models of the track objects, the sky and
// fog, and the loading lines of the game started on the sample motocross
// track. Skipped without a display; the suite runs them under Xvfb without
// the exit-time leak check (qv_test's GL flag).
#include <GL/gl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/glext.h"
#include "kobl/kobl.h"
#include "tests/track/track_fixture.h"
#include "track/billboard.h"
#include "track/lighting.h"
#include "track/statue.h"
#include "track/terrain.h"

namespace {

// All tests of the suite share one window and its OpenGL context, while each gets its own file
// tree and loads the track itself, after writing the files it needs.
class TrackGl : public TrackTree {
  protected:
    static KoblWindow *window;
    static void SetUpTestSuite() { window = test_gl_window_open("track test", 64, 64); }
    static void TearDownTestSuite() { test_gl_window_close(window); }
    void SetUp() override {
        // Skipping here returns before the tree is made, and the test body is not run.
        if (!window)
            GTEST_SKIP() << "no display for an OpenGL window";
        TrackTree::SetUp();
        track_use_gl = 1;
    }
    void TearDown() override {
        // TearDown runs even after a skip in SetUp, when there is no tree to remove and no track
        // to unload.
        if (!window)
            return;
        // A test may have unloaded the track itself; the heights tell whether one is still loaded.
        // Unloading comes before the tree is removed.
        if (track_folder && terrain->heights)
            track_unload();
        track_folder = nullptr;
        TrackTree::TearDown();
    }
    // The file index is reset and the track list rebuilt first, so that files just written by the
    // test are seen. The method must be set before track_load, which picks the rendering path from
    // it. Returns 1 on success.
    int load(int method) {
        fs_reset();
        track_list_build();
        track_render_method = method;
        track_folder = "tracks/flat";
        return track_load();
    }
};
// Starts as null, and stays null when no window could be opened, which is what SetUp and TearDown
// test for.
KoblWindow *TrackGl::window;

// A file that cannot be opened gives an empty string, so a log can be polled before it exists.
std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(TrackGl, MethodsAndPlaceholders) {
    // Method 3 falls back to software when framebuffer objects are not available, and then the
    // message must name the fallback too.
    struct {
        int requested;
        TerrainMethod method;
        const char *message;
    } cases[] = {
        {1, TERRAIN_METHOD_SOFTWARE, "Terrain texture rendering with TexSubImage"},
        {2, TERRAIN_METHOD_COPY, "Terrain texture rendering with CopyTexSubImage"},
        {3, gl_has_fbo ? TERRAIN_METHOD_FBO : TERRAIN_METHOD_SOFTWARE,
         gl_has_fbo ? "Terrain texture rendering with framebuffer objects"
                    : "Terrain texture rendering with TexSubImage"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.requested);
        // Without this, a message left by an earlier case could satisfy the check, since method 3
        // may report the same line as method 1.
        con_clear();
        ASSERT_EQ(load(c.requested), 1);
        EXPECT_EQ(terrain->render_method, c.method);
        EXPECT_TRUE(said(c.message));
        for (int l = 0; l < TERRAIN_RING_LEVELS; l++)
            for (int i = 0; i < TERRAIN_RING_SLOTS; i++)
                ASSERT_NE(terrain->ring_textures[l][i], 0u);
        ASSERT_NE(terrain->base_textures[0], 0u);
        // The two methods that draw with OpenGL need the ground tiles as textures, whereas the
        // software method keeps their pictures in memory.
        if (c.method != TERRAIN_METHOD_SOFTWARE) {
            EXPECT_EQ(terrain->low_detail_count, 1);
            EXPECT_NE(terrain->tile_texture[0], 0u);
        } else {
            EXPECT_NE(terrain->tile_image[0], nullptr);
        }
        // ring level 0: checker 64, brightness 255
        int size = terrain->texture_size;
        std::vector<uint8_t> px(size_t(size) * size * 3);
        glBindTexture(GL_TEXTURE_2D, terrain->ring_textures[0][0]);
        // Rows must be packed tightly to fit the buffer of three bytes per pixel; the default
        // alignment of 4 could pad them beyond its end.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(px[0], 0);
        // Pixel 64 of the first row, at three bytes each, is where the checker's second square
        // begins.
        EXPECT_EQ(px[64 * 3], 255);
        // The name is copied before unloading so that OpenGL can be asked afterwards whether the
        // texture was really deleted.
        uint32_t ring = terrain->ring_textures[1][3];
        track_unload();
        EXPECT_FALSE(glIsTexture(ring));
    }
}

TEST_F(TrackGl, ObjectTexturesModelsSkyAndFog) {
    put("tracks/flat/lighting", "fog [ 0.5 0.5 0.6 ] 0.002\n");
    // The second statue names a missing model but an existing texture, and the second billboard a
    // missing texture, so one load covers both found and missing files.
    put("tracks/flat/statues", "[ 300 0 300 ] 0 @startgate.vk @startgate.ppm @startgate.shp\n"
                               "[ 320 0 300 ] 0 @missing.vk @startgate.ppm null\n");
    put("tracks/flat/billboards", "[ 1 0 1 ] 2 1 @startgate.ppm\n[ 2 0 2 ] 2 1 @missing.png\n");
    ASSERT_EQ(load(1), 1);
    for (int i = 0; i < LIGHTING_SKY_FACES; i++)
        EXPECT_NE(sky_textures[i], 0u) << i;
    EXPECT_NE(sky_env_texture, 0u);
    // The fog is read back from the OpenGL state, which shows that the values of the lighting file
    // got as far as the context.
    float density = 0, colour[4];
    glGetFloatv(GL_FOG_DENSITY, &density);
    glGetFloatv(GL_FOG_COLOR, colour);
    EXPECT_FLOAT_EQ(density, 0.002f);
    EXPECT_FLOAT_EQ(colour[2], 0.6f);
    GLint mode = 0;
    glGetIntegerv(GL_FOG_MODE, &mode);
    EXPECT_EQ(mode, GL_EXP);
    const Statue *s =
        static_cast<const Statue *>(util_grow_at(&statue_list, first_editable_statue));
    EXPECT_NE(s->model, nullptr);
    EXPECT_NE(s->texture, 0u);
    const Statue *m =
        static_cast<const Statue *>(util_grow_at(&statue_list, first_editable_statue + 1));
    EXPECT_EQ(m->model, nullptr);
    EXPECT_EQ(m->texture, 0u); // no model, no texture
    const Billboard *b =
        static_cast<const Billboard *>(util_grow_at(&billboard_list, first_editable_billboard));
    EXPECT_NE(b->texture, 0u);
    // A billboard whose picture is missing keeps its place in the list with texture 0, so it can
    // still be saved.
    const Billboard *gone =
        static_cast<const Billboard *>(util_grow_at(&billboard_list, first_editable_billboard + 1));
    EXPECT_EQ(gone->texture, 0u);
    // written back with the names they were read with, the missing ones too
    ASSERT_EQ(billboard_save(), 1);
    ASSERT_EQ(statue_save(), 1);
    // Saving writes to the home folder, not over the data folder the track was read from, and
    // prints numbers with six decimals.
    EXPECT_EQ(file_text(home + "tracks/flat/billboards"),
              "[1.000000 0.000000 1.000000] 2.000000 1.000000 @startgate.ppm\n"
              "[2.000000 0.000000 2.000000] 2.000000 1.000000 @missing.png\n");
    EXPECT_EQ(
        file_text(home + "tracks/flat/statues"),
        "[300.000000 0.000000 300.000000] 0.000000 @startgate.vk @startgate.ppm @startgate.shp\n"
        "[320.000000 0.000000 300.000000] 0.000000 @missing.vk @startgate.ppm null\n");
}

// Normal and specular maps are found beside the texture (also in repeat form)
// or, failing that, beside the model.
TEST_F(TrackGl, StatueNormalAndSpecularMaps) {
    // One valid picture and one valid model are copied under several names, because only the names
    // decide which maps are found.
    std::string picture = file_text(data + "tiles/dirt.ppm"),
                model = file_text(data + "startgate.vk");
    for (const char *name : {"box.ppm", "box_norm.ppm", "wall-repeat.ppm", "wall_spec-repeat.ppm"})
        put(std::string("tracks/flat/") + name, picture);
    put("tracks/flat/box.vk", model);
    put("tracks/flat/crate.vk", model);
    put("tracks/flat/statues",
        "[ 300 0 300 ] 0 @tracks/flat/box.vk @tracks/flat/box.ppm null\n"
        "[ 310 0 300 ] 0 @tracks/flat/box.vk @tracks/flat/wall-repeat.ppm null\n"
        "[ 320 0 300 ] 0 @tracks/flat/crate.vk @tracks/flat/wall-repeat.ppm null\n");
    ASSERT_EQ(load(1), 1);
    // The first statue finds box_norm beside its texture and no specular map. The second takes
    // wall_spec-repeat from its texture's name and box_norm from its model's. The third has the
    // same specular map, but there is no crate_norm or wall_norm to find.
    struct {
        bool normal, specular;
    } want[] = {{true, false}, {true, true}, {false, true}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const Statue *s =
            static_cast<const Statue *>(util_grow_at(&statue_list, first_editable_statue + i));
        ASSERT_NE(s->model, nullptr);
        EXPECT_EQ(s->normal_map != 0, want[i].normal);
        EXPECT_EQ(s->specular_map != 0, want[i].specular);
    }
}

// The game started on the generated motocross track with "--debug" logs the
// loading lines and the track's timing-gate counts. Skipped when the game or
// its sample data is not built.
TEST(TrackGame, DebugRunLogsTheLoadingLines) {
    std::string game = QV_GAME_DIR;
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no display";
    if (access((game + "/quorvel").c_str(), X_OK) != 0 ||
        access((game + "/tracks/quarry/terrain.hf").c_str(), R_OK) != 0)
        GTEST_SKIP() << "quorvel or its sample data is not built";
    std::string root = test_make_temp_dir("qv_track_game_");
    ASSERT_FALSE(root.empty());
    std::string log = root + "/xdg/Quorvel/lastlog.txt";
    // Only the parents of the given path are made, so the dummy x at the end gets the run folder
    // itself created.
    ASSERT_TRUE(mkdata_make_parents(root + "/run/x"));
    // A runtime directory is expected to be accessible to its owner alone.
    chmod((root + "/run").c_str(), 0700);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("QV_HOME", game.c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
        unsetenv("KOBL_LOGFILE");
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl((game + "/quorvel").c_str(), "quorvel", "--nosound", "--debug", "--track",
              "tracks/quarry", static_cast<char *>(nullptr));
        // Reached only when the game could not be started. _exit skips the exit handlers inherited
        // from the test program, and 127 makes the exit status check below fail.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The first race has started once the texture memory of the race start is logged.
    std::string text;
    // Polls every 50 milliseconds for at most 60 seconds, then goes on regardless, so a game that
    // never gets this far fails the checks below instead of hanging the test here.
    for (int i = 0; i < 1200 && text.find(" MB texture memory used\n") == std::string::npos; i++) {
        usleep(50000);
        text = read_all(log);
    }
    // The game has to catch the signal and shut down in order: dying from it would make WIFEXITED
    // false.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // Read again after the process has ended, because the deallocation lines are written during
    // shutdown.
    text = read_all(log);
    // Removed before the checks, so that a failing one leaves no files behind.
    std::filesystem::remove_all(root);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The entries leave out what varies from run to run, such as the text before the bracket and
    // the byte counts.
    const char *lines[] = {
        "] Loading '@tracks/quarry'\n",
        "] Terrain texture rendering with TexSubImage\n",
        " bytes texture memory used before ground tiles loaded\n",
        " bytes texture memory used after ground tiles loaded\n",
        " bytes texture memory used after low detail ground textures\n",
        " bytes texture memory used after hf creation\n",
        "] Found 21 timing gates, first lap has 21 gates, normal lap has 20\n",
        " bytes texture memory used after flagger creation\n",
        " bytes texture memory used after billboard creation\n",
        " bytes texture memory used after statue creation\n",
        "] Deallocating track\n",
        "] Finished deallocating track\n",
    };
    size_t at = 0;
    for (const char *line : lines) {
        size_t next = text.find(line, at);
        EXPECT_NE(next, std::string::npos) << "missing or out of order: " << line;
        // The search position moves on only when a line is found, so one missing line does not
        // make the later ones fail as well.
        if (next != std::string::npos)
            at = next;
    }
}
