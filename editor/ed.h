// Track editor: the editor's state, its sixteen modes and panel widgets, the
// keys, the undo ring and the save; the height brushes and the working
// heights; gradients and the "edinfo" file. Exists only with "--editor";
// lives from ed_init at track load to ed_free at track unload.
#pragma once

#include <cstdint>

#include "assets/util.h"
#include "frontend/widget.h"

struct KoblWindow;
struct Terrain;

// ---- limits and fixed sizes ----
constexpr int ED_MODE_COUNT = 16;
constexpr int ED_WIDGET_COUNT = 37;
constexpr int ED_UNDO_LEVELS = 8;
constexpr int ED_STATUS_SIZE = 112;
constexpr int ED_EDINFO_LINE = 1000;  // line buffer of the "edinfo" reader
constexpr int ED_WIDGET_HELD = 65536; // left_state offset while a widget is held
constexpr int ED_BRUSH_PERIOD = 32;   // ticks between brush applications
constexpr int ED_SNAP_PERIOD = 16;    // ticks between Snap applications
constexpr int ED_SMOOTH_MAX_RADIUS = 1024;
constexpr float ED_NEW_GRADIENT_LENGTH = 50.0f;
constexpr float ED_COPY_OFFSET = 10.0f;
constexpr int ED_GRADIENT_CAPACITY = 16;
constexpr float ED_DECAL_WIDE_DELETE = 50.0f; // radius of key "X" in Decals, feet

enum EdMode : int32_t {
    ED_RAISE = 0,
    ED_LOWER = 1,
    ED_SMOOTH = 2,
    ED_SMUDGE = 3,
    ED_SNAP = 4,
    ED_LINEAR_PAINT = 5,
    ED_LINEAR_ADD = 6,
    ED_RADIAL_PAINT = 7,
    ED_RADIAL_ADD = 8,
    ED_PLACEMENT = 9,
    ED_GRADIENT_EDIT = 10,
    ED_TIMING_GATE = 11,
    ED_BILLBOARDS = 12,
    ED_STATUES = 13,
    ED_TILEMAP = 14,
    ED_DECALS = 15,
};

// Panel widget indices (the focus values).
enum EdWidget : int32_t {
    ED_W_SUBMODE = 16,
    ED_W_SAVE = 17,
    ED_W_ZOOM = 18,
    ED_W_STRENGTH = 19,
    ED_W_FOCUS = 20,
    ED_W_RADIUS = 21,
    ED_W_SPACING = 22,
    ED_W_HEIGHT = 23,
    ED_W_NEW_GRADIENT = 24,
    ED_W_COPY_GRADIENT = 25,
    ED_W_SEGMENT_TYPE = 26,
    ED_W_GRANULARITY = 27,
    ED_W_SET_FROM_TERRAIN = 28,
    ED_W_FLATTEN = 29,
    ED_W_SET_SWITCH = 30,
    ED_W_CLEAR_SWITCH = 31,
    ED_W_TILE = 32,
    ED_W_DECAL_SPACING = 33,
    ED_W_ORIENTATION = 34,
    ED_W_HIDE_DIFFERENT = 35,
    ED_W_DUMMY = 36,
};

enum EdSubMode : int32_t { ED_ASSIGN = 0, ED_RAISE_ONLY = 1, ED_LOWER_ONLY = 2 };
enum EdSegment : uint8_t { ED_SEG_LINE = 0, ED_SEG_CURVE = 1 };

struct ProfilePoint {
    float distance; // feet along the gradient from its start
    float height;   // feet
};

// A height profile laid along the line from (x0, z0) to (x1, z1).
struct Gradient {
    float x0, z0;
    float x1, z1;
    GrowArray profile;   // of ProfilePoint, by increasing distance
    GrowArray seg_types; // of uint8_t, one per point: ED_SEG_CURVE or a Line
};

struct UndoSnapshot {
    uint8_t *shading; // grid_size^2 * 3
    float *heights;   // grid_size^2
};

// The panel's widget records (settings of the editor, never saved).
struct EdPanel {
    WidgetButton modes[ED_MODE_COUNT];
    WidgetOption submode;
    WidgetButton save;
    WidgetSlider zoom, strength, focus, radius, spacing, height;
    WidgetButton new_gradient, copy_gradient;
    WidgetOption segment_type;
    WidgetSlider granularity;
    WidgetButton set_from_terrain, flatten, set_switch, clear_switch;
    WidgetSlider tile, decal_spacing;
    WidgetOption orientation, hide_different;
    WidgetButton dummy;
};

struct EditorState {
    int32_t focus;
    int32_t focus_mouse[2];
    char status_text[ED_STATUS_SIZE];
    KoblWindow *window;
    Terrain *terrain;
    float *working_heights;
    int32_t dirty;
    float view_centre[2];
    int32_t left_state;
    int32_t right_held;
    int32_t ticks_since_press;
    float prev_mouse[2];
    EdMode mode;
    int32_t selected_gate;
    int32_t drag_state;
    float smudge_point[2];
    GrowArray gradients; // of Gradient
    int32_t selected_point;
    int32_t selected_gradient;
    int32_t selected_billboard;
    int32_t last_billboard;
    int32_t selected_statue;
    int32_t selected_decal;
    UndoSnapshot undo[ED_UNDO_LEVELS];
    int32_t undo_next;
    int32_t undo_count;
    const char *status;
    // Input as the main loop last reported it.
    int32_t mouse[2];
    int32_t window_width, window_height;
    int32_t write_allowed; // 1 when the save may write the track folder
    int32_t active;        // between ed_init and ed_free
};

// The editor's state and panel (one instance; read by the screen and tests).
// Written only by the editor's files.
extern EditorState ed_state;
extern EdPanel ed_panel;

// ---- lifecycle and input ----

// Track loading, last step (only with "--editor"): fresh state, undo ring,
// working heights, the "edinfo" gradients. Allocation failure is fatal.
void ed_init(KoblWindow *window, Terrain *terrain);
// Track unloading, first step: frees everything ed_init made.
void ed_free();
// Mouse position and window size in pixels, set by the main loop each tick.
void ed_set_input(int32_t mouse_x, int32_t mouse_y, int32_t window_width, int32_t window_height);
// One input event in the editor view; 1 when consumed.
int ed_key(int32_t code, int pressed);
// Once per tick in the editor view.
void ed_update();
// Acts on the focused panel widget with a key code.
void ed_activate_widget(int32_t code);
// Draws the editor view (top-down terrain with the current mode's overlays,
// the panel at the left edge) and lays out the panel's rectangles (GL).
void ed_draw();
// Lays out the panel's rectangles for the current mode without drawing;
// widgets the mode does not show get hidden rectangles.
void ed_layout_panel();
// Draws the panel with the widget toolkit (into its draw log when one is
// recording), laying out the rectangles as it goes.
void ed_draw_panel();
// World size of one pin unit: max(1, 0.01 * extent / 2^Zoom).
float ed_pin_unit();
// A quad textured with a tile texture (modulated by white), GL.
void ed_draw_tile_quad(uint32_t texture, float x0, float y0, float x1, float y1);
void ed_commit();
void ed_undo();
// Key "p": writes the track as a POV-Ray scene include ("track.pov" in the
// home folder's copy of the track); the status says "Pov!" on success.
void ed_export_pov();
// Writes every track file; the status says "Saved!" only when all succeeded.
void ed_save();
// World position of screen pixel (sx, sy).
void ed_screen_to_world(float sx, float sy, float out[2]);

// ---- brushes and working heights ----

float ed_sample_level_grid(const Terrain *t, int32_t level, int32_t j, int32_t i);
float ed_sample_level_world(const Terrain *t, int32_t level, float x, float z);
// Brush weight at distance r for radii ri <= ro (0 at ro and beyond).
float ed_brush_weight(float r, float ri, float ro);
// Mean of the working heights over the Smooth disc of radius y around (j, i).
float ed_smooth_mean(const Terrain *t, int32_t j, int32_t i, int32_t y);
// One application of the current mode's brush at world c (modes 0-3, 5-8).
void ed_brush_step(float cx, float cz);
// One application of Snap at world c.
void ed_snap_step(float cx, float cz);

// ---- gradients ----

Gradient *ed_selected_gradient();
void ed_gradient_new();
void ed_gradient_flatten();
void ed_gradient_copy();
void ed_gradient_set_from_terrain();
float ed_gradient_tangent(int32_t i);
float ed_gradient_hermite(int32_t i, float t);
float ed_gradient_profile_at(float s);
float ed_gradient_linear_height(float x, float z);
float ed_gradient_radial_height(float x, float z);
void ed_gradient_edit_click(float cx, float cz);
void ed_gradient_edit_drag(float cx, float cz);
void ed_placement_press(float cx, float cz);
void ed_placement_drag(float cx, float cz);
void ed_placement_release();
// Appends a point (kept in order; a point not beyond the last is dropped).
int ed_gradient_append(Gradient *g, float distance, float height, uint8_t seg);
// Writes "edinfo"; 1 or 0 with "Can't open 'edinfo'".
int ed_write_edinfo();
// Reads gradients from an open stream (NULL = no file).
void ed_read_edinfo(struct Stream *s);
// Frees every gradient and empties the list.
void ed_gradients_free();

// ---- objects and surface (timing gates, billboards, statues, tiles, decals) ----

// Pick scale m = max(1, 0.01 * extent / 2^Zoom) and pick radius m / 2.
float ed_pick_scale();
float ed_pick_radius();
void ed_gate_press(float cx, float cz);
void ed_gate_drag(float cx, float cz);
void ed_gate_set_switch();
// Refused with a status text when a lap part would keep no switch point.
void ed_gate_clear_switch();
// Gate-sequence entries equal to gate (plain) and to gate + 100000 (flagged).
void ed_gate_switch_counts(int32_t gate, int32_t *plain, int32_t *flagged);
// "Switch Point: Mixed" / "Yes" / "No" or "Gate not referenced".
const char *ed_gate_switch_text(int32_t gate);
void ed_billboard_press(float cx, float cz);
void ed_billboard_drag(float cx, float cz);
void ed_billboard_delete(float cx, float cz);
// The "Height" slider moved: the selected billboard follows it.
void ed_billboard_height_changed();
void ed_statue_press(float cx, float cz);
void ed_statue_drag(float cx, float cz);
void ed_statue_delete(float cx, float cz);
void ed_statue_duplicate(float cx, float cz);
void ed_statue_interpolate();
// Sets the corners named by mask of square (sx, sz) to ground type and
// stores the first tile with those corners; without one the tile stays.
void ed_tile_set_corners(Terrain *t, int32_t sx, int32_t sz, int32_t type, int32_t mask);
// One tile-painting application at world c.
void ed_tile_step(float cx, float cz);
void ed_decal_click(float cx, float cz);
void ed_decal_drag(float cx, float cz);
// A copy of the selected decal at the cursor (stepped 0) or one spacing
// from the selected decal toward the cursor (stepped 1, key "d").
void ed_decal_add(float cx, float cz, int stepped);
void ed_decal_delete(float cx, float cz, float radius);
// The tools' keys (Delete, "x", "X", "d", "i") in the current mode; 1 when handled.
int ed_object_key(int32_t code);

// Installs ed_init / ed_free as the track loader's editor hooks (start-up,
// only with "--editor").
void ed_install_hooks();
