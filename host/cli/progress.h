// A progress bar on standard error, redrawn by a thread of its own while
// the core works, when standard error is a terminal.
#ifndef PAIRSPEC_CLI_PROGRESS_H
#define PAIRSPEC_CLI_PROGRESS_H

#include <atomic>
#include <string>
#include <thread>

#include "sample/simulate.h"

namespace pairspec {

class ProgressBar {
public:
    ProgressBar(const Progress &progress, std::string unit);  // starts drawing if stderr is a terminal
    ~ProgressBar();                                           // stops, drawing the last state
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

private:
    void draw() const;
    const Progress &progress_;
    std::string unit_;
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace pairspec

#endif
