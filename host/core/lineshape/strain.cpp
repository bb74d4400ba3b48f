#include "lineshape/strain.h"

#include <algorithm>
#include <cmath>

#include "config/constants.h"

namespace pairspec {

bool Config::has_strain() const {
    auto any = [](const Vector3 &v) { return v[0] != 0 || v[1] != 0 || v[2] != 0; };
    if (any(gA_strain) || (spins == 2 && any(gB_strain))) return true;
    for (const auto *list : {&nucleiA, &nucleiB})
        for (const Nucleus &n : *list)
            if (any(n.A_strain_MHz)) return true;
    return false;
}

StrainModel::StrainModel(const SpinSystem &system) {
    const Config &c = system.config();
    if (!c.has_strain()) return;
    correlation_[0] = c.gA_strain_correlation;
    correlation_[1] = c.gB_strain_correlation;
    // Each strained parameter moved both ways by a small step: the
    // Hamiltonian's derivative by central differences (its dependence on g
    // and A is smooth: Zeeman terms, the dipolar coupling through g, and the
    // nuclei's local fields through g and A).
    auto add = [&](int centre, int axis, bool coupling, double fwhm, double value, auto &&set) {
        if (!(fwhm > 0)) return;
        Parameter p{centre, axis, coupling, fwhm, 1e-5 * std::max(1.0, std::fabs(value)), nullptr, nullptr};
        Config up = c, down = c;
        set(up, value + p.step);
        set(down, value - p.step);
        p.up = std::make_shared<const SpinSystem>(up, system.state());
        p.down = std::make_shared<const SpinSystem>(down, system.state());
        parameters_.push_back(std::move(p));
    };
    for (int i = 0; i < 3; ++i) {
        add(0, i, false, c.gA_strain[i], c.gA[i], [i](Config &k, double v) { k.gA[i] = v; });
        if (c.spins == 2) add(1, i, false, c.gB_strain[i], c.gB[i][i], [i](Config &k, double v) { k.gB[i][i] = v; });
    }
    for (int centre = 0; centre < (c.spins == 2 ? 2 : 1); ++centre) {
        const std::vector<Nucleus> &list = centre == 0 ? c.nucleiA : c.nucleiB;
        for (std::size_t k = 0; k < list.size(); ++k)
            for (int i = 0; i < 3; ++i)
                add(centre, i, true, list[k].A_strain_MHz[i], list[k].A_MHz[i], [centre, k, i](Config &x, double v) {
                    (centre == 0 ? x.nucleiA : x.nucleiB)[k].A_MHz[i] = v;
                });
    }
}

double StrainModel::fwhm_squared_mT2(const Vector3 &n, double B_G, const Levels &L, int l, int u, double dgap_dB) const {
    if (parameters_.empty() || dgap_dB == 0.0) return 0.0;
    auto of = [&](const Matrix4 &M, int k) { return expectation(M, L.vector.col(k)); };
    auto hamiltonian = [&](const SpinSystem &s) {
        Matrix4 h = s.field_free() + B_G * s.zeeman_per_gauss(n);
        if (s.has_nuclei()) h += s.hyperfine(n);
        return h;
    };
    // Per centre and axis: the g term, the sum and the sum of squares of
    // the coupling terms (s_p in mT).
    double g[2][3] = {}, a[2][3] = {}, a2[2][3] = {};
    for (const Parameter &p : parameters_) {
        const Matrix4 dH = (hamiltonian(*p.up) - hamiltonian(*p.down)) / (2 * p.step);
        const double dgap = of(dH, u) - of(dH, l);
        const double s = -dgap / dgap_dB / 10.0 * p.fwhm;  // gauss to mT
        if (p.coupling) {
            a[p.centre][p.axis] += s;
            a2[p.centre][p.axis] += s * s;
        } else {
            g[p.centre][p.axis] = s;
        }
    }
    double w2 = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i) {
            const double rho = correlation_[c], along = g[c][i] + rho * a[c][i];
            w2 += along * along + (1 - rho * rho) * a2[c][i];
        }
    return w2;
}

double strain_fwhm_estimate_mT(const Config &c) {
    if (!c.has_strain()) return 0;
    double gmin = HUGE_VAL;
    for (int i = 0; i < 3; ++i) gmin = std::min({gmin, std::fabs(c.gA[i]), c.spins == 2 ? std::fabs(c.gB[i][i]) : HUGE_VAL});
    gmin = std::max(gmin, 0.1);
    const double hv = c.mw_GHz * kGHzToWavenumber;
    const double B_mT = hv / (gmin * kBohrWavenumberPerGauss) / 10.0;
    const double mT_per_MHz = kMHzToWavenumber / (gmin * kBohrWavenumberPerGauss) / 10.0;
    double g2 = 0, a = 0;
    for (int i = 0; i < 3; ++i) g2 += c.gA_strain[i] * c.gA_strain[i] + (c.spins == 2 ? c.gB_strain[i] * c.gB_strain[i] : 0.0);
    for (const auto *list : {&c.nucleiA, &c.nucleiB})
        for (const Nucleus &n : *list)
            a += n.spin * std::sqrt(n.A_strain_MHz[0] * n.A_strain_MHz[0] + n.A_strain_MHz[1] * n.A_strain_MHz[1] +
                                    n.A_strain_MHz[2] * n.A_strain_MHz[2]) * mT_per_MHz;
    const double gw = B_mT * std::sqrt(g2) / gmin;
    return 2.0 * (gw + a);
}

double strain_channel_unit_mT(const Config &c) { return 0.25 * c.line_fwhm_mT(); }

double strain_channel_fwhm_mT(double unit, int channel) {
    return channel == 0 ? 0.0 : unit * std::pow(kStrainChannelRatio, channel - 1);
}

void strain_channel_share(double unit, double w2, int &channel, double &t) {
    const double u2 = unit * unit;
    if (!(w2 > 0)) {
        channel = 0;
        t = 0;
        return;
    }
    if (w2 < u2) {
        channel = 0;
        t = w2 / u2;
        return;
    }
    const double r2 = kStrainChannelRatio * kStrainChannelRatio;
    channel = 1 + static_cast<int>(std::floor(std::log(w2 / u2) / std::log(r2)));
    double lo = std::pow(strain_channel_fwhm_mT(unit, channel), 2);
    if (lo > w2) lo = std::pow(strain_channel_fwhm_mT(unit, --channel), 2);
    if (channel == 0) {
        t = std::min(1.0, w2 / u2);
        return;
    }
    t = std::clamp((w2 - lo) / (lo * (r2 - 1)), 0.0, 1.0);
}

}  // namespace pairspec
