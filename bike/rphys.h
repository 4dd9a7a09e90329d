// Rider physics: body helpers (roll angle, velocity pull), the engine,
// gearbox, clutch and brakes, and the per-tick terrain pass of a rider. The
// physics world and its contact group are shared by every rider; the race
// code creates, steps and destroys them. Depends on ODE, riders and contacts.
#pragma once

#include <cstdint>

#include <ode/ode.h>

struct Rider;

// One physics tick in seconds.
constexpr float RPHYS_TICK = 1.0f / 128.0f;
// Engine speed in rpm per rad/s.
constexpr float RPHYS_RPM_PER_RADS = 9.549296585513721f;
// Ticks between two automatic shifts.
constexpr int32_t RPHYS_SHIFT_INTERVAL = 32;
// Speed of a sliding tyre beyond which antilock and automatic shifting act,
// squared (ft/s)^2.
constexpr float RPHYS_SLIDE_SPEED2 = 4.0f;
// Engine speed above the automatic-clutch point over which it closes, rpm.
constexpr float RPHYS_AUTO_CLUTCH_SPAN = 2000.0f;

// The physics world (gravity -32 ft/s^2 along y) and its one group of contact
// joints, emptied after every world step; NULL until start-up creates them.
extern dWorldID physics_world;
extern dJointGroupID contact_group;
// Ticks since the race started.
extern int32_t race_tick;

// Roll angle of a body: 0 upright, positive leaning to its left; +-pi/2 when
// its forward axis points straight up or down.
float rphys_get_lean_angle(dBodyID body);
// Horizontal force that drives the body's velocity towards target (ft/s),
// ramping from nothing at 0.25 ft/s difference to strength at 1.5 ft/s.
void rphys_pull_towards(dBodyID body, float strength, const float *target);

// Engine speed in rpm.
float rphys_get_rpm(const Rider *rider);
// Engine torque at the crankshaft (ft*lbf) for the current speed and
// throttle, with the wheelie cut.
float rphys_engine_torque(const Rider *rider);
// One tick of automatic shifting, engine, clutch and brakes: torques on the
// frame and rear wheel, motors of both axle hinges.
void rphys_drivetrain(Rider *rider);

// All terrain contacts of one rider for the coming step (tyres and hulls);
// 1 when anything touches. Throws the rider off when its hull touches upside
// down at speed.
int rphys_collide_terrain(Rider *rider);
// Throws the rider off the bike (detaches the rider joint, frees the feet,
// starts the crash countdown) when allowed: not crashed, bump timer >= 0.
void rphys_throw_off(Rider *rider);
// A rider whose bodies hold a non-finite position, rotation or velocity is
// reset to its rest pose at the place it was last reset; 1 when that happened.
int rphys_check_finite(Rider *rider);
