// Render probes under a real OpenGL context (Xvfb with Mesa): the extension
// loader and the five shader programs, the lit and chrome colours of model
// parts, display lists, and text drawn with the sample font. Each probe
// draws into the test window's back buffer and reads the pixels back.
#include "assets/font.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/model.h"
#include "assets/shader.h"
#include "assets/tex.h"
#include "kobl/kobl.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The desktop bus connection that SDL's video start-up opens is never closed
// by the library; it is not this program's leak.
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

constexpr int SIDE = 64;

// The Mesa driver module is unloaded when the display closes at exit, after
// which the leak checker sees its still-referenced blocks as leaks from an
// unknown module. Pinning the loaded driver keeps them reachable.
int pin_driver(struct dl_phdr_info *info, size_t, void *) {
    if (info->dlpi_name && std::strstr(info->dlpi_name, "_dri.so"))
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

struct Rgb {
    int r, g, b;
};

class GlRender : public ::testing::Test {
  protected:
    static KoblWindow *window;
    static void SetUpTestSuite() {
        window = test_gl_window_open("test", SIDE, SIDE);
        if (!window)
            return;
        dl_iterate_phdr(pin_driver, nullptr);
    }
    static void TearDownTestSuite() { test_gl_window_close(window); }
    void SetUp() override {
        if (!window)
            GTEST_SKIP() << "no display for an OpenGL window";
        shader_use(SHADER_FIXED);
        glViewport(0, 0, SIDE, SIDE);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_LIGHTING);
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_FOG);
        glFogf(GL_FOG_DENSITY, 0.0f); // the programs always apply the fog state
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1, 1, -1, 1, 0.5, 10);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
    }
    static Rgb pixel(int x, int y) {
        unsigned char p[4] = {0, 0, 0, 0};
        glReadBuffer(GL_BACK);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return Rgb{p[0], p[1], p[2]};
    }
    // Pixels brighter than half grey inside [x0, x1) x [y0, y1).
    static int bright(int x0, int y0, int x1, int y1) {
        std::vector<unsigned char> p(size_t(SIDE) * SIDE * 4);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, SIDE, SIDE, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += p[4 * (size_t(y) * SIDE + x)] > 128;
        return n;
    }
    // An 8 x 8 sky texture: columns 5 and 6 (s 0.625..0.875) green, the rest red.
    static GLuint sky_texture() {
        unsigned char px[8 * 8 * 4];
        for (int i = 0; i < 64; i++) {
            bool green = i % 8 == 5 || i % 8 == 6;
            px[4 * i + 0] = green ? 0 : 255;
            px[4 * i + 1] = green ? 255 : 0;
            px[4 * i + 2] = 0;
            px[4 * i + 3] = 255;
        }
        return plain_texture(8, 8, px);
    }
    static GLuint white_texture() {
        const unsigned char px[4] = {255, 255, 255, 255};
        return plain_texture(1, 1, px);
    }
    static GLuint plain_texture(int w, int h, const unsigned char *px) {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
        return id;
    }
    // A screen-filling quad at eye depth 1 with the given normal.
    static void quad(float nx, float ny, float nz) {
        glBegin(GL_QUADS);
        glNormal3f(nx, ny, nz);
        glTexCoord2f(0, 0);
        glVertex3f(-1, -1, -1);
        glTexCoord2f(1, 0);
        glVertex3f(1, -1, -1);
        glTexCoord2f(1, 1);
        glVertex3f(1, 1, -1);
        glTexCoord2f(0, 1);
        glVertex3f(-1, 1, -1);
        glEnd();
    }
    static Model *parse(const std::string &text) {
        Stream *s = fs_open_memory(text.data(), text.size(), 0);
        Model *m = model_read_stream(s, "probe.vk");
        fs_fclose(s);
        return m;
    }
    // A two-triangle square of side 2 at z = 0 facing the normal (nx, 0, nz).
    static std::string square(const char *material, const char *normal) {
        std::string n = std::string(" ") + normal + " ";
        return std::string(material) + " 4 2\n" + "-1 -1 0" + n + "0 0\n" + "1 -1 0" + n + "1 0\n" +
               "1 1 0" + n + "1 1\n" + "-1 1 0" + n + "0 1\n" + "0 1 2\n0 2 3\n";
    }
};

KoblWindow *GlRender::window = nullptr;

TEST_F(GlRender, ExtensionsAndAllProgramsBuild) {
    EXPECT_STRNE(gl_renderer, "NULL");
    EXPECT_EQ(glext_ready(), 1);
    ASSERT_EQ(gl_has_fragment_shader, 1);
    ASSERT_EQ(gl_has_vertex_shader, 1);
    EXPECT_EQ(gl_has_multitexture, 1);
    EXPECT_GT(gl_texture_units, 1);
    ASSERT_NE(glext_fn.CreateShaderObjectARB, nullptr);
    ASSERT_EQ(shader_init(), 1);
    EXPECT_EQ(shader_current, SHADER_FIXED);
    for (int slot = 1; slot < SHADER_SLOT_COUNT; slot++)
        EXPECT_NE(shader_program_of(slot), 0u) << slot;
    EXPECT_EQ(shader_program_of(0), 0u);
    EXPECT_EQ(shader_program_of(6), 0u);

    // Sampler units of the normal- and specular-map programs.
    struct Sampler {
        int slot;
        const char *name;
        GLint unit;
    } samplers[] = {{3, "nmap", 1}, {4, "nmap", 1}, {5, "nmap", 1}, {5, "smap", 2}, {5, "tex", 0}};
    for (const Sampler &s : samplers) {
        GLhandleARB prog = shader_program_of(s.slot);
        GLint loc = glext_fn.GetUniformLocationARB(prog, s.name);
        ASSERT_NE(loc, -1) << s.name;
        GLint unit = -1;
        glext_fn.GetUniformivARB(prog, loc, &unit);
        EXPECT_EQ(unit, s.unit) << s.slot << " " << s.name;
    }

    shader_switches = 0;
    shader_use(SHADER_NORM_LIT);
    shader_use(SHADER_NORM_LIT);
    EXPECT_EQ(shader_switches, 1);
    EXPECT_EQ(shader_current, SHADER_NORM_LIT);
    shader_use(static_cast<ShaderSlot>(6));
    EXPECT_EQ(shader_current, SHADER_NORM_LIT);
    EXPECT_EQ(shader_switches, 1);
    shader_use(SHADER_FIXED);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GlRender, BrokenProgramDeletesEverySlot) {
    ASSERT_EQ(shader_init(), 1);
    uint32_t p = 0, v = 0, f = 0;
    EXPECT_EQ(shader_build(&p, &v, &f, "void main() { gl_Position = ftransform(); }\n",
                           "void main() { this is not glsl }\n", "broken"),
              0);
    for (int slot = 1; slot < SHADER_SLOT_COUNT; slot++)
        EXPECT_EQ(shader_program_of(slot), 0u);
    ASSERT_EQ(shader_init(), 1); // and they can be built again
}

TEST_F(GlRender, EnvReflectsTheSkyPolarMap) {
    ASSERT_EQ(shader_init(), 1);
    GLuint sky = sky_texture();
    glEnable(GL_TEXTURE_2D);
    const float ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    shader_set_envmat(ident);
    EXPECT_EQ(shader_current, SHADER_FIXED);
    glColor4f(1, 1, 1, 1);
    // The centre pixel looks along -z; a normal (1, 0, 1) turns it to +x on
    // the horizon, sampled at (0.75, 0.5): green.
    shader_use(SHADER_ENV);
    quad(1, 0, 1);
    Rgb c = pixel(SIDE / 2, SIDE / 2);
    EXPECT_GT(c.g, 200);
    EXPECT_LT(c.r, 50);
    // Towards -x: (0.25, 0.5), red.
    quad(-1, 0, 1);
    c = pixel(SIDE / 2, SIDE / 2);
    EXPECT_GT(c.r, 200);
    EXPECT_LT(c.g, 50);
    // A half turn about y in envmat sends +x to -x: red again.
    const float half_turn[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    shader_set_envmat(half_turn);
    shader_use(SHADER_ENV);
    quad(1, 0, 1);
    c = pixel(SIDE / 2, SIDE / 2);
    EXPECT_GT(c.r, 200);
    // Straight back at the viewer, turned nearly straight down by envmat:
    // a texel of the map's rim, either band.
    const float z_to_y[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    shader_set_envmat(z_to_y);
    shader_use(SHADER_ENV);
    quad(0, 0, 1);
    c = pixel(SIDE / 2, SIDE / 2);
    EXPECT_EQ(c.r + c.g, 255);
    shader_use(SHADER_FIXED);
    glDeleteTextures(1, &sky);
}

// Light 0 from the viewer, material diffuse 0.8, no ambient or specular,
// a white texture: the lit colour of a part facing the viewer is 0.8.
static void set_probe_light() {
    const float zero[4] = {0, 0, 0, 1}, one[4] = {1, 1, 1, 1}, dir[4] = {0, 0, 1, 0};
    const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, dir);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, one);
    glLightfv(GL_LIGHT0, GL_AMBIENT, zero);
    glLightfv(GL_LIGHT0, GL_SPECULAR, one);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, zero);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT, GL_AMBIENT, zero);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

TEST_F(GlRender, LitColourOfAModel) {
    ASSERT_EQ(shader_init(), 1);
    Model *m = parse("VK1\n" + square("20 1 0 0 0", "0 0 1"));
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->display_list, 0u);
    GLuint white = white_texture();
    glEnable(GL_TEXTURE_2D);
    set_probe_light();
    const float eye[3] = {0, 0, 0}, at[3] = {0, 0, -1}, ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (ShaderSlot slot : {SHADER_FIXED, SHADER_LIT}) {
        glClear(GL_COLOR_BUFFER_BIT);
        shader_use(slot);
        glLoadIdentity();
        glTranslatef(0, 0, -1);
        polygon_count = model_vertices_drawn = 0;
        model_draw_static(m, eye, at, ident);
        EXPECT_EQ(polygon_count, 2);
        EXPECT_EQ(model_vertices_drawn, 4);
        Rgb c = pixel(SIDE / 2, SIDE / 2);
        EXPECT_NEAR(c.r, 204, 3) << "slot " << slot;
        EXPECT_NEAR(c.g, 204, 3) << "slot " << slot;
        EXPECT_NEAR(c.b, 204, 3) << "slot " << slot;
    }
    // Tilted 60 degrees away from the light: half the diffuse light.
    shader_use(SHADER_LIT);
    Model *tilted = parse("VK1\n" + square("20 1 0 0 0", "0.8660254 0 0.5"));
    ASSERT_NE(tilted, nullptr);
    glClear(GL_COLOR_BUFFER_BIT);
    model_draw_static(tilted, eye, at, ident);
    EXPECT_NEAR(pixel(SIDE / 2, SIDE / 2).r, 102, 3);
    shader_use(SHADER_FIXED);
    glDisable(GL_LIGHTING);
    glDeleteTextures(1, &white);
    model_free(m);
    model_free(tilted);
}

// The normal map turns the normal through the per-vertex tangent that the
// model gives on texture unit 1: tilted 60 degrees it halves the light.
TEST_F(GlRender, NormalMapUsesTheTangents) {
    ASSERT_EQ(shader_init(), 1);
    Model *m = parse("VK1\n" + square("20 1 0 0 0", "0 0 1"));
    ASSERT_NE(m, nullptr);
    GLuint white = white_texture();
    set_probe_light();
    const float eye[3] = {0, 0, 0}, at[3] = {0, 0, -1}, ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const struct {
        unsigned char texel[4];
        int expected;
    } maps[] = {{{128, 128, 255, 255}, 204}, {{238, 128, 191, 255}, 102}};
    for (const auto &map : maps) {
        GLuint nmap = plain_texture(1, 1, map.texel);
        glext_fn.ActiveTextureARB(GL_TEXTURE1_ARB);
        glBindTexture(GL_TEXTURE_2D, nmap);
        glext_fn.ActiveTextureARB(GL_TEXTURE0_ARB);
        glBindTexture(GL_TEXTURE_2D, white);
        glClear(GL_COLOR_BUFFER_BIT);
        shader_use(SHADER_NORM_LIT);
        glLoadIdentity();
        glTranslatef(0, 0, -1);
        model_draw_static(m, eye, at, ident);
        shader_use(SHADER_FIXED);
        EXPECT_NEAR(pixel(SIDE / 2, SIDE / 2).r, map.expected, 4);
        glDeleteTextures(1, &nmap);
    }
    glDisable(GL_LIGHTING);
    glDeleteTextures(1, &white);
    model_free(m);
}

// The specular map's alpha picks the exponent: 0 gives 0.125 (a broad
// highlight that still lights a corner seen at a slant), 255 the material's
// own shininess (100: nothing at that angle). Diffuse and ambient are 0.
TEST_F(GlRender, SpecularMapExponent) {
    ASSERT_EQ(shader_init(), 1);
    ASSERT_GT(gl_texture_units, 2);
    const unsigned char flat[4] = {128, 128, 255, 255};
    Model *m = parse("VK1\n" + square("100 1 1 1 1", "0 0 1"));
    ASSERT_NE(m, nullptr);
    GLuint white = white_texture(), nmap = plain_texture(1, 1, flat);
    set_probe_light();
    const float zero[4] = {0, 0, 0, 1};
    glMaterialfv(GL_FRONT, GL_DIFFUSE, zero);
    const float eye[3] = {0, 0, 0}, at[3] = {0, 0, -1}, ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    int corner[2] = {0, 0};
    for (int i = 0; i < 2; i++) {
        const unsigned char spec[4] = {255, 255, 255, static_cast<unsigned char>(i ? 255 : 0)};
        GLuint smap = plain_texture(1, 1, spec);
        glext_fn.ActiveTextureARB(GL_TEXTURE1_ARB);
        glBindTexture(GL_TEXTURE_2D, nmap);
        glext_fn.ActiveTextureARB(GL_TEXTURE2_ARB);
        glBindTexture(GL_TEXTURE_2D, smap);
        glext_fn.ActiveTextureARB(GL_TEXTURE0_ARB);
        glBindTexture(GL_TEXTURE_2D, white);
        glClear(GL_COLOR_BUFFER_BIT);
        shader_use(SHADER_NORM_SPEC_LIT);
        glLoadIdentity();
        glTranslatef(0, 0, -1);
        model_draw_static(m, eye, at, ident);
        shader_use(SHADER_FIXED);
        corner[i] = pixel(2, 2).r;
        // Straight ahead the reflection meets the light whatever the exponent.
        EXPECT_GT(pixel(SIDE / 2, SIDE / 2).r, 250) << i;
        glDeleteTextures(1, &smap);
    }
    EXPECT_NEAR(corner[0], 240, 4);
    EXPECT_LT(corner[1], 5);
    glDisable(GL_LIGHTING);
    glDeleteTextures(1, &white);
    glDeleteTextures(1, &nmap);
    model_free(m);
}

// Skinned parts have no display list: drawn from the arrays, or in
// immediate mode with "--novertexarrays", in the pose of the bone data.
TEST_F(GlRender, SkinnedPartBothDrawPaths) {
    ASSERT_EQ(shader_init(), 1);
    std::string text = "VK2\n1 s\n20 1 0 0 0 4 2\n"
                       "-1 -1 0 0 0 1 0 0 1\n1 -1 0 0 0 1 1 0 1\n"
                       "1 1 0 0 0 1 1 1 1\n-1 1 0 0 0 1 0 1 1\n0 1 2\n0 2 3\n";
    Model *m = parse(text);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->display_list, 0u);
    const unsigned char flat[4] = {128, 128, 255, 255};
    GLuint nmap = plain_texture(1, 1, flat);
    glext_fn.ActiveTextureARB(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, nmap);
    glext_fn.ActiveTextureARB(GL_TEXTURE0_ARB);
    GLuint white = white_texture();
    glEnable(GL_TEXTURE_2D);
    set_probe_light();
    const float eye[3] = {0, 0, 0}, at[3] = {0, 0, -1}, ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float pivot[3] = {0, 0, 0}, stay[3] = {0, 0, 0}, away[3] = {3, 0, 0};
    for (int immediate = 0; immediate < 2; immediate++) {
        no_vertex_arrays = immediate;
        for (ShaderSlot slot : {SHADER_FIXED, SHADER_NORM_LIT}) {
            glClear(GL_COLOR_BUFFER_BIT);
            shader_use(slot);
            glLoadIdentity();
            glTranslatef(0, 0, -1);
            model_draw(m, eye, at, ident, pivot, stay, ident, 1);
            EXPECT_NEAR(pixel(SIDE / 2, SIDE / 2).r, 204, 3) << immediate << " " << slot;
            glClear(GL_COLOR_BUFFER_BIT);
            model_draw(m, eye, at, ident, pivot, away, ident, 1);
            EXPECT_EQ(pixel(SIDE / 2, SIDE / 2).r, 0) << immediate << " " << slot;
        }
    }
    no_vertex_arrays = 0;
    shader_use(SHADER_FIXED);
    glDisable(GL_LIGHTING);
    glDeleteTextures(1, &white);
    glDeleteTextures(1, &nmap);
    model_free(m);
}

TEST_F(GlRender, WireframeDrawsTheEdgesOnly) {
    Model *m = parse("VK1\n" + square("20 1 0 0 0", "0 0 1"));
    ASSERT_NE(m, nullptr);
    glColor4f(1, 1, 1, 1);
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    glScalef(0.5f, 0.5f, 1.0f);
    model_draw_wire(m);
    EXPECT_EQ(pixel(SIDE / 2 + 8, SIDE / 2 - 4).r, 0); // inside a triangle
    EXPECT_GT(bright(SIDE / 4 - 1, SIDE / 4 + 2, SIDE / 4 + 2, 3 * SIDE / 4 - 2), 10); // left edge
    EXPECT_GT(bright(SIDE / 4 + 4, SIDE / 4 + 4, 3 * SIDE / 4 - 4, 3 * SIDE / 4 - 4),
              10); // diagonal
    model_free(m);
}

TEST_F(GlRender, GlowPartRestoresTheAmbientLight) {
    Model *m = parse("VK1\n" + square("-2 1 0 1 0", "0 0 1"));
    ASSERT_NE(m, nullptr);
    const float scene_ambient[4] = {0.2f, 0.3f, 0.4f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, scene_ambient);
    const float eye[3] = {0, 0, 0}, at[3] = {0, 0, -1}, ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    model_draw_static(m, eye, at, ident);
    float now[4] = {0, 0, 0, 0};
    glGetFloatv(GL_LIGHT_MODEL_AMBIENT, now);
    EXPECT_FLOAT_EQ(now[0], 0.2f);
    EXPECT_FLOAT_EQ(now[2], 0.4f);
    model_free(m);
}

TEST_F(GlRender, DisplayListsByMaterial) {
    int32_t shaders = gl_has_fragment_shader;
    gl_has_fragment_shader = 0;
    Model *chrome = parse("VK1\n" + square("-1 0.5 1 1 1", "0 0 1"));
    Model *plain = parse("VK1\n" + square("0 1 1 1 1", "0 0 1"));
    Model *skinned = parse("VK2\n1 s\n20 1 1 1 1 1 0\n0 0 0 0 0 1 0 0 1\n");
    Model *legacy = parse("3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n");
    gl_has_fragment_shader = shaders;
    Model *chrome_shaded = parse("VK1\n" + square("-1 0.5 1 1 1", "0 0 1"));
    ASSERT_TRUE(chrome && plain && skinned && legacy && chrome_shaded);
    EXPECT_EQ(chrome->display_list, 0u);
    EXPECT_NE(plain->display_list, 0u);
    EXPECT_EQ(skinned->display_list, 0u);
    EXPECT_NE(legacy->display_list, 0u);
    EXPECT_FLOAT_EQ(legacy->shininess, 32.0f);
    EXPECT_NE(chrome_shaded->display_list, 0u);
    for (Model *m : {chrome, plain, skinned, legacy, chrome_shaded})
        model_free(m);
}

TEST_F(GlRender, ChromeWithoutShadersUsesTheCpuMap) {
    int32_t shaders = gl_has_fragment_shader;
    gl_has_fragment_shader = 0;
    // Chrome after an ordinary part: the normal pass draws the first only.
    Model *m = parse("VK1\n" + square("20 1 0 0 0", "0 0 1") +
                     square("-1 1 1 1 1", "0.7071068 0 0.7071068"));
    gl_has_fragment_shader = shaders;
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(model_has_chrome(m), 1);
    GLuint sky = sky_texture();
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    shaders = gl_has_fragment_shader;
    gl_has_fragment_shader = 0;
    const float camera[3] = {0, 0, 1}, at[3] = {0, 0, 0}, ident[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    glTranslatef(0, 0, -2);
    polygon_count = 0;
    model_draw_chrome_static(m, camera, at, ident);
    gl_has_fragment_shader = shaders;
    EXPECT_EQ(polygon_count, 2);
    // The centre sees its reflection along +x: the green band.
    Rgb c = pixel(SIDE / 2, SIDE / 2);
    EXPECT_GT(c.g, 200);
    EXPECT_LT(c.r, 50);
    glDeleteTextures(1, &sky);
    model_free(m);
}

class GlText : public GlRender {
  protected:
    void SetUp() override {
        GlRender::SetUp();
        if (IsSkipped())
            return;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 4, 0, 4, -1, 1); // 16 pixels per line
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        if (text_font.tex_id)
            return;
        char chars[95];
        int n = 0;
        for (int c = '!'; c <= '~'; c++)
            chars[n++] = char(c);
        chars[n] = 0;
        font_build(&text_font, QV_GAME_DIR "/font.png", chars);
        ASSERT_NE(text_font.pixels, nullptr) << "sample font missing: build the data target";
        text_font.tex_id = tex_create(text_font.pixels, text_font.width, text_font.height, 4);
        std::free(text_font.pixels);
        text_font.pixels = nullptr;
    }
};

TEST_F(GlText, SampleFontDrawsWhereTheTextIs) {
    ASSERT_NE(text_font.tex_id, 0u);
    float w = font_text_width("W");
    EXPECT_GT(w, 0.5f);
    EXPECT_LT(w, 1.5f);
    font_draw_white("W");
    int glyph_w = int(w * 16.0f);
    EXPECT_GT(bright(0, 0, glyph_w + 1, 16), 20);
    EXPECT_EQ(bright(glyph_w + 2, 0, SIDE, SIDE), 0);
    EXPECT_EQ(bright(0, 17, SIDE, SIDE), 0);

    // A second line goes below the first.
    glClear(GL_COLOR_BUFFER_BIT);
    glTranslatef(0, 2, 0);
    font_draw(1, 1, 1, 1, "\nW");
    EXPECT_GT(bright(0, 16, glyph_w + 1, 32), 20);
    EXPECT_EQ(bright(0, 33, SIDE, SIDE), 0);
}

TEST_F(GlText, BlanksDrawNothingAndRightAlignment) {
    font_draw_white(" \t\n ");
    EXPECT_EQ(bright(0, 0, SIDE, SIDE), 0);
    // Ends at x = 4 (the right edge): nothing in the left half.
    font_draw_right_shadow(1, 1, 1, 1, 4.0f, "W");
    EXPECT_GT(bright(SIDE / 2, 0, SIDE, 16), 20);
    EXPECT_EQ(bright(0, 0, SIDE / 2, SIDE), 0);
}

TEST_F(GlText, SecondBatchIsDrawn) {
    std::string many(300, 'W');
    float w = font_text_width("W");
    // Only the glyphs past the first batch of 256 are on screen.
    glTranslatef(-256.0f * w, 0, 0);
    font_draw_white(many.c_str());
    EXPECT_GT(bright(0, 0, SIDE, 16), 40);
}

} // namespace
