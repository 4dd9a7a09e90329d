// Menu system: the main menu and the exit screen as drawn data and as key
// sequences, page dispatch, the list chooser's paging and focus, and the
// skin choice lists built from a fixture data folder.
#include "frontend/menu.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assets/con.h"
#include "assets/font.h"
#include "assets/fs.h"
#include "frontend/main.h"
#include "tests/support/test_support.h"

namespace {

constexpr int32_t KEY_UP = 0x1100;
constexpr int32_t KEY_DOWN = 0x1101;
constexpr int32_t KEY_ENTER = 0x1102;
constexpr int32_t KEY_LEFT = 0x1103;
constexpr int32_t KEY_RIGHT = 0x1104;
constexpr int32_t CLICK = 0x2000;
constexpr int32_t KEY_A = 0x101e;

class Menu : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int32_t &k : menu_keys)
            k = 0;
        menu_keys[MENU_KEY_UP] = KEY_UP;
        menu_keys[MENU_KEY_DOWN] = KEY_DOWN;
        menu_keys[MENU_KEY_ENTER] = KEY_ENTER;
        menu_keys[MENU_KEY_LEFT] = KEY_LEFT;
        menu_keys[MENU_KEY_RIGHT] = KEY_RIGHT;
        menu_keys[MENU_KEY_CURSOR_LEFT] = CLICK;
        for (float &a : text_font.advance)
            a = 0.5f;
        widget_set_view(640, 480, 4.0f / 3.0f, 1.0f);
        widget_set_mouse(-100, -100);
        menu_page = MENU_PAGE_MAIN;
        menu_focus = 0;
        menu_modal = 0;
        quit_requested = 0;
        game_time = 0.0;
        items.resize(1024);
        log = {items.data(), static_cast<int32_t>(items.size()), 0, 0};
    }
    void TearDown() override {
        widget_record(nullptr);
        for (float &a : text_font.advance)
            a = 0.0f;
    }
    // The texts the current page draws, in drawing order.
    std::vector<std::string> drawn_texts() {
        widget_record(&log);
        menu_draw();
        widget_record(nullptr);
        std::vector<std::string> out;
        for (int32_t i = 0; i < log.count; i++) {
            if (log.items[i].kind == WIDGET_DRAW_TEXT)
                out.push_back(log.items[i].text);
        }
        return out;
    }
    const WidgetDrawItem *find_text(const char *text) {
        for (int32_t i = 0; i < log.count; i++) {
            if (log.items[i].kind == WIDGET_DRAW_TEXT && std::string(log.items[i].text) == text)
                return &log.items[i];
        }
        return nullptr;
    }
    void keys(std::initializer_list<int32_t> codes) {
        for (int32_t c : codes)
            menu_key(c, 1);
    }
    std::vector<WidgetDrawItem> items;
    WidgetDrawLog log{};
};

TEST_F(Menu, MainMenuTextsAndLayout) {
    std::vector<std::string> texts = drawn_texts();
    const std::vector<std::string> expect = {
        "2012-02-15 snapshot",
        "New Race",
        "Playback Race",
        "Points Series",
        "Time Trial",
        "Multiplayer",
        "Bike Setup",
        "Graphics/Sound Setup",
        "Customize Controls",
        "Quit",
        "Although this software depicts real objects and places, it is not",
        "endorsed by or affiliated with any of the subjects depicted.",
    };
    EXPECT_EQ(texts, expect);
    // Buttons 1.375 apart from the pen (0, -4.5) of the 32-row screen.
    const WidgetDrawItem *first = find_text("New Race");
    const WidgetDrawItem *quit = find_text("Quit");
    ASSERT_TRUE(first && quit);
    EXPECT_FLOAT_EQ(first->y0, -4.5f);
    EXPECT_NEAR(quit->y0, -4.5f - 8 * 1.375f, 1e-4);
    EXPECT_EQ(first->rows, MENU_ROWS);
    // The disclaimer sits on rows 37 and 38 of a 40-row screen, white.
    const WidgetDrawItem *d =
        find_text("endorsed by or affiliated with any of the subjects depicted.");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rows, 40);
    EXPECT_FLOAT_EQ(d->y0, -1.0f - 38.0f);
    EXPECT_FLOAT_EQ(d->colour.a, 1.0f);
}

TEST_F(Menu, LoadingScreenAndBackdrop) {
    hud_images[MAIN_HUD_TITLE] = 7;
    widget_record(&log);
    menu_draw_loading_screen("Loading track...");
    widget_record(nullptr);
    hud_images[MAIN_HUD_TITLE] = 0;
    ASSERT_GE(log.count, 4);
    // Black over the whole view, the title as a square half the view high.
    EXPECT_EQ(log.items[0].kind, WIDGET_DRAW_QUAD);
    EXPECT_FLOAT_EQ(log.items[0].x0, -4.0f / 3.0f);
    EXPECT_FLOAT_EQ(log.items[0].y1, 1.0f);
    EXPECT_FLOAT_EQ(log.items[0].colour.a, 1.0f);
    EXPECT_EQ(log.items[1].kind, WIDGET_DRAW_IMAGE);
    EXPECT_FLOAT_EQ(log.items[1].x1 - log.items[1].x0, 1.0f);
    EXPECT_FLOAT_EQ(log.items[1].y1 - log.items[1].y0, 1.0f);
    EXPECT_FLOAT_EQ(log.items[1].x0 + log.items[1].x1, 0.0f);
    const WidgetDrawItem *status = find_text("Loading track...");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->rows, 25);
    EXPECT_FLOAT_EQ(status->y0, -1.0f);
    // The build stamp ends at the bottom-right corner of a 32-row screen.
    const WidgetDrawItem *stamp = find_text(MENU_BUILD_STAMP);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(stamp->rows, 32);
    EXPECT_FLOAT_EQ(stamp->x1, 32.0f * 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(stamp->y0, -32.0f);
    EXPECT_TRUE(stamp->shadow);
    // Without a status nothing is written; the backdrop is translucent.
    widget_record(&log);
    menu_draw_loading_screen("");
    menu_draw_background();
    widget_record(nullptr);
    int texts = 0;
    for (int32_t i = 0; i < log.count; i++)
        texts += log.items[i].kind == WIDGET_DRAW_TEXT;
    EXPECT_EQ(texts, 2); // the stamp twice
    const WidgetDrawItem *backdrop = nullptr;
    for (int32_t i = log.count - 1; i >= 0 && !backdrop; i--) {
        if (log.items[i].kind == WIDGET_DRAW_QUAD && log.items[i].rows == 0)
            backdrop = &log.items[i];
    }
    ASSERT_TRUE(backdrop);
    EXPECT_FLOAT_EQ(backdrop->colour.a, 0.5f);
    EXPECT_FLOAT_EQ(backdrop->colour.r, 0.2f);
}

TEST_F(Menu, DisclaimerFadesDuringTheTenthSecond) {
    const struct {
        double time;
        bool drawn;
        float alpha;
    } cases[] = {{0.0, true, 1.0f},
                 {9.0, true, 1.0f},
                 {9.5, true, 0.5f},
                 {10.0, false, 0.0f},
                 {30.0, false, 0.0f}};
    for (const auto &c : cases) {
        game_time = c.time;
        drawn_texts();
        const WidgetDrawItem *d =
            find_text("endorsed by or affiliated with any of the subjects depicted.");
        EXPECT_EQ(d != nullptr, c.drawn) << c.time;
        if (d) {
            EXPECT_FLOAT_EQ(d->colour.a, c.alpha) << c.time;
        }
    }
}

TEST_F(Menu, MainMenuRowsLeadToTheirPages) {
    const int32_t targets[] = {1, 3, 4, 6, 13, 7, 11, 10, 18};
    for (int32_t row = 0; row < 9; row++) {
        menu_show(MENU_PAGE_MAIN);
        menu_modal = 0;
        for (int32_t i = 0; i < row; i++)
            menu_key(KEY_DOWN, 1);
        EXPECT_EQ(menu_focus, row);
        menu_key(KEY_ENTER, 1);
        EXPECT_EQ(menu_page, targets[row]) << row;
        EXPECT_EQ(menu_focus, 0);
        EXPECT_EQ(menu_modal, row == 8 ? 1 : 0);
    }
    // The focus is clamped at both ends.
    menu_show(MENU_PAGE_MAIN);
    menu_modal = 0;
    keys({KEY_UP, KEY_UP});
    EXPECT_EQ(menu_focus, 0);
    for (int i = 0; i < 12; i++)
        menu_key(KEY_DOWN, 1);
    EXPECT_EQ(menu_focus, 8);
    // Other keys do nothing.
    keys({KEY_LEFT, KEY_RIGHT, KEY_A});
    EXPECT_EQ(menu_page, MENU_PAGE_MAIN);
}

TEST_F(Menu, QuitNeedsASecondKeyAndNoDrag) {
    for (int i = 0; i < 8; i++)
        menu_key(KEY_DOWN, 1);
    menu_key(KEY_ENTER, 1);
    ASSERT_EQ(menu_page, MENU_PAGE_EXIT);
    // Still latched: the rest of the tick's events are ignored.
    EXPECT_EQ(menu_key(KEY_ENTER, 1), 0);
    EXPECT_EQ(quit_requested, 0);
    menu_modal = 0;
    // A mouse still held from the Quit click is no key.
    menu_key(WIDGET_DRAG_CODE, 1);
    menu_mouse_update(10, 10, 1, 0);
    menu_mouse_update(20, 20, 1, 0);
    EXPECT_EQ(quit_requested, 0);
    EXPECT_EQ(menu_key(KEY_ENTER, 0), 0); // a release is no key either
    EXPECT_EQ(quit_requested, 0);
    std::vector<std::string> texts = drawn_texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], "Quorvel");
    EXPECT_EQ(texts[2], "Press any key to exit or ESC to keep playing");
    EXPECT_EQ(find_text("Quorvel")->rows, MENU_EXIT_ROWS);
    menu_key(KEY_A, 1);
    EXPECT_EQ(quit_requested, 1);
}

TEST_F(Menu, UnknownPagesDrawNothingAndIgnoreKeys) {
    for (int32_t page : {-1, 5, 14, 15, 17, 19, 100}) {
        menu_page = page;
        menu_focus = 0;
        EXPECT_TRUE(drawn_texts().empty()) << page;
        EXPECT_EQ(menu_key(KEY_DOWN, 1), 0) << page;
        EXPECT_EQ(menu_focus, 0);
        EXPECT_EQ(menu_hover_rects(), nullptr);
    }
}

TEST_F(Menu, HoverFocusesTheRowUnderTheMouse) {
    drawn_texts(); // lays the rows out
    const WidgetRect *const *rows = menu_hover_rects();
    ASSERT_NE(rows, nullptr);
    const WidgetRect &r = *rows[3];
    menu_mouse_update((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2, 0, 0);
    EXPECT_EQ(menu_focus, 3);
    // Off every row the focus stays; while capturing hovering does nothing.
    menu_mouse_update(r.x1 + 200, r.y1 + 300, 0, 0);
    EXPECT_EQ(menu_focus, 3);
    const WidgetRect &r5 = *rows[5];
    menu_mouse_update((r5.x0 + r5.x1) / 2, (r5.y0 + r5.y1) / 2, 0, 1);
    EXPECT_EQ(menu_focus, 3);
    // A click on a row activates it.
    widget_set_mouse((r5.x0 + r5.x1) / 2, (r5.y0 + r5.y1) / 2);
    menu_focus = 5;
    menu_key(CLICK, 1);
    EXPECT_EQ(menu_page, MENU_PAGE_BIKE_SETUP);
}

class Chooser : public Menu {
  protected:
    void SetUp() override {
        Menu::SetUp();
        for (int i = 0; i < 45; i++)
            names.push_back("track " + std::to_string(i));
        for (const std::string &n : names)
            name_ptrs.push_back(n.c_str());
        option = {"Track", name_ptrs.data(), 45, 7, {}};
        menu_page = MENU_PAGE_NEW_RACE;
        chooser_open("Choose Track", &option, chooser_set_current);
    }
    // Labels of the 20 list rows as drawn.
    std::vector<std::string> rows_drawn() {
        std::vector<std::string> out;
        for (const std::string &t : drawn_texts()) {
            if (t.rfind("track ", 0) == 0)
                out.push_back(t);
        }
        return out;
    }
    std::vector<std::string> names;
    std::vector<const char *> name_ptrs;
    WidgetOption option{};
};

TEST_F(Chooser, PagesOfTwenty) {
    ASSERT_EQ(menu_page, MENU_PAGE_CHOOSER);
    std::vector<std::string> texts = drawn_texts();
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[1], "Choose Track");
    EXPECT_EQ(texts[2], "Cancel");
    EXPECT_EQ(texts[3], "Prev Page");
    EXPECT_EQ(texts.back(), "Next Page");
    std::vector<std::string> rows = rows_drawn();
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.front(), "track 0");
    EXPECT_EQ(rows.back(), "track 19");
    // Next Page is row 22.
    for (int i = 0; i < 22; i++)
        menu_key(KEY_DOWN, 1);
    EXPECT_EQ(menu_focus, 22);
    menu_key(KEY_ENTER, 1);
    EXPECT_EQ(chooser_list_page(), 1);
    EXPECT_EQ(rows_drawn().front(), "track 20");
    menu_key(KEY_ENTER, 1);
    EXPECT_EQ(chooser_list_page(), 2);
    rows = rows_drawn();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows.back(), "track 44");
    // The last page stays the last.
    menu_key(KEY_ENTER, 1);
    EXPECT_EQ(chooser_list_page(), 2);
    EXPECT_EQ(menu_focus, 22);
    // Up from Next Page lands on the fifth row; down from it on Next Page.
    menu_key(KEY_UP, 1);
    EXPECT_EQ(menu_focus, 2 + 4);
    menu_key(KEY_DOWN, 1);
    EXPECT_EQ(menu_focus, 22);
    menu_key(KEY_UP, 1);
    // Prev Page goes back one list page and stops at the first.
    menu_focus = 1;
    keys({KEY_ENTER});
    EXPECT_EQ(chooser_list_page(), 1);
    keys({KEY_ENTER, KEY_ENTER});
    EXPECT_EQ(chooser_list_page(), 0);
    // Empty rows of the shown page are hidden and never hit.
    keys({KEY_DOWN});
    menu_focus = 22;
    keys({KEY_ENTER, KEY_ENTER});
    drawn_texts();
    const WidgetRect *const *hover = menu_hover_rects();
    int n = 0;
    while (hover[n])
        n++;
    EXPECT_EQ(n, 23);
    EXPECT_EQ(hover[2 + 10]->x0, -1);
}

TEST_F(Chooser, CancelKeepsTheChoiceAndRowsChoose) {
    menu_key(KEY_ENTER, 1); // Cancel
    EXPECT_EQ(menu_page, MENU_PAGE_NEW_RACE);
    EXPECT_EQ(menu_focus, 0);
    EXPECT_EQ(option.current, 7);
    chooser_open("Choose Track", &option, chooser_set_current);
    menu_focus = 22;
    keys({KEY_ENTER, KEY_ENTER}); // list page 2
    menu_focus = 2 + 3;
    keys({KEY_ENTER});
    EXPECT_EQ(option.current, 43);
    EXPECT_EQ(menu_page, MENU_PAGE_NEW_RACE);
    EXPECT_EQ(menu_focus, 0);
}

TEST_F(Chooser, EmptyListAndShortList) {
    WidgetOption none = {"Helmet", nullptr, 0, 0, {}};
    chooser_open("Choose Helmet", &none, chooser_set_current);
    // From Prev Page down over the twenty empty rows to Next Page.
    keys({KEY_DOWN, KEY_DOWN});
    EXPECT_EQ(menu_focus, 22);
    keys({KEY_ENTER});
    EXPECT_EQ(chooser_list_page(), 0);
    menu_focus = 1;
    keys({KEY_ENTER});
    EXPECT_EQ(chooser_list_page(), 0);
    EXPECT_EQ(menu_page, MENU_PAGE_CHOOSER);
    // Exactly twenty: one list page.
    option.count = 20;
    chooser_open("Choose Track", &option, chooser_set_current);
    menu_focus = 22;
    keys({KEY_ENTER});
    EXPECT_EQ(chooser_list_page(), 0);
}

// The pages still to be filled in: their title, the way back, and the one
// choice each already has.
TEST_F(Chooser, PlaceholderPages) {
    menu_show(MENU_PAGE_MAIN);
    menu_track_option = &option;
    std::vector<std::string> texts;
    for (int32_t page : {1, 3, 4, 6, 7, 10, 11, 13}) {
        menu_show(page);
        texts = drawn_texts();
        ASSERT_GE(texts.size(), 3u) << page;
        EXPECT_EQ(texts[2], "Back to Main Menu") << page;
        keys({KEY_ENTER});
        EXPECT_EQ(menu_page, MENU_PAGE_MAIN) << page;
    }
    menu_show(MENU_PAGE_TIME_TRIAL);
    EXPECT_EQ(drawn_texts()[1], "Time Trial");
    keys({KEY_DOWN, KEY_RIGHT});
    EXPECT_EQ(option.current, 8);
    keys({KEY_LEFT, KEY_LEFT});
    EXPECT_EQ(option.current, 6);
    keys({KEY_ENTER});
    EXPECT_EQ(menu_page, MENU_PAGE_CHOOSER);
    EXPECT_EQ(chooser_current_option(), &option);
    EXPECT_EQ(drawn_texts()[1], "Choose Track");
    menu_focus = 2 + 1;
    keys({KEY_ENTER});
    EXPECT_EQ(menu_page, MENU_PAGE_TIME_TRIAL);
    EXPECT_EQ(option.current, 1);
    menu_track_option = nullptr;
    // Without the setting the row is not there.
    menu_show(MENU_PAGE_NEW_RACE);
    keys({KEY_DOWN, KEY_ENTER});
    EXPECT_EQ(menu_page, MENU_PAGE_MAIN);
}

class SkinLists : public ::testing::Test {
  protected:
    void SetUp() override {
        root = test_make_temp_dir("qv_skins");
        ASSERT_FALSE(root.empty());
        data = root + "/data";
        home = root + "/home";
        const char *files[] = {
            "rider_body-red.png",
            "rider_body-red_norm.png",
            "rider_body-red_spec.png",
            "skins/rider_body-camo.png",
            "rider_body.png",
            "rider_body-notes.txt",
            "crf250-stripes.png",
            "crf250-stripes_spec.png",
            "kx125-blue.png",
            "wheels-gold.png",
            "deep/er/wheels-chrome.png",
            "my-wheels-x.png",
        };
        for (const char *f : files)
            put(f);
        for (int i = 0; i < 20; i++) {
            char name[40];
            std::snprintf(name, sizeof name, "rider_head-%02d.png", i);
            put(name);
        }
        setenv("QV_HOME", data.c_str(), 1);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        fs_reset();
    }
    void TearDown() override {
        fs_reset();
        test_remove_tree(root);
    }
    void put(const std::string &rel) {
        std::string path = data + "/" + rel;
        for (size_t i = root.size() + 1; i < path.size(); i++) {
            if (path[i] == '/')
                mkdir(path.substr(0, i).c_str(), 0700);
        }
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fputs("x", f);
        std::fclose(f);
    }
    static std::vector<std::string> strings(const GrowArray &a) {
        std::vector<std::string> out;
        for (int32_t i = 0; i < a.count; i++) {
            const char *s = *static_cast<const char **>(util_grow_at(&a, i));
            out.push_back(s ? s : "(null)");
        }
        return out;
    }
    std::string root, data, home;
};

TEST_F(SkinLists, NamesAndPathsByPrefix) {
    const struct {
        const char *prefix;
        std::vector<std::string> names;
        std::vector<std::string> paths;
    } cases[] = {
        {"rider_body-",
         {"default", "red", "camo"},
         {"(null)", "@rider_body-red.png", "@skins/rider_body-camo.png"}},
        {"wheels-",
         {"default", "chrome", "gold"},
         {"(null)", "@deep/er/wheels-chrome.png", "@wheels-gold.png"}},
        {"crf250-", {"default", "stripes"}, {"(null)", "@crf250-stripes.png"}},
        {"cr125-", {"default"}, {"(null)"}},
    };
    for (const auto &c : cases) {
        GrowArray paths{}, names{};
        menu_list_skin_variants(&paths, &names, c.prefix);
        EXPECT_EQ(strings(names), c.names) << c.prefix;
        EXPECT_EQ(strings(paths), c.paths) << c.prefix;
        // A rebuild starts again from "default".
        menu_list_skin_variants(&paths, &names, c.prefix);
        EXPECT_EQ(strings(names), c.names) << c.prefix;
        util_grow_free(&paths);
        util_grow_free(&names);
    }
}

TEST_F(SkinLists, GrowPastSixteenTogether) {
    GrowArray paths{}, names{};
    menu_list_skin_variants(&paths, &names, "rider_head-");
    EXPECT_EQ(names.count, 21);
    EXPECT_EQ(paths.count, names.count);
    EXPECT_GE(names.capacity, 21);
    EXPECT_EQ(strings(names)[20], "19");
    util_grow_free(&paths);
    util_grow_free(&names);
}

TEST(BikeSkinPrefix, FollowsTheBikeNames) {
    for (int32_t i = 0; i < BIKEINFO_COUNT; i++) {
        std::string name = bike_info_table[i]->name;
        std::string expect = name.substr(0, name.find('(')) + "-";
        if (name.rfind("rs50", 0) == 0)
            expect = name.substr(4) + "125-";
        EXPECT_EQ(bike_skin_prefix[i], expect) << name;
    }
    EXPECT_STREQ(bike_skin_prefix[menu_bike_index("450sxf(2011)")], "450sxf-");
    EXPECT_STREQ(bike_skin_prefix[menu_bike_index("yz250f_se(2006)")], "yz250f_se-");
    EXPECT_STREQ(bike_skin_prefix[menu_bike_index("rs50kx")], "kx125-");
    EXPECT_STREQ(bike_skin_prefix[menu_bike_index("125sx")], "125sx-");
    EXPECT_EQ(menu_bike_index("no such bike"), 0);
}

TEST_F(SkinLists, BikeChangeResetsBikeGraphics) {
    std::vector<const char *> bike_names;
    for (int32_t i = 0; i < BIKEINFO_COUNT; i++)
        bike_names.push_back(bike_info_table[i]->name);
    int32_t crf2008 = menu_bike_index("crf250(2008)");
    int32_t crf2009 = menu_bike_index("crf250(2009)");
    WidgetOption bike = {"Bike", bike_names.data(), BIKEINFO_COUNT, crf2008, {}};
    WidgetOption graphics = {"Bike Graphics", nullptr, 0, 0, {}};
    WidgetOption gear = {"Riding Gear", nullptr, 0, 0, {}};
    menu_skin_option[MENU_SKIN_BIKE] = &graphics;
    menu_skin_option[MENU_SKIN_RIDER] = &gear;
    menu_list_skins_all(crf2008);
    ASSERT_EQ(graphics.count, 2);
    EXPECT_STREQ(graphics.names[1], "stripes");
    EXPECT_EQ(gear.count, 3);
    EXPECT_STREQ(menu_skin_path(MENU_SKIN_RIDER, 2), "@skins/rider_body-camo.png");
    EXPECT_EQ(menu_skin_path(MENU_SKIN_RIDER, 0), nullptr);
    EXPECT_EQ(menu_skin_path(MENU_SKIN_RIDER, 3), nullptr);
    graphics.current = 1;

    menu_page = MENU_PAGE_BIKE_SETUP;
    chooser_open("Choose Bike", &bike, chooser_set_bike);
    // The same bike changes nothing.
    chooser_set_bike(crf2008);
    EXPECT_EQ(graphics.current, 1);
    // The other crf250 has the same skins, but the choice goes back to default.
    chooser_set_bike(crf2009);
    EXPECT_EQ(bike.current, crf2009);
    EXPECT_EQ(graphics.current, 0);
    ASSERT_EQ(graphics.count, 2);
    EXPECT_STREQ(graphics.names[1], "stripes");
    chooser_set_bike(menu_bike_index("rs50kx"));
    ASSERT_EQ(graphics.count, 2);
    EXPECT_STREQ(graphics.names[1], "blue");
    EXPECT_STREQ(menu_skin_path(MENU_SKIN_BIKE, 1), "@kx125-blue.png");
    // On Bike Setup moving over the Bike row keeps the graphics; a new bike
    // by "right" resets them.
    menu_keys[MENU_KEY_UP] = 0x1100;
    menu_keys[MENU_KEY_DOWN] = 0x1101;
    menu_keys[MENU_KEY_RIGHT] = 0x1104;
    menu_modal = 0;
    menu_bike_option = &bike;
    bike.current = crf2008;
    menu_reset_bike_skins(crf2008);
    graphics.current = 1;
    menu_show(MENU_PAGE_BIKE_SETUP);
    menu_key(0x1101, 1); // down
    menu_key(0x1100, 1); // up
    menu_key(0x1101, 1);
    EXPECT_EQ(graphics.current, 1);
    menu_key(0x1104, 1); // right
    EXPECT_EQ(bike.current, crf2008 + 1);
    EXPECT_EQ(graphics.current, 0);
    menu_bike_option = nullptr;
    menu_skin_option[MENU_SKIN_BIKE] = nullptr;
    menu_skin_option[MENU_SKIN_RIDER] = nullptr;
}

} // namespace

// The game as a new player meets it: started without a track under Xvfb,
// driven by xdotool through the window found by the game's process id.
class MenuGame : public ::testing::Test {
  protected:
    // The window's pixels as an X capture (RGB rows from the top).
    struct Capture {
        int width = 0, height = 0;
        std::vector<uint8_t> rgb;
        // Pixels of the rectangle whose channels are all above lo (or all
        // below hi when lo is negative).
        int count(int x0, int y0, int x1, int y1, int lo, int hi = 256) const {
            int n = 0;
            for (int y = y0; y < y1 && y < height; y++)
                for (int x = x0; x < x1 && x < width; x++) {
                    const uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
                    bool in = true;
                    for (int c = 0; c < 3; c++)
                        in = in && p[c] > lo && p[c] < hi;
                    n += in;
                }
            return n;
        }
    };
    void SetUp() override {
        exe = std::string(QV_GAME_DIR) + "/quorvel";
        if (access(exe.c_str(), X_OK) != 0)
            GTEST_SKIP() << "quorvel is not built";
        if (std::system("which Xvfb xdotool import >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick's import";
        // A display of its own: windows of tests running beside this one can
        // neither cover the game's nor take its keys or pointer.
        ASSERT_TRUE(test_display_start(&xvfb)) << "Xvfb did not start";
        display = xvfb.name;
        root = test_make_temp_dir("qv_menu_game");
        ASSERT_FALSE(root.empty());
        home = root + "/xdg/Quorvel";
        std::system(("mkdir -p '" + home + "' '" + root + "/run'").c_str());
        chmod((root + "/run").c_str(), 0700);
        // A 640 x 480 window, so that the probes below know where rows are.
        write(home + "/config", "xres=640\nyres=480\nvideo_mode=Windowed\n");
    }
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        test_display_stop(&xvfb);
        if (!root.empty())
            test_remove_tree(root);
    }
    static void write(const std::string &path, const std::string &text) {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // A shell command on the game's display; its output without the last
    // newline.
    std::string run(const std::string &cmd) {
        std::string out;
        FILE *p = popen(("export DISPLAY=" + display + "; " + cmd).c_str(), "r");
        if (!p)
            return out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    void start() {
        pid = fork();
        if (pid == 0) {
            std::string out = root + "/stdout.txt", err = root + "/stderr.txt";
            std::freopen(out.c_str(), "wb", stdout);
            std::freopen(err.c_str(), "wb", stderr);
            std::string supp = "suppressions=" QV_SOURCE_DIR "/tests/frontend/lsan_platform.supp";
            setenv("DISPLAY", display.c_str(), 1);
            setenv("QV_HOME", QV_GAME_DIR, 1);
            setenv("XDG_DATA_HOME", (root + "/xdg").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
            setenv("KOBL_OPTIONS", "[msgbox:off]", 1);
            setenv("LSAN_OPTIONS", supp.c_str(), 1);
            // With the keyboard focus the X input method loads modules of its
            // own whose allocations outlive them and cannot be told apart by
            // name; the game's leaks are checked by the runs without focus.
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
            unsetenv("KOBL_LOGFILE");
            execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        window = run("timeout 30 xdotool search --sync --pid " + std::to_string(pid) +
                     " 2>/dev/null | head -n 1");
        ASSERT_FALSE(window.empty()) << "no window of the game";
        run("xdotool windowfocus --sync " + window + " 2>/dev/null");
        // The pointer away from the rows, so that hovering moves no focus.
        run("xdotool mousemove 1020 760 2>/dev/null");
    }
    // Keys as a player types them, a little apart, to the focused game
    // window (sent to it by id, so that a window of another test mapped in
    // the meantime cannot take them).
    void keys(const std::string &names) {
        run("xdotool windowfocus --sync " + window + " 2>/dev/null; xdotool key --window " +
            window + " --delay 200 " + names);
        usleep(600 * 1000);
    }
    // Waits up to 30 s for a capture that satisfies ok.
    template <class F> bool wait_for(F ok) {
        for (int i = 0; i < 60; i++) {
            if (ok(capture()))
                return true;
            usleep(500 * 1000);
        }
        return false;
    }
    // Whether two captures differ, leaving out the main menu's disclaimer,
    // which fades by itself.
    static bool differ(const Capture &a, const Capture &b) {
        if (a.rgb.size() != b.rgb.size() || a.width != b.width)
            return false;
        for (int y = 0; y < a.height; y++)
            for (int x = 0; x < a.width; x++) {
                if (y >= 436 && y < 472 && x >= 120 && x < 520)
                    continue;
                size_t i = (size_t(y) * a.width + x) * 3;
                if (std::memcmp(&a.rgb[i], &b.rgb[i], 3) != 0)
                    return true;
            }
        return false;
    }
    // Types each key only once the one before has shown on screen (a page
    // takes no more keys in the frame it changed in, so a fast typist on a
    // slow frame loses keys). False when a key changed nothing on screen.
    bool type(const std::string &names) {
        size_t at = 0;
        while (at < names.size()) {
            size_t end = names.find(' ', at);
            if (end == std::string::npos)
                end = names.size();
            std::string name = names.substr(at, end - at);
            at = end + 1;
            if (name.empty())
                continue;
            Capture before = capture();
            run("xdotool windowfocus --sync " + window + " 2>/dev/null; xdotool key --window " +
                window + " " + name);
            bool changed = false;
            for (int i = 0; i < 60 && !changed; i++) {
                changed = differ(capture(), before);
                if (!changed)
                    usleep(250 * 1000);
            }
            if (!changed) {
                ADD_FAILURE() << "no change on screen after " << name;
                return false;
            }
        }
        return true;
    }
    std::string game_stderr() { return test_read_file(root + "/stderr.txt", ""); }
    bool alive() {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            pid = -1;
        }
        return pid > 0;
    }
    // Seconds until the game has ended; false when it has not.
    bool ended_within(int seconds) {
        for (int i = 0; i < seconds * 10; i++) {
            if (!alive())
                return true;
            usleep(100 * 1000);
        }
        return false;
    }
    Capture capture() {
        Capture c;
        std::string file = root + "/shot.ppm";
        run("import -window " + window + " -depth 8 '" + file + "' 2>/dev/null");
        std::string bytes = test_read_file(file, "");
        int maxval = 0, used = 0;
        if (std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &c.width, &c.height, &maxval, &used) != 3)
            return c;
        size_t at = size_t(used) + 1;
        size_t size = size_t(c.width) * c.height * 3;
        if (maxval != 255 || bytes.size() < at + size)
            return {};
        c.rgb.assign(bytes.begin() + at, bytes.begin() + at + size);
        return c;
    }
    std::string exe, root, home, window, display;
    pid_t pid = -1;
    TestDisplay xvfb;
    int status = -1;
};

// Where the first main menu button lies in a 640 x 480 window (pen (0, -4.5)
// at 15 pixels a unit), left of the title image; and a stretch of the exit
// screen's second line outside it.
constexpr int ROW_X0 = 5, ROW_X1 = 190, ROW_Y0 = 54, ROW_Y1 = 66;
constexpr int EXIT_X0 = 100, EXIT_X1 = 195, EXIT_Y0 = 250, EXIT_Y1 = 268;

TEST_F(MenuGame, EscapeQuitAndAKeyToLeave) {
    start();
    const int area = (ROW_X1 - ROW_X0) * (ROW_Y1 - ROW_Y0);
    auto menu_shown = [&](const Capture &c) {
        return c.count(ROW_X0, ROW_Y0, ROW_X1, ROW_Y1, 170) > area / 2;
    };
    // The main menu with "New Race" focused: a light box with dark text.
    ASSERT_TRUE(wait_for(menu_shown)) << "no main menu; " << game_stderr();
    Capture shown = capture();
    ASSERT_EQ(shown.width, 640);
    EXPECT_GT(shown.count(ROW_X0, ROW_Y0, ROW_X1, ROW_Y1, 170), area / 2);
    int text = shown.count(ROW_X0, ROW_Y0, ROW_X1, ROW_Y1, -1, 80);
    std::printf("\"New Race\" focused: %d light and %d dark (text) pixels of %d\n",
                shown.count(ROW_X0, ROW_Y0, ROW_X1, ROW_Y1, 170), text, area);
    EXPECT_GT(text, 20) << "no text in the focused button";
    EXPECT_LT(text, area / 2);
    ASSERT_TRUE(type("Escape"));
    EXPECT_EQ(capture().count(ROW_X0, ROW_Y0, ROW_X1, ROW_Y1, 170), 0) << "menu still shown";
    ASSERT_TRUE(type("Escape"));
    EXPECT_TRUE(menu_shown(capture())) << "menu not back";
    EXPECT_EQ(capture().count(EXIT_X0, EXIT_Y0, EXIT_X1, EXIT_Y1, 230), 0);
    ASSERT_TRUE(type("Down Down Down Down Down Down Down Down Return"));
    auto exit_shown = [&](const Capture &c) {
        return c.count(EXIT_X0, EXIT_Y0, EXIT_X1, EXIT_Y1, 230) > 20 &&
               c.count(ROW_X0, ROW_Y0, ROW_X1, ROW_Y1, 170) < area / 10;
    };
    EXPECT_TRUE(wait_for(exit_shown)) << "no exit screen";
    std::printf("exit screen: %d white text pixels in the probe\n",
                capture().count(EXIT_X0, EXIT_Y0, EXIT_X1, EXIT_Y1, 230));
    // The key that chose Quit did not quit.
    usleep(500 * 1000);
    ASSERT_TRUE(alive()) << game_stderr();
    keys("a");
    ASSERT_TRUE(ended_within(20)) << "the game did not end";
    EXPECT_EQ(status, 0) << game_stderr();
    std::string config = test_read_file(home + "/config", "");
    EXPECT_NE(config.find("\nvideo_mode=Windowed\n"), std::string::npos);
    EXPECT_NE(config.find("\ntrack="), std::string::npos) << "\"@config\" not rewritten";
}

TEST_F(MenuGame, TrackChosenFromTheSecondListPageIsSaved) {
    // 23 more tracks in the home folder: 25 with the two of the game data,
    // sorted by name, so the last ones are on the chooser's second page.
    for (int i = 1; i <= 23; i++) {
        char folder[32];
        std::snprintf(folder, sizeof folder, "tracks/zz%02d", i);
        std::string dir = home + "/" + folder;
        std::system(("mkdir -p '" + dir + "'").c_str());
        write(dir + "/terrain.hf", "6 4.000000 0.000000 10.000000\n");
        char desc[32];
        std::snprintf(desc, sizeof desc, "Zz Track %02d\n", i);
        write(dir + "/desc", desc);
    }
    start();
    const int area = (ROW_X1 - ROW_X0) * (ROW_Y1 - ROW_Y0);
    ASSERT_TRUE(wait_for([&](const Capture &c) {
        return c.count(ROW_X0, ROW_Y0, ROW_X1, ROW_Y1, 170) > area / 2;
    })) << "no main menu; "
        << game_stderr();
    // New Race, its Track row (below Start), the chooser; 22 rows down to
    // Next Page.
    ASSERT_TRUE(type("Return Down Down Return"));
    std::string down22;
    for (int i = 0; i < 22; i++)
        down22 += "Down ";
    ASSERT_TRUE(type(down22 + "Return"));
    // Up from Next Page to the last entry of the second page: the 25th.
    ASSERT_TRUE(type("Up Return"));
    ASSERT_TRUE(type("Escape Escape Down Down Down Down Down Down Down Down Return"));
    usleep(500 * 1000);
    ASSERT_TRUE(alive()) << game_stderr();
    keys("space");
    ASSERT_TRUE(ended_within(20)) << "the game did not end";
    EXPECT_EQ(status, 0) << game_stderr();
    std::string config = test_read_file(home + "/config", "");
    EXPECT_NE(config.find("\ntrack=tracks/zz23\n"), std::string::npos) << config;
}
