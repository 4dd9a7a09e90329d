// Tests of the rider record: control and setup setters with their clamps,
// gear shifting, option bits, headless assembly (masses, joints, rest pose),
// reset, rotation and translation, the body helpers and the skin names.
#include "bike/rider.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "assets/glext.h"
#include "assets/model.h"
#include "assets/tex.h"
#include "kobl/kobl.h"
#include "bike/rphys.h"
#include "bike_fixture.h"
#include "track/shape.h"

// SDL's video start-up connects to D-Bus, whose library keeps a buffer
// until the process ends; that is not a leak of ours.
extern "C" const char *__lsan_default_suppressions() {
    // LeakSanitizer finds this hook by its C name. Each line of the returned text is a "leak:"
    // pattern, and a leak is dropped when a frame of its allocation stack matches it.
    return "leak:libdbus-1.so\n";
}

namespace {

// Gives each test a freshly assembled rider inside the world of the base fixture. Tests may bend
// the rider's state freely, since nothing carries over to the next one.
class RiderTest : public bike_fixture::World {
  protected:
    void SetUp() override {
        World::SetUp();
        // The number has nine digits on purpose, so that the cut to seven shows. The four null
        // arguments are the rider, head, bike and wheel skins, which leaves the choice to the
        // bike's own defaults.
        rider = rider_create("crf450(2011)", 3, "123456789", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // Reverse order of SetUp: the rider is released while the base fixture is still up.
        rider_free(rider);
        World::TearDown();
    }
    // The frame body serves the tests that need just one rigid body to turn or push.
    dBodyID r_body() { return rider->body[RIDER_FRAME]; }
    Rider *rider = nullptr;
};

// Pins the values a rider has straight after creation, before any setter runs. Later tests build
// on several of them, such as the sprocket ratio and the damping figures.
TEST_F(RiderTest, DefaultsBeforeTheSetup) {
    Rider *r = rider;
    EXPECT_EQ(r->slot, 3);
    EXPECT_STREQ(rider_get_number_text(r), "1234567");
    EXPECT_STREQ(rider_get_bike_name(r), "crf450(2011)");
    EXPECT_STREQ(rider_get_bike_class(r), "450f");
    // 48 rear teeth over 13 front teeth, the base that rider_set_sprockets adds its offsets to.
    EXPECT_FLOAT_EQ(r->final_drive, 48.0f / 13);
    EXPECT_EQ(r->fork_compression, 60);
    EXPECT_EQ(r->fork_rebound, 32);
    // Halfway between the softest and the stiffest spring: about 645.09. The fork and shock
    // preloads likewise start at half of their maximum.
    EXPECT_FLOAT_EQ(r->fork_spring, 376.3026f + 0.5f * (913.8778f - 376.3026f));
    EXPECT_FLOAT_EQ(r->fork_preload, 0.083333336f / 2);
    EXPECT_FLOAT_EQ(r->fork_air_gap, 0.41666666f);
    EXPECT_EQ(r->shock_compression, 800);
    EXPECT_EQ(r->shock_rebound, 650);
    EXPECT_FLOAT_EQ(r->shock_preload, 0.0275f / 2);
    EXPECT_EQ(r->rider_y_spring, 0.5f);
    EXPECT_EQ(r->leveling, 20);
    EXPECT_EQ(r->roll_damping, 60);
    EXPECT_FLOAT_EQ(r->roll_limit_angle, 3.1415927f / 4);
    EXPECT_EQ(r->max_steering_force, 400);
    EXPECT_EQ(r->brake_torque_f, 250);
    EXPECT_EQ(r->auto_clutch_rpm, 5000);
    EXPECT_EQ(r->max_dab_speed, 30);
    // 0x0D is 0x01 (direct term) + 0x08 (front antilock) + 0x04, which is wheelie mode 2 stored
    // one bit up. The getter below reads that same mode back.
    EXPECT_EQ(r->flags, 0x0D);
    EXPECT_EQ(rider_get_stop_wheelies(r), 2);
    EXPECT_EQ(r->inertia, r->info.engine_inertia);
    EXPECT_EQ(r->pair_tag, -1);
    EXPECT_EQ(r->landing_damping, 1);
    EXPECT_EQ(r->traction_limit_tick, RIDER_NO_TRACTION_TICK);
    EXPECT_EQ(r->gate_ticks.elem_size, 4);
    EXPECT_EQ(r->line_points.elem_size, 20);
    // Headless: no textures, models or plate.
    EXPECT_EQ(r->bike_tex, 0u);
    EXPECT_EQ(r->plate_tex, 0u);
    EXPECT_EQ(r->frame_model, nullptr);
    EXPECT_EQ(rider_get_bike_texture_name(r), nullptr);
}

// Runs every rider input through the same sequence: a value in range, one above, one below, NaN,
// and a value during a crash.
TEST_F(RiderTest, ControlSetters) {
    Rider *r = rider;
    struct Case {
        void (*set)(Rider *, float);
        // Points into the live rider, so the field is read directly after each call and no getter
        // is involved.
        float *field;
        float lo, hi;
        // True for throttle, dab, back-up and lean, which read 0 while a crash counts down.
        // Clutch, brakes and steering still take the value given.
        bool zero_when_crashed;
    };
    const Case cases[] = {
        {rider_set_throttle, &r->throttle, 0, 1, true},
        {rider_set_clutch, &r->clutch, 0, 1, false},
        {rider_set_front_brake, &r->brake_f, 0, 1, false},
        {rider_set_rear_brake, &r->brake_r, 0, 1, false},
        {rider_set_steering, &r->steering, -1, 1, false},
        {rider_set_dab, &r->dab, 0, 1, true},
        {rider_set_back_up, &r->back_up, 0, 1, true},
        {rider_set_lean, &r->lean, -1, 1, true},
    };
    for (const Case &c : cases) {
        r->crash_countdown = 0;
        c.set(r, 0.7f);
        EXPECT_EQ(*c.field, 0.7f);
        c.set(r, 5);
        EXPECT_EQ(*c.field, c.hi);
        c.set(r, -5);
        EXPECT_EQ(*c.field, c.lo);
        // NaN compares false with everything, so a clamp written carelessly would let it through
        // into the physics. The field must hold the lower limit afterwards, which is -1 and not 0
        // for steering and lean.
        c.set(r, NAN);
        EXPECT_EQ(*c.field, c.lo);
        // Any running countdown means crashed. The loop puts it back to 0 at its top, or the next
        // control would be tested in the crashed state.
        r->crash_countdown = 200;
        c.set(r, 0.7f);
        EXPECT_EQ(*c.field, c.zero_when_crashed ? 0 : 0.7f);
    }
}

// A shift happens on the change of the lever, not while it is held, so each further shift needs a
// call with 0 in between. Gears count from 0, which makes 4 the fifth and highest gear here.
TEST_F(RiderTest, GearShifting) {
    Rider *r = rider; // sixth ratio is -1
    rider_shift_gear(r, 1);
    EXPECT_EQ(r->gear, 1);
    rider_shift_gear(r, 1); // held: no second shift
    EXPECT_EQ(r->gear, 1);
    // Letting go re-arms the lever; without this call the next 1 would count as still held.
    rider_shift_gear(r, 0);
    rider_shift_gear(r, 1);
    EXPECT_EQ(r->gear, 2);
    rider_shift_gear(r, 0);
    rider_shift_gear(r, 1);
    EXPECT_EQ(r->gear, 3);
    rider_shift_gear(r, 0);
    rider_shift_gear(r, 1);
    EXPECT_EQ(r->gear, 4);
    rider_shift_gear(r, 0);
    rider_shift_gear(r, 1); // no sixth gear
    EXPECT_EQ(r->gear, 4);
    rider_shift_gear(r, 0);
    rider_shift_gear(r, 7); // out of range: ignored
    EXPECT_EQ(r->gear, 4);
    // The ignored 7 was not stored as the last lever position, so the lever still counts as
    // released.
    EXPECT_EQ(r->last_shift, 0);
    r->crash_countdown = 10;
    // Refused during a crash, and not remembered either: the same -1 shifts from 4 to 3 further
    // down without a release in between.
    rider_shift_gear(r, -1);
    EXPECT_EQ(r->gear, 4);
    r->crash_countdown = 0;
    rider_shift_gear(r, -1);
    EXPECT_EQ(r->gear, 3);
    // Sets the gear directly, with no lever logic, and clamps to the gears that exist: 99 gives 4
    // and -3 gives 0.
    rider_set_gear(r, 99);
    EXPECT_EQ(r->gear, 4);
    rider_set_gear(r, -3);
    EXPECT_EQ(r->gear, 0);
}

// Checks both limits of each plain setup value, then that a value inside the range is stored
// unchanged.
TEST_F(RiderTest, SetupSetters) {
    Rider *r = rider;
    struct Case {
        void (*set)(Rider *, float);
        float *field;
        // Not all ranges start at 0: the two damping factors have a lower limit of 1, and the dab
        // speed one of 7.
        float lo, hi;
    };
    const Case cases[] = {
        {rider_set_leveling, &r->leveling, 0, 200},
        {rider_set_roll_damping, &r->roll_damping, 0, 200},
        {rider_set_roll_limit_angle, &r->roll_limit_angle, 0, 3.1415927f},
        {rider_set_roll_limit_factor, &r->roll_limit_factor, 0, 64},
        {rider_set_steering_damping, &r->steering_damping, 0, 100},
        {rider_set_steering_strength, &r->steering_strength, 0, 200},
        {rider_set_max_steering_force, &r->max_steering_force, 0, 1000},
        {rider_set_direct_steering, &r->direct_steering, 0, 1},
        {rider_set_slow_damping_speed, &r->slow_damping_speed, 0, 100},
        {rider_set_slow_damping_factor, &r->slow_damping_factor, 1, 10},
        {rider_set_land_damping_falloff, &r->land_damping_falloff, 0, 1},
        {rider_set_land_damping_factor, &r->land_damping_factor, 1, 3},
        {rider_set_auto_clutch_rpm, &r->auto_clutch_rpm, 0, 5000},
        {rider_set_brake_torque_f, &r->brake_torque_f, 0, 500},
        {rider_set_brake_torque_r, &r->brake_torque_r, 0, 500},
        {rider_set_max_dab_speed, &r->max_dab_speed, 7, 30},
    };
    for (const Case &c : cases) {
        c.set(r, 1e9f);
        EXPECT_EQ(*c.field, c.hi);
        c.set(r, -1e9f);
        EXPECT_EQ(*c.field, c.lo);
        // The midpoint lies inside every range, for example 18.5 for the dab speed, so an exact
        // comparison holds.
        float mid = (c.lo + c.hi) / 2;
        c.set(r, mid);
        EXPECT_EQ(*c.field, mid);
    }
    // Values only a little outside 7 to 30 are clamped just like the huge ones in the table.
    rider_set_max_dab_speed(r, 3);
    EXPECT_EQ(r->max_dab_speed, 7);
    rider_set_max_dab_speed(r, 100);
    EXPECT_EQ(r->max_dab_speed, 30);
}

// All options share the one flags byte. The test shows that each setter touches only its own bit
// or bits.
TEST_F(RiderTest, OptionBits) {
    Rider *r = rider;
    // Starting from an empty byte, the whole of flags can be compared with the mask, so a stray
    // bit elsewhere would show.
    r->flags = 0;
    struct Case {
        void (*set)(Rider *, int);
        int (*get)(const Rider *);
        uint8_t mask;
    };
    const Case cases[] = {
        {rider_set_direct_term, rider_get_direct_term, 0x01},
        {rider_set_front_antilock, rider_get_front_antilock, 0x08},
        {rider_set_rear_antilock, rider_get_rear_antilock, 0x10},
        {rider_set_auto_shift, rider_get_auto_shift, 0x20},
        {rider_set_auto_dab, rider_get_auto_dab, 0x40},
        {rider_set_arcade, rider_get_arcade, 0x80},
    };
    for (const Case &c : cases) {
        // Binary 11: if the value were shifted in unmasked, the upper bit would spill into the
        // neighbouring option, for example from 0x01 into the wheelie mode.
        c.set(r, 3); // only the low bit counts
        EXPECT_EQ(r->flags, c.mask);
        EXPECT_EQ(c.get(r), 1);
        c.set(r, 0);
        EXPECT_EQ(r->flags, 0);
    }
    // The wheelie mode takes two bits, 0x06. With all other bits set, old mode bits must be
    // cleared before the new ones go in: mode 1 turns 0xFF into 0xFB, mode 0 into 0xF9.
    for (int mode = 0; mode < 4; mode++) {
        r->flags = 0xFF;
        rider_set_stop_wheelies(r, mode);
        EXPECT_EQ(r->flags, (0xFF & ~0x06) | (mode << 1));
        EXPECT_EQ(rider_get_stop_wheelies(r), mode);
    }
}

// Setters that change several fields at once and turn their arguments into physical values, either
// as offsets or as fractions of a range.
TEST_F(RiderTest, CompoundSetters) {
    Rider *r = rider;
    // The arguments are tooth offsets from 13 and 48: 13 - 12 = 1 is raised to 3, and 48 + 2 = 50.
    rider_set_sprockets(r, -12, 2); // countershaft below 3 teeth uses 3
    EXPECT_FLOAT_EQ(r->final_drive, 50.0f / 3);
    // Offsets count from the stock teeth and not from the last call: 13 + 1 = 14 and 48 - 1 = 47.
    rider_set_sprockets(r, 1, -1);
    EXPECT_FLOAT_EQ(r->final_drive, 47.0f / 14);
    // Compression 2.5 ends at 120, twice the default 60, and rebound -1 ends at 0. Spring 0.5 is
    // the midpoint again, preload 2 ends at its maximum, and air gap 0 gives the default gap.
    rider_set_fork(r, 2.5f, -1, 0.5f, 2, 0);
    EXPECT_FLOAT_EQ(r->fork_compression, 120);
    EXPECT_EQ(r->fork_rebound, 0);
    EXPECT_FLOAT_EQ(r->fork_spring, 376.3026f + 0.5f * (913.8778f - 376.3026f));
    EXPECT_FLOAT_EQ(r->fork_preload, 0.083333336f);
    EXPECT_FLOAT_EQ(r->fork_air_gap, 0.41666666f);
    // Damping scales the defaults: 1 keeps 800, and 0.5 halves 650 to 325. Spring 1 and preload 0
    // are the ends of their ranges.
    rider_set_shock(r, 1, 0.5f, 1, 0);
    EXPECT_EQ(r->shock_compression, 800);
    EXPECT_EQ(r->shock_rebound, 325);
    EXPECT_FLOAT_EQ(r->shock_spring, 5174.161f);
    EXPECT_EQ(r->shock_preload, 0);
    // Both rider springs are fractions clamped to 0 to 1.
    rider_set_rider_springs(r, 2, -1);
    EXPECT_EQ(r->rider_y_spring, 1);
    EXPECT_EQ(r->rider_z_spring, 0);
    rider_set_rider_damping(r, 0.25f, 0.75f);
    EXPECT_EQ(r->rider_y_damping, 0.25f);
    EXPECT_EQ(r->rider_z_damping, 0.75f);
}

// Reads the mass back from the ODE body, so the tests see what the simulation uses and not what
// the bike table says.
float body_mass(dBodyID b) {
    dMass m;
    dBodyGetMass(b, &m);
    return float(m.mass);
}

// Compares each body with the parts it stands for. By default one third of the rider's mass sits
// on the separate rider body and two thirds are fixed to the frame.
TEST_F(RiderTest, MassesOfTheAssembly) {
    Rider *r = rider;
    const BikeInfo &b = r->info;
    EXPECT_NEAR(body_mass(r->body[RIDER_FRAME]), b.frame_mass + b.rider_mass * 2 / 3, 1e-5);
    EXPECT_NEAR(body_mass(r->body[RIDER_BODY]), b.rider_mass / 3, 1e-5);
    EXPECT_NEAR(body_mass(r->body[RIDER_FRONT_WHEEL]), b.front_hub_mass + b.front_rim_mass, 1e-5);
    EXPECT_NEAR(body_mass(r->body[RIDER_REAR_WHEEL]), b.rear_hub_mass + b.rear_rim_mass, 1e-5);
    EXPECT_NEAR(body_mass(r->body[RIDER_FORK_UPPER]), b.fork_mass, 1e-5);
    EXPECT_NEAR(body_mass(r->body[RIDER_FORK_LOWER]), b.fork_mass, 1e-5);
    // The swingarm body carries twice the table's swingarm mass.
    EXPECT_NEAR(body_mass(r->body[RIDER_SWINGARM]), 2 * b.swingarm_mass, 1e-5);
    EXPECT_NEAR(r->total_mass, 13.95875f, 1e-4);
    // The wheels spin about their axle: its inertia is the largest.
    dMass m;
    // ODE stores the inertia tensor as rows of four, so the diagonal is at 0, 5 and 10. Entry 0
    // belongs to the x axis, which is the axle.
    dBodyGetMass(r->body[RIDER_FRONT_WHEEL], &m);
    EXPECT_GT(m.I[0], m.I[5]);
    EXPECT_NEAR(m.I[5], m.I[10], 1e-6);
    // The argument is the share of the rider's mass on the rider body; the frame takes the rest.
    // At 0.5 each gets half.
    rider_set_mass_distribution(r, 0.5f);
    EXPECT_NEAR(body_mass(r->body[RIDER_BODY]), b.rider_mass / 2, 1e-5);
    EXPECT_NEAR(body_mass(r->body[RIDER_FRAME]), b.frame_mass + b.rider_mass / 2, 1e-5);
    rider_set_mass_distribution(r, 7); // clamped to 1
    EXPECT_NEAR(body_mass(r->body[RIDER_BODY]), b.rider_mass, 1e-5);
    EXPECT_NEAR(body_mass(r->body[RIDER_FRAME]), b.frame_mass, 1e-5);
    // ODE needs a positive mass for a body, which is why a share of 0 cannot leave the rider body
    // with nothing.
    rider_set_mass_distribution(r, -1); // clamped to 0: the rider body keeps a token mass
    EXPECT_NEAR(body_mass(r->body[RIDER_FRAME]), b.frame_mass + b.rider_mass, 1e-5);
    EXPECT_GT(body_mass(r->body[RIDER_BODY]), 0);
}

// Uses no fixture, so it opens the physics world itself before the first rider and closes it after
// the last one is freed.
TEST(RiderClasses, TotalMassPerClass) {
    rphys_world_open();
    const struct {
        const char *name;
        float total;
    } cases[] = {{"yz450f(2011)", 13.95875f},
                 {"kx250(2006)", 13.864375f},
                 {"rmz250(2007)", 12.68625f},
                 {"125sx", 12.248125f},
                 {"rs50yz", 11.935625f}};
    for (const auto &c : cases) {
        Rider *r = rider_create(c.name, 0, "1", nullptr, nullptr, nullptr, nullptr);
        EXPECT_NEAR(r->total_mass, c.total, 1e-4) << c.name;
        rider_free(r);
    }
    // An unknown name picks a model of its class.
    Rider *r = rider_create("xr125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(rider_get_bike_name(r), "cr125");
    rider_free(r);
    rphys_world_close();
}

// Hinge angles are in radians and the fork is a sliding distance. ODE measures both from the pose
// in which the joint was set up.
struct JointReading {
    dReal front_axle, rear_axle, steering, fork, swingarm, hinge2;
};

JointReading read_joints(const Rider *r) {
    return {dJointGetHingeAngle(r->joint[RIDER_FRONT_AXLE]),
            dJointGetHingeAngle(r->joint[RIDER_REAR_AXLE]),
            dJointGetHingeAngle(r->joint[RIDER_STEERING]),
            dJointGetSliderPosition(r->joint[RIDER_FORK]),
            dJointGetHingeAngle(r->joint[RIDER_SWINGARM_HINGE]),
            dJointGetHinge2Angle1(r->joint[RIDER_HINGE])};
}

// All readings at zero mean that the bodies stand to each other exactly as when assembled,
// wherever the whole bike is and whichever way it faces. The tests use this after creation, reset,
// placement and recovery.
void expect_rest_readings(const Rider *r) {
    JointReading j = read_joints(r);
    EXPECT_NEAR(j.front_axle, 0, 1e-5);
    EXPECT_NEAR(j.rear_axle, 0, 1e-5);
    EXPECT_NEAR(j.steering, 0, 1e-5);
    EXPECT_NEAR(j.fork, 0, 1e-5);
    EXPECT_NEAR(j.swingarm, 0, 1e-5);
    EXPECT_NEAR(j.hinge2, 0, 1e-5);
}

// The order of the two bodies matters as well as the pair: ODE measures the first against the
// second, so a swap would turn the sign of the readings and mirror the stops.
TEST_F(RiderTest, JointTypesAndBodies) {
    Rider *r = rider;
    const struct {
        int joint;
        int type;
        int first, second;
    } cases[] = {
        {RIDER_FRONT_AXLE, dJointTypeHinge, RIDER_FORK_LOWER, RIDER_FRONT_WHEEL},
        {RIDER_REAR_AXLE, dJointTypeHinge, RIDER_SWINGARM, RIDER_REAR_WHEEL},
        {RIDER_STEERING, dJointTypeHinge, RIDER_FORK_UPPER, RIDER_FRAME},
        {RIDER_FORK, dJointTypeSlider, RIDER_FORK_UPPER, RIDER_FORK_LOWER},
        {RIDER_SWINGARM_HINGE, dJointTypeHinge, RIDER_SWINGARM, RIDER_FRAME},
        {RIDER_HINGE, dJointTypeHinge2, RIDER_BODY, RIDER_FRAME},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(dJointGetType(r->joint[c.joint]), c.type);
        EXPECT_EQ(dJointGetBody(r->joint[c.joint], 0), r->body[c.first]);
        EXPECT_EQ(dJointGetBody(r->joint[c.joint], 1), r->body[c.second]);
    }
    // A quarter of pi, so the bars turn at most 45 degrees that way. The swingarm stop below is
    // also in radians, about 31.5 degrees, while the fork stop is a distance.
    EXPECT_NEAR(dJointGetHingeParam(r->joint[RIDER_STEERING], dParamHiStop), 0.7853982, 1e-6);
    EXPECT_NEAR(dJointGetSliderParam(r->joint[RIDER_FORK], dParamLoStop), -1, 1e-6);
    EXPECT_NEAR(dJointGetHingeParam(r->joint[RIDER_SWINGARM_HINGE], dParamLoStop), -0.55, 1e-6);
    // Finite rotation makes ODE turn a body by the true angle of each step. Fast spinning wheels
    // need that to stay accurate; the frame keeps the cheaper default.
    EXPECT_EQ(dBodyGetFiniteRotationMode(r->body[RIDER_FRONT_WHEEL]), 1);
    EXPECT_EQ(dBodyGetFiniteRotationMode(r->body[RIDER_FRAME]), 0);
    expect_rest_readings(r);
}

// Shakes the bike out of its rest pose, resets it, then places it at several spots. Neither the
// reset nor the placement may leave the joints strained, or the next step would kick the bike.
TEST_F(RiderTest, ResetRotateTranslateKeepRestReadings) {
    Rider *r = rider;
    // Disturb everything, then put it back and place it.
    for (int i = 0; i < 60; i++) {
        rider_set_throttle(r, 1);
        dBodyAddTorque(r->body[RIDER_FORK_UPPER], 0, 50, 0);
        dBodyAddForce(r->body[RIDER_BODY], 30, 200, 0);
        step();
    }
    // Attached to no body at all, the joint has no effect, so the reset must tie the rider to the
    // frame again.
    dJointAttach(r->joint[RIDER_HINGE], nullptr, nullptr); // as a crash does
    r->gear = 3;
    r->incident = 1;
    r->crash_countdown = 300;
    r->gate_ticks.count = 0;
    // Changed before the reset on purpose, to show that options and setup are kept while the ride
    // state is cleared.
    rider_set_arcade(r, 1);
    rider_set_leveling(r, 77);
    rider_reset(r);
    EXPECT_EQ(r->gear, 0);
    EXPECT_EQ(r->incident, 0);
    EXPECT_EQ(r->crash_countdown, 0);
    EXPECT_EQ(r->throttle, 0);
    EXPECT_EQ(rider_get_arcade(r), 1); // flags and setup survive
    EXPECT_EQ(r->leveling, 77);
    EXPECT_EQ(dJointGetBody(r->joint[RIDER_HINGE], 0), r->body[RIDER_BODY]);
    expect_rest_readings(r);
    const float *fp = r->info.frame_pos;
    EXPECT_FLOAT_EQ(r->last_pos[RIDER_FRAME][2], fp[2]);
    EXPECT_EQ(r->feedback[0].f1[0], 0);

    // Two large heading turns with a move, and one turn about a slanted axis on the spot, where a
    // mistake in turning about the common centre would show up in the joints.
    const struct {
        float ax, ay, az, angle;
        float dx, dy, dz;
    } places[] = {
        {0, 1, 0, 1.3f, 100, 5, -40}, {0, 1, 0, -2.9f, 3, 0, 3}, {1, 1, 0, 0.4f, 0, 0, 0}};
    for (const auto &p : places) {
        // Needed on every round: rider_rotate replaces the orientation and does not add to it, so
        // each place must start from the rest pose.
        rider_reset(r);
        rider_rotate(r, p.ax, p.ay, p.az, p.angle);
        rider_translate(r, p.dx, p.dy, p.dz);
        expect_rest_readings(r);
        // Frame and rider body keep their rest offset, turned.
        const dReal *f = dBodyGetPosition(r->body[RIDER_FRAME]);
        const dReal *b = dBodyGetPosition(r->body[RIDER_BODY]);
        dVector3 want;
        const float *rp = r->info.rider_pos;
        // Takes the rest offset from frame to rider, expressed in the frame's own axes, and
        // carries it into the world through the frame's present position and rotation. The rider
        // body must be found at that point.
        dBodyGetRelPointPos(r->body[RIDER_FRAME], rp[0] - fp[0], rp[1] - fp[1], rp[2] - fp[2],
                            want);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(b[k], want[k], 1e-5);
        (void)f;
    }
}

// Turning by 1.0 and then by 0.5 leaves 0.5. Entry 0 of the matrix is the cosine of the heading:
// about 0.878 for 0.5, where a sum of 1.5 would give about 0.071.
TEST_F(RiderTest, RotateDiscardsTheOldOrientation) {
    Rider *r = rider;
    rider_rotate(r, 0, 1, 0, 1.0f);
    rider_rotate(r, 0, 1, 0, 0.5f); // not reset: orientation becomes 0.5 only
    const dReal *R = dBodyGetRotation(r->body[RIDER_FRAME]);
    EXPECT_NEAR(R[0], std::cos(0.5), 1e-6);
}

// Checks the lean for pure rolls, a pure heading change and the two vertical pitches. Roll keeps
// its sign, while pitching straight up or down gives +90 degrees in both cases.
TEST_F(RiderTest, LeanAngle) {
    dBodyID b = r_body();
    struct Case {
        float ax, ay, az, angle, lean;
    };
    const Case cases[] = {
        {0, 0, 1, 0, 0},
        {0, 0, 1, 0.3f, 0.3f}, // rolled to its left about the forward axis
        {0, 0, 1, -0.7f, -0.7f},
        {0, 0, 1, 1.5707964f, 1.5707964f},
        {0, 1, 0, 2.0f, 0},                // heading does not matter
        {1, 0, 0, 1.5707964f, 1.5707964f}, // pitched straight up: defined
        {1, 0, 0, -1.5707964f, 1.5707964f},
    };
    for (const Case &c : cases) {
        dMatrix3 R;
        dRFromAxisAndAngle(R, c.ax, c.ay, c.az, c.angle);
        // Turns the frame alone and leaves the other bodies behind. That is harmless here because
        // no simulation step follows.
        dBodySetRotation(b, R);
        float lean = rphys_get_lean_angle(b);
        // With the bike pointing straight up, its forward axis has no horizontal direction left to
        // measure against, so a finite result is checked in its own right.
        EXPECT_TRUE(std::isfinite(lean));
        EXPECT_NEAR(lean, c.lean, 2e-3) << c.ax << c.ay << c.az << " " << c.angle;
    }
}

// The force grows with speed: none up to 0.25, full strength from 1.5, and a straight line
// between. For 0.875 that is (0.875 - 0.25) / 1.25 = 0.5, so 50 of 100.
TEST_F(RiderTest, PullTowards) {
    dBodyID b = r_body();
    struct Case {
        float v, force;
    };
    const float strength = 100;
    const Case cases[] = {{0.2f, 0}, {0.25f, 0}, {0.875f, 50}, {1.5f, 100}, {2, 100}, {10, 100}};
    const float target[3] = {0, 0, 0};
    for (const Case &c : cases) {
        // ODE adds up forces until the next step, and no step runs here, so the force of the
        // previous case has to be cleared.
        dBodySetForce(b, 0, 0, 0);
        dBodySetLinearVel(b, 0, 0, c.v);
        rphys_pull_towards(b, strength, target);
        const dReal *f = dBodyGetForce(b);
        // The motion is along +z and the force works against it, hence the minus sign.
        EXPECT_NEAR(-f[2], c.force, 1e-3) << c.v;
        EXPECT_EQ(f[1], 0);
    }
}

// One bad number in one body spreads through the joints to the whole bike, so the check covers
// every rider body and puts the rider back together where it stood.
TEST_F(RiderTest, NonFiniteRiderIsReset) {
    Rider *r = rider;
    // Moved away from the origin first, so that recovery in place can be told from a plain reset
    // to the start.
    rider_translate(r, 20, 0, 30);
    EXPECT_EQ(rphys_check_finite(r), 0);
    dBodySetLinearVel(r->body[RIDER_SWINGARM], NAN, 0, 0);
    EXPECT_EQ(rphys_check_finite(r), 1);
    const dReal *v = dBodyGetLinearVel(r->body[RIDER_SWINGARM]);
    EXPECT_EQ(v[0], 0);
    const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
    EXPECT_NEAR(p[0], 20, 1e-5);
    EXPECT_NEAR(p[2], r->info.frame_pos[2] + 30, 1e-5);
    expect_rest_readings(r);
}

// The variant is the part of the skin's file name from its first "-" up to the second.
// "@crf450-blue-stripes.png" gives "-blue", which goes in before the extension of the name. An
// empty result means there is no variant.
TEST(RiderSkins, VariantNames) {
    struct Case {
        const char *name, *texture, *ext, *want;
    };
    const Case cases[] = {
        {"@crf450_frame.vk", "@crf450-blue-stripes.png", ".vk", "@crf450_frame-blue.vk"},
        {"@crf450_frame.vk", "@crf450-blue-x.png", ".vk", "@crf450_frame-blue.vk"},
        {"@crf450_frame.vk", "@crf450.png", ".vk", ""},      // no variant
        {"@crf450_frame.vk", "@crf450-blue.png", ".vk", ""}, // one "-" only
        {"@crf450_frame", "@crf450-blue-x.png", ".vk", ""},  // no extension
        {"@a.b/frame", "@crf450-blue-x.png", ".vk", ""},     // "." followed by "/"
        {"@crf450.png", "@skins/crf450-red-x.png", ".foo", "@crf450-red.foo"},
        {"@crf450.png", "@sk-ins/crf450.png", ".foo", ""}, // "-" in the folder only
    };
    for (const Case &c : cases)
        EXPECT_EQ(rider_skin_variant_name(c.name, c.texture, c.ext), c.want) << c.texture;
}

// Skin names can come from outside, so a name passes only as the default itself or as a known file
// with the right prefix. The rejected ones are a missing name, a path, a "_norm" name, a foreign
// prefix and a missing "@".
TEST(RiderSkins, OnlyKnownSkinsAreAccepted) {
    EXPECT_EQ(rider_skin_is_known("@rider_body.png", "rider_body-", "@rider_body.png"), 1);
    EXPECT_EQ(rider_skin_is_known(nullptr, "rider_body-", "@rider_body.png"), 0);
    EXPECT_EQ(rider_skin_is_known("@../../etc/passwd", "rider_body-", "@rider_body.png"), 0);
    EXPECT_EQ(rider_skin_is_known("@rider_body-red_norm.png", "rider_body-", "@rider_body.png"), 0);
    EXPECT_EQ(rider_skin_is_known("@crf450-red.png", "rider_body-", "@rider_body.png"), 0);
    EXPECT_EQ(rider_skin_is_known("rider_body-red.png", "rider_body-", "@rider_body.png"), 0);
    // Over 2000 characters, to show that an overlong name is refused and does not overrun
    // anything.
    std::string long_name = "@rider_body-" + std::string(2000, 'x') + ".png";
    EXPECT_EQ(rider_skin_is_known(long_name.c_str(), "rider_body-", "@rider_body.png"), 0);
}

} // namespace

namespace {

// Adds the game data to the world but makes no rider, since these tests choose their own bikes.
class RiderData : public bike_fixture::WorldWithData {};

// Walks the whole bike table up to its null end and opens each file it names, so a misspelt or
// missing part is found here and not when that bike is first ridden.
TEST_F(RiderData, EveryPartFileOfTheTableReads) {
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        // Adds the bike's name to each failure message of this round.
        SCOPED_TRACE(b->name);
        const char *models[] = {
            b->frame_model_name,       b->fork_upper_model_name,  b->fork_lower_model_name,
            b->swingarm_model_name,    b->front_wheel_model_name, b->rear_wheel_model_name,
            b->head_model_name,        b->body_model_name,        b->body_fp_model_name,
            b->side_plates_model_name, b->front_plate_model_name, b->rider_plate_model_name};
        for (const char *m : models) {
            Model *part = model_read_file(m);
            EXPECT_NE(part, nullptr) << m;
            // The body model is skinned to the rider's skeleton, so its bone count must agree with
            // the constant the code is built with.
            if (part && std::strcmp(m, "@rider_body.vk") == 0) {
                EXPECT_EQ(part->bone_count, BIKEINFO_BONES);
            }
            model_free_parts(part);
        }
        const char *shapes[] = {b->frame_shape_name,       b->fork_upper_shape_name,
                                b->fork_lower_shape_name,  b->swingarm_shape_name,
                                b->front_wheel_shape_name, b->rear_wheel_shape_name,
                                b->rider_shape_name};
        for (const char *s : shapes) {
            Shape *shape = shape_load(s);
            // An assertion that stops the test, because the lines after it read through the
            // pointer. The model check above only records the failure and goes on to the next
            // part.
            ASSERT_NE(shape, nullptr) << s;
            EXPECT_GT(shape->count, 0);
            for (int k = 0; k < shape->count; k++) {
                // A sphere without spring or damping could not push back properly on contact.
                EXPECT_GT(shape->spheres[k].spring, 0);
                EXPECT_GT(shape->spheres[k].damping, 0);
            }
        }
        const char *skins[] = {b->bike_texture_name, b->wheel_texture_name, b->rider_texture_name,
                               b->head_texture_name};
        for (const char *s : skins) {
            bool found = false;
            // The file list ends with a null pointer and holds names without the leading "@",
            // hence s + 1.
            for (const char *const *l = fs_list(); *l; l++)
                found |= std::strcmp(*l, s + 1) == 0;
            EXPECT_TRUE(found) << s;
        }
    }
}

TEST_F(RiderData, HullsAndKnownSkins) {
    Rider *r = rider_create("rm125", 1, "42", "@rider_body-red.png", nullptr, nullptr, nullptr);
    Shape *hulls[] = {r->frame_shape, r->fork_upper_shape,  r->fork_lower_shape, r->swingarm_shape,
                      r->rider_shape, r->front_wheel_shape, r->rear_wheel_shape};
    for (Shape *h : hulls) {
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h->source, nullptr);
    }
    // Red is accepted because the data holds that file; blue has the right form but no file. The
    // same red name fails for the head, whose prefix differs.
    EXPECT_EQ(rider_skin_is_known("@rider_body-red.png", "rider_body-", "@rider_body.png"), 1);
    EXPECT_EQ(rider_skin_is_known("@rider_body-blue.png", "rider_body-", "@rider_body.png"), 0);
    EXPECT_EQ(rider_skin_is_known("@rider_body-red.png", "rider_head-", "@rider_head.png"), 0);
    rider_free(r);
}

// Sets the bike on its wheels, on its side and on its head, and checks what the terrain contacts
// do to the incident flag and the crash countdown.
TEST_F(RiderData, HullContactsSetIncidentAndThrowOff) {
    Rider *r = rider_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    // Standing on its tyres only: no incident.
    rider_translate(r, 50, -0.05f, 50);
    EXPECT_EQ(rphys_collide_terrain(r), 1);
    EXPECT_EQ(r->incident, 0);
    // Contact joints gather in this shared group. Each scenario empties it so that none are left
    // attached when the rider is moved or freed.
    dJointGroupEmpty(contact_group);
    // Lying on its side: the frame, fork and rider hulls touch.
    rider_reset(r);
    rider_rotate(r, 0, 0, 1, 1.5707964f);
    rider_translate(r, 50, 0.2f, 50);
    EXPECT_EQ(rphys_collide_terrain(r), 1);
    EXPECT_EQ(r->incident, 1);
    EXPECT_EQ(r->crash_countdown, 0); // on its side, not upside down
    dJointGroupEmpty(contact_group);
    // Upside down and fast: thrown off, unless the bump timer protects it.
    struct Case {
        float speed, bump;
        int crashed;
    };
    // Upside down at speed 10 throws the rider off, but speed 4 does not, and neither does 10
    // while the bump timer is at -5.
    const Case cases[] = {{10, 0, 1}, {4, 0, 0}, {10, -5, 0}};
    for (const Case &c : cases) {
        rider_reset(r);
        // Set after the reset and before the collision, which is where it is taken into account.
        r->bump_timer = c.bump;
        rider_rotate(r, 0, 0, 1, 3.1415927f);
        rider_translate(r, 50, 5.3f, 50); // the rider hull in the ground
        dBodySetLinearVel(r->body[RIDER_BODY], c.speed, 0, 0);
        rphys_collide_terrain(r);
        EXPECT_EQ(r->crash_countdown, c.crashed ? RIDER_CRASH_TICKS : 0)
            << c.speed << " " << c.bump;
        // Being thrown off means that the hinge has let go of the rider body; in the two other
        // cases it must still hold it.
        EXPECT_EQ(dJointGetBody(r->joint[RIDER_HINGE], 0) == nullptr, c.crashed == 1);
        dJointGroupEmpty(contact_group);
    }
    rider_free(r);
}

} // namespace

// ---- with an OpenGL context: skins, part models and their fallbacks ----

namespace {

// Creating textures and models needs an OpenGL context. One window is shared by the whole suite,
// and without a display the tests are skipped, not failed.
class RiderGraphics : public bike_fixture::WorldWithData {
  protected:
    static KoblWindow *window;
    static void SetUpTestSuite() { window = test_gl_window_open("test", 64, 64); }
    static void TearDownTestSuite() { test_gl_window_close(window); }
    void SetUp() override {
        // Leaves before the base SetUp has run. GoogleTest still calls TearDown after a skip, so
        // that method makes the same check and does not tear down what was never set up.
        if (!window)
            GTEST_SKIP() << "no display for an OpenGL window";
        WorldWithData::SetUp();
    }
    void TearDown() override {
        if (window)
            WorldWithData::TearDown();
    }
    // Copies a file inside the fixture's data folder to give a test an extra skin or model. A
    // failed assertion returns from this helper only, not from the test that called it.
    void copy(const char *from, const char *to) {
        std::string d = root + "/data/";
        FILE *in = std::fopen((d + from).c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::vector<uint8_t> bytes;
        // An int and not a byte, so that EOF stays distinct from the value 0xFF in binary files.
        int c;
        while ((c = std::fgetc(in)) != EOF)
            bytes.push_back(uint8_t(c));
        std::fclose(in);
        ASSERT_TRUE(mkdata_write_file(d + to, bytes));
        // The folder has changed, so the file layer is reset before the next rider looks for the
        // new name.
        fs_reset();
    }
};
KoblWindow *RiderGraphics::window = nullptr;

// The small bike borrows the artwork of the kx125, for the texture and the frame model alike. All
// other parts must load too, since a null model would be missing from the picture.
TEST_F(RiderGraphics, DefaultSkinsAndModels) {
    Rider *r = rider_create("rs50kx", 0, "7", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(rider_get_bike_texture_name(r), "@kx125.png");
    EXPECT_STREQ(rider_get_wheel_texture_name(r), "@wheels.png");
    EXPECT_STREQ(rider_get_rider_texture_name(r), "@rider_body.png");
    EXPECT_STREQ(rider_get_head_texture_name(r), "@rider_head.png");
    EXPECT_NE(r->frame_model, nullptr);
    EXPECT_STREQ(model_name(r->frame_model), "@kx125_frame.vk");
    Model *parts[] = {r->fork_upper_model,  r->fork_lower_model,  r->swingarm_model,
                      r->side_plates_model, r->front_plate_model, r->front_wheel_model,
                      r->rear_wheel_model,  r->head_model,        r->body_model,
                      r->body_fp_model,     r->rider_plate_model};
    for (Model *m : parts)
        EXPECT_NE(m, nullptr);
    EXPECT_EQ(r->bike_tex_norm, 0u); // no normal maps in the data
    rider_free(r);
}

TEST_F(RiderGraphics, OutsideSkinNamesMustBeKnown) {
    // Skins are passed in the order rider, head, bike, wheel. Only the first suits its place; the
    // other three fall back to their defaults one by one, without affecting the rest.
    Rider *r = rider_create("crf450(2011)", 0, "7", "@rider_body-red.png", "@../../etc/passwd",
                            "@wheels.png", "@rider_body-red.png");
    EXPECT_STREQ(rider_get_rider_texture_name(r), "@rider_body-red.png");
    EXPECT_STREQ(rider_get_head_texture_name(r), "@rider_head.png");
    EXPECT_STREQ(rider_get_bike_texture_name(r), "@crf450.png"); // a wheel skin is no bike skin
    EXPECT_STREQ(rider_get_wheel_texture_name(r),
                 "@wheels.png"); // not a "wheels-" skin: the default
    rider_free(r);
}

TEST_F(RiderGraphics, VariantSkinWithoutItsModelsFallsBack) {
    // The new skin is a copy of the default one, so only its name makes it a variant. Its name
    // yields "-blue", and no model file with that suffix exists yet.
    copy("crf450.png", "crf450-blue-x.png");
    Rider *r =
        rider_create("crf450(2011)", 0, "7", nullptr, nullptr, "@crf450-blue-x.png", nullptr);
    // "@crf450_frame-blue.vk" is missing: the default skin and plain models.
    EXPECT_STREQ(rider_get_bike_texture_name(r), "@crf450.png");
    ASSERT_NE(r->frame_model, nullptr);
    EXPECT_STREQ(model_name(r->frame_model), "@crf450_frame.vk");
    rider_free(r);
    // With the matching frame model in place the skin is accepted, though no other "-blue" model
    // was added.
    copy("crf450_frame.vk", "crf450_frame-blue.vk");
    // Skins are passed in at creation, so a new rider is made to have the names looked up again.
    r = rider_create("crf450(2011)", 0, "7", nullptr, nullptr, "@crf450-blue-x.png", nullptr);
    EXPECT_STREQ(rider_get_bike_texture_name(r), "@crf450-blue-x.png");
    ASSERT_NE(r->frame_model, nullptr);
    EXPECT_STREQ(model_name(r->frame_model), "@crf450_frame-blue.vk");
    rider_free(r);
}

} // namespace
