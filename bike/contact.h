// Contacts of bikes with the track: the pure geometric tests (tyre torus and
// sphere against one terrain triangle, single precision, no state) and the
// terrain contacts that turn them into contact joints of the physics world,
// with tile friction and rolling resistance; the sphere-set hull contacts
// against spheres, hulls and tyres. Depends on ODE, the terrain and shapes.
#pragma once

#include <ode/ode.h>

struct Terrain;
struct Shape;

// Soft-contact spring and damper of a hull sphere on the terrain.
constexpr float CONTACT_HULL_SPRING = 2500.0f;
constexpr float CONTACT_HULL_DAMPING = 250.0f;

// Surface mode of a tyre or hull contact: the first two friction
// approximations, soft ERP and soft CFM.
constexpr int CONTACT_MODE_SOFT_APPROX =
    dContactApprox1_1 | dContactApprox1_2 | dContactSoftERP | dContactSoftCFM;

// Tyre contact state of one wheel; point, point_velocity and normal keep the
// last contact after a miss, only depth is reset to 0.
struct WheelContact {
    dBodyID body;
    float axis[3];           // axle direction in the wheel body's frame
    float ring_radius;       // circle through the tyre cross-section centres, ft
    float tyre_radius;       // tyre cross-section radius, ft
    float point[3];          // world position of the deepest contact
    float point_velocity[3]; // wheel body velocity at point, ft/s
    float normal[3];         // unit terrain normal, up
    float depth;             // penetration ft, > 0 while touching
    dJointFeedback feedback; // force of the wheel's contact joint after the step
};

// ---- geometry (vectors are float[3], triangles nine floats P0 P1 P2) ----

// The point of the circle (c, a, R) nearest to p into out.
void contact_ring_point(float *out, const float *c, const float *a, float R, const float *p);
// |(p - q) . n| / |n|.
float contact_plane_distance(const float *q, const float *n, const float *p);
// Line p + t d against the plane (q, n): 1 and the meeting point, or 0 and p
// itself when the line is parallel to the plane.
int contact_line_plane(float *out, const float *p, const float *d, const float *q, const float *n);
// The ring point nearest to out's incoming value, moved by -x u.
void contact_ring_offset_point(float *out, const float *u, const float *c, const float *a, float R,
                               float x);
// Distance from the tyre's ring to the triangle's edges and corners, with
// the contact point and an unnormalised normal.
float contact_ring_triangle_distance(float *point, float *normal, const float *c, const float *a,
                                     float R, float r, const float *tri, const float *n);
// Tyre depth against one triangle (> 0 touching), exact form for physics.
float contact_torus_triangle(float *point, float *normal, const float *c, const float *a, float R,
                             float r, const float *tri);
// The same without the edge-and-corner search (0 there), for the roost.
float contact_torus_triangle_fast(float *point, float *normal, const float *c, const float *a,
                                  float R, float r, const float *tri);
// Sphere depth against one triangle (> 0 touching).
float contact_sphere_triangle(float *point, float *normal, const float *c, float r,
                              const float *tri);

// A triangle with its edges e_i, normal n and outward edge normals m_i
// worked out once, for testing several bodies against it.
struct ContactTriangle {
    float p[3][3];
    float e[3][3];
    float n[3];
    float m[3][3];
};
void contact_triangle_prepare(ContactTriangle *out, const float *tri);
// contact_sphere_triangle against a prepared triangle (the same result).
float contact_sphere_triangle_prepared(float *point, float *normal, const float *c, float r,
                                       const ContactTriangle *tri);
// The exact tyre depth as the terrain probes need it: the same depth, point
// and normal as contact_torus_triangle whenever that depth is positive, else
// 0. Before the edge-and-corner search, a triangle lying wholly beside the
// wheel's slab or outside its bounds is rejected, and so is each edge that
// does (none of them can come within the tyre radius of the ring).
float contact_torus_triangle_probe(float *point, float *normal, const float *c, const float *a,
                                   float R, float r, const float *tri);
// Margin (ft) that the terrain's cheap rejections keep beyond the exact
// bounds so that rounding in the exact tests can never make a rejected
// triangle touch: a small share of the coordinates' size.
float contact_reject_margin(const float *c, float reach);

// ---- terrain probes and contacts ----

// Soft ERP and CFM of a spring k and damper c over one physics tick, in
// single precision.
void contact_soft_params(float k, float c, float *erp, float *cfm);
// A contact record with surface mode, friction mu (mu2 with dContactMu2),
// the soft ERP and CFM of spring k and damper c, the contact position,
// normal and depth, and fdir1 when fdir is given (else zeros).
void contact_fill(dContact *out, int mode, float mu, float mu2, float k, float c, const float *pos,
                  const float *normal, float depth, const float *fdir);
// Deepest tyre contact over the terrain triangles near the wheel (exact
// test); 1 with point, normal (unit, up) and depth, else 0 and outputs kept.
int contact_probe_wheel_deepest(const Terrain *terrain, const WheelContact *wheel, float *point,
                                float *normal, float *depth);
// First tyre contact, nearest cells first, cheaper test (roost emission).
int contact_probe_wheel(const Terrain *terrain, const WheelContact *wheel, float *point,
                        float *normal, float *depth);
// Deepest sphere contact.
int contact_probe_sphere(const Terrain *terrain, const float *centre, float radius, float *point,
                         float *normal, float *depth);
// The tyre's deepest contact as contact parameters (no joint), with the
// WheelContact updated; 0 and depth 0 when the tyre does not touch.
int contact_tyre_surface(const Terrain *terrain, WheelContact *wheel, float grip, dContact *out);
// depth / tyre radius, capped at 1.
float contact_tyre_depth_ratio(const WheelContact *wheel);
// Tyre contact with joint, WheelContact update and rolling resistance; 1
// when touching.
int contact_wheel_terrain(const Terrain *terrain, WheelContact *wheel, float grip);
// Places the instance's spheres in the world (rotation nine floats by rows)
// and makes one contact joint per touching sphere; 1 when any touches.
int contact_hull_terrain(Shape *instance, dBodyID body, const float *position,
                         const float *rotation, const Terrain *terrain);
// One sphere contact with an optional second friction direction (direction
// NULL: none); body NULL makes the test only. 1 when touching.
int contact_add_sphere_joint(const Terrain *terrain, const float *centre, float radius, float mu,
                             float mu2, const float *direction, dBodyID body);
int contact_add_sphere_joint_simple(const Terrain *terrain, const float *centre, float radius,
                                    float mu, dBodyID body);
// Friction coefficient of a tile curve at squared sliding speed v2 (values
// and keys TERRAIN_TILE_POINTS each, keys ascending, a 0 key ends them).
float contact_tile_friction(const float *value, const float *key, float v2);
// Rolling-resistance pair of a tile curve at ground speed q into a and b.
void contact_tile_roll(const float (*value)[2], const float *key, float q, float *a, float *b);

// ---- hull contacts (sphere sets against spheres, hulls and tyres) ----

struct ShapeSphere;

// What a touching sphere pair does.
enum ContactMode : int {
    CONTACT_TEST = -1, // nothing applied
    CONTACT_JOINT = 0, // one soft contact joint
    CONTACT_FORCE = 1, // explicit spring-damper forces, enabled bodies only
};
// Largest force of one CONTACT_FORCE sphere pair each way, lbf.
constexpr float CONTACT_FORCE_MAX = 1000.0f;
// Tyre sphere of a hull-against-tyre contact.
constexpr float CONTACT_TYRE_FRICTION = 1.0f;
constexpr float CONTACT_TYRE_SPRING = 25000.0f;
constexpr float CONTACT_TYRE_DAMPING = 2500.0f;

// Sphere a (world centre) on body a against sphere b on body b (either body
// NULL for the static world): 1 when they overlap (touching exactly is no
// contact). out, when given, gets point, point velocity of body a, normal
// (from a to b; straight up for coincident centres), depth and a cleared
// feedback. The mode's joint or forces are made only when a body exists.
int contact_sphere_sphere(const ShapeSphere *a, dBodyID body_a, const ShapeSphere *b,
                          dBodyID body_b, ContactMode mode, WheelContact *out);
// Two hull instances at their poses (positions world ft, rotations nine
// floats by rows): places both instances' spheres and tests every pair; 1
// when any touched.
int contact_hull_hull(Shape *a, dBodyID body_a, const float *position_a, const float *rotation_a,
                      Shape *b, dBodyID body_b, const float *position_b, const float *rotation_b,
                      ContactMode mode);
// A hull against a tyre, the tyre as a sphere on its ring nearest each hull
// sphere; the deepest contact fills the WheelContact when the tyre touched
// no terrain this tick. 1 when any sphere touched.
int contact_hull_wheel(Shape *shape, dBodyID body, const float *position, const float *rotation,
                       WheelContact *wheel, ContactMode mode);
// Places an instance's spheres in the world from its source shape; returns
// the world spheres (the instance's own, or for a shape without source a
// scratch copy valid until the next call).
const ShapeSphere *contact_place_hull(Shape *shape, const float *position, const float *rotation);
