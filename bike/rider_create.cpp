// Rider assembly: model lookup, skins, part models and number plate, the
// seven bodies with their masses and the six joints in the physics world,
// the rest pose, placement and freeing. Textures and models are loaded only
// while an OpenGL context is current; the physics never needs one.
#include "bike/rider.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/glext.h"
#include "assets/model.h"
#include "assets/tex.h"
#include "bike/rphys.h"
#include "track/shape.h"

namespace {

// Tied to the step of PI_D / 8 in set_wheel_mass: 16 steps of 22.5 degrees close the circle, so
// change both together.
constexpr int WHEEL_RIM_SPHERES = 16;
constexpr double PI_D = 3.14159265358979323846;
// Radians, 45 degrees to each side.
constexpr float STEERING_LIMIT = 0.7853982f;
// World z of the rider hinge in the rest pose, far ahead of the bike because forward is negative
// z. At that radius a small turn about x moves the rider body almost straight up or down.
constexpr float RIDER_ANCHOR_Z = -50.0f;
constexpr int MESSAGE_NAME_MAX = 1100;

// pos borrows the coordinates from the BikeInfo, which must outlive the entry.
struct RestPlace {
    RiderBody body;
    const float *pos;
};

// Creation step order of the rest placement.
void rest_places(const BikeInfo &b, RestPlace out[RIDER_BODIES]) {
    out[0] = {RIDER_FORK_UPPER, b.steering_head};
    out[1] = {RIDER_FORK_LOWER, b.fork_lower_pos};
    out[2] = {RIDER_SWINGARM, b.swingarm_pos};
    out[3] = {RIDER_FRAME, b.frame_pos};
    out[4] = {RIDER_FRONT_WHEEL, b.front_wheel_pos};
    out[5] = {RIDER_REAR_WHEEL, b.rear_wheel_pos};
    out[6] = {RIDER_BODY, b.rider_pos};
}

// Shared by creation and reset. Joint anchors and zero positions are taken from this pose, so it
// has to be in place before a joint is set up.
void place_at_rest(Rider *r) {
    RestPlace places[RIDER_BODIES];
    rest_places(r->info, places);
    dMatrix3 identity;
    dRSetIdentity(identity);
    for (const RestPlace &p : places) {
        dBodyID b = r->body[p.body];
        dBodySetPosition(b, p.pos[0], p.pos[1], p.pos[2]);
        dBodySetRotation(b, identity);
        dBodySetLinearVel(b, 0, 0, 0);
        dBodySetAngularVel(b, 0, 0, 0);
        // ODE keeps accumulated force and torque until the next step; left in place, they would
        // kick the freshly placed bike.
        dBodySetForce(b, 0, 0, 0);
        dBodySetTorque(b, 0, 0, 0);
    }
}

// ODE wants the centre of mass at the body origin; composed masses carry
// rounding residue, so every mass is moved there before it is set.
void set_centred_mass(dBodyID body, dMass *m) {
    // Changes the caller's dMass in place.
    dMassTranslate(m, -m->c[0], -m->c[1], -m->c[2]);
    dBodySetMass(body, m);
}

void set_box_mass(dBodyID body, float total, const float *sides) {
    dMass m;
    dMassSetBoxTotal(&m, total, sides[0], sides[1], sides[2]);
    set_centred_mass(body, &m);
}

void set_sphere_mass(dBodyID body, float total, float radius) {
    dMass m;
    dMassSetSphereTotal(&m, total, radius);
    set_centred_mass(body, &m);
}

// Models a wheel as a hub sphere plus 16 small spheres spread round the ring, in the plane at
// right angles to the x axle. This puts most of the rim's inertia out at the ring, and the
// symmetry keeps the centre of mass on the axle.
void set_wheel_mass(dBodyID body, float hub_mass, float hub_radius, float rim_mass,
                    float ring_radius, float tyre_radius) {
    dMass total;
    dMassSetSphereTotal(&total, hub_mass, hub_radius);
    for (int k = 0; k < WHEEL_RIM_SPHERES; k++) {
        // 22.5 degrees per sphere: k = 0 lies on y and k = 4 on z.
        double a = k * (PI_D / 8);
        dMass s;
        // rim_mass is the whole rim: a mass of 8 gives 0.5 to each sphere.
        dMassSetSphereTotal(&s, rim_mass / WHEEL_RIM_SPHERES, tyre_radius);
        // (0, R, 0) turned about x by a.
        dMassTranslate(&s, 0, ring_radius * std::cos(a), ring_radius * std::sin(a));
        dMassAdd(&total, &s);
    }
    set_centred_mass(body, &total);
}

// Builds two upright cylinders, one per fork leg, set half the spacing to each side, and tilts the
// pair to the fork's angle. The steering head and the lower fork must differ in height, since
// their y distance is a divisor.
void make_fork_mass(const BikeInfo &b, dMass *out) {
    float radius = b.fork_spacing / 8;
    float length = b.fork_length * 2 / 3;
    dMass left, right;
    // Direction 2 lays the cylinder along y.
    dMassSetCylinderTotal(&left, b.fork_mass / 2, 2, radius, length);
    dMassSetCylinderTotal(&right, b.fork_mass / 2, 2, radius, length);
    dMassTranslate(&left, b.fork_spacing / 2, 0, 0);
    dMassTranslate(&right, -b.fork_spacing / 2, 0, 0);
    dMassAdd(&left, &right);
    float dy = b.fork_lower_pos[1] - b.steering_head[1];
    float dz = b.fork_lower_pos[2] - b.steering_head[2];
    dMatrix3 R;
    // A turn by t about x takes the y axis to (0, cos t, sin t), so tan t has to be dz / dy. With
    // dy = -2 and dz = -1 the tilt is 26.6 degrees; the common sign cancels, which is fine for a
    // symmetric cylinder.
    dRFromAxisAndAngle(R, 1, 0, 0, std::atan(dz / dy));
    dMassRotate(&left, R);
    *out = left;
}

// Two boxes as long as the distance from pivot to rear axle, built along z, set apart by the frame
// width and then tilted to the line between the two points. The pivot and the axle must differ in
// z.
void make_swingarm_mass(const BikeInfo &b, dMass *out) {
    float dx = b.rear_wheel_pos[0] - b.swingarm_pivot[0];
    float dy = b.rear_wheel_pos[1] - b.swingarm_pivot[1];
    float dz = b.rear_wheel_pos[2] - b.swingarm_pivot[2];
    float L = std::sqrt(dx * dx + dy * dy + dz * dz);
    float w = b.frame_box[0];
    dMass left, right;
    dMassSetBoxTotal(&left, b.swingarm_mass, w / 4, w / 4, L);
    dMassSetBoxTotal(&right, b.swingarm_mass, w / 4, w / 4, L);
    dMassTranslate(&left, w / 2, 0, 0);
    dMassTranslate(&right, -w / 2, 0, 0);
    dMassAdd(&left, &right);
    dMatrix3 R;
    // Here the long axis is z, which a turn by t about x takes to (0, -sin t, cos t); hence the
    // minus sign, unlike in the fork.
    dRFromAxisAndAngle(R, 1, 0, 0, -std::atan(dy / dz));
    dMassRotate(&left, R);
    *out = left;
}

// Smallest mass given to a body when the mass distribution leaves it none.
constexpr float MIN_BODY_MASS = 0.001f;

// Moves mass between the frame and the rider body while their sum stays the same, apart from the
// minimum. With x = 1/3 and a rider mass of 150, the rider body gets 50 and the frame 100 plus its
// own mass.
void set_rider_split(Rider *r, float x) {
    const BikeInfo &b = r->info;
    float frame = (1 - x) * b.rider_mass + b.frame_mass;
    float rider = x * b.rider_mass;
    // ODE needs a positive mass, and x = 0 would leave the rider body with none.
    set_box_mass(r->body[RIDER_FRAME], frame < MIN_BODY_MASS ? MIN_BODY_MASS : frame, b.frame_box);
    set_sphere_mass(r->body[RIDER_BODY], rider < MIN_BODY_MASS ? MIN_BODY_MASS : rider, 1.0f);
}

// Creates the bodies, places them and gives them their masses. Needs r->info filled, and must run
// before build_joints, which attaches to these bodies in their rest pose.
void build_bodies(Rider *r) {
    const BikeInfo &b = r->info;
    for (int i = 0; i < RIDER_BODIES; i++)
        r->body[i] = dBodyCreate(physics_world);
    // Wheels spin fast, and ODE's finite rotation mode integrates high angular speeds more
    // accurately than the default, at a higher cost per step.
    dBodySetFiniteRotationMode(r->body[RIDER_FRONT_WHEEL], 1);
    dBodySetFiniteRotationMode(r->body[RIDER_REAR_WHEEL], 1);
    place_at_rest(r);
    set_rider_split(r, 1.0f / 3);
    set_wheel_mass(r->body[RIDER_FRONT_WHEEL], b.front_hub_mass, b.front_hub_radius,
                   b.front_rim_mass, b.front_ring_radius, b.front_tyre_radius);
    set_wheel_mass(r->body[RIDER_REAR_WHEEL], b.rear_hub_mass, b.rear_hub_radius, b.rear_rim_mass,
                   b.rear_ring_radius, b.rear_tyre_radius);
    // Gives the contact records their wheel body, radii and axle direction; x is also the axis of
    // both axle hinges in build_joints.
    for (int w = 0; w < 2; w++) {
        WheelContact &c = r->wheel[w];
        c.body = r->body[w == 0 ? RIDER_FRONT_WHEEL : RIDER_REAR_WHEEL];
        c.axis[0] = 1;
        c.axis[1] = c.axis[2] = 0;
        c.ring_radius = w == 0 ? b.front_ring_radius : b.rear_ring_radius;
        c.tyre_radius = w == 0 ? b.front_tyre_radius : b.rear_tyre_radius;
    }
    dMass m;
    // The upper and lower fork bodies get the same mass and inertia.
    make_fork_mass(b, &m);
    dMass m2 = m;
    set_centred_mass(r->body[RIDER_FORK_UPPER], &m);
    set_centred_mass(r->body[RIDER_FORK_LOWER], &m2);
    make_swingarm_mass(b, &m);
    set_centred_mass(r->body[RIDER_SWINGARM], &m);
}

// Attaches the rider body to the frame and sets the anchor and axes in world coordinates. ODE
// converts them using the current body poses, so both bodies must be at rest when this runs;
// that's why rider_reset calls it only after placing them. Stops set in build_joints stay on the
// joint.
void attach_rider_hinge(Rider *r) {
    const BikeInfo &b = r->info;
    dJointID j = r->joint[RIDER_HINGE];
    dJointAttach(j, r->body[RIDER_BODY], r->body[RIDER_FRAME]);
    dJointSetHinge2Anchor(j, 0, b.rider_pos[1], RIDER_ANCHOR_Z);
    const dReal axis1[4] = {0, 1, 1, 0};
    const dReal axis2[4] = {1, 0, 0, 0};
    dJointSetHinge2Axes(j, axis1, axis2);
}

// Each joint is attached before its anchor and axis are set, because ODE stores those relative to
// the attached bodies. The pose at that moment becomes the joint's zero, so the stops below are
// measured from the rest pose.
void build_joints(Rider *r) {
    const BikeInfo &b = r->info;
    dBodyID *body = r->body;
    // Vector from the lower fork up to the steering head. It's both the steering axis and the
    // slide direction of the fork, so the two stay in line.
    float sx = b.steering_head[0] - b.fork_lower_pos[0];
    float sy = b.steering_head[1] - b.fork_lower_pos[1];
    float sz = b.steering_head[2] - b.fork_lower_pos[2];

    // A null group means the joints belong to no joint group and have to be destroyed one by one,
    // as rider_free does.
    dJointID j = dJointCreateHinge(physics_world, nullptr);
    dJointAttach(j, body[RIDER_FORK_LOWER], body[RIDER_FRONT_WHEEL]);
    dJointSetHingeAnchor(j, b.front_wheel_pos[0], b.front_wheel_pos[1], b.front_wheel_pos[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    r->joint[RIDER_FRONT_AXLE] = j;

    j = dJointCreateHinge(physics_world, nullptr);
    dJointAttach(j, body[RIDER_SWINGARM], body[RIDER_REAR_WHEEL]);
    dJointSetHingeAnchor(j, b.rear_wheel_pos[0], b.rear_wheel_pos[1], b.rear_wheel_pos[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    r->joint[RIDER_REAR_AXLE] = j;

    j = dJointCreateHinge(physics_world, nullptr);
    dJointAttach(j, body[RIDER_FORK_UPPER], body[RIDER_FRAME]);
    dJointSetHingeAnchor(j, b.steering_head[0], b.steering_head[1], b.steering_head[2]);
    dJointSetHingeAxis(j, sx, sy, sz);
    dJointSetHingeParam(j, dParamLoStop, -STEERING_LIMIT);
    dJointSetHingeParam(j, dParamHiStop, STEERING_LIMIT);
    r->joint[RIDER_STEERING] = j;

    j = dJointCreateSlider(physics_world, nullptr);
    dJointAttach(j, body[RIDER_FORK_UPPER], body[RIDER_FORK_LOWER]);
    dJointSetSliderAxis(j, sx, sy, sz);
    dJointSetSliderParam(j, dParamBounce, 0);
    // The slider measures the upper fork relative to the lower along the upward axis, so
    // compression is negative. Rest is full extension, and the fork can only shorten, by at most
    // fork_travel.
    dJointSetSliderParam(j, dParamLoStop, -b.fork_travel);
    dJointSetSliderParam(j, dParamHiStop, 0);
    r->joint[RIDER_FORK] = j;

    j = dJointCreateHinge(physics_world, nullptr);
    dJointAttach(j, body[RIDER_SWINGARM], body[RIDER_FRAME]);
    dJointSetHingeAnchor(j, b.swingarm_pivot[0], b.swingarm_pivot[1], b.swingarm_pivot[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    dJointSetHingeParam(j, dParamBounce, 0);
    // One-sided like the fork, but an angle in radians: rest is full extension, and negative
    // angles raise the rear wheel towards the frame.
    dJointSetHingeParam(j, dParamLoStop, -b.swingarm_travel);
    dJointSetHingeParam(j, dParamHiStop, 0);
    r->joint[RIDER_SWINGARM_HINGE] = j;

    j = dJointCreateHinge2(physics_world, nullptr);
    r->joint[RIDER_HINGE] = j;
    attach_rider_hinge(r);
    // Equal stops lock the turn about the first hinge axis, leaving the rider body to swing about
    // the x axis.
    dJointSetHinge2Param(j, dParamLoStop, 0);
    dJointSetHinge2Param(j, dParamHiStop, 0);

    // ODE writes the joint forces through these pointers on each step, so the record must not move
    // or be freed while the joints exist.
    for (int i = 0; i < RIDER_JOINTS; i++)
        dJointSetFeedback(r->joint[i], &r->feedback[i]);
}

// ---- skins and part models ----

bool has_folder(const char *name) {
    return std::strchr(name, '/') != nullptr;
}

// Returns a pointer into name, or name itself when it has no folder.
const char *file_part(const char *name) {
    const char *s = std::strrchr(name, '/');
    return s ? s + 1 : name;
}

// "-blue" of "...crf450-blue-stripes.png"; empty when there is none.
std::string skin_variant(const char *texture) {
    // Only the file part is searched, so a hyphen in a folder name is no variant. Two hyphens are
    // needed: "@bike-blue-a.png" gives "-blue", but "@bike-blue.png" gives nothing.
    const char *f = file_part(texture);
    const char *a = std::strchr(f, '-');
    if (!a)
        return std::string();
    const char *b = std::strchr(a + 1, '-');
    if (!b)
        return std::string();
    return std::string(a, b);
}

// name with its extension (from the last ".", not followed by "/") replaced.
bool replace_extension(const char *name, const char *ext, std::string *out) {
    const char *dot = std::strrchr(name, '.');
    // A dot with a slash after it belongs to a folder, as in "parts.v2/frame"; out is left
    // untouched then.
    if (!dot || std::strchr(dot, '/'))
        return false;
    *out = std::string(name, dot) + ext;
    return true;
}

// The stem of a default skin name with "-": "@crf450.png" gives "crf450-".
std::string skin_prefix(const char *default_name) {
    const char *f = file_part(default_name);
    if (*f == '@')
        f++;
    const char *dot = std::strrchr(f, '.');
    std::string stem = dot ? std::string(f, dot) : std::string(f);
    // The hyphen stops one model's skins from matching another whose name merely starts the same:
    // "x25-" doesn't match "x250-red.png".
    return stem + "-";
}

void warn_text(bool warn, const char *text) {
    if (warn)
        con_print(text);
}

// Picks the model that goes with a skin. If the texture names a variant, tries the variant next to
// the model and then in the texture's folder; otherwise loads the plain model. For "@fork.vk" and
// "@mx/bike-blue-a.png" that means "@fork-blue.vk", then "@mx/fork-blue.vk". Returns NULL for a
// part without a model name.
Model *load_part_model(const char *model, const char *texture, bool warn) {
    if (!model)
        return nullptr;
    char msg[MESSAGE_NAME_MAX * 2];
    if (texture) {
        std::string v = rider_skin_variant_name(model, texture, ".vk");
        if (!v.empty()) {
            if (Model *m = model_load(v.c_str()))
                return m;
            if (has_folder(texture)) {
                const char *slash = std::strrchr(texture, '/');
                std::string folder(texture, slash + 1);
                // The folder taken from the texture already carries a leading "@", so it's dropped
                // from the file name here.
                std::string file = has_folder(v.c_str()) ? file_part(v.c_str())
                                   : v[0] == '@'         ? v.substr(1)
                                                         : v;
                std::string alt = folder + file;
                if (Model *m = model_load(alt.c_str()))
                    return m;
                // The precision limits keep two long names within the message buffer.
                std::snprintf(msg, sizeof msg, "Warning: Can't load %.450s or %.450s", v.c_str(),
                              alt.c_str());
            } else {
                std::snprintf(msg, sizeof msg, "Warning: Can't load %.900s", v.c_str());
            }
            warn_text(warn, msg);
            // A missing variant doesn't fall back to the plain model here. The NULL lets
            // load_graphics switch the whole skin to its default for the main parts, so that
            // texture and shape still match.
            return nullptr;
        }
    }
    if (Model *m = model_load(model))
        return m;
    std::snprintf(msg, sizeof msg, "Warning: Can't load %.900s", model);
    warn_text(warn, msg);
    return nullptr;
}

// Tries the three endings on the name in use and then on the fallback name; the first texture that
// loads wins. Returns 0 when there is none, or when shaders are present but there are fewer
// texture units than the map needs.
uint32_t load_map(const char *u, const char *f, const char *const endings[3], int units) {
    if (gl_has_fragment_shader && gl_has_vertex_shader && gl_texture_units < units)
        return 0;
    const char *names[2] = {u, f};
    for (const char *n : names) {
        if (!n)
            continue;
        for (int i = 0; i < 3; i++) {
            std::string c;
            // Without an extension no ending can be applied, so the next name is tried.
            if (!replace_extension(n, endings[i], &c))
                break;
            if (uint32_t t = tex_load(c.c_str()))
                return t;
        }
    }
    return 0;
}

uint32_t load_normal_map(const char *u, const char *f) {
    static const char *const endings[3] = {"_norm.seq", "_norm.png", "_norm.ppm"};
    return load_map(u, f, endings, 2);
}

uint32_t load_specular_map(const char *u, const char *f) {
    static const char *const endings[3] = {"_spec.seq", "_spec.png", "_spec.ppm"};
    return load_map(u, f, endings, 3);
}

// Finds the maps for the skin in use. def must not be NULL, as a string is built from it; used may
// be, and then def stands in.
void load_maps(const char *used, const char *def, uint32_t *norm, uint32_t *spec) {
    if (!used)
        used = def;
    std::string f = def;
    if (!skin_variant(used).empty()) {
        // The ".foo" is a placeholder, replaced by each map ending in load_map. For
        // "@bike-blue-a.png" and the default "@bike.png", the search runs through
        // "@bike-blue-a_norm" and then "@bike-blue_norm".
        std::string v = rider_skin_variant_name(def, used, ".foo");
        if (!v.empty())
            f = v;
    }
    *norm = load_normal_map(used, f.c_str());
    *spec = load_specular_map(used, f.c_str());
}

// A skin name from outside, or NULL when it is not one of the known skins.
const char *checked_skin(const char *name, const char *default_name) {
    if (!name)
        return nullptr;
    std::string prefix = skin_prefix(default_name);
    return rider_skin_is_known(name, prefix.c_str(), default_name) ? name : nullptr;
}

// Reads three comma-separated fractions after key. out keeps its preset colour when the key is
// absent or fewer than three numbers follow, since nothing is written until all three have been
// read.
void parse_colour(const char *info, const char *key, uint8_t out[3]) {
    const char *p = info ? std::strstr(info, key) : nullptr;
    if (!p)
        return;
    float c[3];
    if (std::sscanf(p + std::strlen(key), "%f,%f,%f", &c[0], &c[1], &c[2]) != 3)
        return;
    for (int i = 0; i < 3; i++) {
        // NaN becomes 0 and the rest is clamped to 0..1, because converting an out-of-range float
        // to uint8_t is undefined. The result is cut, not rounded: 0.5 gives 127.
        float v = c[i] < 0 || !(c[i] == c[i]) ? 0 : c[i] > 1 ? 1 : c[i];
        out[i] = static_cast<uint8_t>(v * 255);
    }
}

// NULL entries stand for the default. load_graphics works on its own copy and overwrites entries
// that fall back, so later steps see the names really in use.
struct SkinNames {
    const char *bike, *wheel, *rider, *head;
};

// Loads everything painted by the bike texture. It may run a second time for the fallback, so it
// assigns every field again, and texture and parts come from the same name.
void load_bike_skin(Rider *r, const char *tex) {
    const BikeInfo &b = r->info;
    r->bike_tex = tex ? tex_load(tex) : 0;
    r->frame_model = load_part_model(b.frame_model_name, tex, true);
    r->side_plates_model = load_part_model(b.side_plates_model_name, tex, true);
    r->fork_upper_model = load_part_model(b.fork_upper_model_name, tex, true);
    r->front_plate_model = load_part_model(b.front_plate_model_name, tex, true);
    r->fork_lower_model = load_part_model(b.fork_lower_model_name, tex, true);
    r->swingarm_model = load_part_model(b.swingarm_model_name, tex, true);
}

void load_wheel_skin(Rider *r, const char *tex) {
    r->wheel_tex = tex ? tex_load(tex) : 0;
    r->front_wheel_model = load_part_model(r->info.front_wheel_model_name, tex, true);
    r->rear_wheel_model = load_part_model(r->info.rear_wheel_model_name, tex, true);
}

// The rider plate and body_fp models load without a message, and a missing one doesn't cause a
// fallback.
void load_rider_skin(Rider *r, const char *tex) {
    r->rider_tex = tex ? tex_load(tex) : 0;
    r->rider_plate_model = load_part_model(r->info.rider_plate_model_name, tex, false);
    r->body_model = load_part_model(r->info.body_model_name, tex, true);
    r->body_fp_model = load_part_model(r->info.body_fp_model_name, tex, false);
}

void load_head_skin(Rider *r, const char *tex) {
    r->head_tex = tex ? tex_load(tex) : 0;
    r->head_model = load_part_model(r->info.head_model_name, tex, true);
}

// Loads the four skins as asked, then repeats with the default name any skin whose texture or main
// model is missing. There is one retry only: if the default fails too, the fields stay 0 or NULL.
void load_graphics(Rider *r, SkinNames s) {
    const BikeInfo &b = r->info;
    load_bike_skin(r, s.bike);
    load_wheel_skin(r, s.wheel);
    load_rider_skin(r, s.rider);
    load_head_skin(r, s.head);
    // Of the bike's parts only the frame decides; a missing plate, fork or swingarm model is left
    // as NULL.
    if (!r->bike_tex || !r->frame_model) {
        s.bike = b.bike_texture_name;
        load_bike_skin(r, s.bike);
    }
    if (!r->wheel_tex || !r->front_wheel_model || !r->rear_wheel_model) {
        s.wheel = b.wheel_texture_name;
        load_wheel_skin(r, s.wheel);
    }
    if (!r->rider_tex || !r->body_model) {
        s.rider = b.rider_texture_name;
        load_rider_skin(r, s.rider);
    }
    if (!r->head_tex || !r->head_model) {
        s.head = b.head_texture_name;
        load_head_skin(r, s.head);
    }
    // Black on white unless the bike texture's info text says otherwise. It's read after the
    // fallback, so the plate matches the texture finally chosen.
    uint8_t background[3] = {255, 255, 255};
    uint8_t foreground[3] = {0, 0, 0};
    const char *info = r->bike_tex ? tex_info_of(r->bike_tex) : nullptr;
    parse_colour(info, "[numberbackground:", background);
    parse_colour(info, "[numberforeground:", foreground);
    r->plate_tex = tex_make_number_plate(r->number, RIDER_PLATE_SIZE, RIDER_PLATE_SIZE, background,
                                         foreground);
    // Uses the names left after the fallbacks, so the maps belong to the textures that were
    // loaded.
    load_maps(s.bike, b.bike_texture_name, &r->bike_tex_norm, &r->bike_tex_spec);
    load_maps(s.wheel, b.wheel_texture_name, &r->wheel_tex_norm, &r->wheel_tex_spec);
    load_maps(s.rider, b.rider_texture_name, &r->rider_tex_norm, &r->rider_tex_spec);
    load_maps(s.head, b.head_texture_name, &r->head_tex_norm, &r->head_tex_spec);
}

} // namespace

std::string rider_skin_variant_name(const char *name, const char *texture, const char *extension) {
    // texture must not be NULL, nor may name when the texture has a variant.
    std::string variant = skin_variant(texture);
    std::string out;
    if (variant.empty() || !replace_extension(name, (variant + extension).c_str(), &out))
        return std::string();
    return out;
}

// Accepts the default outright, even when the data list lacks it. Other names need the "@" mark,
// the prefix and the ending, and must equal a listed data file exactly once the "@" is removed, so
// a free path can't get through.
int rider_skin_is_known(const char *name, const char *prefix, const char *default_name) {
    if (!name || std::strlen(name) > RIDER_TEXTURE_NAME_MAX)
        return 0;
    if (default_name && std::strcmp(name, default_name) == 0)
        return 1;
    if (name[0] != '@')
        return 0;
    const char *path = name + 1;
    const char *f = file_part(path);
    size_t n = std::strlen(f), pn = std::strlen(prefix);
    // The length test comes first because f + n - 4 would otherwise point before the string.
    if (n < 4 || std::strcmp(f + n - 4, ".png") != 0 || std::strncmp(f, prefix, pn) != 0)
        return 0;
    // Map files share the prefix and ".png" with the skins, so they have to be excluded by their
    // nine-character endings.
    if ((n >= 9 && std::strcmp(f + n - 9, "_norm.png") == 0) ||
        (n >= 9 && std::strcmp(f + n - 9, "_spec.png") == 0))
        return 0;
    // The list ends with a NULL entry and may itself be NULL.
    for (const char *const *l = fs_list(); l && *l; l++)
        if (std::strcmp(*l, path) == 0)
            return 1;
    return 0;
}

Rider *rider_create(const char *bike_name, int32_t slot, const char *number,
                    const char *rider_texture, const char *head_texture, const char *bike_texture,
                    const char *wheel_texture) {
    const BikeInfo *info = bikeinfo_find(bike_name);
    if (!info) {
        // The fallback is dereferenced without a test, so it must always yield a bike.
        info = bikeinfo_fallback(bike_name);
        char msg[128];
        std::snprintf(msg, sizeof msg, "bike info for '%.20s' not found using '%.20s' instead",
                      bike_name ? bike_name : "", info->name);
        con_print(msg);
    }
    // Raw memory cleared to zero, later released with std::free: Rider must not gain members that
    // need a constructor or destructor. Fields not set below start as 0 or NULL.
    Rider *r = static_cast<Rider *>(util_xmalloc(sizeof(Rider)));
    std::memset(r, 0, sizeof(Rider));
    // From here on the rider works on its own copy, not on the table entry.
    r->info = *info;
    r->inertia = info->engine_inertia;
    const BikeInfo &b = r->info;

    r->frame_shape = shape_create_instance(b.frame_shape_name);
    r->fork_upper_shape = shape_create_instance(b.fork_upper_shape_name);
    r->fork_lower_shape = shape_create_instance(b.fork_lower_shape_name);
    r->swingarm_shape = shape_create_instance(b.swingarm_shape_name);
    r->rider_shape = shape_create_instance(b.rider_shape_name);
    r->front_wheel_shape = shape_create_instance(b.front_wheel_shape_name);
    r->rear_wheel_shape = shape_create_instance(b.rear_wheel_shape_name);

    // Cut to seven characters, so "12345678" becomes "1234567". It must be set before
    // load_graphics, which draws it on the plate.
    std::snprintf(r->number, sizeof r->number, "%s", number ? number : "");
    // Without a context the texture ids stay 0 and the models NULL, while shapes, bodies and
    // joints are still built.
    if (glext_ready()) {
        SkinNames s{checked_skin(bike_texture, b.bike_texture_name),
                    checked_skin(wheel_texture, b.wheel_texture_name),
                    checked_skin(rider_texture, b.rider_texture_name),
                    checked_skin(head_texture, b.head_texture_name)};
        load_graphics(r, s);
    }

    build_bodies(r);
    build_joints(r);
    // The arrays must be initialised before rider_reset, which empties them.
    util_grow_init(&r->gate_ticks, sizeof(int32_t));
    util_grow_init(&r->learn_path[0], sizeof(LinePoint));
    util_grow_init(&r->learn_path[1], sizeof(LinePoint));
    util_grow_init(&r->line_points, sizeof(LinePoint));
    rider_set_defaults(r);
    // Summed from the bodies themselves, so it includes whatever the mass builders produced.
    r->total_mass = 0;
    for (int i = 0; i < RIDER_BODIES; i++) {
        dMass m;
        dBodyGetMass(r->body[i], &m);
        r->total_mass += static_cast<float>(m.mass);
    }
    // Has to follow build_joints, since the reset attaches the rider hinge again.
    rider_reset(r);
    // Set only at creation; rider_reset leaves it alone.
    for (int k = 0; k < 3; k++)
        r->last_finite_pos[k] = b.frame_pos[k];
    r->slot = slot;
    return r;
}

// Clears what a race changes and keeps what the setup chose, as well as slot and personality. The
// bodies are placed first, because the hinge and last_pos below are taken from them.
void rider_reset(Rider *r) {
    place_at_rest(r);
    r->throttle = r->clutch = r->brake_f = r->brake_r = r->steering = 0;
    r->dab = r->dab_blend = r->back_up = r->lean = 0;
    r->gear = r->last_shift = 0;
    r->windup = r->engine_speed = 0;
    r->gates_passed = 0;
    // Only the counts are cleared; the arrays keep their memory for the next run.
    r->gate_ticks.count = 0;
    r->learn_path[0].count = r->learn_path[1].count = 0;
    r->line_points.count = 0;
    r->learn_crashed = 0;
    r->robot_section = r->line_point_index = r->last_progress_tick = 0;
    r->robot_state = 0;
    r->start_reaction = r->smoothed_throttle = 0;
    // Far in the past, since 0 would be a valid tick.
    r->traction_limit_tick = RIDER_NO_TRACTION_TICK;
    std::memset(r->line_ids_used, 0, sizeof r->line_ids_used);
    r->crash_countdown = 0;
    r->incident = 0;
    r->finished = 0;
    r->bump_timer = 0;
    std::memset(r->velocity_ring, 0, sizeof r->velocity_ring);
    r->pair_tag = -1;
    r->landing_damping = 1;

    dBodyID frame = r->body[RIDER_FRAME];
    dVector3 p;
    const float *rp = r->info.rider_pos;
    const float *fp = r->info.frame_pos;
    // Places the rider body by its rest offset from the frame. With the frame just put at rest
    // this gives rider_pos again, and it keeps the two bodies consistent before the hinge takes
    // its reference from them.
    dBodyGetRelPointPos(frame, rp[0] - fp[0], rp[1] - fp[1], rp[2] - fp[2], p);
    dBodySetPosition(r->body[RIDER_BODY], p[0], p[1], p[2]);
    dBodySetRotation(r->body[RIDER_BODY], dBodyGetRotation(frame));
    attach_rider_hinge(r);

    // Starts the position history at the present place, so the move back to rest isn't seen as
    // motion.
    for (int i = 0; i < RIDER_BODIES; i++) {
        const dReal *q = dBodyGetPosition(r->body[i]);
        for (int k = 0; k < 3; k++)
            r->last_pos[i][k] = static_cast<float>(q[k]);
    }
    // Drops joint forces left from the last step before the reset.
    std::memset(r->feedback, 0, sizeof r->feedback);
}

// The same offset for all bodies keeps the joints satisfied. Orientations, velocities and last_pos
// are unchanged.
void rider_translate(Rider *r, float dx, float dy, float dz) {
    for (int i = 0; i < RIDER_BODIES; i++) {
        const dReal *p = dBodyGetPosition(r->body[i]);
        dBodySetPosition(r->body[i], p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

// The orientation is replaced, not combined with the old one, so joints stay aligned only if the
// bodies start from identity. A turn of 90 degrees about y takes a body at (0, 2, -10) to (-10, 2,
// 0).
void rider_rotate(Rider *r, float ax, float ay, float az, float angle) {
    dMatrix3 R;
    dRFromAxisAndAngle(R, ax, ay, az, angle);
    for (int i = 0; i < RIDER_BODIES; i++) {
        const dReal *p = dBodyGetPosition(r->body[i]);
        // p points at ODE's live position, so the values are copied before the body is moved.
        dReal x = p[0], y = p[1], z = p[2];
        dBodySetRotation(r->body[i], R);
        dBodySetPosition(r->body[i], R[0] * x + R[1] * y + R[2] * z, R[4] * x + R[5] * y + R[6] * z,
                         R[8] * x + R[9] * y + R[10] * z);
    }
}

// All seven are disabled together, because in ODE an enabled body wakes the others joined to it.
void rider_disable(Rider *r) {
    for (int i = 0; i < RIDER_BODIES; i++)
        dBodyDisable(r->body[i]);
}

void rider_enable(Rider *r) {
    for (int i = 0; i < RIDER_BODIES; i++)
        dBodyEnable(r->body[i]);
}

void rider_set_mass_distribution(Rider *r, float x) {
    // The negated test also sends NaN to 0.
    if (!(x >= 0))
        x = 0;
    if (x > 1)
        x = 1;
    // total_mass isn't recomputed, as the split only shifts mass between two bodies.
    set_rider_split(r, x);
}

// Accepts NULL. Joints go before the bodies they connect and before the record that holds their
// feedback. Of the textures only the number plate, made for this rider alone, is deleted; the skin
// textures and models are left loaded.
void rider_free(Rider *r) {
    if (!r)
        return;
    for (int i = 0; i < RIDER_JOINTS; i++)
        dJointDestroy(r->joint[i]);
    for (int i = 0; i < RIDER_BODIES; i++)
        dBodyDestroy(r->body[i]);
    util_grow_free(&r->gate_ticks);
    util_grow_free(&r->learn_path[0]);
    util_grow_free(&r->learn_path[1]);
    util_grow_free(&r->line_points);
    tex_delete(r->plate_tex, RIDER_PLATE_BYTES);
    Shape *shapes[] = {r->frame_shape, r->fork_upper_shape,  r->fork_lower_shape, r->swingarm_shape,
                       r->rider_shape, r->front_wheel_shape, r->rear_wheel_shape};
    for (Shape *s : shapes)
        std::free(s);
    std::free(r);
}

// Body i starts at out[7 * i], with ODE's quaternion order w, x, y, z. Seven bodies fill 49
// floats, then throttle is at 49 and rpm at 50, so out needs room for 51.
void rider_get_pose(const Rider *r, float *out) {
    for (int i = 0; i < RIDER_BODIES; i++) {
        const dReal *p = dBodyGetPosition(r->body[i]);
        const dReal *q = dBodyGetQuaternion(r->body[i]);
        for (int k = 0; k < 3; k++)
            *out++ = static_cast<float>(p[k]);
        for (int k = 0; k < 4; k++)
            *out++ = static_cast<float>(q[k]);
    }
    *out++ = r->throttle;
    *out = r->engine_speed * RPHYS_RPM_PER_RADS;
}
