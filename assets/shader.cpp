// Shader programs: the GLSL sources of the five programs, their building,
// the switching between them and the sky-reflection matrix uniform. Owns the
// program and shader objects of every slot until the process ends. Calls
// OpenGL only through the extension loader's entry points.
#include "assets/shader.h"

#include "assets/glext.h"
#include "kobl/kobl.h"

#include <vector>

// Turns pairs of GLSL strings into linked programs kept in slots, and binds one slot at a time,
// with slot 0 standing for the fixed-function pipeline. The sources are pieced together from
// shared macros, so lighting, fog, normal mapping and sky lookup each have one text used by
// several programs. shader_init builds the slots through shader_build and then sets the sampler
// units, which needs linked programs. The handle arrays, the current slot and the cached matrix
// locations are shared by all of this. A failed build clears the lot through shader_delete_all, so
// a partly built set is never left behind.
int32_t shader_current = SHADER_FIXED;
int32_t shader_switches = 0;

// Entry 0 of the three handle arrays stays 0, since the build loop starts at slot 1. Handle 0
// means no object, which shader_delete_all relies on.
static struct {
    uint32_t programs[SHADER_SLOT_COUNT];
    uint32_t vertex[SHADER_SLOT_COUNT];
    uint32_t fragment[SHADER_SLOT_COUNT];
    // -1 means not looked up yet or not found; shader_set_envmat asks again while it stays -1.
    GLint envmat_location[SHADER_ENVMAT_SLOTS] = {-1, -1}; // slots 2 and 4
} shader_state;

// ---- GLSL sources ----

// clang-format off

// Per-pixel lighting inputs shared by the three lit programs.
#define LIT_VARYINGS                                                            \
    "varying vec3 normal;\n"                                                    \
    "varying vec3 light;\n"                                                     \
    "varying vec3 viewer;\n"                                                    \
    "varying vec4 diffuse;\n"                                                   \
    "varying vec4 ambient;\n"

// The light position is used as a direction: its w is ignored and nothing is subtracted for the
// vertex position. The material's diffuse alpha travels in ambient.a, and the fragment programs
// take their output alpha from there.
#define LIT_VERTEX_BODY                                                         \
    "    normal = normalize(gl_NormalMatrix * gl_Normal);\n"                    \
    "    light = normalize(gl_LightSource[0].position.xyz);\n"                  \
    "    vec4 eye = gl_ModelViewMatrix * gl_Vertex;\n"                          \
    "    viewer = eye.xyz / eye.w;\n"                                           \
    "    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"     \
    "    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient\n"      \
    "            + gl_LightModel.ambient * gl_FrontMaterial.ambient;\n"         \
    "    ambient.a = gl_FrontMaterial.diffuse.a;\n"                             \
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"                                 \
    "    gl_Position = ftransform();\n"

// Normal from a tangent-space normal map; n is the interpolated normal.
#define NMAP_FUNCTION                                                           \
    "uniform sampler2D nmap;\n"                                                 \
    "varying vec3 tangent;\n"                                                   \
    "vec3 map_normal(vec3 n) {\n"                                               \
    "    vec3 t = normalize(tangent - n * dot(n, tangent));\n"                  \
    "    vec3 b = cross(n, t);\n"                                               \
    "    vec3 m = texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0;\n"        \
    "    return normalize(t * m.x + b * m.y + n * m.z);\n"                      \
    "}\n"

// The factor 1.4427 is 1 / ln 2, so exp2 gives exp(-density * z), the fixed pipeline's GL_EXP fog.
// With density 0.01 and z 100, f is about 0.37: 37% surface colour and 63% fog colour. Under a
// perspective projection gl_FragCoord.w is 1 / clip w, so the division turns window depth into a
// value close to the eye distance.
#define FOG_FUNCTION                                                            \
    "vec3 fogged(vec3 c) {\n"                                                   \
    "    float z = gl_FragCoord.z / gl_FragCoord.w;\n"                          \
    "    float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z),\n"    \
    "                    0.0, 1.0);\n"                                          \
    "    return mix(gl_Fog.color.rgb, c, f);\n"                                 \
    "}\n"

// Polar sky map: straight up is the centre, the horizon a quarter of the
// texture from it, straight down the inscribed circle. A vertical direction
// has no horizontal part to normalise; it takes the +x side (any side gives
// the centre for straight up).
#define SKY_FUNCTION                                                            \
    "uniform sampler2D tex;\n"                                                  \
    "uniform mat3 envmat;\n"                                                    \
    "vec4 sky(vec3 r) {\n"                                                      \
    "    vec3 v = normalize(envmat * r);\n"                                     \
    "    float h = length(v.xz);\n"                                             \
    "    vec2 d = h > 0.0 ? v.xz / h : vec2(1.0, 0.0);\n"                       \
    "    float a = acos(clamp(v.y, -1.0, 1.0));\n"                              \
    "    return texture2D(tex, d * a * 0.15915494309189535 + 0.5);\n"           \
    "}\n"

static const char lit_vertex[] = LIT_VARYINGS
    "void main() {\n" LIT_VERTEX_BODY "}\n";

static const char norm_lit_vertex[] = LIT_VARYINGS
    "varying vec3 tangent;\n"
    "void main() {\n" LIT_VERTEX_BODY
    "    tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);\n"
    "}\n";

// Expects a unit vector n declared just before it, and leaves rdl, t and c for the code that
// follows. A surface facing away from the light gets neither diffuse nor specular. The texture
// multiplies c before the caller adds the specular term, so highlights are not tinted by the
// texture.
#define LIT_FRAGMENT_HEAD                                                       \
    "    float ndl = dot(n, light);\n"                                          \
    "    float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);\n"    \
    "    if (ndl < 0.0) {\n"                                                    \
    "        ndl = 0.0;\n"                                                      \
    "        rdl = 0.0;\n"                                                      \
    "    }\n"                                                                   \
    "    vec4 t = texture2D(tex, gl_TexCoord[0].st);\n"                         \
    "    vec4 c = ambient;\n"                                                   \
    "    c.rgb += diffuse.rgb * ndl;\n"                                         \
    "    c *= t;\n"

static const char lit_fragment[] = LIT_VARYINGS
    "uniform sampler2D tex;\n" FOG_FUNCTION
    "void main() {\n"
    "    vec3 n = normalize(normal);\n" LIT_FRAGMENT_HEAD
    "    c.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "           * pow(rdl, gl_FrontMaterial.shininess);\n"
    "    gl_FragColor = vec4(fogged(c.rgb), ambient.a * t.a);\n"
    "}\n";

static const char norm_lit_fragment[] = LIT_VARYINGS
    "uniform sampler2D tex;\n" NMAP_FUNCTION FOG_FUNCTION
    "void main() {\n"
    "    vec3 n = map_normal(normalize(normal));\n" LIT_FRAGMENT_HEAD
    "    c.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb\n"
    "           * pow(rdl, gl_FrontMaterial.shininess);\n"
    "    gl_FragColor = vec4(fogged(c.rgb), ambient.a * t.a);\n"
    "}\n";

// The specular map gives the highlight colour in rgb and the exponent in alpha. Alpha 1.0 yields
// 128.125, which passes the 127.875 test and selects the material's shininess; the next 8-bit
// step, 254/255, yields about 127.62 and is used as it is. The added 0.125 keeps the exponent
// above zero, because pow(0, 0) is undefined in GLSL.
static const char norm_spec_lit_fragment[] = LIT_VARYINGS
    "uniform sampler2D tex;\n"
    "uniform sampler2D smap;\n" NMAP_FUNCTION FOG_FUNCTION
    "void main() {\n"
    "    vec3 n = map_normal(normalize(normal));\n" LIT_FRAGMENT_HEAD
    "    vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "    float e = s.a * 128.0 + 0.125;\n"
    "    if (e >= 127.875)\n"
    "        e = gl_FrontMaterial.shininess;\n"
    "    c.rgb += s.rgb * gl_LightSource[0].specular.rgb * pow(rdl, e);\n"
    "    gl_FragColor = vec4(fogged(c.rgb), ambient.a * t.a);\n"
    "}\n";

static const char env_vertex[] =
    "varying vec3 normal;\n"
    "varying vec3 viewer;\n"
    "void main() {\n"
    "    normal = normalize(gl_NormalMatrix * gl_Normal);\n"
    "    vec4 eye = gl_ModelViewMatrix * gl_Vertex;\n"
    "    viewer = eye.xyz / eye.w;\n"
    "    gl_FrontColor = gl_Color;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

// viewer needs no normalising here: reflect keeps its length and sky normalises the result. The
// normal must be unit length, or reflect would return a wrong direction.
static const char env_fragment[] =
    "varying vec3 normal;\n"
    "varying vec3 viewer;\n" SKY_FUNCTION
    "void main() {\n"
    "    gl_FragColor = sky(reflect(viewer, normalize(normal))) * gl_Color;\n"
    "}\n";

// The tangent arrives in texture coordinate set 1, so a mesh drawn with this program must supply
// it there; set 0 addresses the normal map.
static const char norm_env_vertex[] =
    "varying vec3 normal;\n"
    "varying vec3 viewer;\n"
    "varying vec3 tangent;\n"
    "void main() {\n"
    "    normal = normalize(gl_NormalMatrix * gl_Normal);\n"
    "    tangent = normalize(gl_NormalMatrix * gl_MultiTexCoord1.xyz);\n"
    "    viewer = (gl_ModelViewMatrix * gl_Vertex).xyz;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_FrontColor = gl_Color;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

static const char norm_env_fragment[] =
    "varying vec3 normal;\n"
    "varying vec3 viewer;\n" NMAP_FUNCTION SKY_FUNCTION
    "void main() {\n"
    "    vec3 n = map_normal(normalize(normal));\n"
    "    gl_FragColor = sky(reflect(viewer, n)) * gl_Color;\n"
    "}\n";

// clang-format on

struct ShaderSource {
    // Used only in log messages.
    const char *name;
    const char *vertex;
    const char *fragment;
};

// Indexed by ShaderSlot, so the order must match the enum. Slot 0 has no sources and is never
// built. Slots 3 and 5 share a vertex source and differ only in the fragment stage.
static const ShaderSource shader_sources[SHADER_SLOT_COUNT] = {
    {nullptr, nullptr, nullptr},
    {"lit", lit_vertex, lit_fragment},
    {"env", env_vertex, env_fragment},
    {"norm_lit", norm_lit_vertex, norm_lit_fragment},
    {"norm_env", norm_env_vertex, norm_env_fragment},
    {"norm_spec_lit", norm_lit_vertex, norm_spec_lit_fragment},
};

static void log_info(uint32_t object, const char *what, const char *name);
static void set_sampler(ShaderSlot slot, const char *uniform, int unit);

// ---- public functions ----

void shader_begin_frame() {
    shader_switches = 0;
}

int shader_init() {
    // Returning here leaves the stored handles untouched and makes no OpenGL call.
    if (!gl_has_fragment_shader || !gl_has_vertex_shader)
        return 0;
    for (int i = 0; i < SHADER_SLOT_COUNT; i++) {
        shader_state.programs[i] = 0;
        shader_state.vertex[i] = 0;
        shader_state.fragment[i] = 0;
    }
    shader_state.envmat_location[0] = -1;
    shader_state.envmat_location[1] = -1;
    // The out pointers lead straight into shader_state, so when a later slot fails,
    // shader_delete_all also finds the programs built before it.
    for (int i = 1; i < SHADER_SLOT_COUNT; i++) {
        const ShaderSource &src = shader_sources[i];
        if (!shader_build(&shader_state.programs[i], &shader_state.vertex[i],
                          &shader_state.fragment[i], src.vertex, src.fragment, src.name))
            return 0;
    }
    // Only units other than 0 are set: a sampler uniform starts at 0 after linking, which is
    // already right for "tex".
    set_sampler(SHADER_NORM_LIT, "nmap", 1);
    set_sampler(SHADER_NORM_ENV, "nmap", 1);
    set_sampler(SHADER_NORM_SPEC_LIT, "nmap", 1);
    set_sampler(SHADER_NORM_SPEC_LIT, "smap", 2);
    // set_sampler leaves its slot bound, so the fixed pipeline is restored before returning.
    shader_use(SHADER_FIXED);
    return 1;
}

void shader_use(ShaderSlot slot) {
    if (slot < 0 || slot >= SHADER_SLOT_COUNT || slot == shader_current)
        return;
    // Slot 0 holds handle 0, which OpenGL takes as the fixed-function pipeline, so it needs no
    // special case.
    glext_fn.UseProgramObjectARB(shader_state.programs[slot]);
    shader_current = slot;
    shader_switches++;
}

void shader_set_envmat(const float m[9]) {
    static const ShaderSlot slots[SHADER_ENVMAT_SLOTS] = {SHADER_ENV, SHADER_NORM_ENV};
    for (int i = 0; i < SHADER_ENVMAT_SLOTS; i++) {
        // glUniform calls act on the program in use, so each slot has to be bound before its
        // matrix is loaded. Called with slot 0 current, this adds three to shader_switches: to
        // slot 2, to slot 4 and back to 0.
        shader_use(slots[i]);
        GLint &loc = shader_state.envmat_location[i];
        if (loc == -1)
            loc = glext_fn.GetUniformLocationARB(shader_state.programs[slots[i]], "envmat");
        // GL reads the rows of m as columns: the uniform holds the transpose.
        if (loc != -1)
            glext_fn.UniformMatrix3fvARB(loc, 1, GL_FALSE, m);
    }
    shader_use(SHADER_FIXED);
}

int shader_build(uint32_t *program, uint32_t *vertex_object, uint32_t *fragment_object,
                 const char *vertex_source, const char *fragment_source, const char *name) {
    // One status carries through the three stages: a failed vertex compile skips the fragment
    // compile and the link, and a failed fragment compile skips the link.
    GLint status = 0;
    *vertex_object = glext_fn.CreateShaderObjectARB(GL_VERTEX_SHADER_ARB);
    *fragment_object = glext_fn.CreateShaderObjectARB(GL_FRAGMENT_SHADER_ARB);
    // The null length array tells OpenGL that the source is NUL-terminated.
    glext_fn.ShaderSourceARB(*vertex_object, 1, &vertex_source, nullptr);
    glext_fn.ShaderSourceARB(*fragment_object, 1, &fragment_source, nullptr);
    glext_fn.CompileShaderARB(*vertex_object);
    // Logged before the status is checked, so warnings from a successful compile are reported too.
    log_info(*vertex_object, "vertex shader status", name);
    glext_fn.GetObjectParameterivARB(*vertex_object, GL_OBJECT_COMPILE_STATUS_ARB, &status);
    if (status) {
        glext_fn.CompileShaderARB(*fragment_object);
        log_info(*fragment_object, "fragment shader status", name);
        glext_fn.GetObjectParameterivARB(*fragment_object, GL_OBJECT_COMPILE_STATUS_ARB, &status);
    }
    if (status) {
        *program = glext_fn.CreateProgramObjectARB();
        glext_fn.AttachObjectARB(*program, *vertex_object);
        glext_fn.AttachObjectARB(*program, *fragment_object);
        glext_fn.LinkProgramARB(*program);
        log_info(*program, "link status", name);
        glext_fn.GetObjectParameterivARB(*program, GL_OBJECT_LINK_STATUS_ARB, &status);
    }
    if (status)
        return 1;
    // Clears the slots through shader_state, not through the out pointers; handles stored
    // elsewhere would not be reached.
    shader_delete_all();
    return 0;
}

void shader_delete_all() {
    for (int i = 0; i < SHADER_SLOT_COUNT; i++) {
        uint32_t &prog = shader_state.programs[i];
        uint32_t &vert = shader_state.vertex[i];
        uint32_t &frag = shader_state.fragment[i];
        // Detaching comes first because OpenGL only marks a shader object for deletion while it is
        // attached to a program.
        if (prog && vert)
            glext_fn.DetachObjectARB(prog, vert);
        if (prog && frag)
            glext_fn.DetachObjectARB(prog, frag);
        if (vert)
            glext_fn.DeleteObjectARB(vert);
        if (frag)
            glext_fn.DeleteObjectARB(frag);
        if (prog)
            glext_fn.DeleteObjectARB(prog);
        // Zeroed handles make a second call harmless.
        prog = vert = frag = 0;
    }
    // Locations belong to a linked program, so they must be looked up again after a rebuild.
    shader_state.envmat_location[0] = -1;
    shader_state.envmat_location[1] = -1;
    // A program deleted while in use lives on until another is bound; binding 0 releases it. This
    // switch is not counted in shader_switches.
    if (shader_current != SHADER_FIXED) {
        glext_fn.UseProgramObjectARB(0);
        shader_current = SHADER_FIXED;
    }
}

uint32_t shader_program_of(int slot) {
    // The result is also 0 for a valid slot that has no program built.
    if (slot < 1 || slot >= SHADER_SLOT_COUNT)
        return 0;
    return shader_state.programs[slot];
}

// ---- internal functions ----

static void log_info(uint32_t object, const char *what, const char *name) {
    GLint length = 0;
    glext_fn.GetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    if (length < 1)
        return;
    // One extra zeroed byte keeps the text terminated whatever length is reported.
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    glext_fn.GetInfoLogARB(object, length, nullptr, text.data());
    kobl_log("%s for %s:\n%s\n", what, name, text.data());
}

// Leaves slot bound. A uniform the linker dropped as unused has location -1 and is skipped without
// counting as a failure.
static void set_sampler(ShaderSlot slot, const char *uniform, int unit) {
    shader_use(slot);
    GLint loc = glext_fn.GetUniformLocationARB(shader_state.programs[slot], uniform);
    if (loc != -1)
        glext_fn.Uniform1iARB(loc, unit);
}
