// Terrain contacts: probes of tyres and spheres against the height field's
// triangles near a body, and the contact joints made from them with tile
// friction, depth-dependent stiffness and rolling resistance. The joints go
// into the shared contact group and live for one world step.
#include "bike/contact.h"

#include <cmath>
#include <cstring>

#include "bike/rphys.h"
#include "track/shape.h"
#include "track/terrain.h"

namespace {

// Cell indices are computed from floats clamped to this range first.
constexpr float CELL_INDEX_LIMIT = 16777216.0f;
// Compared with squared lengths in both places it is used, so it corresponds to a length of 1/32.
constexpr float FLAT_NORMAL_LIMIT = 1.0f / 1024;
// The FULL values are added to the base ones: at full depth the spring is 1000 + 24000 = 25000 and
// the damping 200 + 2300 = 2500.
constexpr float TYRE_SPRING = 1000.0f, TYRE_SPRING_FULL = 24000.0f;
constexpr float TYRE_DAMPING = 200.0f, TYRE_DAMPING_FULL = 2300.0f;
// Most cells and spheres of a hull that share their cells' triangles; a
// larger hull probes sphere by sphere.
constexpr int64_t HULL_CACHE_CELLS = 64;
// Also the size of HullCells::sphere, so hull_cells must refuse larger hulls before filling it.
constexpr int32_t HULL_CACHE_SPHERES = 16;

// A range with x1 <= x0 or z1 <= z0 is empty, and loops over it do nothing. Indices may lie
// outside the grid.
struct CellRange {
    int32_t x0, x1, z0, z1; // x1, z1 exclusive
};

// Heights of a cell's four corners, each grid index clamped to the grid.
struct Corners {
    float h00, h10, h01, h11; // (ix, iz), (ix+1, iz), (ix, iz+1), (ix+1, iz+1)
};

// The deepest contact of a probe so far; only positive depths count.
struct Deepest {
    float depth = 0;
    float point[3] = {0, 0, 0};
    float normal[3] = {0, 1, 0};
};

// Cells of a hull's spheres with their corners, and their triangles
// prepared on first use, shared by every sphere of the hull.
struct HullCells {
    CellRange sphere[HULL_CACHE_SPHERES]; // each sphere's own cells
    CellRange range;                      // all of them
    // Cells per row of the range, used as the stride into corners, tri and ready.
    int32_t nx;
    Corners corners[HULL_CACHE_CELLS];
    ContactTriangle tri[HULL_CACHE_CELLS][2];
    // While a flag is false, the matching tri entry is uninitialised and must not be read.
    bool ready[HULL_CACHE_CELLS];
};

int32_t cell_index(float v) {
    // Written negated so that NaN also lands on the lower limit; converting NaN or an oversized
    // float to an integer is undefined in C++.
    if (!(v >= -CELL_INDEX_LIMIT))
        v = -CELL_INDEX_LIMIT;
    if (v > CELL_INDEX_LIMIT)
        v = CELL_INDEX_LIMIT;
    return static_cast<int32_t>(v);
}

// Floor and ceil round outwards to whole cells. With cell size 2, centre 5 and reach 1.5, the
// edges 3.5 and 6.5 give 1 and 4, so cells 1, 2 and 3 are visited.
CellRange cells_near(const Terrain *t, const float *c, float reach) {
    float cell = t->cell_size;
    CellRange r;
    r.x0 = cell_index(std::floor((c[0] - reach) / cell));
    r.x1 = cell_index(std::ceil((c[0] + reach) / cell));
    r.z0 = cell_index(std::floor((c[2] - reach) / cell));
    r.z1 = cell_index(std::ceil((c[2] + reach) / cell));
    return r;
}

int32_t clamp_index(int32_t i, int32_t U) {
    return i < 0 ? 0 : i > U - 1 ? U - 1 : i;
}

// Clamping each corner separately extends the border heights outwards: for ix = -1 both x corners
// read column 0, so the ground beyond the edge stays level in that direction.
Corners cell_corners(const Terrain *t, int32_t ix, int32_t iz) {
    int32_t U = t->grid_size;
    int32_t x0 = clamp_index(ix, U), x1 = clamp_index(ix + 1, U);
    // The row offset is computed in 64 bits so that a large grid cannot overflow the product.
    const float *row0 = t->heights + static_cast<int64_t>(clamp_index(iz, U)) * U;
    const float *row1 = t->heights + static_cast<int64_t>(clamp_index(iz + 1, U)) * U;
    return {row0[x0], row0[x1], row1[x0], row1[x1]};
}

// True when every corner lies below y: both triangles of the cell do.
bool cell_below(const Corners &h, float y) {
    return h.h00 < y && h.h10 < y && h.h01 < y && h.h11 < y;
}

void put(float *out, float x, float y, float z) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// The two triangles of cell (ix, iz), split by the parity of the indices.
void cell_triangles(const Terrain *t, int32_t ix, int32_t iz, const Corners &h, float tri[2][9]) {
    // An even index sum splits the cell along h00 to h11, an odd one along h10 to h01, so
    // neighbouring cells alternate. Cell (2, 3) is odd. The low bit works for negative indices
    // too.
    bool p = ((ix ^ iz) & 1) == 0;
    float cell = t->cell_size;
    float x0 = static_cast<float>(ix) * cell, x1 = static_cast<float>(ix + 1) * cell;
    float z0 = static_cast<float>(iz) * cell, z1 = static_cast<float>(iz + 1) * cell;
    // The vertex order makes (v1 - v0) x (v2 - v0) point upwards for both triangles and both
    // splits. Keep that when changing it.
    put(tri[0], x0, h.h00, z0);
    put(tri[0] + 3, x0, h.h01, z1);
    put(tri[0] + 6, x1, p ? h.h11 : h.h10, p ? z1 : z0);
    put(tri[1], x1, h.h11, z1);
    put(tri[1] + 3, x1, h.h10, z0);
    put(tri[1] + 6, x0, p ? h.h00 : h.h01, p ? z0 : z1);
}

// Ensures a unit normal that never points down. A clearly sideways normal is flattened to
// horizontal: (0.6, -0.8, 0) becomes (1, 0, 0). An almost vertical one is turned straight up:
// (0.01, -1, 0) becomes (0, 1, 0).
void clean_normal(float *n) {
    if (n[1] < 0) {
        if (n[0] * n[0] + n[2] * n[2] >= FLAT_NORMAL_LIMIT) {
            n[1] = 0;
        } else {
            n[0] = 0;
            n[1] = 1;
            n[2] = 0;
        }
    }
    float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A zero or NaN length fails this test and falls back to straight up.
    if (l > 0) {
        n[0] /= l;
        n[1] /= l;
        n[2] /= l;
    } else {
        n[0] = 0;
        n[1] = 1;
        n[2] = 0;
    }
}

void copy3(float *d, const float *s) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
}

// The wheel's world centre and axle direction.
void wheel_pose(const WheelContact *w, float *c, float *a) {
    const dReal *p = dBodyGetPosition(w->body);
    dVector3 axis;
    dBodyVectorToWorld(w->body, w->axis[0], w->axis[1], w->axis[2], axis);
    for (int k = 0; k < 3; k++) {
        c[k] = static_cast<float>(p[k]);
        a[k] = static_cast<float>(axis[k]);
    }
}

// A depth offered replaces the deepest so far only when strictly deeper.
void offer(Deepest *best, float d, const float *p, const float *n) {
    // Depth starts at 0, so zero, negative and NaN depths are never taken, and among equal depths
    // the first one offered stays.
    if (d > best->depth) {
        best->depth = d;
        copy3(best->point, p);
        copy3(best->normal, n);
    }
}

// 1 with the deepest contact (normal cleaned up), or 0 and outputs kept.
int deepest_result(Deepest *best, float *p, float *n, float *d) {
    if (!(best->depth > 0))
        return 0;
    clean_normal(best->normal);
    copy3(p, best->point);
    copy3(n, best->normal);
    *d = best->depth;
    return 1;
}

bool usable(const Terrain *t) {
    return t && t->heights && t->cell_size > 0;
}

// Sets up the cells covering every sphere's reach; false when they are
// too many (the spheres are then probed one by one).
bool hull_cells(const Terrain *t, const ShapeSphere *spheres, int32_t n, HullCells *hc) {
    if (n > HULL_CACHE_SPHERES)
        return false;
    bool any = false;
    CellRange u{0, 0, 0, 0};
    for (int32_t i = 0; i < n; i++) {
        CellRange r = cells_near(t, spheres[i].centre, spheres[i].radius);
        // Stored even when empty, because the probe later loops over this range by sphere number.
        hc->sphere[i] = r;
        // An empty range must not stretch the union towards a place where no cell is needed.
        if (r.x1 <= r.x0 || r.z1 <= r.z0)
            continue;
        if (!any) {
            u = r;
            any = true;
            continue;
        }
        u.x0 = r.x0 < u.x0 ? r.x0 : u.x0;
        u.x1 = r.x1 > u.x1 ? r.x1 : u.x1;
        u.z0 = r.z0 < u.z0 ? r.z0 : u.z0;
        u.z1 = r.z1 > u.z1 ? r.z1 : u.z1;
    }
    // The count covers the bounding box of all ranges, gaps included: single cells at (0, 0) and
    // (8, 8) need 9 x 9 = 81 entries and exceed the limit. If no sphere has cells it is 0 and
    // setup succeeds.
    int64_t count = static_cast<int64_t>(u.x1 - u.x0) * (u.z1 - u.z0);
    if (count > HULL_CACHE_CELLS)
        return false;
    hc->range = u;
    hc->nx = u.x1 - u.x0;
    // Corners are fetched for the whole box at once, while triangles wait until a sphere needs
    // them.
    for (int32_t iz = u.z0; iz < u.z1; iz++)
        for (int32_t ix = u.x0; ix < u.x1; ix++) {
            int64_t k = static_cast<int64_t>(iz - u.z0) * hc->nx + (ix - u.x0);
            hc->corners[k] = cell_corners(t, ix, iz);
            hc->ready[k] = false;
        }
    return true;
}

// Deepest sphere contact over the cells within its reach (hull cells
// given: sphere `which` of them, its cells, corners and triangles taken
// from them). A cell whose corners all lie more than the radius below the
// centre is skipped: the sphere test gives no positive depth there.
int probe_sphere_cells(const Terrain *t, const float *c, float r, HullCells *hc, int32_t which,
                       float *point, float *normal, float *depth) {
    if (!usable(t))
        return 0;
    CellRange cr = hc ? hc->sphere[which] : cells_near(t, c, r);
    float floor_y = c[1] - r - contact_reject_margin(c, r + t->cell_size);
    Deepest best;
    for (int32_t iz = cr.z0; iz < cr.z1; iz++) {
        for (int32_t ix = cr.x0; ix < cr.x1; ix++) {
            float tp[3], tn[3];
            // Without a cache the triangles are built on the stack for this sphere alone. Both
            // branches visit cells and triangles in the same order, so ties between equal depths
            // are settled by the same rule.
            if (!hc) {
                Corners h = cell_corners(t, ix, iz);
                if (cell_below(h, floor_y))
                    continue;
                float tri[2][9];
                cell_triangles(t, ix, iz, h, tri);
                // The triangle test runs as an argument and has filled tp and tn before offer
                // reads them.
                for (int k = 0; k < 2; k++)
                    offer(&best, contact_sphere_triangle(tp, tn, c, r, tri[k]), tp, tn);
                continue;
            }
            // Index relative to the hull's whole range, not this sphere's. With range.x0 = 4,
            // range.z0 = 2 and nx = 3, cell (5, 3) is entry 1 * 3 + 1 = 4.
            int64_t k = static_cast<int64_t>(iz - hc->range.z0) * hc->nx + (ix - hc->range.x0);
            if (cell_below(hc->corners[k], floor_y))
                continue;
            // The first sphere that gets past the height check prepares both triangles; later
            // spheres reuse them.
            if (!hc->ready[k]) {
                float tri[2][9];
                cell_triangles(t, ix, iz, hc->corners[k], tri);
                contact_triangle_prepare(&hc->tri[k][0], tri[0]);
                contact_triangle_prepare(&hc->tri[k][1], tri[1]);
                hc->ready[k] = true;
            }
            for (int j = 0; j < 2; j++)
                offer(&best, contact_sphere_triangle_prepared(tp, tn, c, r, &hc->tri[k][j]), tp,
                      tn);
        }
    }
    return deepest_result(&best, point, normal, depth);
}

// k-th index of a range of n entries from s, visited centre-out.
int32_t centre_out(int32_t s, int32_t n, int32_t k) {
    int32_t mid = s + (n - 1) / 2;
    return (k & 1) == 0 ? mid - k / 2 : mid + 1 + k / 2;
}

void join(dBodyID body, const dContact *ct, dJointFeedback *feedback) {
    dJointID j = dJointCreateContact(physics_world, contact_group, ct);
    // The null second body attaches the joint to the static world, so the normal has to point out
    // of the ground into the body.
    dJointAttach(j, body, nullptr);
    // ODE keeps this pointer and writes to it during the world step, so the target must live at
    // least that long.
    if (feedback)
        dJointSetFeedback(j, feedback);
}

void add_contact(dBodyID body, int mode, float mu, float mu2, float k, float c, const float *pos,
                 const float *normal, float depth, const float *fdir, dJointFeedback *feedback) {
    dContact ct;
    contact_fill(&ct, mode, mu, mu2, k, c, pos, normal, depth, fdir);
    join(body, &ct, feedback);
}

void cross3(const float *a, const float *b, float *o) {
    o[0] = a[1] * b[2] - a[2] * b[1];
    o[1] = a[2] * b[0] - a[0] * b[2];
    o[2] = a[0] * b[1] - a[1] * b[0];
}

float dot3(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

int tile_at_point(const Terrain *t, const float *p) {
    // Without a tilemap everything counts as tile 0. A negative level count would make the shift
    // below undefined.
    if (!t->tilemap || t->level_count < 0)
        return 0;
    int32_t side = int32_t(1) << t->level_count;
    float lim = static_cast<float>(side - 1);
    // One tile spans two cells in each direction. With cell size 2, x = 13 gives 13 * 0.5 / 2 =
    // 3.25, hence tile 3, which covers 12 to 16.
    float fx = p[0] * 0.5f / t->cell_size, fz = p[2] * 0.5f / t->cell_size;
    // Points off the map use the nearest edge tile, and NaN goes to 0. Clamping as float keeps the
    // integer conversion in range.
    fx = !(fx >= 0) ? 0 : fx > lim ? lim : fx;
    fz = !(fz >= 0) ? 0 : fz > lim ? lim : fz;
    int32_t tx = static_cast<int32_t>(fx), tz = static_cast<int32_t>(fz);
    int tile = t->tilemap[static_cast<int64_t>(tz) * side + tx];
    // Limits the tile number to the per-tile tables indexed with it.
    return tile < TERRAIN_MAX_TILES ? tile : TERRAIN_MAX_TILES - 1;
}

// Brakes the wheel body against its motion along the ground. It reads w->normal, so the contact
// must have been stored in w first.
void rolling_resistance(const Terrain *t, WheelContact *w, int tile, float s) {
    // Uses the velocity of the body's centre, since the contact point of a rolling tyre is nearly
    // at rest.
    const dReal *v = dBodyGetLinearVel(w->body);
    float u[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    float un = dot3(u, w->normal);
    float g[3];
    for (int k = 0; k < 3; k++)
        g[k] = u[k] - un * w->normal[k];
    float q = std::sqrt(dot3(g, g));
    float A, B;
    contact_tile_roll(t->tile_roll_value[tile], t->tile_roll_key[tile], q, &A, &B);
    // Above speed 1 only the direction is kept. Below it g keeps its length, so the force fades to
    // zero at standstill instead of jumping between directions.
    if (q > 1)
        for (float &x : g)
            x /= q;
    // s blends from A at first touch to B at full depth. With A = 10, B = 30 and s = 0.5 the force
    // is 20 at speed 4 and 5 at speed 0.25.
    float f = -(A + (B - A) * s);
    dBodyAddForce(w->body, f * g[0], f * g[1], f * g[2]);
}

} // namespace

// Turns a spring k and damper c into ODE's error reduction and constraint softness for a step of
// RPHYS_TICK; a different world step would change the effective stiffness. If tick * k is 100 and
// c is 300, erp is 0.25 and cfm 0.0025. The sum must not be zero.
void contact_soft_params(float k, float c, float *erp, float *cfm) {
    float hk = RPHYS_TICK * k;
    *erp = hk / (hk + c);
    *cfm = 1.0f / (hk + c);
}

void contact_fill(dContact *ct, int mode, float mu, float mu2, float k, float c, const float *pos,
                  const float *normal, float depth, const float *fdir) {
    // Clears the fields not set below, so ODE never sees leftover stack data.
    std::memset(ct, 0, sizeof *ct);
    ct->surface.mode = mode;
    ct->surface.mu = mu;
    ct->surface.mu2 = mu2;
    float erp, cfm;
    contact_soft_params(k, c, &erp, &cfm);
    ct->surface.soft_erp = erp;
    ct->surface.soft_cfm = cfm;
    for (int i = 0; i < 3; i++) {
        ct->geom.pos[i] = pos[i];
        ct->geom.normal[i] = normal[i];
        // ODE uses this direction only if mode contains dContactFDir1, so callers must set the
        // flag together with fdir.
        ct->fdir1[i] = fdir ? fdir[i] : 0;
    }
    ct->geom.depth = depth;
}

// Keys are speeds in ascending order, with a zero key ending the table early, while v2 is a
// squared speed. Interpolation is linear in the square: keys 10 and 20 with values 1.0 and 0.7 at
// v2 = 250 give f = 150 / 300 = 0.5 and a result of 0.85.
float contact_tile_friction(const float *value, const float *key, float v2) {
    int k = 0;
    // The bound is checked before key[k] is read. A NaN speed runs to the end of the table and
    // gets its last value.
    while (k < TERRAIN_TILE_POINTS && key[k] != 0 && !(v2 < key[k] * key[k]))
        k++;
    // Reached below the first key and also for a table without keys, so value[0] must be valid
    // even then.
    if (k == 0)
        return value[0];
    if (k == TERRAIN_TILE_POINTS || key[k] == 0)
        return value[k - 1];
    // The search stopped with v2 at or above k0 and below k1, so the divisor is positive.
    float k0 = key[k - 1] * key[k - 1], k1 = key[k] * key[k];
    float f = (v2 - k0) / (k1 - k0);
    f = !(f >= 0) ? 0 : f > 1 ? 1 : f;
    return value[k - 1] + (value[k] - value[k - 1]) * f;
}

// Same search as contact_tile_friction, but on plain speed and for a pair of values. With keys 2
// and 6 and q = 3, f is 0.25, so a value going from 10 to 30 gives 15.
void contact_tile_roll(const float (*value)[2], const float *key, float q, float *a, float *b) {
    int k = 0;
    while (k < TERRAIN_TILE_POINTS && key[k] != 0 && !(q < key[k]))
        k++;
    if (k == 0) {
        *a = value[0][0];
        *b = value[0][1];
        return;
    }
    if (k == TERRAIN_TILE_POINTS || key[k] == 0) {
        *a = value[k - 1][0];
        *b = value[k - 1][1];
        return;
    }
    float f = (q - key[k - 1]) / (key[k] - key[k - 1]);
    f = !(f >= 0) ? 0 : f > 1 ? 1 : f;
    *a = value[k - 1][0] + (value[k][0] - value[k - 1][0]) * f;
    *b = value[k - 1][1] + (value[k][1] - value[k - 1][1]) * f;
}

int contact_probe_wheel_deepest(const Terrain *t, const WheelContact *w, float *point,
                                float *normal, float *depth) {
    if (!usable(t))
        return 0;
    float c[3], a[3];
    wheel_pose(w, c, a);
    float R = w->ring_radius, r = w->tyre_radius;
    // R + r encloses the tyre however the axle is turned.
    CellRange cr = cells_near(t, c, R + r);
    Deepest best;
    for (int32_t iz = cr.z0; iz < cr.z1; iz++) {
        for (int32_t ix = cr.x0; ix < cr.x1; ix++) {
            float tri[2][9];
            // No height check here: each triangle in range is tested, and the deepest contact
            // wins.
            cell_triangles(t, ix, iz, cell_corners(t, ix, iz), tri);
            for (int k = 0; k < 2; k++) {
                float tp[3], tn[3];
                offer(&best, contact_torus_triangle_probe(tp, tn, c, a, R, r, tri[k]), tp, tn);
            }
        }
    }
    return deepest_result(&best, point, normal, depth);
}

int contact_probe_sphere(const Terrain *t, const float *centre, float radius, float *point,
                         float *normal, float *depth) {
    return probe_sphere_cells(t, centre, radius, nullptr, 0, point, normal, depth);
}

// Returns the first contact found rather than the deepest. Outputs are written only on a hit.
int contact_probe_wheel(const Terrain *t, const WheelContact *w, float *point, float *normal,
                        float *depth) {
    if (!usable(t))
        return 0;
    float c[3], a[3];
    wheel_pose(w, c, a);
    CellRange cr = cells_near(t, c, w->ring_radius + w->tyre_radius);
    int32_t nx = cr.x1 - cr.x0, nz = cr.z1 - cr.z0;
    // Searching from the middle of the range outwards tries the cells around the wheel's centre
    // early, where the first hit ends the search.
    for (int32_t kz = 0; kz < nz; kz++) {
        int32_t iz = centre_out(cr.z0, nz, kz);
        for (int32_t kx = 0; kx < nx; kx++) {
            int32_t ix = centre_out(cr.x0, nx, kx);
            float tri[2][9];
            cell_triangles(t, ix, iz, cell_corners(t, ix, iz), tri);
            for (int k = 0; k < 2; k++) {
                float tp[3], tn[3];
                float d = contact_torus_triangle_fast(tp, tn, c, a, w->ring_radius, w->tyre_radius,
                                                      tri[k]);
                if (d > 0) {
                    clean_normal(tn);
                    copy3(point, tp);
                    copy3(normal, tn);
                    *depth = d;
                    return 1;
                }
            }
        }
    }
    return 0;
}

// Stores the contact in w and fills out, but creates no joint; contact_wheel_terrain does that.
int contact_tyre_surface(const Terrain *t, WheelContact *w, float grip, dContact *out) {
    float point[3], normal[3], depth;
    if (!contact_probe_wheel_deepest(t, w, point, normal, &depth)) {
        // Only the depth is reset on a miss, so point, normal and velocity are stale whenever
        // depth is 0.
        w->depth = 0;
        return 0;
    }
    dVector3 pv;
    dBodyGetPointVel(w->body, point[0], point[1], point[2], pv);
    for (int k = 0; k < 3; k++)
        w->point_velocity[k] = static_cast<float>(pv[k]);
    copy3(w->point, point);
    copy3(w->normal, normal);
    w->depth = depth;

    int tile = tile_at_point(t, point);
    float v2 = dot3(w->point_velocity, w->point_velocity);
    float mu = contact_tile_friction(t->tile_friction_value[tile], t->tile_friction_key[tile], v2);
    mu *= grip;

    // Needs w->depth from above. Cubing keeps the tyre soft at light contact: a ratio of 0.5 gives
    // 0.125, so k is 1000 + 3000 = 4000 and c is 200 + 287.5 = 487.5.
    float s3 = contact_tyre_depth_ratio(w);
    s3 = s3 * s3 * s3;
    float k = TYRE_SPRING + TYRE_SPRING_FULL * s3;
    float c = TYRE_DAMPING + TYRE_DAMPING_FULL * s3;

    float f[3];
    // The first friction direction lies in the surface, at right angles to the sliding velocity.
    cross3(w->normal, w->point_velocity, f);
    // Below a sliding speed of about 1/32 that direction would be mostly noise, so the axle
    // supplies it: normal x axle runs along the rolling direction.
    if (dot3(f, f) < FLAT_NORMAL_LIMIT) {
        dVector3 axle;
        dBodyVectorToWorld(w->body, w->axis[0], w->axis[1], w->axis[2], axle);
        float a[3] = {static_cast<float>(axle[0]), static_cast<float>(axle[1]),
                      static_cast<float>(axle[2])};
        cross3(w->normal, a, f);
    }
    int mode = CONTACT_MODE_SOFT_APPROX;
    float f2 = dot3(f, f);
    const float *fdir = nullptr;
    // If the axle is parallel to the normal no direction is left; the flag stays off and ODE
    // chooses its own.
    if (f2 > 0) {
        float l = std::sqrt(f2);
        for (float &x : f)
            x /= l;
        mode |= dContactFDir1;
        fdir = f;
    }
    // mu2 is 0 but has no effect, because without dContactMu2 ODE applies mu in both directions.
    contact_fill(out, mode, mu, 0, k, c, point, normal, depth, fdir);
    return 1;
}

// Caps at 1 when the tyre is pressed in by its full radius or more. tyre_radius must be positive.
float contact_tyre_depth_ratio(const WheelContact *w) {
    float s = w->depth / w->tyre_radius;
    return s > 1 ? 1 : s;
}

int contact_wheel_terrain(const Terrain *t, WheelContact *w, float grip) {
    dContact ct;
    if (!contact_tyre_surface(t, w, grip, &ct))
        return 0;
    // The feedback lives inside w, so w must stay in place until the world step is done.
    join(w->body, &ct, &w->feedback);
    rolling_resistance(t, w, tile_at_point(t, w->point), contact_tyre_depth_ratio(w));
    return 1;
}

// Rewrites only the instance's sphere centres; radius and friction stay the instance's own, unlike
// in contact_place_hull. A null body makes it a pure overlap test.
int contact_hull_terrain(Shape *inst, dBodyID body, const float *pos, const float *rot,
                         const Terrain *t) {
    if (!inst || !inst->source)
        return 0;
    // Takes the smaller count so that neither sphere array is read past its end.
    int32_t n = inst->count < inst->source->count ? inst->count : inst->source->count;
    for (int32_t i = 0; i < n; i++) {
        ShapeSphere &s = inst->spheres[i];
        const float *l = inst->source->spheres[i].centre;
        for (int k = 0; k < 3; k++)
            s.centre[k] =
                rot[3 * k] * l[0] + rot[3 * k + 1] * l[1] + rot[3 * k + 2] * l[2] + pos[k];
    }
    // Checked after placement, so the spheres hold their new world positions even without usable
    // terrain.
    if (!usable(t))
        return 0;
    HullCells cells;
    // A null cache makes each sphere look up its own cells.
    HullCells *hc = hull_cells(t, inst->spheres, n, &cells) ? &cells : nullptr;
    int hit = 0;
    for (int32_t i = 0; i < n; i++) {
        const ShapeSphere &s = inst->spheres[i];
        float point[3], normal[3], depth;
        if (!probe_sphere_cells(t, s.centre, s.radius, hc, i, point, normal, &depth))
            continue;
        hit = 1;
        // Each touching sphere gets its own joint, with its own friction but the common hull
        // spring and damping.
        if (body)
            add_contact(body, CONTACT_MODE_SOFT_APPROX, s.friction, 0, CONTACT_HULL_SPRING,
                        CONTACT_HULL_DAMPING, point, normal, depth, nullptr, nullptr);
    }
    return hit;
}

int contact_add_sphere_joint(const Terrain *t, const float *centre, float radius, float mu,
                             float mu2, const float *direction, dBodyID body) {
    float point[3], normal[3], depth;
    if (!contact_probe_sphere(t, centre, radius, point, normal, &depth))
        return 0;
    // Without a body the call only reports whether the sphere touches the ground.
    if (!body)
        return 1;
    int mode = CONTACT_MODE_SOFT_APPROX;
    float f[3] = {0, 0, 0};
    const float *fdir = nullptr;
    if (direction) {
        // Gives the sideways direction in the surface: normal (0, 1, 0) and direction (0, 0, 1)
        // yield (1, 0, 0). So mu acts across direction and mu2 along it.
        cross3(normal, direction, f);
        float l = std::sqrt(dot3(f, f));
        // A zero direction, or one parallel to the normal, leaves both flags off, and mu then
        // applies all round.
        if (l > 0) {
            for (float &x : f)
                x /= l;
            mode |= dContactFDir1 | dContactMu2;
            fdir = f;
        }
    }
    add_contact(body, mode, mu, mu2, CONTACT_HULL_SPRING, CONTACT_HULL_DAMPING, point, normal,
                depth, fdir, nullptr);
    return 1;
}

// Passing no direction means the mu2 of 0 is ignored and mu holds in both directions.
int contact_add_sphere_joint_simple(const Terrain *t, const float *centre, float radius, float mu,
                                    dBodyID body) {
    return contact_add_sphere_joint(t, centre, radius, mu, 0, nullptr, body);
}
