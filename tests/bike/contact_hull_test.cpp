// Hull contacts: the three sphere-pair modes, the softer-spring rule, exact
// touching, coincident centres, hull against hull and hull against tyre with
// the WheelContact fill rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bike/contact.h"
#include "bike/rphys.h"
#include "bike_fixture.h"
#include "track/shape.h"

namespace {

// Fixture with helpers for bare bodies and spheres. The tests never step the world, so the effects
// of a contact are read straight from the joint counts and force accumulators.
class Hull : public bike_fixture::World {
  public:
    // The mass has to be set, but its value does not affect the results, since forces rather than
    // accelerations are checked.
    dBodyID body(float x, float y, float z) {
        dBodyID b = dBodyCreate(physics_world);
        dMass m;
        dMassSetSphereTotal(&m, 1, 1);
        dBodySetMass(b, &m);
        dBodySetPosition(b, x, y, z);
        return b;
    }
    // The centre is used as a world position when passed straight to contact_sphere_sphere, and as
    // a shape-local one inside a TestShape.
    static ShapeSphere sphere(float x, float y, float z, float r, float mu = 0.5f, float k = 1000,
                              float c = 100) {
        return ShapeSphere{{x, y, z}, r, mu, k, c};
    }
    // Null counts as no joints, and below as no force, so cases without a body need no branch of
    // their own.
    static int joints(dBodyID b) { return b ? dBodyGetNumJoints(b) : 0; }
    static float force_y(dBodyID b) { return b ? float(dBodyGetForce(b)[1]) : 0; }
};

// A shape block as the loader makes it, with an instance pointing at it.
struct TestShape {
    // The hull functions read the sphere positions from the loaded shape and write the placed ones
    // into the instance, so the two need separate memory.
    Shape *loaded = nullptr;
    Shape *instance = nullptr;
    explicit TestShape(std::initializer_list<ShapeSphere> spheres) {
        int32_t n = int32_t(spheres.size());
        // One block holds the header, then the spheres, then the name; the 5 bytes are "test" with
        // its terminator. A single free therefore releases each shape.
        size_t bytes = sizeof(Shape) + size_t(n) * sizeof(ShapeSphere) + 5;
        for (Shape **s : {&loaded, &instance}) {
            *s = static_cast<Shape *>(std::calloc(1, bytes));
            (*s)->count = n;
            (*s)->spheres = reinterpret_cast<ShapeSphere *>(*s + 1);
            (*s)->name = reinterpret_cast<char *>((*s)->spheres + n);
            std::strcpy((*s)->name, "test");
            int i = 0;
            float radius = 0;
            for (const ShapeSphere &p : spheres) {
                (*s)->spheres[i++] = p;
                // The bounding radius reaches the far side of the outermost sphere: a sphere of
                // radius 0.5 centred 2 from the origin gives 2.5.
                radius = std::fmax(radius,
                                   std::sqrt(p.centre[0] * p.centre[0] + p.centre[1] * p.centre[1] +
                                             p.centre[2] * p.centre[2]) +
                                       p.radius);
            }
            (*s)->radius = radius;
        }
        instance->source = loaded;
    }
    ~TestShape() {
        std::free(loaded);
        std::free(instance);
    }
};

// Matrices are stored row by row.
const float IDENTITY[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST_F(Hull, SpherePairModes) {
    struct Case {
        ContactMode mode;
        bool body_a, body_b;
        int result, joints_a, joints_b;
        bool forces;
    };
    // Joint mode attaches one joint to each body present, and still reports the hit when there is
    // none. Force mode makes no joints, and test mode changes neither body.
    const Case cases[] = {
        {CONTACT_JOINT, true, true, 1, 1, 1, false},  {CONTACT_JOINT, false, true, 1, 0, 1, false},
        {CONTACT_JOINT, true, false, 1, 1, 0, false}, {CONTACT_JOINT, false, false, 1, 0, 0, false},
        {CONTACT_FORCE, true, true, 1, 0, 0, true},   {CONTACT_FORCE, false, true, 1, 0, 0, true},
        {CONTACT_TEST, true, true, 1, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << " a " << c.body_a << " b " << c.body_b);
        dBodyID a = c.body_a ? body(0, 0, 0) : nullptr;
        dBodyID b = c.body_b ? body(0, 1.5f, 0) : nullptr;
        ShapeSphere sa = sphere(0, 0, 0, 1), sb = sphere(0, 1.5f, 0, 1);
        WheelContact out;
        // Filling the result with 0xff first means that the zero in the feedback checked below
        // must have been written by the call.
        std::memset(&out, 0xff, sizeof out);
        EXPECT_EQ(contact_sphere_sphere(&sa, a, &sb, b, c.mode, &out), c.result);
        EXPECT_EQ(joints(a), c.joints_a);
        EXPECT_EQ(joints(b), c.joints_b);
        if (c.body_a || c.body_b) {
            // Radii 1 + 1 less the distance 1.5 leave 0.5. The normal points from a to b.
            EXPECT_FLOAT_EQ(out.depth, 0.5f);
            EXPECT_FLOAT_EQ(out.normal[1], 1);
            EXPECT_FLOAT_EQ(out.point[1], 0.75f); // middle of the overlap
            EXPECT_EQ(out.feedback.f1[0], 0);
        }
        if (c.forces) {
            // Spring force depth * k pushes b up and a down.
            EXPECT_NEAR(force_y(b), 500, 1e-3);
            EXPECT_NEAR(force_y(a), c.body_a ? -500 : 0, 1e-3);
        } else {
            EXPECT_EQ(force_y(a), 0);
            EXPECT_EQ(force_y(b), 0);
        }
        // Contact joints belong to the group and outlive the bodies, so it is emptied before the
        // next case creates its own.
        dJointGroupEmpty(contact_group);
        if (a)
            dBodyDestroy(a);
        if (b)
            dBodyDestroy(b);
    }
}

TEST_F(Hull, SpheresTouchingExactlyDoNotTouch) {
    dBodyID a = body(0, 0, 0), b = body(2, 0, 0);
    ShapeSphere sa = sphere(0, 0, 0, 1), sb = sphere(2, 0, 0, 1);
    EXPECT_EQ(contact_sphere_sphere(&sa, a, &sb, b, CONTACT_JOINT, nullptr), 0);
    // Only the sphere moves, not body b: the overlap is judged by the sphere centres alone, and
    // 0.001 is enough.
    sb.centre[0] = 1.999f;
    EXPECT_EQ(contact_sphere_sphere(&sa, a, &sb, b, CONTACT_JOINT, nullptr), 1);
}

TEST_F(Hull, ForceModeUsesSofterSpringLesserDampingAndCaps) {
    dBodyID a = body(0, 0, 0), b = body(0, 1.5f, 0);
    ShapeSphere sa = sphere(0, 0, 0, 1, 0.5f, 1000, 300), sb = sphere(0, 1.5f, 0, 1, 0.9f, 400, 40);
    dBodySetLinearVel(a, 0, 2, 0); // closing at 2 ft/s
    contact_sphere_sphere(&sa, a, &sb, b, CONTACT_FORCE, nullptr);
    // The softer spring and the lesser damping are taken separately: 0.5 x 400 + 2 x 40 = 280.
    EXPECT_NEAR(force_y(b), 0.5f * 400 + 2 * 40, 1e-3);
    // ODE adds up forces until a step clears them, so without the reset the next reading would
    // include the 280.
    dBodySetForce(a, 0, 0, 0);
    dBodySetForce(b, 0, 0, 0);
    sa.spring = sb.spring = 1e6f;
    contact_sphere_sphere(&sa, a, &sb, b, CONTACT_FORCE, nullptr);
    EXPECT_NEAR(force_y(b), CONTACT_FORCE_MAX, 1e-3);
    EXPECT_NEAR(force_y(a), -CONTACT_FORCE_MAX, 1e-3);
    // A disabled body gets nothing.
    dBodySetForce(a, 0, 0, 0);
    dBodySetForce(b, 0, 0, 0);
    dBodyDisable(a);
    contact_sphere_sphere(&sa, a, &sb, b, CONTACT_FORCE, nullptr);
    EXPECT_EQ(force_y(a), 0);
    // Disabling a does not weaken the push on b.
    EXPECT_NEAR(force_y(b), CONTACT_FORCE_MAX, 1e-3);
}

TEST_F(Hull, CoincidentCentresGetAnUpwardNormal) {
    dBodyID a = body(0, 0, 0), b = body(0, 0, 0);
    // Both centres are at distance zero, where normalising the offset would divide by zero; the
    // depth is the full sum of the radii, 1 + 0.5.
    ShapeSphere sa = sphere(1, 1, 1, 1), sb = sphere(1, 1, 1, 0.5f);
    WheelContact out;
    ASSERT_EQ(contact_sphere_sphere(&sa, a, &sb, b, CONTACT_FORCE, &out), 1);
    EXPECT_EQ(out.normal[0], 0);
    EXPECT_EQ(out.normal[1], 1);
    EXPECT_EQ(out.normal[2], 0);
    EXPECT_FLOAT_EQ(out.depth, 1.5f);
    for (int k = 0; k < 3; k++) {
        EXPECT_TRUE(std::isfinite(out.point[k]));
        EXPECT_TRUE(std::isfinite(float(dBodyGetForce(b)[k])));
    }
}

TEST_F(Hull, HullAgainstHullPlacesInstancesAndTestsEveryPair) {
    TestShape a({sphere(0, 0, 0, 0.5f), sphere(0, 0, 2, 0.5f)});
    TestShape b({sphere(0, 0, 0, 0.5f)});
    dBodyID ba = body(0, 0, 0), bb = body(0, 0, 0);
    // Quarter turn about y: a's second sphere at x = 2.
    const float turn[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    // The origins are 2.8 apart, within the bounding radii 2.5 + 0.5. Of the two pairs only the
    // turned sphere at 12 touches: it is 0.8 from b, less than the 1.0 of both radii.
    float pa[3] = {10, 0, 0}, pb[3] = {12.8f, 0, 0};
    EXPECT_EQ(
        contact_hull_hull(a.instance, ba, pa, turn, b.instance, bb, pb, IDENTITY, CONTACT_JOINT),
        1);
    EXPECT_FLOAT_EQ(a.instance->spheres[1].centre[0], 12);
    EXPECT_FLOAT_EQ(a.loaded->spheres[1].centre[2], 2); // the loaded shape is untouched
    EXPECT_EQ(joints(ba), 1);
    // Beyond the bounding radii nothing is tested, the instance keeps its old pose.
    float far[3] = {40, 0, 0};
    EXPECT_EQ(contact_hull_hull(a.instance, ba, far, IDENTITY, b.instance, bb, pb, IDENTITY,
                                CONTACT_JOINT),
              0);
    // Placing the instance at the far position would have given 40.
    EXPECT_FLOAT_EQ(a.instance->spheres[1].centre[0], 12);
}

TEST_F(Hull, HullAgainstTyreFillsAirborneWheelOnly) {
    dBodyID wb = body(0, 2, 0);
    WheelContact w;
    // The zero depth marks the wheel as airborne, which lets the hull contact be written into it.
    std::memset(&w, 0, sizeof w);
    w.body = wb;
    // With the axis along x the ring lies in the y-z plane; its centre is the body's position, so
    // its lowest point is at y = 1.
    w.axis[0] = 1;
    w.ring_radius = 1;
    w.tyre_radius = 0.25f;
    TestShape h({sphere(0, 0, 0, 0.5f, 0.6f, 2500, 250)});
    float pos[3] = {0, 0.5f, 0}; // 0.25 below the tyre's lowest point
    // The tyre sphere sits on the ring point (0, 1, 0): depth 0.25 + 0.5 - 0.5.
    EXPECT_EQ(contact_hull_wheel(h.instance, nullptr, pos, IDENTITY, &w, CONTACT_TEST), 1);
    EXPECT_NEAR(w.depth, 0.25f, 1e-5);
    // The tyre reaches down to 0.75 and the hull sphere up to 1.0; the contact lies midway at
    // 0.875, with the normal pointing from tyre to hull.
    EXPECT_NEAR(w.point[1], 1 - 0.25f + 0.125f, 1e-5);
    EXPECT_NEAR(w.normal[1], -1, 1e-5);
    // A tyre already on the terrain keeps its terrain contact.
    w.depth = 0.05f;
    w.normal[1] = 1;
    // The hull now overlaps by 0.35, deeper than the terrain's 0.05, yet the stored contact stays.
    // The joint is made all the same, on the wheel alone because the hull has no body.
    pos[1] = 0.6f;
    EXPECT_EQ(contact_hull_wheel(h.instance, nullptr, pos, IDENTITY, &w, CONTACT_JOINT), 1);
    EXPECT_FLOAT_EQ(w.depth, 0.05f);
    EXPECT_FLOAT_EQ(w.normal[1], 1);
    EXPECT_EQ(joints(wb), 1);
    // Out of reach.
    pos[1] = -5;
    EXPECT_EQ(contact_hull_wheel(h.instance, nullptr, pos, IDENTITY, &w, CONTACT_JOINT), 0);
}

} // namespace
