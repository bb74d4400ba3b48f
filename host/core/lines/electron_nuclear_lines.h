// The line of one transition of the exact electron-nuclear problem
// (electron_nuclear.h) at its resonance field, from that field's
// eigenvectors: the weight (transition moment of the electrons' moment
// operators over the gap's field slope, times the Boltzmann population
// difference over all N levels, times the small nuclei's configuration's
// share) and dB/dn from the gap's derivatives.
#ifndef PAIRSPEC_CORE_ELECTRON_NUCLEAR_LINES_H
#define PAIRSPEC_CORE_ELECTRON_NUCLEAR_LINES_H

#include <Eigen/Dense>
#include <array>

#include "config/geometry.h"
#include "lines/electron_nuclear.h"
#include "lines/gap_roots.h"
#include "lines/line_evaluator.h"
#include "spin/spin_system.h"

namespace pairspec {

class ElectronNuclearLines {
public:
    ElectronNuclearLines(const ElectronNuclearModel &model, double hv);

    // The direction the lines are made for.
    void set_direction(const Vector3 &n);
    // The transition intensity between levels l and u of eigenvectors V.
    double intensity(const Eigen::MatrixXcd &V, int l, int u) const;
    // The field-free Hamiltonian's gradients in the direction, once per
    // direction, for the lines' dB/dn, and its field slope.
    void set_gradients(const OrientedHamiltonian &H);
    // The line (l, u) at B, from the last field the search solved: the two
    // levels, their eigenvectors and the partition sum (the field slope is
    // the direction's, set_direction and set_gradients).
    Line line(GapRoots &roots, int l, int u, double B) const;

private:
    double population_factor(GapRoots &roots) const;
    // The mean intensity over the pairs of two spaces of equal levels.
    double group_intensity(const GapRoots &roots) const;
    // Every operator here is an electron one times the nuclei's identity,
    // E x 1, or 1 times a nuclear one, 1 x N; their elements between two
    // vectors a, b come from the vectors' overlaps over the nuclei, the 4x4
    // G_pq = sum_r a*_pr b_qr, and over the electrons, the n x n
    // K_rs = sum_p a*_pr b_ps: <a|E x 1|b> = sum E_pq G_pq,
    // <a|1 x N|b> = sum N_rs K_rs, instead of a product of N x N.
    void overlaps(const Eigen::MatrixXcd &V, int a, int b, Matrix4 &G, Eigen::MatrixXcd *K) const;

    const ElectronNuclearModel &model_;
    double hv_;
    std::array<Matrix4, 3> gradient_;      // the small nuclei's local fields' n-gradients (electron parts)
    std::array<Matrix4, 3> axis_;          // the electrons' Zeeman operator along each axis
    std::array<Matrix4, 3> moment_, moment_A_, moment_B_;
    Matrix4 slope_;                        // the electrons' part of the field slope along n_
    Eigen::MatrixXcd nuclear_slope_;       // the nuclei's part along n_
    Vector3 n_{0, 0, 1};
    double share_ = 1;  // the small nuclei's configuration's share at n_
};

}  // namespace pairspec

#endif
