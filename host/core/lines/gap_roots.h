// The fields where a gap of an N-level Hamiltonian F + B Z, linear in the
// field B, meets the microwave quantum h nu: every ordered pair of levels
// bracketed on a grid of the field range (as for the pair, resonances.h),
// each bracket refined by Newton steps on the gap's Hellmann-Feynman slope,
// and the extrema beside a grid node searched for a gap that dips through
// h nu and back within a cell.  Used by the exact electron-nuclear problem
// (electron_nuclear.h).
#ifndef PAIRSPEC_CORE_GAP_ROOTS_H
#define PAIRSPEC_CORE_GAP_ROOTS_H

#include <Eigen/Dense>
#include <vector>

#include "lines/tridiagonal_levels.h"

namespace pairspec {

class GapRoots {
public:
    using Solver = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd>;

    // What the search reports to.  At each call the last field solved is
    // within 1e-6 (relative) of the root, or the root itself (its levels
    // and vectors below).
    struct Sink {
        // A transition too weak to follow, judged at the first step of its
        // refinement from the two levels' eigenvectors.
        virtual bool negligible(const Eigen::MatrixXcd &vectors) const = 0;
        virtual void root(int lower, int upper, double B) = 0;
    protected:
        ~Sink() = default;
    };

    GapRoots(double hv, double min_G, double max_G);

    // The Hamiltonian of one direction: F + B Z (wavenumbers, B in gauss).
    void set(Eigen::MatrixXcd field_free, Eigen::MatrixXcd slope);
    const Eigen::MatrixXcd &slope() const { return Z_; }
    // At the last field solved (field()): the transition's two levels, their
    // eigenvectors in the two columns of vectors(), and the partition sum
    // over all N levels, sum_k exp(-(E_k - c)/kT), with its reference c.
    double field() const { return last_B_; }
    double lower_energy() const { return lower_energy_; }
    double upper_energy() const { return upper_energy_; }
    const Eigen::MatrixXcd &vectors() const { return vectors_; }
    // Where either level is one of several equal to rounding at that field
    // (then solved in full): how many in the lower's and the upper's space
    // (1 and 1 otherwise), and every vector of both, the lower's first.
    int lower_group() const { return lower_group_; }
    int upper_group() const { return upper_group_; }
    const Eigen::MatrixXcd &group_vectors() const { return group_vectors_; }
    void partition(double kT, double &c, double &z);

    // Every root of every gap in the field range, in the order of the
    // levels (i < j) and then of the field's grid cells.
    void find(Sink &sink);

private:
    // The gap E_j - E_i and its slope at B (the two levels' slopes only).
    void gap_at(int i, int j, double B, double &gap, double &slope);
    void degenerate_groups(int i, int j);
    bool refine(const Sink &sink, int i, int j, double a, double fa, double b, double fb, double &root);
    bool dip(int i, int j, double a, double sa, double fa, double b, double &at, double &fat);
    // A turn of the gap at grid node k that may dip through h nu and back.
    void turn(Sink &sink, int i, int j, int k);
    double f(int k, int i, int j) const { return energies_[k][j] - energies_[k][i] - hv_; }

    double hv_, min_G_, step_;
    Eigen::MatrixXcd F_, Z_;
    Solver solver_;             // the full solve, where the two levels' own cannot part them
    TridiagonalLevels levels_;  // the two levels' eigenvectors alone
    // Where the two levels were not had from the grid's guesses, all the
    // levels of the last field solved; else null.
    const Eigen::VectorXd *energies_at_ = nullptr;
    double lower_energy_ = 0, upper_energy_ = 0;
    Eigen::VectorXd y_;
    Eigen::MatrixXcd H_, vectors_, group_vectors_;
    int lower_group_ = 1, upper_group_ = 1;
    std::vector<Eigen::VectorXd> energies_;  // on the grid
    // The partition sum along the field: c(B) = tr H(B) / N, linear in B,
    // and at the grid's nodes sum_k exp(-(E_k - c)/kT) for node_kT_ (NaN
    // until asked for at this direction); whether interpolation serves.
    double trace_F_ = 0, trace_Z_ = 0, node_kT_ = 0, last_B_ = 0;
    std::vector<double> node_z_;
    bool interpolate_z_ = false;
    double reference(double B) const;
    void node_partition(double kT);
    double max_gap_slope_ = 0;               // a bound on |d(gap)/dB| of any two levels
};

}  // namespace pairspec

#endif
