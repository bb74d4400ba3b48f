// The exact path's search along the field (gap_roots.h) against Eigen's full
// solve of the same pencil F + B Z: at every root it reports, the two
// levels, their gap at h nu, and the partition sum over all levels, at a
// temperature where it is interpolated along the field from the grid's
// nodes, one where the reduced matrix's traces take it, and one where all
// the levels do.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "lines/gap_roots.h"

namespace {

using namespace pairspec;
using Eigen::MatrixXcd;

struct Check : GapRoots::Sink {
    GapRoots *roots = nullptr;
    const MatrixXcd *F = nullptr, *Z = nullptr;
    double kT = 1, hv = 0, worst_z = 0, worst_level = 0;
    int found = 0;
    bool negligible(const MatrixXcd &) const override { return false; }
    void root(int lower, int upper, double B) override {
        ++found;
        const double at = roots->field();
        EXPECT_NEAR(at, B, 1e-6 * B);
        Eigen::SelfAdjointEigenSolver<MatrixXcd> full(*F + at * *Z, Eigen::EigenvaluesOnly);
        const Eigen::VectorXd &E = full.eigenvalues();
        worst_level = std::max({worst_level, std::fabs(roots->lower_energy() - E[lower]),
                                std::fabs(roots->upper_energy() - E[upper])});
        EXPECT_NEAR(E[upper] - E[lower], hv, 1e-6 * hv);
        double c, z, expected = 0;
        roots->partition(kT, c, z);
        for (Eigen::Index k = 0; k < E.size(); ++k) expected += std::exp(-(E[k] - c) / kT);
        worst_z = std::max(worst_z, std::fabs(z / expected - 1));
    }
};

TEST(GapRoots, LevelsAndPartitionSumAtEachRootAgreeWithTheFullSolve) {
    std::mt19937 random(3);
    std::normal_distribution<double> normal;
    const int N = 8;
    MatrixXcd A(N, N), D(N, N);
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) A(i, j) = {normal(random), normal(random)}, D(i, j) = {normal(random), normal(random)};
    // Levels spread over some 0.1 cm-1 at zero field, field slopes of
    // +-1e-4 cm-1/G as an electron's, mixed a little.
    const MatrixXcd F = 0.02 * (A + MatrixXcd(A.adjoint()));
    MatrixXcd Z = 2e-7 * (D + MatrixXcd(D.adjoint()));
    for (int i = 0; i < N; ++i) Z(i, i) += (i % 2 ? 1e-4 : -1e-4) * (1 + 0.1 * i);
    const double hv = 0.3;
    for (double kT : {13.9, 1.0, 0.05}) {
        GapRoots roots(hv, 500, 4000);
        roots.set(F, Z);
        Check check;
        check.roots = &roots;
        check.F = &F;
        check.Z = &Z;
        check.kT = kT;
        check.hv = hv;
        roots.find(check);
        EXPECT_GT(check.found, 10) << kT;
        EXPECT_LT(check.worst_level, 1e-14) << kT;
        EXPECT_LT(check.worst_z, 1e-14) << kT;
    }
}

}  // namespace
