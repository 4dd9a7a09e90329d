// Terrain-shaping vehicle: construction, skid-steer drive and wheel contacts
// in the physics world, and the blade's ground operations on the Terrain
// (tile painting with corner transitions, material sliding, cut, fill and
// smooth). The vehicle record belongs to its creator; nothing in the game
// makes one.
#include "track/dozer.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "track/terrain.h"

// Drives a skid-steered vehicle in the ODE world and lets its blade reshape the terrain's height
// samples and tiles. The setters only store control values in the vehicle record, except
// dozer_set_drive, which combines its speed with the stored steer and sends the result to the
// wheel motors. dozer_update_blade turns the chassis's travel since its last call into blade
// height, and dozer_collide adds wheel contacts for one world step. dozer_apply_blade then takes
// the chassis pose and blade height, edits the samples ahead of the vehicle, slides cut material
// away, repaints tiles and reshades the touched rectangle.
TerrainVehicle *dozer = nullptr;

namespace {

// At this pace 14 feet of travel move the blade by one unit, so going from 0.5 to -0.5 takes 14
// feet.
constexpr float BLADE_PACE = 1.0f / 14.0f; // blade units per foot travelled
constexpr float WHEEL_MU = 1.0f;
constexpr float WHEEL_SOFT_CFM = 0.0001f;
constexpr float WHEEL_SOFT_ERP = 0.4f;
constexpr float BLADE_AHEAD = 1.0f; // feet in front of the chassis
constexpr float SNAP = 0.38268343f; // sin(22.5 degrees)

// Bits of a square's corners shared with its neighbour at (dx, dz).
struct NeighbourBits {
    int dx, dz;
    uint32_t bits;
};
// The table fixes the corner order: bit 0 is a square's (+x, +z) corner, bit 1 (-x, +z), bit 2
// (+x, -z) and bit 3 (-x, -z). The neighbour at (-1, 0), for example, touches the painted square
// with its two +x corners, bits 0 and 2, which gives 5.
constexpr NeighbourBits NEIGHBOUR_BITS[8] = {{-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5},
                                             {1, 0, 10},  {-1, 1, 4}, {0, 1, 12}, {1, 1, 8}};

// Wheels come in left and right pairs, with pair 0 at the front because forward is -z. Wheel 5 is
// the right wheel of pair 2: x = 5 and z = (2/3 - 0.5) * 10, about 1.67.
void start_position(int b, float out[3]) {
    if (b == DOZER_CHASSIS) {
        out[0] = 0.0f;
        out[1] = DOZER_START_HEIGHT;
        out[2] = 0.0f;
        return;
    }
    int pair = b / 2;
    out[0] = (b % 2 == 0 ? -0.5f : 0.5f) * DOZER_WIDTH;
    out[1] = DOZER_WHEEL_HEIGHT;
    out[2] = (float(pair) / 3.0f - 0.5f) * DOZER_LENGTH;
}

// An ODE hinge motor does nothing while its maximum force is zero, so the force is set along with
// the speed.
void set_motor(TerrainVehicle *v, int w, float speed) {
    dJointSetHingeParam(v->hinges[w], dParamVel, speed);
    dJointSetHingeParam(v->hinges[w], dParamFMax, DOZER_MOTOR_FORCE);
}

int32_t tiles_per_side(const Terrain *t) {
    return 1 << t->level_count;
}

// Also false when the terrain has no tilemap, so a true result allows indexing it.
bool inside_map(const Terrain *t, int32_t x, int32_t z) {
    int32_t n = tiles_per_side(t);
    return t->tilemap && x >= 0 && z >= 0 && x < n && z < n;
}

// The four corner tiles of a transition code, corner k = bit k.
void corners_of(uint32_t code, int32_t out[4]) {
    // For code 0x020105 first is 2, second is 1 and the low bits are 0101, so the corners become
    // 1, 2, 1, 2.
    int32_t first = int32_t((code >> 16) & 255u), second = int32_t((code >> 8) & 255u);
    for (int k = 0; k < 4; k++)
        out[k] = (code >> k) & 1u ? second : first;
}

bool inside_grid(const Terrain *t, int32_t x, int32_t z) {
    return x >= 0 && z >= 0 && x < t->grid_size && z < t->grid_size;
}

// Samples are stored row by row along z. There is no bounds check, so callers test inside_grid
// first.
float &height(Terrain *t, int32_t x, int32_t z) {
    return t->heights[int64_t(z) * t->grid_size + x];
}

// Stores h as the new height, even when it is lower than the old one. The limits only widen:
// cutting down the highest sample leaves max_height where it was, so the two enclose the heights
// but need not be reached.
void raise(Terrain *t, int32_t x, int32_t z, float h) {
    height(t, x, z) = h;
    t->heights_modified = 1;
    if (h > t->max_height)
        t->max_height = h;
    if (h < t->min_height)
        t->min_height = h;
}

int sign_of(float f) {
    return f > 0.0f ? 1 : f < 0.0f ? -1 : 0;
}

// Rounds a coordinate to the nearest sample index; with a cell size of 2, 5 feet gives floor(2.5 +
// 0.5) = 3. Far values are limited to just outside the grid, which keeps the conversion to int
// defined while inside_grid still rejects them.
int32_t nearest(const Terrain *t, float c) {
    float f = std::floor(c / t->cell_size + 0.5f);
    float lim = float(t->grid_size + 1);
    // The negated test also catches NaN, which becomes -1 and so lies outside the grid.
    if (!(f >= -lim))
        return f != f ? -1 : -int32_t(lim);
    return f > lim ? int32_t(lim) : int32_t(f);
}

struct Blade {
    std::vector<int32_t> xs, zs; // samples under the blade, once each
    // Absolute height of the blade's edge, in the same measure as the terrain samples.
    float level;
    float forward[2];
};

Blade blade_samples(const TerrainVehicle *v, const Terrain *t) {
    Blade b;
    const dReal *c = dBodyGetPosition(v->bodies[DOZER_CHASSIS]);
    const dReal *R = dBodyGetRotation(v->bodies[DOZER_CHASSIS]);
    // ODE stores the rotation as rows of four, so elements 0 and 8 are the x and z parts of the
    // chassis's own x axis, and 2 and 10 those of its z axis, negated because the vehicle faces
    // -z.
    float right[2] = {float(R[0]), float(R[8])}, fwd[2] = {-float(R[2]), -float(R[10])};
    // Normalising the flattened direction keeps the blade at its full distance ahead when the
    // chassis pitches. A chassis standing exactly on end has no such direction and keeps zeros.
    float len = std::sqrt(fwd[0] * fwd[0] + fwd[1] * fwd[1]);
    if (len > 0) {
        fwd[0] /= len;
        fwd[1] /= len;
    }
    // The slide steps along the signs of its direction: a component under
    // 22.5 degrees off the other axis counts as none.
    for (int k = 0; k < 2; k++)
        b.forward[k] = std::fabs(fwd[k]) < SNAP ? 0.0f : fwd[k];
    // The reference is the ground under the chassis centre, not under the blade: ground at 20 with
    // a blade height of -0.5 gives a level of 19.5.
    b.level = terrain_height_at(t, float(c[0]), float(c[2])) + v->blade_height;
    float ahead = DOZER_LENGTH / 2 + BLADE_AHEAD;
    // Points half a cell apart leave no gaps along the blade. With a cell size of 1 that is 21
    // points from -5 to 5 feet.
    float step = t->cell_size / 2;
    int steps = int(DOZER_WIDTH / step);
    for (int i = 0; i <= steps; i++) {
        float s = -DOZER_WIDTH / 2 + float(i) * step;
        float x = float(c[0]) + fwd[0] * ahead + right[0] * s;
        float z = float(c[2]) + fwd[1] * ahead + right[1] * s;
        int32_t ix = nearest(t, x), iz = nearest(t, z);
        if (!inside_grid(t, ix, iz))
            continue;
        // Neighbouring points often round to the same sample, which is kept only once.
        bool seen = false;
        for (size_t k = 0; k < b.xs.size() && !seen; k++)
            seen = b.xs[k] == ix && b.zs[k] == iz;
        if (!seen) {
            b.xs.push_back(ix);
            b.zs.push_back(iz);
        }
    }
    return b;
}

} // namespace

TerrainVehicle *dozer_create(dWorldID world) {
    // Zeroed memory leaves unset handles null, which dozer_destroy skips.
    TerrainVehicle *v = static_cast<TerrainVehicle *>(std::calloc(1, sizeof(TerrainVehicle)));
    if (!v)
        return nullptr;
    for (int b = 0; b < DOZER_BODIES; b++)
        v->bodies[b] = dBodyCreate(world);
    dMass m;
    // Only the chassis gets a mass here; the wheels keep the one ODE gives a new body.
    dMassSetBoxTotal(&m, DOZER_CHASSIS_MASS, DOZER_WIDTH, DOZER_HEIGHT, DOZER_LENGTH);
    dBodySetMass(v->bodies[DOZER_CHASSIS], &m);
    // The bodies must stand at their start places before the hinges are made, because ODE records
    // an anchor and axis relative to where the bodies are at that moment.
    dozer_reset(v);
    for (int w = 0; w < DOZER_WHEELS; w++) {
        float p[3];
        start_position(w, p);
        v->hinges[w] = dJointCreateHinge(world, nullptr);
        // Chassis first: a positive motor speed turns the wheels so that
        // their contact moves back and the vehicle forward.
        dJointAttach(v->hinges[w], v->bodies[DOZER_CHASSIS], v->bodies[w]);
        dJointSetHingeAnchor(v->hinges[w], p[0], p[1], p[2]);
        dJointSetHingeAxis(v->hinges[w], 1, 0, 0);
        // The reset cleared steer, so every motor starts at speed zero and holds its wheel still.
        set_motor(v, w, w % 2 == 0 ? -v->steer : v->steer);
    }
    return v;
}

// Must run while the world still exists, since destroying an ODE world destroys its bodies and
// joints too.
void dozer_destroy(TerrainVehicle *v) {
    if (!v)
        return;
    for (dJointID j : v->hinges)
        if (j)
            dJointDestroy(j);
    for (dBodyID b : v->bodies)
        if (b)
            dBodyDestroy(b);
    std::free(v);
}

void dozer_reset(TerrainVehicle *v) {
    for (int b = 0; b < DOZER_BODIES; b++) {
        float p[3];
        start_position(b, p);
        dMatrix3 I;
        dRSetIdentity(I);
        dBodySetPosition(v->bodies[b], p[0], p[1], p[2]);
        dBodySetRotation(v->bodies[b], I);
        dBodySetLinearVel(v->bodies[b], 0, 0, 0);
        dBodySetAngularVel(v->bodies[b], 0, 0, 0);
    }
    v->blade_height = v->blade_target = 0.5f;
    v->steer = v->blade_rate = 0.0f;
    v->blade_mode = DOZER_BLADE_CUT;
    // Taking the new position as the last one keeps the jump back from counting as blade travel in
    // dozer_update_blade.
    const dReal *c = dBodyGetPosition(v->bodies[DOZER_CHASSIS]);
    for (int k = 0; k < 3; k++)
        v->last_position[k] = float(c[k]);
}

void dozer_translate(TerrainVehicle *v, float dx, float dy, float dz) {
    for (dBodyID b : v->bodies) {
        const dReal *p = dBodyGetPosition(b);
        dBodySetPosition(b, p[0] + dx, p[1] + dy, p[2] + dz);
    }
    // The stored position shifts too, so that the move does not count as travel for the blade.
    v->last_position[0] += dx;
    v->last_position[1] += dy;
    v->last_position[2] += dz;
}

void dozer_set_drive(TerrainVehicle *v, float speed) {
    // Speed 10 with steer 2 gives 8 on the left and 12 on the right, which turns the vehicle left.
    for (int w = 0; w < DOZER_WHEELS; w++)
        set_motor(v, w, w % 2 == 0 ? speed - v->steer : speed + v->steer);
}

void dozer_set_steer(TerrainVehicle *v, float steer) {
    // Takes effect at the next dozer_set_drive, so it is set before that call.
    v->steer = steer;
}

void dozer_set_blade_rate(TerrainVehicle *v, float rate) {
    v->blade_rate = rate;
}

void dozer_set_blade_mode(TerrainVehicle *v, int32_t mode) {
    v->blade_mode = mode;
}

void dozer_set_control(TerrainVehicle *v, float blade_target) {
    // The target is not limited here; dozer_update_blade clamps the height that results.
    v->blade_target = blade_target;
}

// Measures travel since its previous call and adds one tick of blade_rate, so it is meant to run
// once per tick.
void dozer_update_blade(TerrainVehicle *v) {
    const dReal *c = dBodyGetPosition(v->bodies[DOZER_CHASSIS]);
    float d2 = 0.0f;
    for (int k = 0; k < 3; k++) {
        float d = float(c[k]) - v->last_position[k];
        d2 += d * d;
        v->last_position[k] = float(c[k]);
    }
    // Travel of 0.7 feet allows a change of 0.05: a blade at 0.5 with target 0 goes to 0.45. A
    // remaining distance within the pace lands on the target, which prevents swinging around it.
    float pace = std::sqrt(d2) * BLADE_PACE;
    float delta = v->blade_target - v->blade_height;
    if (std::fabs(delta) <= pace)
        v->blade_height = v->blade_target;
    else
        v->blade_height += delta > 0 ? pace : -pace;
    // Unlike the target, the rate moves the blade even when the vehicle stands still.
    if (v->blade_rate != 0.0f)
        v->blade_height += DOZER_TICK * v->blade_rate;
    float h = v->blade_height;
    // Written so that NaN ends up at -1 instead of passing through the clamp.
    v->blade_height = !(h > -1.0f) ? -1.0f : h > 1.0f ? 1.0f : h;
}

dBodyID dozer_body(const TerrainVehicle *v) {
    return v->bodies[DOZER_CHASSIS];
}

void dozer_collide(TerrainVehicle *v, const Terrain *t, dWorldID world, dJointGroupID group) {
    if (!t || !t->heights)
        return;
    for (int w = 0; w < DOZER_WHEELS; w++) {
        const dReal *p = dBodyGetPosition(v->bodies[w]);
        float x = float(p[0]), y = float(p[1]), z = float(p[2]);
        float n[3];
        terrain_normal_at(t, x, z, n);
        float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Skips a zero or NaN normal, which could not be normalised.
        if (!(len > 0))
            continue;
        for (float &c : n)
            c /= len;
        // Wheels are not given collision shapes; each is tested by its centre's height above the
        // ground. A centre 0.8 feet up gives a depth of 0.2 on level ground and about 0.14 on a 45
        // degree slope.
        float depth = (DOZER_WHEEL_RADIUS - (y - terrain_height_at(t, x, z))) * n[1];
        if (!(depth > 0))
            continue;
        dContact c{};
        // With the Approx1 mode friction grows with the normal force, and the soft terms let the
        // contact yield a little.
        c.surface.mode = dContactApprox1 | dContactSoftCFM | dContactSoftERP;
        c.surface.mu = WHEEL_MU;
        c.surface.soft_cfm = WHEEL_SOFT_CFM;
        c.surface.soft_erp = WHEEL_SOFT_ERP;
        c.geom.pos[0] = x - n[0] * DOZER_WHEEL_RADIUS;
        c.geom.pos[1] = y - n[1] * DOZER_WHEEL_RADIUS;
        c.geom.pos[2] = z - n[2] * DOZER_WHEEL_RADIUS;
        c.geom.normal[0] = n[0];
        c.geom.normal[1] = n[1];
        c.geom.normal[2] = n[2];
        c.geom.depth = depth;
        // The joint belongs to the caller's group, which has to be emptied after the step or old
        // contacts would pile up.
        dJointID j = dJointCreateContact(world, group, &c);
        // The null second body stands for the fixed ground; the normal points out of it toward the
        // wheel.
        dJointAttach(j, v->bodies[w], nullptr);
    }
}

void dozer_paint_tile(Terrain *t, int32_t x, int32_t z, int32_t tile) {
    if (!t->tilemap || tile < 0 || tile >= t->tile_count)
        return;
    // A square off the map is not stored, but its neighbours inside the map still get their
    // corners fixed.
    if (inside_map(t, x, z)) {
        uint8_t &sq = t->tilemap[int64_t(z) * tiles_per_side(t) + x];
        if (sq == tile)
            return;
        sq = uint8_t(tile);
    }
    for (const NeighbourBits &nb : NEIGHBOUR_BITS)
        dozer_set_tile_corners(t, x + nb.dx, z + nb.dz, tile, nb.bits);
}

void dozer_set_tile_corners(Terrain *t, int32_t x, int32_t z, int32_t tile, uint32_t bits) {
    if (!t->tilemap || t->tile_count <= 0)
        return;
    int32_t n = tiles_per_side(t);
    // An off-map square borrows the corners of the nearest edge square; the result is stored only
    // if the square is inside.
    int32_t cx = x < 0 ? 0 : x >= n ? n - 1 : x, cz = z < 0 ? 0 : z >= n ? n - 1 : z;
    int32_t want[4];
    corners_of(t->tile_transition[t->tilemap[int64_t(cz) * n + cx]], want);
    for (int k = 0; k < 4; k++)
        if ((bits >> k) & 1u)
            want[k] = tile;
    for (int32_t i = 0; i < t->tile_count; i++) {
        int32_t have[4];
        corners_of(t->tile_transition[i], have);
        // Compares decoded corners, not codes, because different codes can mean the same corners:
        // 0x030003 and 0x00030C both give 0, 0, 3, 3. The lowest matching index wins.
        if (have[0] == want[0] && have[1] == want[1] && have[2] == want[2] && have[3] == want[3]) {
            if (inside_map(t, x, z))
                t->tilemap[int64_t(z) * n + x] = uint8_t(i);
            return;
        }
    }
}

int dozer_slide_material(Terrain *t, int32_t x, int32_t z, const float direction[2], float amount,
                         int first, int32_t *out_x, int32_t *out_z) {
    // This return leaves out_x and out_z untouched, so callers that read them preset them.
    if (!t->heights || !inside_grid(t, x, z))
        return 0;
    int sx = sign_of(direction[0]), sz = sign_of(direction[1]);
    int32_t cx = x, cz = z;
    // Each step goes one sample in a fixed direction, so the grid's edge ends any path well before
    // this bound.
    const int64_t limit = 4 * int64_t(t->grid_size);
    for (int64_t step = 0; step < limit; step++) {
        bool ax = sx != 0 && inside_grid(t, cx + sx, cz);
        bool az = sz != 0 && inside_grid(t, cx, cz + sz);
        if (!ax && !az)
            break; // the grid's edge (or no direction): it settles here
        int32_t nx = cx, nz = cz;
        // Takes the lower of the two candidates, with ties going to x, or the only one inside the
        // grid.
        if (ax && (!az || height(t, cx + sx, cz) <= height(t, cx, cz + sz)))
            nx = cx + sx;
        else
            nz = cz + sz;
        float slope = (height(t, cx, cz) - height(t, nx, nz)) / t->cell_size;
        // With a cell size of 2, a drop from 10 to 8.5 is a slope of 0.75 and the material moves
        // on; a further drop to 8 is 0.25, so it settles on the 8.5 sample. With first set, the
        // first step is taken even uphill.
        if ((step > 0 || !first) && slope <= DOZER_SLIDE_SLOPE)
            break;
        cx = nx;
        cz = nz;
    }
    if (out_x)
        *out_x = cx;
    if (out_z)
        *out_z = cz;
    // The resting place is reported even when the lock prevents the deposit.
    if (t->deform_locked)
        return 0;
    raise(t, cx, cz, amount + height(t, cx, cz));
    return 1;
}

void dozer_apply_blade(TerrainVehicle *v, Terrain *t) {
    // The cell size must be positive because blade_samples divides by it.
    if (!t->heights || t->deform_locked || !(t->cell_size > 0))
        return;
    Blade b = blade_samples(v, t);
    if (b.xs.empty())
        return;
    // Starts as an inverted, empty rectangle, so the first touch sets all four sides.
    int32_t x0 = t->grid_size, z0 = t->grid_size, x1 = -1, z1 = -1;
    auto touch = [&](int32_t x, int32_t z) {
        x0 = x < x0 ? x : x0;
        z0 = z < z0 ? z : z0;
        x1 = x > x1 ? x : x1;
        z1 = z > z1 ? z : z1;
    };
    // All averages are taken before any height is written, so no result depends on samples already
    // smoothed in this step.
    std::vector<float> smooth;
    if (v->blade_mode == DOZER_BLADE_SMOOTH) {
        for (size_t k = 0; k < b.xs.size(); k++) {
            double sum = 0;
            int count = 0;
            for (int dz = -DOZER_SMOOTH_RADIUS; dz <= DOZER_SMOOTH_RADIUS; dz++)
                for (int dx = -DOZER_SMOOTH_RADIUS; dx <= DOZER_SMOOTH_RADIUS; dx++) {
                    sum += terrain_sample(t, b.xs[k] + dx, b.zs[k] + dz);
                    count++;
                }
            smooth.push_back(float(sum / count));
        }
    }
    for (size_t k = 0; k < b.xs.size(); k++) {
        int32_t x = b.xs[k], z = b.zs[k];
        // Read only now because material from an earlier cut in this loop may have landed here.
        float h = height(t, x, z);
        touch(x, z);
        if (v->blade_mode == DOZER_BLADE_SMOOTH) {
            raise(t, x, z, smooth[k]);
        } else if (v->blade_mode == DOZER_BLADE_FILL) {
            if (h < b.level)
                raise(t, x, z, b.level);
        } else if (h > b.level) {
            // The cut comes before the slide, which reads these heights. A sample at 12 with the
            // level at 11.5 drops to 11.5, and the remaining 0.5 is added where the slide ends.
            raise(t, x, z, b.level);
            int32_t dx = x, dz = z;
            dozer_slide_material(t, x, z, b.forward, h - b.level, 1, &dx, &dz);
            touch(dx, dz);
            // A tile square spans two samples per side, hence the halved indices.
            dozer_paint_tile(t, x / 2, z / 2, 0);
        }
    }
    // The rectangle grows by one sample per side because slopes beside a changed height change as
    // well.
    if (t->shading)
        terrain_reshade_rect(t, x0 - 1, z0 - 1, x1 + 1, z1 + 1);
}
