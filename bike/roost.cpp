// Roost particles: emission at the wheels by the tile's roost types, flight
// under drag and gravity, landing, and the erosion that moves the ground
// with the dirt. Owns the particle pool (whole run); writes the roost
// billboards of the loaded track. Draws from the race's random sequence.
#include "bike/roost.h"

#include <cmath>

#include <ode/ode.h>

#include "assets/rng.h"
#include "bike/contact.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "track/billboard.h"

// Each tick, roost_emit turns the frequency into a particle limit and runs both wheels through the
// roost types of their tile; emit_type works out start, velocity and dirt, and roost_spawn moves a
// particle from the free list to the active list. roost_update then flies the active list and
// hands landed particles back. All of it shares the one static pool S, in which a particle is on
// exactly one of the two lists. The order of random draws is part of the result, so adding,
// dropping or moving a draw changes everything drawn after it.
int32_t roost_frequency = 250;
float erode_factor = 0.0f;
uint32_t (*roost_random)() = rng_next;

namespace {

constexpr float TICK = RPHYS_TICK;
constexpr float UNIT24 = 1.0f / 16777216.0f;
constexpr float HALF_SQRT2 = 0.70710678f;

struct RoostState {
    RoostParticle particles[ROOST_PARTICLES];
    // Mirrors membership of the active list, so roost_is_active can answer without walking it.
    // Spawn, landing and release must keep flag, list and active_count in step.
    uint8_t active[ROOST_PARTICLES];
    RoostParticle *active_list;
    RoostParticle *free_list;
    int32_t active_count;
    bool linked; // the free list was made once
};

RoostState S;

uint32_t draw() {
    return roost_random ? roost_random() : rng_next();
}

// Uniform in [0, 1) from 24 random bits.
float uniform() {
    // Dropping the low 8 bits leaves 24, which a float holds exactly. The largest result is
    // 16777215/16777216, so rounding never gives 1.
    return float(draw() >> 8) * UNIT24;
}

float dot(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

void cross(const float *a, const float *b, float *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

bool finite3(const float *v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

Billboard *billboard_of(const RoostParticle *p) {
    if (!billboard_list.data || p->billboard < 0 || p->billboard >= billboard_list.count)
        return nullptr;
    return static_cast<Billboard *>(util_grow_at(&billboard_list, p->billboard));
}

// S starts zeroed, with an empty free list, so without this a spawn before the first roost_release
// would find no particle.
void ensure_linked() {
    if (!S.linked)
        roost_release();
}

// Raises (d > 0) or lowers the ground by the erosion share of amount.
void erode(float x, float z, uint8_t amount, float sign) {
    if (!(erode_factor > 0.0f) || !terrain || !terrain->heights)
        return;
    terrain_set_shade_tick(race_tick);
    // With amount 102 and erode_factor 0.5 the ground moves 102 * 0.5 / 1020 = 0.05 ft, down for
    // sign -1 and up for +1.
    terrain_deform(terrain, x, z, sign * float(amount) * erode_factor / ROOST_AMOUNT_SCALE);
}

void vel_at(dBodyID body, const float *p, float *out) {
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    for (int k = 0; k < 3; k++)
        out[k] = float(v[k]);
}

// Start point and velocity of particle i of a slipping or spinning wheel:
// the contact turned back about the axle by a random share of spread.
void roost_start(const WheelContact *w, float spread, float *start, float *vel) {
    float theta = uniform() * spread;
    const dReal *c = dBodyGetPosition(w->body);
    const dReal *R = dBodyGetRotation(w->body);
    // First column of ODE's row-major 3x4 rotation: the body's local x axis in world space, used
    // here as the axle.
    float a[3] = {float(R[0]), float(R[4]), float(R[8])};
    float q[3] = {w->point[0] - float(c[0]), w->point[1] - float(c[1]), w->point[2] - float(c[2])};
    float co = std::cos(-theta), si = std::sin(-theta);
    float axq[3];
    cross(a, q, axq);
    float aq = dot(a, q);
    // Rodrigues' rotation of q about the unit axis a by -theta, so the start point keeps its
    // distance from the wheel centre.
    for (int k = 0; k < 3; k++)
        start[k] = float(c[k]) + q[k] * co + axq[k] * si + a[k] * aq * (1.0f - co);
    // Taken at the turned point, not at the contact, so the throw direction follows the wheel's
    // spin around the rim.
    vel_at(w->body, start, vel);
}

// Spread of a slipping wheel: narrow while sliding, wide at a slow spin,
// narrowing as the spin grows.
float slip_spread(const WheelContact *w, const RoostType *rt, float max_spread) {
    const dReal *lv = dBodyGetLinearVel(w->body);
    float v[3] = {float(lv[0]), float(lv[1]), float(lv[2])};
    // The wheel counts as spinning only when its contact point moves against the wheel's own
    // travel. Otherwise, including at a standstill or with a NaN, the narrow slide spread applies.
    if (!(dot(v, w->point_velocity) < 0.0f))
        return ROOST_SLIDE_SPREAD;
    const dReal *av = dBodyGetAngularVel(w->body);
    float w2 = float(av[0] * av[0] + av[1] * av[1] + av[2] * av[2]);
    float lo = rt->slow_speed * rt->slow_speed, hi = rt->fast_speed * rt->fast_speed;
    // Blends on squared speeds, which saves a square root. With slow_speed 10 and fast_speed 20, a
    // squared spin of 250 gives (250 - 100) / (400 - 100) = 0.5, halfway between the angles. Equal
    // speeds would divide by zero, so C stays 1 and fast_angle is used.
    float C = 1.0f;
    if (hi != lo) {
        C = (w2 - lo) / (hi - lo);
        C = !(C > 0.0f) ? 0.0f : C > 1.0f ? 1.0f : C;
    }
    float A = rt->slow_angle + C * (rt->fast_angle - rt->slow_angle);
    return A < max_spread ? A : max_spread;
}

// The two splash directions, 45 degrees between the normal and either side
// of the wheel's travel along the ground; false when the wheel is not moving
// along the ground.
bool splash_directions(const WheelContact *w, float *d1, float *d2) {
    const dReal *lv = dBodyGetLinearVel(w->body);
    float v[3] = {float(lv[0]), float(lv[1]), float(lv[2])};
    const float *N = w->normal;
    float vn = dot(v, N);
    float vt[3] = {v[0] - vn * N[0], v[1] - vn * N[1], v[2] - vn * N[2]};
    float s = std::sqrt(dot(vt, vt));
    if (!(s > 0.0f) || !std::isfinite(s))
        return false;
    float u[3] = {vt[0] / s, vt[1] / s, vt[2] / s};
    float W[3];
    cross(N, u, W);
    for (int k = 0; k < 3; k++) {
        // N and W are perpendicular unit vectors, so their sum has length sqrt 2 and HALF_SQRT2
        // brings it back to 1. With N = (0,1,0), travel along +z and s = 10, d1 is about (7.07,
        // 7.07, 0) and d2 (-7.07, 7.07, 0).
        d1[k] = (N[k] + W[k]) * s * HALF_SQRT2;
        d2[k] = (N[k] - W[k]) * s * HALF_SQRT2;
    }
    return true;
}

void emit_type(WheelContact *w, const RoostType *rt, int32_t n, float max_spread) {
    float whole = std::floor(rt->count);
    // The fraction of count becomes a chance: 2.3 gives 2 particles, and 3 in about 30% of calls.
    // The draw is made even for a whole count.
    float c = whole + (uniform() < rt->count - whole ? 1.0f : 0.0f);
    if (!(c > 0.0f))
        return;
    int32_t k = c < float(n) ? int32_t(c) : n;
    float depth = w->depth < ROOST_DEPTH_MAX ? w->depth : ROOST_DEPTH_MAX;
    float amount = rt->dig * depth;
    float d1[3], d2[3];
    if (rt->mode == ROOST_MODE_SPLASH) {
        if (!splash_directions(w, d1, d2))
            return;
    } else {
        float s2 = dot(w->point_velocity, w->point_velocity);
        // Compares squares to avoid a root; written negated so that a NaN speed also throws
        // nothing.
        if (!(s2 >= rt->slip_threshold * rt->slip_threshold))
            return;
    }
    float spread = rt->mode == ROOST_MODE_SPLASH ? 0.0f : slip_spread(w, rt, max_spread);
    for (int32_t i = 0; i < k; i++) {
        float start[3], vel[3];
        if (rt->mode == ROOST_MODE_SPLASH) {
            // Sides alternate by particle and by tick, so even a single particle per tick goes
            // left and right in turn.
            const float *d = ((uint32_t(i) ^ uint32_t(race_tick)) & 1u) == 0 ? d1 : d2;
            for (int j = 0; j < 3; j++) {
                start[j] = w->point[j];
                vel[j] = d[j];
            }
        } else {
            roost_start(w, spread, start, vel);
        }
        // Spreads the starts over one tick of flight so the particles don't leave in clumps: with
        // k = 4, particle 2 begins half a tick along its path. Uses the velocity before jitter and
        // scaling.
        float share = TICK * float(i) / float(k);
        for (int j = 0; j < 3; j++)
            start[j] += vel[j] * share;
        // One draw per axis, giving up to half of randomize either way. It comes before vscale, so
        // the jitter is scaled too.
        for (int j = 0; j < 3; j++)
            vel[j] += rt->randomize * (uniform() - 0.5f);
        float scale = rt->vscale;
        if (rt->mode == ROOST_MODE_SPLASH)
            scale *= uniform();
        for (int j = 0; j < 3; j++)
            vel[j] *= scale;
        roost_spawn(start, vel, amount, rt);
    }
}

} // namespace

void roost_release() {
    S.active_list = nullptr;
    S.free_list = nullptr;
    // Counts down while pushing at the head, so particle 0 ends up first in the free list.
    for (int32_t i = ROOST_PARTICLES - 1; i >= 0; i--) {
        RoostParticle *p = &S.particles[i];
        *p = RoostParticle{};
        p->billboard = i;
        p->next = S.free_list;
        S.free_list = p;
        S.active[i] = 0;
        if (Billboard *b = billboard_of(p))
            b->texture = 0;
    }
    S.active_count = 0;
    S.linked = true;
}

int roost_spawn(const float position[3], const float velocity[3], float amount,
                const RoostType *type) {
    ensure_linked();
    if (!S.free_list || !type || !finite3(position) || !finite3(velocity) ||
        !std::isfinite(type->size))
        return 0;
    RoostParticle *p = S.free_list;
    S.free_list = p->next;
    for (int k = 0; k < 3; k++) {
        p->position[k] = position[k];
        p->velocity[k] = velocity[k];
    }
    float a = !(amount > 0.0f) ? 0.0f : amount > ROOST_AMOUNT_MAX ? ROOST_AMOUNT_MAX : amount;
    // ROOST_AMOUNT_MAX * ROOST_AMOUNT_SCALE is 255, so the largest load just fits the byte; 0.1 ft
    // becomes 102.
    int byte = int(a * ROOST_AMOUNT_SCALE);
    p->amount = uint8_t(byte < 0 ? 0 : byte > 255 ? 255 : byte);
    // Only the pointer is kept and roost_update reads through it every tick, so the type must
    // outlive the flight.
    p->type = type;
    // Digs by the rounded byte rather than by amount, so landing puts back the same height while
    // erode_factor is unchanged.
    erode(p->position[0], p->position[2], p->amount, -1.0f);
    if (Billboard *b = billboard_of(p)) {
        b->x = p->position[0];
        b->y = p->position[1];
        b->z = p->position[2];
        b->size = type->size;
        b->texture = type->texture;
        for (int k = 0; k < 4; k++)
            b->rgba[k] = type->colour[k];
    }
    p->next = S.active_list;
    S.active_list = p;
    S.active[p - S.particles] = 1;
    S.active_count++;
    return 1;
}

void roost_update() {
    ensure_linked();
    // link points at whichever pointer leads to p, so the head and later particles are unlinked
    // the same way. After a removal it stays put, since it already leads to the next particle.
    RoostParticle **link = &S.active_list;
    while (RoostParticle *p = *link) {
        const RoostType *rt = p->type;
        float drag = rt->drag > 0.0f ? rt->drag : 0.0f;
        // Position moves by the velocity from before this tick's drag and gravity; swapping the
        // steps would change every path.
        for (int k = 0; k < 3; k++)
            p->position[k] += p->velocity[k] * TICK;
        for (int k = 0; k < 3; k++)
            p->velocity[k] -= p->velocity[k] * (TICK * drag);
        p->velocity[1] -= TICK * ROOST_GRAVITY;
        Billboard *b = billboard_of(p);
        bool flying = finite3(p->position) && finite3(p->velocity);
        float size = b ? b->size + TICK * rt->grow : 0.0f;
        flying = flying && std::isfinite(size);
        if (b && flying) {
            b->x = p->position[0];
            b->y = p->position[1];
            b->z = p->position[2];
            b->size = size;
            for (int k = 0; k < 4; k++) {
                // Worked out as int and clamped so a channel stops at its limit instead of
                // wrapping: 250 + 10 gives 255, not 4.
                int v = int(b->rgba[k]) + rt->fade[k];
                b->rgba[k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
        // Only a falling particle can land, so dirt thrown upwards from below ground height isn't
        // removed at once.
        bool landed = flying && p->velocity[1] < 0.0f && terrain && terrain->heights &&
                      terrain_height_at(terrain, p->position[0], p->position[2]) > p->position[1];
        if (flying && !landed) {
            link = &p->next;
            continue;
        }
        if (b)
            b->texture = 0;
        // A particle dropped for a non-finite value is freed without depositing its dirt, as its
        // position can't be used.
        if (landed)
            erode(p->position[0], p->position[2], p->amount, 1.0f);
        *link = p->next;
        p->next = S.free_list;
        S.free_list = p;
        S.active[p - S.particles] = 0;
        S.active_count--;
    }
}

void roost_emit_wheel(WheelContact *w, int use_stored_contact, int32_t n, float max_spread) {
    if (!terrain || !terrain->heights || !w->body || n <= 0)
        return;
    if (!use_stored_contact) {
        // The probe writes into the wheel's own contact fields. On a miss depth is cleared, so an
        // earlier contact can't throw dirt.
        if (contact_probe_wheel(terrain, w, w->point, w->normal, &w->depth))
            vel_at(w->body, w->point, w->point_velocity);
        else
            w->depth = 0.0f;
    }
    if (!(w->depth > 0.0f) || !finite3(w->point))
        return;
    int32_t tile = terrain_tile_at(terrain, w->point[0], w->point[2]);
    const RoostType *types = terrain->tile_roost[tile];
    // The first entry with ROOST_MODE_OFF ends the list; types after it are ignored.
    for (int k = 0; k < TERRAIN_ROOST_TYPES && types[k].mode != ROOST_MODE_OFF; k++)
        emit_type(w, &types[k], n, max_spread);
}

void roost_emit(Rider *rider, int use_stored_contact) {
    if (!rider || roost_frequency <= 0)
        return;
    int32_t f = roost_frequency > ROOST_FREQUENCY_MAX ? ROOST_FREQUENCY_MAX : roost_frequency;
    int32_t n = f / 100;
    // A draw that could not change n is not made, so frequencies in whole
    // hundreds leave the sequence to the wheels.
    if (f % 100 != 0 && int32_t(draw() % 100u) < f % 100)
        n++;
    if (n == 0)
        return;
    roost_emit_wheel(&rider->wheel[0], use_stored_contact, n, ROOST_FRONT_SPREAD);
    roost_emit_wheel(&rider->wheel[1], use_stored_contact, n, ROOST_REAR_SPREAD);
}

int32_t roost_active_count() {
    return S.active_count;
}

const RoostParticle *roost_particle(int32_t i) {
    if (i < 0 || i >= ROOST_PARTICLES)
        return nullptr;
    // Sets up the pool first, so the billboard indices are valid even before any race start.
    ensure_linked();
    return &S.particles[i];
}

int roost_is_active(const RoostParticle *p) {
    if (!p || p < S.particles || p >= S.particles + ROOST_PARTICLES)
        return 0;
    return S.active[p - S.particles];
}
