// Tests of the contacts: the tyre and sphere triangle tests as tables of
// cases checked against a brute-force distance oracle, the tile friction and
// rolling-resistance curves, the contact stiffness, the terrain probes and
// tyre contact on a flat test terrain, and the probes and hull contacts on
// rough ground giving bit for bit what the plain search over every
// triangle in reach gives.
#include "bike/contact.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "bike_fixture.h"

namespace {

// The oracle works in double while the contact functions take floats, so its own rounding stays
// far below the tolerances used in the comparisons.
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
// The vector must not be zero: the division would give non-finite components that then spread
// through the oracle.
D3 unit(D3 a) {
    return a * (1 / norm(a));
}

// Closest point of triangle abc to p (Ericson, Real-Time Collision Detection).
D3 closest_on_triangle(D3 p, D3 a, D3 b, D3 c) {
    // The regions are tried in order: a corner or edge is returned as soon as p is known to
    // project onto it, and what is left at the end must lie over the face. Each test relies on the
    // earlier ones having failed.
    D3 ab = b - a, ac = c - a, ap = p - a;
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    // Both projections being non-positive puts p behind corner a along both sides, so no other
    // point of the triangle can be nearer.
    if (d1 <= 0 && d2 <= 0)
        return a;
    D3 bp = p - b;
    double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    // vc is the unscaled barycentric weight of c. When it is not positive p lies on or outside
    // side ab, and the signs of d1 and d3 then tell whether its foot falls between a and b.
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
    // The three weights sum to the squared length of the triangle's normal, so dividing by the sum
    // makes them add to one. A triangle without area would divide by zero here.
    double den = 1 / (va + vb + vc);
    return a + ab * (vb * den) + ac * (vc * den);
}

struct Tri {
    D3 p[3];
    // Writes nine floats, x, y, z for each corner in turn, which is the layout the contact
    // functions take. The corner order is kept because it decides which side is the front.
    void to(float *out) const {
        for (int i = 0; i < 3; i++) {
            out[3 * i] = float(p[i].x);
            out[3 * i + 1] = float(p[i].y);
            out[3 * i + 2] = float(p[i].z);
        }
    }
    // Not normalised: the length is twice the area. For ground(h, s) the sides are (0, 0, 2s) and
    // (2s, 0, 0), which gives (0, 4s², 0), so that corner order faces up.
    D3 normal() const { return cross(p[1] - p[0], p[2] - p[0]); }
};

double point_triangle_distance(D3 q, const Tri &t) {
    return norm(q - closest_on_triangle(q, t.p[0], t.p[1], t.p[2]));
}

// Point of the ring (c, a, R) at angle phi.
D3 ring_at(D3 c, D3 a, double R, double phi) {
    // The helper vector must not be parallel to the axle or the cross product vanishes, so an axle
    // within about 26 degrees of y uses x instead. The axle must be of unit length for v to be one
    // as well.
    D3 u = std::fabs(a.y) < 0.9 ? unit(cross(a, D3{0, 1, 0})) : unit(cross(a, D3{1, 0, 0}));
    D3 v = cross(a, u);
    return c + u * (R * std::cos(phi)) + v * (R * std::sin(phi));
}

// Brute force over the ring: smallest distance to the triangle and smallest
// signed distance to its plane.
struct RingOracle {
    double distance;
    // Negative as soon as some point of the ring is behind the triangle's plane, even if that
    // point is outside the triangle itself.
    double plane;
};
// Samples f at 2048 angles, then refines around the lowest sample. The sampling guards against
// settling in the wrong dip, as the distance around a ring can have more than one minimum.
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
    // Each round keeps two thirds of the bracket, so 60 rounds shrink its starting width of about
    // 0.006 radians to the order of 1e-13.
    for (int k = 0; k < 60; k++) {
        double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
        if (f(ring_at(c, a, R, m1)) < f(ring_at(c, a, R, m2)))
            hi = m2;
        else
            lo = m1;
    }
    // The lowest sample is still a candidate, so the refinement can never return something worse
    // than the sampling found.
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
    // Covers the half of the square where x + z <= 0. The hypotenuse runs from (-s, h, s) to (s,
    // h, -s), which is why a point such as (0.6, 0.6) with s = 1 lies beside it.
    return {{{-s, h, -s}, {-s, h, s}, {s, h, -s}}};
}

struct TorusCase {
    const char *what;
    D3 c;
    D3 a;
    Tri tri;
    // The kind selects the expected result: FACE and GENERAL use r minus the ring's distance,
    // CUTTING uses r minus the signed plane distance, and EDGE_CUT and BELOW expect fixed depths.
    // The cheaper tyre test must agree with the exact one except in GENERAL, where it must report
    // 0; BELOW does not check it.
    enum { FACE, GENERAL, CUTTING, EDGE_CUT, BELOW } kind;
};

const double R = 0.8333333, r = 0.3333333;

// Runs both tyre tests on the same float input. The cheaper test's point and normal are dropped,
// as the cases compare its depth alone.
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
    // Worked depths: with the centre at R + 0.1 the ring clears the ground by 0.1, giving r - 0.1
    // = 0.2333. At R + r - 0.2 it gives 0.2. At R - 0.3 the ring dips 0.3 below the plane, giving
    // r + 0.3 = 0.6333.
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
        // The oracle is given the same unit axle as the functions under test; ring_at needs unit
        // length to produce a true circle.
        RingOracle o = ring_oracle(k.c, unit(k.a), R, k.tri);
        D3 n = unit(k.tri.normal());
        switch (k.kind) {
        case TorusCase::FACE:
            EXPECT_NEAR(depth, r - o.distance, 1e-4);
            EXPECT_NEAR(fast, depth, 1e-6);
            EXPECT_NEAR(normal[1], n.y, 1e-5);
            break;
        case TorusCase::GENERAL:
            // The tolerance is twenty times that of a face contact, since here the nearest point
            // lies on an edge or a corner.
            EXPECT_NEAR(depth, r - o.distance, 2e-3);
            // Exactly zero, not a small depth: the cheaper test reports nothing when the contact
            // is not over the face.
            EXPECT_EQ(fast, 0);
            break;
        case TorusCase::CUTTING:
            // Confirms that the pose really puts part of the ring behind the plane; otherwise the
            // case would just repeat the FACE rule.
            EXPECT_LT(o.plane, 0);
            // o.plane is negative here, so the expected depth exceeds r and keeps growing as the
            // ring sinks.
            EXPECT_NEAR(depth, r - o.plane, 1e-4);
            EXPECT_NEAR(fast, depth, 1e-6);
            break;
        case TorusCase::EDGE_CUT:
            // The ring passes through the triangle beside the face.
            EXPECT_NEAR(o.distance, 0, 1e-3);
            EXPECT_LT(o.plane, 0);
            // Once the ring passes through the triangle its distance is zero, and the depth is
            // pinned at r less 2^-20, about 0.3333323.
            EXPECT_FLOAT_EQ(depth, float(r) - 0.00000095367431640625f);
            EXPECT_EQ(fast, depth);
            break;
        case TorusCase::BELOW:
            // A ring wholly behind the plane gets the ring's diameter as its depth, 1.6666666,
            // however far down it is, with the normal straight up.
            EXPECT_FLOAT_EQ(depth, float(2 * R));
            EXPECT_EQ(normal[1], 1);
            break;
        }
    }
}

// Seeded sweep: wheels whose ring lies wholly in front of a random upward
// triangle's plane; the exact test must give r minus the ring's distance.
TEST(ContactGeometry, TorusSweepAgainstOracle) {
    // The fixed seed repeats the same sequence on each run, so the iteration number in a failure
    // message identifies the pose.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(-1, 1);
    int checked = 0;
    for (int iter = 0; iter < 300 && checked < 60; iter++) {
        // Braced initialisers evaluate from left to right, so the order of the draws is fixed. The
        // offsets keep the corners apart in the same order as ground(), which makes most of the
        // triangles face up.
        Tri t{{{u(rng) * 2 - 1, u(rng) * 0.3, u(rng) * 2 - 1},
               {u(rng) * 2 - 1, u(rng) * 0.3, u(rng) * 2 + 1.5},
               {u(rng) * 2 + 1.5, u(rng) * 0.3, u(rng) * 2 - 1}}};
        // Drops triangles that face down or are tilted more than 60 degrees, where the upward
        // share of the unit normal falls below 0.5.
        if (t.normal().y < 0.5 * norm(t.normal()))
            continue;
        D3 a = unit(D3{u(rng), u(rng) * 0.5, u(rng)});
        D3 c{u(rng) * 3, 1.0 + u(rng) * 0.3, u(rng) * 3};
        RingOracle o = ring_oracle(c, a, R, t);
        // A ring within 0.01 of the plane or behind it follows the cutting rules instead. Gaps up
        // to 0.3 beyond the tyre are kept, so the function must also return the right negative
        // depth for a near miss.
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
    // Guards against the filters rejecting nearly everything, which would let the sweep pass
    // without testing much.
    EXPECT_GE(checked, 20);
}

TEST(ContactGeometry, RingPointOnTheAxleLine) {
    float c[3] = {1, 2, 3}, a[3] = {1, 0, 0}, out[3];
    float p[3] = {5, 2, 3}; // on the axle line
    // A point on the axle line has no direction away from the axle, so a fallback direction is
    // needed. Here that is +y, which puts the result at (1, 2 + 2, 3).
    contact_ring_point(out, c, a, 2, p);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
    // (R, 0, 0) projects to nothing; (0, R, 0) is the first usable trial.
    EXPECT_FLOAT_EQ(out[0], 1);
    EXPECT_FLOAT_EQ(out[1], 4);
    EXPECT_FLOAT_EQ(out[2], 3);
    // The offset from the centre is (6, 0, 3). Removing the part along the axle leaves (0, 0, 3),
    // and stretching that to the radius 2 gives z = 3 + 2 = 5.
    float q[3] = {7, 2, 6};
    contact_ring_point(out, c, a, 2, q);
    EXPECT_FLOAT_EQ(out[2], 5);
}

TEST(ContactGeometry, LinePlaneAndPlaneDistance) {
    // The normal has length 2 on purpose: p is 4 above the plane, and a distance that did not
    // divide by the normal's length would come out as 8.
    float p[3] = {0, 5, 0}, d[3] = {0, -1, 0}, q[3] = {0, 1, 0}, n[3] = {0, 2, 0}, out[3];
    EXPECT_EQ(contact_line_plane(out, p, d, q, n), 1);
    EXPECT_FLOAT_EQ(out[1], 1);
    float par[3] = {1, 0, 0};
    // A line parallel to the plane returns 0, and the output receives the line's starting point,
    // so y goes from 1 back to 5.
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
    // Behind the face but inside the prism the depth is the radius plus the distance below the
    // plane: 0.5 + 0.2 = 0.7 and 0.5 + 3 = 3.5. The steep cases start at the centroid and move
    // back along the normal. After 3 units x + z is about 1.46, outside the triangle seen from
    // above, so the depth is 0; after 0.9 it is about -0.03, still inside, giving 1.4.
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
        // NAN serves as a marker and has to be found with isnan, because it compares unequal even
        // to itself. The oracle's value may be negative, so a miss must return the signed gap.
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
    // The contact point is the sphere's own lowest point, 0.45 - 0.5 = -0.05, rather than the
    // point on the face at height 0.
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
    // The distance to edge 0 is about 1.217, giving a depth of 0.783. The nearest edge is only
    // about 0.319 away, which would give 1.681.
    double edge0 = std::sqrt(1.2 * 1.2 + 0.2 * 0.2);
    EXPECT_NEAR(d, 2 - edge0, 1e-5);
    EXPECT_GT(2 - point_triangle_distance(centre, t), d + 0.1);
}

TEST(ContactCurves, TileFriction) {
    const float value[8] = {1.2f, 1.0f, 0.6f, 0.5f, 1, 1, 1, 1};
    // The fourth key is zero and ends the curve, so the value 0.5 at that place must never show up
    // in a result.
    const float key[8] = {2, 6, 20, 0, 0, 0, 0, 0};
    struct Case {
        float speed, mu;
    };
    // At speed 4 the fraction between keys 2 and 6 is (16 - 4) / (36 - 4) = 0.375, so the friction
    // is 1.2 - 0.2 × 0.375 = 1.125. Interpolating in plain speed would give 1.1.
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
    // All eight points are in use and no zero key ends them, so the lookup has to stop at the
    // array's end and return the last value.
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
    // Unlike friction, this curve is interpolated in the key itself: 3 is halfway from 1 to 5, so
    // the pair is halfway from (2, 6) to (4, 10), which is (3, 8). Inputs outside the keys take
    // the first or the last point in use.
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
        // The divisor is the step rate, so hk is the stiffness times a step of 1/128 s. For k =
        // 1000 and c = 200 it is 7.8125, giving an ERP of about 0.0376 and a CFM of about 0.00481.
        float hk = c.k / 128.0f;
        EXPECT_FLOAT_EQ(erp, hk / (hk + c.c));
        EXPECT_FLOAT_EQ(cfm, 1 / (hk + c.c));
        // At rest the contact holds the force k x depth: erp / (h cfm) = k.
        EXPECT_NEAR(erp / (cfm / 128.0f), c.k, c.k * 1e-5);
    }
}

// Adds one free body and its wheel description to the inherited world. Tests place the wheel by
// moving the body, then read the results from w and from the joints attached to the body.
class ContactTerrain : public bike_fixture::World {
  protected:
    void SetUp() override {
        // The base set-up must run first, because the body is created in its physics world.
        World::SetUp();
        wheel_body = dBodyCreate(physics_world);
        dMass m;
        dMassSetSphereTotal(&m, 1, 1);
        dBodySetMass(wheel_body, &m);
        w = WheelContact{};
        w.body = wheel_body;
        // The axle is given in the body's own frame, so turning the body turns the wheel's axle
        // with it.
        w.axis[0] = 1;
        w.ring_radius = float(R);
        w.tyre_radius = float(r);
    }
    void TearDown() override {
        // Torn down in the reverse order of creation: contact joints, then the body they hold,
        // then the base world.
        dJointGroupEmpty(contact_group);
        dBodyDestroy(wheel_body);
        World::TearDown();
    }
    // Tells the functions that merely fill a contact from those that also attach a joint to the
    // body.
    int joints() { return dBodyGetNumJoints(wheel_body); }
    dBodyID wheel_body;
    WheelContact w;
};

TEST_F(ContactTerrain, StiffnessFollowsDepth) {
    struct Case {
        float depth, k, c;
    };
    // Stiffness and damping rise with the cube of depth over tyre radius. At half depth the cube
    // is 0.125, giving k = 1000 + 3000 = 4000 and c = 200 + 287.5 = 487.5.
    const float g = 0.01f / float(r);
    const Case cases[] = {
        {0.01f, 1000 + 24000 * g * g * g, 200 + 2300 * g * g * g}, // a graze is soft
        {float(r) * 0.5f, 1000 + 24000 * 0.125f, 200 + 2300 * 0.125f},
        {float(r), 25000, 2500},
        {float(r) * 1.5f, 25000, 2500}, // capped at full compression
    };
    for (const Case &c : cases) {
        // On flat ground at height 0 a centre at R + r just touches, so lowering it by c.depth
        // produces exactly that depth.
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
        // Computing the surface must not create a joint; contact_wheel_terrain does that below.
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
    // Copied before the second call, since the point stored in w is the very thing that call might
    // overwrite.
    float point[3] = {w.point[0], w.point[1], w.point[2]};
    // Without emptying the group the joint of the first call would still be counted after the
    // miss.
    dJointGroupEmpty(contact_group);
    // The tyre reaches R + r = 1.1667 below the centre, so at height 5 it is clear of the ground.
    dBodySetPosition(wheel_body, 10, 5, 10);
    EXPECT_EQ(contact_wheel_terrain(terrain, &w, 1), 0);
    EXPECT_EQ(w.depth, 0);
    EXPECT_EQ(joints(), 0);
    EXPECT_EQ(w.point[1], point[1]);
    EXPECT_EQ(w.normal[1], 1);
    // The body does not spin, so the contact point moved at the body's own velocity. That value
    // must survive the miss.
    EXPECT_EQ(w.point_velocity[2], -3);
}

TEST_F(ContactTerrain, RollingResistanceTable) {
    // (a, b) = (5, 15) on the test terrain: force -(a + (b - a) s) g, with g
    // the ground velocity normalised above 1 ft/s.
    struct Case {
        float speed, depth;
    };
    // With depth 0.1, s is 0.3 and the full force is 5 + 10 × 0.3 = 8. It is halved to 4 at speed
    // 0.5 and stays 8 at speeds 1 and 4. Full compression gives 15.
    const Case cases[] = {{0.5f, 0.1f}, {1, 0.1f}, {4, 0.1f}, {20, float(r)}, {20, 0.05f}};
    for (const Case &c : cases) {
        dBodySetPosition(wheel_body, 10, R + r - c.depth, 10);
        dBodySetLinearVel(wheel_body, 0, 0, -c.speed);
        // Forces add up on a body until the world is stepped, and this test never steps it, so the
        // previous case's force has to be cleared.
        dBodySetForce(wheel_body, 0, 0, 0);
        ASSERT_EQ(contact_wheel_terrain(terrain, &w, 1), 1);
        float s = std::fmin(w.depth / float(r), 1.0f);
        float g = c.speed > 1 ? 1 : c.speed;
        const dReal *f = dBodyGetForce(wheel_body);
        // The wheel moves towards -z, so a resisting force is positive in z.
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
    // Column 0 keeps tile 0. A position left of the field is clamped to that column, which is why
    // x = -50 still finds friction 1.
    for (int iz = 0; iz < 64; iz++)
        for (int ix = 1; ix < 64; ix++)
            flat->tilemap[iz * 64 + ix] = 1;
    struct Case {
        float x, vx, vz;
        float mu;
        float fdir[3];
    };
    // With the normal (0, 1, 0) and the axle (1, 0, 0) the cross product is (0, 0, -1), the
    // rolling direction. For a velocity of (0, 0, -5) it is (-5, 0, 0), which normalises to (-1,
    // 0, 0).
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
        // With no spin the contact point moves at the body's velocity, so nothing cancels the
        // slide that the case asks for.
        dBodySetAngularVel(wheel_body, 0, 0, 0);
        dContact ct;
        ASSERT_EQ(contact_tyre_surface(terrain, &w, 0.5f, &ct), 1) << c.x;
        // The factor passed to the call scales the tile's friction, so tile 1 yields 0.25 × 0.5 =
        // 0.125.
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
    // The reported point is on the tyre's surface, 0.2 below ground, and not on the ground itself.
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
    // A position that is not a number must count as a miss, and the search over cells must still
    // end.
    float nan[3] = {NAN, 0, 0};
    EXPECT_EQ(contact_probe_sphere(terrain, nan, 0.5f, sp, sn, &sd), 0);
}

TEST_F(ContactTerrain, OverhangNormalIsCleanedUp) {
    // A sample raised high makes steep triangles; a sphere under the slope
    // of a downward-facing side never gets a downward normal.
    int32_t U = flat->grid_size;
    // Columns 9 and 10 differ by 8 over a single cell, which leaves one steep strip. The spheres
    // below sit near its top edge at increasing heights.
    for (int iz = 0; iz < U; iz++)
        for (int ix = 0; ix < U; ix++)
            flat->heights[iz * U + ix] = ix >= 10 ? 8.0f : 0.0f;
    for (float y = 0.5f; y < 8; y += 0.5f) {
        float c[3] = {39.8f, y, 20}, p[3], n[3], d;
        if (contact_probe_sphere(terrain, c, 0.5f, p, n, &d)) {
            EXPECT_GE(n[1], 0) << y;
            // Flattening a downward normal shortens it, so the length is checked to show that it
            // was normalised again afterwards.
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1, 1e-5);
        }
    }
}

TEST_F(ContactTerrain, SphereJointsAndHulls) {
    float c[3] = {20, 0.3f, 20};
    // A null body still gets the hit reported, but nothing is attached to the wheel body.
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

// ---- the plain search: every cell in reach, each triangle from six
// clamped height reads, the exact public triangle tests, the deepest kept ----

struct Found {
    int hit;
    float point[3], normal[3], depth;
};

// Compares bits rather than values, so even 0 and -0 count as different. When both searches miss,
// the remaining fields carry no meaning and are ignored.
bool same(const Found &a, const Found &b) {
    if (a.hit != b.hit)
        return false;
    return !a.hit || (std::memcmp(a.point, b.point, sizeof a.point) == 0 &&
                      std::memcmp(a.normal, b.normal, sizeof a.normal) == 0 &&
                      std::memcmp(&a.depth, &b.depth, sizeof a.depth) == 0);
}

int32_t plain_index(float v) {
    // Written as a negated comparison so that NaN is caught too. Converting NaN or an out-of-range
    // float to an integer is undefined, so both ends are clamped first.
    if (!(v >= -16777216.0f))
        v = -16777216.0f;
    if (v > 16777216.0f)
        v = 16777216.0f;
    return int32_t(v);
}

void plain_vertex(const Terrain *t, int32_t ix, int32_t iz, float *out) {
    int32_t U = t->grid_size;
    // Only the height lookup is clamped; the position keeps the real index. On a grid of 129,
    // index -3 lies at x = -12 but takes its height from column 0, so the border heights extend
    // outwards.
    int32_t cx = ix < 0 ? 0 : ix > U - 1 ? U - 1 : ix;
    int32_t cz = iz < 0 ? 0 : iz > U - 1 ? U - 1 : iz;
    out[0] = float(ix) * t->cell_size;
    out[1] = t->heights[int64_t(cz) * U + cx];
    out[2] = float(iz) * t->cell_size;
}

void plain_triangles(const Terrain *t, int32_t ix, int32_t iz, float tri[2][9]) {
    // Cells alternate their diagonal like a chessboard. With an even index sum p is 1 and the
    // split runs from (ix, iz) to (ix + 1, iz + 1); with an odd sum it joins the other two
    // corners. Both triangles are wound to face up.
    int32_t p = ((ix ^ iz) & 1) == 0 ? 1 : 0;
    plain_vertex(t, ix, iz, tri[0]);
    plain_vertex(t, ix, iz + 1, tri[0] + 3);
    plain_vertex(t, ix + 1, iz + p, tri[0] + 6);
    plain_vertex(t, ix + 1, iz + 1, tri[1]);
    plain_vertex(t, ix + 1, iz, tri[1] + 3);
    plain_vertex(t, ix, iz + 1 - p, tri[1] + 6);
}

void plain_clean(float *n) {
    // A downward normal with a sideways part of at least 1/32 is made horizontal: (0.6, -0.8, 0)
    // becomes (1, 0, 0). With less than that there is no useful sideways direction, so it becomes
    // straight up.
    if (n[1] < 0) {
        if (n[0] * n[0] + n[2] * n[2] >= 1.0f / 1024) {
            n[1] = 0;
        } else {
            n[0] = n[2] = 0;
            n[1] = 1;
        }
    }
    float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int k = 0; k < 3; k++)
        n[k] = l > 0 ? n[k] / l : k == 1 ? 1.0f : 0.0f;
}

// A tyre (a given) or a sphere (a NULL); first = the roost's centre-out
// first hit with the cheaper tyre test.
Found plain_probe(const Terrain *t, const float *c, const float *a, float R, float r,
                  bool first = false) {
    float reach = a ? R + r : r, cell = t->cell_size;
    // The cell range excludes its upper end. With c[0] = 10, a reach of 1.1667 and cells of 4 the
    // bounds are floor(2.21) = 2 and ceil(2.79) = 3, so only column 2 is searched. A NaN centre
    // makes both bounds equal, and the range is empty.
    int32_t x0 = plain_index(std::floor((c[0] - reach) / cell));
    int32_t x1 = plain_index(std::ceil((c[0] + reach) / cell));
    int32_t z0 = plain_index(std::floor((c[2] - reach) / cell));
    int32_t z1 = plain_index(std::ceil((c[2] + reach) / cell));
    Found f{0, {0, 0, 0}, {0, 1, 0}, 0};
    int32_t nx = x1 - x0, nz = z1 - z0;
    for (int32_t kz = 0; kz < nz; kz++) {
        for (int32_t kx = 0; kx < nx; kx++) {
            int32_t iz = z0 + kz, ix = x0 + kx;
            if (first) {
                // Goes outwards from the middle, alternating sides: with four rows the offsets are
                // 1, 2, 0, 3. The order matters because the first hit is the one returned.
                iz = (kz & 1) == 0 ? z0 + (nz - 1) / 2 - kz / 2 : z0 + (nz - 1) / 2 + 1 + kz / 2;
                ix = (kx & 1) == 0 ? x0 + (nx - 1) / 2 - kx / 2 : x0 + (nx - 1) / 2 + 1 + kx / 2;
            }
            float tri[2][9];
            plain_triangles(t, ix, iz, tri);
            for (int k = 0; k < 2; k++) {
                float p[3], n[3];
                float d = !a      ? contact_sphere_triangle(p, n, c, r, tri[k])
                          : first ? contact_torus_triangle_fast(p, n, c, a, R, r, tri[k])
                                  : contact_torus_triangle(p, n, c, a, R, r, tri[k]);
                // The comparison is strict and depth starts at 0, so touching without overlap is
                // no hit, and of two equal depths the one found earlier stays. The scan order is
                // therefore part of the result.
                if (first ? d > 0 : d > f.depth) {
                    f.hit = 1;
                    f.depth = d;
                    std::memcpy(f.point, p, sizeof p);
                    std::memcpy(f.normal, n, sizeof n);
                    if (first) {
                        plain_clean(f.normal);
                        return f;
                    }
                }
            }
        }
    }
    if (f.hit)
        plain_clean(f.normal);
    return f;
}

// Rough ground: rolling bumps, noise, a cliff, a flat plateau and a deep
// pit, on the fixture's 129 x 129 grid of 4 ft cells.
void roughen(Terrain *t) {
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> noise(-0.6f, 0.6f);
    int32_t U = t->grid_size;
    for (int32_t iz = 0; iz < U; iz++)
        for (int32_t ix = 0; ix < U; ix++) {
            // Noise is drawn for every sample, including those overwritten below, so changing the
            // plateau or the pit leaves the noise elsewhere as it was.
            float h = 3 * std::sin(ix * 0.4f) * std::cos(iz * 0.3f) + noise(rng);
            if (ix > 60 && ix < 70)
                h += 12;
            // Assigns instead of adding, so the plateau also cuts through the cliff where the two
            // cross.
            if (iz > 100 && iz < 110)
                h = 5;
            if (ix > 100 && ix < 104 && iz > 20 && iz < 24)
                h = -30;
            t->heights[iz * U + ix] = h;
        }
}

// Returns the height sample at the cell's lower corner without interpolating. That is enough to
// place a pose near the ground, though the true surface at that spot may be higher or lower.
float plain_height(const Terrain *t, float x, float z) {
    int32_t U = t->grid_size;
    int32_t ix = plain_index(std::floor(x / t->cell_size));
    int32_t iz = plain_index(std::floor(z / t->cell_size));
    ix = ix < 0 ? 0 : ix > U - 1 ? U - 1 : ix;
    iz = iz < 0 ? 0 : iz > U - 1 ? U - 1 : iz;
    return t->heights[iz * U + ix];
}

void random_rotation(std::mt19937 &rng, dMatrix3 R) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::uniform_int_distribution<int> kind(0, 5);
    // Kinds 4 and 5 both fall to the default, so about a third of the poses are arbitrary. The
    // named ones give axles exactly or nearly parallel to a coordinate axis, which random draws
    // would hardly ever hit.
    switch (kind(rng)) {
    case 0: // identity: the axle along x exactly
        dRSetIdentity(R);
        return;
    case 1: { // upright, turned about y
        dRFromAxisAndAngle(R, 0, 1, 0, 3.2 * u(rng));
        return;
    }
    case 2: // lying flat: the axle along y
        dRFromAxisAndAngle(R, 0, 0, 1, M_PI / 2);
        return;
    case 3: { // leaning
        dMatrix3 a, b;
        dRFromAxisAndAngle(a, 0, 1, 0, 3.2 * u(rng));
        dRFromAxisAndAngle(b, 0, 0, 1, 0.8 * u(rng));
        // The product applies the lean b first and then the turn a, so the wheel leans about its
        // own heading.
        dMultiply0(R, a, b, 3, 3, 3);
        return;
    }
    default: {
        dQuaternion q = {u(rng), u(rng), u(rng), u(rng)};
        // The conversion to a matrix expects a unit quaternion, and four independent draws do not
        // give one.
        dNormalize4(q);
        dRfromQ(R, q);
        return;
    }
    }
}

TEST_F(ContactTerrain, ProbesMatchThePlainSearchOnRoughGround) {
    roughen(flat);
    std::mt19937 rng(99);
    float ext = flat->extent;
    // Positions reach 12 ft beyond the field on each side, so the extended border heights are
    // covered as well.
    std::uniform_real_distribution<float> xz(-12, ext + 12), dy(-2.5f, 2.5f), rad(0.1f, 1.5f);
    std::uniform_int_distribution<int> deep(0, 9);
    int wheel_hits = 0, roost_hits = 0, sphere_hits = 0;
    for (int i = 0; i < 20000; i++) {
        SCOPED_TRACE(i);
        float x = xz(rng), z = xz(rng);
        float y = plain_height(flat, x, z) + float(R + r) + dy(rng);
        if (deep(rng) == 0)
            y -= 4; // buried
        dMatrix3 Rm;
        random_rotation(rng, Rm);
        dBodySetRotation(wheel_body, Rm);
        dBodySetPosition(wheel_body, x, y, z);
        // The pose is read back from the body instead of reusing the drawn values, so the plain
        // search starts from the state the probe sees. A difference in the last bit would already
        // fail the comparison.
        const dReal *bp = dBodyGetPosition(wheel_body);
        dVector3 av;
        dBodyVectorToWorld(wheel_body, 1, 0, 0, av);
        float c[3] = {float(bp[0]), float(bp[1]), float(bp[2])};
        float a[3] = {float(av[0]), float(av[1]), float(av[2])};

        Found got{}, want = plain_probe(flat, c, a, float(R), float(r));
        got.hit = contact_probe_wheel_deepest(terrain, &w, got.point, got.normal, &got.depth);
        ASSERT_TRUE(same(got, want)) << "wheel at " << x << " " << y << " " << z;
        wheel_hits += want.hit;

        // The roost probe returns its first hit and not the deepest, so its reference must walk
        // the cells in the same centre-out order with the cheaper test.
        Found roost{}, want_roost = plain_probe(flat, c, a, float(R), float(r), true);
        roost.hit = contact_probe_wheel(terrain, &w, roost.point, roost.normal, &roost.depth);
        ASSERT_TRUE(same(roost, want_roost)) << "roost at " << x << " " << y << " " << z;
        roost_hits += want_roost.hit;

        float sr = rad(rng);
        float sc[3] = {x, plain_height(flat, x, z) + sr + dy(rng), z};
        Found sphere{}, want_sphere = plain_probe(flat, sc, nullptr, 0, sr);
        sphere.hit =
            contact_probe_sphere(terrain, sc, sr, sphere.point, sphere.normal, &sphere.depth);
        ASSERT_TRUE(same(sphere, want_sphere)) << "sphere at " << x << " " << sc[1] << " " << z;
        sphere_hits += want_sphere.hit;
    }
    // Both touching and missing poses were tried in numbers.
    EXPECT_GT(wheel_hits, 3000);
    EXPECT_LT(wheel_hits, 17000);
    // This bound is lower than the others because the cheaper test counts only contacts over a
    // triangle's face.
    EXPECT_GT(roost_hits, 1500);
    EXPECT_GT(sphere_hits, 3000);
    EXPECT_LT(sphere_hits, 17000);
}

// A hull's contact joints act in the world step exactly as joints made from
// the plain search of each sphere would: the body ends the step in the same
// state to the last bit.
TEST_F(ContactTerrain, HullContactsMatchThePlainSearch) {
    roughen(flat);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> xz(-8, flat->extent + 8), dy(-1.5f, 2.0f), u(-1, 1);
    std::uniform_real_distribution<float> rad(0.2f, 0.9f);
    constexpr int SPHERES = 6;
    ShapeSphere local[SPHERES], placed[SPHERES];
    // The source holds the centres in the hull's own frame; the instance refers to it and receives
    // the placed centres when the hull is tested.
    Shape source{nullptr, SPHERES, local, nullptr, 0};
    Shape inst{nullptr, SPHERES, placed, &source, 0};
    int touched = 0;
    for (int i = 0; i < 1500; i++) {
        SCOPED_TRACE(i);
        for (ShapeSphere &s : local) {
            s = ShapeSphere{{2 * u(rng), 1.5f * u(rng), 3 * u(rng)}, rad(rng), 0.7f, 0, 0};
        }
        std::memcpy(placed, local, sizeof local);
        float x = xz(rng), z = xz(rng);
        float pos[3] = {x, plain_height(flat, x, z) + 1 + dy(rng), z};
        dMatrix3 Rm;
        random_rotation(rng, Rm);
        float rot[9];
        // The library's matrix rows are four values wide, the last being padding, while the hull
        // takes nine tightly packed floats.
        for (int k = 0; k < 3; k++)
            for (int j = 0; j < 3; j++)
                rot[3 * k + j] = float(Rm[4 * k + j]);

        // Holds, per pass, position, linear velocity, angular velocity and three quaternion
        // components, then the hit flag in slot 12. The flag is part of the final comparison.
        dReal state[2][13];
        // Pass 0 must be the hull's, because pass 1 checks the placed centres it left behind and
        // the hit flag it stored.
        for (int pass = 0; pass < 2; pass++) {
            // Both passes restart from the same pose and velocities, as the step at the end of the
            // first one has moved the body.
            dBodySetPosition(wheel_body, pos[0], pos[1], pos[2]);
            dBodySetRotation(wheel_body, Rm);
            dBodySetLinearVel(wheel_body, 1, -2, 0.5);
            dBodySetAngularVel(wheel_body, 0.3, 0, -0.2);
            int hit = 0;
            if (pass == 0) {
                hit = contact_hull_terrain(&inst, wheel_body, pos, rot, terrain);
            } else {
                for (const ShapeSphere &s : local) {
                    float c[3];
                    for (int k = 0; k < 3; k++)
                        c[k] = rot[3 * k] * s.centre[0] + rot[3 * k + 1] * s.centre[1] +
                               rot[3 * k + 2] * s.centre[2] + pos[k];
                    // The hull keeps the placed centres of its last test.
                    ASSERT_EQ(std::memcmp(c, placed[&s - local].centre, sizeof c), 0);
                    Found f = plain_probe(flat, c, nullptr, 0, s.radius);
                    if (!f.hit)
                        continue;
                    hit = 1;
                    dContact ct;
                    contact_fill(&ct, CONTACT_MODE_SOFT_APPROX, s.friction, 0, CONTACT_HULL_SPRING,
                                 CONTACT_HULL_DAMPING, f.point, f.normal, f.depth, nullptr);
                    // Joints are made in sphere order and attached to the static world on the
                    // other side. The solver's rounding can depend on the order of its
                    // constraints, so it has to match the hull's.
                    dJointAttach(dJointCreateContact(physics_world, contact_group, &ct), wheel_body,
                                 nullptr);
                }
                EXPECT_EQ(hit, state[0][12] != 0);
            }
            touched += pass == 0 && hit;
            // The joints must exist during the step to act on the body, and are removed straight
            // after it so that the next pass does not inherit them.
            dWorldStep(physics_world, RPHYS_TICK);
            dJointGroupEmpty(contact_group);
            std::memcpy(state[pass], dBodyGetPosition(wheel_body), 3 * sizeof(dReal));
            std::memcpy(state[pass] + 3, dBodyGetLinearVel(wheel_body), 3 * sizeof(dReal));
            std::memcpy(state[pass] + 6, dBodyGetAngularVel(wheel_body), 3 * sizeof(dReal));
            std::memcpy(state[pass] + 9, dBodyGetQuaternion(wheel_body), 3 * sizeof(dReal));
            state[pass][12] = hit;
        }
        ASSERT_EQ(std::memcmp(state[0], state[1], sizeof state[0]), 0);
    }
    // Both bounds matter: too few touching hulls would test little, and too many would leave the
    // miss case hardly tried.
    EXPECT_GT(touched, 300);
    EXPECT_LT(touched, 1400);
}

} // namespace
