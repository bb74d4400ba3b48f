#include "lines/nuclear_treatment.h"

#include <algorithm>
#include <cmath>

#include "config/constants.h"
#include "lines/line_evaluator.h"
#include "spin/nuclear_manifolds.h"
#include "lines/treatment_check.h"

namespace pairspec {

Eigen::Matrix3d hyperfine_tensor(const Nucleus &n) {
    const double k = kPi / 180;
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(n.euler_deg[0] * k, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(n.euler_deg[1] * k, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(n.euler_deg[2] * k, Eigen::Vector3d::UnitZ()))
                                  .toRotationMatrix();
    const Eigen::Vector3d a(n.A_MHz[0], n.A_MHz[1], n.A_MHz[2]);
    return R * (a * kMHzToWavenumber).asDiagonal() * R.transpose();
}

namespace {

// Over directions of the field n (a coarse grid of the hemisphere), with
// the nucleus's electron quantised along u = g n/|g n| at its resonance
// field B = h nu/(|g n| muB): f(its manifolds there, |g n|, u).
template <class F>
void over_directions(const Config &c, const Nucleus &nucleus, bool on_spin_b, F f) {
    const double hv = c.mw_GHz * kGHzToWavenumber;
    const Eigen::Matrix3d A = hyperfine_tensor(nucleus);
    const int steps = 12;
    for (int ia = 0; ia <= steps; ++ia)
        for (int ib = 0; ib <= 2 * steps; ++ib) {
            const double theta = 0.5 * kPi * ia / steps, phi = kPi * ib / steps;
            const Vector3 n3 = direction(theta, phi);
            const Eigen::Vector3d n(n3[0], n3[1], n3[2]);
            const Eigen::Vector3d gn = electron_axis(c, on_spin_b, n3);
            const double g = gn.norm();
            if (!(g > 0)) continue;
            const Eigen::Vector3d u = gn / g;
            f(manifolds(A, u, n, nuclear_frequency(nucleus.g_n, hv, g)), g, u);
        }
}

struct Misses {
    double forbidden = 0, shift = 0;  // each at its worst direction
};

Misses misses(const Config &c, const Nucleus &nucleus, bool on_spin_b) {
    // - The forbidden lines.  The first-order treatment takes the nucleus
    //   along A u in both manifolds, so that Delta m_I = 0 is exact.  With
    //   the angle eta between its axes in the two (nuclear_manifolds.h),
    //   the share of each transition's intensity that goes to Delta m_I =
    //   +-1 lines is 1 - <|d^I_mm(eta)|^2>_m ~ eta^2 I(I+1)/3.  The moved
    //   intensity lands near the allowed lines, so the spectrum changes by
    //   less: against the electron-nuclear brute force, by 0.26 (63Cu at
    //   34 GHz) to 0.68 (14N at 9.5 GHz) of the share; half of it is taken.
    // - The shift of third order that the first order leaves, about
    //   |a3| a2^2 I(I+1)/(h nu)^2 for principal values |a1| <= |a2| <=
    //   |a3|, as a fraction of the linewidth: a line moved by delta changes
    //   its derivative by about 4 delta/FWHM of its peak.
    // - Where the coupling is strongly anisotropic, its second-order terms
    //   (the flip-flop with the electron, sum_a (v_a.I)^2 / 4 h nu over
    //   v_a = A e_a, e_a normal to u) are not diagonal along the first-order
    //   nuclear axis k = A u/|A u|: with c_a = v_a.k and p_a the part of v_a
    //   normal to k, (v_a.I)^2 couples m to m +- 1 by c_a |p_a| (2m+1)
    //   sqrt(I(I+1) - m(m+1)) / 2.  Against the nucleus's splitting |A u|/2
    //   in each manifold, that moves a line by about 2 M^2 F_I / (|A u|/2),
    //   M = sum_a |c_a| |p_a| / 4 h nu and F_I the largest of (2m+1)^2
    //   (I(I+1) - m(m+1)) / 4 (0 for I = 1/2, 1/2 for I = 1, 3 for I =
    //   3/2), at most M.  For 63Cu at 9.5 GHz, 2.1 MHz near the
    //   perpendicular directions, where |A u| is smallest (a direct
    //   diagonalisation: 2 to 3 MHz); for 14N 1.4 kHz.  A line moved so is
    //   taken as above.
    const double hv = c.mw_GHz * kGHzToWavenumber;
    const double I = nucleus.spin;
    Eigen::Vector3d a(std::fabs(nucleus.A_MHz[0]), std::fabs(nucleus.A_MHz[1]), std::fabs(nucleus.A_MHz[2]));
    std::sort(a.data(), a.data() + 3);
    a *= kMHzToWavenumber;
    const double third = a[2] * a[1] * a[1] * I * (I + 1) / (hv * hv);  // cm^-1
    double F = 0;
    for (double m = -I; m < I - 1e-9; m += 1)
        F = std::max(F, (2 * m + 1) * (2 * m + 1) * (I * (I + 1) - m * (m + 1)) / 4);
    const Eigen::Matrix3d A = hyperfine_tensor(nucleus);
    Misses out;
    over_directions(c, nucleus, on_spin_b, [&](const Manifolds &k, double g, const Eigen::Vector3d &u) {
        const double eta = k.angle;
        out.forbidden = std::max(out.forbidden, 0.5 * std::min(1.0, eta * eta * I * (I + 1) / 3));
        const Eigen::Vector3d Au = A * u;
        const double length = Au.norm();
        double mixed = 0;
        if (length > 0) {
            const Eigen::Vector3d axis = Au / length, e1 = u.unitOrthogonal(), e2 = u.cross(e1);
            double sum = 0;
            for (const Eigen::Vector3d &e : {e1, e2}) {
                const Eigen::Vector3d v = A * e;
                const double along = v.dot(axis);
                sum += std::fabs(along) * (v - along * axis).norm();
            }
            const double M = sum / (4 * hv);
            mixed = std::min(M, 2 * M * M * F / (0.5 * length));
        }
        out.shift = std::max(out.shift, 4 * ((third + mixed) / (g * kBohrWavenumberPerGauss)) / (10 * c.line_fwhm_mT()));
    });
    return out;
}

// Whether a nucleus can be taken exactly or resolved at all: not one of a
// single m_I (m_I-dependent widths), on spin B only with a diagonal gB,
// and never with strain (whose widths are those of the pair's own
// problem, strain.h).
bool exact_possible(const Config &c, const Nucleus &n, bool on_b) {
    return !n.fixed && (!on_b || c.gB_is_diagonal()) && !c.has_strain();
}

// Whether the pair is its own image under the exchange of its spins: gB
// diagonal and equal to gA, the same nuclei on both in the same order
// (the dipolar coupling and J are symmetric in the two).
bool exchange_symmetric(const Config &c) {
    if (!c.gB_is_diagonal() || c.nucleiA.size() != c.nucleiB.size()) return false;
    for (int i = 0; i < 3; ++i)
        if (c.gA[i] != c.gB[i][i]) return false;
    for (std::size_t k = 0; k < c.nucleiA.size(); ++k) {
        const Nucleus &a = c.nucleiA[k], &b = c.nucleiB[k];
        if (a.spin != b.spin || a.A_MHz != b.A_MHz || a.euler_deg != b.euler_deg || a.g_n != b.g_n || a.fixed != b.fixed ||
            (a.fixed && a.m != b.m))
            return false;
    }
    return true;
}

}  // namespace

double first_order_error(const Config &c, const Nucleus &nucleus, bool on_spin_b) {
    const Misses m = misses(c, nucleus, on_spin_b);
    return std::max(m.forbidden, m.shift);
}

double resolved_error(const Config &c, const Nucleus &nucleus, bool on_spin_b) {
    return misses(c, nucleus, on_spin_b).shift;
}

namespace {

// The analytic choice alone: exactly the one nucleus whose first-order
// error is largest, if over 0.5% (one only, because the cost grows as the
// cube of the dimension: 48 levels for 63Cu with 14N cost some 30 times
// the 16 of 63Cu alone); "exact" every nucleus that can be.
std::vector<bool> estimated_exact(const Config &c) {
    std::vector<bool> exact;
    std::vector<double> error;
    for_each_nucleus(c, [&](std::size_t, const Nucleus &n, bool on_b) {
        const bool possible = exact_possible(c, n, on_b) && c.hyperfine != Hyperfine::first_order;
        exact.push_back(possible && c.hyperfine == Hyperfine::exact);
        error.push_back(possible && c.hyperfine == Hyperfine::automatic ? first_order_error(c, n, on_b) : 0.0);
    });
    if (c.hyperfine == Hyperfine::automatic && !error.empty()) {
        const std::size_t worst = std::max_element(error.begin(), error.end()) - error.begin();
        if (error[worst] > 0.005) exact[worst] = true;
    }
    return exact;
}

// At most kMaxExactLevels levels: nuclei beyond stay first order.
void limit_levels(const Config &c, std::vector<bool> &exact) {
    int levels = 4;
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool) {
        if (!exact[k]) return;
        const int states = static_cast<int>(std::lround(2 * n.spin + 1));
        if (levels * states > kMaxExactLevels) exact[k] = false;
        else levels *= states;
    });
}

}  // namespace

NuclearTreatments choose_treatments(const Config &c, bool direct_check) {
    NuclearTreatments t;
    t.exact = estimated_exact(c);
    limit_levels(c, t.exact);
    const bool automatic = c.hyperfine == Hyperfine::automatic;
    // Resolved where the estimate says the plain first order misses.
    std::vector<double> left;  // the estimated error of each nucleus as treated
    bool any_exact = std::find(t.exact.begin(), t.exact.end(), true) != t.exact.end();
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool on_b) {
        const bool possible = automatic && !t.exact[k] && exact_possible(c, n, on_b);
        const bool resolve = possible && first_order_error(c, n, on_b) > 0.005;
        t.resolved.push_back(resolve);
        left.push_back(!possible ? 0.0 : resolve ? resolved_error(c, n, on_b) : first_order_error(c, n, on_b));
    });
    // What the estimate leaves to the plain first order, checked directly
    // (treatment_check.h): resolved where that is within 0.5%, else exact
    // if no nucleus is yet (the one the check finds worst), else the better
    // of the two, and its error what a run warns of.
    if (automatic && direct_check) {
        std::vector<double> plain(t.exact.size(), 0.0), resolved(t.exact.size(), 0.0);
        for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool on_b) {
            if (t.exact[k] || !exact_possible(c, n, on_b) || first_order_error(c, n, on_b) == 0.0) return;
            if (t.resolved[k]) {
                // Resolved by the estimate: warned of where the check finds
                // it over 1% off.  (The check errs high by up to half where
                // lines are narrow against the spread of the powder
                // pattern: a nitroxide biradical at 94 GHz, resolved 0.54%
                // off the brute force, is checked at 0.77%.)
                const double checked = checked_error(c, k, true);
                if (checked > 0.01) left[k] = std::max(left[k], checked);
                return;
            }
            // Spin B's nucleus k of a pair alike under the exchange of its
            // spins checks as spin A's: the same spectra, spin for spin.
            const std::size_t twin = k - c.nucleiA.size();
            if (on_b && exchange_symmetric(c) && !t.exact[twin] && !t.resolved[twin]) {
                plain[k] = plain[twin];
                resolved[k] = resolved[twin];
                return;
            }
            plain[k] = checked_error(c, k, false);
            if (plain[k] > 0.005) resolved[k] = checked_error(c, k, true);
        });
        std::size_t worst = plain.size();
        for (std::size_t k = 0; k < plain.size(); ++k)
            if (plain[k] > 0.005 && resolved[k] > 0.005 && (worst == plain.size() || resolved[k] > resolved[worst]))
                worst = k;
        if (!any_exact && worst < plain.size()) {
            std::vector<bool> trial = t.exact;
            trial[worst] = true;
            limit_levels(c, trial);
            if (trial[worst]) {
                t.exact = trial;
                left[worst] = 0;
                plain[worst] = 0;
            }
        }
        for (std::size_t k = 0; k < plain.size(); ++k) {
            if (!(plain[k] > 0.005)) {
                left[k] = std::max(left[k], plain[k]);
                continue;
            }
            t.resolved[k] = resolved[k] < plain[k];
            left[k] = std::min(plain[k], resolved[k]);
        }
    }
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &, bool on_b) {
        if (left[k] > 0.005 && left[k] > t.miss.error) t.miss = {k, on_b, left[k]};
    });
    return t;
}

std::vector<bool> exact_nuclei(const Config &c) { return choose_treatments(c).exact; }

std::vector<bool> resolved_nuclei(const Config &c, const std::vector<bool> &exact) {
    const NuclearTreatments t = choose_treatments(c);
    if (t.exact == exact) return t.resolved;
    // Another set exact (a preview's none): resolved as the estimate says.
    std::vector<bool> resolved;
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool on_b) {
        resolved.push_back(c.hyperfine == Hyperfine::automatic && !(k < exact.size() && exact[k]) &&
                           exact_possible(c, n, on_b) && first_order_error(c, n, on_b) > 0.005);
    });
    return resolved;
}

FirstOrderMiss largest_first_order_miss(const Config &c) { return choose_treatments(c).miss; }

Config without_nuclei(const Config &c, const std::vector<bool> &exact) {
    Config out = c;
    out.nucleiA.clear();
    out.nucleiB.clear();
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool on_b) {
        if (k < exact.size() && exact[k]) return;
        (on_b ? out.nucleiB : out.nucleiA).push_back(n);
    });
    return out;
}

int exact_states(const Config &c, const std::vector<bool> &exact) {
    int count = 1;
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool) {
        if (k < exact.size() && exact[k]) count *= static_cast<int>(std::lround(2 * n.spin + 1));
    });
    return count;
}

FirstOrderStates first_order_states(const Config &c, const std::vector<bool> &exact,
                                    const std::vector<bool> &resolved) {
    FirstOrderStates out;
    out.states = {NuclearState{}};
    out.largest_share = {1.0};
    long count = 1;
    for_each_nucleus(c, [&](std::size_t k, const Nucleus &n, bool on_b) {
        if (k < exact.size() && exact[k]) return;
        const double I = n.spin;
        const double from = n.fixed ? n.m : -I, to = n.fixed ? n.m : I;
        std::vector<NuclearLevel> levels;
        std::vector<double> largest_of;
        if (k < resolved.size() && resolved[k]) {
            // Every pair (m, m') of the two manifolds' states whose share
            // of the intensity comes to kLeastShare somewhere.
            for (double m = from; m <= to + 1e-9; m += 1)
                for (double m2 = -I; m2 <= I + 1e-9; m2 += 1) {
                    double largest = m == m2 ? 1.0 : 0.0;
                    if (m != m2)
                        over_directions(c, n, on_b, [&](const Manifolds &axes, double, const Eigen::Vector3d &) {
                            largest = std::max(largest, manifold_share(I, m, m2, axes));
                        });
                    if (largest >= kLeastShare) {
                        levels.push_back({m, m2, true});
                        largest_of.push_back(largest);
                    }
                }
        } else {
            for (double m = from; m <= to + 1e-9; m += 1) {
                levels.push_back({m, m, false});
                largest_of.push_back(1.0);
            }
        }
        if (!n.fixed) count *= std::lround(2 * I + 1);
        std::vector<NuclearState> next;
        std::vector<double> next_share;
        for (std::size_t i = 0; i < out.states.size(); ++i)
            for (std::size_t j = 0; j < levels.size(); ++j) {
                NuclearState t = out.states[i];
                t.push_back(levels[j]);
                next.push_back(t);
                next_share.push_back(out.largest_share[i] * largest_of[j]);
            }
        out.states = std::move(next);
        out.largest_share = std::move(next_share);
    });
    out.weight = 1.0 / static_cast<double>(count);
    return out;
}

}  // namespace pairspec
