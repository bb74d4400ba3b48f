#include "spin/levels.h"

#include <cmath>

namespace pairspec {

void levels_at(const OrientedHamiltonian &H, double B, Solver &solver, Levels &out) {
    levels_of(H.field_free(), H.slope(), B, solver, out);
}

void levels_of(const Matrix4 &F, const Matrix4 &Z, double B, Solver &solver, Levels &out) {
    solver.compute(F, Z, B);
    out.energy = solver.eigenvalues();
    out.vector = solver.eigenvectors();

    // Degenerate within the solver's accuracy: a few ulps of the largest
    // eigenvalue's scale.
    const double scale = std::max(std::fabs(out.energy[0]), std::fabs(out.energy[3]));
    const double tolerance = 64 * 2.220446049250313e-16 * std::max(scale, 1e-300);
    for (int first = 0; first < 4;) {
        int last = first;
        while (last + 1 < 4 && out.energy[last + 1] - out.energy[last] <= tolerance) ++last;
        const int size = last - first + 1;
        if (size > 1) {
            const Eigen::MatrixXcd V = out.vector.middleCols(first, size);
            const Eigen::MatrixXcd W = V.adjoint() * Z * V;
            Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> block(W);
            out.vector.middleCols(first, size) = V * block.eigenvectors();
        }
        first = last + 1;
    }
    for (int k = 0; k < 4; ++k) out.slope[k] = expectation(Z, out.vector.col(k));
}

Eigen::Vector4d energies_at(const OrientedHamiltonian &H, double B, Solver &solver) {
    solver.compute(H.field_free(), H.slope(), B, false);
    return solver.eigenvalues();
}

}  // namespace pairspec
