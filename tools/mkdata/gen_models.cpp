// Sample VK text models below "models/": a rigid two-part crate, a legacy
// (header-less) plank, a ball with two level-of-detail variants (one gzip
// compressed), and a skinned nine-bone arm with a chrome cap and a glow lamp.
#include "tools/mkdata/mkdata.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// Builds each model from boxes, spheres and a tube that append vertices and triangle indices to a
// part, then prints the parts as text behind a format header. Indices count from 0 within each
// part, and the order of the printed parts is the order of the calls. For the skinned arm, the
// vertices of all three parts must carry one weight per bone before they are printed. A failed
// write makes the later ones be skipped and is reported once at the end.
constexpr double PI = 3.14159265358979323846;
constexpr int ARM_BONES = 9;

struct Vertex {
    double p[3], n[3], uv[2];
    // Stays empty in rigid models; in the arm it holds ARM_BONES values that add up to 1.
    std::vector<double> weights;
};

struct Part {
    double shininess, reflect, spec[3];
    std::vector<Vertex> vertices;
    // A flat list, three indices per triangle. Its length must be a multiple of 3, because
    // part_text steps through it in threes.
    std::vector<int> triangles;
};

std::string number(double v) {
    char buf[32];
    // Rounding noise such as sin(PI), about 1.2e-16, is written as plain 0, and so is negative
    // zero.
    std::snprintf(buf, sizeof buf, "%.6g", std::fabs(v) < 1e-9 ? 0.0 : v);
    return buf;
}

void add_vertex_text(std::string &out, const Vertex &v) {
    for (double x : v.p)
        out += number(x) + " ";
    for (double x : v.n)
        out += number(x) + " ";
    out += number(v.uv[0]) + " " + number(v.uv[1]);
    for (double w : v.weights)
        out += " " + number(w);
    out += "\n";
}

// The legacy form leaves out the material values, so its first line holds just the two counts. A
// box gives "24 12", and in the other form the crate's wood part starts "8 1 0.2 0.2 0.2 24 12".
std::string part_text(const Part &part, bool legacy) {
    std::string out;
    if (!legacy)
        out += number(part.shininess) + " " + number(part.reflect) + " " + number(part.spec[0]) +
               " " + number(part.spec[1]) + " " + number(part.spec[2]) + " ";
    out += std::to_string(part.vertices.size()) + " " + std::to_string(part.triangles.size() / 3) +
           "\n";
    for (const Vertex &v : part.vertices)
        add_vertex_text(out, v);
    for (size_t i = 0; i < part.triangles.size(); i += 3)
        out += std::to_string(part.triangles[i]) + " " + std::to_string(part.triangles[i + 1]) +
               " " + std::to_string(part.triangles[i + 2]) + "\n";
    return out;
}

Part material(double shininess, double reflect, double r, double g, double b) {
    Part p;
    p.shininess = shininess;
    p.reflect = reflect;
    p.spec[0] = r;
    p.spec[1] = g;
    p.spec[2] = b;
    return p;
}

// An axis-aligned box of half sizes (hx, hy, hz) centred at (cx, cy, cz), four
// vertices per face so every face has its own normal and full texture.
void add_box(Part &part, double cx, double cy, double cz, double hx, double hy, double hz) {
    // Each row lists the two in-plane axes and then the normal's axis, in cyclic order, so that
    // the first crossed with the second points along the positive normal. Faces come in pairs,
    // positive side first.
    static const int axes[6][3] = {{0, 1, 2}, {0, 1, 2}, {1, 2, 0},
                                   {1, 2, 0}, {2, 0, 1}, {2, 0, 1}};
    const double centre[3] = {cx, cy, cz}, half[3] = {hx, hy, hz};
    for (int f = 0; f < 6; f++) {
        int n = axes[f][2], u = axes[f][0], v = axes[f][1];
        double side = f % 2 ? -1.0 : 1.0;
        int base = int(part.vertices.size());
        for (int k = 0; k < 4; k++) {
            double su = (k == 1 || k == 2) ? 1.0 : -1.0, sv = k >= 2 ? 1.0 : -1.0;
            Vertex vx{};
            vx.p[n] = centre[n] + side * half[n];
            // On the negative side the first axis is mirrored, which keeps the triangles
            // counter-clockwise seen from outside. The texture coordinates follow su and sv alone,
            // so the picture isn't mirrored there.
            vx.p[u] = centre[u] + su * side * half[u];
            vx.p[v] = centre[v] + sv * half[v];
            vx.n[n] = side;
            vx.uv[0] = (su + 1.0) / 2.0;
            vx.uv[1] = (sv + 1.0) / 2.0;
            part.vertices.push_back(vx);
        }
        for (int t : {0, 1, 2, 0, 2, 3})
            part.triangles.push_back(base + t);
    }
}

// A sphere of stacks x slices quads; the seam column is doubled for the texture.
void add_sphere(Part &part, double cx, double cy, double cz, double radius, int stacks,
                int slices) {
    // Offsetting by the vertices already present lets the sphere be added to a part that isn't
    // empty.
    int base = int(part.vertices.size());
    for (int i = 0; i <= stacks; i++) {
        double theta = PI * i / stacks;
        // One column more than slices: the last repeats the first one's positions but has u = 1
        // instead of 0. With 16 stacks and 24 slices that makes 17 * 25 = 425 vertices and 768
        // triangles.
        for (int j = 0; j <= slices; j++) {
            double phi = 2.0 * PI * j / slices;
            Vertex v{};
            v.n[0] = std::sin(theta) * std::cos(phi);
            v.n[1] = std::cos(theta);
            v.n[2] = -std::sin(theta) * std::sin(phi);
            v.p[0] = cx + radius * v.n[0];
            v.p[1] = cy + radius * v.n[1];
            v.p[2] = cz + radius * v.n[2];
            v.uv[0] = double(j) / slices;
            v.uv[1] = 1.0 - double(i) / stacks;
            part.vertices.push_back(v);
        }
    }
    for (int i = 0; i < stacks; i++)
        for (int j = 0; j < slices; j++) {
            int a = base + i * (slices + 1) + j, b = a + slices + 1;
            for (int t : {a, b, a + 1, a + 1, b, b + 1})
                part.triangles.push_back(t);
        }
}

// Weights of a point at height y on a chain of unit-long bones along y.
std::vector<double> arm_weights(double y) {
    std::vector<double> w(ARM_BONES, 0.0);
    // Bone b has full weight at height b + 0.5, and between two such heights the weights blend
    // linearly. For y = 2.25, f is 1.75, so bone 1 gets 0.25 and bone 2 gets 0.75. The two clamped
    // ends keep b + 1 within the array.
    double f = y - 0.5;
    if (f <= 0.0) {
        w[0] = 1.0;
    } else if (f >= ARM_BONES - 1) {
        w[ARM_BONES - 1] = 1.0;
    } else {
        int b = int(f);
        w[size_t(b)] = 1.0 - (f - b);
        w[size_t(b) + 1] = f - b;
    }
    return w;
}

// A tube of ARM_BONES feet along y with rings every half foot.
void add_tube(Part &part, double radius, int segments) {
    // Nine feet at two rings per foot need one more ring to close the end: 19 rings from y = 0 to
    // y = 9.
    int rings = 2 * ARM_BONES + 1;
    for (int i = 0; i < rings; i++) {
        double y = 0.5 * i;
        for (int j = 0; j <= segments; j++) {
            double a = 2.0 * PI * j / segments;
            Vertex v{};
            v.n[0] = std::cos(a);
            v.n[2] = -std::sin(a);
            v.p[0] = radius * v.n[0];
            v.p[1] = y;
            v.p[2] = radius * v.n[2];
            v.uv[0] = double(j) / segments;
            v.uv[1] = y / ARM_BONES;
            v.weights = arm_weights(y);
            part.vertices.push_back(v);
        }
    }
    for (int i = 0; i + 1 < rings; i++)
        for (int j = 0; j < segments; j++) {
            // These indices start at 0, so the tube must go into an empty part. Rings run upwards
            // here while the sphere's rows run downwards, hence the different corner order for the
            // same outward winding.
            int a = i * (segments + 1) + j, b = a + segments + 1;
            for (int t : {a, a + 1, b, a + 1, b + 1, b})
                part.triangles.push_back(t);
        }
}

// Call this after all geometry is in the part, since add_box and add_sphere leave the weights
// empty. The part then moves rigidly with the last bone.
void weigh_to_last_bone(Part &part) {
    for (Vertex &v : part.vertices) {
        v.weights.assign(ARM_BONES, 0.0);
        v.weights[ARM_BONES - 1] = 1.0;
    }
}

std::vector<uint8_t> bytes(const std::string &text) {
    return {text.begin(), text.end()};
}

} // namespace

bool mkdata_gen_models(const std::string &out_dir) {
    const std::string dir = out_dir + "models/";

    Part wood = material(8, 1, 0.2, 0.2, 0.2), band = material(40, 1, 0.9, 0.9, 0.9);
    add_box(wood, 0, 1, 0, 1, 1, 1);
    // The band is 0.05 wider than the wood on each side, so their faces don't coincide.
    add_box(band, 0, 1, 0, 1.05, 0.1, 1.05);
    bool ok = mkdata_write_text(dir + "crate.vk",
                                "VK1\n" + part_text(wood, false) + part_text(band, false));

    Part plank = material(32, 1, 1, 1, 1);
    add_box(plank, 0, 0.1, 0, 3, 0.1, 0.5);
    ok = ok && mkdata_write_text(dir + "plank.vk", part_text(plank, true));

    const struct {
        const char *name;
        int stacks, slices;
        bool gzip;
    } balls[] = {{"ball.vk", 16, 24, false},
                 {"ball_lod5.vk", 8, 12, false},
                 {"ball_lod6.5.vk.gz", 4, 6, true}};
    for (const auto &b : balls) {
        Part rubber = material(24, 1, 0.5, 0.5, 0.5);
        add_sphere(rubber, 0, 1, 0, 1, b.stacks, b.slices);
        std::string text = "VK1\n" + part_text(rubber, false);
        ok = ok && (b.gzip ? mkdata_gzip_write(dir + b.name, bytes(text))
                           : mkdata_write_text(dir + b.name, text));
    }

    Part sleeve = material(10, 1, 0.3, 0.3, 0.3);
    add_tube(sleeve, 0.3, 8);
    Part cap = material(-1, 0.6, 1, 1, 1);
    add_sphere(cap, 0, ARM_BONES, 0, 0.35, 6, 8);
    weigh_to_last_bone(cap);
    Part lamp = material(-2, 1, 1, 0.5, 0.1);
    // The lamp's back lies at z = 0.3, the sleeve's radius, and its height of 8.5 is where the
    // last bone alone has weight.
    add_box(lamp, 0, ARM_BONES - 0.5, 0.32, 0.1, 0.1, 0.02);
    weigh_to_last_bone(lamp);
    // The bone count in the header comes from the same constant as the number of weights per
    // vertex; the two must stay equal.
    ok =
        ok && mkdata_write_text(dir + "arm.vk", "VK2\n" + std::to_string(ARM_BONES) + " arm.skl\n" +
                                                    part_text(sleeve, false) +
                                                    part_text(cap, false) + part_text(lamp, false));
    if (!ok)
        std::fprintf(stderr, "gen_models: cannot write below %s\n", dir.c_str());
    return ok;
}
