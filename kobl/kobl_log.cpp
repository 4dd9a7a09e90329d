// The log file, the KOBL_OPTIONS options and the standard-error message line.
// The log opens on the first message of the run (named by KOBL_LOGFILE or by
// the game's hand-over) and is closed at process exit; the options text is
// read once, on first use.
#include "kobl/kobl.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

static const char HANDOVER_PREFIX[] = "KOBL_LOGFILE=";
static const char KOBL_BANNER[] = "KOBL 0.31\n";
// Stack buffer for the first message; a longer one is formatted on the heap.
static constexpr size_t FIRST_MESSAGE_BUFFER = 1024;

static struct {
    FILE *file;
    std::once_flag opened;
    const char *last_error;
} log_state = {nullptr, {}, "Unknown"};

[[gnu::format(printf, 1, 0)]] static bool open_first(const char *format, va_list args);
static void open_log(const char *message);
[[gnu::format(printf, 1, 2)]] static void log_line(const char *format, ...);
static void close_log();
[[gnu::format(printf, 1, 0)]] static int write_message(const char *format, va_list args);
static const std::string &options_text();
static const char *find_option(const char *name);

void kobl_stderr_message(const char *title, const char *format, ...) {
    char text[KOBL_MSGBOX_TEXT_MAX + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "%s: %s\n", title, text);
    fflush(stderr);
}

int kobl_log(const char *format, ...) {
    va_list args;
    va_start(args, format);
    bool handover = false;
    std::call_once(log_state.opened, [&] { handover = open_first(format, args); });
    int written = handover ? 0 : write_message(format, args);
    va_end(args);
    return written;
}

void kobl_log_stamp(char *out, int32_t sec, int32_t usec) {
    snprintf(out, KOBL_LOG_STAMP_SIZE, "[%d:%02d:%02d.%02d] ", int(sec / 3600),
             int((sec / 60) % 60), int(sec % 60), int(usec / 10000));
}

void kobl_error(const char *text) {
    kobl_log("Error: %s\n", text);
    log_state.last_error = text;
}

const char *kobl_last_error() {
    return log_state.last_error;
}

int kobl_option_bool(const char *name, int def) {
    const char *value = find_option(name);
    if (!value)
        return def;
    if (strncmp(value, "yes]", 4) == 0 || strncmp(value, "on]", 3) == 0)
        return 1;
    if (strncmp(value, "no]", 3) == 0 || strncmp(value, "off]", 4) == 0)
        return 0;
    kobl_log("unrecognized setting for %s\n", name);
    return def;
}

int kobl_option_int(const char *name, int def) {
    const char *value = find_option(name);
    if (!value)
        return def;
    char *end = nullptr;
    long n = strtol(value, &end, 10);
    if (end == value) {
        kobl_log("unrecognized setting for %s\n", name);
        return def;
    }
    if (n > INT32_MAX)
        return INT32_MAX;
    if (n < INT32_MIN)
        return INT32_MIN;
    return int(n);
}

// Handles the first message of the run: formats it to learn whether it is the
// hand-over and opens the log. Returns true for the hand-over.
static bool open_first(const char *format, va_list args) {
    char stack[FIRST_MESSAGE_BUFFER];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(stack, sizeof stack, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0 && size_t(n) < sizeof stack) {
        text.assign(stack, size_t(n));
    } else if (n > 0) {
        text.resize(size_t(n));
        va_copy(copy, args);
        vsnprintf(text.data(), text.size() + 1, format, copy);
        va_end(copy);
    }
    open_log(text.c_str());
    return strncmp(text.c_str(), HANDOVER_PREFIX, sizeof HANDOVER_PREFIX - 1) == 0;
}

// Opens the log named by KOBL_LOGFILE or the hand-over message and writes its
// first two lines. Runs once per process.
static void open_log(const char *message) {
    std::string name;
    if (const char *env = getenv("KOBL_LOGFILE"))
        name = env;
    else if (strncmp(message, HANDOVER_PREFIX, sizeof HANDOVER_PREFIX - 1) == 0)
        name = message + sizeof HANDOVER_PREFIX - 1;
    if (name.empty())
        return;
    const char *mode = "w";
    const char *path = name.c_str();
    if (strncmp(path, ">>", 2) == 0) {
        mode = "a";
        path += 2;
    } else if (path[0] == '>') {
        path += 1;
    }
    if (!path[0])
        return;
    log_state.file = fopen(path, mode);
    if (!log_state.file)
        return;
    atexit(close_log);
    log_line("Logfile \"%s\" opened\n", path);
    log_line("%s", KOBL_BANNER);
}

static void close_log() {
    if (log_state.file) {
        fclose(log_state.file);
        log_state.file = nullptr;
    }
}

static void log_line(const char *format, ...) {
    va_list args;
    va_start(args, format);
    write_message(format, args);
    va_end(args);
}

static int write_message(const char *format, va_list args) {
    FILE *file = log_state.file;
    if (!file)
        return 0;
    int32_t sec = 0, usec = 0;
    kobl_time_now(&sec, &usec);
    char stamp[KOBL_LOG_STAMP_SIZE];
    kobl_log_stamp(stamp, sec, usec);
    fputs(stamp, file);
    int n = vfprintf(file, format, args);
    fflush(file);
    return n < 0 ? 0 : n;
}

static const std::string &options_text() {
    static const std::string text = [] {
        const char *env = getenv("KOBL_OPTIONS");
        return std::string(env ? env : "");
    }();
    return text;
}

// The text right after the item's opening "[name:", or null when absent.
static const char *find_option(const char *name) {
    std::string key = "[";
    key.append(name, strnlen(name, KOBL_OPTION_NAME_MAX));
    key += ':';
    const std::string &text = options_text();
    size_t at = text.find(key);
    if (at == std::string::npos)
        return nullptr;
    return text.c_str() + at + key.size();
}
