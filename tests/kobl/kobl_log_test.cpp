// Tests of the log, the KOBL_OPTIONS options and the message box. The log and
// the options text are set up once per process, so every case that touches
// them runs in a forked child with its own environment.
#include "kobl/kobl.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// mkdtemp gives the directory a unique name, so runs side by side do not share files, and the
// destructor removes it with all it holds. A child made by in_child leaves through _exit and so
// does not run the parent's destructor on it.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kobl_log_XXXXXX").string();
        // mkdtemp replaces the X's inside the buffer it is given, so it needs writable storage,
        // and pattern holds the real name afterwards.
        char *made = mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        path = pattern;
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char *name) const { return path + "/" + name; }
};

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A last line without a newline still counts, and a file that cannot be opened gives no lines,
// which the size checks in the tests then catch.
std::vector<std::string> read_lines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Strips the "[h:mm:ss.cc] " stamp, failing when a line has none.
std::string unstamp(const std::string &line) {
    static const std::regex stamp(R"(^\[\d+:\d\d:\d\d\.\d\d\] )");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
    return m.empty() ? line : line.substr(size_t(m.length(0)));
}

// Runs body in a child process with a fresh log and options state (the
// environment is set inside body before the first kobl call); returns what
// body returned, via a pipe.
std::string in_child(const std::function<std::string()> &body) {
    // The pipe must exist before the fork so that both processes hold its ends. Checks belong in
    // the parent: an EXPECT that fails inside body is not carried back, just the returned string
    // is.
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return "";
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = body();
        ssize_t w = write(fds[1], out.data(), out.size());
        // _exit skips destructors, exit handlers and stdio flushing, so the child does not delete
        // the parent's TempDir, and text still in a stdio buffer is lost. Status 3 marks a short
        // or failed write.
        _exit(w == ssize_t(out.size()) ? 0 : 3);
    }
    // The parent has to drop its copy of the writing end, or the read below would go on waiting
    // instead of seeing the end of the data.
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    // Reaped after the pipe is drained: waiting first could hang with a child blocked on a full
    // pipe. A crash shows up as a status that is not a normal exit.
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return out;
}

void set_env(const char *name, const char *value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

} // namespace

// Hundredths are cut, not rounded, and hours run on past 24. For INT32_MAX, 2147483647 = 596523 x
// 3600 + 847, and 847 s is 14:07; 999999 / 10000 gives 99.
TEST(KoblLog, StampFormat) {
    struct Case {
        int32_t sec, usec;
        const char *text;
    } cases[] = {
        {0, 0, "[0:00:00.00] "},
        {3725, 500000, "[1:02:05.50] "},
        {59, 999999, "[0:00:59.99] "},
        {3599, 9999, "[0:59:59.00] "},
        {360000 + 61, 10000, "[100:01:01.01] "},
        {INT32_MAX, 999999, "[596523:14:07.99] "},
    };
    for (const Case &c : cases) {
        char out[KOBL_LOG_STAMP_SIZE];
        kobl_log_stamp(out, c.sec, c.usec);
        EXPECT_STREQ(out, c.text) << c.sec << "." << c.usec;
    }
}

TEST(KoblLog, ClockAdvancesWithMicroseconds) {
    int32_t s0 = 0, u0 = 0, s1 = 0, u1 = 0;
    EXPECT_EQ(kobl_time_now(&s0, &u0), 1);
    usleep(3000);
    EXPECT_EQ(kobl_time_now(&s1, &u1), 1);
    EXPECT_GE(u0, 0);
    EXPECT_LT(u0, 1000000);
    // The microsecond difference is negative when a second has turned over in between: from
    // 5.999000 to 6.002000 the sum is 1000000 - 997000 = 3000.
    int64_t elapsed = (int64_t(s1) - s0) * 1000000 + (u1 - u0);
    EXPECT_GE(elapsed, 3000);
    EXPECT_LT(elapsed, 10 * 1000000);
}

TEST(KoblLog, HandOverNamesTheLogAndIsNotWritten) {
    TempDir dir;
    std::string path = dir.file("lastlog.txt");
    std::string out = in_child([&] {
        set_env("KOBL_LOGFILE", nullptr);
        // As the first call, text of this form is taken as the name of the log and reported as 0
        // characters. b counts the message without its stamp: "hello 42" and the newline make 9.
        int a = kobl_log("KOBL_LOGFILE=%s", path.c_str());
        int b = kobl_log("hello %d\n", 42);
        kobl_log("no newline, ");
        kobl_log("%s\n", "same line");
        return std::to_string(a) + "," + std::to_string(b);
    });
    EXPECT_EQ(out, "0,9");
    std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 4u) << read_file(path);
    EXPECT_EQ(unstamp(lines[0]), "Logfile \"" + path + "\" opened");
    EXPECT_EQ(unstamp(lines[1]), "KOBL 0.31");
    EXPECT_EQ(unstamp(lines[2]), "hello 42");
    // A message without a newline runs on into the next stamp.
    std::string joined = unstamp(lines[3]);
    EXPECT_EQ(unstamp(joined.substr(strlen("no newline, "))), "same line");
    EXPECT_EQ(joined.substr(0, strlen("no newline, ")), "no newline, ");
    EXPECT_EQ(read_file(path).find("KOBL_LOGFILE"), std::string::npos);
}

TEST(KoblLog, EnvironmentWinsOverHandOver) {
    TempDir dir;
    std::string env_path = dir.file("env.txt");
    std::string handed = dir.file("handed.txt");
    in_child([&] {
        set_env("KOBL_LOGFILE", env_path.c_str());
        kobl_log("KOBL_LOGFILE=%s", handed.c_str());
        kobl_log("after\n");
        return std::string();
    });
    EXPECT_FALSE(std::filesystem::exists(handed));
    std::vector<std::string> lines = read_lines(env_path);
    ASSERT_EQ(lines.size(), 3u) << read_file(env_path);
    EXPECT_EQ(unstamp(lines[0]), "Logfile \"" + env_path + "\" opened");
    EXPECT_EQ(unstamp(lines[1]), "KOBL 0.31");
    EXPECT_EQ(unstamp(lines[2]), "after");
}

TEST(KoblLog, FirstOrdinaryMessageIsLoggedAfterBanner) {
    TempDir dir;
    std::string path = dir.file("log.txt");
    in_child([&] {
        set_env("KOBL_LOGFILE", path.c_str());
        kobl_log("first %s\n", "message");
        return std::string();
    });
    std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(unstamp(lines[2]), "first message");
}

TEST(KoblLog, NoNameMeansNoLog) {
    TempDir dir;
    std::string out = in_child([&] {
        set_env("KOBL_LOGFILE", nullptr);
        // late.txt is a relative name, so the child moves into the empty directory, where a file
        // made by mistake would be found.
        if (chdir(dir.path.c_str()) != 0)
            return std::string("chdir");
        int a = kobl_log("not a hand-over\n");
        // The first call has already settled that there is no log, so a name handed over now is
        // too late.
        int b = kobl_log("KOBL_LOGFILE=%s", "late.txt");
        return std::to_string(a) + "," + std::to_string(b);
    });
    EXPECT_EQ(out, "0,0");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(KoblLog, UnopenableLogLeavesProgramRunning) {
    TempDir dir;
    std::string out = in_child([&] {
        set_env("KOBL_LOGFILE", (dir.path + "/missing/dir/log.txt").c_str());
        return std::to_string(kobl_log("x\n"));
    });
    EXPECT_EQ(out, "0");
}

TEST(KoblLog, AppendAndTruncatePrefixes) {
    TempDir dir;
    std::string path = dir.file("runs.txt");
    auto run = [&](const std::string &env, const char *text) {
        in_child([&] {
            set_env("KOBL_LOGFILE", env.c_str());
            kobl_log("%s\n", text);
            return std::string();
        });
    };
    run(">>" + path, "run one");
    run(">>" + path, "run two");
    std::vector<std::string> lines = read_lines(path);
    // Two runs of three lines each: the second kept the first and wrote its own banner. The prefix
    // is not part of the name the banner quotes.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(unstamp(lines[0]), "Logfile \"" + path + "\" opened");
    EXPECT_EQ(unstamp(lines[2]), "run one");
    EXPECT_EQ(unstamp(lines[3]), "Logfile \"" + path + "\" opened");
    EXPECT_EQ(unstamp(lines[5]), "run two");

    for (const std::string &env : {path, ">" + path}) {
        run(env, "fresh");
        lines = read_lines(path);
        ASSERT_EQ(lines.size(), 3u) << env;
        EXPECT_EQ(unstamp(lines[0]), "Logfile \"" + path + "\" opened");
        EXPECT_EQ(unstamp(lines[2]), "fresh");
    }
}

TEST(KoblLog, ErrorIsLoggedAndKept) {
    TempDir dir;
    std::string path = dir.file("log.txt");
    std::string out = in_child([&] {
        set_env("KOBL_LOGFILE", path.c_str());
        std::string before = kobl_last_error();
        // The %s would pull a stray argument if the text were used as a format. The pointer
        // comparison below expects the very same address back, so callers of kobl_error have to
        // keep their text alive, as the static array does here.
        static const char text[] = "window failed 100%s";
        kobl_error(text);
        return before + "|" + (kobl_last_error() == text ? "same" : "copy");
    });
    EXPECT_EQ(out, "Unknown|same");
    std::vector<std::string> lines = read_lines(path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(unstamp(lines[2]), "Error: window failed 100%s");
}

TEST(KoblLog, OptionsTable) {
    enum Kind { BOOL, INT };
    // The rows fix the parsing rules: a name must directly follow its bracket, the first match
    // wins, words are lower case, and a number is read up to the first other character (200x gives
    // 200) and held at INT32_MAX. Without a usable value the default is returned.
    struct Case {
        const char *options; // null: variable unset
        Kind kind;
        const char *name;
        int def, expect;
        // True where the option is present but its value is not understood; an option that is
        // absent takes the default quietly.
        bool logs_unrecognized;
    } cases[] = {
        {"[threaded:on][sound-rate:44100]", BOOL, "threaded", 0, 1, false},
        {"[threaded:on][sound-rate:44100]", INT, "sound-rate", 22050, 44100, false},
        {"[threaded:maybe]", BOOL, "threaded", 0, 0, true},
        {"[sound-mixahead:200x]", INT, "sound-mixahead", 125, 200, false},
        {"[sound-mixahead:200]", INT, "sound-mixahead", 125, 200, false},
        {"[sound-channels: -8]", INT, "sound-channels", 16, -8, false},
        {"[sound-channels:+8]", INT, "sound-channels", 16, 8, false},
        {"[sound-channels:many]", INT, "sound-channels", 16, 16, true},
        {"[sound-channels:]", INT, "sound-channels", 16, 16, true},
        {"[sound-rate:99999999999999]", INT, "sound-rate", 1, INT32_MAX, false},
        {nullptr, BOOL, "dsnd", 1, 1, false},
        {nullptr, INT, "sound-rate", 22050, 22050, false},
        {"", BOOL, "waveout", 1, 1, false},
        {"[dsnd:off]", BOOL, "dsnd", 1, 0, false},
        {"[dsnd:no]", BOOL, "dsnd", 1, 0, false},
        {"[fullscreen:yes]", BOOL, "fullscreen", 0, 1, false},
        {"[dinput:on", BOOL, "dinput", 0, 0, true},
        {"[dinput:ON]", BOOL, "dinput", 1, 1, true},
        {"[dinputsticksonly:off]", BOOL, "dinput", 1, 1, false},
        {"[xthreaded:on]", BOOL, "threaded", 0, 0, false},
        {"junk [waveout:off] more [waveout:on]", BOOL, "waveout", 1, 0, false},
        {"[sound-rate:11025][sound-rate:44100]", INT, "sound-rate", 0, 11025, false},
    };
    TempDir dir;
    int n = 0;
    for (const Case &c : cases) {
        std::string path = dir.file(("log" + std::to_string(n++)).c_str());
        std::string out = in_child([&] {
            set_env("KOBL_LOGFILE", path.c_str());
            set_env("KOBL_OPTIONS", c.options);
            int v =
                c.kind == BOOL ? kobl_option_bool(c.name, c.def) : kobl_option_int(c.name, c.def);
            return std::to_string(v);
        });
        std::string what = std::string(c.options ? c.options : "(unset)") + " " + c.name;
        EXPECT_EQ(out, std::to_string(c.expect)) << what;
        std::string log = read_file(path);
        // The trailing newline pins the end of the name, so a complaint about a longer name does
        // not match.
        std::string line = std::string("unrecognized setting for ") + c.name + "\n";
        EXPECT_EQ(log.find(line) != std::string::npos, c.logs_unrecognized) << what << "\n" << log;
    }
}

TEST(KoblLog, LongOptionNameIsCut) {
    std::string name(70, 'n');
    // The text holds the name cut to KOBL_OPTION_NAME_MAX and the call passes all 70 characters,
    // so 7 comes back if the lookup cuts the same way. The limit has to stay below 70 for this to
    // test anything.
    std::string options = "[" + name.substr(0, KOBL_OPTION_NAME_MAX) + ":7]";
    std::string out = in_child([&] {
        set_env("KOBL_LOGFILE", nullptr);
        set_env("KOBL_OPTIONS", options.c_str());
        return std::to_string(kobl_option_int(name.c_str(), 0));
    });
    EXPECT_EQ(out, "7");
}

TEST(KoblLog, MessageBoxOffWritesStandardErrorOnly) {
    TempDir dir;
    std::string err_path = dir.file("stderr.txt");
    std::string long_text(2000, 'x');
    std::string out = in_child([&] {
        set_env("KOBL_LOGFILE", nullptr);
        set_env("KOBL_OPTIONS", "[msgbox:off]");
        FILE *err = freopen(err_path.c_str(), "w", stderr);
        if (!err)
            return std::string("freopen");
        int a = kobl_win_message_box("Error", "%s", "Out of virtual memory");
        int b = kobl_win_message_box("Long", "%s", long_text.c_str());
        // The formatted result must not be formatted again: %d%% gives 5%, and the %n passed as an
        // argument has to come out as plain text.
        int c = kobl_win_message_box("Problem starting Quorvel", "%d%% %s", 5, "%n");
        // Needed before the _exit in in_child, which discards whatever stdio still holds.
        fflush(stderr);
        return std::to_string(a) + std::to_string(b) + std::to_string(c);
    });
    EXPECT_EQ(out, "000");
    std::vector<std::string> lines = read_lines(err_path);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error: Out of virtual memory");
    // The 2000 characters are cut to KOBL_MSGBOX_TEXT_MAX, and the title is not counted in that
    // limit.
    EXPECT_EQ(lines[1], "Long: " + std::string(KOBL_MSGBOX_TEXT_MAX, 'x'));
    EXPECT_EQ(lines[2], "Problem starting Quorvel: 5% %n");
}
