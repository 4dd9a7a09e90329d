// Rider frame codec: packs a rider's bodies, joints and drive state into a
// version-5 frame and rebuilds the seven bodies from a version-4 or -5
// frame; extrapolation and velocity keeping for riders posed from outside.
// Reads the loaded terrain's box; depends on ODE, riders and the rider step.
#include "bike/frame.h"

#include <cmath>
#include <cstring>

#include <ode/ode.h>

#include "assets/mathutil.h"
#include "bike/rider.h"
#include "bike/rphys.h"
#include "track/terrain.h"

// Poses, joint travel and engine speed are clamped to a range, scaled to 0..1 and stored as
// rounded-down integers; decoding undoes this with the same ranges, so both ends need the same
// terrain box and the same bike travel values. Decoding follows the chain of parts: the frame body
// first, then the bodies placed relative to it, then the rider, and last the state byte, whose
// handling may re-attach the rider hinge using those poses. The rider's last_pos links the calls:
// each decode leaves its positions there, the next one derives velocities from them, and
// extrapolation starts from them.
const int32_t frame_v4_size = FRAME_V4_SIZE_BYTES;

namespace {

constexpr float QUARTER_PI_F = 0.7853982f;
constexpr float U24_MAX = 16777215.0f;
constexpr float U16_MAX = 65535.0f;
constexpr float OFFSET_RANGE = 16.0f; // rider offset from the frame, ft, either way
constexpr float RPM_RANGE = 32768.0f;
constexpr float RPM_TO_RADS = 0.10471975511965977f;
// Fills the whole three-bit gear field, so a real gear must never be written as 7; MAX_GEAR_CODE
// caps the encoder at 6 for that reason.
constexpr int CRASH_CODE = 7;
constexpr int MAX_GEAR_CODE = 6;
constexpr int MAX_DECODED_GEAR = 5;
constexpr float DAB_RISE = 8.0f; // dab blend per second while the dab bit is set
constexpr float RIDER_ANCHOR_Z = -50.0f;

// Turns a fraction 0..1 into an integer 0..range_max, rounding down: 0.5 with 255 gives 127, and
// only a full 1 reaches 255. The negated test also sends NaN to 0, which would otherwise reach an
// undefined float-to-integer cast.
uint32_t scaled(float v, float range_max) {
    float f = std::floor(v * range_max);
    if (!(f >= 0))
        return 0;
    return f > range_max ? static_cast<uint32_t>(range_max) : static_cast<uint32_t>(f);
}

// Low byte first, written byte by byte, so the frame layout does not depend on the host's byte
// order.
void put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put24(uint8_t *p, uint32_t v) {
    put16(p, v);
    p[2] = static_cast<uint8_t>(v >> 16);
}
uint32_t get16(const uint8_t *p) {
    return p[0] | (uint32_t(p[1]) << 8);
}
uint32_t get24(const uint8_t *p) {
    return get16(p) | (uint32_t(p[2]) << 16);
}

// Maps each component from -1..1 to 0..65535. Zero falls between two codes: it is stored as 32767
// and comes back as about -0.000015, so a decoded quaternion is only nearly of unit length; ODE
// normalises it when it is set on a body.
void put_quat(uint8_t *p, const dReal *q) {
    for (int k = 0; k < 4; k++) {
        float c = math_clampf(static_cast<float>(q[k]), -1, 1);
        put16(p + 2 * k, scaled((c + 1) * 0.5f, U16_MAX));
    }
}
void get_quat(const uint8_t *p, dQuaternion q) {
    for (int k = 0; k < 4; k++)
        q[k] = get16(p + 2 * k) / U16_MAX * 2 - 1;
}

// The fallback of 1 keeps the encoder's divisions by the extent valid when no terrain is loaded.
// The same extent scales all three axes, height included.
float terrain_extent() {
    return terrain && terrain->extent > 0 ? terrain->extent : 1.0f;
}
float terrain_base() {
    return terrain ? terrain->min_height : 0.0f;
}

// World position of point p for a body whose rest position is minus. Both are in the bike's rest
// coordinates, so their difference is a body-local offset as long as the body's axes line up with
// the bike's at rest.
void rel_point(dBodyID b, const float *p, const float *minus, dVector3 out) {
    dBodyGetRelPointPos(b, p[0] - minus[0], p[1] - minus[1], p[2] - minus[2], out);
}

// Multiplying the turn on the right of base makes the axis count in base's own coordinates, not
// the world's. Callers can therefore pass axes straight from the bike's rest geometry.
void quat_about(dQuaternion out, const dQuaternion base, float ax, float ay, float az,
                float angle) {
    dQuaternion r;
    dQFromAxisAndAngle(r, ax, ay, az, angle);
    dQMultiply0(out, base, r);
}

// Layout: bits 0-2 gear, bit 3 dab, bits 4-7 throttle. Gear 3 with dab and throttle 0.5 gives 3 +
// 8 + (7 << 4) = 0x7B. In a crash the low bits hold CRASH_CODE and the high four hold the
// countdown instead, so gear, dab and throttle are not sent.
uint8_t state_byte(const Rider *r) {
    if (r->crash_countdown >= 1) {
        // Maps a countdown of 1..128 to 0..15, rounding down. 64 gives 945 / 127 = 7, which
        // decode_state turns back into 7 * 127 / 15 + 1 = 60; the added 1 keeps a decoded crash
        // from ever having countdown 0, which means no crash.
        int c = (r->crash_countdown * 15 - 15) / 127;
        if (c > 15)
            c = 15;
        if (c < 0)
            c = 0;
        return static_cast<uint8_t>(CRASH_CODE | (c << 4));
    }
    int gear = r->gear < 0 ? 0 : (r->gear > MAX_GEAR_CODE ? MAX_GEAR_CODE : r->gear);
    float t = r->throttle * 15;
    // Converting an infinite or NaN float to int is undefined, so such a throttle is written as 0.
    int nib = std::isfinite(t) ? static_cast<int>(t) : 0;
    nib = nib < 0 ? 0 : (nib > 15 ? 15 : nib);
    return static_cast<uint8_t>(gear | (r->dab_blend > 0 ? 8 : 0) | (nib << 4));
}

// The rider hinge-2 attached again at the frame's present pose: the anchor
// and axes it has in the rest pose, carried along with the frame.
void attach_hinge_posed(Rider *r) {
    const BikeInfo &b = r->info;
    dBodyID frame = r->body[RIDER_FRAME];
    dJointID j = r->joint[RIDER_HINGE];
    // The bodies must be attached before the anchor and axes are set, because ODE stores those
    // relative to the attached bodies.
    dJointAttach(j, r->body[RIDER_BODY], frame);
    dVector3 anchor, a1, a2;
    dBodyGetRelPointPos(frame, -b.frame_pos[0], b.rider_pos[1] - b.frame_pos[1],
                        RIDER_ANCHOR_Z - b.frame_pos[2], anchor);
    dJointSetHinge2Anchor(j, anchor[0], anchor[1], anchor[2]);
    dBodyVectorToWorld(frame, 0, 1, 1, a1);
    dBodyVectorToWorld(frame, 1, 0, 0, a2);
    const dReal axis1[4] = {a1[0], a1[1], a1[2], 0};
    const dReal axis2[4] = {a2[0], a2[1], a2[2], 0};
    dJointSetHinge2Axes(j, axis1, axis2);
}

void decode_state(Rider *r, uint8_t s) {
    int code = s & 7;
    int hi = s >> 4;
    bool dab;
    if (code == CRASH_CODE) {
        // Feet and hinge are released only on the change into a crash; later crash frames just
        // refresh the countdown.
        if (r->crash_countdown == 0) {
            rphys_release_feet(r);
            dJointAttach(r->joint[RIDER_HINGE], nullptr, nullptr);
        }
        r->throttle = 0;
        r->crash_countdown = hi * 127 / 15 + 1;
        dab = true;
    } else {
        if (r->crash_countdown != 0) {
            // Coming out of a crash, the rider body may be anywhere relative to the bike. It is
            // put in its rest place on the frame while the hinge is attached, so that ODE records
            // the seated pose as the joint's reference, and then gets its decoded pose back. The
            // pose is copied first because ODE's getters return pointers into the body, which the
            // moves overwrite.
            dBodyID body = r->body[RIDER_BODY];
            dVector3 keep_p;
            dQuaternion keep_q;
            std::memcpy(keep_p, dBodyGetPosition(body), sizeof(dReal) * 3);
            std::memcpy(keep_q, dBodyGetQuaternion(body), sizeof(dReal) * 4);
            dVector3 seat;
            rel_point(r->body[RIDER_FRAME], r->info.rider_pos, r->info.frame_pos, seat);
            dBodySetPosition(body, seat[0], seat[1], seat[2]);
            dBodySetRotation(body, dBodyGetRotation(r->body[RIDER_FRAME]));
            attach_hinge_posed(r);
            dBodySetPosition(body, keep_p[0], keep_p[1], keep_p[2]);
            dBodySetQuaternion(body, keep_q);
        }
        r->crash_countdown = 0;
        int gear = code > MAX_DECODED_GEAR ? MAX_DECODED_GEAR : code;
        // Steps down to the nearest gear this bike has: code 5 with no ratio for 5 but one for 4
        // becomes gear 4. Gear 0 is accepted without looking at its ratio.
        while (gear > 0 && r->info.gear_ratio[gear] <= 0)
            gear--;
        r->gear = gear;
        r->throttle = math_clampf(hi / 15.0f, 0, 1);
        dab = (s & 8) != 0;
    }
    rphys_update_crash_feet(r);
    if (dab) {
        // Rises by DAB_RISE * RPHYS_TICK per decoded frame up to 1, whatever number of ticks the
        // frame spans. A clear dab bit does not lower the blend here.
        float d = r->dab_blend + DAB_RISE * RPHYS_TICK;
        r->dab_blend = d > 1 ? 1 : d;
    }
}

void place_body(Rider *r, RiderBody i, const dReal *p, const dQuaternion q) {
    dBodySetPosition(r->body[i], p[0], p[1], p[2]);
    dBodySetQuaternion(r->body[i], q);
}

// Fork, swingarm and wheels from the frame's pose and the joint bytes.
void decode_chain(Rider *r, const uint8_t *f, const uint8_t *axles) {
    const BikeInfo &b = r->info;
    dBodyID frame = r->body[RIDER_FRAME];
    dQuaternion qf;
    std::memcpy(qf, dBodyGetQuaternion(frame), sizeof qf);

    float s = f[17] / 255.0f * (MATH_PI_F / 2) - QUARTER_PI_F;
    dVector3 p;
    dQuaternion q;
    rel_point(frame, b.steering_head, b.frame_pos, p);
    // The steering axis runs from the lower fork to the steering head in rest coordinates. Byte 0
    // is 45 degrees one way and 255 is 45 degrees the other.
    quat_about(q, qf, b.steering_head[0] - b.fork_lower_pos[0],
               b.steering_head[1] - b.fork_lower_pos[1], b.steering_head[2] - b.fork_lower_pos[2],
               s);
    place_body(r, RIDER_FORK_UPPER, p, q);

    float T = b.swingarm_travel;
    // Runs from -T at byte 0 to exactly 0 at byte 255; with T = 0.5, byte 102 gives 0.2 - 0.5 =
    // -0.3 rad. The swingarm's centre is swung about the pivot by this angle and its orientation
    // turned by the same angle, so it stays joined at the pivot.
    float g = T * f[18] / 255.0f - T;
    float d[3] = {b.swingarm_pos[0] - b.swingarm_pivot[0], b.swingarm_pos[1] - b.swingarm_pivot[1],
                  b.swingarm_pos[2] - b.swingarm_pivot[2]};
    float cg = std::cos(g), sg = std::sin(g);
    float rel[3] = {b.swingarm_pivot[0] - b.frame_pos[0] + d[0],
                    b.swingarm_pivot[1] - b.frame_pos[1] + cg * d[1] - sg * d[2],
                    b.swingarm_pivot[2] - b.frame_pos[2] + sg * d[1] + cg * d[2]};
    dBodyGetRelPointPos(frame, rel[0], rel[1], rel[2], p);
    quat_about(q, qf, 1, 0, 0, g);
    place_body(r, RIDER_SWINGARM, p, q);

    float F = b.fork_travel;
    // Slide along the fork, from -F to 0, where negative moves the lower fork towards the steering
    // head. With F = 1, byte 51 gives -0.8; if the rest distance ul is 2, then k = -0.4 and the
    // lower fork sits at 0.6 of that distance.
    float fp = F * f[19] / 255.0f - F;
    float u[3] = {b.fork_lower_pos[0] - b.steering_head[0],
                  b.fork_lower_pos[1] - b.steering_head[1],
                  b.fork_lower_pos[2] - b.steering_head[2]};
    float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    float k = ul > 0 ? fp / ul : 0;
    dBodyID upper = r->body[RIDER_FORK_UPPER];
    dBodyGetRelPointPos(upper, u[0] + k * u[0], u[1] + k * u[1], u[2] + k * u[2], p);
    place_body(r, RIDER_FORK_LOWER, p, dBodyGetQuaternion(upper));

    dBodyID lower = r->body[RIDER_FORK_LOWER];
    // Byte 0 and byte 255 are -pi and +pi, the same wheel orientation, so the wrap from one to the
    // other causes no jump in pose.
    float w = axles[0] / 255.0f * (2 * MATH_PI_F) - MATH_PI_F;
    rel_point(lower, b.front_wheel_pos, b.fork_lower_pos, p);
    quat_about(q, dBodyGetQuaternion(lower), -1, 0, 0, w);
    place_body(r, RIDER_FRONT_WHEEL, p, q);

    dBodyID arm = r->body[RIDER_SWINGARM];
    w = axles[1] / 255.0f * (2 * MATH_PI_F) - MATH_PI_F;
    rel_point(arm, b.rear_wheel_pos, b.swingarm_pos, p);
    quat_about(q, dBodyGetQuaternion(arm), -1, 0, 0, w);
    place_body(r, RIDER_REAR_WHEEL, p, q);
}

// Version 4 has one byte for the rider, a place along the bike's slide direction, and the rider
// takes the frame's orientation. With slide_min -0.5 and slide_max 1, byte 102 gives -0.5 + 1.5 *
// 0.4 = 0.1 along the normalised direction. Version 5 has a full offset and orientation.
void decode_rider_body(Rider *r, const uint8_t *f, int32_t version, const dReal *frame_p) {
    const BikeInfo &b = r->info;
    dBodyID frame = r->body[RIDER_FRAME];
    if (version == 4) {
        float u = f[20] / 255.0f;
        float sd[3] = {b.slide_dir[0], b.slide_dir[1], b.slide_dir[2]};
        float l = std::sqrt(sd[0] * sd[0] + sd[1] * sd[1] + sd[2] * sd[2]);
        float a = b.slide_min + (b.slide_max - b.slide_min) * u;
        float k = l > 0 ? a / l : 0;
        dVector3 p;
        dBodyGetRelPointPos(frame, b.rider_pos[0] - b.frame_pos[0] + k * sd[0],
                            b.rider_pos[1] - b.frame_pos[1] + k * sd[1],
                            b.rider_pos[2] - b.frame_pos[2] + k * sd[2], p);
        place_body(r, RIDER_BODY, p, dBodyGetQuaternion(frame));
        return;
    }
    dVector3 p;
    // The offset is along world axes, not the frame's, matching the plain position difference the
    // encoder takes. One step is 32 / 65535, about 0.0005 ft.
    for (int k = 0; k < 3; k++)
        p[k] = frame_p[k] + (get16(f + 20 + 2 * k) / U16_MAX * (2 * OFFSET_RANGE) - OFFSET_RANGE);
    dQuaternion q;
    get_quat(f + 26, q);
    place_body(r, RIDER_BODY, p, q);
}

void cross3(const float *a, const float *b, float *out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Columns of the rotation matrix of unit quaternion q: the body's axes.
void quat_axes(const float *q, float axes[3][3]) {
    float w = q[0], x = q[1], y = q[2], z = q[3];
    float m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                     {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                     {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            axes[c][r] = m[r][c];
}

// Rotation vector (axis times angle) that turns axis a by d about c.
void axis_rotation_angle(const float *c_in, const float *a_in, const float *d, float *out) {
    float cl = std::sqrt(math_dot3(c_in, c_in));
    float c[3] = {c_in[0] / cl, c_in[1] / cl, c_in[2] / cl};
    float a[3], b[3];
    float ac = math_dot3(a_in, c);
    float bb[3] = {a_in[0] + d[0], a_in[1] + d[1], a_in[2] + d[2]};
    float bc = math_dot3(bb, c);
    for (int k = 0; k < 3; k++) {
        a[k] = a_in[k] - ac * c[k];
        b[k] = bb[k] - bc * c[k];
    }
    float axb[3];
    cross3(a, b, axb);
    if (math_dot3(axb, c) < 0)
        for (float &v : c)
            v = -v;
    float al = std::sqrt(math_dot3(a, a)), bl = std::sqrt(math_dot3(b, b));
    float cosang = al > 0 && bl > 0 ? math_dot3(a, b) / (al * bl) : 1.0f;
    // Rounding can push the cosine just past 1 or -1, where acos would return NaN.
    float angle = std::acos(math_clampf(cosang, -1, 1));
    for (int k = 0; k < 3; k++)
        out[k] = c[k] * angle;
}

} // namespace

int32_t frame_get_size(int32_t version) {
    if (version == 4)
        return frame_v4_size;
    return version == 5 ? FRAME_V5_SIZE : 0;
}

void frame_encode(const Rider *r, uint8_t out[FRAME_V5_SIZE]) {
    const float E = terrain_extent();
    const float H = terrain_base();
    dBodyID frame = r->body[RIDER_FRAME];
    const dReal *p = dBodyGetPosition(frame);
    float x = static_cast<float>(p[0]), y = static_cast<float>(p[1]), z = static_cast<float>(p[2]);
    // Positions outside the terrain box are pulled to its edge. One step is the extent divided by
    // 16777215.
    put24(out + 0, scaled(math_clampf(x, 0, E) / E, U24_MAX));
    put24(out + 3, scaled((math_clampf(y, H, H + E) - H) / E, U24_MAX));
    put24(out + 6, scaled(math_clampf(z, 0, E) / E, U24_MAX));
    put_quat(out + 9, dBodyGetQuaternion(frame));

    float a = static_cast<float>(dJointGetHingeAngle(r->joint[RIDER_STEERING]));
    out[17] = static_cast<uint8_t>(scaled(
        (math_clampf(a, -QUARTER_PI_F, QUARTER_PI_F) + QUARTER_PI_F) * (2 / MATH_PI_F), 255));
    // Bits 1-7 of the swingarm and fork bytes hold the value; bit 0 carries
    // its next binary digit, so that decoders, which read the whole byte,
    // get eight bits of travel.
    float T = r->info.swingarm_travel;
    a = static_cast<float>(dJointGetHingeAngle(r->joint[RIDER_SWINGARM_HINGE]));
    // With no travel the division is skipped and 0 is written; the decoder multiplies by the same
    // zero travel and gets 0 whatever the byte.
    out[18] = T > 0 ? static_cast<uint8_t>(scaled((math_clampf(a, -T, 0) + T) / T, 255)) : 0;
    float F = r->info.fork_travel;
    a = static_cast<float>(dJointGetSliderPosition(r->joint[RIDER_FORK]));
    out[19] = F > 0 ? static_cast<uint8_t>(scaled((math_clampf(a, -F, 0) + F) / F, 255)) : 0;

    const dReal *rp = dBodyGetPosition(r->body[RIDER_BODY]);
    for (int k = 0; k < 3; k++) {
        float dd = static_cast<float>(rp[k] - p[k]);
        put16(out + 20 + 2 * k,
              scaled((math_clampf(dd, -OFFSET_RANGE, OFFSET_RANGE) + OFFSET_RANGE) /
                         (2 * OFFSET_RANGE),
                     U16_MAX));
    }
    put_quat(out + 26, dBodyGetQuaternion(r->body[RIDER_BODY]));
    const RiderJoint axles[2] = {RIDER_FRONT_AXLE, RIDER_REAR_AXLE};
    for (int w = 0; w < 2; w++) {
        a = static_cast<float>(dJointGetHingeAngle(r->joint[axles[w]]));
        out[34 + w] = static_cast<uint8_t>(
            scaled((math_clampf(a, -MATH_PI_F, MATH_PI_F) + MATH_PI_F) / (2 * MATH_PI_F), 255));
    }
    out[36] = state_byte(r);
    float rpm = r->engine_speed * RPHYS_RPM_PER_RADS;
    // Half-rpm steps, rounded down: 3000 rpm is stored as 5999 and read back as about 2999.5.
    put16(out + 37, scaled(math_clampf(rpm, 0, RPM_RANGE) / RPM_RANGE, U16_MAX));
}

void frame_decode(Rider *r, const uint8_t *f, int32_t version, int32_t n) {
    const bool moving = race_tick > 0;
    // Orientations are taken before any body is placed, since decoding overwrites them and the
    // angular velocities need the old ones.
    float before[RIDER_BODIES][4] = {};
    if (moving)
        for (int i = 0; i < RIDER_BODIES; i++) {
            const dReal *q = dBodyGetQuaternion(r->body[i]);
            for (int k = 0; k < 4; k++)
                before[i][k] = static_cast<float>(q[k]);
        }
    const float E = terrain_extent();
    const float H = terrain_base();
    dVector3 p = {E * (get24(f + 0) / U24_MAX), H + E * (get24(f + 3) / U24_MAX),
                  E * (get24(f + 6) / U24_MAX), 0};
    dQuaternion q;
    get_quat(f + 9, q);
    place_body(r, RIDER_FRAME, p, q);
    // The first 20 bytes are laid out alike in both versions. After them, version 4 has the slide
    // byte, two axle bytes, the state at 23 and engine speed at 24; version 5 has six offset
    // bytes, eight quaternion bytes, the axles at 34, the state at 36 and engine speed at 37.
    const uint8_t *axles = version == 4 ? f + 21 : f + 34;
    decode_chain(r, f, axles);
    decode_rider_body(r, f, version, p);
    // Must follow the placing of the bodies: leaving a crash reads the new frame pose and has to
    // restore the new rider pose.
    decode_state(r, version == 4 ? f[23] : f[36]);
    const uint8_t *rpm = version == 4 ? f + 24 : f + 37;
    r->engine_speed = get16(rpm) / U16_MAX * RPM_RANGE * RPM_TO_RADS;

    for (int i = 0; i < RIDER_BODIES; i++) {
        dBodyID b = r->body[i];
        const dReal *now = dBodyGetPosition(b);
        // Otherwise the velocities stay as they were and only last_pos is refreshed. Old positions
        // come from last_pos rather than from the bodies, because rider_extrapolate moves the
        // bodies away from their decoded places.
        if (n > 0 && moving) {
            float span = n * RPHYS_TICK;
            dBodySetLinearVel(b, (static_cast<float>(now[0]) - r->last_pos[i][0]) / span,
                              (static_cast<float>(now[1]) - r->last_pos[i][1]) / span,
                              (static_cast<float>(now[2]) - r->last_pos[i][2]) / span);
            const dReal *qn = dBodyGetQuaternion(b);
            float after[4] = {static_cast<float>(qn[0]), static_cast<float>(qn[1]),
                              static_cast<float>(qn[2]), static_cast<float>(qn[3])};
            float w[3];
            frame_rotation_between(before[i], after, w);
            // The helper treats the whole turn as made in one tick, so dividing by n spreads it
            // over the span. It finds the shorter way round, so a wheel turning more than half a
            // revolution between frames comes out as turning the other way.
            dBodySetAngularVel(b, w[0] / n, w[1] / n, w[2] / n);
        }
        for (int k = 0; k < 3; k++)
            r->last_pos[i][k] = static_cast<float>(now[k]);
    }
}

// The rotation axis is perpendicular to the change of every body axis; the
// longest cross product of two changes gives it most precisely, and it is
// measured on an axis whose change is part of that product, so never on the
// rotation axis itself.
void frame_rotation_between(const float q0[4], const float q1[4], float out[3]) {
    float a0[3][3], a1[3][3], d[3][3];
    quat_axes(q0, a0);
    quat_axes(q1, a1);
    for (int c = 0; c < 3; c++)
        for (int k = 0; k < 3; k++)
            d[c][k] = a1[c][k] - a0[c][k];
    float cand[3][3];
    // For a turn about the body's third axis, d[2] is zero and only the first product survives. A
    // quarter turn gives changes (-1, 1, 0) and (-1, -1, 0), whose product (0, 0, 2) is the axis.
    cross3(d[0], d[1], cand[0]); // measured on axis 0
    cross3(d[1], d[2], cand[1]); // axis 1
    cross3(d[2], d[0], cand[2]); // axis 2
    int best = 0;
    float best_len = math_dot3(cand[0], cand[0]);
    for (int c = 1; c < 3; c++) {
        float l = math_dot3(cand[c], cand[c]);
        if (l > best_len) {
            best = c;
            best_len = l;
        }
    }
    // Also reached when q1 is the negative of q0, which is the same orientation, and when NaN
    // input makes the comparison fail. Without it, axis_rotation_angle would divide by a zero
    // length.
    if (!(best_len > 0)) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    float v[3];
    axis_rotation_angle(cand[best], a0[best], d[best], v);
    for (int k = 0; k < 3; k++)
        out[k] = v[k] / RPHYS_TICK;
}

// Starts from last_pos, not from the bodies' present places, so repeated calls with a growing n do
// not add up. Orientations are left alone.
void rider_extrapolate(Rider *r, int32_t n) {
    dBodyID frame = r->body[RIDER_FRAME];
    const dReal *v = dBodyGetLinearVel(frame);
    float t = n * RPHYS_TICK;
    float dx = static_cast<float>(v[0]) * t, dy = static_cast<float>(v[1]) * t,
          dz = static_cast<float>(v[2]) * t;
    dVector3 down;
    dBodyVectorToWorld(frame, 0, -1, 0, down);
    float R = r->wheel[1].ring_radius;
    const float *rw = r->last_pos[RIDER_REAR_WHEEL];
    // The rear wheel's lowest point, taken as one ring radius along the frame's own downward axis
    // from the moved wheel centre.
    float px = rw[0] + dx + static_cast<float>(down[0]) * R;
    float py = rw[1] + dy + static_cast<float>(down[1]) * R;
    float pz = rw[2] + dz + static_cast<float>(down[2]) * R;
    if (terrain && terrain->heights) {
        float h = terrain_height_at(terrain, px, pz);
        // The lift goes into the shared offset, so all bodies rise together and the pose keeps its
        // shape: ground at 10 with the wheel point at 9.7 raises everything by 0.3.
        if (h > py)
            dy += h - py;
    }
    for (int i = 0; i < RIDER_BODIES; i++)
        dBodySetPosition(r->body[i], r->last_pos[i][0] + dx, r->last_pos[i][1] + dy,
                         r->last_pos[i][2] + dz);
}

// There is one saved set per rider, so a second save before the restore replaces the first.
void rider_save_velocities(Rider *r) {
    for (int i = 0; i < RIDER_BODIES; i++) {
        const dReal *l = dBodyGetLinearVel(r->body[i]);
        const dReal *a = dBodyGetAngularVel(r->body[i]);
        for (int k = 0; k < 3; k++) {
            r->saved_linear[i][k] = static_cast<float>(l[k]);
            r->saved_angular[i][k] = static_cast<float>(a[k]);
        }
    }
}

// Needs an earlier rider_save_velocities for the same rider; positions and orientations are not
// touched.
void rider_restore_velocities(Rider *r) {
    for (int i = 0; i < RIDER_BODIES; i++) {
        dBodySetLinearVel(r->body[i], r->saved_linear[i][0], r->saved_linear[i][1],
                          r->saved_linear[i][2]);
        dBodySetAngularVel(r->body[i], r->saved_angular[i][0], r->saved_angular[i][1],
                           r->saved_angular[i][2]);
    }
}
