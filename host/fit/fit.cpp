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
#include "spectrum_set.h"

namespace pairspec::fit {

namespace {

FitResult run_stages(const FitDocument &doc, const std::vector<MeasuredSpectrum> &data, const FitOptions &options) {
    const auto clock_start = std::chrono::steady_clock::now();
    FitResult result;
    Model model(doc, data, options, result.notes);  // the data and axes read and checked, the model built
    FitRun run{doc, options, model, result};
    try {
        search_globally(run);
        run.checkpoint();
        scan_multimodal(run);
        refine_best(run);
        run.checkpoint();
        estimate_uncertainties(run);
        run.checkpoint();
        report_parameters(run);
        collect_alternatives(run);
        profile_asked(run);
        judge_lack_of_fit(run);
        assemble_result(run);
        report_spectra(run, data);
    } catch (const FitCancelled &) {
        run.checkpoint();  // the best point reached before the stop
        throw;
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
    run.stage(FitProgress::done);
    return result;
}

}  // namespace

FitResult fit_spectrum(const FitDocument &doc, const MeasuredSpectrum &data, const FitOptions &options) {
    return run_stages(doc, {data}, options);
}

FitResult fit_spectra(const FitDocument &doc, const std::vector<MeasuredSpectrum> &data, const FitOptions &options) {
    if (!doc.spectra.empty() && doc.spectra.size() != data.size())
        throw FitError("fit.spectra", "lists " + std::to_string(doc.spectra.size()) + " spectra, but " +
                                          std::to_string(data.size()) + " were given");
    if (data.size() < 2) return run_stages(doc, data, options);
    return run_stages(joint_document(doc, spectrum_names(doc, data.size())), data, options);
}

}  // namespace pairspec::fit
