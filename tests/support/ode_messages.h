// Test helper: counts the messages and debug messages of the physics library
// (such as "LCP internal error") while it lives, keeps the first text and
// passes each one on to the handlers installed before (the game's log).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include <ode/ode.h>

class TestOdeMessages {
  public:
    TestOdeMessages() {
        saved_message = dGetMessageHandler();
        saved_debug = dGetDebugHandler();
        active() = this;
        dSetMessageHandler(on_message);
        dSetDebugHandler(on_debug);
    }
    ~TestOdeMessages() {
        dSetMessageHandler(saved_message);
        dSetDebugHandler(saved_debug);
        active() = nullptr;
    }
    TestOdeMessages(const TestOdeMessages &) = delete;
    TestOdeMessages &operator=(const TestOdeMessages &) = delete;

    int count = 0;
    std::string first; // "<number>: <text>" of the first message

  private:
    dMessageFunction *saved_message, *saved_debug;

    static TestOdeMessages *&active() {
        static TestOdeMessages *p = nullptr;
        return p;
    }
    void take(int num, const char *msg, va_list ap, dMessageFunction *next) {
        va_list copy;
        va_copy(copy, ap);
        char text[512];
        std::vsnprintf(text, sizeof text, msg, copy);
        va_end(copy);
        if (count++ == 0)
            first = std::to_string(num) + ": " + text;
        if (next)
            next(num, msg, ap);
    }
    [[gnu::format(printf, 2, 0)]] static void on_message(int num, const char *msg, va_list ap) {
        if (TestOdeMessages *m = active())
            m->take(num, msg, ap, m->saved_message);
    }
    [[gnu::format(printf, 2, 0)]] static void on_debug(int num, const char *msg, va_list ap) {
        if (TestOdeMessages *m = active())
            m->take(num, msg, ap, m->saved_debug);
    }
};
