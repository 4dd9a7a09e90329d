// Track editor state: initialisation and freeing, the panel widgets, keys
// and mouse, the undo ring and the save of the track folder. Owns the one
// EditorState from track load to track unload; the tools live in
// ed_brush.cpp, ed_gradient.cpp and ed_objects.cpp, the view in ed_draw.cpp.
#include "editor/ed.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/fs.h"
#include "editor/pov.h"
#include "frontend/main.h"
#include "kobl/kobl.h"
#include "race/demo.h"
#include "track/billboard.h"
#include "track/gates.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

// Turns mouse and key events into edits of the loaded terrain and its objects, all through the
// single ed_state and ed_panel. ed_set_input stores the cursor, ed_key handles presses and
// releases, and ed_update continues whatever is held: a pan, a stroke or a widget drag. Edits
// change the live terrain; ed_commit copies it into working_heights and the undo ring when the
// dirty flag is set, and ed_undo copies an older snapshot back. ed_init has to run before events
// have an effect, and ed_free ends that by clearing the active flag.
EditorState ed_state;

// In EdMode order: ed_init gives label i to mode button i, and a click on button i selects mode i.
static const char *const mode_labels[ED_MODE_COUNT] = {"Raise",
                                                       "Lower",
                                                       "Smooth",
                                                       "Smudge",
                                                       "Snap",
                                                       "Gradient Linear Paint",
                                                       "Gradient Linear Add",
                                                       "Gradient Radial Paint",
                                                       "Gradient Radial Add",
                                                       "Gradient Placement",
                                                       "Gradient Edit",
                                                       "Timing Gate",
                                                       "Billboards",
                                                       "Statues",
                                                       "Tilemap Edit",
                                                       "Decals"};
static const char *const submode_names[] = {"Assign", "Raise Only", "Lower Only"};
static const char *const segment_names[] = {"Line", "Curve"};
static const char *const orientation_names[] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};
static const char *const yes_no_names[] = {"No", "Yes"};
// Starting rectangle of the widgets, kept until ed_layout_panel assigns real positions.
constexpr WidgetRect HIDDEN = {-1, -1, -1, -1};

// The mode buttons stay empty here because ed_init fills them from mode_labels. The other settings
// are not reset by ed_init, so slider values carry over from one track to the next; only the Tile
// limit is recomputed per track.
EdPanel ed_panel = {
    {},
    {"SubMode", submode_names, 3, 0, HIDDEN},
    {"Save", HIDDEN},
    {"Zoom", 1, 0.125, -3, 8, HIDDEN, 0, 0},
    {"Strength", 3, 0.25, -5, 5, HIDDEN, 0, 0},
    {"Focus", 0.5, 0.03125, 0, 1, HIDDEN, 0, 0},
    {"Radius", 64, 1, 1, 128, HIDDEN, 0, 0},
    {"Spacing", 1, 0.25, 0.25, 1000, HIDDEN, 0, 0},
    {"Height", 0, 0.25, -50, 50, HIDDEN, 0, 0},
    {"New Gradient", HIDDEN},
    {"Copy Gradient", HIDDEN},
    {"Segment Type", segment_names, 2, 0, HIDDEN},
    {"Granularity", 0, 0.0625, 0, 1, HIDDEN, 0, 0},
    {"Set From Terrain", HIDDEN},
    {"Flatten", HIDDEN},
    {"Set AI Switch Point", HIDDEN},
    {"Clear AI Switch Point", HIDDEN},
    {"Tile", 0, 1, 0, 255, HIDDEN, 0, 0},
    {"Spacing", 0.75, 0.0625, 0.25, 4, HIDDEN, 0, 0},
    {"Orientation", orientation_names, 5, 2, HIDDEN},
    {"Hide different", yes_no_names, 2, 0, HIDDEN},
    {"dummy", HIDDEN},
};

static void recompute_focus();
static const WidgetRect *const *panel_rects();
static void set_mode(int32_t mode);
static void left_button(int pressed);
static void stroke_step();
static int plain_key(int32_t code);
static int folder_is_clean(const char *folder);
static void track_start_hook();

void ed_install_hooks() {
    track_editor_start_hook = track_start_hook;
    track_editor_stop_hook = ed_free;
}

// Adapts ed_init to a hook without arguments. It reads game_window and terrain at the moment of
// the call, so the loader must have set both by then.
static void track_start_hook() {
    ed_init(game_window, terrain);
}

void ed_init(KoblWindow *window, Terrain *t) {
    EditorState &S = ed_state;
    // The memset below would wipe the buffer pointers of a session still open and leak them, so
    // that session is freed first.
    if (S.active)
        ed_free();
    // Mouse and window size come from ed_set_input, which also stores them while no track is being
    // edited, so they are carried across the memset.
    int32_t mouse[2] = {S.mouse[0], S.mouse[1]};
    int32_t ww = S.window_width, wh = S.window_height;
    std::memset(&S, 0, sizeof S);
    S.mouse[0] = mouse[0];
    S.mouse[1] = mouse[1];
    S.window_width = ww;
    S.window_height = wh;
    // Zero is a valid index, so "nothing selected" has to be written as -1 after the memset.
    S.focus = -1;
    // A position the cursor will not have, so that the first recompute_focus does not take its
    // early return and really runs the hit test.
    S.focus_mouse[0] = S.focus_mouse[1] = -1000000;
    S.window = window;
    S.terrain = t;
    S.mode = ED_RAISE;
    S.selected_gate = -1;
    S.selected_point = -1;
    S.selected_gradient = -1;
    S.last_billboard = -1;
    S.view_centre[0] = S.view_centre[1] = t->extent / 2;
    for (int i = 0; i < ED_MODE_COUNT; i++)
        ed_panel.modes[i] = {mode_labels[i], HIDDEN};
    util_grow_init(&S.gradients, int32_t(sizeof(Gradient)));
    // Widened before multiplying, so the product is not computed in 32 bits.
    size_t samples = size_t(t->grid_size) * size_t(t->grid_size);
    // The whole ring is allocated up front, so ed_commit only copies. It costs 7 bytes per sample
    // and level: a 1025 x 1025 grid would take about 59 MB for the 8 levels.
    for (int k = 0; k < ED_UNDO_LEVELS; k++) {
        S.undo[k].heights = static_cast<float *>(util_xmalloc(samples * sizeof(float)));
        S.undo[k].shading = static_cast<uint8_t *>(util_xmalloc(samples * 3));
    }
    S.working_heights = static_cast<float *>(util_xmalloc(samples * sizeof(float)));
    // Both flags must be set before ed_commit, which otherwise returns early. This first commit
    // fills working_heights and stores the unedited terrain as the snapshot that undo can go back
    // to.
    S.active = 1;
    S.dirty = 1;
    ed_commit();
    // Counts the leading tiles that carry their own index in both bits 8-15 and bits 16-23 of
    // tile_transition, for example 0x020200 for tile 2, and stops at the first that does not. If
    // tiles 0 to 3 match and tile 4 does not, k is 4 and the Tile slider ends at 3. With no match
    // the limit is 0.
    int32_t k = 0;
    while (k < t->tile_count && k < TERRAIN_MAX_TILES &&
           ((t->tile_transition[k] >> 16) & 0xff) == uint32_t(k) &&
           ((t->tile_transition[k] >> 8) & 0xff) == uint32_t(k))
        k++;
    ed_panel.tile.max = k - 1 > 0 ? k - 1 : 0;
    // Only a listed track with a clean folder name that no demo chose is
    // written, and only into the home folder ("@").
    S.write_allowed = track_folder && track_list_find(track_folder) >= 0 &&
                      folder_is_clean(track_folder) && !demo_play_stream;
    kobl_log("Editor: editing '%s'%s\n", track_folder ? track_folder : "",
             S.write_allowed ? "" : " (not saved)");
    // Gradients are loaded even when saving is not allowed. A missing file leaves s null, which
    // ed_read_edinfo accepts, so only the close needs a test. The gradient list must already be
    // initialised at this point.
    if (track_folder) {
        std::string path = std::string("@") + track_folder + "/edinfo";
        Stream *s = fs_fopen(path.c_str(), "rb");
        ed_read_edinfo(s);
        if (s)
            fs_fclose(s);
    }
}

// Returns 1 for a non-empty name without control bytes. The bytes are read as unsigned, since with
// a signed char those from 128 up would be negative and fail the test against 32.
static int folder_is_clean(const char *folder) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(folder); *p; p++)
        if (*p < 32 || *p == 127)
            return 0;
    return folder[0] != 0;
}

void ed_free() {
    EditorState &S = ed_state;
    // Makes a second call harmless, and a call before the first ed_init too.
    if (!S.active)
        return;
    std::free(S.working_heights);
    S.working_heights = nullptr;
    for (int k = 0; k < ED_UNDO_LEVELS; k++) {
        std::free(S.undo[k].heights);
        std::free(S.undo[k].shading);
        S.undo[k].heights = nullptr;
        S.undo[k].shading = nullptr;
    }
    // Each gradient owns arrays of its own, so these go before the list that holds the gradients.
    ed_gradients_free();
    util_grow_free(&S.gradients);
    S.active = 0;
}

void ed_set_input(int32_t mouse_x, int32_t mouse_y, int32_t window_width, int32_t window_height) {
    EditorState &S = ed_state;
    S.mouse[0] = mouse_x;
    S.mouse[1] = mouse_y;
    S.window_width = window_width;
    S.window_height = window_height;
    widget_set_mouse(mouse_x, mouse_y);
    // Laid out on each call, so the hit rectangles follow a changed window size before the next
    // key or update uses them.
    if (S.active)
        ed_layout_panel();
}

// The window height spans extent / 2^Zoom world units. Both axes divide by the height, so a pixel
// covers the same distance in x and z whatever the window's shape. With extent 2048, Zoom 1 and a
// height of 1024, a pixel 256 to the right of the centre lies 256 units from view_centre.
void ed_screen_to_world(float sx, float sy, float out[2]) {
    const EditorState &S = ed_state;
    // Avoids a division by zero while no window size has been reported.
    int32_t h = S.window_height > 0 ? S.window_height : 1;
    float scale = S.terrain->extent / std::exp2(float(ed_panel.zoom.value));
    out[0] = S.view_centre[0] + ((sx - float(S.window_width / 2)) / float(h)) * scale;
    out[1] = S.view_centre[1] + ((sy - float(h / 2)) / float(h)) * scale;
}

// Takes a snapshot of the terrain if it changed since the last one. undo_next is the slot to write
// next, so the newest snapshot sits one slot before it. The status becomes "OK" even when there is
// nothing to store, so callers with a message of their own set it afterwards.
void ed_commit() {
    EditorState &S = ed_state;
    S.status = "OK";
    // Without the dirty test, repeated commits would fill the ring with equal snapshots and push
    // out the useful ones.
    if (!S.dirty || !S.active)
        return;
    S.dirty = 0;
    const Terrain *t = S.terrain;
    size_t samples = size_t(t->grid_size) * size_t(t->grid_size);
    std::memcpy(S.working_heights, t->heights, samples * sizeof(float));
    std::memcpy(S.undo[S.undo_next].heights, t->heights, samples * sizeof(float));
    // A terrain may have no shading; the slot's shading is then left as it was, and ed_undo skips
    // it by the same test.
    if (t->shading)
        std::memcpy(S.undo[S.undo_next].shading, t->shading, samples * 3);
    S.undo_next = (S.undo_next + 1) % ED_UNDO_LEVELS;
    // The count stops at 8 while undo_next keeps turning, so the ninth commit overwrites the
    // oldest snapshot, in slot 0.
    S.undo_count = S.undo_count + 1 < ED_UNDO_LEVELS ? S.undo_count + 1 : ED_UNDO_LEVELS;
}

// The newest snapshot equals the current terrain, so undo restores the one before it. With
// snapshots in slots 0, 1 and 2, undo_next is 3; undo sets it to 2 and restores slot 1. Slot 2 is
// overwritten by the next commit, so there is no redo.
void ed_undo() {
    EditorState &S = ed_state;
    // Stores pending edits first. Otherwise the newest snapshot would be older than the terrain
    // and undo would go back one step too far.
    ed_commit();
    // One snapshot is just the current state, so a full ring of 8 allows 7 undos.
    if (S.undo_count < 2) {
        S.status = "No more undo levels!";
        return;
    }
    S.undo_count -= 1;
    // Adding ED_UNDO_LEVELS before subtracting keeps the operand of % from going negative: slot 0
    // steps back to 7.
    S.undo_next = (S.undo_next + ED_UNDO_LEVELS - 1) % ED_UNDO_LEVELS;
    const UndoSnapshot &u = S.undo[(S.undo_next + ED_UNDO_LEVELS - 1) % ED_UNDO_LEVELS];
    Terrain *t = S.terrain;
    size_t samples = size_t(t->grid_size) * size_t(t->grid_size);
    std::memcpy(S.working_heights, u.heights, samples * sizeof(float));
    std::memcpy(t->heights, u.heights, samples * sizeof(float));
    if (t->shading)
        std::memcpy(t->shading, u.shading, samples * 3);
    t->error_generation_wanted++;
    // The corners are inclusive sample indices, so this covers the whole grid.
    terrain_flag_dirty(t, 0, 0, t->grid_size - 1, t->grid_size - 1);
    S.status = "Undo!";
}

void ed_export_pov() {
    EditorState &S = ed_state;
    if (!S.write_allowed) {
        S.status = "This track can't be saved!";
        return;
    }
    S.status = pov_export_track() ? "Pov!" : "Pov failed!";
}

void ed_save() {
    EditorState &S = ed_state;
    if (!S.write_allowed) {
        S.status = "This track can't be saved!";
        kobl_log("Editor: '%s' is not saved\n", track_folder ? track_folder : "");
        return;
    }
    // Every writer runs whatever the others return.
    int ok = billboard_save();
    ok &= gates_save();
    ok &= terrain_save(S.terrain);
    ok &= statue_save();
    ok &= ed_write_edinfo();
    S.status = ok ? "Saved!" : "Save failed!";
    // track_folder cannot be null from here on, because write_allowed is set only when it is not.
    if (ok)
        kobl_log("Editor: saved '%s'\n", track_folder);
    else
        kobl_log("Editor: saving '%s' failed\n", track_folder);
}

// Builds a null-terminated list in which a rectangle's position is its widget's index, so the hit
// test result can be used directly as S.focus. The rest array must keep the order of EdWidget:
// Save is entry 1 there and 16 + 1 = 17 in the list. The list is static and refilled on each call,
// and its pointers lead into ed_panel.
static const WidgetRect *const *panel_rects() {
    static const WidgetRect *list[ED_WIDGET_COUNT + 1];
    EdPanel &P = ed_panel;
    for (int i = 0; i < ED_MODE_COUNT; i++)
        list[i] = &P.modes[i].rect;
    const WidgetRect *rest[] = {
        &P.submode.rect,          &P.save.rect,           &P.zoom.rect,
        &P.strength.rect,         &P.focus.rect,          &P.radius.rect,
        &P.spacing.rect,          &P.height.rect,         &P.new_gradient.rect,
        &P.copy_gradient.rect,    &P.segment_type.rect,   &P.granularity.rect,
        &P.set_from_terrain.rect, &P.flatten.rect,        &P.set_switch.rect,
        &P.clear_switch.rect,     &P.tile.rect,           &P.decal_spacing.rect,
        &P.orientation.rect,      &P.hide_different.rect, &P.dummy.rect};
    for (int i = 0; i < ED_WIDGET_COUNT - ED_MODE_COUNT; i++)
        list[ED_MODE_COUNT + i] = rest[i];
    list[ED_WIDGET_COUNT] = nullptr;
    return list;
}

static void recompute_focus() {
    EditorState &S = ed_state;
    // The hit test runs only after the cursor has moved. If the layout changes under a resting
    // cursor, the focus stays on the widget it had.
    if (S.focus_mouse[0] == S.mouse[0] && S.focus_mouse[1] == S.mouse[1])
        return;
    S.focus_mouse[0] = S.mouse[0];
    S.focus_mouse[1] = S.mouse[1];
    widget_set_mouse(S.mouse[0], S.mouse[1]);
    S.focus = widget_hit_list(panel_rects());
}

static void set_mode(int32_t mode) {
    EditorState &S = ed_state;
    if (mode == S.mode)
        return;
    // Closes the undo step of the old mode, so edits made in two modes are undone separately.
    // Choosing the current mode again returns above and commits nothing.
    ed_commit();
    S.mode = EdMode(mode);
    ed_layout_panel();
}

// The order of the tests matters: the cursor buttons come before the focus test, so a release ends
// a stroke or a pan even when the cursor has meanwhile moved onto the panel.
int ed_key(int32_t code, int pressed) {
    EditorState &S = ed_state;
    if (!S.active)
        return 0;
    if (code == 9)
        return 0;
    // Written before the key acts, so that a status set by the action itself replaces it.
    if (pressed && code >= 0 && code < 256) {
        if (code >= 32 && code < 127)
            std::snprintf(S.status_text, sizeof S.status_text, "Pressed 0x%02x ('%c')", code, code);
        else
            std::snprintf(S.status_text, sizeof S.status_text, "Pressed 0x%02x", code);
        S.status = S.status_text;
    }
    recompute_focus();
    // The test against 0 keeps a binding of 0 from matching a key code of 0. The same test guards
    // the other menu_keys comparisons.
    if (code == menu_keys[MENU_KEY_CURSOR_LEFT] && code != 0) {
        // A press on the panel acts on the widget but is still reported as not consumed; a press
        // on the terrain, or a release, returns 1.
        int was_panel = pressed && S.focus >= 0;
        left_button(pressed);
        return was_panel ? 0 : 1;
    }
    if (code == menu_keys[MENU_KEY_CURSOR_RIGHT] && code != 0) {
        S.right_held = pressed != 0;
        if (pressed) {
            // Starting point of the pan, so the first step in ed_update covers only the movement
            // since this press.
            S.prev_mouse[0] = float(S.mouse[0]);
            S.prev_mouse[1] = float(S.mouse[1]);
        }
        return 1;
    }
    // With the cursor over a widget, other keys go to that widget, so shortcuts such as "s" or the
    // digits do not reach plain_key.
    if (S.focus >= 0) {
        if (pressed)
            ed_activate_widget(code);
        return 1;
    }
    if (!pressed)
        return 0;
    return plain_key(code);
}

static int plain_key(int32_t code) {
    EditorState &S = ed_state;
    // A quarter of the visible height, so a key press moves the view by the same share of the
    // window at any zoom.
    float step = S.terrain->extent / std::exp2(float(ed_panel.zoom.value)) * 0.25f;
    if (code == menu_keys[MENU_KEY_LEFT] && code != 0) {
        S.view_centre[0] -= step;
    } else if (code == menu_keys[MENU_KEY_RIGHT] && code != 0) {
        S.view_centre[0] += step;
    } else if (code == menu_keys[MENU_KEY_UP] && code != 0) {
        S.view_centre[1] -= step;
    } else if (code == menu_keys[MENU_KEY_DOWN] && code != 0) {
        S.view_centre[1] += step;
    } else if (code == 8) {
        ed_undo();
    } else if (code == '-') {
        ed_panel.zoom.value = std::fmax(ed_panel.zoom.value - 0.5, ed_panel.zoom.min);
    } else if (code == '=') {
        ed_panel.zoom.value += 0.5;
    } else if (code == '[' || code == ']') {
        WidgetSlider &s = ed_panel.strength;
        s.value = std::fmin(std::fmax(s.value + (code == '[' ? -s.step : s.step), s.min), s.max);
    } else if (code >= '1' && code <= '9') {
        // The digits do not follow the enum: "1" is Smooth and "9" is Timing Gate, while Raise,
        // Lower and Smudge have no digit.
        static const int32_t digit_modes[9] = {ED_SMOOTH,     ED_SNAP,          ED_LINEAR_PAINT,
                                               ED_LINEAR_ADD, ED_RADIAL_PAINT,  ED_RADIAL_ADD,
                                               ED_PLACEMENT,  ED_GRADIENT_EDIT, ED_TIMING_GATE};
        set_mode(digit_modes[code - '1']);
    } else if (code == 'f') {
        ed_gradient_flatten();
    } else if (code == 's') {
        ed_save();
    } else if (code == 'p') {
        ed_export_pov();
    } else if (code == 'u') {
        // "u" closes the current undo step by taking a snapshot; undoing is on code 8 above.
        ed_commit();
    } else {
        // The remaining keys belong to the object tools, whose result decides whether the event
        // counts as consumed.
        return ed_object_key(code);
    }
    return 1;
}

// True for Raise to Snap, relying on their being the first five values of EdMode. Strokes in these
// modes become undo steps of their own; strokes in the gradient paint modes get no commit from
// left_button and gather until one comes from elsewhere, such as a mode change or "u".
static int commits_on_stroke(EdMode mode) {
    return mode >= ED_RAISE && mode <= ED_SNAP;
}

// left_state records what the press began on: 0 for nothing, 1 for a stroke on the terrain, 65536
// plus the index for a held widget, so 65554 for Zoom. ed_update reads it to decide what to
// continue, and the release resets it.
static void left_button(int pressed) {
    EditorState &S = ed_state;
    if (pressed) {
        // A count of 0 makes the first stroke_step apply the brush at once instead of after a full
        // period.
        S.ticks_since_press = 0;
        if (S.focus >= 0) {
            S.left_state = S.focus + ED_WIDGET_HELD;
            ed_activate_widget(menu_keys[MENU_KEY_CURSOR_LEFT]);
            return;
        }
        S.left_state = 1;
        float c[2];
        ed_screen_to_world(float(S.mouse[0]), float(S.mouse[1]), c);
        // Stores edits still pending, so that undoing this stroke returns to the state right
        // before it.
        if (commits_on_stroke(S.mode))
            ed_commit();
        // Raise, Lower and the other modes without a branch do nothing on the press itself;
        // stroke_step starts them at the next update.
        if (S.mode == ED_SMUDGE) {
            S.smudge_point[0] = c[0];
            S.smudge_point[1] = c[1];
        } else if (S.mode == ED_PLACEMENT) {
            ed_placement_press(c[0], c[1]);
        } else if (S.mode == ED_GRADIENT_EDIT) {
            ed_gradient_edit_click(c[0], c[1]);
        } else if (S.mode == ED_TIMING_GATE) {
            ed_gate_press(c[0], c[1]);
        } else if (S.mode == ED_BILLBOARDS) {
            ed_billboard_press(c[0], c[1]);
        } else if (S.mode == ED_STATUES) {
            ed_statue_press(c[0], c[1]);
        } else if (S.mode == ED_DECALS) {
            ed_decal_click(c[0], c[1]);
        }
        return;
    }
    // The end of a widget hold must not commit or release a placement, so only a stroke begun on
    // the terrain gets here.
    if (S.left_state == 1) {
        if (commits_on_stroke(S.mode))
            ed_commit();
        if (S.mode == ED_PLACEMENT)
            ed_placement_release();
    }
    S.left_state = 0;
}

void ed_update() {
    EditorState &S = ed_state;
    if (!S.active)
        return;
    recompute_focus();
    if (S.right_held) {
        // World units per pixel, on the same scale as ed_screen_to_world. Subtracting the new
        // position from the old one moves the centre against the mouse, so the ground stays under
        // the cursor.
        float k = S.terrain->extent / (std::exp2(float(ed_panel.zoom.value)) *
                                       float(S.window_height > 0 ? S.window_height : 1));
        S.view_centre[0] += (S.prev_mouse[0] - float(S.mouse[0])) * k;
        S.view_centre[1] += (S.prev_mouse[1] - float(S.mouse[1])) * k;
        S.prev_mouse[0] = float(S.mouse[0]);
        S.prev_mouse[1] = float(S.mouse[1]);
    }
    // A held widget is dragged only while the cursor is on it: moving off pauses the drag, and
    // coming back before the release resumes it.
    if (S.left_state == 1)
        stroke_step();
    else if (S.left_state >= ED_WIDGET_HELD && S.focus == S.left_state - ED_WIDGET_HELD)
        ed_activate_widget(WIDGET_DRAG_CODE);
}

static void stroke_step() {
    EditorState &S = ed_state;
    float c[2];
    ed_screen_to_world(float(S.mouse[0]), float(S.mouse[1]), c);
    switch (S.mode) {
    case ED_RAISE:
    case ED_LOWER:
    case ED_SMOOTH:
    case ED_SMUDGE:
    case ED_LINEAR_PAINT:
    case ED_LINEAR_ADD:
    case ED_RADIAL_PAINT:
    case ED_RADIAL_ADD:
        // Applied at ticks 0, 32, 64 and so on while the button is held, so the strength of a
        // stroke depends on how long it lasts. The object tools further down follow the cursor on
        // each tick instead.
        if (S.ticks_since_press % ED_BRUSH_PERIOD == 0)
            ed_brush_step(c[0], c[1]);
        S.ticks_since_press++;
        break;
    case ED_SNAP:
        // Half the brush period, so Snap is applied twice as often.
        if (S.ticks_since_press % ED_SNAP_PERIOD == 0)
            ed_snap_step(c[0], c[1]);
        S.ticks_since_press++;
        break;
    case ED_TILEMAP:
        if (S.ticks_since_press % ED_BRUSH_PERIOD == 0)
            ed_tile_step(c[0], c[1]);
        S.ticks_since_press++;
        break;
    case ED_TIMING_GATE:
        ed_gate_drag(c[0], c[1]);
        break;
    case ED_BILLBOARDS:
        ed_billboard_drag(c[0], c[1]);
        break;
    case ED_STATUES:
        ed_statue_drag(c[0], c[1]);
        break;
    case ED_DECALS:
        ed_decal_drag(c[0], c[1]);
        break;
    case ED_PLACEMENT:
        ed_placement_drag(c[0], c[1]);
        break;
    case ED_GRADIENT_EDIT:
        ed_gradient_edit_drag(c[0], c[1]);
        break;
    default:
        break;
    }
}

// Sends the code to the widget under the cursor. It may be a key, the cursor button of a press, or
// WIDGET_DRAG_CODE from ed_update; the widget functions decide what it does, and a button's action
// runs only when widget_button_key returns nonzero.
void ed_activate_widget(int32_t code) {
    EditorState &S = ed_state;
    EdPanel &P = ed_panel;
    int32_t f = S.focus;
    if (f >= 0 && f < ED_MODE_COUNT) {
        if (widget_button_key(&P.modes[f], code))
            set_mode(f);
        return;
    }
    switch (f) {
    case ED_W_SUBMODE:
        widget_option_key(&P.submode, code);
        break;
    case ED_W_SEGMENT_TYPE: {
        widget_option_key(&P.segment_type, code);
        // The option also sets the type of the selected profile point. Without a gradient, or with
        // selected_point at -1 or past the end, only the panel's choice changes.
        Gradient *g = ed_selected_gradient();
        if (g && S.selected_point >= 0 && S.selected_point < g->seg_types.count)
            *static_cast<uint8_t *>(util_grow_at(&g->seg_types, S.selected_point)) =
                uint8_t(P.segment_type.current);
        break;
    }
    case ED_W_ORIENTATION:
        widget_option_key(&P.orientation, code);
        break;
    case ED_W_HIDE_DIFFERENT:
        widget_option_key(&P.hide_different, code);
        break;
    case ED_W_SAVE:
        if (widget_button_key(&P.save, code))
            ed_save();
        break;
    case ED_W_ZOOM:
        widget_slider_key(&P.zoom, code);
        break;
    case ED_W_STRENGTH:
        widget_slider_key(&P.strength, code);
        break;
    case ED_W_FOCUS:
        widget_slider_key(&P.focus, code);
        break;
    case ED_W_RADIUS:
        widget_slider_key(&P.radius, code);
        break;
    case ED_W_SPACING:
        widget_slider_key(&P.spacing, code);
        break;
    case ED_W_HEIGHT:
        widget_slider_key(&P.height, code);
        // Called after the slider has taken the key, so the selected billboard gets the new height
        // rather than the previous one.
        ed_billboard_height_changed();
        break;
    case ED_W_SET_SWITCH:
        if (widget_button_key(&P.set_switch, code))
            ed_gate_set_switch();
        break;
    case ED_W_CLEAR_SWITCH:
        if (widget_button_key(&P.clear_switch, code))
            ed_gate_clear_switch();
        break;
    case ED_W_GRANULARITY:
        widget_slider_key(&P.granularity, code);
        break;
    case ED_W_TILE:
        widget_slider_key(&P.tile, code);
        break;
    case ED_W_DECAL_SPACING:
        widget_slider_key(&P.decal_spacing, code);
        break;
    case ED_W_NEW_GRADIENT:
        if (widget_button_key(&P.new_gradient, code))
            ed_gradient_new();
        break;
    case ED_W_COPY_GRADIENT:
        if (widget_button_key(&P.copy_gradient, code))
            ed_gradient_copy();
        break;
    case ED_W_SET_FROM_TERRAIN:
        if (widget_button_key(&P.set_from_terrain, code))
            ed_gradient_set_from_terrain();
        break;
    case ED_W_FLATTEN:
        if (widget_button_key(&P.flatten, code))
            ed_gradient_flatten();
        break;
    // Reached by the dummy widget and by a focus of -1, which have no action.
    default:
        break;
    }
}
