/* The browser's interface to pairspec: a C interface that a WebAssembly
   module exports (and that builds natively as well, for comparison).

   Text comes in as UTF-8 bytes with their length (no terminating NUL is
   needed); results stay in the module's memory until the next call of the
   same family (simulation, or measured spectrum) and are read through the
   accessors.  Reports are JSON objects, "status" first:

     spw_simulate:  {"status": "ok", "config": {...}, "points": N, "step_mT": .., "peak": ..,
                     "diagnostics": {...}, "warnings": [...], "sticks": K,
                     "stick_directions": M (of the stick spectrum's grid, each of weight 1/M)}
                    {"status": "bad-input", "key": "gA", "message": "..."}   (key "" = the document)
                    {"status": "failed", "message": "..."}
     spw_read_*:    {"status": "ok", "points": N, "mw_GHz": .., "modulation_mT": .., "notes": [...]}
                    {"status": "bad-input", "file": "x.DTA", "message": "x.DTA: ..."}

   "config" is the configuration that was simulated, in pairspec's keys and
   with the field range it chose written out: pairspec given that file
   computes the same spectrum.  The spectrum is normalised to a largest
   magnitude of 1, as pairspec writes it; "peak" is the factor divided out
   (the core's unnormalised units).  Single-threaded: one call at a time. */
#ifndef SPINPAIR_WEB_H
#define SPINPAIR_WEB_H

#ifdef __cplusplus
extern "C" {
#endif

enum { SPW_OK = 0, SPW_FAILED = 1, SPW_BAD_INPUT = 2 };

/* spw_simulate flags */
enum {
    SPW_STICKS = 1,          /* also the stick spectrum (spw_sticks) */
    SPW_ESTIMATE_ERROR = 2,  /* a configuration with its own grid ("knots", "orientations") is also
                                simulated on a grid half as fine, as pairspec does, for the warning */
    SPW_CSV = 4,             /* also the CSV text pairspec would write (spw_csv) */
    SPW_PREVIEW = 8,         /* a quick preview: the interpolated powder grid's cells unrefined, its
                                linear pieces coarser (with nuclei the refinement is most of the time) */
    SPW_PROGRESS = 16        /* in WebAssembly: Module.onProgress(stage, stages, done, total) is called
                                while the simulation runs (see below) */
};

/* Simulates the powder spectrum of a JSON configuration (pairspec's keys).
   Bad input is reported before anything is computed. */
int spw_simulate(const char *config_json, int length, int flags);
const char *spw_report(void);
int spw_points(void);
const double *spw_field(void);      /* mT */
const double *spw_intensity(void);  /* normalised */
const char *spw_csv(void);          /* "" unless SPW_CSV */

/* Progress (SPW_PROGRESS): the simulation is in `stages` steps (the
   components of a mixture, one each, or the species; then the stick
   spectrum, when asked for), numbered from 0; within the step `stage` the
   core has done `done` of `total` units of work (passes over the nuclear
   configurations, or directions and cells of the powder grid; total 0:
   not known yet).  Called at each step's start and whenever the count has
   moved by a two-hundredth of its total, from the module's allocator,
   through which the core's passes and cells go.

   A mixture ("components"): spw_component(k) is component k's spectrum,
   its weight times its own, in the units of the normalised sum (the
   components add up to spw_intensity); the report's "components" counts
   them (0 for a single species). */
int spw_component_count(void);
const double *spw_component(int k);

/* The stick spectrum of the last simulation: the resonances found along
   the directions of a coarse equal-area hemisphere grid, inside the field
   range, SPW_STICK_VALUES doubles each: field (mT), weight (the powder
   mass it carries, in the core's units: grid weight times transition
   intensity over |d(gap)/dB|), lower and upper level (0-based, ascending
   energy), and the direction's polar angles theta and phi (degrees).
   Sorted by field.  Lines below 1e-5 of the strongest are left out. */
enum { SPW_STICK_VALUES = 6 };
int spw_stick_count(void);
const double *spw_sticks(void);

/* Measured spectra (host/io/measured_spectrum.h): two-column text or CSV,
   field unit from its header (unit -1), or forced to mT (0), gauss (1) or tesla (2);
   a BES3T dataset, the .DSC text with its .DTA bytes (and the .XGF bytes
   for a non-linear axis, else NULL and 0); an ESP or WinEPR spectrum, the
   .par text with its .spc bytes.  name is the file's name, for messages;
   slice the slice of a 2-D set to read (counted from 0; a 1-D set has
   slice 0 only).  The report adds "format" ("text", "BES3T", "ESP",
   "WinEPR"), "slices" (1 for a 1-D set), "slice" and "field_unit_stated"
   (false: no unit in the file, read in mT). */
int spw_read_text(const char *text, int length, const char *name, int name_length, int unit);
int spw_read_bes3t(const char *dsc, int dsc_length, const char *dta, int dta_length, const char *xgf,
                   int xgf_length, const char *name, int name_length, int slice);
int spw_read_esp(const char *par, int par_length, const char *spc, int spc_length, const char *name,
                 int name_length, int slice);
const char *spw_measured_report(void);

/* The unit a measured field axis [lo_mT, hi_mT] (as read) looks typed in,
   against where the lines of a configuration lie (host/io/unit_guess.h,
   the guess pairspec makes): {"status": "ok", "lines_mT": [lo, hi],
   "unit": "G" | "T" | "mT" (mT read as gauss) | null, "factor": (the
   fields as read times factor are the fields in mT), "hint": "..."}; a
   bad configuration as spw_simulate reports it.  Valid until the next call. */
const char *spw_unit_guess(const char *config_json, int length, double lo_mT, double hi_mT);
int spw_measured_points(void);
const double *spw_measured_field(void);      /* mT, ascending */
const double *spw_measured_intensity(void);  /* as stored */

#ifdef __cplusplus
}
#endif

#endif
