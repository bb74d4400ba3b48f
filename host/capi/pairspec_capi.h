/* pairspec's simulation and fit behind a C interface, JSON text in and out,
 * for callers that load a shared library (Python's ctypes): libpairspec_capi.
 *
 * Every function returns PAIRSPEC_CAPI_OK and sets *result to a JSON text,
 * or returns PAIRSPEC_CAPI_BAD_INPUT (a configuration, fit block or data the
 * reader refuses) or PAIRSPEC_CAPI_FAILED (a simulation or fit that could not
 * be done) and sets *error to a one-line message; the other pointer is set to
 * NULL.  Both texts are UTF-8 and are released with pairspec_capi_free.  The
 * functions keep no state and may be called from several threads at once. */
#ifndef PAIRSPEC_CAPI_H
#define PAIRSPEC_CAPI_H

#ifdef __cplusplus
extern "C" {
#endif

#define PAIRSPEC_CAPI_OK 0
#define PAIRSPEC_CAPI_FAILED 1
#define PAIRSPEC_CAPI_BAD_INPUT 2
#define PAIRSPEC_CAPI_CANCELLED 3 /* stopped through pairspec_capi_job_cancel; *error says so */

/* The spectrum of a configuration (the JSON that `pairspec CONFIG` reads):
 * {"field_mT": [...], "intensity": [...], "orientations": N, "transitions": N,
 *  "notes": [...]}, the intensity normalised to a largest magnitude of 1, as
 * in pairspec's CSV; notes are remarks such as a "fit" block left out. */
int pairspec_capi_simulate(const char *config_json, int threads, char **result, char **error);

/* A fit (the configuration with its "fit" block, as `pairspec fit` reads it)
 * of the data given as {"file": PATH} (BES3T .DSC/.DTA, ESP/WinEPR
 * .par/.spc, or text; optionally with "field_unit": "G" | "mT",
 * "columns": [F, I] counted from 1, "slice": N, as pairspec fit's
 * --field-unit, --columns and --slice) or as {"field_mT": [...],
 * "intensity": [...]}; the result is the document that `pairspec fit`
 * writes, with each spectrum's curve ("curve": {"field_mT", "data", "fit",
 * "components"} for one spectrum, in each of "spectra" for several).
 * Several spectra fitted together: data_json a list of such objects, one
 * per spectrum (in the order of the fit block's "spectra" where it lists
 * them), or null to read the files that "spectra" lists. */
int pairspec_capi_fit(const char *config_json, const char *data_json, int threads, char **result, char **error);

/* The distance distribution P(r) of the data (given as to pairspec_capi_fit)
 * for a configuration with a "distribution" block, as `pairspec fit` runs
 * it; the result is the document it writes (its "distribution" section
 * holds r_angstrom, P, lower, upper).  The kernel is kept on disk only in
 * the folder the block's "cache" names. */
int pairspec_capi_distribution(const char *config_json, const char *data_json, int threads, char **result, char **error);

/* A job: the same calls, watched and stopped from another thread.
 * pairspec_capi_job_new returns NULL when out of memory.  While a call
 * runs with a job, any thread may read its progress and cancel it; a job
 * serves one call at a time and is freed once that call has returned. */
typedef struct pairspec_capi_job pairspec_capi_job;
pairspec_capi_job *pairspec_capi_job_new(void);
void pairspec_capi_job_free(pairspec_capi_job *job);

/* Asks the call to stop: a fit stops before its next simulation (each
 * takes a fraction of a second to a few seconds) and returns
 * PAIRSPEC_CAPI_CANCELLED; a simulation's threads stop at their next field
 * direction or cell (milliseconds) and it returns PAIRSPEC_CAPI_CANCELLED
 * without a result; a distribution's kernel simulations stop at their next
 * field direction, its outer loop before its next inversion and its
 * resampling before its next resample, and it returns
 * PAIRSPEC_CAPI_CANCELLED with the message "the distance distribution was
 * cancelled". */
void pairspec_capi_job_cancel(pairspec_capi_job *job);

/* The state of the call: stage (a fit: 0 setting up, 1 global search,
 * 2 refining, 3 uncertainties, 4 done; a simulation: 0 running, 4 done;
 * a distribution: 0 setting up, 1 the kernel's spectra, 2 the outer loop
 * over the line ("vary"), 3 the inversion and its resamples, 4 done),
 * done (a fit: the simulations so far; a simulation: its steps done; a
 * distribution: the kernel's spectra done in stage 1, the outer loop's
 * inversions in 2, the resamples done in 3 and 4) and total (a
 * simulation's steps, 0 until known; 0 for a fit; a distribution's
 * spectra to simulate in stage 1, 0 in 2, its resamples in 3 and 4;
 * done / total is the share of the work done), best_rms (a fit's best rms
 * residual so far; NaN before the first and for the others).  Any pointer
 * may be NULL. */
void pairspec_capi_job_progress(const pairspec_capi_job *job, int *stage, double *done, double *total,
                                double *best_rms);

int pairspec_capi_simulate_job(const char *config_json, int threads, pairspec_capi_job *job, char **result,
                               char **error);
int pairspec_capi_fit_job(const char *config_json, const char *data_json, int threads, pairspec_capi_job *job,
                          char **result, char **error);
int pairspec_capi_distribution_job(const char *config_json, const char *data_json, int threads,
                                   pairspec_capi_job *job, char **result, char **error);

/* As pairspec_capi_simulate_job, the intensity as simulated (not
 * normalised; "peak" its largest magnitude): the spectrum that a fit's
 * "scale" multiplies (RESULT.json's "fit_curve"). */
int pairspec_capi_simulate_unnormalised_job(const char *config_json, int threads, pairspec_capi_job *job,
                                            char **result, char **error);

void pairspec_capi_free(char *text);

#ifdef __cplusplus
}
#endif

#endif
