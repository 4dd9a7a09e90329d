// OpenGL extension loader: the driver strings, the extension flags and the
// core and optional entry points, filled once by glext_init and kept for the
// whole run. Entry points come from the lookup the caller passes in; the core
// table starts out as do-nothing stubs, so code run without a context is safe.
#include "assets/glext.h"

#include "kobl/kobl.h"

#include <cstring>
#include <string>

namespace {

// The stub of one core entry point: ignores its arguments, returns 0.
template <typename F> struct CoreStub;
template <typename R, typename... A> struct CoreStub<R(GLAPIENTRY *)(A...)> {
    static R GLAPIENTRY call(A...) { return R(); }
};

} // namespace

const char *gl_vendor = "NULL";
const char *gl_renderer = "NULL";
const char *gl_version = "NULL";
const char *gl_extensions = "NULL";
int32_t gl_has_generate_mipmap = 0;
int32_t gl_has_fbo = 0;
int32_t gl_has_multitexture = 0;
int32_t gl_has_fragment_shader = 0;
int32_t gl_has_vertex_shader = 0;
int32_t gl_texture_units = 1;
GlextProcs glext_fn = {};
#define GLEXT_CORE_STUB(name) &CoreStub<decltype(GlextCore::name)>::call,
GlextCore glext_gl = {GLEXT_CORE_PROCS(GLEXT_CORE_STUB)};
#undef GLEXT_CORE_STUB

// Copies of the driver strings (the driver's own pointers are only promised
// while its context lives).
static struct {
    std::string vendor, renderer, version, extensions;
    int ready;
} glext_state;

static const char *driver_string(GLenum which, std::string *copy);

void glext_init(GlextGetProc get_proc) {
#define GLEXT_FETCH_CORE(name)                                                                     \
    if (void *p = get_proc("gl" #name))                                                            \
        glext_gl.name = reinterpret_cast<decltype(GlextCore::name)>(p);                            \
    else                                                                                           \
        kobl_log("no OpenGL entry point gl%s\n", #name);
    GLEXT_CORE_PROCS(GLEXT_FETCH_CORE)
#undef GLEXT_FETCH_CORE
    gl_vendor = driver_string(GL_VENDOR, &glext_state.vendor);
    gl_renderer = driver_string(GL_RENDERER, &glext_state.renderer);
    gl_version = driver_string(GL_VERSION, &glext_state.version);
    gl_extensions = driver_string(GL_EXTENSIONS, &glext_state.extensions);
    const GLubyte *ext = glGetString(GL_EXTENSIONS);
    glext_set_flags(ext ? gl_extensions : nullptr);
    if (gl_has_multitexture) {
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        gl_texture_units = units;
        kobl_log("%d texture units\n", static_cast<int>(gl_texture_units));
    }
#define GLEXT_FETCH(type, name) glext_fn.name = reinterpret_cast<type>(get_proc("gl" #name));
    GLEXT_MULTITEXTURE_PROCS(GLEXT_FETCH)
    GLEXT_FBO_PROCS(GLEXT_FETCH)
    GLEXT_SHADER_OBJECT_PROCS(GLEXT_FETCH)
    GLEXT_VERTEX_SHADER_PROCS(GLEXT_FETCH)
#undef GLEXT_FETCH
    glext_state.ready = 1;
}

int glext_ready() {
    return glext_state.ready;
}

int glext_has(const char *extensions, const char *name) {
    if (!extensions || !name || !name[0] || std::strchr(name, ' '))
        return 0;
    size_t len = std::strlen(name);
    const char *from = extensions;
    for (;;) {
        const char *hit = std::strstr(from, name);
        if (!hit)
            return 0;
        bool starts = hit == extensions || hit[-1] == ' ';
        bool ends = hit[len] == '\0' || hit[len] == ' ';
        if (starts && ends)
            return 1;
        from = hit + len;
    }
}

void glext_disable_shaders(int with_vertex) {
    gl_has_fragment_shader = 0;
    if (with_vertex)
        gl_has_vertex_shader = 0;
}

void glext_disable_generate_mipmap() {
    gl_has_generate_mipmap = 0;
}

void glext_set_flags(const char *extensions) {
    gl_has_generate_mipmap = glext_has(extensions, "GL_SGIS_generate_mipmap");
    gl_has_fbo = glext_has(extensions, "GL_EXT_framebuffer_object");
    gl_has_multitexture = glext_has(extensions, "GL_ARB_multitexture");
    gl_has_fragment_shader = glext_has(extensions, "GL_ARB_fragment_shader");
    gl_has_vertex_shader = glext_has(extensions, "GL_ARB_vertex_shader");
    gl_texture_units = 1;
}

static const char *driver_string(GLenum which, std::string *copy) {
    const GLubyte *s = glGetString(which);
    *copy = s ? reinterpret_cast<const char *>(s) : "NULL";
    return copy->c_str();
}
