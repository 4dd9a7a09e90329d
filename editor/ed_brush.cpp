// Track editor height tools: the samplers of the working heights on a
// coarser power-of-two mesh, the circular brushes (Raise, Lower, Smooth,
// Smudge and the four gradient brushes) and Snap. Every height they compute
// comes from the working heights of the last commit.
#include "editor/ed.h"

#include <cmath>

#include "track/terrain.h"

static int32_t clamp_index(const Terrain *t, int64_t v) {
    return int32_t(v < 0 ? 0 : v > t->grid_size - 1 ? t->grid_size - 1 : v);
}

// Rows are i (z) and columns j (x); an index off the field reads the nearest border sample, so
// callers need no bounds checks.
static float work(const Terrain *t, int64_t j, int64_t i) {
    return ed_state.working_heights[int64_t(clamp_index(t, i)) * t->grid_size + clamp_index(t, j)];
}

// Planar interpolation inside block (x0, z0) of size d at offsets (u, v).
static float block_sample(const Terrain *t, int64_t x0, int64_t z0, int64_t d, double u, double v) {
    double h00 = work(t, x0, z0), h10 = work(t, x0 + d, z0);
    double h01 = work(t, x0, z0 + d), h11 = work(t, x0 + d, z0 + d);
    double fu = u / double(d), fv = v / double(d);
    // Blocks alternate their diagonal like a checkerboard: even ones split from h00 to h11, odd
    // ones from h10 to h01. With d = 4, block (4, 0) gives 1 + 0 and is odd.
    int64_t parity = (x0 / d + z0 / d) & 1;
    if (parity == 0) {
        if (v <= u)
            return float(h00 + (h10 - h00) * fu + (h11 - h10) * fv);
        return float(h00 + (h01 - h00) * fv + (h11 - h01) * fu);
    }
    if (u + v <= double(d))
        return float(h00 + (h10 - h00) * fu + (h01 - h00) * fv);
    return float(h11 + (h01 - h11) * (1.0 - fu) + (h10 - h11) * (1.0 - fv));
}

// C++ division truncates toward zero, so -1 / 4 gives 0; the correction makes it -1, the block
// that covers -4..-1.
static int64_t floor_div(int64_t a, int64_t d) {
    int64_t q = a / d;
    return (a % d != 0 && (a < 0) != (d < 0)) ? q - 1 : q;
}

static int64_t block_size(const Terrain *t, int32_t level) {
    int32_t n = t->level_count;
    // Level 0 is the coarsest mesh and level_count the full grid: with n = 10, level 7 has blocks
    // of 1 << 3 = 8 cells.
    level = level < 0 ? 0 : level > n ? n : level;
    return int64_t(1) << (n - level);
}

float ed_sample_level_grid(const Terrain *t, int32_t level, int32_t j, int32_t i) {
    int64_t d = block_size(t, level);
    int64_t x0 = floor_div(j, d) * d, z0 = floor_div(i, d) * d;
    return block_sample(t, x0, z0, d, double(j - x0), double(i - z0));
}

float ed_sample_level_world(const Terrain *t, int32_t level, float x, float z) {
    int64_t d = block_size(t, level);
    double gx = double(x) / t->cell_size, gz = double(z) / t->cell_size;
    if (!std::isfinite(gx) || !std::isfinite(gz))
        return work(t, 0, 0);
    // Far outside the field the clamped border extends; keep the indices small.
    double lim = double(t->grid_size) + 2.0 * double(d);
    // Casting a huge double to int64_t is undefined, so the limit must come before the floor; a
    // block at the limit already lies wholly off the field.
    gx = gx < -lim ? -lim : gx > lim ? lim : gx;
    gz = gz < -lim ? -lim : gz > lim ? lim : gz;
    int64_t x0 = floor_div(int64_t(std::floor(gx)), d) * d;
    int64_t z0 = floor_div(int64_t(std::floor(gz)), d) * d;
    return block_sample(t, x0, z0, d, gx - double(x0), gz - double(z0));
}

float ed_brush_weight(float r, float ri, float ro) {
    if (!(r < ro))
        return 0.0f;
    if (r < ri)
        return 1.0f;
    // Here ri <= r < ro, so the division is by a positive width. The cubic has zero slope at both
    // ends: ri = 10, ro = 20, r = 15 gives t = 0.5 and weight 0.5.
    float t = (r - ri) / (ro - ri);
    return 2 * t * t * t - 3 * t * t + 1;
}

// Sum of the working heights over the disc of radius y around (j, i).
static double disc_sum(const Terrain *t, int32_t j, int32_t i, int32_t y, int64_t *count) {
    double sum = 0;
    int64_t n = 0;
    // Rows +-y are left out, as they would hold a single sample. y = 2 gives rows of 3, 5 and 3
    // samples, so count is 11.
    for (int32_t m = -(y - 1); m <= y - 1; m++) {
        int32_t k = int32_t(std::floor(std::sqrt(double(y) * y - double(m) * m)));
        for (int32_t c = -k; c <= k; c++, n++)
            sum += work(t, int64_t(j) + c, int64_t(i) + m);
    }
    *count = n;
    return sum;
}

// Carries the disc sum from column j - 1 to column j.
static double disc_carry(const Terrain *t, int32_t j, int32_t i, int32_t y, double sum) {
    for (int32_t m = -(y - 1); m <= y - 1; m++) {
        int32_t k = int32_t(std::floor(std::sqrt(double(y) * y - double(m) * m)));
        // Moving one column right drops the row's old left end and adds its new right end.
        // Off-field samples are clamped and still counted, so the sample count stays as disc_sum
        // returned it.
        sum -= work(t, int64_t(j) - 1 - k, int64_t(i) + m);
        sum += work(t, int64_t(j) + k, int64_t(i) + m);
    }
    return sum;
}

static int32_t smooth_radius(float a) {
    double y = std::floor(double(a));
    return int32_t(y < 1 ? 1 : y > ED_SMOOTH_MAX_RADIUS ? ED_SMOOTH_MAX_RADIUS : y);
}

float ed_smooth_mean(const Terrain *t, int32_t j, int32_t i, int32_t y) {
    int64_t n = 0;
    double sum = disc_sum(t, j, i, y, &n);
    return float(sum / double(n));
}

static void store_height(Terrain *t, int64_t index, float h) {
    if (t->deform_locked || !std::isfinite(h))
        return;
    t->heights[index] = h;
    // The range only widens here; overwriting the highest or lowest sample does not shrink it
    // again.
    if (h > t->max_height)
        t->max_height = h;
    if (h < t->min_height)
        t->min_height = h;
    t->heights_modified = 1;
}

static void after_change(Terrain *t, int32_t j0, int32_t i0, int32_t j1, int32_t i1) {
    ed_state.dirty = 1;
    ed_state.status = "Update needed!";
    terrain_reshade_rect(t, j0, i0, j1, i1);
    t->error_generation_wanted++;
}

static int32_t box_index(const Terrain *t, double v) {
    if (!std::isfinite(v))
        return v > 0 ? t->grid_size - 1 : 0;
    v = v < -1.0 ? -1.0 : v > double(t->grid_size) ? double(t->grid_size) : v;
    return clamp_index(t, int64_t(v));
}

// Target height of point (j, i) for the current mode.
static float brush_target(const Terrain *t, int32_t j, int32_t i, float h0, float a,
                          const float s[2], int32_t smooth_y, double *run_sum, int64_t *run_n,
                          int32_t *run_j) {
    float wx = float(j) * t->cell_size, wz = float(i) * t->cell_size;
    switch (ed_state.mode) {
    case ED_RAISE:
        return h0 + a;
    case ED_LOWER:
        return h0 - a;
    case ED_SMOOTH:
        // The carry holds only when the last sum was for the column just left in this row. At j =
        // 0 the reset value -1 equals j - 1, hence the separate test for run_j >= 0.
        if (*run_j >= 0 && *run_j == j - 1)
            *run_sum = disc_carry(t, j, i, smooth_y, *run_sum);
        else
            *run_sum = disc_sum(t, j, i, smooth_y, run_n);
        *run_j = j;
        return float(*run_sum / double(*run_n));
    case ED_SMUDGE: {
        double sum = 0;
        int32_t n = 0;
        float cs = t->cell_size;
        // Averages the heights along s at half-cell steps for a cells: a = 4 takes 8 samples.
        for (float d = 0; d < cs * a; d += cs / 2, n++)
            sum += ed_sample_level_world(t, t->level_count, wx + d * s[0], wz + d * s[1]);
        return n ? float(sum / n) : h0;
    }
    case ED_LINEAR_PAINT:
        return ed_gradient_linear_height(wx, wz);
    case ED_LINEAR_ADD:
        return h0 + ed_gradient_linear_height(wx, wz);
    case ED_RADIAL_PAINT:
        return ed_gradient_radial_height(wx, wz);
    case ED_RADIAL_ADD:
        return h0 + ed_gradient_radial_height(wx, wz);
    default:
        return h0;
    }
}

void ed_brush_step(float cx, float cz) {
    EditorState &S = ed_state;
    Terrain *t = S.terrain;
    if (!S.active || !std::isfinite(cx) || !std::isfinite(cz))
        return;
    float s[2] = {0, 0};
    if (S.mode == ED_SMUDGE) {
        // The smudge point trails the cursor at one foot: from (0, 0) with the cursor at (5, 0) it
        // moves to (4, 0) and s becomes (-1, 0), back along the stroke. Closer than a foot,
        // nothing happens.
        float dx = S.smudge_point[0] - cx, dz = S.smudge_point[1] - cz;
        float d2 = dx * dx + dz * dz;
        if (d2 < 1.0f)
            return;
        float len = std::sqrt(d2);
        S.smudge_point[0] = cx + dx / len;
        S.smudge_point[1] = cz + dz / len;
        s[0] = S.smudge_point[0] - cx;
        s[1] = S.smudge_point[1] - cz;
    }
    const EdPanel &P = ed_panel;
    // World feet per pixel, since the radius slider is in pixels: extent 8192, zoom 2 and a window
    // 1024 high give 2.
    float p = t->extent /
              (std::exp2(float(P.zoom.value)) * float(S.window_height > 0 ? S.window_height : 1));
    float ro = p * float(P.radius.value), ri = ro * float(P.focus.value);
    float a = std::exp2(float(P.strength.value));
    float cs = t->cell_size;
    int32_t j0 = box_index(t, std::floor((cx - ro) / cs)),
            j1 = box_index(t, std::ceil((cx + ro) / cs));
    int32_t i0 = box_index(t, std::floor((cz - ro) / cs)),
            i1 = box_index(t, std::ceil((cz + ro) / cs));
    int32_t smooth_y = smooth_radius(a);
    int gradient = S.mode >= ED_LINEAR_PAINT && S.mode <= ED_RADIAL_ADD;
    int32_t U = t->grid_size;
    for (int32_t i = i0; i <= i1; i++) {
        double run_sum = 0;
        int64_t run_n = 1;
        int32_t run_j = -1;
        for (int32_t j = j0; j <= j1; j++) {
            float dx = float(j) * cs - cx, dz = float(i) * cs - cz;
            float r = std::sqrt(dx * dx + dz * dz);
            if (r >= ro)
                continue;
            float w = ed_brush_weight(r, ri, ro);
            int64_t index = int64_t(i) * U + j;
            float h0 = S.working_heights[index];
            // Called ahead of the skip below so that Smooth's running sum moves on with each
            // column inside the circle.
            float target = brush_target(t, j, i, h0, a, s, smooth_y, &run_sum, &run_n, &run_j);
            float nh = h0 + (target - h0) * w;
            float cur = t->heights[index];
            // Overlapping dabs do not add up: with h0 = 10 and the sample already at 13, a result
            // of 12 is dropped. A NaN result is dropped too.
            if (!(std::fabs(nh - h0) > std::fabs(cur - h0)))
                continue;
            if (gradient) {
                // Strength below 1 spreads the change over several steps: h0 = 10, nh = 18 and a =
                // 0.25 go 12, 14, 16, 18.
                float step = (nh - h0) * std::fmin(a, 1.0f);
                if ((step >= 0 && nh > cur + step) || (step < 0 && nh < cur + step))
                    nh = cur + step;
            }
            if (P.submode.current == ED_RAISE_ONLY)
                nh = std::fmax(nh, h0);
            else if (P.submode.current == ED_LOWER_ONLY)
                nh = std::fmin(nh, h0);
            store_height(t, index, nh);
        }
    }
    after_change(t, j0, i0, j1, i1);
}

void ed_snap_step(float cx, float cz) {
    EditorState &S = ed_state;
    Terrain *t = S.terrain;
    if (!S.active || !std::isfinite(cx) || !std::isfinite(cz))
        return;
    float a = std::exp2(float(ed_panel.strength.value));
    int32_t n = t->level_count, k = 0;
    // Finds the smallest block whose side reaches a feet, or the coarsest one: cell_size 4 and a =
    // 10 give k = 2, blocks of 16 feet.
    while (k < n && !(a <= t->cell_size * std::exp2(float(k))))
        k++;
    int32_t level = n - k;
    int64_t d = int64_t(1) << k;
    auto corner = [&](float c) {
        double g = std::floor(double(c) / t->cell_size);
        if (!(g >= 0))
            return int64_t(0);
        int64_t v = g > double(t->grid_size) ? int64_t(t->grid_size) : int64_t(g);
        // d is a power of two, so the mask rounds down to a block corner: 13 with d = 4 becomes
        // 12.
        v &= ~(d - 1);
        return v > t->grid_size - 1 ? int64_t(t->grid_size - 1) : v;
    };
    int32_t j0 = int32_t(corner(cx)), i0 = int32_t(corner(cz));
    int32_t j1 = clamp_index(t, j0 + d), i1 = clamp_index(t, i0 + d);
    // Sampling reads the working heights while store_height writes t->heights, so the order of the
    // loop does not matter.
    for (int32_t i = i0; i <= i1; i++)
        for (int32_t j = j0; j <= j1; j++)
            store_height(t, int64_t(i) * t->grid_size + j, ed_sample_level_grid(t, level, j, i));
    after_change(t, j0 - 1, i0 - 1, j1 + 1, i1 + 1);
}
