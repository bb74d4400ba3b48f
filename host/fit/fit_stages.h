// The fit's stages, each a function of the state that passes from one to
// the next (fit.cpp calls them in order):
//
//  1. search_globally (global_search.h): a Halton start set over the
//     multimodal parameters, ranked by residual, then Levenberg-Marquardt
//     from the best few distinct points; every distinct minimum is kept;
//  2. scan_multimodal: a coarse profile of each multimodal parameter over
//     its whole range, whose dips are refined too (the minima the start set
//     missed);
//  3. refine_best: the best minimum refined once more on sticks of its own;
//  4. estimate_uncertainties (uncertainty.h): the covariance at the best
//     minimum, and for distance, direction and exchange (or any parameter
//     the data leave undetermined) the profile stepped outward to its 68%
//     and 95% intervals; a profile step that finds a point below the best
//     restarts the refinement there;
//  5. report_parameters: the best point on sticks of its own, each
//     parameter's value, uncertainty and intervals;
//  6. collect_alternatives: the other minima within the 95% level (delta
//     chi-square 3.84); a parameter whose alternative value lies outside the
//     best's 95% interval is ambiguous;
//  7. profile_asked: the scans and the profile asked for;
//  8. judge_lack_of_fit: the noise of the data (noise.h) against the
//     residual;
//  9. assemble_result: the linear terms, the fitted curve, the first-order
//     warnings and a mixture's weights.
//
// Each stage reads what the ones before it left in FitRun and adds its own;
// the order of the evaluations is part of the result (the model re-uses
// the sticks of recent points), so the stages must run in this order.
#ifndef PAIRSPEC_FIT_FIT_STAGES_H
#define PAIRSPEC_FIT_FIT_STAGES_H

#include <vector>

#include "fit.h"
#include "global_search.h"
#include "model.h"
#include "uncertainty.h"

namespace pairspec::fit {

struct FitRun {
    FitRun(const FitDocument &d, const FitOptions &o, Model &m, FitResult &r) : doc(d), options(o), model(m), result(r) {}
    const FitDocument &doc;
    const FitOptions &options;
    Model &model;
    FitResult &result;

    std::vector<Minimum> minima;  // best first
    std::vector<Profile> scans;   // the coarse profiles over the whole range
    // At the best minimum (estimate_uncertainties on):
    std::vector<double> u;
    double rss = 0, variance = 0;
    Covariance cov;
    std::vector<Walk> walks;
    std::vector<bool> walked;
    Evaluation best;   // the best point on sticks of its own (report_parameters)
    Evaluation final;  // the point reported, as assemble_result evaluated it

    void stage(FitProgress::Stage s) const {
        if (options.progress) options.progress->stage = s;
    }
    // Hands the best point so far to FitProgress::checkpoint (a partial
    // result: the values and the residual, nothing evaluated for it).
    void checkpoint() const;
};

void search_globally(FitRun &run);
void scan_multimodal(FitRun &run);
void refine_best(FitRun &run);
void estimate_uncertainties(FitRun &run);
void report_parameters(FitRun &run);
void collect_alternatives(FitRun &run);
void profile_asked(FitRun &run);
void judge_lack_of_fit(FitRun &run);
void assemble_result(FitRun &run);

}  // namespace pairspec::fit

#endif
