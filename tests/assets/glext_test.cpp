// Tests of the extension loader's whole-word search of the extension string
// and the flags it sets; no OpenGL context needed.
#include "assets/glext.h"

#include <gtest/gtest.h>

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

} // namespace
