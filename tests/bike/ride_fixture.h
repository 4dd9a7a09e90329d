// Fixture of the bike dynamics tests: a data folder with the generated bike
// hulls (written once per test program), the physics world and a flat test
// terrain from bike_fixture, riders made with the player's default setup, and
// one tick in the race step's order (contacts, world step, rider step).
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/fs.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "bike/setup.h"
#include "bike_fixture.h"
#include "tools/mkdata/mkdata.h"
#include "track/shape.h"

namespace ride_fixture {

// The data folder of this test program, made on first use and removed at exit.
inline const std::string &data_root() {
    static std::string root;
    if (root.empty()) {
        char tmpl[] = "/tmp/qv_bike_ride_XXXXXX";
        if (!mkdtemp(tmpl))
            std::abort();
        root = tmpl;
        std::string data = root + "/data/";
        if (!mkdata_make_parents(data) || !mkdata_gen_bike(data))
            std::abort();
        std::atexit([] {
            nftw(
                data_root().c_str(),
                [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
                FTW_DEPTH | FTW_PHYS);
        });
    }
    return root;
}

inline void use_data() {
    const std::string &root = data_root();
    setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
    setenv("QV_HOME", (root + "/data").c_str(), 1);
    setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
    fs_reset();
}

inline float len3(const float *v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

inline float body_speed(dBodyID b) {
    const dReal *v = dBodyGetLinearVel(b);
    return float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

class Ride : public bike_fixture::World {
  public:
    void SetUp() override {
        use_data();
        World::SetUp();
        saved_setup = setup_values;
        rphys_gate_drop_tick = 0;
        rphys_final_lap = 0;
        rphys_leader = nullptr;
    }
    void TearDown() override {
        for (Rider *r : riders)
            rider_free(r);
        riders.clear();
        setup_values = saved_setup;
        World::TearDown();
    }
    // A rider of the model at ground position (x, z) heading along -z turned
    // by heading about y, with the default setup (arcade as given).
    Rider *add(const char *model, float x, float z, float heading = 0, int arcade = 0) {
        Rider *r =
            rider_create(model, int32_t(riders.size()), "1", nullptr, nullptr, nullptr, nullptr);
        setup_values.arcade = arcade;
        setup_apply(r);
        if (heading != 0)
            rider_rotate(r, 0, 1, 0, heading);
        rider_translate(r, x, 0.05f, z);
        riders.push_back(r);
        return r;
    }
    // One tick as the race orders it; pair collisions of every pair.
    void tick() {
        for (Rider *r : riders)
            if (with_statues)
                rphys_collide_track(r);
            else
                rphys_collide_terrain(r);
        for (size_t i = 0; i < riders.size(); i++)
            for (size_t j = i + 1; j < riders.size(); j++)
                rphys_collide_riders(riders[i], riders[j], 0);
        if (before_step)
            before_step();
        dWorldStep(physics_world, RPHYS_TICK);
        dJointGroupEmpty(contact_group);
        for (Rider *r : riders)
            rphys_step_rider(r, 1);
        race_tick++;
    }
    void run(int ticks) {
        for (int i = 0; i < ticks; i++)
            tick();
    }
    static float forward_speed(const Rider *r) {
        dBodyID f = r->body[RIDER_FRAME];
        const dReal *v = dBodyGetLinearVel(f);
        const dReal *R = dBodyGetRotation(f);
        return float(-(v[0] * R[2] + v[1] * R[6] + v[2] * R[10]));
    }
    static float lean(const Rider *r) { return rphys_get_lean_angle(r->body[RIDER_FRAME]); }
    static float yaw(const Rider *r) {
        const dReal *R = dBodyGetRotation(r->body[RIDER_FRAME]);
        return float(std::atan2(-R[2], -R[10])); // heading of the forward axis -z
    }
    std::vector<Rider *> riders;
    SetupValues saved_setup;
    void (*before_step)() = nullptr;
    bool with_statues = true;
};

} // namespace ride_fixture
