// Rider contacts with hulls: a hull against every part of a rider, a rider
// against a track object or the statues near it, and rider against rider
// with the pair rule (joints with one other rider per tick) and the bump
// rules, for one pair or a whole field at a time. Reads the track's statues
// and object grid; the only module state is the field pass's scratch.
#include "bike/rphys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "bike/contact.h"
#include "bike/rider.h"
#include "bike/rphys_local.h"
#include "track/objgrid.h"
#include "track/shape.h"
#include "track/statue.h"

namespace {

constexpr float OBJECT_THROW_SPEED2 = 400.0f; // 20 ft/s relative, squared
constexpr float HEAD_ON_BUMP = 192.0f;
constexpr float RAM_BUMP = 256.0f;
constexpr float RAMMED_BUMP = -640.0f;
constexpr int FRONT_PARTS = RPHYS_PART_FRONT_TYRE | RPHYS_PART_FORK_LOWER;
// Slack (ft) of the sweep along x beyond the sum of two reaches, far more
// than the rounding of the exact distance test.
constexpr double SWEEP_SLACK = 1.0;
constexpr double SWEEP_SLACK_SHARE = 1e-6;

struct Pose {
    float pos[3];
    float rot[9];
};

// Poses of the bodies of a rider's hulls (only those with a hull are set).
struct HullPoses {
    Pose body[RIDER_BODIES];
};

// Scratch of the field pass, kept between ticks to avoid allocating.
struct FieldState {
    std::vector<const dReal *> at;                  // frame positions, in list order
    std::vector<float> reach;                       // reaches, in list order
    std::vector<char> tame;                         // 1: position and reach finite
    std::vector<int32_t> order;                     // the tame riders by x
    std::vector<int32_t> wild;                      // the others: tried against everyone
    std::vector<std::pair<int32_t, int32_t>> pairs; // (a, b), a < b, not apart
};
FieldState field;

Pose body_pose(dBodyID b) {
    Pose p;
    rphys_body_pose(b, p.pos, p.rot);
    return p;
}

int hull_bit(Shape *shape, dBodyID body, const float *position, const float *rotation, Shape *part,
             dBodyID part_body, const Pose &p, ContactMode mode, int bit) {
    if (!part)
        return 0;
    return contact_hull_hull(shape, body, position, rotation, part, part_body, p.pos, p.rot, mode)
               ? bit
               : 0;
}

void hull_poses(const Rider *r, HullPoses *out) {
    const Shape *const shapes[] = {r->frame_shape, r->fork_upper_shape, r->fork_lower_shape,
                                   r->swingarm_shape, r->rider_shape};
    const RiderBody bodies[] = {RIDER_FRAME, RIDER_FORK_UPPER, RIDER_FORK_LOWER, RIDER_SWINGARM,
                                RIDER_BODY};
    for (int k = 0; k < 5; k++)
        if (shapes[k])
            out->body[bodies[k]] = body_pose(r->body[bodies[k]]);
}

// rphys_collide_shape_rider with the poses of the rider's hulls given.
int shape_rider(Rider *r, const HullPoses &poses, Shape *shape, dBodyID body, const float *position,
                const float *rotation, ContactMode mode, int remote) {
    if (!shape)
        return 0;
    int bits = 0;
    if (r->front_wheel_shape &&
        contact_hull_wheel(shape, body, position, rotation, &r->wheel[0], mode))
        bits |= RPHYS_PART_FRONT_TYRE;
    if (r->rear_wheel_shape &&
        contact_hull_wheel(shape, body, position, rotation, &r->wheel[1], mode))
        bits |= RPHYS_PART_REAR_TYRE;
    ContactMode fork_mode = remote ? CONTACT_TEST : mode;
    const Pose *p = poses.body;
    bits |= hull_bit(shape, body, position, rotation, r->frame_shape, r->body[RIDER_FRAME],
                     p[RIDER_FRAME], mode, RPHYS_PART_FRAME);
    bits |=
        hull_bit(shape, body, position, rotation, r->fork_upper_shape, r->body[RIDER_FORK_UPPER],
                 p[RIDER_FORK_UPPER], fork_mode, RPHYS_PART_FORK_UPPER);
    bits |=
        hull_bit(shape, body, position, rotation, r->fork_lower_shape, r->body[RIDER_FORK_LOWER],
                 p[RIDER_FORK_LOWER], fork_mode, RPHYS_PART_FORK_LOWER);
    bits |= hull_bit(shape, body, position, rotation, r->swingarm_shape, r->body[RIDER_SWINGARM],
                     p[RIDER_SWINGARM], mode, RPHYS_PART_SWINGARM);
    bits |= hull_bit(shape, body, position, rotation, r->rider_shape, r->body[RIDER_BODY],
                     p[RIDER_BODY], mode, RPHYS_PART_RIDER);
    return bits;
}

float speed(const Rider *r) {
    const dReal *v = dBodyGetLinearVel(r->body[RIDER_FRAME]);
    return static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// a ran into b with its front parts.
void ram(Rider *a, Rider *b) {
    if (speed(a) >= rider_bump_speed)
        a->bump_timer = std::fmax(a->bump_timer, RAM_BUMP);
    if (b->bump_timer < 0)
        b->bump_timer = std::fmin(b->bump_timer, RAMMED_BUMP);
}

void bump_rules(Rider *a, Rider *b, int u, int v) {
    if (v & u & FRONT_PARTS) {
        if (speed(a) >= rider_bump_speed)
            a->bump_timer = std::fmax(a->bump_timer, HEAD_ON_BUMP);
        if (speed(b) >= rider_bump_speed)
            b->bump_timer = std::fmax(b->bump_timer, HEAD_ON_BUMP);
    } else if ((v & FRONT_PARTS) && b->crash_countdown < 1 && speed(b) >= stop_speed) {
        ram(a, b);
    } else if ((u & FRONT_PARTS) && a->crash_countdown < 1 && speed(a) >= stop_speed) {
        ram(b, a);
    }
}

// Distance from the frame's centre beyond which no part of the rider reaches.
float reach(const Rider *r) {
    const dReal *f = dBodyGetPosition(r->body[RIDER_FRAME]);
    struct Part {
        const Shape *shape;
        RiderBody body;
        float extra;
    };
    const Part parts[] = {
        {r->frame_shape, RIDER_FRAME, 0},
        {r->fork_upper_shape, RIDER_FORK_UPPER, 0},
        {r->fork_lower_shape, RIDER_FORK_LOWER, 0},
        {r->swingarm_shape, RIDER_SWINGARM, 0},
        {r->rider_shape, RIDER_BODY, 0},
        {r->front_wheel_shape, RIDER_FRONT_WHEEL, 0},
        {r->rear_wheel_shape, RIDER_REAR_WHEEL, 0},
        {nullptr, RIDER_FRONT_WHEEL, r->wheel[0].ring_radius + r->wheel[0].tyre_radius},
        {nullptr, RIDER_REAR_WHEEL, r->wheel[1].ring_radius + r->wheel[1].tyre_radius},
    };
    float out = 0;
    for (const Part &p : parts) {
        const dReal *b = dBodyGetPosition(r->body[p.body]);
        double d = std::sqrt((b[0] - f[0]) * (b[0] - f[0]) + (b[1] - f[1]) * (b[1] - f[1]) +
                             (b[2] - f[2]) * (b[2] - f[2]));
        float e = p.shape ? shape_get_radius(p.shape) : p.extra;
        out = std::fmax(out, static_cast<float>(d) + e);
    }
    return out;
}

// True when two riders whose frames are at p and q with the reaches ra and
// rb are too far apart for any part to touch.
bool apart(const dReal *p, float ra, const dReal *q, float rb) {
    double d2 = (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                (p[2] - q[2]) * (p[2] - q[2]);
    double r = double(ra) + double(rb);
    return d2 >= r * r;
}

// a's hulls against rider b, the bump rules and the pair tags, for two
// riders that are not apart.
int collide_pair(Rider *a, Rider *b, int remote) {
    ContactMode mode =
        a->pair_tag == race_tick || b->pair_tag == race_tick ? CONTACT_FORCE : CONTACT_JOINT;
    struct Hull {
        Shape *shape;
        RiderBody body;
        int remote;
    };
    const Hull hulls[] = {
        {a->front_wheel_shape, RIDER_FRONT_WHEEL, 0},
        {a->rear_wheel_shape, RIDER_REAR_WHEEL, remote},
        {a->frame_shape, RIDER_FRAME, remote},
        {a->fork_upper_shape, RIDER_FORK_UPPER, 0},
        {a->fork_lower_shape, RIDER_FORK_LOWER, 0},
        {a->swingarm_shape, RIDER_SWINGARM, remote},
        {a->rider_shape, RIDER_BODY, remote},
    };
    HullPoses poses;
    hull_poses(b, &poses);
    int u = 0, v = 0;
    for (const Hull &h : hulls) {
        if (!h.shape)
            continue;
        dBodyID body = a->body[h.body];
        Pose p = body_pose(body);
        int bits = shape_rider(b, poses, h.shape, body, p.pos, p.rot, mode, h.remote);
        u |= bits;
        if (bits && h.body == RIDER_FRONT_WHEEL)
            v |= RPHYS_PART_FRONT_TYRE;
        if (bits && h.body == RIDER_FORK_LOWER)
            v |= RPHYS_PART_FORK_LOWER;
    }
    if (u == 0)
        return 0;
    bump_rules(a, b, u, v);
    a->pair_tag = b->pair_tag = race_tick;
    std::memset(a->line_ids_used, 0, sizeof a->line_ids_used);
    std::memset(b->line_ids_used, 0, sizeof b->line_ids_used);
    return u;
}

bool finite(const dReal *p, float reach) {
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]) &&
           std::isfinite(reach);
}

} // namespace

int rphys_collide_shape_rider(Rider *r, Shape *shape, dBodyID body, const float *position,
                              const float *rotation, ContactMode mode, int remote) {
    if (!shape)
        return 0;
    HullPoses poses;
    hull_poses(r, &poses);
    return shape_rider(r, poses, shape, body, position, rotation, mode, remote);
}

int rphys_collide_object(Rider *r, Shape *shape, dBodyID body, const float *position,
                         const float *rotation) {
    int hits = rphys_collide_shape_rider(r, shape, body, position, rotation, CONTACT_JOINT, 0);
    if ((hits & RPHYS_PART_RIDER) && r->crash_countdown == 0) {
        const dReal *v = dBodyGetLinearVel(r->body[RIDER_BODY]);
        double d[3] = {v[0], v[1], v[2]};
        if (body) {
            const dReal *o = dBodyGetLinearVel(body);
            for (int k = 0; k < 3; k++)
                d[k] -= o[k];
        }
        if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > OBJECT_THROW_SPEED2)
            rphys_throw_off(r);
    }
    return hits;
}

int rphys_collide_track(Rider *r) {
    int any = rphys_collide_terrain(r);
    const dReal *p = dBodyGetPosition(r->body[RIDER_FRAME]);
    const GrowArray *list =
        objgrid_query(static_cast<float>(p[0]), static_cast<float>(p[2]), OBJGRID_RIDER_REACH);
    if (!list)
        return any;
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int32_t n = 0; n < list->count; n++) {
        int32_t i = *static_cast<const int32_t *>(util_grow_at(list, n));
        if (i < 0 || i >= statue_list.count)
            continue;
        Statue *s = static_cast<Statue *>(util_grow_at(&statue_list, i));
        if (!s->shape)
            continue;
        float pos[3] = {s->x, s->y, s->z};
        const float *rot = s->face_distance != 0 ? identity : s->rot;
        if (rphys_collide_object(r, s->shape, nullptr, pos, rot)) {
            s->last_hit_tick = race_tick;
            any = 1;
        }
    }
    return any;
}

int rphys_collide_riders(Rider *a, Rider *b, int remote) {
    if (apart(dBodyGetPosition(a->body[RIDER_FRAME]), reach(a),
              dBodyGetPosition(b->body[RIDER_FRAME]), reach(b)))
        return 0;
    return collide_pair(a, b, remote);
}

int32_t rphys_collide_field(Rider *const *list, int32_t n) {
    if (n < 2)
        return 0;
    FieldState &f = field;
    f.at.resize(size_t(n));
    f.reach.resize(size_t(n));
    f.tame.resize(size_t(n));
    f.order.clear();
    f.wild.clear();
    f.pairs.clear();
    const std::vector<const dReal *> &at = f.at;
    float widest = 0;
    for (int32_t i = 0; i < n; i++) {
        f.at[size_t(i)] = dBodyGetPosition(list[i]->body[RIDER_FRAME]);
        f.reach[size_t(i)] = reach(list[i]);
        f.tame[size_t(i)] = finite(f.at[size_t(i)], f.reach[size_t(i)]);
        if (f.tame[size_t(i)]) {
            f.order.push_back(i);
            widest = std::fmax(widest, f.reach[size_t(i)]);
        } else {
            f.wild.push_back(i);
        }
    }
    std::sort(f.order.begin(), f.order.end(), [&](int32_t x, int32_t y) {
        return at[size_t(x)][0] < at[size_t(y)][0] ||
               (at[size_t(x)][0] == at[size_t(y)][0] && x < y);
    });
    auto consider = [&](int32_t x, int32_t y) {
        int32_t a = x < y ? x : y, b = x < y ? y : x;
        if (!apart(at[size_t(a)], f.reach[size_t(a)], at[size_t(b)], f.reach[size_t(b)]))
            f.pairs.emplace_back(a, b);
    };
    // Along x the riders of a pair can only meet when their frames are
    // within the sum of their reaches; the sweep stops a little beyond.
    for (size_t k = 0; k < f.order.size(); k++) {
        int32_t i = f.order[k];
        double xi = at[size_t(i)][0];
        for (size_t m = k + 1; m < f.order.size(); m++) {
            int32_t j = f.order[m];
            double xj = at[size_t(j)][0];
            double gap = double(f.reach[size_t(i)]) + double(widest) + SWEEP_SLACK +
                         SWEEP_SLACK_SHARE * (std::fabs(xi) + std::fabs(xj));
            if (xj - xi > gap)
                break;
            consider(i, j);
        }
    }
    // A rider with a position or reach that is not finite is tried against
    // every other rider (a pair of two such riders once).
    for (int32_t i : f.wild)
        for (int32_t j = 0; j < n; j++)
            if (j != i && (f.tame[size_t(j)] || j > i))
                consider(i, j);
    std::sort(f.pairs.begin(), f.pairs.end());
    int32_t touching = 0;
    for (const auto &p : f.pairs)
        touching += collide_pair(list[p.first], list[p.second], 0) != 0;
    return touching;
}

int rphys_collide_remote() {
    return 0;
}
