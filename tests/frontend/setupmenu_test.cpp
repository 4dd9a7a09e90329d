// Setup menus: the Server history kept and recalled, and the pages driven
// in the running game with "@config" as the oracle: Volume, a graphics
// preset, a bike change resetting Bike Graphics, and Multiplayer Connect
// against a loopback server storing the history entry.
#include "frontend/setupmenu.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/cfg.h"
#include "race/net.h"
#include "tests/frontend/menu_run_fixture.h"
#include "tests/race/net_server_fixture.h"

namespace {

class ServerHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        for (WidgetTextField &h : cfg_server_hist)
            widget_text_set(&h, "");
        widget_text_set(&cfg_server_name, "");
        server_hist_index = -1;
    }
    void TearDown() override { connect_host = nullptr; }
};

TEST_F(ServerHistory, ConnectStoresANewNameFirstAndDropsTheOldest) {
    for (int32_t i = 0; i < CFG_SERVER_HISTORY; i++)
        widget_text_set(&cfg_server_hist[i], ("host" + std::to_string(i)).c_str());
    ASSERT_EQ(setupmenu_connect("new.example:1234"), 1);
    EXPECT_STREQ(cfg_server_hist[0].text, "new.example:1234");
    EXPECT_STREQ(cfg_server_hist[1].text, "host0");
    EXPECT_STREQ(cfg_server_hist[CFG_SERVER_HISTORY - 1].text, "host14");
    ASSERT_NE(connect_host, nullptr);
    EXPECT_STREQ(connect_host, "new.example:1234");
    // The same name again, or an empty one, leaves the history alone.
    setupmenu_connect("new.example:1234");
    EXPECT_STREQ(cfg_server_hist[1].text, "host0");
    setupmenu_connect("");
    EXPECT_STREQ(cfg_server_hist[0].text, "new.example:1234");
    // A name longer than the history keeps is cut to that length, so that
    // it reads back the same at the next start.
    std::string longest(CFG_SERVER_NAME_MAX, 'a');
    setupmenu_connect(longest.c_str());
    EXPECT_EQ(std::string(cfg_server_hist[0].text), longest.substr(0, CFG_SERVER_HIST_MAX));
    EXPECT_EQ(std::string(connect_host), longest);
}

TEST_F(ServerHistory, PageUpAndDownWalkTheHistory) {
    // Empty history: nothing changes.
    setupmenu_recall_history(1);
    EXPECT_STREQ(cfg_server_name.text, "");
    setupmenu_recall_history(-1);
    EXPECT_STREQ(cfg_server_name.text, "");
    server_hist_index = -1;
    widget_text_set(&cfg_server_hist[0], "zero");
    widget_text_set(&cfg_server_hist[1], "one");
    setupmenu_recall_history(1);
    EXPECT_STREQ(cfg_server_name.text, "zero");
    setupmenu_recall_history(1);
    EXPECT_STREQ(cfg_server_name.text, "one");
    // Nothing older: the field keeps entry 1.
    setupmenu_recall_history(1);
    EXPECT_STREQ(cfg_server_name.text, "one");
    setupmenu_recall_history(-1);
    EXPECT_STREQ(cfg_server_name.text, "zero");
    setupmenu_recall_history(-1);
    EXPECT_STREQ(cfg_server_name.text, "zero");
    EXPECT_EQ(server_hist_index, -1);
    // With entry 0 already in the field, page up goes straight to entry 1.
    setupmenu_recall_history(1);
    EXPECT_STREQ(cfg_server_name.text, "one");
}

// ---- the pages in the running game ----

class SetupMenuRun : public ::testing::Test {
  protected:
    MenuRun game;
    void SetUp() override {
        std::string why;
        if (!game.prepare(&why))
            GTEST_SKIP() << why;
    }
    std::string value(const std::string &key) {
        std::string cfg = game.config();
        size_t at = cfg.find("\n" + key + "=");
        if (at == std::string::npos)
            return "(none)";
        at += key.size() + 2;
        return cfg.substr(at, cfg.find('\n', at) - at);
    }
};

TEST_F(SetupMenuRun, VolumeAndTheHighFpsPreset) {
    ASSERT_TRUE(game.start("volume=10.000000\n", {}));
    // Graphics/Sound Setup is the seventh row of the main menu.
    ASSERT_TRUE(game.keys("Down Down Down Down Down Down Return"));
    game.sleep(0.5);
    // "Use High FPS Settings" is row 3.
    ASSERT_TRUE(game.keys("Down Down Down Return"));
    game.sleep(0.3);
    // Volume is row 13: ten rows further down, then left three times.
    ASSERT_TRUE(game.keys("Down Down Down Down Down Down Down Down Down Down Left Left Left"));
    game.sleep(0.5);
    EXPECT_EQ(game.quit(), 0);
    EXPECT_EQ(value("volume"), "7.000000");
    // The High FPS column (the first start has the Compatibility one).
    EXPECT_EQ(value("ground_detail"), "50.000000") << game.config();
    EXPECT_EQ(value("model_detail"), "25.000000");
    EXPECT_EQ(value("roost_density"), "0.000000");
}

TEST_F(SetupMenuRun, ABikeChangeResetsBikeGraphics) {
    // The configuration's Bike Graphics stays while the bike does.
    ASSERT_TRUE(game.start("bike=crf250(2008)\nbike_texture=stripes\n", {}));
    EXPECT_EQ(game.quit(), 0);
    ASSERT_EQ(value("bike_texture"), "stripes") << game.config();
    ASSERT_TRUE(game.start("bike=crf250(2008)\nbike_texture=stripes\n", {}));
    ASSERT_TRUE(game.keys("Down Down Down Down Down Return"));
    game.sleep(0.5);
    // The Bike row (3): the next bike.
    ASSERT_TRUE(game.keys("Down Down Down Right"));
    game.sleep(0.5);
    EXPECT_EQ(game.quit(), 0);
    EXPECT_NE(value("bike"), "crf250(2008)");
    EXPECT_EQ(value("bike_texture"), "default") << game.config();
}

TEST_F(SetupMenuRun, ConnectStoresTheServerInTheHistory) {
    net_server::Server server;
    ASSERT_TRUE(server.open());
    std::string host = server.address();
    ASSERT_TRUE(game.start("", {}));
    // Multiplayer is the fifth row; the Server field is row 3.
    ASSERT_TRUE(game.keys("Down Down Down Down Return"));
    game.sleep(0.5);
    ASSERT_TRUE(game.keys("Down Down Down"));
    ASSERT_TRUE(game.type(host));
    ASSERT_TRUE(game.keys("Up Up Return"));
    // The client's first message reaches the loopback server.
    net_server::Received got;
    EXPECT_TRUE(server.receive(&got, 20000));
    EXPECT_EQ(game.quit(), 0);
    EXPECT_EQ(value("server_name_hist00"), host) << game.config();
    EXPECT_EQ(value("server_name"), host);
    EXPECT_EQ(game.config().find("password"), std::string::npos);
}

} // namespace
