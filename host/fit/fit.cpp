// fit_spectrum runs the fit's stages (fit_stages.h) in order.
//
// Where the work is: the start set, the descents and the profiles' steps
// run on cheap spectra wherever only a ranking or a path is needed, with a
// full spectrum for each value that is compared or reported; independent
// chains of evaluations run beside each other (chains.h).
#include "fit.h"

#include <chrono>

#include "fit_stages.h"
#include "model.h"

namespace pairspec::fit {

FitResult fit_spectrum(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options) {
    const auto clock_start = std::chrono::steady_clock::now();
    FitResult result;
    Model model(doc, data, options, result.notes);  // the data and axis read and checked, the model built
    FitRun run{doc, options, model, result};
    search_globally(run);
    scan_multimodal(run);
    refine_best(run);
    estimate_uncertainties(run);
    report_parameters(run);
    collect_alternatives(run);
    profile_asked(run);
    judge_lack_of_fit(run);
    assemble_result(run);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
    run.stage(FitProgress::done);
    return result;
}

}  // namespace pairspec::fit
