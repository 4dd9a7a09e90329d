// Widget toolkit: screen geometry for wide and narrow windows, hit tests,
// the key handling of buttons, options, sliders and text fields, and what
// the widgets draw, read back from the draw log.
#include "frontend/widget.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assets/font.h"
#include "frontend/main.h"

namespace {

constexpr int32_t KEY_LEFT = 0x1100;
constexpr int32_t KEY_RIGHT = 0x1101;
constexpr int32_t KEY_ENTER = 0x1102;
constexpr int32_t KEY_PAD_ENTER = 0x1103;
constexpr int32_t KEY_UP = 0x1104;
constexpr int32_t CLICK = 0x2000;
// A power of two, so sums of glyph widths such as 7 * GLYPH = 3.5 are exact in float.
constexpr float GLYPH = 0.5f;

// Puts the toolkit's global state (key bindings, glyph widths, view, mouse) into known values
// before each test, because the widget functions read it instead of taking it as arguments. The
// log is only prepared here: a test that checks drawing has to call widget_record(&log) itself.
class Widget : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clearing every binding first leaves the ones not set below at 0, which the code 0 check
        // in ButtonActivation depends on.
        for (int32_t &k : menu_keys)
            k = 0;
        menu_keys[MENU_KEY_LEFT] = KEY_LEFT;
        menu_keys[MENU_KEY_RIGHT] = KEY_RIGHT;
        menu_keys[MENU_KEY_ENTER] = KEY_ENTER;
        menu_keys[MENU_KEY_KEYPAD_ENTER] = KEY_PAD_ENTER;
        menu_keys[MENU_KEY_UP] = KEY_UP;
        menu_keys[MENU_KEY_CURSOR_LEFT] = CLICK;
        // Every character half a line wide, so text widths are known.
        for (float &a : text_font.advance)
            a = GLYPH;
        // 480 pixels over the 32 rows that the drawing tests ask for make 15 pixels per unit.
        // Pixel values further down follow from it: a button 15 units wide ends at 225, a slider
        // 40 units wide at 600.
        widget_set_view(640, 480, 4.0f / 3.0f, 1.0f);
        widget_set_mouse(0, 0);
        items.resize(256);
        // The log keeps a bare pointer into items, so items must not be resized once this is set.
        log = {items.data(), static_cast<int32_t>(items.size()), 0, 0};
    }
    void TearDown() override {
        // The recorder has to let go of its log before the fixture is destroyed, since log and
        // items are members. A log local to a test body, as in FullLogCountsWhatItDropped, is
        // already gone at this point, so nothing may be drawn before this call.
        widget_record(nullptr);
        for (float &a : text_font.advance)
            a = 0.0f;
    }
    std::vector<WidgetDrawItem> items;
    WidgetDrawLog log{};
};

// One window and the layout expected for it: hw and hh go to widget_set_view, the pen is in units
// of one text row, and scale is pixels per unit.
struct ScreenCase {
    int32_t width, height;
    float hw, hh;
    float pen_x, pen_y;
    float scale;
};

// The 4:3 area keeps its shape: wide windows get margins left and right,
// narrow ones above and below, each margin half the window's surplus.
TEST_F(Widget, ScreenCentredFourByThree) {
    // 1600x900 is too wide: the area is 1200 pixels wide, the surplus 400 gives 200 on each side,
    // and 900 / 32 = 28.125 pixels per unit turns that into the pen offset 200 / 28.125. 800x1000
    // is too tall: the area is 800x600, so the scale is 600 / 32 = 18.75 and the 200 pixels above
    // move the pen down.
    const ScreenCase cases[] = {
        {640, 480, 4.0f / 3.0f, 1.0f, 0.0f, -1.125f, 15.0f},
        {1600, 900, 16.0f / 9.0f, 1.0f, 200.0f / 28.125f, -1.125f, 28.125f},
        {800, 1000, 0.8f, 1.0f, 0.0f, -1.125f - 200.0f / 18.75f, 18.75f},
    };
    for (const ScreenCase &c : cases) {
        widget_set_view(c.width, c.height, c.hw, c.hh);
        WidgetVec2 pen{}, scale{};
        widget_record(&log);
        widget_begin_screen(32, 0.0f, -1.125f, &pen, &scale);
        widget_end();
        EXPECT_NEAR(pen.x, c.pen_x, 1e-4) << c.width << "x" << c.height;
        EXPECT_NEAR(pen.y, c.pen_y, 1e-4) << c.width << "x" << c.height;
        EXPECT_NEAR(scale.x, c.scale, 1e-4);
        // Units count upwards and pixels downwards, so the vertical scale is the horizontal one
        // negated; a negative pen.y becomes a positive pixel row.
        EXPECT_FLOAT_EQ(scale.y, -scale.x);
        // The 32-row screen is 42.667 units wide, centred in the window.
        float left = pen.x * scale.x;
        float right = (pen.x + 128.0f / 3.0f) * scale.x;
        EXPECT_NEAR(left, c.width - right, 0.05f);
        // Adding 1.125 takes out the offset given to widget_begin_screen and leaves just the top
        // margin. For 800x1000 that is 200 pixels; the 32 rows take 600 more, which leaves the
        // same 200 below.
        float top = (pen.y + 1.125f) * scale.y;
        EXPECT_NEAR(top, c.height - (top + 32.0f * scale.x), 0.05f);
    }
}

TEST_F(Widget, RectangleOfAWidget) {
    // The pen marks the bottom of a row one unit high. The bottom edge is 1.125 * 15 = 16.875 and
    // the top edge, one unit higher, is 0.125 * 15 = 1.875.
    WidgetRect r = widget_rect_at({0.0f, -1.125f}, {15.0f, -15.0f}, 15.0f);
    EXPECT_EQ(r.x0, 0);
    EXPECT_EQ(r.y0, 1); // 1.875 truncated
    EXPECT_EQ(r.x1, 225);
    EXPECT_EQ(r.y1, 16); // 16.875 truncated
}

struct HitCase {
    WidgetRect rect;
    int32_t x, y;
    int hit;
};

TEST_F(Widget, HitTests) {
    const HitCase cases[] = {
        {{10, 10, 20, 20}, 15, 15, 1}, {{10, 10, 20, 20}, 10, 15, 0}, // edges are outside
        {{10, 10, 20, 20}, 20, 15, 0}, {{10, 10, 20, 20}, 15, 10, 0}, {{10, 10, 20, 20}, 15, 20, 0},
        {{10, 10, 20, 20}, 11, 19, 1}, {{-1, -1, -1, -1}, -1, -1, 0}, // hidden: never hit
        {{-1, -1, -1, -1}, 0, 0, 0},   {{-1, -1, -1, -1}, -5, -5, 0},
    };
    for (const HitCase &c : cases) {
        widget_set_mouse(c.x, c.y);
        EXPECT_EQ(widget_rect_hit(&c.rect), c.hit) << c.x << "," << c.y;
    }
    WidgetRect a{0, 0, 10, 10}, b{0, 10, 10, 20}, hidden{};
    widget_rect_hide(&hidden);
    // The list ends at the null pointer, and a hidden entry still takes up an index: b is found as
    // 2, not 1.
    const WidgetRect *list[] = {&hidden, &a, &b, nullptr};
    widget_set_mouse(5, 15);
    EXPECT_EQ(widget_hit_list(list), 2);
    widget_set_mouse(5, 5);
    EXPECT_EQ(widget_hit_list(list), 1);
    // a and b share the edge y = 10. As edges are outside, a point on it belongs to neither, so
    // two touching rows can never both claim the mouse.
    widget_set_mouse(5, 10);
    EXPECT_EQ(widget_hit_list(list), -1);
    widget_set_mouse(-1, -1);
    EXPECT_EQ(widget_hit_list(list), -1);
}

TEST_F(Widget, ButtonActivation) {
    WidgetButton b{"Quit", {10, 10, 100, 30}};
    widget_set_mouse(50, 20);
    EXPECT_EQ(widget_button_key(&b, KEY_ENTER), 1);
    EXPECT_EQ(widget_button_key(&b, KEY_PAD_ENTER), 1);
    EXPECT_EQ(widget_button_key(&b, ' '), 1);
    EXPECT_EQ(widget_button_key(&b, CLICK), 1);
    EXPECT_EQ(widget_button_key(&b, KEY_RIGHT), 0);
    // The pointer is inside the button here, yet a drag doesn't press it; moving the mouse with
    // its button held must not activate what it passes over.
    EXPECT_EQ(widget_button_key(&b, WIDGET_DRAG_CODE), 0);
    EXPECT_EQ(widget_button_key(&b, 0), 0); // unbound menu keys are 0
    widget_set_mouse(5, 20);
    EXPECT_EQ(widget_button_key(&b, CLICK), 0);
    widget_rect_hide(&b.rect);
    // The mouse is put on the very coordinates a hidden rectangle holds, the one spot where a
    // comparison that counted edges as inside would report a hit.
    widget_set_mouse(-1, -1);
    EXPECT_EQ(widget_button_key(&b, CLICK), 0);
}

// current is the index before the key and expect the one after it.
struct OptionCase {
    int32_t current;
    int32_t code;
    int32_t mouse_x;
    int32_t expect;
};

TEST_F(Widget, OptionKeysWrap) {
    static const char *const no_yes[] = {"No", "Yes"};
    // The keyboard cases leave the mouse at x = 0, on the edge and so outside the rectangle, which
    // shows that keys work without the pointer while a click needs it: x = 50 advances the option,
    // x = 500 doesn't. A drag over the option leaves it alone, or a held button would keep cycling
    // it.
    const OptionCase cases[] = {
        {1, KEY_RIGHT, 0, 0},
        {1, KEY_LEFT, 0, 0},
        {1, KEY_ENTER, 0, 0},
        {0, KEY_LEFT, 0, 1},
        {0, ' ', 0, 1},
        {0, KEY_PAD_ENTER, 0, 1},
        {0, CLICK, 50, 1},
        {0, CLICK, 500, 0},
        {0, KEY_UP, 0, 0},
        {1, 'x', 0, 1},
        {1, WIDGET_DRAG_CODE, 50, 1},
    };
    for (const OptionCase &c : cases) {
        WidgetOption o{"Sticky Sit/Dab", no_yes, 2, c.current, {0, 0, 100, 20}};
        widget_set_mouse(c.mouse_x, 10);
        widget_option_key(&o, c.code);
        EXPECT_EQ(o.current, c.expect) << c.current << " code " << c.code;
    }
    // With two values, left and right give the same result, so it takes three to tell the
    // directions apart: right from 2 wraps to 0, and left from 0 wraps back to 2.
    static const char *const three[] = {"Novice", "Amateur", "Expert"};
    WidgetOption skill{"Robot Skill", three, 3, 2, {}};
    widget_option_key(&skill, KEY_RIGHT);
    EXPECT_EQ(skill.current, 0);
    widget_option_key(&skill, KEY_LEFT);
    EXPECT_EQ(skill.current, 2);
    EXPECT_EQ(widget_option_set_by_name(&skill, "Amateur"), 1);
    EXPECT_EQ(skill.current, 1);
    // Names must match exactly, including case. A name that isn't found returns 0 and leaves the
    // current choice as it was.
    EXPECT_EQ(widget_option_set_by_name(&skill, "amateur"), 0);
    EXPECT_EQ(widget_option_set_by_name(&skill, "Pro"), 0);
    EXPECT_EQ(skill.current, 1);
}

struct SliderCase {
    const char *what;
    int32_t code;
    int32_t mouse_x;
    double value;
    double expect;
};

// A 0..100 slider in steps of 1 whose bar runs from pixel 100 to 300.
TEST_F(Widget, SliderKeysAndClicks) {
    // The bar's 200 pixels cover 100 steps, so a pixel is worth half a step: x = 150 gives 25, and
    // x = 202 gives 51. A click slightly beyond either end is accepted and clamped to the limit,
    // which makes the extremes easy to reach; 15 pixels off still counts, 16 doesn't.
    const SliderCase cases[] = {
        {"click 10 px left of the bar", CLICK, 90, 40, 0},
        {"click 15 px right of the bar", CLICK, 315, 40, 100},
        {"click 16 px left of the bar", CLICK, 84, 40, 40},
        {"click in the middle", CLICK, 200, 40, 50},
        {"click snaps to the nearest step", CLICK, 202, 40, 51},
        {"click at a quarter", CLICK, 150, 40, 25},
        {"drag follows the mouse", WIDGET_DRAG_CODE, 250, 40, 75},
        {"right at the top stays", KEY_RIGHT, 0, 100, 100},
        {"left at the bottom stays", KEY_LEFT, 0, 0, 0},
        {"right steps", KEY_RIGHT, 0, 40, 41},
        {"left steps", KEY_LEFT, 0, 40, 39},
        {"other keys change nothing", KEY_ENTER, 200, 40, 40},
    };
    for (const SliderCase &c : cases) {
        WidgetSlider s{"Volume", c.value, 1.0, 0.0, 100.0, {0, 0, 400, 20}, 100, 300};
        widget_set_mouse(c.mouse_x, 10);
        widget_slider_key(&s, c.code);
        EXPECT_DOUBLE_EQ(s.value, c.expect) << c.what;
    }
    // Outside the rectangle a click does nothing even over the bar's span.
    WidgetSlider s{"Volume", 40, 1.0, 0.0, 100.0, {0, 0, 400, 20}, 100, 300};
    widget_set_mouse(200, 25);
    widget_slider_key(&s, CLICK);
    EXPECT_DOUBLE_EQ(s.value, 40);
    // A bar drawn without width takes no click.
    WidgetSlider flat{"Volume", 40, 1.0, 0.0, 100.0, {0, 0, 400, 20}, 200, 200};
    // The pointer is inside the rectangle and exactly on the bar's position, so only the missing
    // width can stop the click. Mapping a pixel to a value over a width of zero has no usable
    // result.
    widget_set_mouse(200, 10);
    widget_slider_key(&flat, CLICK);
    EXPECT_DOUBLE_EQ(flat.value, 40);
    // Values are kept in single precision.
    WidgetSlider fine{"Mass", 0.4, 0.01, 0.33, 0.5, {}, 0, 0};
    widget_slider_key(&fine, KEY_RIGHT);
    // Compared exactly, not within a tolerance: 0.4 + 0.01 has to come out as the float nearest
    // 0.41, widened to double.
    EXPECT_EQ(fine.value, static_cast<double>(0.41f));
}

TEST_F(Widget, SliderFromText) {
    // Numbers outside the range are accepted and clamped (0.2 becomes 0.33, 7 becomes 0.5).
    // Leading blanks and trailing letters are tolerated, but text with no number, nan and inf
    // return 0 and leave the value at 0.4.
    const struct {
        const char *text;
        int ok;
        double expect;
    } cases[] = {
        {"0.2", 1, 0.33}, {"0.45", 1, static_cast<double>(0.45f)},
        {"7", 1, 0.5},    {" 0.4xyz", 1, static_cast<double>(0.4f)},
        {"abc", 0, 0.4},  {"", 0, 0.4},
        {"nan", 0, 0.4},  {"inf", 0, 0.4},
    };
    for (const auto &c : cases) {
        WidgetSlider s{"Rider Mass Distribution", 0.4, 0.01, 0.33, 0.5, {}, 0, 0};
        EXPECT_EQ(widget_slider_set_text(&s, c.text), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(s.value, c.expect) << c.text;
    }
}

// max_len counts characters without the terminator, and insert chooses between inserting (1) and
// overwriting (0).
struct TextCase {
    const char *what;
    int32_t max_len;
    const char *text;
    int32_t cursor;
    int32_t insert;
    int32_t code;
    const char *expect;
    int32_t expect_cursor;
};

TEST_F(Widget, TextFieldKeys) {
    // Two modes meet the length limit differently. Inserting X at 2 in a full "abcde" pushes the e
    // out, while at the very end of a full field there is no place left and the key is dropped.
    // Code 0x141 is chosen because its low byte is 'A': cutting the code down to a char would type
    // a letter.
    const TextCase cases[] = {
        {"overwrite at 0", 3, "999", 0, 0, '1', "199", 1},
        {"overwrite past the end is ignored", 3, "999", 3, 0, '1', "999", 3},
        {"overwrite at the end extends", 4, "12", 2, 0, '3', "123", 3},
        {"insert into a full field drops the last", 5, "abcde", 2, 1, 'X', "abXcd", 3},
        {"insert at the start", 5, "ab", 0, 1, 'X', "Xab", 1},
        {"insert fills the last place", 4, "abc", 3, 1, 'd', "abcd", 4},
        {"insert at the end of a full field", 3, "abc", 3, 1, 'd', "abc", 3},
        {"backspace at 0", 5, "abc", 0, 1, WIDGET_CODE_BACKSPACE, "abc", 0},
        {"backspace in the middle", 5, "abc", 2, 1, WIDGET_CODE_BACKSPACE, "ac", 1},
        {"backspace at the end", 5, "abc", 3, 0, WIDGET_CODE_BACKSPACE, "ab", 2},
        {"delete at the end", 5, "abc", 3, 1, WIDGET_CODE_DELETE, "abc", 3},
        {"delete at 0", 5, "abc", 0, 1, WIDGET_CODE_DELETE, "bc", 0},
        {"left at 0", 5, "abc", 0, 1, KEY_LEFT, "abc", 0},
        {"right at the end", 5, "abc", 3, 1, KEY_RIGHT, "abc", 3},
        {"right", 5, "abc", 1, 1, KEY_RIGHT, "abc", 2},
        {"a cursor beyond the text is clamped", 8, "abc", 7, 1, KEY_RIGHT, "abc", 3},
        {"typing at a clamped cursor", 8, "abc", 7, 0, 'd', "abcd", 4},
        {"space is typed", 5, "ab", 2, 1, ' ', "ab ", 3},
        {"codes above 255 are ignored", 5, "ab", 2, 1, 0x141, "ab", 2},
        {"control characters are ignored", 5, "ab", 2, 1, 7, "ab", 2},
        {"enter is not typed", 5, "ab", 2, 1, KEY_ENTER, "ab", 2},
        {"a zero-length field takes nothing", 0, "", 0, 1, 'a', "", 0},
    };
    for (const TextCase &c : cases) {
        // Stale bytes after the terminator must never come back.
        char buf[16];
        std::memset(buf, 'Z', sizeof buf);
        std::strcpy(buf, c.text);
        // The field edits the caller's buffer in place, so that buffer needs room for max_len
        // characters and a terminator.
        WidgetTextField f{"Name", c.max_len, buf, c.cursor, c.insert, {}};
        widget_text_key(&f, c.code);
        EXPECT_STREQ(buf, c.expect) << c.what;
        EXPECT_EQ(f.cursor, c.expect_cursor) << c.what;
        EXPECT_LE(std::strlen(buf), static_cast<size_t>(c.max_len)) << c.what;
    }
}

TEST_F(Widget, TextSetCutsAndClampsTheCursor) {
    char buf[4];
    WidgetTextField f{"Number", 3, buf, 0, 0, {}};
    // Text that is too long is cut to max_len and still reported as a change, and the four bytes
    // of buf are just enough for the three digits and the terminator.
    EXPECT_EQ(widget_text_set(&f, "12345"), 1);
    EXPECT_STREQ(buf, "123");
    f.cursor = 3;
    // The shorter text leaves the cursor at 3 beyond its end, so setting it has to pull the cursor
    // back to 1.
    widget_text_set(&f, "7");
    EXPECT_STREQ(buf, "7");
    EXPECT_EQ(f.cursor, 1);
    widget_text_set(&f, "");
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(f.cursor, 0);
}

// Collects the items of one kind in drawing order, which lets the tests address a box or text by
// position. The pointers lead into the log's own storage and hold their contents only until the
// log is filled again.
std::vector<const WidgetDrawItem *> of_kind(const WidgetDrawLog &log, WidgetDrawKind kind) {
    std::vector<const WidgetDrawItem *> out;
    for (int32_t i = 0; i < log.count; i++) {
        if (log.items[i].kind == kind)
            out.push_back(&log.items[i]);
    }
    return out;
}

// Exact comparison works because the tests compare recorded colours with the style constants
// themselves, not with computed shades.
bool same_colour(WidgetColour a, WidgetColour b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

TEST_F(Widget, ButtonDrawsAFramedBox) {
    WidgetVec2 pen{}, scale{};
    widget_record(&log);
    widget_begin_screen(32, 0.0f, -1.125f, &pen, &scale);
    // The rectangle starts empty; drawing the button fills it in, as the rect checks at the end
    // show. A widget therefore has to be drawn before the mouse can hit it.
    WidgetButton b{"Quit", {}};
    widget_button(&b, 1, pen, scale, 15.0f, 0.5f);
    widget_end();
    auto quads = of_kind(log, WIDGET_DRAW_QUAD);
    auto texts = of_kind(log, WIDGET_DRAW_TEXT);
    // A framed box is recorded as five quads, a number the index arithmetic in the following tests
    // builds on.
    ASSERT_EQ(quads.size(), 5u);
    ASSERT_EQ(texts.size(), 1u);
    for (const WidgetDrawItem *q : quads)
        EXPECT_TRUE(same_colour(q->colour, WIDGET_FOCUSED.box));
    // The last quad is the whole box with its frame.
    EXPECT_FLOAT_EQ(quads[4]->x0, -WIDGET_BORDER);
    EXPECT_FLOAT_EQ(quads[4]->x1, 15.0f + WIDGET_BORDER);
    EXPECT_FLOAT_EQ(quads[4]->y0, -1.125f - WIDGET_BORDER);
    EXPECT_FLOAT_EQ(quads[4]->y1, -1.125f + 1.0f + WIDGET_BORDER);
    EXPECT_STREQ(texts[0]->text, "Quit");
    EXPECT_TRUE(same_colour(texts[0]->colour, WIDGET_FOCUSED.text));
    // Four glyphs make 2 units, so the text starts at (15 - 2) / 2 = 6.5.
    EXPECT_FLOAT_EQ(texts[0]->x0, (15.0f - 4 * GLYPH) * 0.5f); // centred
    EXPECT_EQ(b.rect.x0, 0);
    EXPECT_EQ(b.rect.x1, 225);
}

TEST_F(Widget, ListRowsAlternateInShade) {
    WidgetVec2 pen{}, scale{};
    widget_record(&log);
    widget_begin_screen(32, 0.0f, 0.0f, &pen, &scale);
    WidgetButton row{"rabbithill", {}};
    widget_toggle_label(&row, 0, pen, scale, 10.0f, 0.0f, 0);
    widget_toggle_label(&row, 0, pen, scale, 10.0f, 0.0f, 1);
    widget_toggle_label(&row, 1, pen, scale, 10.0f, 0.0f, 1);
    widget_end();
    auto quads = of_kind(log, WIDGET_DRAW_QUAD);
    ASSERT_EQ(quads.size(), 15u);
    // With five quads to a label, indices 0, 5 and 10 are the first quads of the three rows. The
    // third is an odd row too, but focus takes precedence over the row's shade.
    EXPECT_TRUE(same_colour(quads[0]->colour, WIDGET_ROW_EVEN.box));
    EXPECT_TRUE(same_colour(quads[5]->colour, WIDGET_ROW_ODD.box));
    EXPECT_TRUE(same_colour(quads[10]->colour, WIDGET_FOCUSED.box));
}

TEST_F(Widget, SliderValueBoxAndBar) {
    WidgetVec2 pen{}, scale{};
    widget_record(&log);
    widget_begin_screen(32, 0.0f, 0.0f, &pen, &scale);
    WidgetSlider s{"Volume", 2.5, 1.0, 0.0, 10.0, {}, 0, 0};
    // The split of 0.5 gives the label the left 20 of 40 units and the bar the rest; the value box
    // sits at the right end of the label's half.
    widget_slider(&s, 0, pen, scale, 40.0f, 0.0f, 0.5f);
    widget_end();
    auto texts = of_kind(log, WIDGET_DRAW_TEXT);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_STREQ(texts[1]->text, "2.50");
    // The value box is as wide as "1000.00" though max is 10, and the value
    // is right-aligned in it: its box starts at L - v - b.
    const float v = 7 * GLYPH, L = 20.0f, b = WIDGET_BORDER;
    EXPECT_FLOAT_EQ(texts[1]->x1, L - b);
    auto quads = of_kind(log, WIDGET_DRAW_QUAD);
    ASSERT_EQ(quads.size(), 16u);                 // label, value box, bar frame, fill
    EXPECT_FLOAT_EQ(quads[9]->x0, L - v - b - b); // value box with its frame
    EXPECT_FLOAT_EQ(quads[15]->x0, L + b);        // the fill starts at the bar
    // 2.5 in a range of 0 to 10 fills a quarter of the bar.
    EXPECT_FLOAT_EQ(quads[15]->x1, L + b + (40.0f - L - b) * 0.25f);
    EXPECT_TRUE(same_colour(quads[15]->colour, WIDGET_NORMAL.text));
    // Drawing also stores the bar's ends in pixels, which widget_slider_key later uses to turn a
    // mouse position into a value.
    EXPECT_EQ(s.bar_x0, static_cast<int32_t>((L + b) * 15.0f));
    EXPECT_EQ(s.bar_x1, 600);
}

TEST_F(Widget, OptionAndTextFieldBoxes) {
    static const char *const no_yes[] = {"No", "Yes"};
    WidgetVec2 pen{}, scale{};
    widget_record(&log);
    widget_begin_screen(32, 0.0f, 0.0f, &pen, &scale);
    WidgetOption o{"Record Demo", no_yes, 2, 1, {}};
    widget_option(&o, 1, pen, scale, 20.0f, 0.0f, 0.5f);
    char buf[8] = "999";
    WidgetTextField f{"Number", 3, buf, 1, 0, {}};
    widget_text_field(&f, 1, pen, scale, 20.0f, 0.0f, 0.5f);
    widget_end();
    auto texts = of_kind(log, WIDGET_DRAW_TEXT);
    // Each of the two widgets records its label first and then its content, so texts[1] is the
    // option's value and texts[3] the field's text.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_STREQ(texts[0]->text, "Record Demo");
    EXPECT_TRUE(same_colour(texts[0]->colour, WIDGET_LABEL.text));
    EXPECT_STREQ(texts[1]->text, "Yes");
    EXPECT_FLOAT_EQ(texts[1]->x0, 10.0f + WIDGET_BORDER);
    EXPECT_TRUE(same_colour(texts[1]->colour, WIDGET_FOCUSED.text));
    EXPECT_STREQ(texts[3]->text, "999");
    auto cursor = of_kind(log, WIDGET_DRAW_SOLID);
    // The single solid item belongs to the focused text field. With the cursor at 1 it starts one
    // glyph into the text and covers the second 9.
    ASSERT_EQ(cursor.size(), 1u);
    EXPECT_FLOAT_EQ(cursor[0]->x0, 10.0f + WIDGET_BORDER + GLYPH);
    EXPECT_FLOAT_EQ(cursor[0]->x1, 10.0f + WIDGET_BORDER + 2 * GLYPH);
    // At the end of the text the cursor is a space wide; beyond it, nothing.
    log.count = 0;
    // With the count back at 0, new items overwrite the log from its first slot, so the pointers
    // gathered in texts and cursor must not be used from here on.
    widget_text_cursor(&f, 0.5f, 0.5f, 0.5f, 3);
    widget_text_cursor(&f, 0.5f, 0.5f, 0.5f, 4);
    ASSERT_EQ(log.count, 1);
    EXPECT_FLOAT_EQ(log.items[0].x0, 3 * GLYPH);
    EXPECT_FLOAT_EQ(log.items[0].x1, 4 * GLYPH);
}

TEST_F(Widget, FullLogCountsWhatItDropped) {
    WidgetDrawItem two[2];
    WidgetDrawLog small{two, 2, 0, 0};
    widget_record(&small);
    widget_fill_quad(1, 1, 1, 1, 0, 0, 1, 1);
    widget_text_box("x", WIDGET_LABEL.text, WIDGET_LABEL.box, 1.0f, 0.0f);
    // The plain quad and the text box make seven items: one quad, five for the framed box and one
    // text. Two fit and five are counted as dropped, while count stops at the capacity, so a loop
    // up to count stays within the array.
    EXPECT_EQ(small.count, 2);
    EXPECT_EQ(small.dropped, 5);
}

} // namespace
