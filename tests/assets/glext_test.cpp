// Tests of the extension loader's whole-word search of the extension string,
// the flags it sets, the do-nothing core entry points before it runs and its
// fetching through the lookup it is given; no OpenGL context needed.
#include "assets/glext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

struct HasCase {
    const char *extensions;
    const char *name;
    int expected;
};

TEST(GlextHas, WholeWordsOnly) {
    const HasCase cases[] = {
        {"GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_A GL_ARB_multitexture GL_B", "GL_ARB_multitexture", 1},
        {"GL_A GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitextureX GL_EXT_framebuffer_object", "GL_ARB_multitexture", 0},
        {"XGL_ARB_multitexture", "GL_ARB_multitexture", 0},
        // A longer word first, the real one later: the search goes on.
        {"GL_ARB_multitexture_foo GL_ARB_multitexture", "GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture", "GL_ARB", 0},
        {"GL_A GL_B", "GL_A GL_B", 0}, // a name with a blank never matches
        {"", "GL_A", 0},
        {nullptr, "GL_A", 0},
        {"GL_A", "", 0},
    };
    for (const HasCase &c : cases)
        EXPECT_EQ(glext_has(c.extensions, c.name), c.expected)
            << (c.extensions ? c.extensions : "(null)") << " / " << c.name;
}

TEST(GlextFlags, LongerWordDoesNotCount) {
    glext_set_flags("GL_ARB_multitexture_plus GL_EXT_framebuffer_object");
    EXPECT_EQ(gl_has_fbo, 1);
    EXPECT_EQ(gl_has_multitexture, 0);
    EXPECT_EQ(gl_has_fragment_shader, 0);
    EXPECT_EQ(gl_texture_units, 1);
}

TEST(GlextFlags, EveryFlagAndNoString) {
    glext_set_flags("GL_SGIS_generate_mipmap GL_EXT_framebuffer_object GL_ARB_multitexture "
                    "GL_ARB_fragment_shader GL_ARB_vertex_shader");
    EXPECT_EQ(gl_has_generate_mipmap + gl_has_fbo + gl_has_multitexture + gl_has_fragment_shader +
                  gl_has_vertex_shader,
              5);
    glext_set_flags(nullptr);
    EXPECT_EQ(gl_has_generate_mipmap + gl_has_fbo + gl_has_multitexture + gl_has_fragment_shader +
                  gl_has_vertex_shader,
              0);
}

TEST(GlextStrings, NullBeforeInit) {
    EXPECT_STREQ(gl_vendor, "NULL");
    EXPECT_STREQ(gl_extensions, "NULL");
    EXPECT_EQ(glext_ready(), 0);
}

TEST(GlextCore, StubsDoNothingBeforeInit) {
    // As a driver without a current context: nothing happens, 0 comes back.
    glEnable(GL_BLEND);
    glDeleteTextures(1, nullptr);
    EXPECT_EQ(glGetError(), GLenum(0));
    EXPECT_EQ(glGetString(GL_VENDOR), nullptr);
    EXPECT_EQ(glGenLists(1), GLuint(0));
    GLint value = 7;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &value);
    EXPECT_EQ(value, 7);
}

// A platform lookup that knows only glGetString, glGetIntegerv and
// glActiveTextureARB, and notes every name asked for.
std::set<std::string> asked_names;

const GLubyte *GLAPIENTRY fake_get_string(GLenum which) {
    const char *text = which == GL_VENDOR       ? "Fake vendor"
                       : which == GL_EXTENSIONS ? "GL_ARB_multitexture GL_EXT_framebuffer_object"
                                                : "Fake";
    return reinterpret_cast<const GLubyte *>(text);
}

void GLAPIENTRY fake_get_integerv(GLenum which, GLint *out) {
    if (which == GL_MAX_TEXTURE_UNITS_ARB)
        *out = 4;
}

void GLAPIENTRY fake_active_texture(GLenum) {}

void *fake_lookup(const char *name) {
    asked_names.insert(name);
    if (std::strcmp(name, "glGetString") == 0)
        return reinterpret_cast<void *>(&fake_get_string);
    if (std::strcmp(name, "glGetIntegerv") == 0)
        return reinterpret_cast<void *>(&fake_get_integerv);
    if (std::strcmp(name, "glActiveTextureARB") == 0)
        return reinterpret_cast<void *>(&fake_active_texture);
    return nullptr;
}

TEST(GlextCore, InitFetchesThroughTheGivenLookup) {
    glext_init(fake_lookup);
    EXPECT_EQ(glext_ready(), 1);
    EXPECT_STREQ(gl_vendor, "Fake vendor");
    EXPECT_EQ(gl_has_multitexture, 1);
    EXPECT_EQ(gl_has_fbo, 1);
    EXPECT_EQ(gl_has_fragment_shader, 0);
    EXPECT_EQ(gl_texture_units, 4);
    EXPECT_EQ(glext_fn.ActiveTextureARB, &fake_active_texture);
    EXPECT_EQ(glext_fn.GenerateMipmapEXT, nullptr);
    // The usual names call what the lookup gave; a name it lacks stays a stub.
    EXPECT_STREQ(reinterpret_cast<const char *>(glGetString(GL_VENDOR)), "Fake vendor");
    glEnable(GL_BLEND);
    EXPECT_EQ(glGetError(), GLenum(0));
    for (const char *name : {"glEnable", "glReadPixels", "glGetError", "glGenerateMipmapEXT"})
        EXPECT_EQ(asked_names.count(name), 1u) << name;
}

} // namespace
