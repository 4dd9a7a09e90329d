// POV-Ray export of the loaded track: the statue meshes, statues,
// billboards and ground of the track written as "track.pov" in the home
// folder's copy of the track folder, and the identifier rule for file names.
#include "editor/pov.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/fs.h"
#include "assets/model.h"
#include "assets/tex.h"
#include "assets/util.h"
#include "track/billboard.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// Words POV-Ray 3.7 does not take as a declared identifier (its keywords and
// built-in values), sorted in byte order.
constexpr const char *reserved_words[] = {
    "aa_level",
    "aa_threshold",
    "abs",
    "absorption",
    "accuracy",
    "acos",
    "acosh",
    "adaptive",
    "adc_bailout",
    "agate",
    "agate_turb",
    "albedo",
    "all",
    "all_intersections",
    "alpha",
    "altitude",
    "always_sample",
    "ambient",
    "ambient_light",
    "angle",
    "anisotropy",
    "aoi",
    "aperture",
    "append",
    "arc_angle",
    "area_illumination",
    "area_light",
    "array",
    "asc",
    "ascii",
    "asin",
    "asinh",
    "assumed_gamma",
    "atan",
    "atan2",
    "atanh",
    "autostop",
    "average",
    "b_spline",
    "background",
    "bezier_spline",
    "bicubic_patch",
    "bitwise_and",
    "bitwise_or",
    "bitwise_xor",
    "black_hole",
    "blob",
    "blue",
    "blur_samples",
    "bokeh",
    "bounded_by",
    "box",
    "boxed",
    "bozo",
    "break",
    "brick",
    "brick_size",
    "brightness",
    "brilliance",
    "bump_map",
    "bump_size",
    "bumps",
    "camera",
    "case",
    "caustics",
    "ceil",
    "cells",
    "charset",
    "checker",
    "chr",
    "circular",
    "clipped_by",
    "clock",
    "clock_delta",
    "clock_on",
    "collect",
    "color",
    "color_map",
    "colour",
    "colour_map",
    "component",
    "composite",
    "concat",
    "cone",
    "confidence",
    "conic_sweep",
    "conserve_energy",
    "contained_by",
    "control0",
    "control1",
    "coords",
    "cos",
    "cosh",
    "count",
    "crackle",
    "crand",
    "cube",
    "cubic",
    "cubic_spline",
    "cubic_wave",
    "cutaway_textures",
    "cylinder",
    "cylindrical",
    "datetime",
    "debug",
    "declare",
    "default",
    "defined",
    "degrees",
    "density",
    "density_file",
    "density_map",
    "dents",
    "deprecated",
    "df3",
    "difference",
    "diffuse",
    "dimension_size",
    "dimensions",
    "direction",
    "disc",
    "dispersion",
    "dispersion_samples",
    "dist_exp",
    "distance",
    "div",
    "double_illuminate",
    "dtag",
    "eccentricity",
    "else",
    "elseif",
    "emission",
    "end",
    "error",
    "error_bound",
    "evaluate",
    "exp",
    "expand_thresholds",
    "exponent",
    "exr",
    "exterior",
    "extinction",
    "face_indices",
    "facets",
    "fade_color",
    "fade_colour",
    "fade_distance",
    "fade_power",
    "falloff",
    "falloff_angle",
    "false",
    "fclose",
    "file_exists",
    "filter",
    "final_clock",
    "final_frame",
    "finish",
    "fisheye",
    "flatness",
    "flip",
    "floor",
    "focal_point",
    "fog",
    "fog_alt",
    "fog_offset",
    "fog_type",
    "fopen",
    "for",
    "form",
    "frame_number",
    "frequency",
    "fresnel",
    "function",
    "gamma",
    "gather",
    "gif",
    "global_lights",
    "global_settings",
    "gradient",
    "granite",
    "gray",
    "gray_threshold",
    "green",
    "hdr",
    "height_field",
    "hexagon",
    "hf_gray_16",
    "hierarchy",
    "hollow",
    "hypercomplex",
    "if",
    "ifdef",
    "iff",
    "ifndef",
    "image_height",
    "image_map",
    "image_pattern",
    "image_width",
    "importance",
    "include",
    "initial_clock",
    "initial_frame",
    "input_file_name",
    "inside",
    "inside_vector",
    "int",
    "interior",
    "interior_texture",
    "internal",
    "interpolate",
    "intersection",
    "intervals",
    "inverse",
    "ior",
    "irid",
    "irid_wavelength",
    "isosurface",
    "jitter",
    "jpeg",
    "julia",
    "julia_fractal",
    "lambda",
    "lathe",
    "leopard",
    "light_group",
    "light_source",
    "linear_spline",
    "linear_sweep",
    "ln",
    "load_file",
    "local",
    "location",
    "log",
    "look_at",
    "looks_like",
    "low_error_factor",
    "macro",
    "magnet",
    "major_radius",
    "mandel",
    "map_type",
    "marble",
    "material",
    "material_map",
    "matrix",
    "max",
    "max_extent",
    "max_gradient",
    "max_intersections",
    "max_iteration",
    "max_sample",
    "max_trace",
    "max_trace_level",
    "maximum_reuse",
    "media",
    "media_attenuation",
    "media_interaction",
    "merge",
    "mesh",
    "mesh2",
    "mesh_camera",
    "metallic",
    "method",
    "metric",
    "min",
    "min_extent",
    "minimum_reuse",
    "mm_per_unit",
    "mod",
    "mortar",
    "natural_spline",
    "nearest_count",
    "no",
    "no_bump_scale",
    "no_image",
    "no_radiosity",
    "no_reflection",
    "no_shadow",
    "noise_generator",
    "normal",
    "normal_indices",
    "normal_map",
    "normal_vectors",
    "now",
    "number_of_sides",
    "number_of_tiles",
    "number_of_waves",
    "object",
    "octaves",
    "off",
    "offset",
    "omega",
    "omnimax",
    "on",
    "once",
    "onion",
    "open",
    "orient",
    "orientation",
    "orthographic",
    "ovus",
    "panoramic",
    "parallel",
    "parametric",
    "pass_through",
    "pattern",
    "pavement",
    "perspective",
    "pgm",
    "phase",
    "phong",
    "phong_size",
    "photons",
    "pi",
    "pigment",
    "pigment_map",
    "pigment_pattern",
    "planar",
    "plane",
    "png",
    "point_at",
    "poly",
    "poly_wave",
    "polygon",
    "polynomial",
    "pot",
    "pow",
    "ppm",
    "precision",
    "precompute",
    "premultiplied",
    "pretrace_end",
    "pretrace_start",
    "prism",
    "prod",
    "projected_through",
    "pwr",
    "quadratic_spline",
    "quadric",
    "quartic",
    "quaternion",
    "quick_color",
    "quick_colour",
    "quilted",
    "radial",
    "radians",
    "radiosity",
    "radius",
    "rainbow",
    "ramp_wave",
    "rand",
    "range",
    "ratio",
    "read",
    "reciprocal",
    "recursion_limit",
    "red",
    "reflection",
    "reflection_exponent",
    "refraction",
    "render",
    "repeat",
    "rgb",
    "rgbf",
    "rgbft",
    "rgbt",
    "right",
    "ripples",
    "rotate",
    "roughness",
    "samples",
    "save_file",
    "scale",
    "scallop_wave",
    "scattering",
    "seed",
    "select",
    "shadowless",
    "sin",
    "sine_wave",
    "sinh",
    "sint16be",
    "sint16le",
    "sint32be",
    "sint32le",
    "sint8",
    "size",
    "sky",
    "sky_sphere",
    "slice",
    "slope",
    "slope_map",
    "smooth",
    "smooth_triangle",
    "solid",
    "sor",
    "spacing",
    "specular",
    "sphere",
    "sphere_sweep",
    "spherical",
    "spiral1",
    "spiral2",
    "spline",
    "split_union",
    "spotlight",
    "spotted",
    "sqr",
    "sqrt",
    "square",
    "srgb",
    "srgbf",
    "srgbft",
    "srgbt",
    "statistics",
    "str",
    "strcmp",
    "strength",
    "strlen",
    "strlwr",
    "strupr",
    "sturm",
    "substr",
    "subsurface",
    "sum",
    "superellipsoid",
    "switch",
    "sys",
    "t",
    "tan",
    "tanh",
    "target",
    "tau",
    "text",
    "texture",
    "texture_list",
    "texture_map",
    "tga",
    "thickness",
    "threshold",
    "tiff",
    "tightness",
    "tile2",
    "tiles",
    "tiling",
    "tolerance",
    "toroidal",
    "torus",
    "trace",
    "transform",
    "translate",
    "translucency",
    "transmit",
    "triangle",
    "triangle_wave",
    "triangular",
    "true",
    "ttf",
    "turb_depth",
    "turbulence",
    "type",
    "u",
    "u_steps",
    "uint16be",
    "uint16le",
    "uint8",
    "ultra_wide_angle",
    "undef",
    "union",
    "up",
    "use_alpha",
    "use_color",
    "use_colour",
    "use_index",
    "utf8",
    "uv_indices",
    "uv_mapping",
    "uv_vectors",
    "v",
    "v_steps",
    "val",
    "variance",
    "vaxis_rotate",
    "vcross",
    "vdot",
    "version",
    "vertex_vectors",
    "vlength",
    "vnormalize",
    "vrotate",
    "vstr",
    "vturbulence",
    "warning",
    "warp",
    "water_level",
    "waves",
    "while",
    "width",
    "wood",
    "wrinkles",
    "write",
    "x",
    "xyz",
    "y",
    "yes",
    "z",
};

// Names the export declares itself.
constexpr const char *own_names[] = {"billboards", "ground", "statues"};

// Compares against ASCII ranges instead of calling isalnum, so the answer does not depend on the C
// locale and each byte of a UTF-8 sequence counts as not alphanumeric.
bool ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when the text holds a byte below 0x20 or the DEL byte 0x7f; an empty string gives false.
// The text must not be null.
bool has_control_char(const char *text) {
    // Reading through unsigned char matters: where plain char is signed, bytes from 0x80 up would
    // be negative, pass the "< 0x20" test and make every non-ASCII folder name look like it held a
    // control character.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p < 0x20 || *p == 0x7f)
            return true;
    return false;
}

// The texture manager's name of a loaded texture, else the name as given (a
// track loaded without textures still exports them); NULL or "" = none.
const char *texture_name(uint32_t texture, const char *given) {
    // Texture id 0 means no loaded texture, so the lookup is skipped and the given name is used.
    // The given name is also used when the lookup yields null.
    const char *name = texture ? tex_name_of(texture) : nullptr;
    return name ? name : given;
}

// Folds an empty name into null, so callers need a single test to skip a billboard without a
// texture name.
const char *billboard_name(const Billboard *b) {
    const char *name = texture_name(b->texture, b->name);
    return name && *name ? name : nullptr;
}

// One distinct statue model and the identifier it is declared under.
struct ModelIdent {
    // Borrowed from model_name, not copied, so the models must stay loaded for as long as the list
    // is in use.
    const char *file;
    std::string ident;
};

// Linear search by exact, case-sensitive match.
bool contains(const std::vector<std::string> &list, const std::string &word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Identifiers of the distinct statue models, in the order of their first
// statue. A model keeps its stem unless the stem is empty, reserved, one of
// the export's own names, a billboard macro or the stem of an earlier model;
// then it gets the first free "_N" suffix.
std::vector<ModelIdent> model_idents() {
    // Two lists of names to avoid: macros holds the identifiers that the billboard calls use,
    // stems holds the unsuffixed identifier of each distinct model. Both are complete before any
    // suffix is chosen.
    std::vector<std::string> macros, stems;
    for (int32_t i = 0; i < billboard_list.count; i++) {
        const char *name =
            billboard_name(static_cast<const Billboard *>(util_grow_at(&billboard_list, i)));
        if (name)
            macros.push_back(pov_ident(name));
    }
    std::vector<ModelIdent> models;
    // First pass: collect one entry per distinct model file, with the bare stem as a provisional
    // identifier. Statues without a model are skipped here and again in write_statues, so the two
    // loops agree on which statues need an identifier.
    for (int32_t i = 0; i < statue_list.count; i++) {
        const Statue *s = static_cast<const Statue *>(util_grow_at(&statue_list, i));
        if (!s->model)
            continue;
        const char *file = model_name(s->model);
        bool seen = false;
        // Models are the same when their names match, not their pointers, so statues holding
        // different Model objects of one file share a declaration.
        for (const ModelIdent &m : models)
            seen |= std::strcmp(m.file, file) == 0;
        if (!seen) {
            models.push_back({file, pov_ident(file)});
            stems.push_back(models.back().ident);
        }
    }
    // Tells whether a word can't be declared. The list of identifiers already given out is passed
    // in because it grows while the second pass runs; the other sources are fixed by then.
    auto taken = [&](const std::string &w, const std::vector<std::string> &used) {
        if (w.empty() || pov_is_reserved(w.c_str()) || contains(macros, w) || contains(used, w))
            return true;
        for (const char *own : own_names)
            if (w == own)
                return true;
        return false;
    };
    // Second pass: settle the identifiers in list order. Since used holds only earlier models, the
    // first of several models with one stem can keep it and the later ones get a suffix.
    std::vector<std::string> used;
    for (ModelIdent &m : models) {
        if (taken(m.ident, used)) {
            // Copied because m.ident is overwritten on each try; without the copy the suffixes
            // would pile up as "car_1_2".
            const std::string stem = m.ident;
            for (int64_t n = 1;; n++) {
                m.ident = stem + "_" + std::to_string(n);
                // A candidate must also differ from the stems of later models, which are not in
                // used yet. With stems car, car and car_1, the second model skips car_1 and
                // becomes car_2, so the third keeps car_1. An empty stem starts at "_1". The loop
                // ends because the names to avoid are finite.
                if (!taken(m.ident, used) && !contains(stems, m.ident))
                    break;
            }
        }
        used.push_back(m.ident);
    }
    return models;
}

// Returns a reference into the given list, so it holds only while that vector is alive and
// unchanged. The list must not be empty, because the fallback reads its first entry.
const std::string &ident_of(const std::vector<ModelIdent> &models, const char *file) {
    for (const ModelIdent &m : models)
        if (std::strcmp(m.file, file) == 0)
            return m.ident;
    return models.front().ident; // not reached: every statue model is listed
}

// Writes one mesh declaration per distinct model, then a union with one object per statue that
// refers to those declarations. The meshes come first because POV-Ray must have seen an identifier
// before it is used. Once a checked write fails, ok stays false and the remaining output is
// skipped.
bool write_statues(Stream *out) {
    std::vector<ModelIdent> models = model_idents();
    bool ok = true;
    for (const ModelIdent &m : models) {
        const Model *part = nullptr;
        // Finds the model of the first statue with this file name; the loop stops as soon as part
        // is set. A match exists because the list was built from the same statues.
        for (int32_t i = 0; i < statue_list.count && !part; i++) {
            const Statue *s = static_cast<const Statue *>(util_grow_at(&statue_list, i));
            if (s->model && std::strcmp(model_name(s->model), m.file) == 0)
                part = s->model;
        }
        ok = ok && fs_printf(out, "#declare %s = ", m.ident.c_str()) > 0;
        if (ok)
            model_write_pov_mesh2(part, out); // a model of several parts exports its first
    }
    ok = ok && fs_puts(out, "#declare statues = union {\n") >= 0;
    for (int32_t i = 0; i < statue_list.count && ok; i++) {
        const Statue *s = static_cast<const Statue *>(util_grow_at(&statue_list, i));
        if (!s->model)
            continue;
        ok = fs_printf(out, "\tobject {\n\t\t%s\n",
                       ident_of(models, model_name(s->model)).c_str()) > 0;
        const char *tex = texture_name(s->texture, s->texture_name);
        // A statue whose texture name is missing or refused is still written, just without a
        // texture block. The check keeps quotes and backslashes out of the quoted file name in the
        // scene text.
        if (ok && tex && pov_texture_name_ok(tex)) {
            size_t len = std::strlen(tex);
            // The image type follows the name's ending, compared case-sensitively: "wall.ppm"
            // gives ppm, anything else png. The length test keeps tex + len - 4 from pointing
            // before the string.
            const char *type = len > 4 && std::strcmp(tex + len - 4, ".ppm") == 0 ? "ppm" : "png";
            // The negative y scale mirrors the image vertically in texture space. A leading '@' is
            // dropped from the written file name by stepping the pointer one character.
            ok = fs_printf(out,
                           "\t\ttexture { uv_mapping pigment { image_map { %s \"%s\"} } scale "
                           "<1,-1,1> }\n",
                           type, tex + (tex[0] == '@')) > 0;
        }
        // The nine values go out transposed. POV-Ray computes x' from the 1st, 4th and 7th matrix
        // values, which here are r[0], r[1] and r[2], so the result is x' = r[0]*x + r[1]*y +
        // r[2]*z: rot is stored by rows and applied to column vectors.
        const float *r = s->rot;
        ok = ok && fs_printf(out, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", double(r[0]),
                             double(r[3]), double(r[6]), double(r[1]), double(r[4]), double(r[7]),
                             double(r[2]), double(r[5]), double(r[8])) > 0;
        // POV-Ray applies transformations in written order, so the position must follow the
        // matrix; the other way round, the statue would swing around the world origin instead of
        // turning in place.
        ok = ok && fs_printf(out, "\t\ttranslate <%f,%f,%f>\n\t}\n", double(s->x), double(s->y),
                             double(s->z)) > 0;
    }
    return ok && fs_puts(out, "}\n") >= 0;
}

// Writes a union of macro calls, each moved to its billboard's position. The macros are called
// here but not defined, so a scene must have them defined before it reads this text. The union is
// declared even when no billboard has a name.
bool write_billboards(Stream *out) {
    bool ok = fs_puts(out, "#declare billboards = union {\n") >= 0;
    for (int32_t i = 0; i < billboard_list.count && ok; i++) {
        const Billboard *b = static_cast<const Billboard *>(util_grow_at(&billboard_list, i));
        const char *name = billboard_name(b);
        if (!name)
            continue;
        // The macro name comes from pov_ident, the same function model_idents uses to keep model
        // identifiers apart from these macros.
        ok = fs_printf(out, "object {\n\t%s()\n\ttranslate <%f,%f,%f>\n}\n",
                       pov_ident(name).c_str(), double(b->x), double(b->y), double(b->z)) > 0;
    }
    return ok && fs_puts(out, "}\n") >= 0;
}

// Only refers to the terrain image by name; the pixels are not written here. It reads the extent
// and height range from the global terrain, which must be loaded.
bool write_ground(Stream *out) {
    const Terrain *t = terrain;
    // A height field starts as a unit cube. The first scale and translate mirror it in z within
    // 0..1, then it is stretched to world size and lifted to the lowest height. With extent 100
    // and heights -2 to 6, z = 0.25 becomes 0.75 and then 75, while image heights 0 and 1 become
    // -2 and 6.
    return fs_printf(out,
                     "#declare ground = height_field {\n\tpng \"%s\"\n\tscale <1, 1, -1>\n"
                     "\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n\ttranslate <0,%f,0>\n}\n",
                     POV_TERRAIN_IMAGE, double(t->extent), double(t->max_height - t->min_height),
                     double(t->extent), double(t->min_height)) > 0;
}

// Reports the failure on the console; snprintf cuts the text to the buffer if it is too long.
void can_not_open() {
    char msg[64];
    std::snprintf(msg, sizeof msg, "Can't open '%s'", POV_FILE_NAME);
    con_print(msg);
}

} // namespace

// Builds an identifier from a file name: folder and extension go, and each byte other than an
// ASCII letter or digit becomes '_'. "@walls/brick.old.png" gives "_brick_old". Different names
// can give the same result, and ".png" gives an empty one, so a caller that needs unique names
// must handle both, as model_idents does.
std::string pov_ident(const char *name) {
    if (*name == '@')
        name++;
    // The slash itself is kept and later turns into '_', so a name inside a folder gets a leading
    // underscore. Cutting here first also means that a dot in a folder name is never taken for the
    // extension.
    if (const char *slash = std::strrchr(name, '/'))
        name = slash;
    const char *dot = std::strrchr(name, '.');
    size_t len = dot ? size_t(dot - name) : std::strlen(name);
    std::string id;
    // An identifier can't start with a digit: "3d.png" becomes "_3d". After a folder the first
    // character is the slash, so "a/3d.png" gets no second underscore and also becomes "_3d".
    if (len > 0 && name[0] >= '0' && name[0] <= '9')
        id += '_';
    for (size_t i = 0; i < len; i++)
        id += ascii_alnum(static_cast<unsigned char>(name[i])) ? name[i] : '_';
    return id;
}

// Writes the identifier alone, with no line break, and does not report a failed write.
void pov_write_ident(Stream *s, const char *name) {
    fs_puts(s, pov_ident(name).c_str());
}

// Case-sensitive: "box" is reserved, "Box" is not. The binary search relies on the table being in
// strcmp order, so a word added out of place could be missed, or hide others.
int pov_is_reserved(const char *word) {
    auto less = [](const char *a, const char *b) { return std::strcmp(a, b) < 0; };
    return std::binary_search(std::begin(reserved_words), std::end(reserved_words), word, less);
}

// Accepts ASCII letters, digits and the characters _ - . / after an optional leading '@'. An empty
// name, or '@' alone, is refused, and so is a name with a space or a non-ASCII byte.
int pov_texture_name_ok(const char *name) {
    if (*name == '@')
        name++;
    if (!*name)
        return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++)
        if (!ascii_alnum(*p) && *p != '_' && *p != '-' && *p != '.' && *p != '/')
            return 0;
    return 1;
}

int pov_export_track() {
    // The null test comes first because the later tests read the folder name. The track must also
    // have terrain heights and be in the track list; otherwise nothing is opened.
    if (!track_folder || !terrain->heights || track_list_find(track_folder) < 0 ||
        has_control_char(track_folder)) {
        can_not_open();
        return 0;
    }
    Stream *out = track_save_open(POV_FILE_NAME);
    if (!out)
        return 0;
    // With no statues at all, the statues union is not declared, whereas billboards and ground are
    // written in each successful export.
    bool ok = statue_list.count == 0 || write_statues(out);
    ok = ok && write_billboards(out);
    ok = ok && write_ground(out);
    // Once the stream is open, control always reaches this call, even after a failed write. It
    // receives ok, so it knows whether the content is complete, and its result is the result of
    // the export.
    return track_save_close(out, ok, POV_FILE_NAME);
}
