// The two-eigenvector solve of the exact electron-nuclear path against
// Eigen's full solve of the same Hermitian matrices: the same eigenvalues to
// a few rounding errors of the matrix's norm (the root-free QL iteration and
// Eigen's QR steps round differently), the same eigenvectors up to their
// phase, and the full solve left to where two levels coincide.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>

#include "lines/tridiagonal_levels.h"

namespace {

using namespace pairspec;
using Eigen::MatrixXcd;

MatrixXcd random_unitary(int n, std::mt19937 &random) {
    std::normal_distribution<double> normal;
    MatrixXcd A(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A(i, j) = {normal(random), normal(random)};
    return Eigen::HouseholderQR<MatrixXcd>(A).householderQ();
}

// U diag(levels) U^H.
MatrixXcd hermitian(const Eigen::VectorXd &levels, std::mt19937 &random) {
    const MatrixXcd U = random_unitary(static_cast<int>(levels.size()), random);
    MatrixXcd H = U * levels.cast<std::complex<double>>().asDiagonal() * U.adjoint();
    return 0.5 * (H + MatrixXcd(H.adjoint()));
}

TEST(TridiagonalLevels, TwoVectorsAgreeWithTheFullSolve) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (int n : {4, 16, 48}) {
        Eigen::VectorXd levels(n);
        for (int k = 0; k < n; ++k) levels[k] = 0.3 * uniform(random);
        levels[1] = levels[0] + 1e-5;  // a close pair, well above the fallback
        const MatrixXcd H = hermitian(levels, random);
        Eigen::SelfAdjointEigenSolver<MatrixXcd> full(H);
        TridiagonalLevels two;
        two.compute(H);
        const double rounding = 8 * n * std::numeric_limits<double>::epsilon() * full.eigenvalues().cwiseAbs().maxCoeff();
        for (int k = 0; k < n; ++k) EXPECT_NEAR(two.eigenvalues()[k], full.eigenvalues()[k], rounding) << n << " " << k;
        for (auto [i, j] : {std::pair{0, 1}, std::pair{0, n - 1}, std::pair{n / 2, n / 2 + 1}}) {
            MatrixXcd V;
            ASSERT_TRUE(two.vectors(i, j, V)) << n;
            for (int c = 0; c < 2; ++c) {
                const int k = c == 0 ? i : j;
                const double overlap = std::abs(full.eigenvectors().col(k).dot(V.col(c)));
                const double residual = (H * V.col(c) - full.eigenvalues()[k] * V.col(c)).norm();
                EXPECT_NEAR(overlap, 1.0, 1e-9) << n << " level " << k;
                EXPECT_LT(residual, 1e-13) << n << " level " << k;
            }
        }
    }
}

TEST(TridiagonalLevels, CoincidentLevelsAreLeftToTheFullSolve) {
    std::mt19937 random(11);
    Eigen::VectorXd levels(16);
    for (int k = 0; k < 16; ++k) levels[k] = 0.01 * k;
    levels[4] = levels[3];
    TridiagonalLevels two;
    two.compute(hermitian(levels, random));
    MatrixXcd V;
    EXPECT_FALSE(two.vectors(3, 9, V));
    EXPECT_FALSE(two.vectors(0, 4, V));
    EXPECT_TRUE(two.vectors(0, 9, V));
}

// A level from a guess off by a small fraction of its gaps (as the field
// grid's interpolation gives it) against the full solve's; a guess nearer
// a neighbour is refused by the level's Sturm count, not answered with the
// neighbour.
TEST(TridiagonalLevels, LevelFromAGuessAgreesWithTheFullSolve) {
    std::mt19937 random(5);
    std::uniform_real_distribution<double> uniform(-1, 1);
    for (int n : {4, 16, 48}) {
        Eigen::VectorXd levels(n);
        for (int k = 0; k < n; ++k) levels[k] = 0.3 * uniform(random);
        const MatrixXcd H = hermitian(levels, random);
        Eigen::SelfAdjointEigenSolver<MatrixXcd> full(H);
        const Eigen::VectorXd &E = full.eigenvalues();
        TridiagonalLevels two;
        two.reduce(H);
        for (int k : {0, n / 2, n - 1}) {
            const double gap = std::min(k > 0 ? E[k] - E[k - 1] : 1.0, k + 1 < n ? E[k + 1] - E[k] : 1.0);
            double value;
            Eigen::VectorXd y;
            ASSERT_TRUE(two.level(k, E[k] + 1e-3 * gap, value, y)) << n << " level " << k;
            EXPECT_NEAR(value, E[k], 8 * n * std::numeric_limits<double>::epsilon()) << n << " level " << k;
            MatrixXcd V(n, 1);
            two.carry_back(y, V, 0);
            EXPECT_NEAR(std::abs(full.eigenvectors().col(k).dot(V.col(0))), 1.0, 1e-9) << n << " level " << k;
            EXPECT_LT((H * V.col(0) - E[k] * V.col(0)).norm(), 1e-13) << n << " level " << k;
            // A guess beside the next level up finds that level, which is not k.
            if (k + 1 < n) EXPECT_FALSE(two.level(k, E[k + 1], value, y)) << n << " level " << k;
        }
    }
}

// The partition sum from the reduced matrix's power traces against the sum
// of the full solve's exp(-(E_k - c)/kT), at spreads of the levels from a
// hundredth of kT to twice it, and refused past the series' reach.
TEST(TridiagonalLevels, PartitionSumAgreesWithTheLevelsBoltzmannFactors) {
    std::mt19937 random(9);
    std::uniform_real_distribution<double> uniform(-1, 1);
    Eigen::VectorXd levels(16);
    for (int k = 0; k < 16; ++k) levels[k] = 0.3 * uniform(random);
    const MatrixXcd H = hermitian(levels, random);
    Eigen::SelfAdjointEigenSolver<MatrixXcd> full(H);
    TridiagonalLevels two;
    two.reduce(H);
    const double c = two.mean_diagonal();
    EXPECT_NEAR(c, H.trace().real() / 16, 1e-15);
    for (double kT : {30.0, 1.0, 0.3}) {
        double expected = 0;
        for (int k = 0; k < 16; ++k) expected += std::exp(-(full.eigenvalues()[k] - c) / kT);
        double z;
        ASSERT_TRUE(two.partition(kT, c, z)) << kT;
        EXPECT_NEAR(z / expected, 1.0, 1e-14) << kT;
    }
    double z;
    EXPECT_FALSE(two.partition(0.01, c, z));
}

}  // namespace
