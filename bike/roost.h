// Roost: the dirt a wheel throws when it spins or slides on the ground. Each
// tick the race step emits particles at every rider's wheels by the roost
// types of the tile under them, flies them under drag and gravity and lets
// them land; each particle is one of the track's roost billboards. With an
// erosion factor the ground is lowered where dirt is thrown and raised where
// it lands. The pool of particles lives for the whole run.
#pragma once

#include <cstdint>

#include "track/terrain.h"
#include "track/track.h"

struct Rider;
struct WheelContact;

constexpr int ROOST_PARTICLES = TRACK_ROOST_BILLBOARDS;
constexpr int32_t ROOST_FREQUENCY_MAX = 1000;    // particles per wheel per tick, in hundredths
constexpr float ROOST_AMOUNT_MAX = 0.25f;        // dirt one particle carries, feet of height
constexpr float ROOST_AMOUNT_SCALE = 1020.0f;    // amount units per foot
constexpr float ROOST_DEPTH_MAX = 0.1f;          // tyre depth that digs the most, feet
constexpr float ROOST_FRONT_SPREAD = 0.3926991f; // widest throw of the front wheel (pi/8)
constexpr float ROOST_REAR_SPREAD = 6.2831855f;  // of the rear wheel (2 pi)
constexpr float ROOST_SLIDE_SPREAD =
    0.049087387f;                      // throw of a sliding (not spinning) wheel (pi/64)
constexpr float ROOST_GRAVITY = 32.0f; // ft/s^2

struct RoostParticle {
    float position[3];
    float velocity[3]; // ft/s
    int32_t billboard; // index in billboard_list (particle i has billboard i)
    uint8_t amount;    // dirt carried, 1/ROOST_AMOUNT_SCALE feet
    const RoostType *type;
    RoostParticle *next;
};

// Particles per wheel per tick in hundredths (0..ROOST_FREQUENCY_MAX), from
// "Roost Density" or "--roostfrequency"; 0 throws nothing and draws no
// random numbers. This and erode_factor are driven from above: the front
// end copies its settings and options here.
extern int32_t roost_frequency;
// How much the roost digs and deposits terrain (0..1, "--erode"); 0 leaves
// the ground as it is.
extern float erode_factor;
// Source of the roost's random numbers: the race's MT19937 (rng_next) unless
// a test puts its own (the game never writes it); NULL also means rng_next.
extern uint32_t (*roost_random)();

// Race start: every particle free, every roost billboard hidden.
void roost_release();
// One rider's emission of a tick (after the contacts). use_stored_contact 1
// uses the wheel contacts of this tick; 0 probes the terrain (remote riders).
void roost_emit(Rider *rider, int use_stored_contact);
// One wheel: up to n particles per roost type of the tile under it, thrown
// within max_spread radians around the contact.
void roost_emit_wheel(WheelContact *wheel, int use_stored_contact, int32_t n, float max_spread);
// Takes a free particle at position with velocity carrying amount (clamped to
// 0..ROOST_AMOUNT_MAX) of dirt of type, lowers the ground under it by the
// erosion and shows its billboard. 1, or 0 when the pool is empty or a value
// is not finite.
int roost_spawn(const float position[3], const float velocity[3], float amount,
                const RoostType *type);
// Once per tick after the physics step: flies every active particle, grows
// and fades its billboard, and lands those below the ground (raising it by
// the erosion).
void roost_update();
// Particles in flight.
int32_t roost_active_count();
// Particle i of the pool (0..ROOST_PARTICLES - 1), NULL outside.
const RoostParticle *roost_particle(int32_t i);
// Whether particle p is in flight.
int roost_is_active(const RoostParticle *p);
