// Rider contacts: the bump rules of rider against rider, the pair rule that
// gives a rider joints with one other rider per tick, the speed at which a
// track object throws the rider off, and the field pass that gives bit for
// bit what trying every pair in order gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "bike/contact.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "ride_fixture.h"

namespace {

using ride_fixture::Ride;

void set_speed(Rider *r, float vz) {
    for (dBodyID b : r->body)
        dBodySetLinearVel(b, 0, 0, vz);
}

int joint_count(const Rider *r) {
    int n = 0;
    for (dBodyID b : r->body)
        n += dBodyGetNumJoints(b);
    return n;
}

TEST_F(Ride, BumpRules) {
    struct Case {
        const char *what;
        float b_z;       // b's placement along z (a at 0)
        float b_heading; // pi: facing a
        float va, vb;    // forward speeds
        float bump_a, bump_b;
    };
    // a faces -z; b ahead of it at -b_z.
    const Case cases[] = {
        {"head-on both fast", -5.4f, 3.14159265f, 12, 12, 192, 192},
        {"head-on one fast", -5.4f, 3.14159265f, 12, 8, 192, 0},
        {"rams from behind", -5.6f, 0, 12, 6, 256, 0},
        {"rams a stopped rider", -5.6f, 0, 12, 4, 0, 0},
        {"slow ram", -5.6f, 0, 8, 6, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rider *a = add("yz250(2012)", 100, 100);
        Rider *b = add("yz250(2012)", 0, 0);
        if (c.b_heading != 0)
            rider_rotate(b, 0, 1, 0, c.b_heading);
        const dReal *pa = dBodyGetPosition(a->body[RIDER_FRAME]);
        const dReal *pb = dBodyGetPosition(b->body[RIDER_FRAME]);
        rider_translate(b, float(pa[0] - pb[0]), float(pa[1] - pb[1]),
                        float(pa[2] - pb[2]) + c.b_z);
        set_speed(a, -c.va);
        set_speed(b, c.b_heading != 0 ? c.vb : -c.vb);
        int u = rphys_collide_riders(a, b, 0);
        EXPECT_NE(u, 0);
        EXPECT_EQ(a->bump_timer, c.bump_a);
        EXPECT_EQ(b->bump_timer, c.bump_b);
        EXPECT_EQ(a->pair_tag, race_tick);
        EXPECT_EQ(b->pair_tag, race_tick);
        dJointGroupEmpty(contact_group);
        for (Rider *r : riders)
            rider_free(r);
        riders.clear();
    }
}

TEST_F(Ride, BumpedRiderTimerRunsBackToZero) {
    Rider *r = add("yz250(2012)", 100, 100);
    r->bump_timer = 256;
    run(64);
    EXPECT_EQ(r->bump_timer, 192);
    run(192);
    EXPECT_EQ(r->bump_timer, 0);
    r->bump_timer = -3.5f;
    run(2);
    EXPECT_EQ(r->bump_timer, -1.5f);
    run(1);
    EXPECT_EQ(r->bump_timer, -0.5f);
    run(1);
    EXPECT_EQ(r->bump_timer, 0);
}

TEST_F(Ride, SecondPairOfATickGetsForcesOnly) {
    Rider *a = add("yz250(2012)", 100, 100);
    Rider *b = add("yz250(2012)", 101.5f, 100); // handlebars overlapping a's
    Rider *c = add("yz250(2012)", 98.5f, 100);
    Rider *d = add("yz250(2012)", 150, 100);
    Rider *e = add("yz250(2012)", 151.5f, 100);
    int before = joint_count(c);
    EXPECT_NE(rphys_collide_riders(a, b, 0), 0);
    EXPECT_GT(joint_count(b), 0);
    int ab = joint_count(a);
    EXPECT_NE(rphys_collide_riders(c, a, 0), 0);
    EXPECT_EQ(joint_count(c), before) << "no joint to a third rider";
    EXPECT_EQ(joint_count(a), ab);
    EXPECT_NE(dBodyGetForce(c->body[RIDER_FORK_UPPER])[0], 0) << "forces instead";
    // A fresh pair in the same tick still gets joints.
    int de = joint_count(d);
    EXPECT_NE(rphys_collide_riders(d, e, 0), 0);
    EXPECT_GT(joint_count(d), de);
    // Next tick everybody may pair again.
    race_tick++;
    dJointGroupEmpty(contact_group);
    EXPECT_NE(rphys_collide_riders(c, a, 0), 0);
    EXPECT_GT(joint_count(c), before);
}

TEST_F(Ride, ObjectThrowsRiderOffAboveTwentyFeetPerSecond) {
    struct Case {
        float speed;
        bool thrown;
    };
    const Case cases[] = {{25, true}, {20.2f, true}, {19.8f, false}, {15, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed);
        Rider *r = add("yz250(2012)", 100, 100);
        Shape *ball = shape_create_instance("@generic_rider.shp");
        ASSERT_NE(ball, nullptr);
        const dReal *p = dBodyGetPosition(r->body[RIDER_BODY]);
        float pos[3] = {float(p[0]), float(p[1]) + 0.3f, float(p[2]) - 1.5f};
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        set_speed(r, -c.speed);
        int hits = rphys_collide_object(r, ball, nullptr, pos, identity);
        EXPECT_TRUE(hits & RPHYS_PART_RIDER);
        EXPECT_EQ(r->crash_countdown, c.thrown ? RIDER_CRASH_TICKS : 0);
        // A protected rider (negative bump timer) is never thrown.
        r->crash_countdown = 0;
        r->bump_timer = -1;
        dJointAttach(r->joint[RIDER_HINGE], r->body[RIDER_BODY], r->body[RIDER_FRAME]);
        rphys_collide_object(r, ball, nullptr, pos, identity);
        EXPECT_EQ(r->crash_countdown, 0);
        std::free(ball);
        dJointGroupEmpty(contact_group);
        rider_free(r);
        riders.clear();
    }
    EXPECT_EQ(rphys_collide_remote(), 0);
}

// Everything a tick changes in the riders, in the order of the list.
std::vector<double> field_state(const std::vector<Rider *> &riders) {
    std::vector<double> out;
    for (const Rider *r : riders) {
        for (dBodyID b : r->body) {
            for (const dReal *v : {dBodyGetPosition(b), dBodyGetLinearVel(b), dBodyGetAngularVel(b),
                                   dBodyGetQuaternion(b)})
                out.insert(out.end(), v, v + 3);
            const dReal *f = dBodyGetForce(b);
            out.insert(out.end(), f, f + 3);
        }
        out.push_back(r->bump_timer);
        out.push_back(r->pair_tag);
        out.push_back(r->crash_countdown);
        for (int k = 0; k < 4; k++)
            out.push_back(double(r->line_ids_used[k]));
    }
    return out;
}

// A crowd of riders ridden into each other for two seconds, once with every
// pair tried in order and once with the field pass: the same contacts, bump
// timers, pair tags and motion to the last bit, and the field pass counts
// the touching pairs.
TEST_F(Ride, FieldPassMatchesEveryPairInOrder) {
    std::vector<double> state[2];
    int32_t touching[2] = {0, 0};
    for (int pass = 0; pass < 2; pass++) {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(-1, 1);
        const char *models[] = {"yz250(2012)", "crf450(2012)", "kx125(2006)"};
        for (int i = 0; i < 14; i++) {
            float x = 100 + float(i % 4) * 2.2f + 0.3f * u(rng);
            float z = 100 + float(i / 4) * 3.5f + 0.3f * u(rng);
            Rider *r = add(models[i % 3], x, z, 3.2f * u(rng));
            set_speed(r, 8 * u(rng));
        }
        add("yz250(2012)", 400, 100); // far from the crowd
        for (int t = 0; t < 256; t++) {
            for (Rider *r : riders)
                rphys_collide_terrain(r);
            if (pass == 0) {
                for (size_t i = 0; i < riders.size(); i++)
                    for (size_t j = i + 1; j < riders.size(); j++)
                        touching[0] += rphys_collide_riders(riders[i], riders[j], 0) != 0;
            } else {
                touching[1] += rphys_collide_field(riders.data(), int32_t(riders.size()));
            }
            for (Rider *r : riders)
                rider_set_throttle(r, 0.5f);
            if (t % 32 == 0) {
                std::vector<double> now = field_state(riders);
                state[pass].insert(state[pass].end(), now.begin(), now.end());
            }
            dWorldStep(physics_world, RPHYS_TICK);
            dJointGroupEmpty(contact_group);
            for (Rider *r : riders)
                rphys_step_rider(r, 1);
            race_tick++;
        }
        for (Rider *r : riders)
            rider_free(r);
        riders.clear();
        rphys_world_close();
        rphys_world_open();
        race_tick = 0;
    }
    EXPECT_GT(touching[0], 200) << "the crowd should meet";
    EXPECT_EQ(touching[1], touching[0]);
    ASSERT_EQ(state[0].size(), state[1].size());
    EXPECT_EQ(std::memcmp(state[0].data(), state[1].data(), state[0].size() * sizeof(double)), 0);
}

// A rider whose frame position is not a number is not apart from anyone:
// the field pass tries it against every rider as the pair by pair pass does.
TEST_F(Ride, FieldPassTriesARiderWithoutPositionAgainstAll) {
    for (int pass = 0; pass < 2; pass++) {
        Rider *a = add("yz250(2012)", 100, 100);
        Rider *b = add("yz250(2012)", 101.5f, 100);
        Rider *c = add("yz250(2012)", 300, 100);
        dBodySetPosition(c->body[RIDER_FRAME], NAN, 0, 100);
        int32_t n = pass == 0 ? (rphys_collide_riders(a, b, 0) != 0) +
                                    (rphys_collide_riders(a, c, 0) != 0) +
                                    (rphys_collide_riders(b, c, 0) != 0)
                              : rphys_collide_field(riders.data(), int32_t(riders.size()));
        EXPECT_EQ(n, 1) << pass;
        EXPECT_EQ(a->pair_tag, race_tick);
        dJointGroupEmpty(contact_group);
        for (Rider *r : riders)
            rider_free(r);
        riders.clear();
    }
}

} // namespace
