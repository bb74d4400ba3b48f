#include "chains.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace pairspec::fit {

void run_chains(Model &model, std::size_t chains, const std::function<void(Model &, std::size_t)> &chain) {
    if (chains == 0) return;
    const std::size_t workers = std::min<std::size_t>(chains, static_cast<std::size_t>(std::max(1, model.threads())));
    const int each = std::max(1, model.threads() / static_cast<int>(workers));
    std::vector<Model> forks;
    forks.reserve(chains);
    for (std::size_t c = 0; c < chains; ++c) forks.push_back(model.fork(each));
    std::vector<std::exception_ptr> errors(chains);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t c; (c = next.fetch_add(1)) < chains;) {
            try {
                chain(forks[c], c);
            } catch (...) {
                errors[c] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (std::thread &t : pool) t.join();
    for (std::size_t c = 0; c < chains; ++c) model.join(forks[c]);
    for (const std::exception_ptr &e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace pairspec::fit
