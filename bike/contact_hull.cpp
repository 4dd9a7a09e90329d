// Hull contacts: sphere against sphere with its three modes (soft joint,
// explicit force pair, test only), hull against hull and hull against tyre.
// Hull instances hold the world position of their last test; the only other
// state is a scratch copy for shapes without a source.
#include "bike/contact.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "bike/rphys.h"
#include "track/shape.h"

namespace {

struct HullState {
    std::vector<ShapeSphere> scratch; // world spheres of a shape that is no instance
};
// Each placement of a sourceless shape replaces the spheres held here, so a pointer into it lasts
// until the next such placement.
HullState state;

float dot3(const float *a, const float *b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// A null body stands for the fixed world, so its point velocity is zero.
void point_velocity(dBodyID body, const float *p, float out[3]) {
    if (!body) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    for (int k = 0; k < 3; k++)
        out[k] = static_cast<float>(v[k]);
}

// A null or disabled body is skipped, while its partner in the contact still receives its own
// share of the force pair.
void add_force(dBodyID body, float f, const float *n, const float *p) {
    if (!body || !dBodyIsEnabled(body))
        return;
    dBodyAddForceAtPos(body, f * n[0], f * n[1], f * n[2], p[0], p[1], p[2]);
}

} // namespace

// The normal runs from a to b. Every mode shares the geometry below and differs only in what is
// applied afterwards. A return of 1 means overlap; spheres that just touch return 0.
int contact_sphere_sphere(const ShapeSphere *a, dBodyID body_a, const ShapeSphere *b,
                          dBodyID body_b, ContactMode mode, WheelContact *out) {
    float d[3];
    for (int k = 0; k < 3; k++)
        d[k] = b->centre[k] - a->centre[k];
    float rs = a->radius + b->radius;
    float d2 = dot3(d, d);
    // Comparing squares puts off the square root until a hit is certain. The negated form also
    // rejects NaN distances.
    if (!(d2 < rs * rs))
        return 0;
    // With no body on either side there is nothing to push, so the hit is reported and out stays
    // unwritten.
    if (!body_a && !body_b)
        return 1;
    float dist = std::sqrt(d2);
    float n[3];
    if (dist > 0) {
        for (int k = 0; k < 3; k++)
            n[k] = d[k] / dist;
    } else {
        // Coincident centres: push b straight up from a.
        n[0] = n[2] = 0;
        n[1] = 1;
    }
    // The contact point lies in the middle of the overlap. With both radii 0.5 and centres 0.8
    // apart, depth is 0.2 and the point is 0.5 - 0.1 = 0.4 from a's centre, halfway between the
    // surfaces at 0.3 and 0.5.
    float depth = rs - dist;
    float p[3];
    for (int k = 0; k < 3; k++)
        p[k] = a->centre[k] + n[k] * (a->radius - depth / 2);
    // The reported velocity is that of body a, so a caller wanting the tyre's velocity must pass
    // the tyre first.
    if (out) {
        std::memcpy(out->point, p, sizeof p);
        point_velocity(body_a, p, out->point_velocity);
        std::memcpy(out->normal, n, sizeof n);
        out->depth = depth;
        std::memset(&out->feedback, 0, sizeof out->feedback);
    }
    if (mode == CONTACT_TEST)
        return 1;
    // The smaller value of each pair wins, so a soft or slippery sphere decides the contact.
    float k = std::fmin(a->spring, b->spring);
    float c = std::fmin(a->damping, b->damping);
    float mu = std::fmin(a->friction, b->friction);
    if (mode == CONTACT_JOINT) {
        dContact ct;
        contact_fill(&ct, CONTACT_MODE_SOFT_APPROX, mu, 0, k, c, p, n, depth, nullptr);
        dJointID j = dJointCreateContact(physics_world, contact_group, &ct);
        // ODE takes the normal as pointing into the first body attached, and n points towards b,
        // so b goes first.
        dJointAttach(j, body_b, body_a);
        return 1;
    }
    float wa[3], wb[3];
    point_velocity(body_a, p, wa);
    point_velocity(body_b, p, wb);
    float rel[3] = {wa[0] - wb[0], wa[1] - wb[1], wa[2] - wb[2]};
    // Closing speed along n adds to the spring force and separating speed reduces it. With k 1000,
    // depth 0.02, c 50 and closing speed 1, F is 50 + 20 = 70.
    float F = dot3(rel, n) * c + depth * k;
    F = F < -CONTACT_FORCE_MAX ? -CONTACT_FORCE_MAX : F > CONTACT_FORCE_MAX ? CONTACT_FORCE_MAX : F;
    add_force(body_b, F, n, p);
    add_force(body_a, -F, n, p);
    return 1;
}

// Reads the local spheres from the source, if there is one, and writes world spheres into the
// instance. Without a source the shape's own spheres are the local ones, so the result goes to the
// scratch copy and they stay intact. A source must hold at least shape->count spheres.
const ShapeSphere *contact_place_hull(Shape *shape, const float *position, const float *rotation) {
    const ShapeSphere *local = shape->source ? shape->source->spheres : shape->spheres;
    ShapeSphere *world = shape->spheres;
    if (!shape->source) {
        state.scratch.assign(local, local + shape->count);
        world = state.scratch.data();
    }
    const float *R = rotation;
    for (int32_t i = 0; i < shape->count; i++) {
        const float *c = local[i].centre;
        float w[3];
        for (int k = 0; k < 3; k++)
            w[k] = R[3 * k] * c[0] + R[3 * k + 1] * c[1] + R[3 * k + 2] * c[2] + position[k];
        // Copying the whole sphere carries radius and surface values along; only the centre is
        // then replaced.
        world[i] = local[i];
        std::memcpy(world[i].centre, w, sizeof w);
    }
    return world;
}

int contact_hull_hull(Shape *a, dBodyID body_a, const float *position_a, const float *rotation_a,
                      Shape *b, dBodyID body_b, const float *position_b, const float *rotation_b,
                      ContactMode mode) {
    float d[3];
    for (int k = 0; k < 3; k++)
        d[k] = position_b[k] - position_a[k];
    float reach = a->radius + b->radius;
    // Cheap rejection by bounding radius, which must enclose all spheres around the shape's
    // position. Rejected hulls are not placed and keep their earlier world spheres.
    if (!(dot3(d, d) < reach * reach))
        return 0;
    // A shape without source is placed in the scratch copy, which the second
    // placement would overwrite: keep a private copy of the first.
    std::vector<ShapeSphere> first;
    const ShapeSphere *sa = contact_place_hull(a, position_a, rotation_a);
    if (!a->source) {
        first.assign(sa, sa + a->count);
        sa = first.data();
    }
    const ShapeSphere *sb = contact_place_hull(b, position_b, rotation_b);
    int hit = 0;
    // All pairs are tested without stopping at the first hit, because each overlapping pair adds
    // its own joint or force.
    for (int32_t i = 0; i < a->count; i++)
        for (int32_t j = 0; j < b->count; j++)
            hit |= contact_sphere_sphere(&sa[i], body_a, &sb[j], body_b, mode, nullptr);
    return hit;
}

// Treats the tyre as a sphere of tyre radius sitting on the wheel's ring, placed anew for each
// hull sphere, so the sphere test does the rest.
int contact_hull_wheel(Shape *shape, dBodyID body, const float *position, const float *rotation,
                       WheelContact *wheel, ContactMode mode) {
    const dReal *cp = dBodyGetPosition(wheel->body);
    float c[3] = {static_cast<float>(cp[0]), static_cast<float>(cp[1]), static_cast<float>(cp[2])};
    float R = wheel->ring_radius, r = wheel->tyre_radius;
    float d[3] = {c[0] - position[0], c[1] - position[1], c[2] - position[2]};
    float reach = r + R + shape->radius;
    if (!(dot3(d, d) < reach * reach))
        return 0;
    dVector3 aw;
    dBodyVectorToWorld(wheel->body, wheel->axis[0], wheel->axis[1], wheel->axis[2], aw);
    float a[3] = {static_cast<float>(aw[0]), static_cast<float>(aw[1]), static_cast<float>(aw[2])};
    const ShapeSphere *s = contact_place_hull(shape, position, rotation);
    int hit = 0;
    WheelContact best;
    best.depth = 0;
    for (int32_t i = 0; i < shape->count; i++) {
        ShapeSphere tyre;
        contact_ring_point(tyre.centre, c, a, R, s[i].centre);
        tyre.radius = r;
        tyre.friction = CONTACT_TYRE_FRICTION;
        tyre.spring = CONTACT_TYRE_SPRING;
        tyre.damping = CONTACT_TYRE_DAMPING;
        WheelContact out;
        out.depth = 0;
        if (contact_sphere_sphere(&tyre, wheel->body, &s[i], body, mode, &out)) {
            hit = 1;
            // Equal depths keep the earlier sphere's contact.
            if (out.depth > best.depth)
                best = out;
        }
    }
    // A contact already recorded in the wheel is kept, such as one from contact_tyre_surface,
    // which resets depth to 0 on a miss. The return value and the applied forces do not depend on
    // this.
    if (best.depth > 0 && wheel->depth == 0) {
        std::memcpy(wheel->point, best.point, sizeof best.point);
        std::memcpy(wheel->point_velocity, best.point_velocity, sizeof best.point_velocity);
        std::memcpy(wheel->normal, best.normal, sizeof best.normal);
        wheel->depth = best.depth;
        std::memset(&wheel->feedback, 0, sizeof wheel->feedback);
    }
    return hit;
}
