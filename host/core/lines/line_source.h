// What the powder average needs of a spin system: the lines along any one
// field direction.  Two kinds: the pair's 4x4 problem with nuclei as local
// fields (line_evaluator.h) and the electron-nuclear problem with large
// couplings exact (electron_nuclear.h).  A model makes one source per
// thread; a source keeps its own scratch.
#ifndef PAIRSPEC_CORE_LINE_SOURCE_H
#define PAIRSPEC_CORE_LINE_SOURCE_H

#include <memory>

#include "config/config.h"
#include "lines/line_evaluator.h"
#include "config/run.h"
#include "spin/spin_system.h"

namespace pairspec {

class LineSource {
public:
    virtual ~LineSource() = default;
    // The lines along (theta, phi), labelled and ordered as Node says: of
    // every part, or of the parts listed; nodes `near` may serve as starts
    // (see Evaluator::evaluate).
    virtual Node evaluate(double theta, double phi, Diagnostics &diag, const std::vector<int> *parts = nullptr,
                          const std::vector<const Node *> *near = nullptr) = 0;
    // Lines at or below `weight` are left out (see Evaluator::drop_weak).
    virtual void set_threshold(double weight) = 0;
    virtual void drop_weak(Node &node) const = 0;
};

class LineModel {
public:
    virtual ~LineModel() = default;
    // The whole configuration, every nucleus included (for the symmetry
    // that the powder grid may use).
    virtual const Config &config() const = 0;
    // A source searching [min_G, max_G].
    virtual std::unique_ptr<LineSource> source(double min_G, double max_G) const = 0;
    // Resonances kept per direction (more are counted as truncated).
    virtual int capacity() const = 0;
    // Parts whose lines every node holds (Line::part).
    virtual int parts() const = 0;
};

// The pair's own problem, of one or several parts: an Evaluator per source.
class PairModel : public LineModel {
public:
    explicit PairModel(const std::vector<Part> &parts) : parts_(parts) {}
    const Config &config() const override { return parts_.at(0).system->config(); }
    std::unique_ptr<LineSource> source(double min_G, double max_G) const override;
    int capacity() const override { return kMaxResonances; }
    int parts() const override { return static_cast<int>(parts_.size()); }

private:
    std::vector<Part> parts_;
};

}  // namespace pairspec

#endif
