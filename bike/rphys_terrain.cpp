// Rider terrain pass: both tyres and the five hulls of one rider against the
// height field for the coming world step, the incident flag for parts that
// should not touch the ground, and throwing the rider off when its hull hits
// the ground upside down at speed.
#include "bike/rphys.h"

#include <cmath>

#include "assets/mathutil.h"
#include "bike/contact.h"
#include "bike/rider.h"
#include "bike/rphys_local.h"
#include "track/terrain.h"

namespace {

constexpr float ARCADE_GRIP_LOSS = 0.375f;
constexpr float THROW_OFF_SPEED2 = 25.0f;

int hull(Rider *r, Shape *shape, RiderBody which) {
    if (!shape)
        return 0;
    float pos[3], rot[9];
    rphys_body_pose(r->body[which], pos, rot);
    return contact_hull_terrain(shape, r->body[which], pos, rot, terrain);
}

} // namespace

int rphys_collide_terrain(Rider *r) {
    rphys_check_finite(r);
    float grip = 1;
    if (r->flags & RIDER_FLAG_ARCADE) {
        float lean = rphys_get_lean_angle(r->body[RIDER_FRAME]);
        float f = 4 * std::fabs(lean) / MATH_PI_F;
        f = f > 1 ? 1 : f;
        grip = 1 - ARCADE_GRIP_LOSS * f;
    }
    int front = contact_wheel_terrain(terrain, &r->wheel[0], grip);
    int rear = contact_wheel_terrain(terrain, &r->wheel[1], grip);
    int frame = hull(r, r->frame_shape, RIDER_FRAME);
    int fork_upper = hull(r, r->fork_upper_shape, RIDER_FORK_UPPER);
    int fork_lower = hull(r, r->fork_lower_shape, RIDER_FORK_LOWER);
    int swingarm = hull(r, r->swingarm_shape, RIDER_SWINGARM);
    int rider = hull(r, r->rider_shape, RIDER_BODY);
    if (rider) {
        dBodyID b = r->body[RIDER_BODY];
        const dReal *R = dBodyGetRotation(b);
        const dReal *v = dBodyGetLinearVel(b);
        double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (R[5] < 0 && v2 > THROW_OFF_SPEED2 && r->crash_countdown < 1 && r->bump_timer >= 0)
            rphys_throw_off(r);
    }
    if ((fork_upper || fork_lower || swingarm || rider) && r->incident == 0)
        r->incident = 1;
    return front || rear || frame || fork_upper || fork_lower || swingarm || rider ? 1 : 0;
}
