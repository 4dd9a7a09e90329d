// Robot riders: the robot sections of the gate sequence (ai_section.cpp),
// the personalities, the choice of lines to give up, line planning over chains
// of sections, the per-tick robot driver (start sequence, line picking,
// steering, speed, recovery) and the line bookkeeping of the gate crossings.
// Works on the line store (race/lines.h) and the race's riders. Depends on
// bike, track and the race.
#pragma once

#include <cstdint>

#include "race/lines.h"

struct Rider;

// Number of personalities (index 0 = no robot).
constexpr int AI_PERSONALITIES = 5;
// Rows of line_plan (cost modes 0..2); mode 3 explores and is never planned.
constexpr int AI_PLAN_ROWS = 3;
// Cost of a chain that cannot be ridden, ticks.
constexpr int32_t AI_NO_CHAIN = 100000000;
// Cost of a line that does not meet a mode's need, ticks.
constexpr int32_t AI_UNTRIED_COST = 1000000;
// Back-pointer meaning "no line".
constexpr uint8_t AI_NO_LINE = LINES_SLOTS;
// 5 s in ticks: the cost of a crash.
constexpr int32_t AI_CRASH_TICKS = 640;
// Sections ahead over which the driver weighs its candidates.
constexpr int32_t AI_PICK_SECTIONS = 8;
// Runs a line needs before a plan takes it.
constexpr int32_t AI_PLAN_MIN_RUNS = 5;
// Ticks between two points of a recorded path.
constexpr int32_t AI_PATH_TICKS = 32;

struct Personality {
    const char *name;
    int32_t mode_near; // cost mode while not leading by more than gap_seconds
    int32_t mode_far;
    float gap_seconds;
    float react_min, react_max; // start reaction after the gate drop, s
};

// The robots' characters: a constant table of the robot module.
extern const Personality personalities[AI_PERSONALITIES];

// Chain costs of one run of sections: D[s][k] (ticks).
using AiCostMatrix = int32_t[LINES_SLOTS][LINES_SLOTS];
// Bytes of back-pointers per stage.
constexpr int AI_STAGE_BYTES = LINES_SLOTS * LINES_SLOTS;

// ---- robot sections (ai_section.cpp) ----

// Robot sections (switch points) before gate-sequence position n.
int32_t ai_section_of_gate(int32_t n);
// Table section of the line store that section s uses.
int32_t ai_table_section(int32_t s);

// ---- line store choices ----

// Expected cost of a line in ticks (used to choose which line to give up).
int64_t ai_line_score(const LineRecord *line);
// The slot of table section t to give up for a new line, or -1 when none
// qualifies.
int32_t ai_pick_line_to_replace(int32_t t);

// ---- planning ----

// Cost of a line in ticks under cost mode 0..3.
int32_t ai_line_cost(const LineRecord *line, int32_t mode);
// Centre of the circle through a, b, c in the x-z plane; out[1] = a.y. Nearly
// collinear points give a centre far off to the side.
void ai_circle_centre(double out[3], const LinePoint &a, const LinePoint &b, const LinePoint &c);
// Whether line i (at least 3 points) may be followed by line j (at least 2).
int ai_lines_join(const LineRecord *i, const LineRecord *j);
// Chain costs for count sections from section number first (wrapping onto the
// lap): fills D and back_pointers, which holds at least (count - 1) stages of
// AI_STAGE_BYTES. Nothing when count < 1 or there is no table.
void ai_plan_costs(uint8_t *back_pointers, AiCostMatrix D, int32_t first, int32_t count,
                   int32_t mode);
// Plans the first lap and the lap loop into plan_row (lines_section_count ids).
void ai_plan_mode(int32_t *plan_row, int32_t mode);
// Plans modes 0, 1, 2 into the rows of line_plan (nothing without sections).
void ai_plan_all();

// ---- driving ----

// Velocity frame of a rider: X to the right of the motion, Y up, Z backwards.
struct AiFrame {
    float x[3], y[3], z[3];
};

// Installs the robot hooks of the layers below: the gate reader's table
// allocation and the dab assist's target point. Called once at start-up.
void ai_install_hooks();
// Looks name up among personalities 1..4; unknown names log a line and get 1.
void ai_set_personality(Rider *rider, const char *name);
// The robot's controls for this tick (nothing when personality is 0).
void ai_update(Rider *rider);
// Normal driving control.
void ai_control(Rider *rider);
// Throttle, clutch and brakes for a wanted speed (ft/s).
void ai_speed_control(Rider *rider, float speed, float target_speed);
// Controls t seconds into the launch; returns the clutch value.
float ai_launch_controls(Rider *rider, float t);
// The start sequence of one tick at race time T (s): revs, holds, launches.
// 1 when it set the controls, 0 when normal driving takes over.
int ai_start_sequence(Rider *rider, double T);
// Where the frame body is along the rider's line points (index + fraction).
float ai_line_position(const Rider *rider);
void ai_velocity_frame(const Rider *rider, AiFrame *frame);
// Radius to steer for a target (world position) from the present radius r.
float ai_turn_radius(const Rider *rider, float r, const AiFrame &frame, const float *target);
// Corners centre + a X + b Z, centre + a X + d Z, centre + c X + d Z, centre + c X + b Z.
void ai_probe_corners(float out[4][3], const float *centre, const AiFrame &frame, float a, float b,
                      float c, float d);
// Speed limit V after looking at one rider ahead.
float ai_avoid_rider(Rider *rider, float r, const AiFrame &frame, float v, float V,
                     const Rider *other);
// The point the rider should head for (robots: on their own line; others:
// on the quickest stored line, for the dab assist); k = sections ahead. 1
// with out set, 0 when there is no target at all (no line and no gates).
int ai_target_point(const Rider *rider, float out[3], int32_t k);
// Picks the line of robot_section and appends it to line_points.
void ai_pick_line(Rider *rider);

// ---- line bookkeeping of the gate crossing (race_gate_update), in its order ----

// The path of a rider that is not a robot, sampled every AI_PATH_TICKS tick.
void ai_gate_record_path(Rider *rider);
// A robot's pending crash (incident just seen): blames the line of its
// section and, within 1 s of its last gate, of the one before.
void ai_gate_crash(Rider *rider);
// A switch point at position n crossed as candidate i (0 = the expected gate),
// with gate_ticks[n] recorded and gates_passed still n: robots credit or blame
// their line, other riders learn from their path.
void ai_gate_switch_point(Rider *rider, int32_t n, int32_t i);
// A robot that just finished slows down along the rest of its line.
void ai_gate_finished(Rider *rider);
// Learning of one path: section Z - 1 ended at a switch point with the ticks
// S, M, E of the three switch points (exposed for tests).
void ai_learn_path(Rider *rider, int32_t Z, int32_t S, int32_t M, int32_t E);
