// Tests of the bike table: every model's class, parts, gearing, masses and
// ranges transcribed independently and compared, the torque curves, the
// display conversions and the lookup fallback.
#include "bike/bikeinfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

// Expected values for one model. Row i is compared with bike_info_table[i], so both lists must
// keep the same order, and one insertion in the middle shifts every later comparison. Only what
// differs from model to model is held here; values shared by a class are in ClassRow.
struct Row {
    // The stem is expanded into six model file names, so "crf450" gives "@crf450_frame.vk". It is
    // kept apart from the name because models share parts: rs50cr uses the cr125 stem. The texture
    // is separate too, since yz250f_se(2006) has the yz250f parts but its own picture.
    const char *name, *cls, *stem, *texture;
    // The two sprocket values are whole tooth counts, which a float holds exactly, so they are
    // compared with EXPECT_EQ; the primary ratio is rounded and needs EXPECT_FLOAT_EQ.
    float primary, front, rear;
    // Ratios from first gear upwards; -1 fills the sixth place where a model lists only five.
    float gears[6];
};

// Shared by crf450(2011) and rmz450(2011). These lists are macros because an array member of an
// aggregate cannot be initialised from another named array.
#define R450                                                                                       \
    { 1.8f, 1.470588f, 1.235294f, 1.05f, 0.909091f, -1 }
// Used by every crf250 and yz250f row, including yz250f_se(2006), so a change here moves the
// expectation for seven models.
#define R_CRF250                                                                                   \
    { 2.142857f, 1.75f, 1.45f, 1.227273f, 1.041667f, -1 }
#define R_KX250F                                                                                   \
    { 2.142857f, 1.785714f, 1.444444f, 1.2f, 1.052632f, -1 }
#define R_RMZ250                                                                                   \
    { 2.153846f, 1.764706f, 1.470588f, 1.238095f, 1.090909f, -1 }
// Used by the four rs50 rows. Unlike the other shared lists it has a real sixth ratio.
#define R_RS50                                                                                     \
    { 3.090909f, 2, 1.5f, 1.2f, 1.045455f, 0.956522f }

// A row too many fails to compile, but a missing one is silently zero-filled and leaves null
// strings at the end, so add a row here whenever BIKEINFO_COUNT grows.
const Row rows[BIKEINFO_COUNT] = {
    {"crf450(2011)", "450f", "crf450", "@crf450.png", 2.73913f, 13, 48, R450},
    {"kx450f(2011)",
     "450f",
     "kx450f",
     "@kx450f.png",
     2.727273f,
     13,
     50,
     {1.75f, 1.411765f, 1.1875f, 1, 0.875f, -1}},
    {"rmz450(2011)", "450f", "rmz450", "@rmz450.png", 2.625f, 13, 50, R450},
    {"yz450f(2011)",
     "450f",
     "yz450f",
     "@yz450f.png",
     2.652174f,
     13,
     48,
     {1.928571f, 1.533333f, 1.277778f, 1.090909f, 0.952381f, -1}},
    {"450sxf(2011)",
     "450f",
     "450sxf",
     "@450sxf.png",
     2.551724f,
     14,
     52,
     {2.125f, 1.631579f, 1.3f, 1.086957f, 0.923077f, -1}},
    {"350sxf(2011)",
     "450f",
     "350sxf",
     "@350sxf.png",
     3.041667f,
     14,
     50,
     {2, 1.625f, 1.333333f, 1.142857f, 0.954545f, -1}},
    {"250sx(2012)",
     "250",
     "250sx",
     "@250sx.png",
     2.769231f,
     13,
     48,
     {2, 1.6f, 1.333333f, 1.142857f, 0.954545f, -1}},
    {"cr250(2007)",
     "250",
     "cr250",
     "@cr250.png",
     3,
     13,
     49,
     {1.8f, 1.470588f, 1.210526f, 1, 0.869565f, -1}},
    {"kx250(2006)",
     "250",
     "kx250",
     "@kx250.png",
     3,
     13,
     51,
     {1.8f, 1.4375f, 1.176471f, 1, 0.869565f, -1}},
    {"rm250(2008)",
     "250",
     "rm250",
     "@rm250.png",
     3,
     13,
     50,
     {1.8f, 1.470588f, 1.210526f, 1, 0.869565f, -1}},
    {"yz250(2012)",
     "250",
     "yz250",
     "@yz250.png",
     3,
     14,
     50,
     {1.928571f, 1.533333f, 1.277778f, 1.090909f, 0.952381f, -1}},
    {"crf250(2009)", "250f", "crf250", "@crf250.png", 3.166667f, 13, 51, R_CRF250},
    {"kx250f(2009)", "250f", "kx250f", "@kx250f.png", 3.35f, 13, 48, R_KX250F},
    {"rmz250(2009)", "250f", "rmz250", "@rmz250.png", 3.210526f, 13, 48, R_RMZ250},
    {"yz250f(2009)", "250f", "yz250f", "@yz250f.png", 3.352941f, 13, 48, R_CRF250},
    {"crf250(2008)", "250f", "crf250", "@crf250.png", 3.166667f, 13, 51, R_CRF250},
    {"kx250f(2008)", "250f", "kx250f", "@kx250f.png", 3.35f, 13, 48, R_KX250F},
    {"rmz250(2008)", "250f", "rmz250", "@rmz250.png", 3.210526f, 13, 48, R_RMZ250},
    {"yz250f(2008)", "250f", "yz250f", "@yz250f.png", 3.352941f, 13, 48, R_CRF250},
    {"cr125",
     "125",
     "cr125",
     "@cr125.png",
     3.15f,
     13,
     52,
     {2.357143f, 1.866667f, 1.578947f, 1.294118f, 1.133333f, -1}},
    {"kx125",
     "125",
     "kx125",
     "@kx125.png",
     3.2f,
     13,
     51,
     {2.384615f, 1.857143f, 1.529412f, 1.294118f, 1.125f, 1}},
    {"rm125",
     "125",
     "rm125",
     "@rm125.png",
     3.368421f,
     12,
     50,
     {2.071429f, 1.6875f, 1.444444f, 1.2f, 1.052632f, 0.95f}},
    {"yz125",
     "125",
     "yz125",
     "@yz125.png",
     3.368421f,
     13,
     48,
     {2.384615f, 1.933333f, 1.588235f, 1.352941f, 1.2f, 1.095238f}},
    {"125sx",
     "125",
     "125sx",
     "@125sx.png",
     3.043478f,
     13,
     50,
     {2.461539f, 2, 1.647059f, 1.4f, 1.210526f, 1.090909f}},
    {"crf250(2007)", "250f", "crf250", "@crf250.png", 3.166667f, 13, 51, R_CRF250},
    {"kx250f(2007)", "250f", "kx250f", "@kx250f.png", 3.35f, 13, 48, R_KX250F},
    {"rmz250(2007)", "250f", "rmz250", "@rmz250.png", 3.210526f, 13, 48, R_RMZ250},
    {"yz250f(2007)", "250f", "yz250f", "@yz250f.png", 3.352941f, 13, 48, R_CRF250},
    {"yz250f_se(2006)", "250f", "yz250f", "@yz250f_se.png", 3.352941f, 13, 48, R_CRF250},
    {"rs50cr", "50", "cr125", "@cr125.png", 3.714286f, 12, 55, R_RS50},
    {"rs50kx", "50", "kx125", "@kx125.png", 3.714286f, 12, 55, R_RS50},
    {"rs50rm", "50", "rm125", "@rm125.png", 3.714286f, 12, 55, R_RS50},
    {"rs50yz", "50", "yz125", "@yz125.png", 3.714286f, 12, 55, R_RS50},
};

// Expected values common to all models of a class. The few models that depart from their class are
// handled as exceptions inside ClassValuesAndRanges, not by extra rows here.
struct ClassRow {
    const char *cls;
    float frame, fork, swingarm;
    // The lo and hi rates are what the display getters return at settings 0 and 1. For the 450f
    // fork that is 0.28 and 0.68, so the middle setting gives 0.48.
    float fork_kgmm_lo, fork_kgmm_hi, fork_rebound;
    float shock_kgmm_lo, shock_kgmm_hi, shock_rebound;
    float inertia, down, up, max_rpm;
    float rider_mass;
    float clutch_k, clutch_c;
    // For the 450f: 4.735 + 5.46875 + 2 x 0.703125 + 2 x 0.5025 = 12.615, which leaves 1.34375 for
    // the two wheels. The same 1.34375 remains in every other class, so a changed wheel mass
    // shifts all five totals.
    float total; // sum of the seven body masses
};

// Totals: frame + rider + 2 x fork + 2 x swingarm + both wheels (hub + rim).
const ClassRow classes[] = {
    {"450f", 4.735f, 0.703125f, 0.5025f, 0.28f, 0.68f, 32, 3.7f, 7.7f, 650, 0.00885009765625f, 6000,
     10500, 12000, 5.46875f, 7500, 0.75f, 13.95875f},
    {"250", 4.365625f, 0.75375f, 0.589375f, 0.24f, 0.64f, 30, 3.1f, 7.1f, 600, 0.0068359375f, 6000,
     9000, 10500, 5.46875f, 7500, 0.75f, 13.864375f},
    {"250f", 4.24f, 0.703125f, 0.504375f, 0.25f, 0.65f, 30, 3.3f, 7.3f, 600, 0.0048828125f, 8000,
     12500, 13250, 4.6875f, 7500, 0.75f, 12.68625f},
    {"125", 3.65375f, 0.7396875f, 0.541875f, 0.24f, 0.64f, 30, 2.7f, 6.7f, 600, 0.0048828125f, 9400,
     12000, 12750, 4.6875f, 7500, 0.75f, 12.248125f},
    {"50", 3.34125f, 0.7396875f, 0.541875f, 0.23f, 0.63f, 30, 2.7f, 6.7f, 600, 0.0011935764f, 9400,
     12000, 12750, 4.6875f, 1200, 1.0f, 11.935625f},
};

// Finds the expected row by exact class name; the order of the rows does not matter to it.
const ClassRow &class_of(const char *cls) {
    for (const ClassRow &c : classes)
        if (std::strcmp(c.cls, cls) == 0)
            return c;
    // ASSERT macros return void and cannot be used in a function with a result, so the failure is
    // recorded and the first row returned to keep the reference valid. The mismatches reported
    // after it then follow from the unknown class.
    ADD_FAILURE() << "no class " << cls;
    return classes[0];
}

// Besides comparing the fields, this pins the class of each record, which the next test relies on
// to choose its expected row.
TEST(BikeInfo, TableHoldsEveryModelInOrder) {
    int n = 0;
    // The table ends with a null pointer, and the other tests walk it by that terminator rather
    // than by BIKEINFO_COUNT.
    while (bike_info_table[n])
        n++;
    // This has to be fatal: with a shorter table the loop below would dereference the null
    // terminator.
    ASSERT_EQ(n, BIKEINFO_COUNT);
    for (int i = 0; i < BIKEINFO_COUNT; i++) {
        const Row &r = rows[i];
        const BikeInfo *b = bike_info_table[i];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(b->name, r.name);
        EXPECT_STREQ(b->bike_class, r.cls);
        EXPECT_STREQ(b->bike_texture_name, r.texture);
        EXPECT_EQ(std::string(b->frame_model_name), std::string("@") + r.stem + "_frame.vk");
        EXPECT_EQ(std::string(b->fork_upper_model_name),
                  std::string("@") + r.stem + "_fork_upper.vk");
        EXPECT_EQ(std::string(b->fork_lower_model_name),
                  std::string("@") + r.stem + "_fork_lower.vk");
        EXPECT_EQ(std::string(b->swingarm_model_name), std::string("@") + r.stem + "_swingarm.vk");
        EXPECT_EQ(std::string(b->side_plates_model_name),
                  std::string("@") + r.stem + "_side_plates.vk");
        EXPECT_EQ(std::string(b->front_plate_model_name),
                  std::string("@") + r.stem + "_front_plate.vk");
        EXPECT_FLOAT_EQ(b->primary_ratio, r.primary);
        EXPECT_EQ(b->front_teeth, r.front);
        EXPECT_EQ(b->rear_teeth, r.rear);
        // The getters must agree with the fields checked just above, so both are held against the
        // same tooth counts.
        EXPECT_EQ(bikeinfo_get_front_sprocket(b), r.front);
        EXPECT_EQ(bikeinfo_get_rear_sprocket(b), r.rear);
        for (int g = 0; g < BIKEINFO_GEARS; g++)
            EXPECT_FLOAT_EQ(b->gear_ratio[g], r.gears[g]) << "gear " << g + 1;
        // Compares addresses, so the lookup must return this very record. Two records with the
        // same name would fail here, because one name can lead to only one of them.
        EXPECT_EQ(bikeinfo_find(r.name), b);
    }
}

TEST(BikeInfo, ClassValuesAndRanges) {
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        // The class comes from the record itself, so a record with a wrong class is compared with
        // the wrong row here; the table test is the one that names the actual mistake.
        const ClassRow &c = class_of(b->bike_class);
        SCOPED_TRACE(b->name);
        EXPECT_FLOAT_EQ(b->frame_mass, c.frame);
        EXPECT_FLOAT_EQ(b->fork_mass, c.fork);
        EXPECT_FLOAT_EQ(b->swingarm_mass, c.swingarm);
        // Settings 0 and 1 are the ends of the adjustable range. The small tolerance allows for
        // rounding in the getter's result.
        EXPECT_NEAR(bikeinfo_get_fork_spring_kgmm(b, 0), c.fork_kgmm_lo, 1e-5);
        EXPECT_NEAR(bikeinfo_get_fork_spring_kgmm(b, 1), c.fork_kgmm_hi, 1e-5);
        EXPECT_NEAR(bikeinfo_get_shock_spring_kgmm(b, 0), c.shock_kgmm_lo, 1e-5);
        EXPECT_NEAR(bikeinfo_get_shock_spring_kgmm(b, 1), c.shock_kgmm_hi, 1e-5);
        EXPECT_EQ(b->fork_rebound_base, c.fork_rebound);
        EXPECT_EQ(b->shock_rebound_base, c.shock_rebound);
        EXPECT_EQ(b->fork_compression_base, 60);
        EXPECT_EQ(b->shock_compression_base, 800);
        // The 350sxf sits in the 450f class but has the engine inertia of the 250 row,
        // 0.0068359375 instead of 0.00885009765625.
        bool is350 = std::strcmp(b->name, "350sxf(2011)") == 0;
        EXPECT_FLOAT_EQ(b->engine_inertia, is350 ? 0.0068359375f : c.inertia);
        EXPECT_EQ(b->shift_down_rpm, c.down);
        EXPECT_EQ(b->shift_up_rpm, c.up);
        // Both rm models rev to 13750, above the 12750 of their classes 125 and 50.
        bool rm = std::strcmp(b->name, "rm125") == 0 || std::strcmp(b->name, "rs50rm") == 0;
        EXPECT_EQ(b->max_rpm, rm ? 13750 : c.max_rpm);
        EXPECT_FLOAT_EQ(b->rider_mass, c.rider_mass);
        EXPECT_EQ(b->clutch_stiffness, c.clutch_k);
        EXPECT_EQ(b->clutch_damping, c.clutch_c);
        // Fork legs and swingarm count twice, as the class totals do. The sum also catches a wrong
        // hub or rim mass, which no other check here covers.
        float total = b->frame_mass + b->rider_mass + 2 * b->fork_mass + 2 * b->swingarm_mass +
                      b->front_hub_mass + b->front_rim_mass + b->rear_hub_mass + b->rear_rim_mass;
        EXPECT_NEAR(total, c.total, 1e-5);
        // Values the same in every record.
        EXPECT_FLOAT_EQ(b->front_wheel_pos[2], 1.11f);
        EXPECT_FLOAT_EQ(b->rear_wheel_pos[2], 6.0f);
        EXPECT_FLOAT_EQ(b->frame_pos[1], 1.98f);
        EXPECT_FLOAT_EQ(b->rider_pos[2], 4.12f);
        EXPECT_EQ(b->fork_travel, 1.0f);
        EXPECT_FLOAT_EQ(b->swingarm_travel, 0.55f);
        EXPECT_STREQ(b->frame_shape_name, "@generic_frame.shp");
        EXPECT_STREQ(b->wheel_texture_name, "@wheels.png");
        EXPECT_STREQ(b->rider_plate_model_name, "@rider_plate.vk");
        EXPECT_EQ(b->skeleton, rider_skeleton);
    }
}

// Takes one 450f model through the whole setting range; the ends of the spring ranges for the
// other classes are covered by ClassValuesAndRanges.
TEST(BikeInfo, DisplayConversions) {
    const BikeInfo *b = bikeinfo_find("crf450(2011)");
    // Fatal because the record is passed to every getter below.
    ASSERT_NE(b, nullptr);
    struct Case {
        float t;
        float fork_kgmm, fork_preload, oil_gap, shock_kgmm, shock_preload;
    };
    // The expected values lie on straight lines between settings 0 and 1. At 0.5 the fork spring
    // is 0.28 + 0.5 x 0.40 = 0.48, the fork preload half an inch or 12.7 mm, and the oil gap 127 -
    // 0.5 x 50.8 = 101.6, shrinking as the setting rises.
    const Case cases[] = {
        {0, 0.28f, 0, 127, 3.7f, 0},
        {0.5f, 0.48f, 12.7f, 101.6f, 5.7f, 4.191f},
        {1, 0.68f, 25.4f, 76.2f, 7.7f, 8.382f},
        {-3, 0.28f, 0, 127, 3.7f, 0}, // clamped
        {7, 0.68f, 25.4f, 76.2f, 7.7f, 8.382f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(bikeinfo_get_fork_spring_kgmm(b, c.t), c.fork_kgmm, 1e-4);
        EXPECT_NEAR(bikeinfo_get_fork_preload_mm(b, c.t), c.fork_preload, 1e-3);
        EXPECT_NEAR(bikeinfo_get_fork_oil_gap_mm(b, c.t), c.oil_gap, 1e-3);
        EXPECT_NEAR(bikeinfo_get_shock_spring_kgmm(b, c.t), c.shock_kgmm, 1e-4);
        EXPECT_NEAR(bikeinfo_get_shock_preload_mm(b, c.t), c.shock_preload, 1e-3);
    }
}

// The two lookups differ in how they miss: bikeinfo_find returns null for an unknown or null name,
// while bikeinfo_fallback must give a usable record for both.
TEST(BikeInfo, LookupAndFallback) {
    EXPECT_EQ(bikeinfo_find("xr125"), nullptr);
    EXPECT_EQ(bikeinfo_find(nullptr), nullptr);
    EXPECT_EQ(bikeinfo_find("CRF450(2011)"), nullptr); // exact names only
    struct Case {
        const char *asked, *chosen;
    };
    // The names holding "125", at the end or in the middle, lead to cr125; the others, including
    // the empty and the null name, lead to kx250f(2009).
    const Case cases[] = {
        {"xr125", "cr125"},        {"yz400", "kx250f(2009)"}, {"", "kx250f(2009)"},
        {nullptr, "kx250f(2009)"}, {"my125special", "cr125"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(bikeinfo_fallback(c.asked)->name, c.chosen) << (c.asked ? c.asked : "NULL");
}

// Entry at rpm of a curve.
float at(const float *curve, int rpm) {
    // Entries are 500 rpm apart, so 6500 reads entry 13 and entry 49 stands for 24500. The integer
    // division rounds down without interpolating, and nothing checks the range, so pass multiples
    // of 500 within the curve.
    return curve[rpm / 500];
}

TEST(BikeInfo, TorqueCurves) {
    // One model stands for each class. Its sampled points are checked directly, and the loop at
    // the end extends the result to the rest of the class.
    const BikeInfo *crf450 = bikeinfo_find("crf450(2011)");
    const BikeInfo *cr250 = bikeinfo_find("cr250(2007)");
    const BikeInfo *crf250 = bikeinfo_find("crf250(2009)");
    const BikeInfo *yz125 = bikeinfo_find("yz125");
    const BikeInfo *rs50 = bikeinfo_find("rs50cr");
    // Telling rows.
    EXPECT_FLOAT_EQ(at(crf450->torque_open, 6500), 34.6f);
    // The 450f curve reaches zero at 12000, its max_rpm, and brakes beyond it: -10 at 12500 and
    // -34 at the last entry, which fits a further -1 for each of the 24 entries between.
    EXPECT_EQ(at(crf450->torque_open, 12000), 0);
    EXPECT_EQ(at(crf450->torque_open, 12500), -10);
    EXPECT_EQ(crf450->torque_open[49], -34);
    EXPECT_FLOAT_EQ(at(cr250->torque_open, 7500), 32.843212f);
    EXPECT_EQ(at(cr250->torque_open, 10500), 0);
    // Entry 22 is 11000 rpm. From -10 there to -23.5 at entry 49 are 27 steps, which fits a drop
    // of 0.5 per entry.
    EXPECT_EQ(cr250->torque_open[22], -10);
    EXPECT_EQ(cr250->torque_open[23], -10.5f);
    EXPECT_EQ(cr250->torque_open[49], -23.5f);
    EXPECT_FLOAT_EQ(at(crf250->torque_open, 8500), 20.39f);
    EXPECT_EQ(crf250->torque_open[28], 0);
    EXPECT_EQ(crf250->torque_open[29], -13.5f);
    EXPECT_EQ(crf250->torque_open[49], -23.5f);
    EXPECT_FLOAT_EQ(yz125->torque_open[25], 5.042029f);
    EXPECT_EQ(yz125->torque_open[26], 0);
    EXPECT_EQ(yz125->torque_open[27], 0);
    EXPECT_EQ(yz125->torque_open[28], -1);
    EXPECT_EQ(yz125->torque_open[49], -11);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(rs50->torque_open[i], 1);
    EXPECT_FLOAT_EQ(rs50->torque_open[19], 4.312261f);
    EXPECT_EQ(rs50->torque_open[27], 0);
    EXPECT_EQ(rs50->torque_open[28], -0.5f);
    EXPECT_EQ(rs50->torque_open[49], -5.5f);
    // Closed throttle.
    const float four_head[] = {2, 2, 1, 0, -1, -1, -2, -2};
    // The first eight entries cover 0 to 3500 rpm and change sign at 1500.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(crf450->torque_closed[i], four_head[i]);
    EXPECT_EQ(crf450->torque_closed[48], -23);
    EXPECT_EQ(crf450->torque_closed[49], -23);
    EXPECT_FLOAT_EQ(cr250->torque_closed[14], -3.33f);
    EXPECT_EQ(cr250->torque_closed[25], -11);
    EXPECT_EQ(cr250->torque_closed[26], -12);
    EXPECT_EQ(cr250->torque_closed[49], -23);
    EXPECT_EQ(rs50->torque_closed[3], 0);
    EXPECT_FLOAT_EQ(rs50->torque_closed[5], -0.6f);
    EXPECT_EQ(rs50->torque_closed[49], -11.5f);
    // Every curve idles at 1500 rpm with the throttle closed; every other
    // model uses the full-throttle curve of its class.
    const BikeInfo *class_curve[] = {crf450, cr250, crf250, yz125, rs50};
    // Runs parallel to class_curve: entry c of both arrays must mean the same class.
    const char *class_names[] = {"450f", "250", "250f", "125", "50"};
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo *b = bike_info_table[i];
        SCOPED_TRACE(b->name);
        // Entries 2, 3 and 4 are 1000, 1500 and 2000 rpm. Positive torque below and negative above
        // pull the engine back to 1500 from either side.
        EXPECT_GT(b->torque_closed[2], 0);
        EXPECT_EQ(b->torque_closed[3], 0);
        EXPECT_LT(b->torque_closed[4], 0);
        for (int c = 0; c < 5; c++)
            if (std::strcmp(b->bike_class, class_names[c]) == 0) {
                // The comparison is bitwise, so even a rounding difference within a class fails.
                // For the five representatives themselves it holds trivially.
                EXPECT_EQ(
                    std::memcmp(b->torque_open, class_curve[c]->torque_open, sizeof b->torque_open),
                    0);
            }
        // Starts at 1 because each entry is compared with the one before. Equal neighbours are
        // allowed, such as the two -23 that end the crf450 curve.
        for (int k = 1; k < BIKEINFO_TORQUE_POINTS; k++)
            EXPECT_LE(b->torque_closed[k], b->torque_closed[k - 1]);
    }
}

} // namespace
