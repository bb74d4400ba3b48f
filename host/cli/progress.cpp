#include "progress.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace pairspec {

ProgressBar::ProgressBar(const Progress &progress, std::string unit) : progress_(progress), unit_(std::move(unit)) {
    if (!isatty(STDERR_FILENO)) return;
    thread_ = std::thread([this] {
        while (!finished_.load()) {
            draw();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        draw();
        std::fputc('\n', stderr);
    });
}

ProgressBar::~ProgressBar() {
    finished_ = true;
    if (thread_.joinable()) thread_.join();
}

void ProgressBar::draw() const {
    const std::size_t total = progress_.total.load(), done = std::min(progress_.done.load(), total);
    // Fractions in double: counts may exceed what an int times 100 holds.
    const double fraction = total ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    const int width = 40, filled = static_cast<int>(width * fraction);
    // The counts are those of the directions of one part of the run when
    // it has several (config/run.h): the share alone means something.
    std::fprintf(stderr, "\r[%.*s%*s] %3d%% %s", filled, "########################################", width - filled, "",
                 static_cast<int>(100 * fraction), unit_.c_str());
    std::fflush(stderr);
}

}  // namespace pairspec
