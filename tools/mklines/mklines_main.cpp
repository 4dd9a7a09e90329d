// qv_mklines GAME_DIR [TRACK]: the robot lines files of a sample track
// (default "tracks/quarry"): lines seeded per skill along the course between
// the timing gates (over the dirt tiles), then headless robot races of the
// game's own code whose recorders' ridden paths join them when about as quick.
// QV_MKLINES_DEBUG=1 prints the seeds and where every rider got to.
#include <ftw.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ode/ode.h>

#include "tools/headless.h"
#include "assets/fs.h"
#include "assets/util.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "race/ai.h"
#include "race/laptime.h"
#include "race/lines.h"
#include "race/race.h"
#include "track/gates.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// One lap with a few riders keeps the run short even in a sanitizer build.
constexpr int32_t RIDERS = 4;
constexpr int32_t RECORDERS = 3;
constexpr int32_t LAPS = 1;
// Race time after which a run stops even with riders still out, s.
constexpr int32_t RUN_SECONDS = 220;
// Lateral offsets of the seeded lanes, ft (2.5 ft apart: neighbours join).
constexpr float LANES[] = {-5.0f, -2.5f, 0.0f, 2.5f, 5.0f};
// Frame body height above the ground of a bike on its wheels, ft.
constexpr float FRAME_HEIGHT = 2.0f;
// Speed profile per skill: top speed (ft/s) and sideways grip (ft/s^2).
constexpr float TOP_SPEED[LINES_SKILLS] = {28.0f, 36.0f, 44.0f};
constexpr float SIDE_GRIP[LINES_SKILLS] = {12.0f, 15.0f, 18.0f};
constexpr float ACCELERATION = 12.0f, BRAKING = 16.0f, START_SPEED = 6.0f;
// Speed over bumps (ft/s): where the ground along a path bends by more than
// BUMP_HEIGHT (ft) over BUMP_SPAN feet either side. Skill shows on the
// straights and in the turns; over the whoops and the doubles every robot
// rides about the speed at which a bike stays on the ground, as faster ones
// take off from the first hump and land on the front wheel or come down
// crossed up in the whoops, and a crash costs more than rough ground saves.
constexpr float BUMP_SPEED[LINES_SKILLS] = {16.0f, 17.0f, 18.0f};
constexpr float BUMP_HEIGHT = 0.6f;
constexpr size_t BUMP_SPAN = 3;

struct Sample {
    float x, z, s; // position and arc length
};

int32_t chosen_track = 0;

void settings(RaceSettings *s) {
    s->track = chosen_track;
}

// Hermite curve from p0 (tangent t0) to p1 (tangent t1), appended every foot.
void hermite(std::vector<Sample> *out, const float *p0, const float *t0, const float *p1,
             const float *t1) {
    float chord = std::hypot(p1[0] - p0[0], p1[1] - p0[1]);
    int n = std::max(2, int(chord));
    for (int i = out->empty() ? 0 : 1; i <= n; i++) {
        float t = float(i) / float(n), t2 = t * t, t3 = t2 * t;
        float h00 = 2 * t3 - 3 * t2 + 1, h10 = t3 - 2 * t2 + t, h01 = -2 * t3 + 3 * t2,
              h11 = t3 - t2;
        float x = h00 * p0[0] + h10 * t0[0] * chord + h01 * p1[0] + h11 * t1[0] * chord;
        float z = h00 * p0[1] + h10 * t0[1] * chord + h01 * p1[1] + h11 * t1[1] * chord;
        float s =
            out->empty() ? 0 : out->back().s + std::hypot(x - out->back().x, z - out->back().z);
        out->push_back({x, z, s});
    }
}

void gate_point(int32_t position, float *p, float *t) {
    const TimingGate &g = timing_gate_list[gates_entry_at(position) % GATES_NO_SWITCH];
    float l = std::hypot(g.direction[0], g.direction[2]);
    p[0] = g.centre[0];
    p[1] = g.centre[2];
    t[0] = l > 0 ? g.direction[0] / l : 0;
    t[1] = l > 0 ? g.direction[2] / l : 1;
}

// One lane's speeds along a path: top speed, grip in turns, then limited
// acceleration forwards and braking backwards.
std::vector<float> speed_profile(const std::vector<Sample> &path, int skill, float v0) {
    size_t n = path.size();
    std::vector<float> v(n, TOP_SPEED[skill]);
    for (size_t i = 1; i + 1 < n; i++) {
        float ax = path[i].x - path[i - 1].x, az = path[i].z - path[i - 1].z;
        float bx = path[i + 1].x - path[i].x, bz = path[i + 1].z - path[i].z;
        float turn = std::fabs(std::atan2(ax * bz - az * bx, ax * bx + az * bz));
        float ds = std::max(0.5f * (std::hypot(ax, az) + std::hypot(bx, bz)), 1e-3f);
        float k = turn / ds;
        if (k > 1e-4f)
            v[i] = std::min(v[i], std::sqrt(SIDE_GRIP[skill] / k));
    }
    // Rough ground (whoops, the lips and landings of jumps): no faster than
    // the skill's speed over bumps.
    for (size_t i = 0; terrain && i < n; i++) {
        size_t a = i >= BUMP_SPAN ? i - BUMP_SPAN : 0, b = std::min(n - 1, i + BUMP_SPAN);
        float ha = terrain_height_at(terrain, path[a].x, path[a].z),
              hi = terrain_height_at(terrain, path[i].x, path[i].z),
              hb = terrain_height_at(terrain, path[b].x, path[b].z);
        if (std::fabs(ha - 2 * hi + hb) > BUMP_HEIGHT)
            v[i] = std::min(v[i], BUMP_SPEED[skill]);
    }
    // Smooth the curvature limit over a few feet.
    std::vector<float> w = v;
    for (size_t i = 0; i < n; i++)
        for (size_t j = i > 8 ? i - 8 : 0; j < std::min(n, i + 9); j++)
            w[i] = std::min(w[i], v[j]);
    if (v0 >= 0)
        w[0] = std::min(w[0], v0);
    for (size_t i = 1; i < n; i++) {
        float ds = path[i].s - path[i - 1].s;
        w[i] = std::min(w[i], std::sqrt(w[i - 1] * w[i - 1] + 2 * ACCELERATION * ds));
    }
    for (size_t i = n - 1; i-- > 0;) {
        float ds = path[i + 1].s - path[i].s;
        w[i] = std::min(w[i], std::sqrt(w[i + 1] * w[i + 1] + 2 * BRAKING * ds));
    }
    return w;
}

// Stores one lane of a path into a slot: a point every quarter second. A
// lane that changes its offset leaves and joins the path parallel to it (a
// smooth step): a robot picks the next line by how well it continues its
// own path, and a lane whose first points already cut across matches none.
void store_lane(LineRecord *slot, const std::vector<Sample> &path, const std::vector<float> &v,
                float offset, float offset_end, int32_t next_ticks, int32_t *ticks_out) {
    size_t n = path.size();
    std::vector<float> lx(n), lz(n);
    float total = path.back().s;
    for (size_t i = 0; i < n; i++) {
        size_t a = i > 0 ? i - 1 : 0, b = std::min(i + 1, n - 1);
        float tx = path[b].x - path[a].x, tz = path[b].z - path[a].z, l = std::hypot(tx, tz);
        float nx = l > 0 ? -tz / l : 0, nz = l > 0 ? tx / l : 0;
        float u = total > 0 ? path[i].s / total : 1;
        float off = offset + (offset_end - offset) * u * u * (3 - 2 * u);
        lx[i] = path[i].x + nx * off;
        lz[i] = path[i].z + nz * off;
    }
    std::vector<LinePoint> pts;
    double t = 0, next = 0;
    for (size_t i = 0; i < n; i++) {
        if (i > 0)
            t += (path[i].s - path[i - 1].s) / std::max(0.5 * (v[i] + v[i - 1]), 1.0);
        if (t + 1e-9 < next && i + 1 < n)
            continue;
        next += 0.25;
        pts.push_back(
            {lx[i], terrain_height_at(terrain, lx[i], lz[i]) + FRAME_HEIGHT, lz[i], v[i], 0});
    }
    lines_empty_slot(slot);
    slot->points = static_cast<LinePoint *>(util_xmalloc(sizeof(LinePoint) * pts.size()));
    std::copy(pts.begin(), pts.end(), slot->points);
    slot->point_count = int32_t(pts.size());
    int32_t ticks = int32_t(t * 128);
    slot->time_mid = ticks;
    slot->time_end = ticks + next_ticks;
    slot->line_id = lines_new_id();
    *ticks_out = ticks;
}

// Keeps a path clear of the track's statues (hay bales, tyre stacks, start
// gates): points within CLEARANCE of one are pushed away and the path is
// smoothed again, its ends (the gates) held. The start gates do not count.
constexpr float CLEARANCE = 9.0f;
constexpr int RELAX_ROUNDS = 60;

// The start gates drop at the start: the lines ride over them.
bool is_start_gate(int32_t statue) {
    for (int32_t g = 0; g < starting_gate_count && g < GATES_MAX_START_SLOTS; g++)
        if (starting_gate_statue[g] == statue)
            return true;
    return false;
}

void keep_clear(std::vector<Sample> *path) {
    size_t n = path->size();
    if (n < 3)
        return;
    std::vector<const Statue *> near;
    for (int32_t i = 0; i < statue_list.count; i++) {
        const Statue *st = static_cast<const Statue *>(util_grow_at(&statue_list, i));
        if (!st->shape || is_start_gate(i))
            continue;
        for (const Sample &p : *path)
            if (std::hypot(p.x - st->x, p.z - st->z) < 3 * CLEARANCE) {
                near.push_back(st);
                break;
            }
    }
    for (int round = 0; round < RELAX_ROUNDS; round++) {
        std::vector<Sample> next = *path;
        for (size_t i = 1; i + 1 < n; i++) {
            Sample &q = next[i];
            q.x = 0.5f * q.x + 0.25f * ((*path)[i - 1].x + (*path)[i + 1].x);
            q.z = 0.5f * q.z + 0.25f * ((*path)[i - 1].z + (*path)[i + 1].z);
            for (const Statue *st : near) {
                float dx = q.x - st->x, dz = q.z - st->z, d = std::hypot(dx, dz);
                if (d < CLEARANCE && d > 1e-3f) {
                    q.x += dx / d * (CLEARANCE - d) * 0.5f;
                    q.z += dz / d * (CLEARANCE - d) * 0.5f;
                }
            }
        }
        *path = next;
    }
    (*path)[0].s = 0;
    for (size_t i = 1; i < n; i++)
        (*path)[i].s = (*path)[i - 1].s +
                       std::hypot((*path)[i].x - (*path)[i - 1].x, (*path)[i].z - (*path)[i - 1].z);
}

// The course between two gates: the cheapest 8-connected way over the pure
// dirt tiles of the tile map, steps near the grass dearer so that the way
// keeps to the middle of the track rather than its banked edges.
constexpr int32_t DIRT_TILE = 0;
// Tiles from the grass beyond which a step costs its length only.
constexpr int32_t MIDDLE_TILES = 6;

struct CourseMap {
    int32_t side = 0;            // tiles per side
    float tile = 0;              // tile size, ft
    std::vector<int32_t> margin; // tiles to the nearest non-dirt tile, 0 = not dirt
};

CourseMap course_map;

void build_course_map() {
    CourseMap &m = course_map;
    m = CourseMap{};
    if (!terrain || !terrain->tilemap)
        return;
    m.side = 1 << terrain->level_count;
    m.tile = 2 * terrain->cell_size;
    size_t cells = size_t(m.side) * size_t(m.side);
    m.margin.assign(cells, -1);
    std::vector<int32_t> queue;
    for (size_t i = 0; i < cells; i++)
        if (terrain->tilemap[i] != DIRT_TILE) {
            m.margin[i] = 0;
            queue.push_back(int32_t(i));
        }
    for (size_t q = 0; q < queue.size(); q++) {
        int32_t i = queue[q], x = i % m.side, z = i / m.side;
        const int32_t dx[4] = {1, -1, 0, 0}, dz[4] = {0, 0, 1, -1};
        for (int d = 0; d < 4; d++) {
            int32_t nx = x + dx[d], nz = z + dz[d];
            if (nx < 0 || nz < 0 || nx >= m.side || nz >= m.side)
                continue;
            int32_t j = nz * m.side + nx;
            if (m.margin[size_t(j)] < 0) {
                m.margin[size_t(j)] = m.margin[size_t(i)] + 1;
                queue.push_back(j);
            }
        }
    }
    for (int32_t &v : m.margin)
        v = std::max(v, 0); // a map without grass
}

int32_t course_cell(float x, float z) {
    const CourseMap &m = course_map;
    int32_t tx = std::clamp(int32_t(std::floor(x / m.tile)), 0, m.side - 1);
    int32_t tz = std::clamp(int32_t(std::floor(z / m.tile)), 0, m.side - 1);
    return tz * m.side + tx;
}

// Tile centres from p0 to p1 over the dirt; empty when there is no way.
std::vector<Sample> course_between(const float *p0, const float *p1) {
    const CourseMap &m = course_map;
    std::vector<Sample> out;
    if (m.side == 0)
        return out;
    int32_t from = course_cell(p0[0], p0[1]), to = course_cell(p1[0], p1[1]);
    if (m.margin[size_t(from)] == 0 || m.margin[size_t(to)] == 0)
        return out;
    size_t cells = m.margin.size();
    std::vector<float> cost(cells, 1e30f);
    std::vector<int32_t> back(cells, -1);
    using Item = std::pair<float, int32_t>;
    std::vector<Item> heap;
    auto push = [&](float c, int32_t i) {
        heap.push_back({-c, i});
        std::push_heap(heap.begin(), heap.end());
    };
    cost[size_t(from)] = 0;
    push(0, from);
    const int32_t dx[8] = {1, -1, 0, 0, 1, 1, -1, -1}, dz[8] = {0, 0, 1, -1, 1, -1, 1, -1};
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end());
        auto [c, i] = heap.back();
        heap.pop_back();
        if (-c > cost[size_t(i)])
            continue;
        if (i == to)
            break;
        int32_t x = i % m.side, z = i / m.side;
        for (int d = 0; d < 8; d++) {
            int32_t nx = x + dx[d], nz = z + dz[d];
            if (nx < 0 || nz < 0 || nx >= m.side || nz >= m.side)
                continue;
            int32_t j = nz * m.side + nx, mj = m.margin[size_t(j)];
            if (mj == 0)
                continue;
            float len = d < 4 ? 1.0f : 1.41421356f;
            float edge = float(std::max(0, MIDDLE_TILES - mj)) / float(MIDDLE_TILES);
            float nc = cost[size_t(i)] + len * (1 + 8 * edge * edge);
            if (nc < cost[size_t(j)]) {
                cost[size_t(j)] = nc;
                back[size_t(j)] = i;
                push(nc, j);
            }
        }
    }
    if (from != to && back[size_t(to)] < 0)
        return out;
    std::vector<int32_t> cellpath;
    for (int32_t i = to; i != from; i = back[size_t(i)])
        cellpath.push_back(i);
    std::reverse(cellpath.begin(), cellpath.end());
    out.push_back({p0[0], p0[1], 0});
    for (size_t k = 0; k + 1 < cellpath.size(); k++) {
        int32_t i = cellpath[k];
        out.push_back(
            {(float(i % m.side) + 0.5f) * m.tile, (float(i / m.side) + 0.5f) * m.tile, 0});
    }
    out.push_back({p1[0], p1[1], 0});
    return out;
}

// Appends the course from p0 to p1 every foot, smoothed, its ends held; a
// Hermite curve where the tile map shows no way.
void course(std::vector<Sample> *out, const float *p0, const float *t0, const float *p1,
            const float *t1) {
    std::vector<Sample> raw = course_between(p0, p1);
    if (raw.size() < 2) {
        hermite(out, p0, t0, p1, t1);
        return;
    }
    const std::vector<Sample> &pts = raw;
    // Resample every foot.
    std::vector<Sample> fine;
    fine.push_back(pts[0]);
    for (size_t k = 1; k < pts.size(); k++) {
        float ax = pts[k - 1].x, az = pts[k - 1].z, bx = pts[k].x, bz = pts[k].z;
        float seg = std::hypot(bx - ax, bz - az);
        int n = std::max(1, int(std::lround(seg)));
        for (int i = 1; i <= n; i++) {
            float u = float(i) / float(n);
            fine.push_back({ax + (bx - ax) * u, az + (bz - az) * u, 0});
        }
    }
    // Smooth, the ends and a few feet along the gates' headings held.
    size_t n = fine.size();
    constexpr int HOLD = 4, ROUNDS = 40, HALF = 3;
    for (int round = 0; round < ROUNDS; round++) {
        std::vector<Sample> next = fine;
        for (size_t i = 1; i + 1 < n; i++) {
            float sx = 0, sz = 0;
            int c = 0;
            for (size_t j = i > HALF ? i - HALF : 0; j < std::min(n, i + HALF + 1); j++, c++) {
                sx += fine[j].x;
                sz += fine[j].z;
            }
            next[i].x = sx / float(c);
            next[i].z = sz / float(c);
        }
        for (size_t i = 1; i <= size_t(HOLD) && n > size_t(2 * HOLD + 2); i++) {
            next[i].x = p0[0] + t0[0] * float(i);
            next[i].z = p0[1] + t0[1] * float(i);
            next[n - 1 - i].x = p1[0] - t1[0] * float(i);
            next[n - 1 - i].z = p1[1] - t1[1] * float(i);
        }
        fine = next;
    }
    for (size_t i = out->empty() ? 0 : 1; i < n; i++) {
        float s = out->empty() ? 0
                               : out->back().s + std::hypot(fine[i].x - out->back().x,
                                                            fine[i].z - out->back().z);
        out->push_back({fine[i].x, fine[i].z, s});
    }
}

// The switch-point positions of the first lap and of one normal lap.
std::vector<int32_t> switch_positions() {
    std::vector<int32_t> sp;
    for (int32_t p = 0; p < first_lap_gates + lap_gates; p++)
        if (gates_entry_at(p) < GATES_NO_SWITCH)
            sp.push_back(p);
    return sp;
}

// Lanes from the first gate: start offsets from the middle of the course, ft.
constexpr float GRID_LANE_REACH = 40.0f, GRID_LANE_STEP = 5.0f;

// A robot launches straight ahead for its first two seconds, so a lane from
// a start slot keeps to its side of the straight through the first gate: the
// gate's crossing point p1 moves from the centre to beside the slot p0, as far
// as the gate's width allows with room to spare.
constexpr float GATE_SPARE = 8.0f;

void beside_centre(const float *p0, float *p1, const float *t1) {
    const TimingGate &g = timing_gate_list[gates_entry_at(0) % GATES_NO_SWITCH];
    float nx = -t1[1], nz = t1[0];
    float off = (p0[0] - p1[0]) * nx + (p0[1] - p1[1]) * nz;
    float room = std::max(0.0f, g.radius - GATE_SPARE);
    off = std::clamp(off, -room, room);
    p1[0] += nx * off;
    p1[1] += nz * off;
}

// The path of table section t: from switch point t - 1 through the gates to
// switch point t (section 0 from start slot `slot`).
std::vector<Sample> section_path(int32_t t, const std::vector<int32_t> &sp, int32_t slot) {
    std::vector<Sample> path;
    float p0[2], t0[2], p1[2], t1[2];
    int32_t from, to = sp[size_t(t)];
    if (t == 0) {
        float a = starting_gate_angle[slot];
        p0[0] = starting_gates[slot].x + std::sin(a) * 0.625f;
        p0[1] = starting_gates[slot].z + std::cos(a) * 0.625f;
        t0[0] = -std::sin(a);
        t0[1] = -std::cos(a);
        from = -1;
    } else {
        from = sp[size_t(t - 1)];
        gate_point(from, p0, t0);
    }
    for (int32_t p = from + 1; p <= to; p++) {
        gate_point(p, p1, t1);
        if (p == 0) {
            beside_centre(p0, p1, t1);
            hermite(&path, p0, t0, p1, t1);
        } else {
            course(&path, p0, t0, p1, t1);
        }
        std::memcpy(p0, p1, sizeof p0);
        std::memcpy(t0, t1, sizeof t0);
    }
    keep_clear(&path);
    return path;
}

void seed(int skill) {
    lines_clear_all();
    std::vector<int32_t> sp = switch_positions();
    int32_t S = first_lap_sections + lap_sections;
    // Times of the next section, for time_end: lanes of the next section.
    // Two passes: the second knows every section's time for time_end.
    std::vector<int32_t> ticks(size_t(S), 0);
    for (int pass = 0; pass < 2; pass++)
        for (int32_t t = S - 1; t >= 0; t--) {
            LineRecord *slots = lines_section(t);
            int32_t next = ticks[size_t(t + 1 < S ? t + 1 : first_lap_sections)];
            if (t == 0) {
                int32_t n = std::min<int32_t>(starting_gate_count, LINES_SLOTS);
                for (int32_t k = 0; k < n; k++) {
                    std::vector<Sample> path = section_path(0, sp, k);
                    if (path.size() < 3)
                        continue;
                    store_lane(&slots[k], path, speed_profile(path, skill, START_SPEED), 0, 0, next,
                               &ticks[0]);
                }
                continue;
            }
            std::vector<Sample> path = section_path(t, sp, 0);
            if (path.size() < 3)
                continue;
            std::vector<float> v = speed_profile(path, skill, -1);
            if (t == 1 && sp[0] == 0) {
                // From the first gate the lanes of the grid close in on the
                // middle of the course over the whole section.
                int32_t l = 0;
                for (float o = -GRID_LANE_REACH; o <= GRID_LANE_REACH && l < LINES_SLOTS;
                     o += GRID_LANE_STEP, l++)
                    store_lane(&slots[l], path, v, o, std::clamp(o * 0.125f, -5.0f, 5.0f), next,
                               &ticks[size_t(t)]);
                continue;
            }
            if (pass == 0 && getenv("QV_MKLINES_DEBUG")) {
                float vmin = *std::min_element(v.begin(), v.end());
                std::printf("  section %d: %.0f ft, slowest %.1f ft/s\n", t, path.back().s, vmin);
            }
            for (size_t l = 0; l < sizeof LANES / sizeof LANES[0]; l++)
                store_lane(&slots[l], path, v, LANES[l], LANES[l], next, &ticks[size_t(t)]);
        }
}

int write_lines(const std::string &path) {
    Stream *s = fs_fopen(path.c_str(), "wb");
    if (!s)
        return 0;
    int ok = lines_write_stream(s);
    fs_fclose(s);
    return ok;
}

bool all_done() {
    for (Rider *r : rider_slots)
        if (r && !r->finished)
            return false;
    return true;
}

// One race of the lineup; recorders follow their lines as robots but ride
// as riders that are not robots, so that their paths are learned.
// Returns the largest line id loaded at its start (later ids were learned).
int32_t run_race(int skill, int32_t recorders) {
    int32_t lineup[RACE_SLOTS] = {};
    for (int32_t i = 0; i < RIDERS; i++)
        lineup[i] = LINEUP_ROBOT;
    race_start(lineup, 0, 0, 0, LAPS, skill);
    int32_t last_loaded = line_id_counter;
    std::vector<std::pair<Rider *, int32_t>> rec;
    for (int32_t i = 0; i < RACE_SLOTS && int32_t(rec.size()) < recorders; i++)
        if (rider_slots[i] && rider_control[i] == RIDER_ROBOT) {
            rec.push_back({rider_slots[i], rider_slots[i]->personality});
            rider_slots[i]->personality = 0;
        }
    while (race_tick < RUN_SECONDS * RACE_TICKS_PER_SECOND && !all_done()) {
        for (auto &[r, p] : rec) {
            if (r->finished)
                continue;
            r->personality = p;
            ai_update(r);
            r->personality = 0;
        }
        race_step();
    }
    int32_t finished = 0, riders = 0;
    for (Rider *r : rider_slots)
        if (r) {
            riders++;
            finished += r->finished;
        }
    std::printf("qv_mklines: %s: %d of %d riders finished in %.1f s\n", lines_file_names[skill],
                finished, riders, race_tick / 128.0);
    if (getenv("QV_MKLINES_DEBUG")) {
        for (Rider *r : rider_slots)
            if (r)
                std::printf("  slot %d %s gates %d state %d section %d lap %.1f s\n", r->slot,
                            r->info.name, r->gates_passed, r->robot_state, r->robot_section,
                            double(laptime_lap_time(r, 1)));
    }
    return last_loaded;
}

// A ridden path stays a line only when it is at most this much slower
// than the quickest seed of its section. The seeds stay too: they follow
// the middle of the course and are the way back for a robot that ran wide.
constexpr float RIDDEN_SLOWEST = 1.15f;

void keep_ridden(int32_t last_seed) {
    int32_t kept = 0, dropped = 0;
    for (int32_t t = 0; t < lines_section_count; t++) {
        LineRecord *slots = lines_section(t);
        int32_t seed_ticks = 0;
        for (int i = 0; i < LINES_SLOTS; i++)
            if (slots[i].point_count > 0 && slots[i].line_id <= last_seed &&
                (seed_ticks == 0 || slots[i].time_mid < seed_ticks))
                seed_ticks = slots[i].time_mid;
        for (int i = 0; i < LINES_SLOTS; i++) {
            LineRecord &l = slots[i];
            if (l.point_count == 0 || l.line_id <= last_seed)
                continue;
            if (seed_ticks > 0 && float(l.time_mid) > RIDDEN_SLOWEST * float(seed_ticks)) {
                lines_empty_slot(&l);
                dropped++;
            } else {
                kept++;
            }
        }
    }
    std::printf("qv_mklines: %d ridden lines kept beside the seeds, %d slow ones dropped\n", kept,
                dropped);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: qv_mklines GAME_DIR [TRACK]\n");
        return 2;
    }
    const char *track = argc > 2 ? argv[2] : "tracks/quarry";
    HeadlessRun run;
    if (!headless_begin("qv_mklines", argv[1], &run))
        return 1;
    const std::string &game = run.game;
    for (const char *name : lines_file_names)
        std::remove((game + track + "/" + name).c_str());
    int status = 1;
    if (track_list_build() > 0 && (chosen_track = track_list_find(track)) >= 0) {
        rphys_world_open();
        ai_install_hooks();
        race_settings_hook = settings;
        learn_lines = 0;
        status = 0;
        for (int skill = 0; skill < LINES_SKILLS && status == 0; skill++) {
            std::string file = game + track + "/" + lines_file_names[skill];
            race_start(nullptr, 0, 0, 0, 1, skill); // loads the track and its gates
            if (!lines || !timing_gate_list) {
                std::fprintf(stderr, "qv_mklines: %s has no timing gates\n", track);
                status = 1;
                break;
            }
            build_course_map();
            seed(skill);
            if (!write_lines(file)) {
                status = 1;
                break;
            }
            fs_reset();
            keep_ridden(run_race(skill, RECORDERS));
            status = write_lines(file) ? 0 : 1;
            fs_reset();
        }
        race_free_riders();
        if (track_folder)
            track_unload();
        rphys_world_close();
    } else {
        std::fprintf(stderr, "qv_mklines: no track %s in %s\n", track, game.c_str());
    }
    headless_end(run);
    return status;
}
