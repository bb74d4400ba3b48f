#include "relabel.h"

#include <algorithm>
#include <map>

#include "parameters.h"

namespace pairspec::fit {

bool relabels_axes(const std::vector<std::string> &keys, const std::vector<double> &other, const std::vector<double> &low95,
                   const std::vector<double> &high95) {
    auto within = [&](std::size_t i, double x) { return x >= low95[i] && x <= high95[i]; };
    // The varied principal values by tensor (the key without its last index).
    std::map<std::string, std::vector<std::size_t>> tensors;
    std::vector<bool> principal(keys.size(), false);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // KEY@NAME: spectrum NAME's own tensor (spectrum_set.h).
        const std::size_t at = keys[i].find('@');
        ParameterKey k;
        try {
            k = parse_key(keys[i].substr(0, at));
        } catch (...) {
            continue;
        }
        if (k.kind != ParameterKey::Kind::config || k.path.size() < 2) continue;
        const std::string &last = k.path.back();
        if (last != "0" && last != "1" && last != "2") continue;
        std::vector<std::string> above(k.path.begin(), k.path.end() - 1);
        std::string id;
        for (const std::string &t : above) id += "/" + t;
        if (at != std::string::npos) id += keys[i].substr(at);
        tensors[id].push_back(i);
        principal[i] = true;
    }
    bool moved = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (principal[i]) continue;
        if (!within(i, other[i])) return false;
    }
    for (const auto &[id, members] : tensors) {
        // Every order of the members: one that matches each value of the
        // other minimum with a best value of the same tensor.
        std::vector<std::size_t> order = members;
        std::sort(order.begin(), order.end());
        bool matched = false;
        do {
            bool all = true;
            for (std::size_t a = 0; a < members.size() && all; ++a) all = within(order[a], other[members[a]]);
            matched = matched || all;
        } while (std::next_permutation(order.begin(), order.end()));
        if (!matched) return false;
        // Moved: some value outside its own interval (so matched in another order).
        for (std::size_t i : members) moved = moved || !within(i, other[i]);
    }
    return moved;
}

}  // namespace pairspec::fit
