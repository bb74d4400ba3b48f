// Ctrl-C and SIGTERM while fits run: the handler only sets a flag, which
// the fits read before each simulation (FitOptions::cancel) and stop on,
// leaving their best point so far to the caller.
#ifndef PAIRSPEC_CLI_STOP_SIGNALS_H
#define PAIRSPEC_CLI_STOP_SIGNALS_H

#include <atomic>
#include <signal.h>

namespace pairspec {

class StopSignals {
public:
    StopSignals();   // catches SIGINT and SIGTERM, the flag cleared
    ~StopSignals();  // the handlers before it again
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;
    std::atomic<bool> &stop();  // set by either signal

private:
    struct sigaction old_int_ {}, old_term_ {};
};

// The signal that stopped the fits ("SIGINT" or "SIGTERM"), and the exit
// status for it (128 + its number: 130, 143).
const char *stop_signal_name();
int stop_exit_status();

}  // namespace pairspec

#endif
