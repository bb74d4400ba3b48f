#include "sample/sample_parts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pairspec {

bool has_isotope_mixture(const Config &c) {
    for (const auto *list : {&c.nucleiA, &c.nucleiB})
        for (const Nucleus &n : *list)
            if (!n.isotopes.empty()) return true;
    return false;
}

std::vector<Isotopologue> isotopologues(const Config &c) {
    std::vector<Isotopologue> out{{1.0, c}};
    for (int spin = 0; spin < 2; ++spin) {
        const std::vector<Nucleus> &list = spin == 0 ? c.nucleiA : c.nucleiB;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].isotopes.empty()) continue;
            std::vector<Isotopologue> next;
            for (const Isotopologue &o : out)
                for (const Nucleus::Isotope &iso : list[i].isotopes) {
                    Isotopologue t = o;
                    Nucleus &n = (spin == 0 ? t.config.nucleiA : t.config.nucleiB)[i];
                    n.spin = iso.spin;
                    n.g_n = iso.g_n;
                    for (double &a : n.A_MHz) a *= iso.scale;
                    for (double &a : n.A_strain_MHz) a *= std::fabs(iso.scale);
                    n.isotopes.clear();
                    n.element.clear();
                    t.weight *= iso.abundance;
                    next.push_back(t);
                }
            out = next;
        }
    }
    return out;
}

Config component_config(const Config &m, std::size_t k) {
    Config c = m.components[k];
    c.components.clear();
    c.field_min_mT = m.field_min_mT;
    c.field_max_mT = m.field_max_mT;
    c.points = m.points;
    c.mw_GHz = m.mw_GHz;
    c.harmonic = m.harmonic;
    c.modulation_mT = m.modulation_mT;
    c.mode = m.mode;
    c.temperature_K = m.temperature_K;
    c.phase_deg = m.phase_deg;
    return c;
}

std::vector<Config> mI_parts(const Config &c) {
    std::vector<Config> parts;
    const double I = c.nucleiA.at(0).spin;
    for (double m = -I; m <= I + 1e-9; m += 1) {
        Config one = c;
        one.mI_widths = false;
        one.nucleiA[0].fixed = true;
        one.nucleiA[0].m = m;
        const double w = c.mI_linewidth_mT[0] + c.mI_linewidth_mT[1] * m + c.mI_linewidth_mT[2] * m * m;
        if (c.lineshape == Lineshape::voigt)
            one.lorentzian_fwhm_mT = w;
        else
            one.linewidth_mT = w;
        parts.push_back(one);
    }
    return parts;
}

std::vector<SamplePart> sample_parts(const Config &c) {
    std::vector<SamplePart> parts;
    const std::size_t species = c.components.empty() ? 1 : c.components.size();
    for (std::size_t k = 0; k < species; ++k) {
        const Config one = c.components.empty() ? c : component_config(c, k);
        const double w = c.components.empty() ? 1.0 : one.weight;
        if (one.mI_widths) {
            const std::vector<Config> groups = mI_parts(one);
            for (std::size_t j = 0; j < groups.size(); ++j)
                parts.push_back({groups[j], k, w / static_cast<double>(groups.size()), true, j, groups.size(),
                                 isotopologues(groups[j])});
        } else {
            parts.push_back({one, k, w, false, 0, 1, isotopologues(one)});
        }
    }
    return parts;
}

}  // namespace pairspec
