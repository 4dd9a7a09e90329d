// Tests of the system folders: the user's data folder after the XDG rules
// (absolute XDG_DATA_HOME, else HOME/.local/share, else the password
// database's home) and the executable's path, including buffers too small.
#include "kobl/kobl.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

void set_env(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// The data folder below the password database's home of this user, empty
// when the database gives no absolute home.
std::string passwd_data_folder() {
    struct passwd *pw = getpwuid(getuid());
    std::string home = pw && pw->pw_dir ? pw->pw_dir : "";
    if (home.empty() || home[0] != '/')
        return "";
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    return (home == "/" ? "" : home) + "/.local/share";
}

} // namespace

TEST(KoblSys, DataFolderFollowsTheBaseDirectoryRules) {
    const std::string fallback = passwd_data_folder();
    struct Case {
        const char *xdg;  // null: unset
        const char *home; // null: unset
        std::string want; // empty: the call fails
    } cases[] = {
        {"/data/xdg", "/home/p", "/data/xdg"},
        {"/", "/home/p", "/"},
        {"relative/xdg", "/home/p", "/home/p/.local/share"},
        {"", "/home/p", "/home/p/.local/share"},
        {nullptr, "/home/p", "/home/p/.local/share"},
        {nullptr, "/home/p//", "/home/p/.local/share"},
        {nullptr, "/", "/.local/share"},
        {nullptr, "relative/home", fallback},
        {nullptr, "", fallback},
        {nullptr, nullptr, fallback},
    };
    for (const Case &c : cases) {
        set_env("XDG_DATA_HOME", c.xdg);
        set_env("HOME", c.home);
        char out[4096] = "unchanged";
        int ok = kobl_sys_data_folder(out, sizeof out);
        std::string what =
            std::string(c.xdg ? c.xdg : "(unset)") + " / " + (c.home ? c.home : "(unset)");
        if (c.want.empty()) {
            EXPECT_EQ(ok, 0) << what;
        } else {
            EXPECT_EQ(ok, 1) << what;
            EXPECT_EQ(std::string(out), c.want) << what;
        }
    }
}

TEST(KoblSys, DataFolderThatDoesNotFitFails) {
    set_env("XDG_DATA_HOME", "/data/xdg");
    char out[16];
    EXPECT_EQ(kobl_sys_data_folder(out, 10), 1); // "/data/xdg" and its NUL
    EXPECT_STREQ(out, "/data/xdg");
    EXPECT_EQ(kobl_sys_data_folder(out, 9), 0);
    set_env("XDG_DATA_HOME", nullptr);
    set_env("HOME", "/home/p");
    EXPECT_EQ(kobl_sys_data_folder(out, sizeof out), 0); // "/home/p/.local/share"
}

TEST(KoblSys, ExecutablePath) {
    char out[4096];
    ASSERT_EQ(kobl_sys_exe_path(out, sizeof out), 1);
    EXPECT_EQ(out[0], '/');
    EXPECT_NE(std::string(out).find("test_kobl_sys"), std::string::npos) << out;
    size_t n = std::string(out).size();
    char small[4096];
    EXPECT_EQ(kobl_sys_exe_path(small, n + 1), 1);
    EXPECT_EQ(kobl_sys_exe_path(small, n), 0);
    EXPECT_EQ(kobl_sys_exe_path(small, 1), 0);
}
