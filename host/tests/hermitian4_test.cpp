// The 4x4 Hermitian eigensolver against Eigen's general one: eigenvalues,
// residuals |A v - lambda v| and orthonormality, on random matrices of two
// scales, on
// matrices with degenerate and near-degenerate eigenvalues, on diagonal and
// zero ones, and as a pencil F + B Z over fields where the Zeeman term
// dominates, is comparable to F, and vanishes.
#include <gtest/gtest.h>

#include <random>

#include "spin/hermitian4.h"

namespace {

using namespace pairspec;
using Eigen::Matrix4cd;

Matrix4cd random_hermitian(std::mt19937 &rng, double scale) {
    std::normal_distribution<double> n(0, scale);
    Matrix4cd a;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) a(i, j) = {n(rng), n(rng)};
    return 0.5 * (a + a.adjoint());
}

// A unitary from a random matrix's QR factors.
Matrix4cd random_unitary(std::mt19937 &rng) {
    return Eigen::HouseholderQR<Matrix4cd>(random_hermitian(rng, 1) + Matrix4cd::Identity() * std::complex<double>(0, 0.3))
        .householderQ();
}

void expect_eigensystem(const Matrix4cd &a, const HermitianEigen4 &s, const std::string &what, double residual = 1e-14) {
    const Eigen::SelfAdjointEigenSolver<Matrix4cd> reference(a);
    const double norm = std::max(a.norm(), 1e-300);
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(s.eigenvalues()[k], reference.eigenvalues()[k], 1e-14 * norm) << what << " eigenvalue " << k;
        if (k > 0) EXPECT_LE(s.eigenvalues()[k - 1], s.eigenvalues()[k]) << what;
        const Eigen::Vector4cd v = s.eigenvectors().col(k);
        EXPECT_LT((a * v - s.eigenvalues()[k] * v).norm(), residual * norm) << what << " residual " << k;
    }
    EXPECT_LT((s.eigenvectors().adjoint() * s.eigenvectors() - Matrix4cd::Identity()).norm(), 1e-14) << what;
}

TEST(HermitianEigen4, AgreesWithAGeneralSolver) {
    std::mt19937 rng(7);
    HermitianEigen4 s;
    for (int trial = 0; trial < 200; ++trial) {
        const Matrix4cd a = random_hermitian(rng, trial % 2 ? 1e-3 : 5.0);
        s.compute(a);
        expect_eigensystem(a, s, "random " + std::to_string(trial));
    }
    // Prescribed spectra: degenerate, near-degenerate, one zero, of wide range.
    const Eigen::Vector4d spectra[] = {{1, 1, 2, 3}, {-2, 0.5, 0.5, 0.5}, {1, 1 + 1e-12, 1 + 2e-12, 4},
                                       {0, 1, 2, 3}, {-1e6, 1e-6, 1, 1e6}, {2, 2, 2, 2}};
    for (const Eigen::Vector4d &lambda : spectra)
        for (int trial = 0; trial < 20; ++trial) {
            const Matrix4cd u = random_unitary(rng);
            const Matrix4cd a = u * lambda.cast<std::complex<double>>().asDiagonal() * u.adjoint();
            s.compute(a);
            expect_eigensystem(a, s, "spectrum " + std::to_string(lambda[0]) + " ...");
        }
    s.compute(Matrix4cd::Zero());
    EXPECT_EQ(s.eigenvalues(), Eigen::Vector4d::Zero());
    expect_eigensystem(Matrix4cd::Zero(), s, "zero");
    const Matrix4cd diagonal = Eigen::Vector4d(3, -1, 2, 0).cast<std::complex<double>>().asDiagonal();
    s.compute(diagonal);
    EXPECT_EQ(s.eigenvalues(), Eigen::Vector4d(-1, 0, 2, 3));
}

TEST(HermitianEigen4, PencilAtFieldsFromZeroToWhereZeemanDominates) {
    std::mt19937 rng(11);
    HermitianEigen4 s;
    for (int trial = 0; trial < 40; ++trial) {
        const Matrix4cd F = random_hermitian(rng, 0.05), G = random_hermitian(rng, 0.05);
        // A Zeeman operator with a degenerate pair (like spins) in half the trials.
        const Eigen::Vector4d z = trial % 2 ? Eigen::Vector4d(-1, 0, 0, 1) : Eigen::Vector4d(-1.02, -0.01, 0.01, 1.02);
        const Matrix4cd u = random_unitary(rng);
        const Matrix4cd Z = u * z.cast<std::complex<double>>().asDiagonal() * u.adjoint();
        for (double B : {0.0, 0.003, 0.05, 1.0, 300.0, 3400.0}) {
            // The basis kept from the last field.  Elements whose dropping
            // shifts no eigenvalue by a rounding error of the norm are left,
            // however they mix the vectors (by at most 1e-8).
            s.compute(F, Z, B);
            expect_eigensystem(F + B * Z, s, "pencil " + std::to_string(trial) + " at B = " + std::to_string(B), 1e-8);
            // Another part's couplings along the same direction: the same Z.
            s.compute(G, Z, B);
            expect_eigensystem(G + B * Z, s, "second pencil " + std::to_string(trial) + " at B = " + std::to_string(B), 1e-8);
            s.compute(F, Z, B, false);
            const Eigen::SelfAdjointEigenSolver<Matrix4cd> reference(F + B * Z, Eigen::EigenvaluesOnly);
            for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(s.eigenvalues()[k], reference.eigenvalues()[k], 1e-14 * (F + B * Z).norm());
        }
    }
}

}  // namespace
