// The four allowed lines of the pair along one field direction, in closed
// form, for a coupling V given in the product basis of the two spins' own
// states (ab_spins.h).
//
// With W_A, W_B the sizes of the spins' Zeeman fields at B, the uncoupled
// levels are e = ((W_A + W_B)/2, (W_A - W_B)/2, -(W_A - W_B)/2, -(W_A + W_B)/2).
// V has a secular part (its diagonal), a flip-flop part <1|V|2> within the
// middle block {1, 2}, and non-secular parts between the blocks {0}, {1, 2},
// {3} of different total projection.  Those are taken to second order
// (van Vleck) at the mean of the spins' resonance fields: they shift each
// level by sum_j |V_kj|^2 / (e_k - e_j) over the other blocks' states and
// add to the flip-flop element (1/2) sum_j V_1j V_j2 (1/(e_1 - e_j) +
// 1/(e_2 - e_j)) over j = 0, 3; what is left out is of the order
// |T|^3 / (g muB B)^2.  The middle block is then a 2 x 2 problem with the
// levels mean +- R, R = sqrt(delta^2 + |h12|^2), delta(B) = (W_A - W_B)/2
// + kappa, and each line 0 -> +-, +- -> 3 has its field at the root of
// its gap minus h nu, found by Newton from the spin that mostly flips.
// Its intensity is that of the transition moment mu between the states to
// first order in the non-secular parts, over |d gap / dB| (the field
// swept), with the Boltzmann populations of the four levels where a
// temperature is given.
//
#ifndef PAIRSPEC_CORE_AB_LINES_H
#define PAIRSPEC_CORE_AB_LINES_H

#include <array>

#include "lines/ab_spins.h"

namespace pairspec::ab {

// One line of the AB system at one direction of r: field (gauss), weight,
// and how much of it is spin A's flip.
struct ABLine {
    double B = 0, weight = 0, share_A = 0;
};

// The four lines (0 -> +, 0 -> -, + -> 3, - -> 3) along d for the coupling
// V, each of part_weight times its intensity over the field's slope; the
// intensity perpendicular to the field or along it.  A line not found has
// B = 0.
std::array<ABLine, 4> ab_lines(const Direction &d, const Coupling4 &V, double part_weight, bool perpendicular);

}  // namespace pairspec::ab

#endif
