// Contact geometry: tyre (torus) and sphere against one terrain triangle and
// the small vector helpers they share. Single precision on stack values, no
// allocation and no state; the terrain probes call these per triangle.
#include "bike/contact.h"

#include <cmath>

namespace {

constexpr float RING_EPSILON = 0.000001f;         // times R: "on the axle line"
constexpr float NEWTON_MIN_SLOPE = 9.313226e-10f; // 2^-30
constexpr float TINY = 0.00000095367431640625f;   // 2^-20
constexpr int NEWTON_STEPS = 4;
// Share of the coordinates' size kept as a margin by the cheap rejections,
// far beyond the rounding of the exact tests.
constexpr float REJECT_SHARE = 0.00006103515625f;

struct V3 {
    float x, y, z;
};

inline V3 ld(const float *p) {
    return {p[0], p[1], p[2]};
}
inline void st(float *o, V3 v) {
    o[0] = v.x;
    o[1] = v.y;
    o[2] = v.z;
}
inline V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline V3 operator-(V3 a) {
    return {-a.x, -a.y, -a.z};
}
inline V3 operator*(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
inline float dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float len2(V3 a) {
    return dot(a, a);
}
inline float len(V3 a) {
    return std::sqrt(dot(a, a));
}
inline V3 normalised(V3 a) {
    float l = len(a);
    return l > 0 ? a * (1.0f / l) : a;
}

// The part of v in the plane through the origin with normal a.
inline V3 in_plane(V3 v, V3 a) {
    return v - a * (dot(v, a) / len2(a));
}

V3 ring_point(V3 c, V3 a, float R, V3 p) {
    V3 w = in_plane(p - c, a);
    if (len2(w) < R * RING_EPSILON) {
        const V3 trials[] = {{R, 0, 0}, {0, R, 0}, {R, R, 0}, {0, 0, R},
                             {R, 0, R}, {0, R, R}, {R, R, R}};
        for (const V3 &t : trials) {
            V3 q = in_plane(t, a);
            if (len2(q) >= R * RING_EPSILON) {
                w = q;
                break;
            }
        }
    }
    float l = len(w);
    if (!(l > 0))
        return c;
    return c + w * (R / l);
}

struct Tri {
    V3 p[3];
    V3 e[3];
    V3 n;
    V3 m[3];
};

Tri make_tri(const float *t) {
    Tri r;
    for (int i = 0; i < 3; i++)
        r.p[i] = ld(t + 3 * i);
    for (int i = 0; i < 3; i++)
        r.e[i] = r.p[(i + 1) % 3] - r.p[i];
    r.n = cross(r.p[1] - r.p[0], r.p[2] - r.p[0]);
    for (int i = 0; i < 3; i++)
        r.m[i] = cross(r.e[i], r.n);
    return r;
}

inline bool outside_edge(const Tri &t, int i, V3 p) {
    return dot(p - t.p[i], t.m[i]) > 0;
}

bool inside_all(const Tri &t, V3 p) {
    return !outside_edge(t, 0, p) && !outside_edge(t, 1, p) && !outside_edge(t, 2, p);
}

// Inside the triangle's vertical prism.
bool inside_prism(const Tri &t, V3 p) {
    const V3 up{0, 1, 0};
    for (int i = 0; i < 3; i++)
        if (dot(p - t.p[i], cross(t.e[i], up)) > 0)
            return false;
    return true;
}

bool line_plane(V3 *out, V3 p, V3 d, V3 q, V3 n) {
    float dn = dot(d, n);
    if (dn == 0) {
        *out = p;
        return false;
    }
    float t = dot(q - p, n) / dn;
    *out = p + d * t;
    return true;
}

// Coefficients k0..k4 of the stationary-point quartic of the squared
// distance between an edge line and the ring.
struct Quartic {
    float k[5];
    float f(float t) const { return (((k[4] * t + k[3]) * t + k[2]) * t + k[1]) * t + k[0]; }
    float df(float t) const { return ((4 * k[4] * t + 3 * k[3]) * t + 2 * k[2]) * t + k[1]; }
};

Quartic edge_quartic(V3 e, V3 w0, V3 a, float R) {
    float L = dot(e, e), B = dot(e, w0), D = dot(e, a), W = dot(w0, a), C = dot(w0, w0);
    float sigma = 1.0f / len2(a);
    float a1 = L - sigma * D * D;
    float b1 = -(B - sigma * D * W);
    float q2 = L - sigma * D * D;
    float q1 = -2 * B + 2 * sigma * D * W;
    float q0 = C - sigma * W * W;
    float R2 = R * R;
    Quartic q;
    q.k[4] = -(L * L * q2);
    q.k[3] = -(L * L * q1 - 2 * L * B * q2);
    q.k[2] = R2 * a1 * a1 - (L * L * q0 - 2 * L * B * q1 + B * B * q2);
    q.k[1] = 2 * R2 * a1 * b1 - (-2 * L * B * q0 + B * B * q1);
    q.k[0] = R2 * b1 * b1 - B * B * q0;
    return q;
}

float newton(const Quartic &q, float t) {
    float ft = q.f(t);
    for (int step = 0; step < NEWTON_STEPS; step++) {
        float d = q.df(t);
        if (std::fabs(d) < NEWTON_MIN_SLOPE)
            break;
        float t2 = t - ft / d;
        float f2 = q.f(t2);
        if (std::fabs(f2) > std::fabs(ft))
            break;
        t = t2;
        ft = f2;
    }
    return t;
}

inline float clamp01(float t) {
    return t < 0 ? 0 : t > 1 ? 1 : t;
}

// Unit direction in the wheel plane from the centre towards the triangle.
V3 lowest_direction(V3 n, V3 a) {
    V3 m = cross(cross(n, a), a);
    if (dot(m, n) > 0)
        m = -m;
    if (len2(m) > 0)
        return normalised(m);
    // The axle stands along the normal: any direction in the wheel plane.
    V3 c{0, 0, 0};
    V3 p = ring_point(c, a, 1.0f, c);
    return normalised(p);
}

// True when edge i cannot come within r of the wheel's disc (and so of its
// ring): both its corners lie beyond the wheel on one side (side as
// corner_sides gives it), or the whole edge lies farther than R + r + the
// margin from the centre.
bool edge_beyond(const Tri &t, int i, V3 c, float R, float r, float margin,
                 const unsigned side[3]) {
    if ((side[i] & side[(i + 1) % 3]) != 0)
        return true;
    V3 e = t.e[i];
    V3 w0 = c - t.p[i];
    float s = dot(w0, e) / len2(e);
    V3 q = t.p[i] + e * clamp01(s);
    float outer = std::fabs(R) + r + margin;
    return len2(c - q) > outer * outer;
}

// The edge-and-corner search; skip: per edge, true to leave it out (NULL:
// none). An edge left out (one that cannot come within r of the ring) can
// never be the nearest element of a search that finds a contact.
float ring_triangle_distance(V3 *point, V3 *normal, V3 c, V3 a, float R, float r, const Tri &t,
                             const bool *skip = nullptr) {
    float best = 0;
    int best_kind = -1; // 0..2 edge, 3..5 corner
    V3 best_point{0, 0, 0};
    V3 edge_points[3];
    float dist[6];
    for (int i = 0; i < 3; i++) {
        if (skip && skip[i]) {
            edge_points[i] = t.p[i];
            dist[i] = INFINITY;
            continue;
        }
        V3 e = t.e[i];
        float L = len2(e);
        V3 w0 = c - t.p[i];
        float s = dot(w0, e) / L;
        V3 g = cross(cross(e, a), a);
        float delta;
        if (len2(g) >= R * RING_EPSILON)
            delta = std::fabs(dot(g * (R / len(g)), e)) / L;
        else
            delta = 0.001f * R;
        Quartic q = edge_quartic(e, w0, a, R);
        float t1 = clamp01(newton(q, s - delta));
        float t2 = clamp01(newton(q, s + delta));
        V3 p1 = t.p[i] + e * t1;
        V3 p2 = t.p[i] + e * t2;
        float d1 = len(ring_point(c, a, R, p1) - p1);
        float d2 = len(ring_point(c, a, R, p2) - p2);
        if (d2 < d1) {
            p1 = p2;
            d1 = d2;
        }
        edge_points[i] = p1;
        dist[i] = d1;
    }
    for (int i = 0; i < 3; i++) {
        V3 w = in_plane(t.p[i] - c, a);
        float wl = len(w);
        if (wl > R)
            w = w * (R / wl);
        dist[3 + i] = len(c + w - t.p[i]);
    }
    for (int k = 0; k < 6; k++) {
        if (best_kind < 0 || dist[k] < best) {
            best = dist[k];
            best_kind = k;
        }
    }
    if (best_kind < 3) {
        int i = best_kind;
        best_point = edge_points[i];
        V3 rp = ring_point(c, a, R, best_point);
        if (best > TINY) {
            *normal = rp - best_point;
            *point = best_point;
        } else {
            V3 k = cross(rp - c, a);
            if (dot(k, t.n) < 0)
                k = -k;
            V3 nn = cross(t.e[i], k);
            if (len2(nn) < TINY)
                nn = t.n;
            nn = normalised(nn);
            *normal = nn;
            *point = rp - nn * r;
        }
    } else {
        V3 corner = t.p[best_kind - 3];
        *point = corner;
        *normal = dot(corner - c, a) > 0 ? -a : a;
    }
    return best;
}

// Steps 1-4 of the torus test; returns true with the result when one of
// them decides, false when the edge-and-corner search is needed.
bool torus_cases(V3 *point, V3 *normal, float *result, V3 c, V3 a, float R, float r, const Tri &t) {
    V3 n = t.n;
    V3 nh = normalised(n);
    V3 m = lowest_direction(n, a);
    V3 p_low = c + m * R;
    V3 p_high = c - m * R;
    if (dot(p_low - t.p[0], n) > 0) {
        if (!inside_all(t, p_low))
            return false;
        V3 q = p_low - n * (dot(p_low - t.p[0], n) / len2(n));
        float h = len(q - p_low);
        *normal = nh;
        *point = ring_point(c, a, R, q) - nh * r;
        *result = r - h;
        return true;
    }
    if (dot(p_high - t.p[0], n) > 0) {
        V3 x;
        line_plane(&x, c, m, t.p[0], n);
        if (inside_all(t, x)) {
            float h = std::fabs(dot(p_low - t.p[0], n)) / len(n);
            *normal = nh;
            *point = ring_point(c, a, R, p_low) - nh * r;
            *result = h + r;
            return true;
        }
        bool side[3];
        for (int i = 0; i < 3; i++)
            side[i] = dot(t.p[i] - c, a) <= 0;
        for (int i = 0; i < 3; i++) {
            if (!outside_edge(t, i, x) || side[i] == side[(i + 1) % 3])
                continue;
            V3 y;
            line_plane(&y, t.p[i], t.e[i], c, a);
            if (len2(y - c) < R * R) {
                V3 g = cross(y - c, a);
                if (dot(g, n) < 0)
                    g = -g;
                V3 nn = normalised(cross(t.e[i], g));
                *normal = nn;
                *point = ring_point(c, a, R, y) - nn * r;
                *result = r - TINY;
                return true;
            }
        }
        return false;
    }
    if (inside_prism(t, c)) {
        *point = p_low;
        *normal = {0, 1, 0};
        *result = 2 * R;
        return true;
    }
    return false;
}

// Where each corner lies beyond the wheel, by more than the margin: bit 0
// and 1 beyond the wheel's slab (the ring's plane thickened by r) on the
// axle's side or the other, bits 2 to 7 beyond the box around the wheel (R
// + r from the centre) along +x, -x, +y, -y, +z, -z. A segment between two
// points that share a bit lies wholly there, farther than r from the wheel's
// disc and ring. A coordinate that is not a number sets no bit.
void corner_sides(const Tri &t, V3 c, V3 a, float R, float r, float margin, unsigned side[3]) {
    float al = len(a);
    float lim = (r + margin) * al, box = std::fabs(R) + r + margin;
    for (int i = 0; i < 3; i++) {
        V3 d = t.p[i] - c;
        float s = dot(d, a);
        unsigned m = 0;
        if (al > 0) {
            m |= s > lim ? 1u : 0u;
            m |= s < -lim ? 2u : 0u;
        }
        m |= d.x > box ? 4u : 0u;
        m |= d.x < -box ? 8u : 0u;
        m |= d.y > box ? 16u : 0u;
        m |= d.y < -box ? 32u : 0u;
        m |= d.z > box ? 64u : 0u;
        m |= d.z < -box ? 128u : 0u;
        side[i] = m;
    }
}

float sphere_triangle(float *point, float *normal, V3 c, float r, const Tri &t) {
    if (outside_edge(t, 0, c) || outside_edge(t, 1, c) || outside_edge(t, 2, c)) {
        for (int j = 0; j < 3; j++) {
            float s = dot(c - t.p[j], t.e[j]) / len2(t.e[j]);
            if (s >= 0 && s <= 1) {
                V3 q = t.p[j] + t.e[j] * s;
                float dist = len(c - q);
                V3 nn = dist > 0 ? (c - q) * (1.0f / dist) : normalised(t.n);
                st(normal, nn);
                st(point, c - nn * r);
                return r - dist;
            }
        }
        int k = 0;
        float kd = len2(c - t.p[0]);
        for (int i = 1; i < 3; i++) {
            float d = len2(c - t.p[i]);
            if (d < kd) {
                kd = d;
                k = i;
            }
        }
        float dist = std::sqrt(kd);
        V3 nn = dist > 0 ? (c - t.p[k]) * (1.0f / dist) : normalised(t.n);
        st(normal, nn);
        st(point, c - nn * r);
        return r - dist;
    }
    V3 nh = normalised(t.n);
    float d = r - dot(nh, c - t.p[0]);
    if (d > 2 * r && !inside_prism(t, c))
        return 0;
    st(normal, nh);
    st(point, c - nh * r);
    return d;
}

} // namespace

void contact_ring_point(float *out, const float *c, const float *a, float R, const float *p) {
    st(out, ring_point(ld(c), ld(a), R, ld(p)));
}

float contact_plane_distance(const float *q, const float *n, const float *p) {
    V3 nn = ld(n);
    return std::fabs(dot(ld(p) - ld(q), nn)) / len(nn);
}

int contact_line_plane(float *out, const float *p, const float *d, const float *q, const float *n) {
    V3 o;
    bool hit = line_plane(&o, ld(p), ld(d), ld(q), ld(n));
    st(out, o);
    return hit ? 1 : 0;
}

void contact_ring_offset_point(float *out, const float *u, const float *c, const float *a, float R,
                               float x) {
    V3 p = ring_point(ld(c), ld(a), R, ld(out));
    st(out, p - ld(u) * x);
}

float contact_ring_triangle_distance(float *point, float *normal, const float *c, const float *a,
                                     float R, float r, const float *tri, const float *n) {
    Tri t = make_tri(tri);
    t.n = ld(n);
    for (int i = 0; i < 3; i++)
        t.m[i] = cross(t.e[i], t.n);
    V3 p, nn;
    float d = ring_triangle_distance(&p, &nn, ld(c), ld(a), R, r, t);
    st(point, p);
    st(normal, nn);
    return d;
}

float contact_torus_triangle(float *point, float *normal, const float *c, const float *a, float R,
                             float r, const float *tri) {
    Tri t = make_tri(tri);
    V3 p, nn;
    float result;
    if (!torus_cases(&p, &nn, &result, ld(c), ld(a), R, r, t))
        result = r - ring_triangle_distance(&p, &nn, ld(c), ld(a), R, r, t);
    st(point, p);
    st(normal, nn);
    return result;
}

float contact_torus_triangle_fast(float *point, float *normal, const float *c, const float *a,
                                  float R, float r, const float *tri) {
    Tri t = make_tri(tri);
    V3 p, nn;
    float result;
    if (!torus_cases(&p, &nn, &result, ld(c), ld(a), R, r, t))
        return 0;
    st(point, p);
    st(normal, nn);
    return result;
}

void contact_triangle_prepare(ContactTriangle *out, const float *tri) {
    Tri t = make_tri(tri);
    for (int i = 0; i < 3; i++) {
        st(out->p[i], t.p[i]);
        st(out->e[i], t.e[i]);
        st(out->m[i], t.m[i]);
    }
    st(out->n, t.n);
}

float contact_reject_margin(const float *c, float reach) {
    float scale = 1 + std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]) + reach;
    return scale * REJECT_SHARE;
}

float contact_torus_triangle_probe(float *point, float *normal, const float *cp, const float *ap,
                                   float R, float r, const float *tri) {
    Tri t = make_tri(tri);
    V3 c = ld(cp), a = ld(ap);
    V3 p, nn;
    float result;
    if (!torus_cases(&p, &nn, &result, c, a, R, r, t)) {
        // Every point of an edge left out, corners included, lies farther
        // than r from the ring; with all three out the triangle cannot touch.
        float margin = contact_reject_margin(cp, R + r);
        unsigned side[3];
        corner_sides(t, c, a, R, r, margin, side);
        if ((side[0] & side[1] & side[2]) != 0)
            return 0;
        bool skip[3];
        for (int i = 0; i < 3; i++)
            skip[i] = edge_beyond(t, i, c, R, r, margin, side);
        if (skip[0] && skip[1] && skip[2])
            return 0;
        result = r - ring_triangle_distance(&p, &nn, c, a, R, r, t, skip);
        if (!(result > 0))
            return 0;
    }
    st(point, p);
    st(normal, nn);
    return result;
}

float contact_sphere_triangle(float *point, float *normal, const float *cp, float r,
                              const float *tri) {
    return sphere_triangle(point, normal, ld(cp), r, make_tri(tri));
}

float contact_sphere_triangle_prepared(float *point, float *normal, const float *cp, float r,
                                       const ContactTriangle *tri) {
    Tri t;
    for (int i = 0; i < 3; i++) {
        t.p[i] = ld(tri->p[i]);
        t.e[i] = ld(tri->e[i]);
        t.m[i] = ld(tri->m[i]);
    }
    t.n = ld(tri->n);
    return sphere_triangle(point, normal, ld(cp), r, t);
}
