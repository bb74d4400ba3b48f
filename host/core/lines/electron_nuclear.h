// Nuclei with large hyperfine couplings, exactly: the pair's four electron
// states times the 2I+1 states of each such nucleus, with the full
// hyperfine tensor S.A.I in its own frame and the nuclear Zeeman term
// -g_n muN B.I, diagonalised as one problem (16 levels for one I = 3/2).
// The other nuclei stay local fields on their electrons as in the pair's
// own problem (spin_system.h), plain or with their manifolds resolved
// (nuclear_manifolds.h), each configuration's lines weighted by its share;
// which nucleus gets which treatment, nuclear_treatment.h.  What the first-order treatment
// leaves out and this one keeps: the shifts of third and higher order in
// A/h nu, the mixing of the nuclear states by the nuclear Zeeman term and
// by the parts of A normal to the electron's axis, and with it the
// forbidden Delta m_I = +-1 lines, whose share of the intensity grows with
// the angle between the nuclear axes of the two electron manifolds.
//
// The lines of one direction are found as for the pair: the ordered
// levels' gaps bracketed on a grid of the field and refined on their
// Hellmann-Feynman slopes; weights from the N-dimensional eigenvectors'
// transition moments (the electrons' moment operators; the nuclear
// moment, 1e-3 of theirs, is left out), over the gap's field slope, times
// the Boltzmann population difference over all N levels; and dB/dn from
// the gap's derivatives, so that the powder interpolation is the same.
#ifndef PAIRSPEC_CORE_ELECTRON_NUCLEAR_H
#define PAIRSPEC_CORE_ELECTRON_NUCLEAR_H

#include <Eigen/Dense>
#include <array>
#include <memory>
#include <vector>

#include "config/config.h"
#include "lines/line_source.h"
#include "spin/spin_system.h"

namespace pairspec {

class ElectronNuclearModel : public LineModel {
public:
    // `state`: the m_I of the nuclei not marked, in the order of
    // nuclear_states(without_nuclei(config, exact)).
    ElectronNuclearModel(const Config &config, const std::vector<bool> &exact, const NuclearState &state);

    const Config &config() const override { return config_; }
    std::unique_ptr<LineSource> source(double min_G, double max_G) const override;
    int capacity() const override { return kCapacity; }
    int parts() const override { return 1; }

    static constexpr int kCapacity = 1024;

    int dimension() const { return dimension_; }
    // The pair with the small nuclei as local fields.
    const SpinSystem &pair() const { return pair_; }
    // The 4x4 electron operator E in the full space, E x 1.
    Eigen::MatrixXcd electron(const Matrix4 &E) const;
    // The field-free hyperfine coupling sum S.A.I of the marked nuclei.
    const Eigen::MatrixXcd &hyperfine() const { return hyperfine_; }
    // -g_n muN I_j summed over the marked nuclei, per gauss along axis j.
    const Eigen::MatrixXcd &nuclear_zeeman(int j) const { return nuclear_zeeman_[j]; }
    // The same in the marked nuclei's own space: nuclear_zeeman(j) = 1 x it.
    const Eigen::MatrixXcd &nuclear_zeeman_nuclei(int j) const { return nuclear_zeeman_nuclei_[j]; }
    int nuclear_dimension() const { return nuclear_dimension_; }
    // Transition-moment operators: the whole pair's, and each spin's own
    // (g along its axes times its spin), for the per-spin intensity.
    const Eigen::MatrixXcd &moment(int i) const { return moment_[i]; }
    const Eigen::MatrixXcd &moment_A(int i) const { return moment_A_[i]; }
    const Eigen::MatrixXcd &moment_B(int i) const { return moment_B_[i]; }

private:
    Config config_;
    SpinSystem pair_;
    int nuclear_dimension_ = 1, dimension_ = 4;
    Eigen::MatrixXcd hyperfine_;
    std::array<Eigen::MatrixXcd, 3> nuclear_zeeman_, nuclear_zeeman_nuclei_, moment_, moment_A_, moment_B_;
};

}  // namespace pairspec

#endif
