// Lens flares: each flare of the track's lighting is projected into the view,
// tested against the drawn frame by one pixel's colour and depth, faded near
// the window edges and drawn as additive quads over the frame. Writes only
// the flares' projected positions and brightness.
#include "track/scene.h"

#include <cmath>

#include "assets/glext.h"
#include "assets/mathutil.h"
#include "track/lighting.h"

// Works in two loops over the flare list. The first projects and tests each flare, leaving its
// view position in spare and its strength in brightness; the second draws those whose brightness
// isn't zero. Testing reads the frame buffer, so the scene must be complete before
// scene_draw_lens_flares is called, with the modelview matrix at identity and a depth function
// that lets the quads through.
static bool flare_visible(LensFlare *f, const float camera[3], const float rotation[9]);
static float edge_fade(float s, float half, float k);

// All flares are tested before any is drawn, because the added light of one could turn the pixel
// of the next one white.
void scene_draw_lens_flares(const float camera[3], const float rotation[9]) {
    if (!scene_settings.lens_flare || !lens_flare_list.data || lens_flare_list.count == 0)
        return;
    // Width of the fading margin: 1/32 of the smaller half extent.
    float k = std::fmin(view_half_width, view_half_height) / 32;
    for (int32_t i = 0; i < lens_flare_list.count; i++) {
        LensFlare *f = static_cast<LensFlare *>(util_grow_at(&lens_flare_list, i));
        f->brightness = 0.0f;
        if (!flare_visible(f, camera, rotation))
            continue;
        f->brightness = std::fmin(edge_fade(f->spare[0], view_half_width, k),
                                  edge_fade(f->spare[1], view_half_height, k));
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (int32_t i = 0; i < lens_flare_list.count; i++) {
        const LensFlare *f = static_cast<const LensFlare *>(util_grow_at(&lens_flare_list, i));
        if (f->brightness == 0.0f)
            continue;
        float sx = f->spare[0], sy = f->spare[1];
        for (int32_t j = 0; j < f->element_count && j < LIGHTING_FLARE_ELEMENTS; j++) {
            glBindTexture(GL_TEXTURE_2D, f->textures[j]);
            texture_binds++;
            // Here b slides the element along the line through the view's centre and the flare,
            // and a moves it at right angles. For a flare at (0.4, 0.2), a = 0 and b = -0.5 give
            // (-0.2, -0.1), across the centre.
            float a = f->offsets[j][0], b = f->offsets[j][1];
            float cx = b * sx + a * sy, cy = b * sy - a * sx;
            float s = f->sizes[j];
            glColor3f(f->brightness * f->colours[j][0], f->brightness * f->colours[j][1],
                      f->brightness * f->colours[j][2]);
            glBegin(GL_QUADS);
            glTexCoord2f(0, 1);
            // At distance 1 the view coordinates equal eye coordinates, so no further scaling is
            // needed; s is half the quad's side.
            glVertex3f(cx - s, cy + s, -1.0f);
            glTexCoord2f(0, 0);
            glVertex3f(cx - s, cy - s, -1.0f);
            glTexCoord2f(1, 0);
            glVertex3f(cx + s, cy - s, -1.0f);
            glTexCoord2f(1, 1);
            glVertex3f(cx + s, cy + s, -1.0f);
            glEnd();
        }
    }
    glEnable(GL_CULL_FACE);
}

// ---- internal functions ----

// Projects the flare into the view (into spare) and reads its pixel back:
// visible when the pixel is near white and nothing nearer than the flare
// covers it.
static bool flare_visible(LensFlare *f, const float camera[3], const float rotation[9]) {
    float d[3];
    // A vector flare is a direction, infinitely far away, so the camera's position doesn't enter.
    for (int k = 0; k < 3; k++)
        d[k] = f->is_vector ? f->position[k] : f->position[k] - camera[k];
    float e[3];
    for (int c = 0; c < 3; c++)
        e[c] = d[0] * rotation[c] + d[1] * rotation[3 + c] + d[2] * rotation[6 + c];
    float w = view_half_width, h = view_half_height;
    // Tests the four side planes. Points ahead have negative e[2]; one behind fails an opposite
    // pair of tests. The zero check guards the divisions below.
    if (e[0] - w * e[2] < 0 || -e[0] - w * e[2] < 0 || e[1] - h * e[2] < 0 ||
        -e[1] - h * e[2] < 0 || e[2] == 0.0f)
        return false;
    float sx = -e[0] / e[2], sy = -e[1] / e[2];
    f->spare[0] = sx;
    f->spare[1] = sy;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    int32_t width = viewport[2], height = viewport[3];
    // Maps -w..w onto the pixels: 0 in an 800-wide view gives 400. The far edge gives 800, which
    // is rejected below.
    int32_t px = int32_t(math_clampf((sx + w) / (2 * w), 0, 1) * float(width));
    int32_t py = int32_t(math_clampf((sy + h) / (2 * h), 0, 1) * float(height));
    if (px < 0 || py < 0 || px >= width || py >= height)
        return false;
    GLubyte rgb[3] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    if (rgb[0] <= SCENE_FLARE_WHITE || rgb[1] <= SCENE_FLARE_WHITE || rgb[2] <= SCENE_FLARE_WHITE)
        return false;
    GLfloat z = 1.0f;
    glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &z);
    // Both sides use the linear scale from near to far. A flare 100 units ahead needs a pixel
    // depth of about 0.01995 or more.
    float threshold = f->is_vector ? SCENE_FLARE_INFINITE_DEPTH
                                   : math_clampf((-e[2] - SCENE_NEAR) * 0.00020001f, 0, 1);
    return scene_depth_to_linear(z) >= threshold;
}

static float edge_fade(float s, float half, float k) {
    if (s < k - half)
        return math_clampf((s + half) / k, 0, 1);
    if (s > half - k)
        return math_clampf((half - s) / k, 0, 1);
    return 1.0f;
}
