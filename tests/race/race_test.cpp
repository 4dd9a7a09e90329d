// Race step: one call advances the tick count and steps the physics world
// once by one tick, emptying the contact group afterwards.
#include "race/race.h"

#include <gtest/gtest.h>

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

} // namespace
