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
//
// Several spectra (channel.h) are fitted as one model: each spectrum's
// configuration takes the shared parameters and its own (KEY@NAME,
// spectrum_set.h), is simulated and solved for its own linear terms, and
// the residuals, each over its noise, are joined in the order of the
// spectra.  The search, the refinement and the uncertainties see one
// residual vector, as for one spectrum.
#ifndef PAIRSPEC_FIT_MODEL_H
#define PAIRSPEC_FIT_MODEL_H

#include <Eigen/Dense>
#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "axis.h"
#include "channel.h"
#include "config/config.h"
#include "fit.h"
#include "linear_terms.h"
#include "noise.h"
#include "parameters.h"
#include "sample/sample_parts.h"
#include "sample/simulate.h"

namespace pairspec::fit {

// One spectrum's part of an evaluation.
struct ChannelEvaluation {
    LinearSolution linear;  // its residual in the data's units
    Document simulated;     // its configuration simulated
    double offset_mT = 0;   // its field offset
    // Each component of a mixture, its parts added with the weights they
    // were simulated with (before the linear solve's); empty for one species.
    std::vector<Eigen::VectorXd> components;
};

struct Evaluation {
    bool ok = false;
    Eigen::VectorXd residual;  // data - fit (each spectrum's over its noise when there are several)
    LinearSolution linear;     // the first spectrum's
    double rss = HUGE_VAL;
    Document simulated;  // the configuration simulated (the first spectrum's)
    bool fresh = false;  // its sticks were simulated for this very configuration (not re-used)
    std::vector<ChannelEvaluation> each;  // per spectrum
};

// The baseline's columns on the data's fields (none, a constant, or a constant
// and a slope in (B - centre) / half the span).
Eigen::MatrixXd baseline_columns(const std::vector<double> &field, Baseline baseline);

class Model {
public:
    Model(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options, std::vector<std::string> &notes);
    // Several spectra, data[k] the spectrum of doc.spectra[k] (spectrum_set.h).
    Model(const FitDocument &doc, const std::vector<MeasuredSpectrum> &data, const FitOptions &options,
          std::vector<std::string> &notes);

    std::size_t parameters() const { return keys_.size(); }
    std::size_t points() const { return points_; }  // of all spectra
    std::size_t linear_parameters() const {
        std::size_t l = 0;
        for (const Channel &c : channels_) l += std::max<std::size_t>(1, weights_) + c.linear.baseline_terms();
        return l;
    }
    std::size_t spectra() const { return channels_.size(); }
    const Channel &channel(std::size_t c) const { return channels_[c]; }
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
    // The first spectrum's (the only one's).
    double centre_mT() const { return channels_[0].centre; }
    double half_span_mT() const { return channels_[0].half; }
    const Eigen::VectorXd &data() const { return channels_[0].linear.data(); }
    const FieldAxis &axis() const { return channels_[0].axis; }
    // The noise of the residual: the spectrum's own, or 1 for several (each
    // residual is over its noise).
    double noise() const { return channels_.size() > 1 ? 1.0 : channels_[0].noise; }
    // The first spectrum's noise with its correlation (noise.h), and spectrum c's.
    const NoiseEstimate &noise_level() const { return channels_[0].noise_level; }
    const NoiseEstimate &noise_level(std::size_t c) const { return channels_[c].noise_level; }
    // The noise confirmed by a fit (noise.h).  With several spectra the
    // spectrum's residual is weighed anew by it (the evaluations and the best
    // point kept so far were of the old weights and are forgotten); true when
    // that changed a weight.
    bool set_noise_level(std::size_t c, const NoiseEstimate &e);
    void set_noise_level(const NoiseEstimate &e) { (void)set_noise_level(0, e); }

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
    void set_up(const FitDocument &doc, const std::vector<MeasuredSpectrum> &data, std::vector<std::string> &notes);
    static void settle_experiment(Channel &channel, const MeasuredSpectrum &data, const std::string &who,
                                  std::vector<std::string> &notes);
    void check_bounds(const FitDocument &doc, const std::vector<ParameterKey> &keys, const std::vector<Tie> &ties,
                      const std::vector<double> &start) const;
    // Parameter i at x is valid for spectrum c with some other parameter
    // moved within its bounds.
    bool valid_with_others(std::size_t c, std::size_t i, double x, const std::vector<double> &start) const;
    void weigh(Channel &channel) const;  // its residual's weight, from its noise
    Evaluation compute(const std::vector<double> &u);
    // Spectrum c's configuration at the fit's values x.
    Document configuration(std::size_t c, const std::vector<double> &x, double &offset) const;
    // The spectra whose weights the linear solve finds, on the data's fields;
    // empty when a simulation fails or gives non-finite values.
    std::vector<Eigen::VectorXd> component_spectra(const Channel &channel, Config config, const Document &simulated,
                                                   double offset_mT, bool &fresh,
                                                   std::vector<Eigen::VectorXd> &components);
    const StickSpectrum &sticks_for(const Config &config, const Document &simulated, double offset_mT,
                                    const std::string &species, bool &fresh);
    const std::vector<NuclearTreatment> &treatments_for(const Config &config, const std::string &species);
    static std::string species_key(const SamplePart &part);
    void choose_treatments_at_start();

    std::vector<Channel> channels_;
    std::size_t points_ = 0;
    std::vector<std::string> keys_;
    std::vector<bool> multimodal_;
    std::size_t weights_ = 0;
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
    // Each species' nuclear treatments, chosen once (treatments_for).
    std::map<std::string, std::vector<NuclearTreatment>> treatments_;
    std::size_t sticks_kept_ = 6;  // the last configurations' sticks, for each spectrum
    std::size_t rebroadenings_ = 0;
};

}  // namespace pairspec::fit

#endif
