// What the powder average needs of a spin system: the lines along any one
// field direction.  Two kinds: the pair's 4x4 problem with nuclei as local
// fields (line_evaluator.h) and the electron-nuclear problem with large
// couplings exact (electron_nuclear.h).  A model makes one source per
// thread; a source keeps its own scratch.
#ifndef PAIRSPEC_CORE_LINE_SOURCE_H
#define PAIRSPEC_CORE_LINE_SOURCE_H

#include <memory>

#include "config.h"
#include "line_evaluator.h"
#include "simulate.h"
#include "spin_system.h"

namespace pairspec {

class LineSource {
public:
    virtual ~LineSource() = default;
    // The lines along (theta, phi), labelled and ordered as Node says.
    virtual Node evaluate(double theta, double phi, Diagnostics &diag) = 0;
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
};

// The pair's own problem: an Evaluator per source.
class PairModel : public LineModel {
public:
    explicit PairModel(const SpinSystem &system) : system_(system) {}
    const Config &config() const override { return system_.config(); }
    std::unique_ptr<LineSource> source(double min_G, double max_G) const override;
    int capacity() const override { return kMaxResonances; }

private:
    const SpinSystem &system_;
};

}  // namespace pairspec

#endif
