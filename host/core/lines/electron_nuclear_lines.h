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
#include "lines/line_evaluator.h"
#include "spin/spin_system.h"

namespace pairspec {

class ElectronNuclearLines {
public:
    ElectronNuclearLines(const ElectronNuclearModel &model, double hv);

    // The direction the lines are made for.
    void set_direction(const Vector3 &n) {
        n_ = n;
        share_ = model_.pair().share(n);
    }
    // The transition intensity between levels l and u of eigenvectors V.
    double intensity(const Eigen::MatrixXcd &V, int l, int u) const;
    // The field-free Hamiltonian's gradients in the direction, once per
    // direction, for the lines' dB/dn.
    void set_gradients(const OrientedHamiltonian &H);
    // The line (l, u) at B, from the eigenvalues E there, the eigenvectors
    // of levels l and u in the two columns of V, and the Hamiltonian's field
    // slope Z.
    Line line(const Eigen::VectorXd &E, const Eigen::MatrixXcd &V, const Eigen::MatrixXcd &Z, int l, int u, double B,
              const OrientedHamiltonian &H) const;

private:
    double population_factor(const Eigen::VectorXd &energy, int lower, int upper) const;

    const ElectronNuclearModel &model_;
    double hv_;
    std::array<Eigen::MatrixXcd, 3> gradient_;
    std::array<Eigen::MatrixXcd, 3> axis_;  // the Zeeman operator (electrons' and nuclei's) along each axis
    Vector3 n_{0, 0, 1};
    double share_ = 1;  // the small nuclei's configuration's share at n_
};

}  // namespace pairspec

#endif
