#include "lines/line_source.h"

namespace pairspec {

namespace {

class PairSource : public LineSource {
public:
    PairSource(const std::vector<Part> &parts, double min_G, double max_G) : evaluator_(parts, min_G, max_G) {}
    Node evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts,
                  const std::vector<const Node *> *near) override {
        return evaluator_.evaluate(theta, phi, diag, parts, near);
    }
    void set_threshold(double weight) override { evaluator_.set_threshold(weight); }
    void drop_weak(Node &node) const override { evaluator_.drop_weak(node); }

private:
    Evaluator evaluator_;
};

}  // namespace

std::unique_ptr<LineSource> PairModel::source(double min_G, double max_G) const {
    return std::make_unique<PairSource>(parts_, min_G, max_G);
}

}  // namespace pairspec
