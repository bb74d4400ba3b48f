// Which treatment each nucleus gets.  To first order (spin_system.h) a
// nucleus is a fixed local field on its electron in each of its 2I+1
// configurations; with its electron's two manifolds resolved
// (nuclear_manifolds.h) in each of its (2I+1)^2 pairs of states, each
// with the share of the intensity that their overlap gives; exactly
// (electron_nuclear.h) as a part of the electron-nuclear problem.  The
// choice follows how far each cheaper treatment is expected to miss.
#ifndef PAIRSPEC_CORE_NUCLEAR_TREATMENT_H
#define PAIRSPEC_CORE_NUCLEAR_TREATMENT_H

#include <Eigen/Dense>
#include <cstddef>
#include <vector>

#include "config/config.h"
#include "spin/spin_system.h"

namespace pairspec {

// The hyperfine tensor in its electron's g-frame: R diag(A) R^T with R
// = Rz(alpha) Ry(beta) Rz(gamma), cm^-1.
Eigen::Matrix3d hyperfine_tensor(const Nucleus &n);

// The nuclei in order (spin A's first): f(index, nucleus, on_spin_b).
template <class F>
void for_each_nucleus(const Config &c, F f) {
    std::size_t index = 0;
    for (int spin = 0; spin < 2; ++spin)
        for (const Nucleus &n : spin == 0 ? c.nucleiA : c.nucleiB) f(index++, n, spin == 1);
}

// How far the first-order treatment of one nucleus is expected to miss,
// as a fraction of the spectrum's largest value: the larger of half the
// share of intensity that its forbidden lines take and the effect of its
// third-order shift on a line (nuclear_treatment.cpp).
double first_order_error(const Config &config, const Nucleus &nucleus, bool on_spin_b);
// The same with its manifolds resolved, which takes the forbidden lines:
// the third-order shift alone.
double resolved_error(const Config &config, const Nucleus &nucleus, bool on_spin_b);

// Which nuclei (spin A's first, then B's) the exact treatment takes: with
// `hyperfine` automatic the one whose first-order error is largest, if it
// exceeds 0.5%; every one with `exact`; none with `first-order`.  Spin B's
// nuclei only where gB is diagonal; nuclei of one m_I only (m_I-dependent
// widths) never, nor any with g- or A-strain given; and no more than make
// kMaxExactLevels levels (in order, the rest first order).
constexpr int kMaxExactLevels = 64;
std::vector<bool> exact_nuclei(const Config &config);

// Of the nuclei not taken exactly, those whose manifolds are resolved:
// with `hyperfine` automatic, each that could have been taken exactly and
// whose first-order error exceeds 0.5%.  Indexed as exact_nuclei.
std::vector<bool> resolved_nuclei(const Config &config, const std::vector<bool> &exact);

// Of the nuclei that automatic mode leaves to first order (resolved or
// not), the one whose error is estimated largest: its index (spin A's
// first, then B's) and that error; error 0 where none is over 0.5% or the
// mode is not automatic.  What a run should warn of.
struct FirstOrderMiss {
    std::size_t nucleus = 0;
    bool on_spin_b = false;
    double error = 0;
};
FirstOrderMiss largest_first_order_miss(const Config &config);

// All three at once.  Automatically, each nucleus that the estimates
// leave to the plain first order is also checked directly on a few
// directions (treatment_check.h), which sees the nuclear Zeeman term's
// mixing and the pair's own: where that misses by over 0.5%, its
// manifolds are resolved if that is within 0.5%, else it is taken
// exactly if no nucleus is yet (the worst such), else it keeps the better
// of the two and `miss` says so.
struct NuclearTreatments {
    std::vector<bool> exact, resolved;
    FirstOrderMiss miss;
};
// `direct_check` false: the estimates alone (a fit asks so: the check's
// resolved or exact nuclei would cost each of its hundreds of spectra ten
// to hundreds of times more; it checks its best point instead).
NuclearTreatments choose_treatments(const Config &config, bool direct_check = true);

// The configuration without the nuclei marked: the first-order part.
Config without_nuclei(const Config &config, const std::vector<bool> &exact);

// The number of nuclear states of the marked nuclei, prod (2I+1).
int exact_states(const Config &config, const std::vector<bool> &exact);

// The configurations of the nuclei left to first order (those of
// without_nuclei(config, exact), in its order), those marked `resolved`
// with their manifolds resolved, and the weight of each: 1 over the number
// of configurations of the nuclei unresolved, prod (2I+1), so that with
// the shares of the resolved pairs of states they add to 1 at every
// direction.  Pairs whose share stays under kLeastShare at every direction
// are left out.  With each state its largest share over the directions
// (1 without resolved nuclei): what its lines can weigh in the spectrum.
struct FirstOrderStates {
    std::vector<NuclearState> states;
    std::vector<double> largest_share;
    double weight = 1;
};
constexpr double kLeastShare = 1e-4;
FirstOrderStates first_order_states(const Config &config, const std::vector<bool> &exact,
                                    const std::vector<bool> &resolved);

}  // namespace pairspec

#endif
