// Bike table: the 33 built-in bike models, assembled at compile time from
// the per-class values, the per-model gearing and the engine torque curves.
// The records are constant for the whole run; riders copy them.
#include "bike/bikeinfo.h"

#include "assets/mathutil.h"

#include <cstring>

namespace {

// Per-class values shared by every model of a class.
struct ClassRow {
    // The rows below are initialised by position, so the order of these fields must match the
    // order of the values in class_rows.
    const char *bike_class;
    float frame_mass, fork_mass, swingarm_mass;
    float fork_spring_min, fork_spring_max;
    float fork_rebound_base;
    float shock_spring_min, shock_spring_max;
    float shock_rebound_base;
    float engine_inertia;
    float shift_down_rpm, shift_up_rpm, max_rpm;
    float rider_mass;
    float clutch_stiffness, clutch_damping;
};

// Index into class_rows, open_curve_of_class and closed_curve_of_class. The three arrays must keep
// this order, since nothing ties an entry to its class except its position.
enum BikeClassIndex { CLASS_450F, CLASS_250, CLASS_250F, CLASS_125, CLASS_50 };

// The class name in the first column is copied to each bike as bike_class. A model can replace
// only the engine inertia and max_rpm; the other values hold for the whole class.
constexpr ClassRow class_rows[] = {
    {"450f", 4.735f, 0.703125f, 0.5025f, 376.3026f, 913.8778f, 32.0f, 2486.2852f, 5174.161f, 650.0f,
     0.00885009765625f, 6000.0f, 10500.0f, 12000.0f, 5.46875f, 7500.0f, 0.75f},
    {"250", 4.365625f, 0.75375f, 0.589375f, 322.5451f, 860.1203f, 30.0f, 2083.1038f, 4770.9795f,
     600.0f, 0.0068359375f, 6000.0f, 9000.0f, 10500.0f, 5.46875f, 7500.0f, 0.75f},
    {"250f", 4.24f, 0.703125f, 0.504375f, 335.9845f, 873.5597f, 30.0f, 2217.4976f, 4905.3735f,
     600.0f, 0.0048828125f, 8000.0f, 12500.0f, 13250.0f, 4.6875f, 7500.0f, 0.75f},
    {"125", 3.65375f, 0.7396875f, 0.541875f, 322.5451f, 860.1203f, 30.0f, 1814.3163f, 4502.192f,
     600.0f, 0.0048828125f, 9400.0f, 12000.0f, 12750.0f, 4.6875f, 7500.0f, 0.75f},
    {"50", 3.34125f, 0.7396875f, 0.541875f, 309.10574f, 846.6809f, 30.0f, 1814.3163f, 4502.192f,
     600.0f, 0.0011935764f, 9400.0f, 12000.0f, 12750.0f, 4.6875f, 1200.0f, 1.0f},
};

// Wraps the array in a struct, because a constexpr function cannot return a plain array.
struct Curve {
    float v[BIKEINFO_TORQUE_POINTS];
};

// Leading values of a curve, then a tail that starts at `next` and falls by
// `step` every `every` entries.
constexpr Curve make_curve(const float *head, int head_count, float next, float step, int every) {
    // Value-initialised, because a constexpr function may not leave elements uninitialised before
    // C++20. A head longer than BIKEINFO_TORQUE_POINTS would write past the end, which the
    // compiler rejects in a constant expression.
    Curve c{};
    for (int i = 0; i < head_count; i++)
        c.v[i] = head[i];
    // The division is on integers, so the tail falls in steps. With next -1, step 1 and every 2
    // after a head of 4, entries 4 and 5 are -1, entries 6 and 7 are -2, and so on.
    for (int i = head_count; i < BIKEINFO_TORQUE_POINTS; i++)
        c.v[i] = next - step * static_cast<float>((i - head_count) / every);
    return c;
}

constexpr float closed_four_head[] = {2, 2, 1, 0};
constexpr float closed_two_head[] = {2,  2,      1,     0,      -1,  -1.2f,  -1.4f,  -1.6f, -1.8f,
                                     -2, -2.25f, -2.5f, -2.75f, -3,  -3.33f, -3.67f, -4,    -5,
                                     -6, -7,     -8,    -9,     -10, -10,    -11,    -11};
constexpr int closed_two_count = sizeof closed_two_head / sizeof closed_two_head[0];

// Closed-throttle torque. Small positive values at the start hold the engine up at low speed, and
// the falling negative tail is engine braking.
constexpr Curve closed_four = make_curve(closed_four_head, 4, -1, 1, 2);
// The head has 26 entries, so the tail begins with -12 at entries 26 and 27 and goes to -13 at 28.
constexpr Curve closed_two = make_curve(closed_two_head, closed_two_count, -12, 1, 2);

// Derived from closed_two, so a change there also changes this curve.
constexpr Curve make_closed_fifty() {
    Curve c = closed_two;
    // Starts after the first four entries, 2, 2, 1 and 0, which are kept. From there the braking
    // is halved: entry 4 goes from -1 to -0.5 and entry 5 from -1.2 to -0.6.
    for (int i = 4; i < BIKEINFO_TORQUE_POINTS; i++)
        c.v[i] = closed_two.v[i] * 0.5f;
    return c;
}
constexpr Curve closed_fifty = make_closed_fifty();

// The open-throttle heads end in 0, where the engine stops pulling. What follows is the negative
// tail given to make_curve, so an over-revved engine brakes even at full throttle.
constexpr float open_crf450_head[] = {5,     5,     5,     5,     5,     8,  11,    14.1f, 22.2f,
                                      22.5f, 28.1f, 32.7f, 33.5f, 34.6f, 34, 33.2f, 32.2f, 31.1f,
                                      29.3f, 27.3f, 26.2f, 24.7f, 22,    20, 0};
constexpr float open_cr250_head[] = {
    5,          5,          5,          5,          7.5f,       12.5f,     17.507044f, 20.558271f,
    22.452784f, 21.825447f, 25.735353f, 28.074932f, 28.624018f, 30.13905f, 31.587709f, 32.843212f,
    30.790512f, 27.867094f, 22.992584f, 17.027905f, 9.401282f,  0};
constexpr float open_crf250_head[] = {
    5,      5,      5,      5,      5,      6.4f,   7.9f,   9.4f,   10.8f,  12.3f,
    13.8f,  15.3f,  16.3f,  17.76f, 19.1f,  19.9f,  20.27f, 20.39f, 20.23f, 19.99f,
    19.21f, 18.69f, 18.23f, 17.21f, 16.61f, 15.92f, 15.21f, 13.97f, 0};
constexpr float open_yz125_head[] = {
    5,          5,          5,          5,          5,          6,          7.1f,
    8.2f,       9.3f,       10.4f,      11.554649f, 10.790705f, 10.504226f, 12.120261f,
    13.130283f, 13.655494f, 13.786797f, 14.27339f,  14.880987f, 15.369342f, 15.861382f,
    15.706319f, 15.660846f, 15.162622f, 13.655494f, 5.042029f,  0,          0};
constexpr float open_rs50_head[] = {
    1,         1,         1,         1,         1,         1,         1,
    1,         1,         1,         1.100845f, 1.909859f, 1.750704f, 2.020044f,
    2.100845f, 2.31093f,  2.823011f, 3.583795f, 4.143334f, 4.312261f, 3.729f,
    3.601449f, 3.771972f, 3.562303f, 2.669824f, 1.680676f, 0.808017f, 0};

// Takes the array by reference, so the length is deduced and a pointer does not compile. Entries
// can be added to a head without counting them again.
template <int N> constexpr int count_of(const float (&)[N]) {
    return N;
}

// The tail jumps from the head's final 0 at entry 24 straight to -10 at entry 25, then falls by 1
// per entry.
constexpr Curve open_crf450 = make_curve(open_crf450_head, count_of(open_crf450_head), -10, 1, 1);
constexpr Curve open_cr250 = make_curve(open_cr250_head, count_of(open_cr250_head), -10, 0.5f, 1);
constexpr Curve open_crf250 =
    make_curve(open_crf250_head, count_of(open_crf250_head), -13.5f, 0.5f, 1);
constexpr Curve open_yz125 = make_curve(open_yz125_head, count_of(open_yz125_head), -1, 1, 2);
// The mildest tail of the five: entries 28 and 29 are -0.5, entries 30 and 31 are -1.
constexpr Curve open_rs50 = make_curve(open_rs50_head, count_of(open_rs50_head), -0.5f, 0.5f, 2);

// Only five full-throttle curves are known; every other model uses the
// curve of its class.
constexpr const Curve *open_curve_of_class[] = {&open_crf450, &open_cr250, &open_crf250,
                                                &open_yz125, &open_rs50};
// The 450f and 250f classes share one curve, as do 250 and 125; the 50 class has the halved one.
constexpr const Curve *closed_curve_of_class[] = {&closed_four, &closed_two, &closed_four,
                                                  &closed_two, &closed_fifty};

// Names of the six models that differ from bike to bike. BIKE_PARTS fills them by position, so the
// order here must match the macro.
struct PartNames {
    const char *frame, *fork_upper, *fork_lower, *swingarm, *side_plates, *front_plate;
};

// Joins adjacent string literals, so stem must be a literal and not a variable: "crf450" gives
// "@crf450_frame.vk" and five more. Bikes may share a stem, as the rs50 models do with the 125s,
// and still have their own texture.
#define BIKE_PARTS(stem)                                                                           \
    PartNames {                                                                                    \
        "@" stem "_frame.vk", "@" stem "_fork_upper.vk", "@" stem "_fork_lower.vk",                \
            "@" stem "_swingarm.vk", "@" stem "_side_plates.vk", "@" stem "_front_plate.vk"        \
    }

// What sets one model apart from its class. The rows are initialised by position, so a new field
// belongs at the end or needs a value in each row.
struct ModelRow {
    const char *name;
    BikeClassIndex cls;
    PartNames parts;
    const char *texture;
    float primary;
    float front_teeth, rear_teeth;
    float gears[BIKEINFO_GEARS];
    float inertia; // 0: the class value
    float max_rpm; // 0: the class value
};

// The gear sets are macros because an array member can be initialised from a braced list but not
// from another array. They serve rows that share a gearbox, such as the model years of one bike.
#define G_CRF450                                                                                   \
    { 1.8f, 1.470588f, 1.235294f, 1.05f, 0.909091f, -1 }
#define G_CRF250                                                                                   \
    { 2.142857f, 1.75f, 1.45f, 1.227273f, 1.041667f, -1 }
#define G_KX250F                                                                                   \
    { 2.142857f, 1.785714f, 1.444444f, 1.2f, 1.052632f, -1 }
#define G_RMZ250                                                                                   \
    { 2.153846f, 1.764706f, 1.470588f, 1.238095f, 1.090909f, -1 }
// Has the same numbers as G_CRF250 but is kept apart, so changing one bike leaves the other alone.
#define G_YZ250F                                                                                   \
    { 2.142857f, 1.75f, 1.45f, 1.227273f, 1.041667f, -1 }
#define G_RS50                                                                                     \
    { 3.090909f, 2, 1.5f, 1.2f, 1.045455f, 0.956522f }

// The order matters. bike_info_table keeps it, and bikeinfo_fallback takes the first name that
// contains its pattern, so inserting or moving a row can change which bike stands in for an
// unknown one. Names must be unique, since bikeinfo_find returns the first match.
constexpr ModelRow model_rows[BIKEINFO_COUNT] = {
    {"crf450(2011)", CLASS_450F, BIKE_PARTS("crf450"), "@crf450.png", 2.73913f, 13, 48, G_CRF450, 0,
     0},
    {"kx450f(2011)",
     CLASS_450F,
     BIKE_PARTS("kx450f"),
     "@kx450f.png",
     2.727273f,
     13,
     50,
     {1.75f, 1.411765f, 1.1875f, 1, 0.875f, -1},
     0,
     0},
    {"rmz450(2011)", CLASS_450F, BIKE_PARTS("rmz450"), "@rmz450.png", 2.625f, 13, 50, G_CRF450, 0,
     0},
    {"yz450f(2011)",
     CLASS_450F,
     BIKE_PARTS("yz450f"),
     "@yz450f.png",
     2.652174f,
     13,
     48,
     {1.928571f, 1.533333f, 1.277778f, 1.090909f, 0.952381f, -1},
     0,
     0},
    {"450sxf(2011)",
     CLASS_450F,
     BIKE_PARTS("450sxf"),
     "@450sxf.png",
     2.551724f,
     14,
     52,
     {2.125f, 1.631579f, 1.3f, 1.086957f, 0.923077f, -1},
     0,
     0},
    {"350sxf(2011)",
     CLASS_450F,
     BIKE_PARTS("350sxf"),
     "@350sxf.png",
     3.041667f,
     14,
     50,
     {2, 1.625f, 1.333333f, 1.142857f, 0.954545f, -1},
     0.0068359375f,
     0},
    {"250sx(2012)",
     CLASS_250,
     BIKE_PARTS("250sx"),
     "@250sx.png",
     2.769231f,
     13,
     48,
     {2, 1.6f, 1.333333f, 1.142857f, 0.954545f, -1},
     0,
     0},
    {"cr250(2007)",
     CLASS_250,
     BIKE_PARTS("cr250"),
     "@cr250.png",
     3,
     13,
     49,
     {1.8f, 1.470588f, 1.210526f, 1, 0.869565f, -1},
     0,
     0},
    {"kx250(2006)",
     CLASS_250,
     BIKE_PARTS("kx250"),
     "@kx250.png",
     3,
     13,
     51,
     {1.8f, 1.4375f, 1.176471f, 1, 0.869565f, -1},
     0,
     0},
    {"rm250(2008)",
     CLASS_250,
     BIKE_PARTS("rm250"),
     "@rm250.png",
     3,
     13,
     50,
     {1.8f, 1.470588f, 1.210526f, 1, 0.869565f, -1},
     0,
     0},
    {"yz250(2012)",
     CLASS_250,
     BIKE_PARTS("yz250"),
     "@yz250.png",
     3,
     14,
     50,
     {1.928571f, 1.533333f, 1.277778f, 1.090909f, 0.952381f, -1},
     0,
     0},
    {"crf250(2009)", CLASS_250F, BIKE_PARTS("crf250"), "@crf250.png", 3.166667f, 13, 51, G_CRF250,
     0, 0},
    {"kx250f(2009)", CLASS_250F, BIKE_PARTS("kx250f"), "@kx250f.png", 3.35f, 13, 48, G_KX250F, 0,
     0},
    {"rmz250(2009)", CLASS_250F, BIKE_PARTS("rmz250"), "@rmz250.png", 3.210526f, 13, 48, G_RMZ250,
     0, 0},
    {"yz250f(2009)", CLASS_250F, BIKE_PARTS("yz250f"), "@yz250f.png", 3.352941f, 13, 48, G_YZ250F,
     0, 0},
    {"crf250(2008)", CLASS_250F, BIKE_PARTS("crf250"), "@crf250.png", 3.166667f, 13, 51, G_CRF250,
     0, 0},
    {"kx250f(2008)", CLASS_250F, BIKE_PARTS("kx250f"), "@kx250f.png", 3.35f, 13, 48, G_KX250F, 0,
     0},
    {"rmz250(2008)", CLASS_250F, BIKE_PARTS("rmz250"), "@rmz250.png", 3.210526f, 13, 48, G_RMZ250,
     0, 0},
    {"yz250f(2008)", CLASS_250F, BIKE_PARTS("yz250f"), "@yz250f.png", 3.352941f, 13, 48, G_YZ250F,
     0, 0},
    {"cr125",
     CLASS_125,
     BIKE_PARTS("cr125"),
     "@cr125.png",
     3.15f,
     13,
     52,
     {2.357143f, 1.866667f, 1.578947f, 1.294118f, 1.133333f, -1},
     0,
     0},
    {"kx125",
     CLASS_125,
     BIKE_PARTS("kx125"),
     "@kx125.png",
     3.2f,
     13,
     51,
     {2.384615f, 1.857143f, 1.529412f, 1.294118f, 1.125f, 1},
     0,
     0},
    {"rm125",
     CLASS_125,
     BIKE_PARTS("rm125"),
     "@rm125.png",
     3.368421f,
     12,
     50,
     {2.071429f, 1.6875f, 1.444444f, 1.2f, 1.052632f, 0.95f},
     0,
     13750},
    {"yz125",
     CLASS_125,
     BIKE_PARTS("yz125"),
     "@yz125.png",
     3.368421f,
     13,
     48,
     {2.384615f, 1.933333f, 1.588235f, 1.352941f, 1.2f, 1.095238f},
     0,
     0},
    {"125sx",
     CLASS_125,
     BIKE_PARTS("125sx"),
     "@125sx.png",
     3.043478f,
     13,
     50,
     {2.461539f, 2, 1.647059f, 1.4f, 1.210526f, 1.090909f},
     0,
     0},
    {"crf250(2007)", CLASS_250F, BIKE_PARTS("crf250"), "@crf250.png", 3.166667f, 13, 51, G_CRF250,
     0, 0},
    {"kx250f(2007)", CLASS_250F, BIKE_PARTS("kx250f"), "@kx250f.png", 3.35f, 13, 48, G_KX250F, 0,
     0},
    {"rmz250(2007)", CLASS_250F, BIKE_PARTS("rmz250"), "@rmz250.png", 3.210526f, 13, 48, G_RMZ250,
     0, 0},
    {"yz250f(2007)", CLASS_250F, BIKE_PARTS("yz250f"), "@yz250f.png", 3.352941f, 13, 48, G_YZ250F,
     0, 0},
    {"yz250f_se(2006)", CLASS_250F, BIKE_PARTS("yz250f"), "@yz250f_se.png", 3.352941f, 13, 48,
     G_YZ250F, 0, 0},
    {"rs50cr", CLASS_50, BIKE_PARTS("cr125"), "@cr125.png", 3.714286f, 12, 55, G_RS50, 0, 0},
    {"rs50kx", CLASS_50, BIKE_PARTS("kx125"), "@kx125.png", 3.714286f, 12, 55, G_RS50, 0, 0},
    {"rs50rm", CLASS_50, BIKE_PARTS("rm125"), "@rm125.png", 3.714286f, 12, 55, G_RS50, 0, 13750},
    {"rs50yz", CLASS_50, BIKE_PARTS("yz125"), "@yz125.png", 3.714286f, 12, 55, G_RS50, 0, 0},
};

// Fills an array member of a record in place, as arrays cannot be assigned whole. It is constexpr
// because make_bike runs at compile time.
constexpr void set3(float *d, float x, float y, float z) {
    d[0] = x;
    d[1] = y;
    d[2] = z;
}

// Merges a model row with its class row. The geometry, the shapes and the rider's measurements are
// written out here and are the same for all models; masses, springs, damping and engine limits
// come from the class, gearing and part names from the row.
constexpr BikeInfo make_bike(const ModelRow &m) {
    const ClassRow &c = class_rows[m.cls];
    // Starts from zero, so a field of BikeInfo that is not set below is 0 or null.
    BikeInfo b{};
    b.name = m.name;
    b.bike_class = c.bike_class;
    // Positions are x to the right, y up and z to the rear: the front wheel is at z = 1.11 and the
    // rear one at 6.0, which makes a wheelbase of 4.89.
    set3(b.front_wheel_pos, 0, 1.09f, 1.11f);
    b.front_ring_radius = 0.8333333f;
    b.front_tyre_radius = 0.3333333f;
    b.front_rim_mass = 0.40625f;
    b.front_hub_radius = 0.5f;
    b.front_hub_mass = 0.15625f;
    set3(b.rear_wheel_pos, 0, 1.04f, 6.0f);
    b.rear_ring_radius = 0.75f;
    b.rear_tyre_radius = 0.3333333f;
    b.rear_rim_mass = 0.46875f;
    b.rear_hub_radius = 0.5f;
    b.rear_hub_mass = 0.3125f;
    set3(b.frame_pos, 0, 1.98f, 3.6f);
    b.frame_mass = c.frame_mass;
    set3(b.frame_box, 0.8333333f, 1.6666666f, 1.6666666f);
    set3(b.steering_head, 0, 2.9f, 2.16f);
    set3(b.swingarm_pos, 0, 1.34f, 4.99f);
    set3(b.swingarm_pivot, 0, 1.58f, 4.17f);
    set3(b.fork_lower_pos, 0, 1.77f, 1.59f);
    b.fork_spacing = 0.8333333f;
    b.fork_length = 3.0f;
    b.fork_mass = c.fork_mass;
    b.fork_spring_min = c.fork_spring_min;
    b.fork_spring_max = c.fork_spring_max;
    b.fork_preload_min = 0;
    b.fork_preload_max = 0.083333336f;
    // The gap range runs downwards, from the larger value at setting 0 to the smaller at setting
    // 1. lerp_range handles this as it is, so the two should not be sorted.
    b.fork_gap_min = 0.41666666f;
    b.fork_gap_max = 0.25f;
    b.fork_compression_base = 60;
    b.fork_rebound_base = c.fork_rebound_base;
    b.fork_travel = 1.0f;
    b.swingarm_mass = c.swingarm_mass;
    b.shock_spring_min = c.shock_spring_min;
    b.shock_spring_max = c.shock_spring_max;
    b.shock_preload_min = 0;
    b.shock_preload_max = 0.0275f;
    b.shock_compression_base = 800;
    b.shock_rebound_base = c.shock_rebound_base;
    b.swingarm_travel = 0.55f;
    b.shock_ratio_top = 0.61538464f;
    b.shock_ratio_bottom = 0.61538464f;
    b.primary_ratio = m.primary;
    b.front_teeth = m.front_teeth;
    b.rear_teeth = m.rear_teeth;
    // Copied unchanged, including the -1 that many rows have in the last place, so code that reads
    // gear_ratio must check for it before using a ratio.
    for (int i = 0; i < BIKEINFO_GEARS; i++)
        b.gear_ratio[i] = m.gears[i];
    // A zero in the row means the class value. The 350sxf, for instance, sits in the 450f class
    // and takes its torque curves, but has a lighter engine at 0.0068 instead of 0.0089.
    b.engine_inertia = m.inertia > 0 ? m.inertia : c.engine_inertia;
    b.clutch_stiffness = c.clutch_stiffness;
    b.clutch_damping = c.clutch_damping;
    // The curves are copied into the record, so a rider's own copy can be changed without touching
    // the other bikes of the class.
    for (int i = 0; i < BIKEINFO_TORQUE_POINTS; i++) {
        b.torque_closed[i] = closed_curve_of_class[m.cls]->v[i];
        b.torque_open[i] = open_curve_of_class[m.cls]->v[i];
    }
    b.shift_down_rpm = c.shift_down_rpm;
    b.shift_up_rpm = c.shift_up_rpm;
    // The same rule for the rev limit: rm125 gets 13750 instead of the class's 12750. The shift
    // points have no such override.
    b.max_rpm = m.max_rpm > 0 ? m.max_rpm : c.max_rpm;
    set3(b.slide_dir, 0, 0.083333336f, 0.083333336f);
    set3(b.rider_pos, 0, 4.5f, 4.12f);
    b.slide_min = -0.6666667f;
    b.slide_max = 0.5f;
    b.rider_mass = c.rider_mass;
    b.frame_model_name = m.parts.frame;
    // The shapes are generic and the same for all bikes; only the drawn models and textures differ
    // between them.
    b.frame_shape_name = "@generic_frame.shp";
    b.bike_texture_name = m.texture;
    b.fork_upper_model_name = m.parts.fork_upper;
    b.fork_upper_shape_name = "@generic_fork_upper.shp";
    b.fork_lower_model_name = m.parts.fork_lower;
    b.fork_lower_shape_name = "@generic_fork_lower.shp";
    b.swingarm_model_name = m.parts.swingarm;
    b.swingarm_shape_name = "@generic_swingarm.shp";
    b.front_wheel_model_name = "@front_wheel.vk";
    b.front_wheel_shape_name = "@front_wheel.shp";
    b.rear_wheel_model_name = "@rear_wheel.vk";
    b.rear_wheel_shape_name = "@rear_wheel.shp";
    b.wheel_texture_name = "@wheels.png";
    b.head_model_name = "@rider_head.vk";
    b.head_texture_name = "@rider_head.png";
    b.body_model_name = "@rider_body.vk";
    b.body_fp_model_name = "@rider_body_fp.vk";
    b.rider_shape_name = "@generic_rider.shp";
    b.rider_texture_name = "@rider_body.png";
    b.side_plates_model_name = m.parts.side_plates;
    b.front_plate_model_name = m.parts.front_plate;
    b.rider_plate_model_name = "@rider_plate.vk";
    set3(b.head_point, 0, 0.808383f, -0.9433694f);
    // The rider points come in pairs mirrored in x, with the left one negative. Head, shoulders
    // and hips are relative to the rider's body, the grips to the upper fork and the pegs to the
    // frame, as the drawing code applies them.
    set3(b.shoulder_l, -0.556f, 0.5803751f, -0.6545141f);
    set3(b.shoulder_r, 0.556f, 0.5803751f, -0.6545141f);
    set3(b.hip_l, -0.269f, -0.5708867f, 0.6706067f);
    set3(b.hip_r, 0.269f, -0.5708867f, 0.6706067f);
    set3(b.grip_l, -1.097f, 1.145f, 0.753f);
    set3(b.grip_r, 1.097f, 1.145f, 0.753f);
    set3(b.peg_l, -0.6f, -0.557f, 0.584f);
    set3(b.peg_r, 0.6f, -0.557f, 0.584f);
    // Limb lengths for bikedraw_ik. The upper arm and thigh must agree with the joints in
    // rider_skeleton: 1.456 - 0.556 = 0.9 between elbow and shoulder, and 2.208 - 0.88 = 1.328
    // between knee and hip. If they differ, the posed joints no longer fit the skin.
    b.upper_arm_length = 0.9f;
    b.forearm_length = 1.15f;
    b.thigh_length = 1.328f;
    b.shin_length = 1.701f;
    // Only the address is taken, so this is a valid constant expression although the array is
    // defined further down.
    b.skeleton = rider_skeleton;
    return b;
}

// Carries a list of indices as template arguments, so that make_all can expand them as a pack.
template <int... I> struct Seq {};
// Counts down and puts each number in front of the list: MakeSeq<3> derives from MakeSeq<2, 2>,
// then MakeSeq<1, 1, 2>, then MakeSeq<0, 0, 1, 2>, whose type is Seq<0, 1, 2>.
template <int N, int... I> struct MakeSeq : MakeSeq<N - 1, N - 1, I...> {};
template <int... I> struct MakeSeq<0, I...> { using type = Seq<I...>; };

// Expands to one make_bike call per index, in row order. This builds the whole array in a single
// initialiser, with no loop that would first need default records.
template <int... I> constexpr auto make_all(Seq<I...>) {
    // An array cannot be returned by value, so a local struct carries it; callers name the type
    // with auto.
    struct All {
        BikeInfo b[sizeof...(I)];
    };
    return All{{make_bike(model_rows[I])...}};
}

// Settings outside 0 to 1 are clamped to the ends of the range. lo may be greater than hi, in
// which case the result falls as t rises.
float lerp_range(float lo, float hi, float t) {
    return lo + math_clamp01(t) * (hi - lo);
}

} // namespace

// Rest positions of the bone pivots, in the order that the bikedraw_pose functions write their
// bones: elbows, shoulders, knees, hips, then the pelvis, left before right in each pair.
// Reordering the rows means renumbering the set_bone calls.
const float rider_skeleton[BIKEINFO_BONES][3] = {
    {-1.456f, 0.875f, 0.01f}, {1.456f, 0.875f, 0.01f},   {-0.556f, 0.875f, 0.01f},
    {0.556f, 0.875f, 0.01f},  {-0.269f, -2.208f, 0.01f}, {0.269f, -2.208f, 0.01f},
    {-0.269f, -0.88f, 0.01f}, {0.269f, -0.88f, 0.01f},   {0, -0.88f, 0.01f},
};

// Being constexpr, the records are built by the compiler and exist before any code runs, so there
// is no initialisation order to respect and pointers to them stay valid for the whole run.
static constexpr auto bikeinfo_records = make_all(MakeSeq<BIKEINFO_COUNT>::type{});

// Ends with a null pointer, which the searches below use as their stop. The entries are written
// out by hand, so a new model needs a P here as well as a row and a higher BIKEINFO_COUNT; a
// forgotten one leaves a null that ends the searches early.
const BikeInfo *const bike_info_table[BIKEINFO_COUNT + 1] = {
#define P(i) &bikeinfo_records.b[i]
    P(0),  P(1),  P(2),  P(3),  P(4),  P(5),  P(6),  P(7),  P(8),  P(9),    P(10), P(11),
    P(12), P(13), P(14), P(15), P(16), P(17), P(18), P(19), P(20), P(21),   P(22), P(23),
    P(24), P(25), P(26), P(27), P(28), P(29), P(30), P(31), P(32), nullptr,
#undef P
};

// Exact, case-sensitive match on the full name, including a year in brackets: "crf250" alone finds
// nothing. Returns null for an unknown or null name, and bikeinfo_fallback can then supply a
// substitute.
const BikeInfo *bikeinfo_find(const char *name) {
    if (!name)
        return nullptr;
    for (int i = 0; bike_info_table[i]; i++)
        if (std::strcmp(bike_info_table[i]->name, name) == 0)
            return bike_info_table[i];
    return nullptr;
}

// Picks a substitute for a name that is not in the table, and never returns null.
const BikeInfo *bikeinfo_fallback(const char *name) {
    // A name that contains "125" gets the first 125 in the table, cr125. Anything else, a null
    // name included, looks for "250f"; crf250(2009) does not contain that text, so the result is
    // kx250f(2009).
    const char *pattern = name && std::strstr(name, "125") ? "125" : "250f";
    for (int i = 0; bike_info_table[i]; i++)
        if (std::strstr(bike_info_table[i]->name, pattern))
            return bike_info_table[i];
    // Reached only if no name contains the pattern, which cannot happen with the present rows.
    return bike_info_table[0];
}

// The factor is half of the one used for the shock. For the 450f class the settings 0, 0.5 and 1
// give 0.28, 0.48 and 0.68.
float bikeinfo_get_fork_spring_kgmm(const BikeInfo *info, float t) {
    return lerp_range(info->fork_spring_min, info->fork_spring_max, t) * 0.0007440819724087572f;
}

// Lengths are stored in feet, and 304.8 is the number of millimetres in a foot: the greatest
// preload of 0.0833 ft comes out as 25.4 mm.
float bikeinfo_get_fork_preload_mm(const BikeInfo *info, float t) {
    return lerp_range(info->fork_preload_min, info->fork_preload_max, t) * 304.8f;
}

// Falls as the setting rises, since the stored range is reversed: 127 mm at 0 and 76.2 mm at 1.
float bikeinfo_get_fork_oil_gap_mm(const BikeInfo *info, float t) {
    return lerp_range(info->fork_gap_min, info->fork_gap_max, t) * 304.8f;
}

// Converts pounds per foot to kilograms per millimetre, 0.45359237 / 304.8. The 450f class runs
// from 3.7 at setting 0 to 7.7 at setting 1.
float bikeinfo_get_shock_spring_kgmm(const BikeInfo *info, float t) {
    return lerp_range(info->shock_spring_min, info->shock_spring_max, t) * 0.0014881639448175144f;
}

// Runs from 0 to about 8.4 mm, the same for all bikes.
float bikeinfo_get_shock_preload_mm(const BikeInfo *info, float t) {
    return lerp_range(info->shock_preload_min, info->shock_preload_max, t) * 304.8f;
}

float bikeinfo_get_front_sprocket(const BikeInfo *info) {
    return info->front_teeth;
}

float bikeinfo_get_rear_sprocket(const BikeInfo *info) {
    return info->rear_teeth;
}
