// Blocks of work taken by `threads` workers from a shared counter; the
// caller keeps each block's result apart and sums them in block order, so
// that the result does not depend on the number of threads.
#ifndef PAIRSPEC_CORE_PARALLEL_BLOCKS_H
#define PAIRSPEC_CORE_PARALLEL_BLOCKS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace pairspec {

template <class Job>
void parallel_blocks(std::size_t count, int threads, Job job) {
    threads = std::max(1, std::min<int>(threads, static_cast<int>(count)));
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) job(i);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (std::thread &th : pool) th.join();
}

}  // namespace pairspec

#endif
