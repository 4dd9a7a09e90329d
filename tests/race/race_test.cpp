// Race step: one call advances the tick count and steps the physics world
// once by one tick, emptying the contact group afterwards; the roost is
// emitted for every rider in a rotating order and flown once per tick.
#include "race/race.h"

#include <gtest/gtest.h>

#include <vector>

#include "bike/roost.h"
#include "race_track_fixture.h"

namespace {

TEST(RaceStep, StepsTheWorldOneTick) {
    rphys_world_open();
    dBodyID body = dBodyCreate(physics_world);
    dMass m;
    dMassSetSphereTotal(&m, 1.0, 0.5);
    dBodySetMass(body, &m);
    dBodySetPosition(body, 0.0, 10.0, 0.0);
    // A joint of the contact group holds the body for one step only.
    dJointID j = dJointCreateBall(physics_world, contact_group);
    dJointAttach(j, body, nullptr);
    dJointSetBallAnchor(j, 0.0, 10.0, 0.0);
    race_tick = 0;
    race_step();
    EXPECT_EQ(race_tick, 1);
    EXPECT_NEAR(dBodyGetPosition(body)[1], 10.0, 1e-3);
    for (int i = 1; i < 128; i++)
        race_step();
    EXPECT_EQ(race_tick, 128);
    // Then 127 ticks of free fall under -32 ft/s^2.
    EXPECT_NEAR(dBodyGetLinearVel(body)[1], -32.0 * 127.0 / 128.0, 1e-6);
    rphys_world_close();
}

using race_track::TrackRace;

std::vector<Rider *> emitted;
int updates = 0;
void record_emit(Rider *r, int) {
    emitted.push_back(r);
}
void record_update() {
    updates++;
}

TEST_F(TrackRace, RoostServesEveryRiderInTurn) {
    std::vector<int32_t> l = lineup({2, 0, 2, 2});
    race_start(l.data(), 0, 0, 0, 1, 0);
    race_roost_emit_hook = record_emit;
    race_roost_update_hook = record_update;
    emitted.clear();
    updates = 0;
    Rider *slots[3] = {rider_slots[0], rider_slots[2], rider_slots[3]};
    for (int t = 0; t < 4; t++) {
        int32_t tick = race_tick;
        race_step();
        ASSERT_EQ(emitted.size(), size_t(3 * (t + 1)));
        for (int k = 0; k < 3; k++)
            EXPECT_EQ(emitted[size_t(3 * t + k)], slots[(tick + k) % 3]) << t << " " << k;
    }
    EXPECT_EQ(updates, 4);
    race_roost_emit_hook = nullptr;
    race_roost_update_hook = nullptr;
}

// The frame bodies of every rider after ticks race steps from a race start.
std::vector<double> run_positions(TrackRace *, int ticks, bool roost, int32_t frequency) {
    std::vector<int32_t> l(RACE_SLOTS, 0);
    l[0] = l[1] = LINEUP_ROBOT;
    if (roost) {
        race_roost_emit_hook = roost_emit;
        race_roost_update_hook = roost_update;
        race_roost_release_hook = roost_release;
    }
    roost_frequency = frequency;
    race_tick = 0;
    race_start(l.data(), 0, 0, 0, 1, 0);
    int most = 0;
    for (int i = 0; i < ticks; i++) {
        // The robots wait behind the gates: spin their rear wheels by hand.
        for (int s = 0; s < 2; s++)
            if (rider_slots[s])
                dBodySetAngularVel(rider_slots[s]->body[RIDER_REAR_WHEEL], -60, 0, 0);
        race_step();
        most = std::max(most, roost_active_count());
    }
    std::vector<double> out;
    for (int s = 0; s < 2; s++) {
        const dReal *p = dBodyGetPosition(rider_get_frame_body(rider_slots[s]));
        out.insert(out.end(), p, p + 3);
    }
    out.push_back(most);
    race_roost_emit_hook = nullptr;
    race_roost_update_hook = nullptr;
    race_roost_release_hook = nullptr;
    roost_frequency = 250;
    return out;
}

TEST_F(TrackRace, RoostThrownInTheRaceAndReleasedAtTheStart) {
    std::vector<double> none = run_positions(this, 256, false, 0);
    std::vector<double> off = run_positions(this, 256, true, 0);
    std::vector<double> on = run_positions(this, 256, true, 1000);
    EXPECT_EQ(none.back(), 0);
    EXPECT_EQ(off, none);    // frequency 0: the race is exactly the one without roost
    EXPECT_GT(on.back(), 0); // spinning rear wheels throw dirt
    // The next race start releases every particle.
    race_roost_release_hook = roost_release;
    std::vector<int32_t> l = lineup({2});
    race_start(l.data(), 0, 0, 0, 1, 0);
    EXPECT_EQ(roost_active_count(), 0);
    race_roost_release_hook = nullptr;
}

} // namespace
