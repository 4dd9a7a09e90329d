// OpenGL extension loader: learns what the driver offers once the context
// exists, keeps the driver's strings and the extension flags for the whole run
// and fetches the core and optional entry points through the lookup its caller
// gives. Every caller tests the flag (or gl_texture_units > 1) before using an
// optional entry point.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

// Entry points of the optional extensions, fetched by glext_init. The complete
// sets of the four extensions are kept; a name the driver lacks is NULL.
// Each list item is X(type, name): the member is `name`, the GL name "gl" name.
#define GLEXT_MULTITEXTURE_PROCS(X)                                                                \
    X(PFNGLACTIVETEXTUREARBPROC, ActiveTextureARB)                                                 \
    X(PFNGLCLIENTACTIVETEXTUREARBPROC, ClientActiveTextureARB)                                     \
    X(PFNGLMULTITEXCOORD1DARBPROC, MultiTexCoord1dARB)                                             \
    X(PFNGLMULTITEXCOORD1DVARBPROC, MultiTexCoord1dvARB)                                           \
    X(PFNGLMULTITEXCOORD1FARBPROC, MultiTexCoord1fARB)                                             \
    X(PFNGLMULTITEXCOORD1FVARBPROC, MultiTexCoord1fvARB)                                           \
    X(PFNGLMULTITEXCOORD1IARBPROC, MultiTexCoord1iARB)                                             \
    X(PFNGLMULTITEXCOORD1IVARBPROC, MultiTexCoord1ivARB)                                           \
    X(PFNGLMULTITEXCOORD1SARBPROC, MultiTexCoord1sARB)                                             \
    X(PFNGLMULTITEXCOORD1SVARBPROC, MultiTexCoord1svARB)                                           \
    X(PFNGLMULTITEXCOORD2DARBPROC, MultiTexCoord2dARB)                                             \
    X(PFNGLMULTITEXCOORD2DVARBPROC, MultiTexCoord2dvARB)                                           \
    X(PFNGLMULTITEXCOORD2FARBPROC, MultiTexCoord2fARB)                                             \
    X(PFNGLMULTITEXCOORD2FVARBPROC, MultiTexCoord2fvARB)                                           \
    X(PFNGLMULTITEXCOORD2IARBPROC, MultiTexCoord2iARB)                                             \
    X(PFNGLMULTITEXCOORD2IVARBPROC, MultiTexCoord2ivARB)                                           \
    X(PFNGLMULTITEXCOORD2SARBPROC, MultiTexCoord2sARB)                                             \
    X(PFNGLMULTITEXCOORD2SVARBPROC, MultiTexCoord2svARB)                                           \
    X(PFNGLMULTITEXCOORD3DARBPROC, MultiTexCoord3dARB)                                             \
    X(PFNGLMULTITEXCOORD3DVARBPROC, MultiTexCoord3dvARB)                                           \
    X(PFNGLMULTITEXCOORD3FARBPROC, MultiTexCoord3fARB)                                             \
    X(PFNGLMULTITEXCOORD3FVARBPROC, MultiTexCoord3fvARB)                                           \
    X(PFNGLMULTITEXCOORD3IARBPROC, MultiTexCoord3iARB)                                             \
    X(PFNGLMULTITEXCOORD3IVARBPROC, MultiTexCoord3ivARB)                                           \
    X(PFNGLMULTITEXCOORD3SARBPROC, MultiTexCoord3sARB)                                             \
    X(PFNGLMULTITEXCOORD3SVARBPROC, MultiTexCoord3svARB)                                           \
    X(PFNGLMULTITEXCOORD4DARBPROC, MultiTexCoord4dARB)                                             \
    X(PFNGLMULTITEXCOORD4DVARBPROC, MultiTexCoord4dvARB)                                           \
    X(PFNGLMULTITEXCOORD4FARBPROC, MultiTexCoord4fARB)                                             \
    X(PFNGLMULTITEXCOORD4FVARBPROC, MultiTexCoord4fvARB)                                           \
    X(PFNGLMULTITEXCOORD4IARBPROC, MultiTexCoord4iARB)                                             \
    X(PFNGLMULTITEXCOORD4IVARBPROC, MultiTexCoord4ivARB)                                           \
    X(PFNGLMULTITEXCOORD4SARBPROC, MultiTexCoord4sARB)                                             \
    X(PFNGLMULTITEXCOORD4SVARBPROC, MultiTexCoord4svARB)

// Guarded by gl_has_fbo. That includes GenerateMipmapEXT, which belongs to this extension;
// gl_has_generate_mipmap speaks of a different one and says nothing about this pointer. glext_init
// looks all of these up whatever the flag says.
#define GLEXT_FBO_PROCS(X)                                                                         \
    X(PFNGLISRENDERBUFFEREXTPROC, IsRenderbufferEXT)                                               \
    X(PFNGLBINDRENDERBUFFEREXTPROC, BindRenderbufferEXT)                                           \
    X(PFNGLDELETERENDERBUFFERSEXTPROC, DeleteRenderbuffersEXT)                                     \
    X(PFNGLGENRENDERBUFFERSEXTPROC, GenRenderbuffersEXT)                                           \
    X(PFNGLRENDERBUFFERSTORAGEEXTPROC, RenderbufferStorageEXT)                                     \
    X(PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC, GetRenderbufferParameterivEXT)                       \
    X(PFNGLISFRAMEBUFFEREXTPROC, IsFramebufferEXT)                                                 \
    X(PFNGLBINDFRAMEBUFFEREXTPROC, BindFramebufferEXT)                                             \
    X(PFNGLDELETEFRAMEBUFFERSEXTPROC, DeleteFramebuffersEXT)                                       \
    X(PFNGLGENFRAMEBUFFERSEXTPROC, GenFramebuffersEXT)                                             \
    X(PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC, CheckFramebufferStatusEXT)                               \
    X(PFNGLFRAMEBUFFERTEXTURE1DEXTPROC, FramebufferTexture1DEXT)                                   \
    X(PFNGLFRAMEBUFFERTEXTURE2DEXTPROC, FramebufferTexture2DEXT)                                   \
    X(PFNGLFRAMEBUFFERTEXTURE3DEXTPROC, FramebufferTexture3DEXT)                                   \
    X(PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC, FramebufferRenderbufferEXT)                             \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC, GetFramebufferAttachmentParameterivEXT)     \
    X(PFNGLGENERATEMIPMAPEXTPROC, GenerateMipmapEXT)

// These calls serve vertex and fragment shaders alike, and there is no flag for shader objects on
// their own; the shader flags stand in for it. The type in an item must belong to its name,
// because glext_init casts the looked-up address to it and the compiler cannot notice a mismatch.
#define GLEXT_SHADER_OBJECT_PROCS(X)                                                               \
    X(PFNGLDELETEOBJECTARBPROC, DeleteObjectARB)                                                   \
    X(PFNGLGETHANDLEARBPROC, GetHandleARB)                                                         \
    X(PFNGLDETACHOBJECTARBPROC, DetachObjectARB)                                                   \
    X(PFNGLCREATESHADEROBJECTARBPROC, CreateShaderObjectARB)                                       \
    X(PFNGLSHADERSOURCEARBPROC, ShaderSourceARB)                                                   \
    X(PFNGLCOMPILESHADERARBPROC, CompileShaderARB)                                                 \
    X(PFNGLCREATEPROGRAMOBJECTARBPROC, CreateProgramObjectARB)                                     \
    X(PFNGLATTACHOBJECTARBPROC, AttachObjectARB)                                                   \
    X(PFNGLLINKPROGRAMARBPROC, LinkProgramARB)                                                     \
    X(PFNGLUSEPROGRAMOBJECTARBPROC, UseProgramObjectARB)                                           \
    X(PFNGLVALIDATEPROGRAMARBPROC, ValidateProgramARB)                                             \
    X(PFNGLUNIFORM1FARBPROC, Uniform1fARB)                                                         \
    X(PFNGLUNIFORM2FARBPROC, Uniform2fARB)                                                         \
    X(PFNGLUNIFORM3FARBPROC, Uniform3fARB)                                                         \
    X(PFNGLUNIFORM4FARBPROC, Uniform4fARB)                                                         \
    X(PFNGLUNIFORM1IARBPROC, Uniform1iARB)                                                         \
    X(PFNGLUNIFORM2IARBPROC, Uniform2iARB)                                                         \
    X(PFNGLUNIFORM3IARBPROC, Uniform3iARB)                                                         \
    X(PFNGLUNIFORM4IARBPROC, Uniform4iARB)                                                         \
    X(PFNGLUNIFORM1FVARBPROC, Uniform1fvARB)                                                       \
    X(PFNGLUNIFORM2FVARBPROC, Uniform2fvARB)                                                       \
    X(PFNGLUNIFORM3FVARBPROC, Uniform3fvARB)                                                       \
    X(PFNGLUNIFORM4FVARBPROC, Uniform4fvARB)                                                       \
    X(PFNGLUNIFORM1IVARBPROC, Uniform1ivARB)                                                       \
    X(PFNGLUNIFORM2IVARBPROC, Uniform2ivARB)                                                       \
    X(PFNGLUNIFORM3IVARBPROC, Uniform3ivARB)                                                       \
    X(PFNGLUNIFORM4IVARBPROC, Uniform4ivARB)                                                       \
    X(PFNGLUNIFORMMATRIX2FVARBPROC, UniformMatrix2fvARB)                                           \
    X(PFNGLUNIFORMMATRIX3FVARBPROC, UniformMatrix3fvARB)                                           \
    X(PFNGLUNIFORMMATRIX4FVARBPROC, UniformMatrix4fvARB)                                           \
    X(PFNGLGETOBJECTPARAMETERFVARBPROC, GetObjectParameterfvARB)                                   \
    X(PFNGLGETOBJECTPARAMETERIVARBPROC, GetObjectParameterivARB)                                   \
    X(PFNGLGETINFOLOGARBPROC, GetInfoLogARB)                                                       \
    X(PFNGLGETATTACHEDOBJECTSARBPROC, GetAttachedObjectsARB)                                       \
    X(PFNGLGETUNIFORMLOCATIONARBPROC, GetUniformLocationARB)                                       \
    X(PFNGLGETACTIVEUNIFORMARBPROC, GetActiveUniformARB)                                           \
    X(PFNGLGETUNIFORMFVARBPROC, GetUniformfvARB)                                                   \
    X(PFNGLGETUNIFORMIVARBPROC, GetUniformivARB)                                                   \
    X(PFNGLGETSHADERSOURCEARBPROC, GetShaderSourceARB)

// Guarded by gl_has_vertex_shader. That flag can stay 1 after shaders were switched off with
// glext_disable_shaders(0), so code that draws with shaders has to test gl_has_fragment_shader as
// well.
#define GLEXT_VERTEX_SHADER_PROCS(X)                                                               \
    X(PFNGLVERTEXATTRIB1DARBPROC, VertexAttrib1dARB)                                               \
    X(PFNGLVERTEXATTRIB1DVARBPROC, VertexAttrib1dvARB)                                             \
    X(PFNGLVERTEXATTRIB1FARBPROC, VertexAttrib1fARB)                                               \
    X(PFNGLVERTEXATTRIB1FVARBPROC, VertexAttrib1fvARB)                                             \
    X(PFNGLVERTEXATTRIB1SARBPROC, VertexAttrib1sARB)                                               \
    X(PFNGLVERTEXATTRIB1SVARBPROC, VertexAttrib1svARB)                                             \
    X(PFNGLVERTEXATTRIB2DARBPROC, VertexAttrib2dARB)                                               \
    X(PFNGLVERTEXATTRIB2DVARBPROC, VertexAttrib2dvARB)                                             \
    X(PFNGLVERTEXATTRIB2FARBPROC, VertexAttrib2fARB)                                               \
    X(PFNGLVERTEXATTRIB2FVARBPROC, VertexAttrib2fvARB)                                             \
    X(PFNGLVERTEXATTRIB2SARBPROC, VertexAttrib2sARB)                                               \
    X(PFNGLVERTEXATTRIB2SVARBPROC, VertexAttrib2svARB)                                             \
    X(PFNGLVERTEXATTRIB3DARBPROC, VertexAttrib3dARB)                                               \
    X(PFNGLVERTEXATTRIB3DVARBPROC, VertexAttrib3dvARB)                                             \
    X(PFNGLVERTEXATTRIB3FARBPROC, VertexAttrib3fARB)                                               \
    X(PFNGLVERTEXATTRIB3FVARBPROC, VertexAttrib3fvARB)                                             \
    X(PFNGLVERTEXATTRIB3SARBPROC, VertexAttrib3sARB)                                               \
    X(PFNGLVERTEXATTRIB3SVARBPROC, VertexAttrib3svARB)                                             \
    X(PFNGLVERTEXATTRIB4NBVARBPROC, VertexAttrib4NbvARB)                                           \
    X(PFNGLVERTEXATTRIB4NIVARBPROC, VertexAttrib4NivARB)                                           \
    X(PFNGLVERTEXATTRIB4NSVARBPROC, VertexAttrib4NsvARB)                                           \
    X(PFNGLVERTEXATTRIB4NUBARBPROC, VertexAttrib4NubARB)                                           \
    X(PFNGLVERTEXATTRIB4NUBVARBPROC, VertexAttrib4NubvARB)                                         \
    X(PFNGLVERTEXATTRIB4NUIVARBPROC, VertexAttrib4NuivARB)                                         \
    X(PFNGLVERTEXATTRIB4NUSVARBPROC, VertexAttrib4NusvARB)                                         \
    X(PFNGLVERTEXATTRIB4BVARBPROC, VertexAttrib4bvARB)                                             \
    X(PFNGLVERTEXATTRIB4DARBPROC, VertexAttrib4dARB)                                               \
    X(PFNGLVERTEXATTRIB4DVARBPROC, VertexAttrib4dvARB)                                             \
    X(PFNGLVERTEXATTRIB4FARBPROC, VertexAttrib4fARB)                                               \
    X(PFNGLVERTEXATTRIB4FVARBPROC, VertexAttrib4fvARB)                                             \
    X(PFNGLVERTEXATTRIB4IVARBPROC, VertexAttrib4ivARB)                                             \
    X(PFNGLVERTEXATTRIB4SARBPROC, VertexAttrib4sARB)                                               \
    X(PFNGLVERTEXATTRIB4SVARBPROC, VertexAttrib4svARB)                                             \
    X(PFNGLVERTEXATTRIB4UBVARBPROC, VertexAttrib4ubvARB)                                           \
    X(PFNGLVERTEXATTRIB4UIVARBPROC, VertexAttrib4uivARB)                                           \
    X(PFNGLVERTEXATTRIB4USVARBPROC, VertexAttrib4usvARB)                                           \
    X(PFNGLVERTEXATTRIBPOINTERARBPROC, VertexAttribPointerARB)                                     \
    X(PFNGLENABLEVERTEXATTRIBARRAYARBPROC, EnableVertexAttribArrayARB)                             \
    X(PFNGLDISABLEVERTEXATTRIBARRAYARBPROC, DisableVertexAttribArrayARB)                           \
    X(PFNGLBINDATTRIBLOCATIONARBPROC, BindAttribLocationARB)                                       \
    X(PFNGLGETACTIVEATTRIBARBPROC, GetActiveAttribARB)                                             \
    X(PFNGLGETATTRIBLOCATIONARBPROC, GetAttribLocationARB)                                         \
    X(PFNGLGETVERTEXATTRIBDVARBPROC, GetVertexAttribdvARB)                                         \
    X(PFNGLGETVERTEXATTRIBFVARBPROC, GetVertexAttribfvARB)                                         \
    X(PFNGLGETVERTEXATTRIBIVARBPROC, GetVertexAttribivARB)                                         \
    X(PFNGLGETVERTEXATTRIBPOINTERVARBPROC, GetVertexAttribPointervARB)

// The OpenGL 1.x entry points the drawing code calls. glext_init fetches them
// like the extensions, so that no library links the OpenGL library itself and
// the headless tools run without one. Until then (and for a name the platform
// cannot give) each is a stub that does nothing and returns 0, as a driver
// does without a current context. A drawing call missing here fails to link.
#define GLEXT_CORE_PROCS(X)                                                                        \
    X(AlphaFunc)                                                                                   \
    X(Begin)                                                                                       \
    X(BindTexture)                                                                                 \
    X(BlendFunc)                                                                                   \
    X(CallList)                                                                                    \
    X(Clear)                                                                                       \
    X(ClearColor)                                                                                  \
    X(Color3f)                                                                                     \
    X(Color3fv)                                                                                    \
    X(Color4f)                                                                                     \
    X(Color4ub)                                                                                    \
    X(CopyTexSubImage2D)                                                                           \
    X(CullFace)                                                                                    \
    X(DeleteLists)                                                                                 \
    X(DeleteTextures)                                                                              \
    X(DepthFunc)                                                                                   \
    X(DepthMask)                                                                                   \
    X(Disable)                                                                                     \
    X(DisableClientState)                                                                          \
    X(DrawArrays)                                                                                  \
    X(DrawElements)                                                                                \
    X(Enable)                                                                                      \
    X(EnableClientState)                                                                           \
    X(End)                                                                                         \
    X(EndList)                                                                                     \
    X(Finish)                                                                                      \
    X(Fogf)                                                                                        \
    X(Fogfv)                                                                                       \
    X(Fogi)                                                                                        \
    X(Frustum)                                                                                     \
    X(GenLists)                                                                                    \
    X(GenTextures)                                                                                 \
    X(GetError)                                                                                    \
    X(GetFloatv)                                                                                   \
    X(GetIntegerv)                                                                                 \
    X(GetLightfv)                                                                                  \
    X(GetString)                                                                                   \
    X(LightModelfv)                                                                                \
    X(LightModeli)                                                                                 \
    X(Lightfv)                                                                                     \
    X(LoadIdentity)                                                                                \
    X(Materialf)                                                                                   \
    X(Materialfv)                                                                                  \
    X(MatrixMode)                                                                                  \
    X(MultMatrixf)                                                                                 \
    X(NewList)                                                                                     \
    X(Normal3fv)                                                                                   \
    X(NormalPointer)                                                                               \
    X(Ortho)                                                                                       \
    X(PixelStorei)                                                                                 \
    X(PopAttrib)                                                                                   \
    X(PopClientAttrib)                                                                             \
    X(PopMatrix)                                                                                   \
    X(PushAttrib)                                                                                  \
    X(PushClientAttrib)                                                                            \
    X(PushMatrix)                                                                                  \
    X(ReadPixels)                                                                                  \
    X(Rotatef)                                                                                     \
    X(Scalef)                                                                                      \
    X(ShadeModel)                                                                                  \
    X(TexCoord2f)                                                                                  \
    X(TexCoord2fv)                                                                                 \
    X(TexCoordPointer)                                                                             \
    X(TexEnvi)                                                                                     \
    X(TexImage2D)                                                                                  \
    X(TexParameterfv)                                                                              \
    X(TexParameteri)                                                                               \
    X(TexSubImage2D)                                                                               \
    X(Translatef)                                                                                  \
    X(Vertex2f)                                                                                    \
    X(Vertex2i)                                                                                    \
    X(Vertex3f)                                                                                    \
    X(Vertex3fv)                                                                                   \
    X(VertexPointer)                                                                               \
    X(Viewport)

// Turns a list item into a struct member: X(PFNGLBINDFRAMEBUFFEREXTPROC, BindFramebufferEXT)
// becomes "PFNGLBINDFRAMEBUFFEREXTPROC BindFramebufferEXT;". A new item in one of the lists
// therefore gets its member here and its lookup in glext_init without further edits.
#define GLEXT_PROC_MEMBER(type, name) type name;
// Takes the pointer type from the declaration in <GL/gl.h>: Begin becomes a member with the type
// of &::glBegin. decltype does not evaluate its operand, so this creates no link-time reference to
// the OpenGL library. It must be expanded before the gl names are redefined below, since the
// pasted glBegin would then be replaced by glext_gl.Begin.
#define GLEXT_CORE_MEMBER(name) decltype(&::gl##name) name;

// The fetched entry points: call as glext_fn.ActiveTextureARB(GL_TEXTURE1_ARB).
struct GlextProcs {
    // All members are null until glext_init runs, and there are no stubs behind them, so a call
    // through an unfetched one crashes. Test the extension flag and not the pointer: some platform
    // lookups return an address even for a function the driver does not support.
    GLEXT_MULTITEXTURE_PROCS(GLEXT_PROC_MEMBER)
    GLEXT_FBO_PROCS(GLEXT_PROC_MEMBER)
    GLEXT_SHADER_OBJECT_PROCS(GLEXT_PROC_MEMBER)
    GLEXT_VERTEX_SHADER_PROCS(GLEXT_PROC_MEMBER)
};

// The core entry points; the gl names below call through it.
struct GlextCore {
    // The members come in the order of the list, and glext.cpp fills the stubs in by position from
    // the same list. One list driving both is what keeps each stub on the member with its
    // signature; a member added by hand would shift the rest.
    GLEXT_CORE_PROCS(GLEXT_CORE_MEMBER)
};

// Driver strings; "NULL" when the driver returns none (and before glext_init).
// They stay valid for the whole run. Written only by glext_init.
extern const char *gl_vendor;
// Points into a copy owned by the loader, so users neither free it nor write to it.
extern const char *gl_renderer;
// This is text and not a number, and it may be the word "NULL", so code that wants to compare
// versions has to parse it and cope with a string that holds no digits.
extern const char *gl_version;
// Search it with glext_has and not with a plain substring search: "GL_EXT_texture" also occurs at
// the start of "GL_EXT_texture3D", and glext_has rejects that hit because the next character is
// "3" and not a blank or the end.
extern const char *gl_extensions;

// Extension flags, 1 = present; written only by the loader (glext_init,
// glext_set_flags and the two switches below). The front end's start-up
// turns mipmap generation off when ground mipmaps are off, and shaders off
// when the setting is off or they fail to build; every drawing module treats
// gl_has_fragment_shader as the switch for shader use.
extern int32_t gl_has_generate_mipmap; // "GL_SGIS_generate_mipmap"
// Comes from the extension string alone; the pointers of GLEXT_FBO_PROCS are not checked against
// it.
extern int32_t gl_has_fbo;             // "GL_EXT_framebuffer_object"
// A 1 here does not promise a second unit. glext_set_flags leaves gl_texture_units at 1, and only
// glext_init asks the driver for the real count, so code that uses a second unit tests
// gl_texture_units > 1.
extern int32_t gl_has_multitexture;    // "GL_ARB_multitexture"
// glext_disable_shaders clears it whatever its argument. Each glext_init or glext_set_flags call
// sets it anew from the extension string, so a switch-off has to come after them or it is lost.
extern int32_t gl_has_fragment_shader; // "GL_ARB_fragment_shader"
// Cleared only by glext_disable_shaders with a non-zero argument. After a failed build, which
// passes 0, it still tells what the driver offers.
extern int32_t gl_has_vertex_shader;   // "GL_ARB_vertex_shader"
// GL_MAX_TEXTURE_UNITS_ARB with multitexture, else 1.
extern int32_t gl_texture_units;

// Written only by glext_init; glext_gl holds the stubs before it.
extern GlextProcs glext_fn;
// No member is ever null: the table starts with a stub in each, and glext_init overwrites a member
// only when the lookup returned an address. Callers therefore need no test before a core call.
extern GlextCore glext_gl;

// Every drawing file includes this header instead of <GL/gl.h>: the usual
// names then call the fetched entry points.
#define glAlphaFunc glext_gl.AlphaFunc
// The names from here on are object-like macros, so they replace the bare word wherever it stands,
// also where a function's address is taken: that yields the pointer held at that moment, which may
// still be the stub. Each name needs its item in GLEXT_CORE_PROCS, or its use does not compile.
#define glBegin glext_gl.Begin
// Binds on the active texture unit only. With multitexture in use, select the unit through
// glext_fn.ActiveTextureARB first, or the texture lands on whichever unit was selected last.
#define glBindTexture glext_gl.BindTexture
#define glBlendFunc glext_gl.BlendFunc
// A list number of 0, which the stub of glGenLists returns, names no list, and calling it draws
// nothing.
#define glCallList glext_gl.CallList
// Obeys the write masks: while glDepthMask is off, clearing the depth buffer has no effect, so
// turn the mask on again before the clear.
#define glClear glext_gl.Clear
#define glClearColor glext_gl.ClearColor
#define glColor3f glext_gl.Color3f
#define glColor3fv glext_gl.Color3fv
#define glColor4f glext_gl.Color4f
// Takes bytes from 0 to 255 where the float forms take 0 to 1, so 255 here equals 1.0f there.
#define glColor4ub glext_gl.Color4ub
// Copies from the framebuffer into a texture that must already have storage from glTexImage2D; it
// does not create one.
#define glCopyTexSubImage2D glext_gl.CopyTexSubImage2D
#define glCullFace glext_gl.CullFace
// Takes a first number and a count, so a block obtained from a single glGenLists call can be
// released in one call with the same count.
#define glDeleteLists glext_gl.DeleteLists
// The number 0 and unused names are silently ignored, so an array that was set to zero beforehand
// can be passed even if the textures were never created.
#define glDeleteTextures glext_gl.DeleteTextures
#define glDepthFunc glext_gl.DepthFunc
#define glDepthMask glext_gl.DepthMask
#define glDisable glext_gl.Disable
// Client state, so it is saved by glPushClientAttrib and not by glPushAttrib. For the texture
// coordinate array it acts on the unit chosen with ClientActiveTextureARB.
#define glDisableClientState glext_gl.DisableClientState
// Reads the arrays set by the pointer calls. While a display list is being compiled the values are
// copied into the list at once, so the arrays may change afterwards.
#define glDrawArrays glext_gl.DrawArrays
// With client arrays, the index argument is an address in the caller's memory, and each index must
// lie within all enabled arrays; the driver does not check this.
#define glDrawElements glext_gl.DrawElements
#define glEnable glext_gl.Enable
#define glEnableClientState glext_gl.EnableClientState
// Closes the glBegin block. Few calls are legal in between: state changes such as glEnable or
// glBindTexture there raise an error and are ignored.
#define glEnd glext_gl.End
// Ends the list opened by glNewList. Lists do not nest, so this must be reached before another one
// is started.
#define glEndList glext_gl.EndList
// Blocks until the driver has carried out all earlier commands, which makes it costly inside a
// frame.
#define glFinish glext_gl.Finish
#define glFogf glext_gl.Fogf
#define glFogfv glext_gl.Fogfv
#define glFogi glext_gl.Fogi
// Multiplies the current matrix instead of replacing it, so load the identity first. Both the near
// and the far distance must be positive.
#define glFrustum glext_gl.Frustum
// Returns the first of a run of consecutive list numbers, or 0 on failure. The stub returns 0 too,
// so a test for 0 covers both cases.
#define glGenLists glext_gl.GenLists
// The stub writes nothing, so without a context the caller's array keeps its former content. Set
// it to zero beforehand if the names are tested or deleted later.
#define glGenTextures glext_gl.GenTextures
// Reports one recorded error per call, so code that wants a clean start calls it until it returns
// 0. The stub returns 0, GL_NO_ERROR, so such a loop also ends without a context.
#define glGetError glext_gl.GetError
#define glGetFloatv glext_gl.GetFloatv
// The stub leaves the output as it was, and so does a driver that rejects the name. Give the
// variable a sensible value first, as glext_init does with units = 1.
#define glGetIntegerv glext_gl.GetIntegerv
#define glGetLightfv glext_gl.GetLightfv
// Null without a context, from the stub as well; glext.cpp replaces it with the word "NULL". Code
// that calls this directly has to handle the null itself.
#define glGetString glext_gl.GetString
#define glLightModelfv glext_gl.LightModelfv
#define glLightModeli glext_gl.LightModeli
#define glLightfv glext_gl.Lightfv
// Resets only the matrix chosen by the last glMatrixMode.
#define glLoadIdentity glext_gl.LoadIdentity
#define glMaterialf glext_gl.Materialf
#define glMaterialfv glext_gl.Materialfv
// The choice stays in force for all later matrix calls, so code that switches to the projection or
// texture matrix should switch back before others load or push theirs.
#define glMatrixMode glext_gl.MatrixMode
// Expects 16 floats in column order, with the translation in elements 12, 13 and 14. It is applied
// to vertices before the transformations already in the current matrix.
#define glMultMatrixf glext_gl.MultMatrixf
// Until glEndList, most calls are recorded and not run, unless the mode asks for both. Calls that
// return values or set client state are still carried out at once.
#define glNewList glext_gl.NewList
#define glNormal3fv glext_gl.Normal3fv
// Takes no component count, since a normal always has three. Like the other pointer calls it
// stores the address, so the array must live until the draw call has read it.
#define glNormalPointer glext_gl.NormalPointer
#define glOrtho glext_gl.Ortho
// Lasting client state that also governs later transfers. The default row alignment is 4, so a
// 3-byte image 5 pixels wide is read as rows of 16 bytes, not 15, unless the alignment is set to
// 1.
#define glPixelStorei glext_gl.PixelStorei
// Restores what the matching glPushAttrib saved. Pushes and pops must balance on every path, early
// returns included, as the stack is small.
#define glPopAttrib glext_gl.PopAttrib
// Belongs to glPushClientAttrib alone; the server and client stacks are separate and cannot
// restore each other's state.
#define glPopClientAttrib glext_gl.PopClientAttrib
#define glPopMatrix glext_gl.PopMatrix
#define glPushAttrib glext_gl.PushAttrib
#define glPushClientAttrib glext_gl.PushClientAttrib
// Each matrix mode has its own stack. Pop in the same mode as the push; the projection and texture
// stacks may hold as few as two entries.
#define glPushMatrix glext_gl.PushMatrix
// The buffer must hold rows padded to the pack alignment set by glPixelStorei, and the first row
// is the bottom one. The stub leaves the buffer untouched.
#define glReadPixels glext_gl.ReadPixels
// The angle is in degrees, not radians.
#define glRotatef glext_gl.Rotatef
// Scales normals as well, so lit models need normalization enabled or their brightness changes.
#define glScalef glext_gl.Scalef
#define glShadeModel glext_gl.ShadeModel
#define glTexCoord2f glext_gl.TexCoord2f
#define glTexCoord2fv glext_gl.TexCoord2fv
// Stores the address for the unit chosen by ClientActiveTextureARB, which is a separate choice
// from ActiveTextureARB.
#define glTexCoordPointer glext_gl.TexCoordPointer
#define glTexEnvi glext_gl.TexEnvi
// Allocates storage and replaces the level's former image; a null pixel pointer gives storage with
// undefined content. For updates of the same size glTexSubImage2D avoids the new allocation.
#define glTexImage2D glext_gl.TexImage2D
#define glTexParameterfv glext_gl.TexParameterfv
// Acts on the texture now bound, so bind first. Test gl_has_generate_mipmap before setting
// GL_GENERATE_MIPMAP_SGIS, and set it before uploading level 0, because the upload is what
// triggers the generation.
#define glTexParameteri glext_gl.TexParameteri
#define glTexSubImage2D glext_gl.TexSubImage2D
// Combined calls act on vertices in reverse order: a translate followed by a rotate turns the
// object about its own origin and then moves it.
#define glTranslatef glext_gl.Translatef
#define glVertex2f glext_gl.Vertex2f
#define glVertex2i glext_gl.Vertex2i
// Emits a vertex with the color, normal and texture coordinate current at that moment, so those
// calls come before it.
#define glVertex3f glext_gl.Vertex3f
#define glVertex3fv glext_gl.Vertex3fv
#define glVertexPointer glext_gl.VertexPointer
// Measured in pixels from the lower left corner of the window, so a position counted from the top
// needs converting with the window height.
#define glViewport glext_gl.Viewport

// The platform's lookup of an entry point by name, NULL when it has none.
using GlextGetProc = void *(*)(const char *name);

// Needs a current context. Fetches every entry point through get_proc (given
// by the caller that made the context: the front end passes the platform's
// kobl_gl_get_proc), then stores the four strings, sets the flags and logs the
// texture unit count. A missing extension entry point is NULL; a missing core
// one keeps its stub (logged).
void glext_init(GlextGetProc get_proc);
// 1 once glext_init has run with a context; loaders that compile OpenGL
// objects (display lists) skip that step before it.
int glext_ready();
// 1 when name occurs in extensions as a whole blank-separated word; a name
// holding a blank, an empty name or a NULL string never matches.
int glext_has(const char *extensions, const char *name);
// Turns shader use off: gl_has_fragment_shader = 0, and with with_vertex
// also gl_has_vertex_shader (the shader setting is off; a failed build of
// the programs passes 0).
void glext_disable_shaders(int with_vertex);
// Turns the driver's mipmap generation off (the ground mipmap setting is off).
void glext_disable_generate_mipmap();
// Sets the five extension flags from an extension string (NULL = none) and
// gl_texture_units to 1; glext_init calls it, tests call it without a context.
void glext_set_flags(const char *extensions);
