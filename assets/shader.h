// Shader programs: builds the five GLSL programs that light models per pixel,
// add normal and specular maps and reflect the sky, and switches between them.
// Programs live until the process ends. Needs the extension flags and entry
// points of the extension loader and a current context (main thread only).
#pragma once

#include <cstdint>

// Program slots; slot 0 is OpenGL's fixed-function pipeline.
enum ShaderSlot : int32_t {
    SHADER_FIXED = 0,
    SHADER_LIT = 1,           // "lit": "tex" on unit 0
    SHADER_ENV = 2,           // "env": sky reflection, "tex" on unit 0
    SHADER_NORM_LIT = 3,      // "norm_lit": "tex" 0, "nmap" 1
    SHADER_NORM_ENV = 4,      // "norm_env": "tex" 0, "nmap" 1
    SHADER_NORM_SPEC_LIT = 5, // "norm_spec_lit": "tex" 0, "nmap" 1, "smap" 2
};
constexpr int SHADER_SLOT_COUNT = 6;
// Slots whose program has the "envmat" uniform (SHADER_ENV, SHADER_NORM_ENV).
constexpr int SHADER_ENVMAT_SLOTS = 2;

// Slot now in use (SHADER_FIXED at start). Written only by shader_use.
extern int32_t shader_current;
// Program switches made, counted by shader_use; the scene drawing sets it to
// 0 at the start of each frame (shader_begin_frame), the heads-up display
// shows it.
extern int32_t shader_switches;

// Starts a frame's count of program switches.
void shader_begin_frame();

// Builds slots 1 to 5 when both shader flags are set; 1 on success, 0 when the
// flags are off or any program fails (then every object is deleted and no
// program is usable; the caller turns shaders off with glext_disable_shaders).
int shader_init();
// Makes a slot current; values outside the slots are ignored and the slot in
// use is not switched again. Counts each switch in shader_switches.
void shader_use(ShaderSlot slot);
// Loads the transpose of the 3 x 3 matrix m (9 floats by rows) into "envmat"
// of slots 2 and 4; the fixed-function slot is current afterwards.
void shader_set_envmat(const float m[9]);
// Builds one program from a vertex and a fragment source; the handles are
// stored through the out pointers as soon as they exist. Logs each non-empty
// info log with the program name. 1 on success; 0 after deleting every
// object and program of all slots.
int shader_build(uint32_t *program, uint32_t *vertex_object, uint32_t *fragment_object,
                 const char *vertex_source, const char *fragment_source, const char *name);
// Detaches and deletes every object and program of all slots.
void shader_delete_all();
// Program handle of slot 1..5, else 0.
uint32_t shader_program_of(int slot);
