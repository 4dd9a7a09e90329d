// Heads-up display: the numbers it shows (needle, lean wedge, gaps, best
// lap, riders about to lap, frame rate, times) and their drawing over the
// 3D view. Rider numbers, names and message lines are drawn as data only:
// bounded copies, never formats.
#include "frontend/hud.h"

#include <GL/gl.h>
#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "assets/con.h"
#include "assets/font.h"
#include "assets/glext.h"
#include "assets/mathutil.h"
#include "assets/model.h"
#include "assets/shader.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "frontend/cfg.h"
#include "frontend/main.h"
#include "race/laptime.h"
#include "race/net.h"
#include "race/race.h"
#include "race/results.h"
#include "race/series.h"
#include "track/gates.h"
#include "track/scene.h"
#include "track/terrain.h"
#include "track/track.h"

// Turns the race state into heads-up numbers and draws them in two passes: hud_draw_rider_panel
// for the dial, pit board, map and title, and hud_draw_text_overlay for the results table,
// counters and messages. The calculations read the classification lists, where position 0 is the
// leader, and the gate ticks of the laptime code. Drawing steps build on the current GL matrix, so
// their order matters, and each corner element starts from the identity. While hud_record has a
// log attached, direct GL calls are skipped and the widget calls go to the log.
int32_t render_stats_shown = 0;
int32_t hud_render_max[HUD_RENDER_COUNTERS];

namespace {

constexpr float PI_F = 3.14159265f;
// The scales are multiplied by the half height of the view, so elements keep their proportions
// when the window shape changes.
constexpr float DIAL_SCALE = 0.23340f;
constexpr float PITBOARD_SCALE = 0.62272f;
constexpr float MAP_SCALE = 0.46681f;
constexpr float LEAN_SCALE = 0.93361f;
constexpr float PIT_TEXT_X = 0.37109f;
constexpr float PIT_TEXT_Y = 0.67969f;
constexpr float PIT_LINE = 0.0703125f;
// Segment density of the arc band: a half circle gets about this many steps.
constexpr float ARC_SEGMENTS_PER_PI = 31.0f;
// First slot number past the range accepted for network names and pings.
constexpr int32_t NET_NO_SLOT = 160;
constexpr int32_t LINE = 160;

constexpr WidgetColour WHITE = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr WidgetColour GREY = {0.75f, 0.75f, 0.75f, 1.0f};
constexpr WidgetColour BLACK = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr WidgetColour RED = {1.0f, 0.0f, 0.0f, 1.0f};

// Tells this file's own GL calls to stay silent; hud_record sets it together with the widget
// code's log.
struct HudState {
    bool recording;
};
HudState H = {false};

// Gives an empty string for a bad slot, an empty slot or a missing number, so callers never handle
// null.
const char *number_of(int32_t slot) {
    if (slot < 0 || slot >= RACE_SLOTS || !rider_slots[slot])
        return "";
    const char *n = rider_get_number_text(rider_slots[slot]);
    return n ? n : "";
}

// The first lap may have its own gate count. With 10 gates in the first lap and 8 in the others, 9
// gates give 0 laps, 10 to 17 give 1 and 18 give 2. The lap_gates test also prevents a division by
// zero.
int32_t laps_of_gates(int32_t gates) {
    if (gates < first_lap_gates || lap_gates <= 0)
        return 0;
    return (gates - first_lap_gates) / lap_gates + 1;
}

// GL matrix steps, skipped while recording.
void gl_identity() {
    // Selects the modelview matrix as well, so the translations and scales that follow act on it.
    if (H.recording)
        return;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
void gl_translate(float x, float y, float z) {
    if (!H.recording)
        glTranslatef(x, y, z);
}
void gl_scale(float s) {
    if (!H.recording)
        glScalef(s, s, s);
}
void gl_push() {
    if (!H.recording)
        glPushMatrix();
}
void gl_pop() {
    if (!H.recording)
        glPopMatrix();
}

// t0 belongs to the upper edge y1 and t1 to the lower edge y0, so the image's t runs downwards on
// the screen. Texture 0 draws nothing. Texturing and blending are off afterwards, which the plain
// shapes rely on.
void image_quad(uint32_t tex, float x0, float y0, float x1, float y1, float s0, float t0, float s1,
                float t1) {
    if (H.recording || !tex)
        return;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t1);
    glVertex2f(x0, y0);
    glTexCoord2f(s1, t1);
    glVertex2f(x1, y0);
    glTexCoord2f(s1, t0);
    glVertex2f(x1, y1);
    glTexCoord2f(s0, t0);
    glVertex2f(x0, y1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
}

void triangle(WidgetColour c, float ax, float ay, float bx, float by, float cx, float cy) {
    if (H.recording)
        return;
    glDisable(GL_TEXTURE_2D);
    glColor4f(c.r, c.g, c.b, c.a);
    glBegin(GL_TRIANGLES);
    glVertex2f(ax, ay);
    glVertex2f(bx, by);
    glVertex2f(cx, cy);
    glEnd();
}

// Copy of outside text for drawing: at most n bytes, never interpreted.
void bounded_copy(char *out, size_t size, const char *text, size_t n) {
    // strnlen reads no more than n bytes, so the source needs no NUL within that range. The cut is
    // made by bytes, and size must be at least 1 for the terminator.
    size_t len = text ? strnlen(text, n) : 0;
    if (len >= size)
        len = size - 1;
    if (len)
        std::memcpy(out, text, len);
    out[len] = '\0';
}

// Fits a square of -1 to 1 into the lower right corner: after scaling, the shift by (-1, 1) makes
// its right and bottom edges touch the view's.
void draw_dial(const Rider *r, float hw, float hh) {
    gl_identity();
    gl_translate(hw, -hh, -1.0f);
    gl_scale(DIAL_SCALE * hh);
    gl_translate(-1.0f, 1.0f, 0.0f);
    image_quad(hud_images[0], -1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f);
    if (!H.recording) {
        gl_push();
        // A positive GL angle turns counter-clockwise, so the minus sign makes the needle move
        // clockwise as the revs rise. The push and pop keep this rotation away from the gear
        // image.
        glRotatef(-360.0f * hud_needle_turns(rphys_get_rpm(r)), 0.0f, 0.0f, 1.0f);
        triangle({0.75f, 0.0f, 0.0f, 1.0f}, 0.0f, 0.75f, -0.1f, 0.25f, 0.1f, 0.25f);
        gl_pop();
    }
    int32_t g = r->gear;
    if (g < 0)
        g = 0;
    // Gear images lie in a 3 by 3 sheet, read along the rows: gear 4 is column 1, row 1, giving s0
    // = t0 = 1/3. Negative gears use the cell of gear 0.
    float s0 = static_cast<float>(g % 3) / 3.0f;
    float t0 = static_cast<float>((g / 3) % 3) / 3.0f;
    const float third = 1.0f / 3.0f;
    image_quad(hud_images[1], -third, -third, third, third, s0, t0, s0 + third, t0 + third);
}

// "m:ss.t" of seconds.
void format_seconds_tenths(char *out, size_t size, float seconds) {
    // Cuts rather than rounds: 83.47 seconds become 834 tenths, shown as "1:23.4". Negative times
    // show as zero.
    int32_t tenths = static_cast<int32_t>(seconds * 10.0f);
    if (tenths < 0)
        tenths = 0;
    std::snprintf(out, size, "%d:%02d.%d", tenths / 600, (tenths / 10) % 60, tenths % 10);
}

// Writes up to four lines on the board in the lower left corner. Every translation and scale adds
// to the ones before, so changing one moves all later lines.
void draw_pit_board(int32_t slot, const Rider *r, float hw, float hh) {
    gl_identity();
    gl_translate(-hw, -hh, -1.0f);
    gl_scale(PITBOARD_SCALE * hh);
    image_quad(hud_images[2], 0.0f, 0.125f, 1.0f, 0.8125f, 0.0f, 0.1875f, 1.0f, 0.875f);
    gl_translate(PIT_TEXT_X, PIT_TEXT_Y, 0.0f);
    gl_scale(PIT_LINE);
    char number[HUD_NUMBER_SHOWN + 1];
    bounded_copy(number, sizeof number, number_of(slot), HUD_NUMBER_SHOWN);
    widget_text(BLACK, number);
    int32_t p = hud_position(classification, classification_count, slot);
    int32_t laps = laptime_laps_completed(r);
    char line[LINE];
    gl_translate(0.0f, -2.0f, 0.0f);
    // From here on the text and the line steps are 1.25 times larger.
    gl_scale(1.25f);
    if (time_trial_mode)
        std::snprintf(line, sizeof line, "P%d", p + 1);
    else
        std::snprintf(line, sizeof line, "L%d P%d", laps + 1, p + 1);
    widget_text(BLACK, line);
    gl_translate(0.0f, -1.0f, 0.0f);
    // A slot missing from the classification gets position count; -1 makes hud_gap answer 0 for
    // it.
    int32_t index = p < classification_count ? p : -1;
    std::snprintf(line, sizeof line, "%+.1f ",
                  hud_gap(classification, classification_count, index));
    widget_text(BLACK, line);
    float last = 0.0f, best = 0.0f;
    if (time_trial_mode) {
        last = static_cast<float>(trial_last_lap * RACE_TICK);
        best = static_cast<float>(trial_best_lap * RACE_TICK);
    } else if (laps >= 2) {
        last = laptime_lap_time(r, -1);
        int32_t b = hud_best_lap(r);
        best = b ? laptime_lap_time(r, b) : 0.0f;
    }
    // The line must be empty before the appending below, since strlen is taken even when there is
    // no last lap to show.
    line[0] = '\0';
    char t[32];
    if (last > 0.0f) {
        format_seconds_tenths(t, sizeof t, last);
        std::snprintf(line, sizeof line, "Last - %s ", t);
    }
    if (best > 0.0f) {
        format_seconds_tenths(t, sizeof t, best);
        size_t n = std::strlen(line);
        std::snprintf(line + n, sizeof line - n, "Best - %s", t);
    }
    if (line[0]) {
        gl_translate(-2.0f, -1.0f, 0.0f);
        widget_text(BLACK, line);
    }
}

void draw_lapping_band(int32_t slot, float hw, float hh) {
    int32_t index = hud_position(classification, classification_count, slot);
    if (index >= classification_count)
        return;
    static char line[HUD_LAP_LINE_SIZE];
    // The buffer is static, so this function must not be entered twice at the same time; the text
    // is rebuilt on each call.
    hud_lapping_line(classification, classification_count, index, line, sizeof line);
    if (!line[0])
        return;
    gl_identity();
    gl_translate(-hw, -hh, -1.0f);
    gl_scale(hh / 15.0f);
    // One unit is a fifteenth of the half height, so hw becomes 15 * hw / hh units. Starting at
    // the left edge, the band therefore ends at the middle of the view.
    float width = 15.0f * hw / hh;
    widget_fill_quad(0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.0f, width, 1.0f);
    widget_text_centred_shadow(WHITE, 0.0f, width, line);
}

void draw_net_name(int32_t slot) {
    // Shown while connected, and for other riders' slots only: the player's own slot is skipped.
    // The range test comes before the index into net_riders.
    if (net_socket < 0 || slot == net_slot || slot < 0 || slot >= NET_NO_SLOT)
        return;
    const char *name = net_riders[slot].name;
    if (!name || !name[0])
        return;
    char text[CFG_NAME_MAX + 1];
    bounded_copy(text, sizeof text, name, CFG_NAME_MAX);
    widget_begin_hud(HUD_NAME_ROWS);
    WidgetVec2 pen = {0.0f, 0.0f};
    widget_pen_move(&pen, 0.0f, -28.0f);
    widget_text_centred_shadow(WHITE, 0.0f, widget_view_columns(HUD_NAME_ROWS), text);
    widget_end();
}

// The frame body's heading flattened onto the ground: rotation angle in the
// map's plane (radians, about the up axis).
float heading_angle(dBodyID body) {
    // ODE stores the rotation as rows of four values, so elements 2 and 10 are the x and z parts
    // of the third column. An unrotated body faces -z and gives 0; one facing +x gives half pi.
    const dReal *R = dBodyGetRotation(body);
    // Forward is the body's -z axis (third column negated).
    double fx = -R[2], fz = -R[10];
    return static_cast<float>(std::atan2(fx, -fz));
}

// Layers the track image, a square per rider and an arrow for the viewed one. World x and z
// divided by the terrain extent give map coordinates: x = 256 on an extent of 1024 lands at 0.25.
void draw_map(int32_t slot, float hw, float hh) {
    if (!map_texture || !terrain || H.recording)
        return;
    // Falls back to 1 to avoid dividing by zero.
    float size = terrain->extent > 0.0f ? terrain->extent : 1.0f;
    gl_identity();
    gl_translate(hw, hh, -1.0f);
    gl_scale(MAP_SCALE * hh);
    gl_translate(-1.0f, 0.0f, 0.0f);
    // Tips the x-z plane into the screen plane, so z grows downwards from the top edge and x runs
    // to the right.
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    // Map (u, v) in the x-z plane: draw in x-y with y = z, so swap by a
    // second rotation-free convention: vertices given as (u, 0, v).
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, map_texture);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_BLEND);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(1.0f, 0.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(1.0f, 0.0f, 1.0f);
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 1.0f);
    glEnd();
    glDisable(GL_TEXTURE_2D);
    auto square = [](float u, float v, float h, WidgetColour c) {
        glColor4f(c.r, c.g, c.b, c.a);
        glBegin(GL_QUADS);
        glVertex3f(u - h, -0.001f, v - h);
        glVertex3f(u + h, -0.001f, v - h);
        glVertex3f(u + h, -0.001f, v + h);
        glVertex3f(u - h, -0.001f, v + h);
        glEnd();
    };
    // Black squares of twice the size go down first for all riders with a body, forming the border
    // of the coloured squares drawn next.
    for (int32_t i = 0; i < RACE_SLOTS; i++) {
        dBodyID b = rider_slots[i] ? rider_get_frame_body(rider_slots[i]) : nullptr;
        if (!b)
            continue;
        const dReal *p = dBodyGetPosition(b);
        square(float(p[0]) / size, float(p[2]) / size, 1.0f / 64.0f, BLACK);
    }
    // Goes from last to first so the leader's square is painted after the others. A finished rider
    // is dark grey even when leading.
    for (int32_t i = classification_count - 1; i >= 0; i--) {
        Rider *r = rider_slots[classification[i].slot];
        dBodyID b = r ? rider_get_frame_body(r) : nullptr;
        if (!b)
            continue;
        const dReal *p = dBodyGetPosition(b);
        WidgetColour c = r->finished ? WidgetColour{0.25f, 0.25f, 0.25f, 1.0f}
                         : i == 0    ? WidgetColour{0.0f, 1.0f, 0.0f, 1.0f}
                                     : WHITE;
        square(float(p[0]) / size, float(p[2]) / size, 1.0f / 128.0f, c);
    }
    Rider *v = slot >= 0 && slot < RACE_SLOTS ? rider_slots[slot] : nullptr;
    dBodyID b = v ? rider_get_frame_body(v) : nullptr;
    if (!b)
        return;
    const dReal *p = dBodyGetPosition(b);
    glTranslatef(float(p[0]) / size, -0.002f, float(p[2]) / size);
    // The arrow is modelled pointing to -z, the direction of heading 0, and GL wants degrees. With
    // a heading of half pi the turn is -90 degrees, which brings the tip round to +x.
    glRotatef(-heading_angle(b) * 180.0f / PI_F, 0.0f, 1.0f, 0.0f);
    auto tri = [](WidgetColour c, float ax, float az, float bx, float bz, float cx, float cz) {
        glColor4f(c.r, c.g, c.b, c.a);
        glBegin(GL_TRIANGLES);
        glVertex3f(ax, 0.0f, az);
        glVertex3f(bx, 0.0f, bz);
        glVertex3f(cx, 0.0f, cz);
        glEnd();
    };
    // Two overlapping triangles, one broad and one long and narrow, make the arrow. The black pair
    // is larger than the red pair drawn after it and shows as an outline.
    tri(BLACK, 0.0f, -0.03516f, -0.03516f, 0.03516f, 0.03516f, 0.03516f);
    tri(BLACK, 0.0f, -0.03516f, -0.02344f, 0.05859f, 0.02344f, 0.05859f);
    glTranslatef(0.0f, -0.001f, 0.0f);
    tri(RED, 0.0f, -0.02344f, -0.02344f, 0.02344f, 0.02344f, 0.02344f);
    tri(RED, 0.0f, -0.02344f, -0.01172f, 0.04688f, 0.01172f, 0.04688f);
}

void draw_title() {
    char a[LINE], b[LINE];
    float alpha = 0.0f;
    if (!hud_title(a, sizeof a, b, sizeof b, &alpha))
        return;
    gl_identity();
    gl_translate(0.0f, 0.0f, -1.0f);
    // At a tenth of the size, the text range -10 to 10 covers -1 to 1 and centres the lines on the
    // view.
    gl_scale(0.1f);
    WidgetColour c = {1.0f, 1.0f, 1.0f, alpha};
    widget_text_centred_shadow(c, -10.0f, 10.0f, a);
    // The second line is empty for series events, which show a name alone.
    if (b[0]) {
        gl_translate(0.0f, -1.0f, 0.0f);
        widget_text_centred_shadow(c, -10.0f, 10.0f, b);
    }
}

} // namespace

// ---- what the display shows ----

float hud_needle_turns(float rpm) {
    // Turns from straight up: 0 rpm gives -0.375, 8000 gives 0 and 16000 gives 0.375.
    return rpm * 0.000046875f - 0.375f;
}

// The wedge is as wide as the lean angle and grows upwards from the horizontal, on the left for
// zero or positive lean and on the right for negative. Angles count clockwise from straight up, as
// hud_draw_arc_band expects, so -half pi is the left side. It turns red strictly above
// HUD_LEAN_RED and is black otherwise.
HudArc hud_lean_arc(float lean) {
    HudArc arc;
    float red = std::fabs(lean) > HUD_LEAN_RED ? 1.0f : 0.0f;
    // Alpha 0 inside and 0.25 outside makes the band fade out towards the centre.
    arc.inner = {red, 0.0f, 0.0f, 0.0f};
    arc.outer = {red, 0.0f, 0.0f, 0.25f};
    if (lean >= 0.0f) {
        arc.a0 = lean - PI_F / 2.0f;
        arc.a1 = -PI_F / 2.0f;
    } else {
        arc.a0 = PI_F / 2.0f;
        arc.a1 = lean + PI_F / 2.0f;
    }
    return arc;
}

// Returns count, not -1, for a slot that isn't listed, so callers compare the result with the
// list's length before using it as an index.
int32_t hud_position(const ClassEntry *list, int32_t count, int32_t slot) {
    for (int32_t i = 0; i < count; i++)
        if (list[i].slot == slot)
            return i;
    return count;
}

// Gives seconds to the rider one place ahead or, for the leader, to the second. The result is the
// other's time minus the rider's own, so a leader normally gets a positive gap and a follower a
// negative one. Missing times give 0.
float hud_gap(const ClassEntry *list, int32_t count, int32_t index) {
    if (count < 2 || index < 0 || index >= count)
        return 0.0f;
    const ClassEntry &own = list[index];
    const ClassEntry &other = list[index == 0 ? 1 : index - 1];
    int32_t t_own = own.last_gate_tick, t_other = other.last_gate_tick;
    if (own.gates_passed != other.gates_passed) {
        // Riders with different gate counts are compared at the last gate both have passed. With
        // 12 and 14 gates passed that is index 11, as gate indexes start at 0.
        int32_t g = std::min(own.gates_passed, other.gates_passed) - 1;
        const Rider *a = own.slot >= 0 && own.slot < RACE_SLOTS ? rider_slots[own.slot] : nullptr;
        const Rider *b =
            other.slot >= 0 && other.slot < RACE_SLOTS ? rider_slots[other.slot] : nullptr;
        t_own = a ? laptime_gate_tick(a, g) : -1;
        t_other = b ? laptime_gate_tick(b, g) : -1;
    }
    if (t_own < 1 || t_other < 1)
        return 0.0f;
    // Widened before the subtraction so the difference can't overflow.
    return static_cast<float>((static_cast<int64_t>(t_other) - t_own) * RACE_TICK);
}

// Starts at lap 2, so the opening lap never counts. Laps without a positive time are passed over,
// the earlier of two equal laps wins, and 0 means there is no best lap.
int32_t hud_best_lap(const Rider *rider) {
    int32_t laps = laptime_laps_completed(rider);
    int32_t best = 0;
    float best_time = 0.0f;
    for (int32_t n = 2; n <= laps; n++) {
        float t = laptime_lap_time(rider, n);
        if (t > 0.0f && (best == 0 || t < best_time)) {
            best = n;
            best_time = t;
        }
    }
    return best;
}

// Lists riders who are about to lap the viewed one, with the seconds they are behind on the track.
// Candidates stand earlier in the list and have passed more gates.
void hud_lapping_line(const ClassEntry *list, int32_t count, int32_t index, char *out,
                      int32_t size) {
    out[0] = '\0';
    if (count < 2 || index < 0 || index >= count || lap_gates <= 0 || size <= 0)
        return;
    const ClassEntry &v = list[index];
    const Rider *vr = v.slot >= 0 && v.slot < RACE_SLOTS ? rider_slots[v.slot] : nullptr;
    if (!vr || v.gates_passed < first_lap_gates)
        return;
    size_t used = 0;
    for (int32_t j = 0; j < index; j++) {
        const ClassEntry &r = list[j];
        if (r.gates_passed <= v.gates_passed)
            continue;
        // Finds the visit of the viewed rider to the gate the other passed last. With 10 gates a
        // lap, 25 against 43 passed gives k = 1 and g = 43 - 1 - 20 = 22, the same gate two laps
        // earlier. Subtracting 1 before the division keeps a lead of exactly 20 gates at two laps
        // rather than three.
        int32_t k = (r.gates_passed - v.gates_passed - 1) / lap_gates;
        int32_t g = r.gates_passed - 1 - lap_gates * (k + 1);
        int32_t t = laptime_gate_tick(vr, g);
        if (t < 0 || r.last_gate_tick < t)
            continue;
        // Drops visits that lie too far behind the viewed rider's latest gate.
        if ((v.last_gate_tick - t) * RACE_TICK > HUD_LAP_LOOKBACK_SECONDS)
            continue;
        // The time between the two visits to that gate. Zero or less means no chase, and a large
        // value means the other rider isn't close yet.
        double c = (r.last_gate_tick - t) * RACE_TICK;
        if (c <= 0.0 || c > HUD_LAP_SHOW_SECONDS)
            continue;
        // Stops while the reserved room for another entry is still there, rather than starting one
        // near the buffer's end.
        if (used + HUD_LAP_ENTRY_ROOM >= static_cast<size_t>(size))
            break;
        char number[HUD_NUMBER_SHOWN + 1];
        bounded_copy(number, sizeof number, number_of(r.slot), HUD_NUMBER_SHOWN);
        int n =
            std::snprintf(out + used, static_cast<size_t>(size) - used, " %s (%.1f) ", number, c);
        if (n > 0)
            used += static_cast<size_t>(n);
    }
}

// Uses the longest frame step since the last call, so it reports the lowest rate, not the average:
// a longest step of 1/32 second gives 32. Reading also resets both extremes, so a second caller
// would disturb the first.
int32_t hud_take_fps() {
    int32_t fps = 0;
    if (frame_step_max > 0.0)
        fps = static_cast<int32_t>(1.0 / frame_step_max);
    frame_step_min = 1.0;
    frame_step_max = 0.0;
    return fps;
}

int32_t hud_message_index(int32_t back) {
    // message_next is the slot to be written next, so back = 1 is the newest line. The remainder
    // of a negative number is negative in C++: with message_next 0 and back 1 it is -1, which the
    // correction turns into the last slot.
    int64_t i = (static_cast<int64_t>(message_next) - back) % CON_RING_LINES;
    if (i < 0)
        i += CON_RING_LINES;
    return static_cast<int32_t>(i);
}

void hud_format_tenths(char *out, int32_t size, int32_t ticks) {
    // There are 128 ticks in a second. 10000 ticks become 781 tenths, shown as "1:18.1"; the wider
    // type keeps the multiplication from overflowing. Negative ticks, as before the gate drop,
    // show as zero.
    int64_t tenths = ticks > 0 ? static_cast<int64_t>(ticks) * 10 / 128 : 0;
    std::snprintf(out, static_cast<size_t>(size), "%d:%02d.%d", static_cast<int>(tenths / 600),
                  static_cast<int>((tenths / 10) % 60), static_cast<int>(tenths % 10));
}

void hud_format_millis(char *out, int32_t size, int32_t ticks) {
    // Same method in thousandths: 10000 ticks are 78125 ms, shown as "1:18.125".
    int64_t ms = ticks > 0 ? static_cast<int64_t>(ticks) * 1000 / 128 : 0;
    std::snprintf(out, static_cast<size_t>(size), "%d:%02d.%03d", static_cast<int>(ms / 60000),
                  static_cast<int>((ms / 1000) % 60), static_cast<int>(ms % 1000));
}

// Returns 1 while the title is due. alpha is written in that case alone, so callers must test the
// result first.
int hud_title(char *line1, int32_t size1, char *line2, int32_t size2, float *alpha) {
    line1[0] = line2[0] = '\0';
    double t = race_tick * RACE_TICK;
    if (t >= HUD_TITLE_SECONDS || !track_folder)
        return 0;
    *alpha = static_cast<float>(std::clamp(HUD_TITLE_SECONDS - t, 0.0, 1.0));
    // alpha stays at 1 until the final second and then falls to 0, so half a second before the end
    // it is 0.5. A valid series event supplies the whole title; if either index is out of range,
    // the track name and race length are used.
    if (series_current >= 0 && series_current < static_cast<int32_t>(series_list.size())) {
        const Series &s = series_list[static_cast<size_t>(series_current)];
        if (series_current_event >= 0 &&
            series_current_event < static_cast<int32_t>(s.events.size())) {
            const char *name = s.events[static_cast<size_t>(series_current_event)].name;
            bounded_copy(line1, static_cast<size_t>(size1), name ? name : "", LINE);
            return 1;
        }
    }
    bounded_copy(line1, static_cast<size_t>(size1),
                 track_long_name ? track_long_name : track_folder, LINE);
    // Adding 0.5 before the cast rounds to the nearest minute.
    int minutes = static_cast<int>(race_length_ticks * RACE_TICK / 60.0 + 0.5);
    if (race_length_ticks > 0 && race_laps > 0)
        std::snprintf(line2, static_cast<size_t>(size2), "%d minutes + %d laps", minutes,
                      race_laps);
    else if (race_length_ticks > 0)
        std::snprintf(line2, static_cast<size_t>(size2), "%d minutes", minutes);
    else
        std::snprintf(line2, static_cast<size_t>(size2), "%d laps", race_laps);
    return 1;
}

// ---- drawing ----

void hud_record(WidgetDrawLog *log) {
    // A null log returns both this file and the widgets to normal drawing. The two must switch
    // together, or the output would be split between log and screen.
    H.recording = log != nullptr;
    widget_record(log);
}

// Switches the counters on as well as restarting their maxima, which the console's "renderstats"
// command uses.
void hud_reset_render_stats() {
    render_stats_shown = 1;
    for (int32_t &m : hud_render_max)
        m = 0;
}

// Draws a ring section as a strip of inner and outer points, with angles clockwise from straight
// up. Blending is left to the caller, which must enable it for the alpha values to have an effect.
void hud_draw_arc_band(float angle0, float angle1, float r_in, float r_out, WidgetColour inner,
                       WidgetColour outer) {
    if (H.recording)
        return;
    // The strip has n + 1 segments, so the division below is by at least 1 even for a tiny angle.
    // A quarter circle gives n = 15 and 16 segments.
    int32_t n = static_cast<int32_t>(std::fabs(angle0 - angle1) * ARC_SEGMENTS_PER_PI / PI_F);
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUAD_STRIP);
    for (int32_t i = 0; i <= n + 1; i++) {
        float a = angle0 + (angle1 - angle0) * static_cast<float>(i) / static_cast<float>(n + 1);
        glColor4f(inner.r, inner.g, inner.b, inner.a);
        glVertex2f(r_in * std::sin(a), r_in * std::cos(a));
        glColor4f(outer.r, outer.g, outer.b, outer.a);
        glVertex2f(r_out * std::sin(a), r_out * std::cos(a));
    }
    glEnd();
}

void hud_draw_lean_indicator(const Rider *rider) {
    dBodyID body = rider ? rider_get_frame_body(rider) : nullptr;
    if (!body || !terrain || H.recording)
        return;
    const dReal *p = dBodyGetPosition(body);
    float n[3];
    terrain_normal_at(terrain, float(p[0]), float(p[2]), n);
    dVector3 local;
    // Seen from the bike, the ground's normal points along +y when the bike stands square to the
    // ground, so lean is 0 even on a banked slope. The sideways part x gives the sign.
    dBodyVectorFromWorld(body, n[0], n[1], n[2], local);
    float lean = static_cast<float>(std::atan2(local[0], local[1]));
    HudArc arc = hud_lean_arc(lean);
    gl_identity();
    gl_translate(0.0f, 0.0f, -1.0f);
    gl_scale(LEAN_SCALE * view_half_height);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    hud_draw_arc_band(arc.a0, arc.a1, 0.5f, 1.0f, arc.inner, arc.outer);
    glDisable(GL_BLEND);
}

// Needs view_half_width and view_half_height to be set for the current view. Rider-dependent parts
// are skipped for an empty slot, while the map and title are still drawn.
void hud_draw_rider_panel(int32_t viewed_slot) {
    widget_begin_overlay();
    const float hw = view_half_width, hh = view_half_height;
    Rider *r = viewed_slot >= 0 && viewed_slot < RACE_SLOTS ? rider_slots[viewed_slot] : nullptr;
    if (r) {
        draw_dial(r, hw, hh);
        draw_pit_board(viewed_slot, r, hw, hh);
        draw_lapping_band(viewed_slot, hw, hh);
        draw_net_name(viewed_slot);
        if (cfg_lean_indicator.current == 1)
            hud_draw_lean_indicator(r);
    }
    draw_map(viewed_slot, hw, hh);
    draw_title();
    // Drops the last element's transform so that it doesn't reach later drawing.
    gl_identity();
}

namespace {

// Half-size text: GL scale, or nothing while recording.
void half_size_begin() {
    // Must be matched by a gl_pop; next_line does not know about the smaller scale.
    gl_push();
    gl_scale(0.5f);
}

void next_line(WidgetVec2 *pen, float lines) {
    widget_pen_move(pen, 0.0f, -lines);
}

// The results table at the pen; returns 1 when it was drawn.
int draw_results(int32_t viewed_slot, WidgetVec2 *pen) {
    // Both lists are walked with the same count. The table appears once the rider in first place
    // has finished.
    const ClassEntry *list = results_final ? final_classification : classification;
    int32_t count = classification_count;
    if (count <= 0)
        return 0;
    Rider *first =
        list[0].slot >= 0 && list[0].slot < RACE_SLOTS ? rider_slots[list[0].slot] : nullptr;
    if (!first || !laptime_check_finished(first))
        return 0;
    // Works on a copy of the pen, so the caller's pen keeps the starting point that the last move
    // returns to.
    WidgetVec2 p = *pen;
    widget_pen_move(&p, 0.25f, -0.25f);
    widget_fill_quad(0.0f, 0.0f, 0.0f, 0.25f, 0.0f, -0.5f, 17.0f, 1.0f);
    widget_text_centred_shadow(WHITE, 0.0f, 17.0f,
                               results_final ? "Final Results" : "Unofficial Results");
    next_line(&p, 1.0f);
    half_size_begin();
    // Column limits are in half units: "Lap" ends at 8.5, which is 4.25 at full size, where the
    // lap numbers below are right-aligned.
    widget_text_centred_shadow(WHITE, 0.0f, 4.0f, "No.");
    widget_text_centred_shadow(WHITE, 4.0f, 8.5f, "Lap");
    widget_text_centred_shadow(WHITE, 8.5f, 19.0f, "Gap");
    widget_text_centred_shadow(WHITE, 19.0f, 29.0f, "Best Time");
    widget_text_centred_shadow(WHITE, 29.0f, 34.0f, "BLap");
    gl_pop();
    int32_t shown = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t slot = list[i].slot;
        Rider *r = slot >= 0 && slot < RACE_SLOTS ? rider_slots[slot] : nullptr;
        if (!r || !laptime_check_finished(r))
            continue;
        next_line(&p, 1.0f);
        // Counts rows drawn rather than list places, so skipping unfinished riders doesn't upset
        // the stripes.
        if (shown % 2 == 1)
            widget_fill_quad(1.0f, 1.0f, 1.0f, 0.25f, 0.0f, 0.0f, 17.0f, 1.0f);
        shown++;
        WidgetColour c = slot == viewed_slot ? WHITE : GREY;
        char text[LINE];
        char number[HUD_NUMBER_SHOWN + 1];
        bounded_copy(number, sizeof number, number_of(slot), HUD_NUMBER_SHOWN);
        std::snprintf(text, sizeof text, "%3s", number);
        widget_text_right_shadow(c, 2.0f, text);
        std::snprintf(text, sizeof text, "L%d", laps_of_gates(list[i].gates_passed));
        widget_text_right_shadow(c, 4.25f, text);
        // hud_gap is negative for a follower, so the sign is turned and anything below 0 is held
        // at 0. The first row is fixed at 0 because hud_gap would compare the leader with the
        // second.
        float gap = i == 0 ? 0.0f : std::max(0.0f, -hud_gap(list, count, i));
        std::snprintf(text, sizeof text, "%7.3f", static_cast<double>(gap));
        widget_text_right_shadow(c, 9.0f, text);
        int32_t best = hud_best_lap(r);
        float best_time = best ? laptime_lap_time(r, best) : 0.0f;
        // Turns seconds back into ticks for the formatter, rounding so that a small float error
        // can't lose a tick.
        hud_format_millis(text, sizeof text, static_cast<int32_t>(best_time * 128.0f + 0.5f));
        widget_text_right_shadow(c, 14.5f, text);
        std::snprintf(text, sizeof text, "(%d)", best);
        widget_text_right_shadow(c, 17.0f, text);
    }
    if (results_final) {
        next_line(&p, 1.0f);
        char text[LINE], t[32];
        hud_format_millis(t, sizeof t, list[0].last_gate_tick - gate_drop_tick);
        std::snprintf(text, sizeof text, "Total Race Time: %s", t);
        widget_text_shadow(GREY, text);
        next_line(&p, 2.0f);
        half_size_begin();
        for (int32_t i = 0; i < count; i++) {
            int32_t slot = list[i].slot;
            // Compares the final entry with the live one for the same slot. A later tick in the
            // final list means time was added, and only those riders are listed.
            int32_t live = hud_position(classification, classification_count, slot);
            if (live >= classification_count)
                continue;
            int32_t own = classification[live].last_gate_tick;
            if (own >= list[i].last_gate_tick)
                continue;
            char number[HUD_NUMBER_SHOWN + 1];
            bounded_copy(number, sizeof number, number_of(slot), HUD_NUMBER_SHOWN);
            size_t n =
                static_cast<size_t>(std::snprintf(text, sizeof text, "%3s penalized ", number));
            int32_t lost = laps_of_gates(classification[live].gates_passed) -
                           laps_of_gates(list[i].gates_passed);
            // snprintf returns the length it wanted, which may exceed the buffer, so n is tested
            // before each append. The finished line reads like "12 penalized 1 lap 10.00 seconds
            // for cutting track".
            if (lost > 0 && n < sizeof text)
                n += static_cast<size_t>(std::snprintf(text + n, sizeof text - n, "%d %s ", lost,
                                                       lost == 1 ? "lap" : "laps"));
            if (n < sizeof text)
                std::snprintf(text + n, sizeof text - n, "%.2f seconds for cutting track",
                              (list[i].last_gate_tick - own) * RACE_TICK);
            widget_text_shadow(RED, text);
            // One unit at half size equals half a pen line. On screen the matrix alone moves, and
            // gl_pop brings it back in step with p; while recording there is no matrix, so the pen
            // moves by the same distance.
            if (!H.recording)
                glTranslatef(0.0f, -1.0f, 0.0f);
            else
                next_line(&p, 0.5f);
        }
        gl_pop();
    }
    // Moves back to where the table began, so the caller can place the counters beside it.
    widget_pen_move(&p, pen->x - p.x, pen->y - p.y);
    return 1;
}

void counter_line(WidgetVec2 *pen, const char *text) {
    widget_text_shadow(WHITE, text);
    next_line(pen, 1.0f);
}

// The case order must match the names array in hud_draw_text_overlay, because both are indexed by
// the same counter. Terrain counts are 0 without a terrain.
int32_t render_count(int32_t i) {
    switch (i) {
    case 0:
        return terrain ? terrain->ground_polygons : 0;
    case 1:
        return polygon_count;
    case 2:
        return billboards_drawn;
    case 3:
        return terrain ? terrain->decals_drawn : 0;
    case 4:
        return texture_binds;
    default:
        return shader_switches;
    }
}

} // namespace

void hud_draw_text_overlay(int32_t viewed_slot) {
    widget_begin_overlay();
    widget_begin_hud(HUD_TEXT_ROWS);
    WidgetVec2 pen = {0.0f, 0.0f};
    int table = draw_results(viewed_slot, &pen);
    // The table is 17 wide and starts at 0.25, so the counters stand a quarter unit clear of it.
    widget_pen_move(&pen, table ? 17.5f : 0.0f, 0.0f);
    char text[LINE];
    // Read even when the rate is hidden, so the measurement restarts with each overlay drawn.
    int32_t fps = hud_take_fps();
    if (draw_fps) {
        std::snprintf(text, sizeof text, "FPS - %d", fps);
        counter_line(&pen, text);
    }
    if (draw_time) {
        char t[32];
        hud_format_tenths(t, sizeof t, race_tick - gate_drop_tick);
        std::snprintf(text, sizeof text, "Time - %s ", t);
        counter_line(&pen, text);
    }
    if (draw_ping && net_socket >= 0 && net_slot >= 0 && net_slot < NET_NO_SLOT) {
        // The ping is counted in ticks and shown in milliseconds. A positive offset means the
        // server's tick is ahead of the local one.
        int ping = static_cast<int>(net_ping[net_slot] * RACE_TICK * 1000.0);
        int offset =
            static_cast<int>((static_cast<int64_t>(server_tick) - race_tick) * RACE_TICK * 1000.0);
        std::snprintf(text, sizeof text, "Ping - %dms (%dms offset)", ping, offset);
        counter_line(&pen, text);
    }
    if (render_stats_shown) {
        static const char *const names[HUD_RENDER_COUNTERS] = {"Ground polygons", "Model polygons",
                                                               "Billboards",      "Decals",
                                                               "Texture Changes", "Shader Changes"};
        for (int32_t i = 0; i < HUD_RENDER_COUNTERS; i++) {
            int32_t now = render_count(i);
            // Maxima grow only while the counters are displayed.
            hud_render_max[i] = std::max(hud_render_max[i], now);
            std::snprintf(text, sizeof text, "%s - %d max=%d", names[i], now, hud_render_max[i]);
            counter_line(&pen, text);
        }
    }
    // Limits the count before it is used for the ring. The loop then runs from the oldest line
    // wanted to index 1, so the newest message ends up at the bottom.
    int32_t shown = std::clamp(message_shown, 0, HUD_MESSAGE_LINES);
    for (int32_t i = shown; i >= 1; i--)
        counter_line(&pen, message_ring[hud_message_index(i)]);
    widget_end();
    gl_identity();
}
