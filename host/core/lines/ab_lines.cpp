#include "lines/ab_lines.h"

#include <algorithm>
#include <cmath>

#include "config/constants.h"

namespace pairspec::ab {
namespace {

// The coupling to second order in its non-secular parts: the uncoupled
// levels at the reference field, the outer levels' secular energies c0, c3,
// the middle block's mean and half difference kappa, and its flip-flop
// element h12.
struct Block {
    double e[4];
    double c0, c3, mean, kappa;
    cd h12;
    double q2;  // |h12|^2
};

Block second_order(const Direction &d, const Coupling4 &V) {
    Block P;
    const double Bref = 0.5 * (d.A.B + d.B.B);
    const double WA = zeeman_size(d.A, Bref), WB = zeeman_size(d.B, Bref);
    P.e[0] = 0.5 * (WA + WB);
    P.e[1] = 0.5 * (WA - WB);
    P.e[2] = -0.5 * (WA - WB);
    P.e[3] = -0.5 * (WA + WB);
    const double *e = P.e;
    auto block = [](int k) { return k == 0 ? 0 : k == 3 ? 2 : 1; };
    double shift[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            if (block(j) != block(k)) shift[k] += std::norm(V[k][j]) / (e[k] - e[j]);
    P.h12 = V[1][2];
    for (int j : {0, 3}) P.h12 += 0.5 * V[1][j] * V[j][2] * (1 / (e[1] - e[j]) + 1 / (e[2] - e[j]));
    P.c0 = V[0][0].real() + shift[0];
    P.c3 = V[3][3].real() + shift[3];
    P.mean = 0.5 * (V[1][1].real() + shift[1] + V[2][2].real() + shift[2]);
    P.kappa = 0.5 * (V[1][1].real() + shift[1] - V[2][2].real() - shift[2]);
    P.q2 = std::norm(P.h12);
    return P;
}

// One line's gap (the middle state + or - by sign, from the top level or to
// the bottom one) at the field where the spins' Zeeman fields are z, its
// slope in the field, and the middle block's half splitting dl and
// R = sqrt(dl^2 + |h12|^2) there.
struct Gap {
    double value, slope, dl, R;
};

Gap gap(const Block &P, int sign, bool from_top, const Zeemans &z) {
    const double sA = z.sA, sB = z.sB, tA = z.tA, tB = z.tB;
    Gap g;
    g.dl = 0.5 * (sA - sB) + P.kappa;
    g.R = std::sqrt(g.dl * g.dl + P.q2);
    const double e0 = 0.5 * (sA + sB);
    const double de0 = 0.5 * (tA + tB);
    const double ddl = 0.5 * (tA - tB);
    const double dR = g.R > 0 ? g.dl * ddl / g.R : 0.0;
    const double lambda = P.mean + sign * g.R, dlambda = sign * dR;
    if (from_top) {
        g.slope = de0 - dlambda;
        g.value = e0 + P.c0 - lambda;
    } else {
        g.slope = dlambda + de0;
        g.value = lambda + e0 - P.c3;
    }
    return g;
}

// The line's field by Newton from the flipping spin's own resonance B,
// where the spins' Zeeman fields are `start`; false where it does not
// converge to a positive field.  The last step is under 1e-9 of the field,
// so the gap's slope and the middle block where it was taken stand for
// those at the root: they differ from them by the same 1e-9, far below
// anything the spectrum resolves, and each line costs one evaluation fewer.
bool line_field(const Direction &d, const Block &P, int sign, bool from_top, const Zeemans &start, double &B,
                Gap &at) {
    for (int it = 0; it < 12; ++it) {
        at = gap(P, sign, from_top, it == 0 ? start : zeemans_at(d.A, d.B, B));
        if (!(std::fabs(at.slope) > 0)) return false;
        const double step = (at.value - d.hv) / at.slope;
        B -= step;
        if (std::fabs(step) < 1e-9 * B) return B > 0;
    }
    return false;
}

// The middle state + or - (by sign) over basis states 1 and 2, normalised,
// for the half splitting dl and R = sqrt(dl^2 + |h12|^2).
void middle_state(double dl, double R, cd h12, int sign, cd &v1, cd &v2) {
    if (sign > 0) {
        if (dl >= 0) v1 = dl + R, v2 = std::conj(h12);
        else v1 = h12, v2 = R - dl;
    } else {
        if (dl >= 0) v1 = h12, v2 = -(dl + R);
        else v1 = R - dl, v2 = -std::conj(h12);
    }
    double nv = std::sqrt(std::norm(v1) + std::norm(v2));
    if (!(nv > 0)) {
        v1 = (sign > 0) == (dl >= 0) ? 1.0 : 0.0;
        v2 = 1.0 - v1;
        nv = 1;
    }
    v1 /= nv;
    v2 /= nv;
}

// The transition moments <lower| mu |upper> between the states to first
// order in the parts of V between the blocks (the middle block's own
// energy taken as its mean, 0).  The top and the bottom states are the
// same for the two lines that leave or reach them, so mu |top> and
// <bottom| mu are formed once and each line takes only its middle state.
class Moments {
public:
    Moments(const Direction &d, const Coupling4 &V, const double e[4]) : V_(V), e_(e) {
        Eigen::Vector4cd top, bottom;
        top << 1, V[1][0] / (e[0] - e[1]), V[2][0] / (e[0] - e[2]), V[3][0] / (e[0] - e[3]);
        bottom << V[0][3] / (e[3] - e[0]), V[1][3] / (e[3] - e[1]), V[2][3] / (e[3] - e[2]), 1;
        for (int i = 0; i < 3; ++i) {
            from_top_[i] = d.mu[i] * top;
            to_bottom_[i] = d.mu[i].adjoint() * bottom;  // (<bottom| mu)^dagger
        }
    }

    C3 operator()(cd v1, cd v2, bool from_top) const {
        Eigen::Vector4cd mid;
        mid << (V_[0][1] * v1 + V_[0][2] * v2) / (0.0 - e_[0]), v1, v2, (V_[3][1] * v1 + V_[3][2] * v2) / (0.0 - e_[3]);
        C3 P;
        for (int i = 0; i < 3; ++i)
            // <mid| mu |top>, or <bottom| mu |mid> = ((<bottom| mu)^dagger)^dagger |mid>.
            P[i] = from_top ? mid.dot(from_top_[i]) : to_bottom_[i].dot(mid);
        return P;
    }

private:
    const Coupling4 &V_;
    const double *e_;
    std::array<Eigen::Vector4cd, 3> from_top_, to_bottom_;
};

// The population difference of the line's two levels at field B against
// its high-temperature limit (1 where no temperature is given).
double population(const Direction &d, const Block &P, int sign, bool from_top, double B, double R) {
    if (!(d.temperature_kT > 0)) return 1;
    const double lam = P.mean + sign * R, e0 = 0.5 * (zeeman_size(d.A, B) + zeeman_size(d.B, B));
    const double levels[4] = {e0 + P.c0, P.mean + R, P.mean - R, -e0 + P.c3};
    const double upper = from_top ? e0 + P.c0 : lam, lower = from_top ? lam : -e0 + P.c3;
    const double lowest = *std::min_element(levels, levels + 4);
    double z = 0;
    for (double L : levels) z += std::exp(-(L - lowest) / d.temperature_kT);
    return (std::exp(-(lower - lowest) / d.temperature_kT) - std::exp(-(upper - lowest) / d.temperature_kT)) / z * 4 *
           d.temperature_kT / d.hv;
}

}  // namespace

std::array<ABLine, 4> ab_lines(const Direction &d, const Coupling4 &V, double part_weight, bool perpendicular) {
    std::array<ABLine, 4> out{};
    const Block P = second_order(d, V);
    const Moments moment(d, V, P.e);
    const double delta_ref = P.e[1] + P.kappa;  // delta at the reference field
    for (int line = 0; line < 4; ++line) {
        const int sign = line % 2 == 0 ? 1 : -1;  // + or -
        const bool from_top = line < 2;           // 0 -> state, else state -> 3
        // Which spin flips mostly: state + is mostly "A up B down" where delta > 0.
        const bool mostly_12 = (sign > 0) == (delta_ref >= 0);  // the state is mostly basis 1
        const bool flips_A = from_top ? !mostly_12 : mostly_12;
        double B = flips_A ? d.A.B : d.B.B;
        if (!(B > 0)) continue;
        Gap at;
        if (!line_field(d, P, sign, from_top, flips_A ? d.at_A : d.at_B, B, at)) continue;
        const double slope = at.slope, R = at.R;
        cd v1, v2;
        middle_state(at.dl, R, P.h12, sign, v1, v2);
        const C3 M = moment(v1, v2, from_top);
        const cd nM = d.n[0] * M[0] + d.n[1] * M[1] + d.n[2] * M[2];
        const double intensity = perpendicular ? 0.5 * (M.squaredNorm() - std::norm(nM)) : std::norm(nM);
        const double bounded = std::max(std::fabs(slope), 1e-3 * kBohrWavenumberPerGauss);
        ABLine &L = out[static_cast<std::size_t>(line)];
        L.B = B;
        L.weight = part_weight * intensity / (bounded / kBohrWavenumberPerGauss) * population(d, P, sign, from_top, B, R);
        // Spin A flips in "0 -> 2" and "1 -> 3".
        L.share_A = from_top ? std::norm(v2) : std::norm(v1);
    }
    return out;
}

}  // namespace pairspec::ab
