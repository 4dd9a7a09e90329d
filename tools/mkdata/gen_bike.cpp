// Sample bike and rider data: the seven sphere-set hulls of the bike table,
// the part models of every model stem, the wheels and the rider models (the
// body skinned with the rider skeleton's nine bones) as simple closed VK
// meshes, and the default skin images. Everything is written at the top of
// the data folder, where the bike table's "@" names find it.
#include "tools/mkdata/mkdata.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr int BONES = 9;
constexpr int SKIN_SIZE = 64;

std::string num(double v) {
    char b[40];
    std::snprintf(b, sizeof b, "%.5g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return b;
}

// ---- shapes ----

struct Sphere {
    double x, y, z, r;
};

std::string shape_text(const std::vector<Sphere> &s, double friction, double spring,
                       double damping) {
    std::string out = std::to_string(s.size()) + "\n";
    for (const Sphere &p : s)
        out += num(p.x) + " " + num(p.y) + " " + num(p.z) + " " + num(p.r) + " " + num(friction) +
               " " + num(spring) + " " + num(damping) + "\n";
    return out;
}

std::vector<Sphere> wheel_spheres(double ring, double tyre) {
    std::vector<Sphere> s;
    for (int k = 0; k < 8; k++)
        s.push_back({0, ring * std::cos(k * PI / 4), ring * std::sin(k * PI / 4), tyre});
    return s;
}

bool write_shapes(const std::string &out) {
    bool ok = true;
    // Body frames: frame at (0, 1.98, 3.6), fork upper at the steering head
    // (0, 2.9, 2.16), fork lower at (0, 1.77, 1.59), swingarm at (0, 1.34, 4.99),
    // rider at (0, 4.5, 4.12).
    ok &= mkdata_write_text(out + "generic_frame.shp", shape_text({{0, 0.1, -0.6, 0.45},
                                                                   {0, 0.2, 0.4, 0.45},
                                                                   {0, -0.35, -0.1, 0.4},
                                                                   {0, 0.55, -1.1, 0.35},
                                                                   {0, 0.5, 1.2, 0.35}},
                                                                  0.6, 2500, 250));
    ok &= mkdata_write_text(
        out + "generic_fork_upper.shp",
        shape_text({{0, 0.2, 0, 0.3}, {-0.7, 0.3, 0.2, 0.2}, {0.7, 0.3, 0.2, 0.2}}, 0.6, 2500,
                   250));
    ok &= mkdata_write_text(
        out + "generic_fork_lower.shp",
        shape_text({{-0.42, 0, 0, 0.18}, {0.42, 0, 0, 0.18}, {0, -0.35, -0.25, 0.2}}, 0.6, 2500,
                   250));
    ok &= mkdata_write_text(
        out + "generic_swingarm.shp",
        shape_text({{0, 0.1, -0.6, 0.25}, {-0.42, -0.1, 0.6, 0.18}, {0.42, -0.1, 0.6, 0.18}}, 0.6,
                   2500, 250));
    ok &= mkdata_write_text(
        out + "generic_rider.shp",
        shape_text({{0, -0.4, 0.4, 0.5}, {0, 0.3, -0.3, 0.5}, {0, 0.81, -0.94, 0.45}}, 0.8, 2500,
                   250));
    ok &= mkdata_write_text(out + "front_wheel.shp",
                            shape_text(wheel_spheres(0.8333333, 0.3333333), 1, 25000, 2500));
    ok &= mkdata_write_text(out + "rear_wheel.shp",
                            shape_text(wheel_spheres(0.75, 0.3333333), 1, 25000, 2500));
    return ok;
}

// ---- models ----

struct Vertex {
    double p[3], n[3], uv[2];
    int bone; // -1 rigid
};

struct P3 {
    double x, y, z;
};
P3 operator+(P3 a, P3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
P3 operator-(P3 a, P3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
P3 operator*(P3 a, double k) {
    return {a.x * k, a.y * k, a.z * k};
}
P3 cross(P3 a, P3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
P3 unit(P3 a) {
    double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? a * (1.0 / l) : a;
}

struct Mesh {
    std::vector<Vertex> v;
    std::vector<int> t;
    int bone = -1; // bone of the vertices added next

    void vertex(P3 p, P3 n, double u, double w) {
        Vertex x;
        x.p[0] = p.x;
        x.p[1] = p.y;
        x.p[2] = p.z;
        x.n[0] = n.x;
        x.n[1] = n.y;
        x.n[2] = n.z;
        x.uv[0] = u;
        x.uv[1] = w;
        x.bone = bone;
        v.push_back(x);
    }
    // A flat four-sided face a, b, c, d (counter-clockwise seen from outside).
    void quad(P3 a, P3 b, P3 c, P3 d) {
        P3 n = unit(cross(b - a, d - a));
        int base = int(v.size());
        vertex(a, n, 0, 1);
        vertex(b, n, 1, 1);
        vertex(c, n, 1, 0);
        vertex(d, n, 0, 0);
        for (int i : {0, 1, 2, 0, 2, 3})
            t.push_back(base + i);
    }
    // A closed six-sided solid of corners c[0..7]: bit 0 of the index is +x,
    // bit 1 +y, bit 2 +z (of its own frame, any shape).
    void hexa(const P3 c[8]) {
        quad(c[0], c[4], c[6], c[2]); // -x
        quad(c[1], c[3], c[7], c[5]); // +x
        quad(c[0], c[1], c[5], c[4]); // -y
        quad(c[2], c[6], c[7], c[3]); // +y
        quad(c[0], c[2], c[3], c[1]); // -z
        quad(c[4], c[5], c[7], c[6]); // +z
    }
    void box(double cx, double cy, double cz, double hx, double hy, double hz) {
        P3 c[8];
        for (int i = 0; i < 8; i++)
            c[i] = {cx + (i & 1 ? hx : -hx), cy + (i & 2 ? hy : -hy), cz + (i & 4 ? hz : -hz)};
        hexa(c);
    }
    // A tapered block from a to b (a cross-section of half width wa, wb
    // across x and half height ha, hb at right angles to x and a-b).
    void block(P3 a, P3 b, double wa, double ha, double wb, double hb) {
        P3 along = unit(b - a), side = {1, 0, 0};
        P3 up = unit(cross(along, side));
        if (std::fabs(along.x) > 0.9) {
            side = {0, 1, 0};
            up = unit(cross(side, along));
        }
        side = unit(cross(up, along));
        P3 c[8];
        for (int i = 0; i < 8; i++) {
            P3 o = i & 4 ? b : a;
            double w = i & 4 ? wb : wa, h = i & 4 ? hb : ha;
            c[i] = o + side * (i & 1 ? w : -w) + up * (i & 2 ? h : -h);
        }
        // Keep the faces turned outwards whatever the direction of a-b.
        if (cross(side, up).x * along.x + cross(side, up).y * along.y +
                cross(side, up).z * along.z <
            0)
            for (int i = 0; i < 8; i += 2)
                std::swap(c[i], c[i + 1]);
        hexa(c);
    }
    // A closed cylinder of radius r from a to b.
    void tube(P3 a, P3 b, double r, int seg = 10) {
        P3 along = unit(b - a);
        P3 ref = std::fabs(along.y) < 0.9 ? P3{0, 1, 0} : P3{1, 0, 0};
        P3 e1 = unit(cross(ref, along)), e2 = cross(along, e1);
        int base = int(v.size());
        for (int i = 0; i <= seg; i++) {
            double ang = 2 * PI * i / seg;
            P3 n = e1 * std::cos(ang) + e2 * std::sin(ang);
            vertex(a + n * r, n, double(i) / seg, 0);
            vertex(b + n * r, n, double(i) / seg, 1);
        }
        for (int i = 0; i < seg; i++) {
            int q = base + 2 * i;
            for (int k : {q, q + 2, q + 1, q + 1, q + 2, q + 3})
                t.push_back(k);
        }
        for (int end = 0; end < 2; end++) {
            P3 o = end ? b : a, n = end ? along : along * -1.0;
            int centre = int(v.size());
            vertex(o, n, 0.5, 0.5);
            for (int i = 0; i <= seg; i++) {
                double ang = 2 * PI * i / seg;
                vertex(o + (e1 * std::cos(ang) + e2 * std::sin(ang)) * r, n, 0.5, 0.5);
            }
            for (int i = 0; i < seg; i++) {
                t.push_back(centre);
                t.push_back(end ? centre + 1 + i : centre + 2 + i);
                t.push_back(end ? centre + 2 + i : centre + 1 + i);
            }
        }
    }
    // A sphere squashed by (sx, sy, sz).
    void ball(P3 c, double sx, double sy, double sz, int stacks = 8, int slices = 12) {
        int base = int(v.size());
        for (int i = 0; i <= stacks; i++) {
            double th = PI * i / stacks;
            for (int j = 0; j <= slices; j++) {
                double ph = 2 * PI * j / slices;
                P3 n = {std::sin(th) * std::cos(ph), std::cos(th), -std::sin(th) * std::sin(ph)};
                vertex({c.x + sx * n.x, c.y + sy * n.y, c.z + sz * n.z},
                       unit({n.x / sx, n.y / sy, n.z / sz}), double(j) / slices,
                       double(i) / stacks);
            }
        }
        for (int i = 0; i < stacks; i++)
            for (int j = 0; j < slices; j++) {
                int a = base + i * (slices + 1) + j, b = a + slices + 1;
                for (int k : {a, b, a + 1, a + 1, b, b + 1})
                    t.push_back(k);
            }
    }
    // A closed torus about the x axis.
    void torus(double R, double r, int seg, int tubes) {
        int base = int(v.size());
        for (int i = 0; i < seg; i++) {
            double a = 2 * PI * i / seg;
            for (int j = 0; j < tubes; j++) {
                double b = 2 * PI * j / tubes;
                double rr = R + r * std::cos(b);
                vertex({r * std::sin(b), rr * std::cos(a), rr * std::sin(a)},
                       {std::sin(b), std::cos(b) * std::cos(a), std::cos(b) * std::sin(a)},
                       double(i) / seg, double(j) / tubes);
            }
        }
        for (int i = 0; i < seg; i++)
            for (int j = 0; j < tubes; j++) {
                int a = base + i * tubes + j, b = base + ((i + 1) % seg) * tubes + j;
                int c = base + ((i + 1) % seg) * tubes + (j + 1) % tubes,
                    d = base + i * tubes + (j + 1) % tubes;
                for (int k : {a, b, c, a, c, d})
                    t.push_back(k);
            }
    }
    std::string part(double shininess, bool skinned) const {
        std::string out = num(shininess) + " 1 0.5 0.5 0.5 " + std::to_string(v.size()) + " " +
                          std::to_string(t.size() / 3) + "\n";
        for (const Vertex &x : v) {
            for (double c : x.p)
                out += num(c) + " ";
            for (double c : x.n)
                out += num(c) + " ";
            out += num(x.uv[0]) + " " + num(x.uv[1]);
            if (skinned)
                for (int b = 0; b < BONES; b++)
                    out += b == x.bone ? " 1" : " 0";
            out += "\n";
        }
        for (size_t i = 0; i < t.size(); i += 3)
            out += std::to_string(t[i]) + " " + std::to_string(t[i + 1]) + " " +
                   std::to_string(t[i + 2]) + "\n";
        return out;
    }
};

std::string rigid(const Mesh &m, double shininess = 16) {
    return "VK1\n" + m.part(shininess, false);
}

std::string skinned(const Mesh &m, double shininess) {
    return "VK2\n" + std::to_string(BONES) + " rider_skeleton\n" + m.part(shininess, true);
}

// A number plate: a thin board whose front face (normal along front) shows
// the whole plate texture upright.
void plate(Mesh &m, P3 centre, P3 right, P3 up, double hw, double hh) {
    P3 front = unit(cross(right, up));
    P3 r = unit(right) * hw, u = unit(up) * hh, back = front * -0.02;
    m.quad(centre - r - u, centre + r - u, centre + r + u, centre - r + u);
    m.quad(centre + r - u + back, centre - r - u + back, centre - r + u + back,
           centre + r + u + back);
}

// The bike's rigid parts, each in its own body's frame. Body origins in the
// bike's frame: frame (0, 1.98, 3.6), fork upper at the steering head
// (0, 2.9, 2.16), fork lower (0, 1.77, 1.59), swingarm (0, 1.34, 4.99);
// wheels at (0, 1.09, 1.11) and (0, 1.04, 6.0); the bike faces -z.
bool write_stem(const std::string &out, const std::string &stem, double tint) {
    bool ok = true;
    Mesh frame; // frame body frame: steering head (0, 0.92, -1.44), pivot (0, -0.4, 0.57)
    for (double x : {-0.22, 0.22}) {
        frame.block({x, 0.85, -1.35}, {x, 0.3, 0.35}, 0.06, 0.14, 0.06, 0.14); // main spars
        frame.block({x, 0.3, 0.35}, {x, -0.45, 0.55}, 0.07, 0.12, 0.07, 0.12); // down to the pivot
        frame.block({x, 0.55, 0.2}, {x, 0.95, 2.0}, 0.04, 0.04, 0.03, 0.03);   // subframe
    }
    frame.block({0, 0.8, -1.4}, {0, -0.7, -0.9}, 0.08, 0.08, 0.07, 0.07);  // down tube
    frame.block({0, -0.2, -0.75}, {0, -0.35, 0.2}, 0.3, 0.4, 0.3, 0.35);   // engine
    frame.block({0, 0.35, -0.45}, {0, 0.55, -0.15}, 0.2, 0.12, 0.18, 0.1); // cylinder head
    frame.block({0, 0.9, -1.3}, {0, 1.0, -0.1}, 0.3 + 0.02 * tint, 0.2, 0.38, 0.22); // tank
    frame.block({0, 1.12, -0.45}, {0, 1.3, 2.1}, 0.2, 0.07, 0.16, 0.06);             // seat
    for (double s : {-1.0, 1.0}) {
        // Radiator shrouds beside the tank and side panels under the seat.
        frame.block({0.36 * s, 0.75, -1.35}, {0.42 * s, 0.45, -0.35}, 0.04, 0.3, 0.03, 0.25);
        frame.block({0.34 * s, 0.85, 0.45}, {0.34 * s, 0.95, 1.55}, 0.03, 0.2, 0.03, 0.14);
    }
    frame.block({0, 1.12, 1.6}, {0, 1.42, 3.3}, 0.2, 0.03, 0.17, 0.025); // rear fender
    for (double s : {-1.0, 1.0}) // number boards behind the side plates
        frame.box(0.37 * s, 0.78, 1.05, 0.015, 0.29, 0.44);
    frame.tube({0.3, 0.55, -0.3}, {0.42, 0.95, 1.9}, 0.09); // silencer
    frame.tube({0.42, 0.95, 1.9}, {0.43, 0.98, 2.2}, 0.06);
    frame.box(0, -0.75, -0.2, 0.25, 0.04, 0.55); // skid plate
    for (double s : {-1.0, 1.0})
        frame.block({0.45 * s, -0.557, 0.5}, {0.72 * s, -0.557, 0.6}, 0.05, 0.03, 0.05, 0.03);
    ok &= mkdata_write_text(out + stem + "_frame.vk", rigid(frame));

    Mesh upper; // fork upper frame; the fork runs down along (0, -0.865, -0.502)
    const P3 fork = {0, -0.865, -0.502};
    for (double x : {-0.42, 0.42}) {
        P3 top = P3{x, 0.2, 0.12}, bottom = P3{x, 0, 0} + fork * 1.0;
        upper.tube(top, bottom, 0.11);
    }
    upper.block({-0.55, 0.12, 0.07}, {0.55, 0.12, 0.07}, 0.07, 0.12, 0.07, 0.12);   // top clamp
    upper.block({-0.55, -0.35, -0.2}, {0.55, -0.35, -0.2}, 0.07, 0.12, 0.07, 0.12); // bottom clamp
    for (double x : {-0.25, 0.25})
        upper.tube({x, 0.22, 0.1}, {x * 1.2, 1.12, 0.72}, 0.05);   // bar risers
    upper.tube({-1.12, 1.145, 0.753}, {1.12, 1.145, 0.753}, 0.05); // handlebar
    for (double x : {-1.0, 1.0})
        upper.tube({0.85 * x, 1.145, 0.753}, {1.18 * x, 1.145, 0.753}, 0.075); // grips
    // The number board behind the front plate.
    upper.block({0, 0.15, -0.33}, {0, 0.15, -0.36}, 0.42, 0.36, 0.42, 0.36);
    // Front fender above the tyre, mounted on the bottom clamp.
    P3 wheel = fork * 2.09;
    upper.block(wheel + P3{0, 1.35, 0.35}, wheel + P3{0, 1.32, -0.7}, 0.24, 0.03, 0.2, 0.03);
    upper.block(wheel + P3{0, 1.32, -0.7}, wheel + P3{0, 1.05, -1.25}, 0.2, 0.03, 0.17, 0.03);
    ok &= mkdata_write_text(out + stem + "_fork_upper.vk", rigid(upper));

    Mesh lower; // fork lower frame: the axle at (0, -0.68, -0.48)
    for (double x : {-0.42, 0.42}) {
        lower.tube({x, -0.7, -0.49}, {x, 0.45, 0.2}, 0.13);
        lower.box(x, -0.7, -0.49, 0.08, 0.1, 0.12);
    }
    ok &= mkdata_write_text(out + stem + "_fork_lower.vk", rigid(lower));

    Mesh arm; // swingarm frame: pivot (0, 0.24, -0.82), axle (0, -0.3, 1.01)
    for (double x : {-0.4, 0.4})
        arm.block({x, 0.24, -0.78}, {x, -0.3, 1.05}, 0.06, 0.14, 0.05, 0.09);
    arm.block({-0.4, 0.2, -0.55}, {0.4, 0.2, -0.55}, 0.08, 0.08, 0.08, 0.08);
    arm.tube({-0.5, 0.24, -0.82}, {0.5, 0.24, -0.82}, 0.08);           // pivot bolt
    arm.block({0, 0.35, -0.5}, {0, 1.05, -0.9}, 0.1, 0.1, 0.12, 0.12); // shock
    ok &= mkdata_write_text(out + stem + "_swingarm.vk", rigid(arm));

    Mesh sides; // frame body frame: the plates on the side panels
    for (double s : {-1.0, 1.0})
        plate(sides, {0.39 * s, 0.78, 1.05}, {0, 0.05, -s}, {0, 1, 0}, 0.42, 0.27);
    ok &= mkdata_write_text(out + stem + "_side_plates.vk", rigid(sides, 4));
    Mesh front; // fork upper frame: the plate in front of the top clamp
    plate(front, {0, 0.15, -0.38}, {-1, 0, 0}, {0, 0.87, 0.5}, 0.4, 0.34);
    ok &= mkdata_write_text(out + stem + "_front_plate.vk", rigid(front, 4));
    return ok;
}

// A limb segment along x (arms) or y (legs) in the skeleton's bind pose.
void limb(Mesh &m, int bone, P3 from, P3 to, double r0, double r1) {
    m.bone = bone;
    m.block(from, to, r0, r0, r1, r1);
}

bool write_rider_models(const std::string &out) {
    bool ok = true;
    for (int rear = 0; rear < 2; rear++) {
        Mesh w;
        w.torus(rear ? 0.75 : 0.8333333, 0.3333333, 24, 8);
        Mesh rim;
        rim.torus(rear ? 0.52 : 0.6, 0.04, 24, 4);
        rim.tube({-0.25, 0, 0}, {0.25, 0, 0}, 0.14);
        for (int k = 0; k < 12; k++) {
            double a = 2 * PI * k / 12, r = rear ? 0.52 : 0.6;
            double x = (k % 2 ? 0.2 : -0.2);
            rim.tube({x, 0.12 * std::cos(a), 0.12 * std::sin(a)},
                     {0, r * std::cos(a + 0.3), r * std::sin(a + 0.3)}, 0.015, 4);
        }
        ok &= mkdata_write_text(out + (rear ? "rear_wheel.vk" : "front_wheel.vk"),
                                "VK1\n" + w.part(8, false) + rim.part(40, false));
    }
    // The skinned rider in the skeleton's bind pose (rider body frame):
    // shoulders (+-0.556, 0.875), elbows (+-1.456, 0.875), hands at +-2.606;
    // hips (+-0.269, -0.88), knees (+-0.269, -2.208), feet at y -3.909;
    // pelvis (0, -0.88) with the spine up to 0.875. Bones: 0/1 forearms,
    // 2/3 upper arms, 4/5 shins, 6/7 thighs, 8 pelvis. The model's -z faces
    // forwards (the shins' z axis points backwards).
    Mesh body;
    body.bone = 8;
    body.block({0, -0.95, 0.02}, {0, 0.6, 0}, 0.36, 0.26, 0.48, 0.32);     // torso
    body.block({0, 0.6, 0}, {0, 0.95, 0}, 0.48, 0.32, 0.22, 0.2);          // shoulders and neck
    body.block({0, -0.2, -0.3}, {0, 0.55, -0.34}, 0.34, 0.06, 0.38, 0.06); // chest protector
    body.block({0, -1.15, 0.0}, {0, -0.75, 0}, 0.42, 0.3, 0.4, 0.28);      // seat of the pants
    for (int s = 0; s < 2; s++) {
        double x = s ? 1 : -1;
        limb(body, 2 + s, {0.45 * x, 0.875, 0}, {1.46 * x, 0.875, 0}, 0.17, 0.13);   // upper arm
        limb(body, s, {1.4 * x, 0.875, 0}, {2.45 * x, 0.875, 0}, 0.13, 0.1);         // forearm
        limb(body, s, {2.4 * x, 0.875, 0}, {2.68 * x, 0.875, 0}, 0.12, 0.12);        // glove
        limb(body, 6 + s, {0.269 * x, -0.8, 0}, {0.269 * x, -2.25, 0}, 0.22, 0.17);  // thigh
        limb(body, 4 + s, {0.269 * x, -2.15, 0}, {0.269 * x, -3.55, 0}, 0.17, 0.18); // shin
        body.bone = 4 + s;
        body.box(0.269 * x, -3.8, -0.12, 0.17, 0.14, 0.4);  // boot, toe forwards
        body.box(0.269 * x, -2.25, -0.12, 0.16, 0.16, 0.1); // knee guard
    }
    ok &= mkdata_write_text(out + "rider_body.vk", skinned(body, 8));
    // First person: only the arms, on the same bones.
    Mesh fp;
    for (int s = 0; s < 2; s++) {
        double x = s ? 1 : -1;
        limb(fp, 2 + s, {0.45 * x, 0.875, 0}, {1.46 * x, 0.875, 0}, 0.17, 0.13);
        limb(fp, s, {1.4 * x, 0.875, 0}, {2.45 * x, 0.875, 0}, 0.13, 0.1);
        limb(fp, s, {2.4 * x, 0.875, 0}, {2.68 * x, 0.875, 0}, 0.12, 0.12);
    }
    ok &= mkdata_write_text(out + "rider_body_fp.vk", skinned(fp, 8));
    Mesh head; // helmet, faces -z
    head.ball({0, 0.02, 0.02}, 0.42, 0.44, 0.47);
    head.block({0, 0.28, -0.4}, {0, 0.22, -0.82}, 0.3, 0.03, 0.26, 0.03);   // peak
    head.block({0, -0.25, -0.3}, {0, -0.33, -0.62}, 0.22, 0.1, 0.15, 0.08); // chin guard
    Mesh goggles;
    goggles.block({0, 0.02, -0.38}, {0, 0.02, -0.5}, 0.3, 0.1, 0.28, 0.09);
    ok &= mkdata_write_text(out + "rider_head.vk",
                            "VK1\n" + head.part(32, false) + goggles.part(64, false));
    Mesh back; // on the pelvis bone, across the rider's back
    back.bone = 8;
    plate(back, {0, 0.15, 0.36}, {1, 0, 0}, {0, 1, 0}, 0.32, 0.3);
    ok &= mkdata_write_text(out + "rider_plate.vk", skinned(back, 4));
    return ok;
}

// ---- skins ----

bool write_png(const std::string &path, int w, int h, const std::vector<uint8_t> &rgb) {
    if (!mkdata_make_parents(path))
        return false;
    FILE *fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, fp);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < h; y++)
            png_write_row(png, const_cast<uint8_t *>(&rgb[size_t(y) * w * 3]));
        png_write_end(png, info);
    } else {
        ok = false;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return std::fclose(fp) == 0 && ok;
}

bool write_skin(const std::string &path, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> px(SKIN_SIZE * SKIN_SIZE * 3);
    for (int y = 0; y < SKIN_SIZE; y++)
        for (int x = 0; x < SKIN_SIZE; x++) {
            uint8_t *p = &px[size_t(y * SKIN_SIZE + x) * 3];
            bool stripe = (y / 8) % 2 == 0;
            p[0] = stripe ? r : uint8_t(r / 2 + 64);
            p[1] = stripe ? g : uint8_t(g / 2 + 64);
            p[2] = stripe ? b : uint8_t(b / 2 + 64);
        }
    return write_png(path, SKIN_SIZE, SKIN_SIZE, px);
}

struct Stem {
    const char *stem;
    uint8_t r, g, b;
};

// Every stem of the bike table with a maker colour for its default skin.
const Stem stems[] = {
    {"crf450", 220, 30, 30}, {"kx450f", 60, 200, 40},  {"rmz450", 240, 220, 30},
    {"yz450f", 30, 60, 200}, {"450sxf", 250, 120, 0},  {"350sxf", 250, 140, 20},
    {"250sx", 250, 130, 10}, {"cr250", 210, 40, 40},   {"kx250", 70, 190, 50},
    {"rm250", 230, 210, 40}, {"yz250", 40, 70, 190},   {"crf250", 200, 20, 20},
    {"kx250f", 50, 180, 30}, {"rmz250", 220, 200, 20}, {"yz250f", 20, 50, 180},
    {"cr125", 190, 30, 30},  {"kx125", 40, 170, 40},   {"rm125", 210, 190, 30},
    {"yz125", 30, 40, 170},  {"125sx", 240, 110, 0},
};

// Skins for the choice lists: normal and specular maps that are no
// choices, one skin in a subfolder, skins of two bikes (crf250 shared by two
// model years), wheels, and more helmets than a list starts with.
bool write_skin_choices(const std::string &out) {
    bool ok = true;
    ok &= write_skin(out + "rider_body-red_norm.png", 128, 128, 255);
    ok &= write_skin(out + "rider_body-red_spec.png", 60, 60, 60);
    ok &= write_skin(out + "rider_body-green.png", 40, 170, 60);
    ok &= mkdata_make_parents(out + "skins/rider_body-camo.png") &&
          write_skin(out + "skins/rider_body-camo.png", 90, 110, 60);
    ok &= write_skin(out + "crf250-stripes.png", 230, 230, 230);
    ok &= write_skin(out + "crf250-stripes_norm.png", 128, 128, 255);
    ok &= write_skin(out + "450sxf-team.png", 250, 90, 0);
    ok &= write_skin(out + "wheels-gold.png", 210, 170, 40);
    ok &= write_skin(out + "wheels-black.png", 20, 20, 20);
    for (int i = 1; i <= 18; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "rider_head-%02d.png", i);
        ok &= write_skin(out + name, uint8_t(10 * i), uint8_t(250 - 10 * i), 128);
    }
    return ok;
}

} // namespace

bool mkdata_gen_bike(const std::string &out) {
    bool ok = write_shapes(out) && write_rider_models(out);
    double tint = 0;
    for (const Stem &s : stems) {
        ok &= write_stem(out, s.stem, tint);
        ok &= write_skin(out + s.stem + ".png", s.r, s.g, s.b);
        tint += 0.1;
    }
    ok &= write_skin(out + "yz250f_se.png", 250, 250, 250);
    ok &= write_skin(out + "wheels.png", 40, 40, 40);
    ok &= write_skin(out + "rider_body.png", 90, 90, 160);
    ok &= write_skin(out + "rider_head.png", 200, 200, 200);
    // One extra riding gear skin, so the skin lists have a choice.
    ok &= write_skin(out + "rider_body-red.png", 200, 30, 30);
    ok &= write_skin_choices(out);
    return ok;
}
