// Tests of the contacts: the tyre and sphere triangle tests as tables of
// cases checked against a brute-force distance oracle, the tile friction and
// rolling-resistance curves, the contact stiffness, and the terrain probes
// and tyre contact on a flat test terrain.
#include "bike/contact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "bike_fixture.h"

namespace {

struct D3 {
    double x, y, z;
};
D3 operator-(D3 a, D3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
D3 operator+(D3 a, D3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
D3 operator*(D3 a, double s) {
    return {a.x * s, a.y * s, a.z * s};
}
double dot(D3 a, D3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
D3 cross(D3 a, D3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double norm(D3 a) {
    return std::sqrt(dot(a, a));
}
D3 unit(D3 a) {
    return a * (1 / norm(a));
}

// Closest point of triangle abc to p (Ericson, Real-Time Collision Detection).
D3 closest_on_triangle(D3 p, D3 a, D3 b, D3 c) {
    D3 ab = b - a, ac = c - a, ap = p - a;
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    D3 bp = p - b;
    double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    D3 cp = p - c;
    double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    double den = 1 / (va + vb + vc);
    return a + ab * (vb * den) + ac * (vc * den);
}

struct Tri {
    D3 p[3];
    void to(float *out) const {
        for (int i = 0; i < 3; i++) {
            out[3 * i] = float(p[i].x);
            out[3 * i + 1] = float(p[i].y);
            out[3 * i + 2] = float(p[i].z);
        }
    }
    D3 normal() const { return cross(p[1] - p[0], p[2] - p[0]); }
};

double point_triangle_distance(D3 q, const Tri &t) {
    return norm(q - closest_on_triangle(q, t.p[0], t.p[1], t.p[2]));
}

// Point of the ring (c, a, R) at angle phi.
D3 ring_at(D3 c, D3 a, double R, double phi) {
    D3 u = std::fabs(a.y) < 0.9 ? unit(cross(a, D3{0, 1, 0})) : unit(cross(a, D3{1, 0, 0}));
    D3 v = cross(a, u);
    return c + u * (R * std::cos(phi)) + v * (R * std::sin(phi));
}

// Brute force over the ring: smallest distance to the triangle and smallest
// signed distance to its plane.
struct RingOracle {
    double distance;
    double plane;
};
template <class F> double ring_min(D3 c, D3 a, double R, F f) {
    const int N = 2048;
    int best = 0;
    double bv = 1e30;
    for (int i = 0; i < N; i++) {
        double v = f(ring_at(c, a, R, 2 * M_PI * i / N));
        if (v < bv) {
            bv = v;
            best = i;
        }
    }
    // Ternary search around the best sample.
    double lo = 2 * M_PI * (best - 1) / N, hi = 2 * M_PI * (best + 1) / N;
    for (int k = 0; k < 60; k++) {
        double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (f(ring_at(c, a, R, m1)) < f(ring_at(c, a, R, m2)))
            hi = m2;
        else
            lo = m1;
    }
    return std::fmin(bv, f(ring_at(c, a, R, (lo + hi) / 2)));
}

RingOracle ring_oracle(D3 c, D3 a, double R, const Tri &t) {
    D3 n = unit(t.normal());
    RingOracle o;
    o.distance = ring_min(c, a, R, [&](D3 q) { return point_triangle_distance(q, t); });
    o.plane = ring_min(c, a, R, [&](D3 q) { return dot(q - t.p[0], n); });
    return o;
}

// A flat upward triangle in the ground plane y = h around the origin.
Tri ground(double h, double s = 4) {
    return {{{-s, h, -s}, {-s, h, s}, {s, h, -s}}};
}

struct TorusCase {
    const char *what;
    D3 c;
    D3 a;
    Tri tri;
    enum { FACE, GENERAL, CUTTING, EDGE_CUT, BELOW } kind;
};

const double R = 0.8333333, r = 0.3333333;

void run_torus(const TorusCase &k, float *point, float *normal, float *depth, float *fast) {
    float c[3] = {float(k.c.x), float(k.c.y), float(k.c.z)};
    D3 au = unit(k.a);
    float a[3] = {float(au.x), float(au.y), float(au.z)};
    float tri[9];
    k.tri.to(tri);
    *depth = contact_torus_triangle(point, normal, c, a, float(R), float(r), tri);
    float p2[3], n2[3];
    *fast = contact_torus_triangle_fast(p2, n2, c, a, float(R), float(r), tri);
}

TEST(ContactGeometry, TorusAgainstOracle) {
    Tri slope{{{-4, 0, -4}, {-4, 1, 4}, {4, 0.5, -4}}};
    const TorusCase cases[] = {
        {"upright above centre, gap 0.1", {-1, R + 0.1, -1}, {1, 0, 0}, ground(0), TorusCase::FACE},
        {"upright pressed 0.2 into face",
         {-1, R + r - 0.2, -1},
         {1, 0, 0},
         ground(0),
         TorusCase::FACE},
        {"leaning 30 degrees",
         {-1, 0.8, -1},
         {std::cos(0.5236), std::sin(0.5236), 0},
         ground(0),
         TorusCase::FACE},
        {"on a slope", {-2, 1.4, -1}, {1, 0, 0.2}, slope, TorusCase::FACE},
        {"beside the hypotenuse",
         {0.6, R + 0.05, 0.6},
         {1, 0, 0},
         ground(0, 1),
         TorusCase::GENERAL},
        {"beyond a corner", {-1.3, R - 0.1, -1.2}, {0, 0, 1}, ground(0, 1), TorusCase::GENERAL},
        {"cut by an edge, leaning",
         {-1.25, 0.7, 0},
         {0.9, 0.3, 0.1},
         ground(0, 1),
         TorusCase::EDGE_CUT},
        {"beside an edge, leaning",
         {-1.7, 1.0, 0},
         {0.9, 0.3, 0.1},
         ground(0, 1),
         TorusCase::GENERAL},
        {"edge through the disc", {1.3, 0.2, -0.5}, {0, 0, 1}, ground(0, 1), TorusCase::EDGE_CUT},
        {"ring cuts the face", {-1, R - 0.3, -1}, {1, 0, 0}, ground(0), TorusCase::CUTTING},
        {"ring cuts a slope", {-2, 0.9, -1}, {1, 0, 0.2}, slope, TorusCase::CUTTING},
        {"ring below the ground", {-1, -2, -1}, {1, 0, 0}, ground(0), TorusCase::BELOW},
    };
    for (const TorusCase &k : cases) {
        SCOPED_TRACE(k.what);
        float point[3], normal[3], depth, fast;
        run_torus(k, point, normal, &depth, &fast);
        RingOracle o = ring_oracle(k.c, unit(k.a), R, k.tri);
        D3 n = unit(k.tri.normal());
        switch (k.kind) {
        case TorusCase::FACE:
            EXPECT_NEAR(depth, r - o.distance, 1e-4);
            EXPECT_NEAR(fast, depth, 1e-6);
            EXPECT_NEAR(normal[1], n.y, 1e-5);
            break;
        case TorusCase::GENERAL:
            EXPECT_NEAR(depth, r - o.distance, 2e-3);
            EXPECT_EQ(fast, 0);
            break;
        case TorusCase::CUTTING:
            EXPECT_LT(o.plane, 0);
            EXPECT_NEAR(depth, r - o.plane, 1e-4);
            EXPECT_NEAR(fast, depth, 1e-6);
            break;
        case TorusCase::EDGE_CUT:
            // The ring passes through the triangle beside the face.
            EXPECT_NEAR(o.distance, 0, 1e-3);
            EXPECT_LT(o.plane, 0);
            EXPECT_FLOAT_EQ(depth, float(r) - 0.00000095367431640625f);
            EXPECT_EQ(fast, depth);
            break;
        case TorusCase::BELOW:
            EXPECT_FLOAT_EQ(depth, float(2 * R));
            EXPECT_EQ(normal[1], 1);
            break;
        }
    }
}

// Seeded sweep: wheels whose ring lies wholly in front of a random upward
// triangle's plane; the exact test must give r minus the ring's distance.
TEST(ContactGeometry, TorusSweepAgainstOracle) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(-1, 1);
    int checked = 0;
    for (int iter = 0; iter < 300 && checked < 60; iter++) {
        Tri t{{{u(rng) * 2 - 1, u(rng) * 0.3, u(rng) * 2 - 1},
               {u(rng) * 2 - 1, u(rng) * 0.3, u(rng) * 2 + 1.5},
               {u(rng) * 2 + 1.5, u(rng) * 0.3, u(rng) * 2 - 1}}};
        if (t.normal().y < 0.5 * norm(t.normal()))
            continue;
        D3 a = unit(D3{u(rng), u(rng) * 0.5, u(rng)});
        D3 c{u(rng) * 3, 1.0 + u(rng) * 0.3, u(rng) * 3};
        RingOracle o = ring_oracle(c, a, R, t);
        if (o.plane <= 0.01 || o.distance > r + 0.3)
            continue;
        float cc[3] = {float(c.x), float(c.y), float(c.z)};
        float aa[3] = {float(a.x), float(a.y), float(a.z)};
        float tri[9], point[3], normal[3];
        t.to(tri);
        float depth = contact_torus_triangle(point, normal, cc, aa, float(R), float(r), tri);
        EXPECT_NEAR(depth, r - o.distance, 3e-3) << "case " << iter;
        checked++;
    }
    EXPECT_GE(checked, 20);
}

TEST(ContactGeometry, RingPointOnTheAxleLine) {
    float c[3] = {1, 2, 3}, a[3] = {1, 0, 0}, out[3];
    float p[3] = {5, 2, 3}; // on the axle line
    contact_ring_point(out, c, a, 2, p);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
    // (R, 0, 0) projects to nothing; (0, R, 0) is the first usable trial.
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 4);
    EXPECT_FLOAT_EQ(out[2], 3);
    float q[3] = {7, 2, 6};
    contact_ring_point(out, c, a, 2, q);
    EXPECT_FLOAT_EQ(out[2], 5);
}

TEST(ContactGeometry, LinePlaneAndPlaneDistance) {
    float p[3] = {0, 5, 0}, d[3] = {0, -1, 0}, q[3] = {0, 1, 0}, n[3] = {0, 2, 0}, out[3];
    EXPECT_EQ(contact_line_plane(out, p, d, q, n), 1);
    EXPECT_FLOAT_EQ(out[1], 1);
    float par[3] = {1, 0, 0};
    EXPECT_EQ(contact_line_plane(out, p, par, q, n), 0);
    EXPECT_FLOAT_EQ(out[1], 5);
    EXPECT_FLOAT_EQ(contact_plane_distance(q, n, p), 4);
}

struct SphereCase {
    const char *what;
    D3 c;
    double radius;
    Tri tri;
    double expect; // NAN: the oracle's r - distance
};

TEST(ContactGeometry, SphereAgainstOracle) {
    Tri small = ground(0, 1);
    Tri steep{{{-1, -1, -1}, {-1, 1, 1}, {1, -1, -1}}}; // 45 degrees, normal (0, 1, -1)
    const SphereCase cases[] = {
        {"resting at 0.9 r", {-0.5, 0.45, -0.5}, 0.5, small, NAN},
        {"beside the first edge", {-1.3, 0.1, 0}, 0.5, small, NAN},
        {"beyond a corner", {-1.2, 0.2, 1.3}, 0.5, small, NAN},
        {"beside the hypotenuse", {-0.7, 0.1, 1.05}, 0.5, small, NAN},
        {"out of reach", {-3, 0.1, 0}, 0.5, small, NAN},
        {"just behind the face", {-0.5, -0.2, -0.5}, 0.5, small, 0.7},
        {"wholly below, inside the prism", {-0.5, -3, -0.5}, 0.5, small, 3.5},
        {"steep, below, outside the vertical prism",
         {-1 / 3.0, -1 / 3.0 - 3 * M_SQRT1_2, -1 / 3.0 + 3 * M_SQRT1_2},
         0.5,
         steep,
         0},
        {"steep, below, inside the vertical prism",
         {-1 / 3.0, -1 / 3.0 - 0.9 * M_SQRT1_2, -1 / 3.0 + 0.9 * M_SQRT1_2},
         0.5,
         steep,
         1.4},
    };
    for (const SphereCase &k : cases) {
        SCOPED_TRACE(k.what);
        float c[3] = {float(k.c.x), float(k.c.y), float(k.c.z)};
        float tri[9], point[3], normal[3];
        k.tri.to(tri);
        float d = contact_sphere_triangle(point, normal, c, float(k.radius), tri);
        double want =
            std::isnan(k.expect) ? k.radius - point_triangle_distance(k.c, k.tri) : k.expect;
        EXPECT_NEAR(d, want, 1e-5);
        if (d > 0 && std::isnan(k.expect)) {
            // The point lies on the sphere, towards the triangle.
            D3 pc{point[0] - k.c.x, point[1] - k.c.y, point[2] - k.c.z};
            EXPECT_NEAR(norm(pc), k.radius, 1e-5);
        }
    }
    // 0.1 r from the flat face: straight up, directly below the centre.
    float c[3] = {-0.5f, 0.45f, -0.5f}, tri[9], point[3], normal[3];
    small.to(tri);
    EXPECT_NEAR(contact_sphere_triangle(point, normal, c, 0.5f, tri), 0.05f, 1e-6);
    EXPECT_FLOAT_EQ(normal[1], 1);
    EXPECT_FLOAT_EQ(point[0], -0.5f);
    EXPECT_FLOAT_EQ(point[1], -0.05f);
}

// Outside an edge the first edge in order whose segment the centre projects
// onto is used, even when another edge is nearer; the oracle shows the
// difference.
TEST(ContactGeometry, SphereUsesFirstQualifyingEdge) {
    // Edge 0 runs from (0,0,0) to (0,0,10), edge 1 from there to (1,0,0).
    Tri t{{{0, 0, 0}, {0, 0, 10}, {1, 0, 0}}};
    D3 centre{1.2, 0.2, 0.5}; // outside edge 1, projects onto edge 0 too
    float c[3] = {1.2f, 0.2f, 0.5f}, tri[9], point[3], normal[3];
    t.to(tri);
    float d = contact_sphere_triangle(point, normal, c, 2, tri);
    double edge0 = std::sqrt(1.2 * 1.2 + 0.2 * 0.2);
    EXPECT_NEAR(d, 2 - edge0, 1e-5);
    EXPECT_GT(2 - point_triangle_distance(centre, t), d + 0.1);
}

TEST(ContactCurves, TileFriction) {
    const float value[8] = {1.2f, 1.0f, 0.6f, 0.5f, 1, 1, 1, 1};
    const float key[8] = {2, 6, 20, 0, 0, 0, 0, 0};
    struct Case {
        float speed, mu;
    };
    const Case cases[] = {
        {0, 1.2f}, // slower than the first key
        {1.9f, 1.2f},
        {2, 1.2f},                                 // at the first key, interpolation starts
        {4, 1.2f - 0.2f * (16 - 4) / (36 - 4.0f)}, // interpolated in squared speed
        {6, 1.0f},
        {13, 1.0f - 0.4f * (169 - 36) / (400 - 36.0f)},
        {20, 0.6f}, // zero key ends the points: the last one's value
        {99, 0.6f},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(contact_tile_friction(value, key, c.speed * c.speed), c.mu, 1e-6) << c.speed;
    const float full_key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const float full_value[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FLOAT_EQ(contact_tile_friction(full_value, full_key, 1e6f), 8);
    // The loader's default curve: one point, key 1.
    const float def_value[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const float def_key[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FLOAT_EQ(contact_tile_friction(def_value, def_key, 50), 1);
}

TEST(ContactCurves, TileRollingResistance) {
    const float value[8][2] = {{2, 6},  {4, 10}, {8, 20}, {5, 15},
                               {5, 15}, {5, 15}, {5, 15}, {5, 15}};
    const float key[8] = {1, 5, 10, 0, 0, 0, 0, 0};
    struct Case {
        float q, a, b;
    };
    const Case cases[] = {
        {0, 2, 6},  {0.5f, 2, 6},  {1, 2, 6},   {3, 3, 8},
        {5, 4, 10}, {7.5f, 6, 15}, {10, 8, 20}, {50, 8, 20},
    };
    for (const Case &c : cases) {
        float a, b;
        contact_tile_roll(value, key, c.q, &a, &b);
        EXPECT_NEAR(a, c.a, 1e-6) << c.q;
        EXPECT_NEAR(b, c.b, 1e-6) << c.q;
    }
}

TEST(ContactCurves, SoftParameters) {
    struct Case {
        float k, c;
    };
    const Case cases[] = {{1000, 200}, {25000, 2500}, {2500, 250}, {5000, 500}};
    for (const Case &c : cases) {
        float erp, cfm;
        contact_soft_params(c.k, c.c, &erp, &cfm);
        float hk = c.k / 128.0f;
        EXPECT_FLOAT_EQ(erp, hk / (hk + c.c));
        EXPECT_FLOAT_EQ(cfm, 1 / (hk + c.c));
        // At rest the contact holds the force k x depth: erp / (h cfm) = k.
        EXPECT_NEAR(erp / (cfm / 128.0f), c.k, c.k * 1e-5);
    }
}

class ContactTerrain : public bike_fixture::World {
  protected:
    void SetUp() override {
        World::SetUp();
        wheel_body = dBodyCreate(physics_world);
        dMass m;
        dMassSetSphereTotal(&m, 1, 1);
        dBodySetMass(wheel_body, &m);
        w = WheelContact{};
        w.body = wheel_body;
        w.axis[0] = 1;
        w.ring_radius = float(R);
        w.tyre_radius = float(r);
    }
    void TearDown() override {
        dJointGroupEmpty(contact_group);
        dBodyDestroy(wheel_body);
        World::TearDown();
    }
    int joints() { return dBodyGetNumJoints(wheel_body); }
    dBodyID wheel_body;
    WheelContact w;
};

TEST_F(ContactTerrain, StiffnessFollowsDepth) {
    struct Case {
        float depth, k, c;
    };
    const float g = 0.01f / float(r);
    const Case cases[] = {
        {0.01f, 1000 + 24000 * g * g * g, 200 + 2300 * g * g * g}, // a graze is soft
        {float(r) * 0.5f, 1000 + 24000 * 0.125f, 200 + 2300 * 0.125f},
        {float(r), 25000, 2500},
        {float(r) * 1.5f, 25000, 2500}, // capped at full compression
    };
    for (const Case &c : cases) {
        dBodySetPosition(wheel_body, 10, R + r - c.depth, 10);
        dContact ct;
        ASSERT_EQ(contact_tyre_surface(terrain, &w, 1, &ct), 1);
        EXPECT_NEAR(w.depth, c.depth, 1e-4);
        float erp, cfm;
        contact_soft_params(c.k, c.c, &erp, &cfm);
        EXPECT_NEAR(ct.surface.soft_erp, erp, 2e-4) << c.depth;
        EXPECT_NEAR(ct.surface.soft_cfm, cfm, cfm * 2e-3) << c.depth;
        // Exactly approximations 1_1 and 1_2 with soft ERP and CFM.
        EXPECT_EQ(ct.surface.mode & ~dContactFDir1, 0x3018);
        EXPECT_NEAR(ct.geom.depth, c.depth, 1e-4);
        EXPECT_EQ(ct.geom.normal[1], 1);
        EXPECT_EQ(joints(), 0);
    }
    dBodySetPosition(wheel_body, 10, R + r - 0.1, 10);
    ASSERT_EQ(contact_wheel_terrain(terrain, &w, 1), 1);
    ASSERT_EQ(joints(), 1);
    EXPECT_EQ(dJointGetType(dBodyGetJoint(wheel_body, 0)), dJointTypeContact);
}

TEST_F(ContactTerrain, MissResetsOnlyDepth) {
    dBodySetPosition(wheel_body, 10, R + r - 0.05, 10);
    dBodySetLinearVel(wheel_body, 0, 0, -3);
    ASSERT_EQ(contact_wheel_terrain(terrain, &w, 1), 1);
    float point[3] = {w.point[0], w.point[1], w.point[2]};
    dJointGroupEmpty(contact_group);
    dBodySetPosition(wheel_body, 10, 5, 10);
    EXPECT_EQ(contact_wheel_terrain(terrain, &w, 1), 0);
    EXPECT_EQ(w.depth, 0);
    EXPECT_EQ(joints(), 0);
    EXPECT_EQ(w.point[1], point[1]);
    EXPECT_EQ(w.normal[1], 1);
    EXPECT_EQ(w.point_velocity[2], -3);
}

TEST_F(ContactTerrain, RollingResistanceTable) {
    // (a, b) = (5, 15) on the test terrain: force -(a + (b - a) s) g, with g
    // the ground velocity normalised above 1 ft/s.
    struct Case {
        float speed, depth;
    };
    const Case cases[] = {{0.5f, 0.1f}, {1, 0.1f}, {4, 0.1f}, {20, float(r)}, {20, 0.05f}};
    for (const Case &c : cases) {
        dBodySetPosition(wheel_body, 10, R + r - c.depth, 10);
        dBodySetLinearVel(wheel_body, 0, 0, -c.speed);
        dBodySetForce(wheel_body, 0, 0, 0);
        ASSERT_EQ(contact_wheel_terrain(terrain, &w, 1), 1);
        float s = std::fmin(w.depth / float(r), 1.0f);
        float g = c.speed > 1 ? 1 : c.speed;
        const dReal *f = dBodyGetForce(wheel_body);
        EXPECT_NEAR(f[2], (5 + 10 * s) * g, 1e-3) << c.speed << " " << c.depth;
        EXPECT_NEAR(f[0], 0, 1e-6);
        dJointGroupEmpty(contact_group);
    }
}

TEST_F(ContactTerrain, FrictionDirectionAndTile) {
    // Two tiles: 0 everywhere, 1 under x >= 8 (tile square 4).
    flat->tile_count = 2;
    for (int k = 0; k < 8; k++) {
        flat->tile_friction_value[1][k] = 0.25f;
        flat->tile_friction_key[1][k] = k == 0 ? 1.0f : 0;
        flat->tile_roll_value[1][k][0] = flat->tile_roll_value[1][k][1] = 0;
        flat->tile_roll_key[1][k] = k == 0 ? 1.0f : 0;
    }
    for (int iz = 0; iz < 64; iz++)
        for (int ix = 1; ix < 64; ix++)
            flat->tilemap[iz * 64 + ix] = 1;
    struct Case {
        float x, vx, vz;
        float mu;
        float fdir[3];
    };
    const Case cases[] = {
        {2, 0, 0, 1, {0, 0, -1}}, // rolling: along the rolling direction (n x axle)
        {12, 0, 0, 0.25f, {0, 0, -1}},
        {2, 5, 0, 1, {0, 0, -1}},   // sliding sideways: across the slide
        {2, 0, -5, 1, {-1, 0, 0}},  // sliding forward: n x v
        {-50, 0, 0, 1, {0, 0, -1}}, // off the field: the edge tile
        {500, 0, 0, 0.25f, {0, 0, -1}},
    };
    for (const Case &c : cases) {
        dBodySetPosition(wheel_body, c.x, R + r - 0.1, 10);
        dBodySetLinearVel(wheel_body, c.vx, 0, c.vz);
        dBodySetAngularVel(wheel_body, 0, 0, 0);
        dContact ct;
        ASSERT_EQ(contact_tyre_surface(terrain, &w, 0.5f, &ct), 1) << c.x;
        EXPECT_FLOAT_EQ(ct.surface.mu, c.mu * 0.5f) << c.x;
        EXPECT_TRUE(ct.surface.mode & dContactFDir1);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(ct.fdir1[k], c.fdir[k], 1e-6) << c.x << " " << k;
    }
}

TEST_F(ContactTerrain, ProbesOnFlatGround) {
    dBodySetPosition(wheel_body, 30.5, R + r - 0.2, 31.5);
    float p[3], n[3], d;
    ASSERT_EQ(contact_probe_wheel_deepest(terrain, &w, p, n, &d), 1);
    EXPECT_NEAR(d, 0.2, 1e-5);
    EXPECT_FLOAT_EQ(n[1], 1);
    EXPECT_NEAR(p[0], 30.5, 1e-5);
    EXPECT_NEAR(p[1], -0.2, 1e-5);
    float p2[3], n2[3], d2;
    ASSERT_EQ(contact_probe_wheel(terrain, &w, p2, n2, &d2), 1);
    EXPECT_NEAR(d2, 0.2, 1e-5);
    float c[3] = {30, 0.4f, 30}, sp[3], sn[3], sd;
    ASSERT_EQ(contact_probe_sphere(terrain, c, 0.5f, sp, sn, &sd), 1);
    EXPECT_NEAR(sd, 0.1, 1e-6);
    c[1] = 0.6f;
    EXPECT_EQ(contact_probe_sphere(terrain, c, 0.5f, sp, sn, &sd), 0);
    // Far beyond the grid the edge heights continue.
    float far[3] = {-1000, 0.4f, 5000};
    EXPECT_EQ(contact_probe_sphere(terrain, far, 0.5f, sp, sn, &sd), 1);
    float nan[3] = {NAN, 0, 0};
    EXPECT_EQ(contact_probe_sphere(terrain, nan, 0.5f, sp, sn, &sd), 0);
}

TEST_F(ContactTerrain, OverhangNormalIsCleanedUp) {
    // A sample raised high makes steep triangles; a sphere under the slope
    // of a downward-facing side never gets a downward normal.
    int32_t U = flat->grid_size;
    for (int iz = 0; iz < U; iz++)
        for (int ix = 0; ix < U; ix++)
            flat->heights[iz * U + ix] = ix >= 10 ? 8.0f : 0.0f;
    for (float y = 0.5f; y < 8; y += 0.5f) {
        float c[3] = {39.8f, y, 20}, p[3], n[3], d;
        if (contact_probe_sphere(terrain, c, 0.5f, p, n, &d)) {
            EXPECT_GE(n[1], 0) << y;
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-5);
        }
    }
}

TEST_F(ContactTerrain, SphereJointsAndHulls) {
    float c[3] = {20, 0.3f, 20};
    EXPECT_EQ(contact_add_sphere_joint_simple(terrain, c, 0.5f, 0.8f, nullptr), 1);
    EXPECT_EQ(joints(), 0);
    EXPECT_EQ(contact_add_sphere_joint_simple(terrain, c, 0.5f, 0.8f, wheel_body), 1);
    EXPECT_EQ(joints(), 1);
    float dir[3] = {0, 0, 1};
    EXPECT_EQ(contact_add_sphere_joint(terrain, c, 0.5f, 0.8f, 0.4f, dir, wheel_body), 1);
    EXPECT_EQ(joints(), 2);
    c[1] = 2;
    EXPECT_EQ(contact_add_sphere_joint(terrain, c, 0.5f, 0.8f, 0.4f, dir, wheel_body), 0);
    dJointGroupEmpty(contact_group);
    EXPECT_EQ(contact_hull_terrain(nullptr, wheel_body, c, c, terrain), 0);
}

} // namespace
