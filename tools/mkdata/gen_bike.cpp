// Sample bike and rider data: the seven sphere-set hulls of the bike table,
// the part models of every model stem, the wheels and the rider models (the
// body skinned with the rider skeleton's nine bones) as simple closed VK
// meshes, and the default skin images. Everything is written at the top of
// the data folder, where the bike table's "@" names find it.
#include "tools/mkdata/mkdata.h"

#include <png.h>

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

struct Mesh {
    std::vector<Vertex> v;
    std::vector<int> t;
    void box(double cx, double cy, double cz, double hx, double hy, double hz, int bone = -1) {
        static const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                        {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        static const double normals[6][3] = {{-1, 0, 0}, {1, 0, 0},  {0, -1, 0},
                                             {0, 1, 0},  {0, 0, -1}, {0, 0, 1}};
        for (int f = 0; f < 6; f++) {
            int base = int(v.size());
            for (int k = 0; k < 4; k++) {
                int c = faces[f][k];
                Vertex x;
                x.p[0] = cx + ((c & 4) ? hx : -hx);
                x.p[1] = cy + ((c & 2) ? hy : -hy);
                x.p[2] = cz + ((c & 1) ? hz : -hz);
                for (int i = 0; i < 3; i++)
                    x.n[i] = normals[f][i];
                x.uv[0] = (k == 1 || k == 2) ? 1 : 0;
                x.uv[1] = k >= 2 ? 1 : 0;
                x.bone = bone;
                v.push_back(x);
            }
            int q[6] = {0, 1, 2, 0, 2, 3};
            for (int i : q)
                t.push_back(base + i);
        }
    }
    // A closed torus about the x axis.
    void torus(double R, double r, int seg, int tube) {
        int base = int(v.size());
        for (int i = 0; i < seg; i++) {
            double a = 2 * PI * i / seg;
            for (int j = 0; j < tube; j++) {
                double b = 2 * PI * j / tube;
                Vertex x;
                double rr = R + r * std::cos(b);
                x.p[0] = r * std::sin(b);
                x.p[1] = rr * std::cos(a);
                x.p[2] = rr * std::sin(a);
                x.n[0] = std::sin(b);
                x.n[1] = std::cos(b) * std::cos(a);
                x.n[2] = std::cos(b) * std::sin(a);
                x.uv[0] = double(i) / seg;
                x.uv[1] = double(j) / tube;
                x.bone = -1;
                v.push_back(x);
            }
        }
        for (int i = 0; i < seg; i++)
            for (int j = 0; j < tube; j++) {
                int a = base + i * tube + j, b = base + ((i + 1) % seg) * tube + j;
                int c = base + ((i + 1) % seg) * tube + (j + 1) % tube,
                    d = base + i * tube + (j + 1) % tube;
                int q[6] = {a, b, c, a, c, d};
                for (int k : q)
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

bool write_stem(const std::string &out, const std::string &stem, double tint) {
    bool ok = true;
    Mesh frame; // frame body frame
    frame.box(0, 0.1, -0.2, 0.35, 0.45, 1.2);
    frame.box(0, 0.7, -0.9, 0.42, 0.25, 0.5 + 0.05 * tint); // tank
    frame.box(0, 0.65, 0.8, 0.3, 0.12, 0.8);                // seat
    ok &= mkdata_write_text(out + stem + "_frame.vk", rigid(frame));
    Mesh upper; // fork upper frame, at the steering head
    upper.box(-0.42, -0.5, -0.25, 0.08, 0.6, 0.08);
    upper.box(0.42, -0.5, -0.25, 0.08, 0.6, 0.08);
    upper.box(0, 0.05, 0, 0.5, 0.08, 0.12);    // triple clamp
    upper.box(0, 1.15, 0.75, 1.1, 0.05, 0.05); // handlebar
    ok &= mkdata_write_text(out + stem + "_fork_upper.vk", rigid(upper));
    Mesh lower; // fork lower frame
    lower.box(-0.42, 0, 0, 0.1, 0.45, 0.1);
    lower.box(0.42, 0, 0, 0.1, 0.45, 0.1);
    ok &= mkdata_write_text(out + stem + "_fork_lower.vk", rigid(lower));
    Mesh arm; // swingarm frame
    arm.box(-0.42, 0, 0, 0.07, 0.12, 0.95);
    arm.box(0.42, 0, 0, 0.07, 0.12, 0.95);
    arm.box(0, 0.1, -0.8, 0.42, 0.1, 0.1);
    ok &= mkdata_write_text(out + stem + "_swingarm.vk", rigid(arm));
    Mesh sides; // frame body frame
    sides.box(-0.45, 0.5, 1.0, 0.02, 0.3, 0.4);
    sides.box(0.45, 0.5, 1.0, 0.02, 0.3, 0.4);
    ok &= mkdata_write_text(out + stem + "_side_plates.vk", rigid(sides, 4));
    Mesh front; // fork upper frame
    front.box(0, 0.35, -0.25, 0.4, 0.3, 0.02);
    ok &= mkdata_write_text(out + stem + "_front_plate.vk", rigid(front, 4));
    return ok;
}

bool write_rider_models(const std::string &out) {
    bool ok = true;
    Mesh front, rear;
    front.torus(0.8333333, 0.3333333, 24, 8);
    rear.torus(0.75, 0.3333333, 24, 8);
    ok &= mkdata_write_text(out + "front_wheel.vk", rigid(front, 8));
    ok &= mkdata_write_text(out + "rear_wheel.vk", rigid(rear, 8));
    // Skinned body in the rider body frame; bones as the rider skeleton:
    // 0/1 hands, 2/3 shoulders, 4/5 feet, 6/7 knees and hips, 8 pelvis.
    Mesh body;
    body.box(0, 0, 0, 0.5, 0.85, 0.3, 8);           // torso
    body.box(-0.556, 0.75, 0, 0.15, 0.15, 0.15, 2); // shoulders
    body.box(0.556, 0.75, 0, 0.15, 0.15, 0.15, 3);
    body.box(-1.0, 0.875, 0, 0.4, 0.1, 0.1, 0); // arms
    body.box(1.0, 0.875, 0, 0.4, 0.1, 0.1, 1);
    body.box(-0.269, -1.3, 0, 0.13, 0.4, 0.13, 6); // thighs
    body.box(0.269, -1.3, 0, 0.13, 0.4, 0.13, 7);
    body.box(-0.269, -2.0, 0, 0.11, 0.3, 0.11, 4); // shins and feet
    body.box(0.269, -2.0, 0, 0.11, 0.3, 0.11, 5);
    ok &= mkdata_write_text(out + "rider_body.vk", "VK2\n" + std::to_string(BONES) +
                                                       " rider_skeleton\n" + body.part(8, true));
    Mesh fp; // first-person arms only
    fp.box(-0.8, 0.6, -0.7, 0.4, 0.1, 0.1);
    fp.box(0.8, 0.6, -0.7, 0.4, 0.1, 0.1);
    ok &= mkdata_write_text(out + "rider_body_fp.vk", rigid(fp, 8));
    Mesh head;
    head.box(0, 0, 0, 0.35, 0.4, 0.4);
    head.box(0, -0.05, -0.42, 0.25, 0.1, 0.06); // visor
    ok &= mkdata_write_text(out + "rider_head.vk", rigid(head, 32));
    Mesh plate;
    plate.box(0, 0, 0.32, 0.3, 0.3, 0.01);
    ok &= mkdata_write_text(out + "rider_plate.vk", rigid(plate, 4));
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
