// The model that the fit's stages search: parameters in the unit box to the
// residual vector, with its evaluations cached.
//
// Every parameter's bounds [LOW, HIGH] map linearly onto [0, 1], so steps and
// tolerances are fractions of each range.  An evaluation writes the values
// into the configuration document (parameters.h), parses and validates it,
// simulates it on the grid under the data (axis.h), and solves the linear
// terms (linear_terms.h): the scale of each simulated spectrum and the
// baseline.  A single species is one spectrum.  Each component of a
// mixture is a spectrum of its own whose weight (0 or more) the same
// linear solve finds, so that a mixture costs the search nothing more;
// the configuration's weights are then only where it stands.  The
// configuration's ratios are kept instead, the mixture one spectrum with
// one scale, when the fit block says "weights": "fixed" or varies or ties
// a component's weight (component_spectra is the one place that makes the
// list).
//
// The orientation-dependent part of a simulation (the stick spectrum of the
// powder average) is kept for the last few configurations: a point that
// changes only the line (width, shape, modulation, harmonic) or the field
// offset is broadened again from the stored sticks.  Sticks are re-used for
// lines between 0.7 and 1.4 times the width the powder average was refined
// for (its tolerances are fractions of that width; wider lines need a wider
// margin of bins beyond the sweep) and shifts within a third of that margin.
#ifndef PAIRSPEC_FIT_MODEL_H
#define PAIRSPEC_FIT_MODEL_H

#include <Eigen/Dense>
#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "axis.h"
#include "config/config.h"
#include "fit.h"
#include "linear_terms.h"
#include "noise.h"
#include "parameters.h"
#include "sample/simulate.h"

namespace pairspec::fit {

struct Evaluation {
    bool ok = false;
    Eigen::VectorXd residual;  // data - fit
    LinearSolution linear;
    double rss = HUGE_VAL;
    Document simulated;  // the configuration simulated
    bool fresh = false;  // its sticks were simulated for this very configuration (not re-used)
};

class Model {
public:
    Model(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options, std::vector<std::string> &notes);

    std::size_t parameters() const { return map_->size(); }
    std::size_t points() const { return axis_.points(); }
    std::size_t linear_parameters() const { return std::max<std::size_t>(1, weights_) + linear_.baseline_terms(); }
    // The number of components whose weights the linear solve finds; 0 when
    // the model has one spectrum.
    std::size_t linear_weights() const { return weights_; }
    long degrees_of_freedom() const {
        return static_cast<long>(points()) - static_cast<long>(parameters()) - static_cast<long>(linear_parameters());
    }
    const std::string &key(std::size_t i) const { return keys_[i]; }
    // Distance, direction and exchange: parameters whose landscape has
    // several minima, where the global stage spends its work.  Widths, g
    // values and offsets move lines smoothly and are left to the refinement.
    bool multimodal(std::size_t i) const { return multimodal_[i]; }
    const std::vector<double> &start_u() const { return start_u_; }
    double low(std::size_t i) const { return low_[i]; }
    double high(std::size_t i) const { return high_[i]; }
    double range(std::size_t i) const { return high_[i] - low_[i]; }
    double to_x(std::size_t i, double u) const { return low_[i] + u * (high_[i] - low_[i]); }
    std::vector<double> to_x(const std::vector<double> &u) const;
    double centre_mT() const { return centre_; }
    double half_span_mT() const { return half_; }
    const Eigen::VectorXd &data() const { return linear_.data(); }
    const FieldAxis &axis() const { return axis_; }
    double noise() const { return noise_; }
    const NoiseEstimate &noise_level() const { return noise_level_; }  // with its correlation
    void set_noise_level(const NoiseEstimate &e) { noise_level_ = e, noise_ = e.sigma; }  // confirmed by a fit (noise.h)

    std::size_t simulations() const { return simulations_; }        // orientation-dependent simulations
    std::size_t previews() const { return previews_; }              // of them, cheap ones (set_preview)
    std::size_t rebroadenings() const { return rebroadenings_; }    // spectra from stored sticks
    const std::vector<double> &best_u() const { return best_u_; }  // over fresh evaluations
    double best_rss() const { return best_rss_; }

    // Drops the stored sticks and evaluations: the next evaluations simulate
    // afresh, refined for their own line width.  The best point seen is
    // kept: it counts only evaluations on sticks of their own.
    void forget();

    // Cheap spectra, for where only the ranking of points matters: the powder
    // average on its knots' cells alone, with coarse linear pieces (no cell
    // refined).  Preview evaluations are cached apart from full ones and never
    // count as the best point.
    void set_preview(bool on) { preview_ = on; }
    bool preview() const { return preview_; }

    // Evaluates at u (clamped into the box); the last evaluations are kept.
    // The reference stays valid until the next call.
    const Evaluation &evaluate(const std::vector<double> &u);

    // A copy without stored sticks or evaluations, for a chain of
    // evaluations run beside others (chains.h), simulating on `threads`
    // threads; join adds what a fork counted (and its best point) back into
    // this model.
    Model fork(int threads) const;
    void join(const Model &fork);
    int threads() const { return options_.threads; }

private:
    Evaluation compute(const std::vector<double> &u);
    Document configuration(const std::vector<double> &x, double &offset) const;
    // Parameter i at x is valid with some other parameter moved within its bounds.
    bool valid_with_others(std::size_t i, double x, const std::vector<double> &start) const;
    // The spectra whose weights the linear solve finds, on the data's fields;
    // empty when a simulation fails or gives non-finite values.
    std::vector<Eigen::VectorXd> component_spectra(Config config, const Document &simulated, double offset_mT,
                                                   bool &fresh);
    const StickSpectrum &sticks_for(const Config &config, const Document &simulated, double offset_mT, bool &fresh);

    FieldAxis axis_;
    LinearTerms linear_;
    double centre_ = 0, half_ = 1, noise_ = 0;
    NoiseEstimate noise_level_;
    std::shared_ptr<const ParameterMap> map_;
    std::vector<std::string> keys_;
    std::vector<bool> multimodal_;
    std::size_t weights_ = 0;
    Document base_;
    std::vector<double> low_, high_, start_u_;
    FitOptions options_;
    std::size_t simulations_ = 0, previews_ = 0;
    std::size_t forked_simulations_ = 0, forked_previews_ = 0, forked_rebroadenings_ = 0;  // the counts at fork()
    bool preview_ = false;
    std::vector<double> best_u_;
    double best_rss_ = HUGE_VAL;
    struct Cached {
        std::vector<double> u;
        bool preview;
        Evaluation e;
    };
    std::deque<Cached> cache_;
    struct StoredSticks {
        std::string key;  // the configuration without its line keys
        double offset_mT;
        StickSpectrum sticks;
    };
    std::deque<StoredSticks> sticks_;
    std::size_t rebroadenings_ = 0;
};

}  // namespace pairspec::fit

#endif
