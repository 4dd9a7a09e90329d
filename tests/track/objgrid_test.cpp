// Tests of the object grid: the cell of a coordinate, the cells a statue's
// shape covers, queries spanning several cells without duplicates, and the
// rebuild after the statue list changed.
#include "track/objgrid.h"

#include <cmath>
#include <string>
#include <vector>

#include "tests/track/track_fixture.h"
#include "track/statue.h"

namespace {

const std::string DIR = "tracks/flat/";

class ObjgridTest : public TrackLoad {};

std::vector<int32_t> ids(const GrowArray *g) {
    if (!g || !g->data)
        return {};
    return std::vector<int32_t>(static_cast<int32_t *>(g->data),
                                static_cast<int32_t *>(g->data) + g->count);
}

} // namespace

TEST_F(ObjgridTest, CellsAndQueries) {
    // extent 1024: cells of 96 ft from 128 on; a statue of radius 10 at (224, 224) lies in four
    // cells
    put(DIR + "hay.shp", "1 0 0 0 10 0.8 8000 800\n");
    put(DIR + "statues", "[ 224 0 224 ] 0 null null @tracks/flat/hay.shp\n"
                         "[ 500 0 500 ] 0 null null null\n"
                         "[ 130 0 130 ] 0 null null @tracks/flat/hay.shp\n"
                         "[ 215 0 130 ] 0 null null @tracks/flat/hay.shp\n");
    put(DIR + "timing_gates", "");
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(statue_list.count, 4);
    struct {
        float c;
        int cell;
    } cells[] = {{0, 0},   {127, 0},  {128, 0},   {224, 1}, {223.9f, 0},
                 {896, 7}, {1e9f, 7}, {-1e9f, 0}, {NAN, 0}};
    for (auto &c : cells)
        EXPECT_EQ(objgrid_cell(c.c), c.cell) << c.c;
    auto list = [](int cx, int cz) {
        std::vector<int32_t> v;
        const GrowArray &g = object_grid[cz * 8 + cx];
        for (int32_t i = 0; i < g.count; i++)
            v.push_back(static_cast<int32_t *>(g.data)[i]);
        return v;
    };
    EXPECT_EQ(list(0, 0), std::vector<int32_t>({0, 2, 3}));
    EXPECT_EQ(list(1, 0), std::vector<int32_t>({0, 3}));
    EXPECT_EQ(list(0, 1), std::vector<int32_t>({0}));
    EXPECT_EQ(list(1, 1), std::vector<int32_t>({0}));
    for (int i = 0; i < 64; i++)
        for (int32_t v : list(i % 8, i / 8))
            EXPECT_NE(v, 1); // no shape, never entered
    // a rider whose 6 ft window spans cells 0 and 1 gets each statue once, ascending
    const GrowArray *q = objgrid_query(222, 100, OBJGRID_RIDER_REACH);
    ASSERT_NE(q, nullptr);
    std::vector<int32_t> got(static_cast<int32_t *>(q->data),
                             static_cast<int32_t *>(q->data) + q->count);
    EXPECT_EQ(got, std::vector<int32_t>({0, 2, 3}));
    q = objgrid_query(222, 222, OBJGRID_RIDER_REACH);
    got.assign(static_cast<int32_t *>(q->data), static_cast<int32_t *>(q->data) + q->count);
    EXPECT_EQ(got, std::vector<int32_t>({0, 2, 3}));
    // one cell: that cell's own list
    EXPECT_EQ(objgrid_query(500, 500, OBJGRID_RIDER_REACH), &object_grid[3 * 8 + 3]);
    // rebuilding keeps the same cells
    objgrid_rebuild();
    EXPECT_EQ(list(1, 1), std::vector<int32_t>({0}));
}

TEST_F(ObjgridTest, StatuesAddedLaterAndAtTheEdges) {
    // statues beyond the grid's middle three quarters land in its border cells
    put(DIR + "hay.shp", "1 0 0 0 2 0.8 8000 800\n");
    put(DIR + "statues", "[ 5 0 5 ] 0 null null @tracks/flat/hay.shp\n"
                         "[ 1020 0 1020 ] 0 null null @tracks/flat/hay.shp\n");
    put(DIR + "timing_gates", "");
    ASSERT_EQ(load(), 1);
    ASSERT_EQ(statue_list.count, 2);
    EXPECT_EQ(ids(&object_grid[0]), std::vector<int32_t>({0}));
    EXPECT_EQ(ids(&object_grid[63]), std::vector<int32_t>({1}));
    EXPECT_EQ(ids(objgrid_query(-50, -50, OBJGRID_RIDER_REACH)), std::vector<int32_t>({0}));
    EXPECT_EQ(ids(objgrid_query(NAN, NAN, OBJGRID_RIDER_REACH)), std::vector<int32_t>({0}));
    // a statue added after loading is found once the grid is rebuilt, in index order
    int32_t i = statue_add(8, 0, 8, 0, nullptr, nullptr, "@tracks/flat/hay.shp");
    ASSERT_EQ(i, 2);
    EXPECT_EQ(ids(&object_grid[0]), std::vector<int32_t>({0}));
    objgrid_rebuild();
    EXPECT_EQ(ids(&object_grid[0]), std::vector<int32_t>({0, 2}));
    // a query spanning all four corner cells still lists each statue once
    EXPECT_EQ(ids(objgrid_query(512, 512, 1e6f)), std::vector<int32_t>({0, 1, 2}));
}
