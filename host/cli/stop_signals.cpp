#include "stop_signals.h"

#include <csignal>

namespace pairspec {

namespace {

std::atomic<bool> g_stop{false};  // lock-free, so that a handler may set it
volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_stop_signal(int sig) {
    g_signal = sig;
    g_stop.store(true);
}

}  // namespace

StopSignals::StopSignals() {
    g_stop = false;
    g_signal = 0;
    struct sigaction a {};
    a.sa_handler = on_stop_signal;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, &old_int_);
    sigaction(SIGTERM, &a, &old_term_);
}

StopSignals::~StopSignals() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
}

std::atomic<bool> &StopSignals::stop() { return g_stop; }

const char *stop_signal_name() { return g_signal == SIGTERM ? "SIGTERM" : "SIGINT"; }

int stop_exit_status() { return 128 + (g_signal == SIGTERM ? SIGTERM : SIGINT); }

}  // namespace pairspec
