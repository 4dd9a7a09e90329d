// Rider physics body helpers: roll angle, velocity pull, throwing the rider
// off the bike and the guard that resets a rider whose physics state is no
// longer finite. Works on the bodies of one rider; no module state.
#include "bike/rphys.h"

#include <cmath>

#include "bike/bikedraw.h"
#include "bike/rider.h"
#include "kobl/kobl.h"

namespace {

constexpr float HALF_PI = 1.5707964f;

// World direction of a local vector as the difference of two world points.
void world_dir(dBodyID body, float x, float y, float z, float out[3]) {
    dVector3 p;
    dBodyGetRelPointPos(body, x, y, z, p);
    const dReal *o = dBodyGetPosition(body);
    for (int k = 0; k < 3; k++)
        out[k] = static_cast<float>(p[k]) - static_cast<float>(o[k]);
}

bool finite_n(const dReal *v, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

bool body_finite(dBodyID b) {
    return finite_n(dBodyGetPosition(b), 3) && finite_n(dBodyGetQuaternion(b), 4) &&
           finite_n(dBodyGetLinearVel(b), 3) && finite_n(dBodyGetAngularVel(b), 3);
}

} // namespace

float rphys_get_lean_angle(dBodyID body) {
    float u[3], f[3];
    world_dir(body, 0, 1, 0, u);
    world_dir(body, 0, 0, -1, f);
    float h2 = f[0] * f[0] + f[2] * f[2];
    if (!(h2 > 1e-12f)) {
        // Forward axis vertical: the side axis tells which way the body lies.
        float side[3];
        world_dir(body, 1, 0, 0, side);
        return side[1] < 0 ? -HALF_PI : HALF_PI;
    }
    float h = std::sqrt(h2);
    float d = (u[0] * -f[2] + u[2] * f[0]) / h;
    d = d < -1 ? -1 : d > 1 ? 1 : d;
    return std::acos(d) - HALF_PI;
}

void rphys_pull_towards(dBodyID body, float strength, const float *target) {
    const dReal *v = dBodyGetLinearVel(body);
    float d[3];
    for (int k = 0; k < 3; k++)
        d[k] = static_cast<float>(v[k]) - target[k];
    float d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (!(d2 >= 0.0625f))
        return;
    float l = std::sqrt(d2);
    float k = (l - 0.25f) * 0.8f;
    k = k < 0 ? 0 : k > 1 ? 1 : k;
    float s = k * strength / l;
    dBodyAddForce(body, -d[0] * s, 0, -d[2] * s);
}

void rphys_throw_off(Rider *r) {
    if (r->crash_countdown >= 1 || r->bump_timer < 0)
        return;
    dJointAttach(r->joint[RIDER_HINGE], nullptr, nullptr);
    rphys_release_feet(r);
    r->crash_countdown = RIDER_CRASH_TICKS;
}

void rphys_release_feet(Rider *r) {
    BikedrawFeet feet = bikedraw_feet(r);
    const float *at[2] = {feet.left, feet.right};
    for (int i = 0; i < 2; i++) {
        dVector3 v;
        dBodyGetPointVel(r->body[RIDER_BODY], at[i][0], at[i][1], at[i][2], v);
        for (int k = 0; k < 3; k++) {
            r->crash_feet[i].position[k] = at[i][k];
            r->crash_feet[i].velocity[k] = static_cast<float>(v[k]);
        }
    }
}

int rphys_check_finite(Rider *r) {
    bool ok = true;
    for (int i = 0; i < RIDER_BODIES && ok; i++)
        ok = body_finite(r->body[i]);
    if (ok) {
        const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
        for (int k = 0; k < 3; k++)
            r->last_finite_pos[k] = static_cast<float>(p[k]);
        return 0;
    }
    kobl_log("rider in slot %d: physics state not finite, rider reset\n", r->slot);
    float at[3] = {r->last_finite_pos[0], r->last_finite_pos[1], r->last_finite_pos[2]};
    rider_reset(r);
    const float *fp = r->info.frame_pos;
    rider_translate(r, at[0] - fp[0], at[1] - fp[1], at[2] - fp[2]);
    return 1;
}
