// libFuzzer target for the configuration reader: any text.  A document it
// accepts must survive the round trip through config_document (written out
// and read again, it gives the same Config, value for value (-0 and +0 are
// one value: a key at zero is left out of the document), and the same
// document), and the reader may refuse a document only with a ConfigError.
#include <string>

#include "config_json.h"
#include "fuzz_host.h"

namespace {

bool same_value(double a, double b) { return a == b; }

template <class A>
bool same_array(const A &a, const A &b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_value(a[i], b[i])) return false;
    return true;
}

bool same_nuclei(const std::vector<pairspec::Nucleus> &a, const std::vector<pairspec::Nucleus> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same_value(a[i].spin, b[i].spin) || !same_array(a[i].A_MHz, b[i].A_MHz) ||
            !same_array(a[i].euler_deg, b[i].euler_deg))
            return false;
    return true;
}

// The name of the first value in which a and b differ, or nullptr.
const char *difference(const pairspec::Config &a, const pairspec::Config &b) {
    if (!same_array(a.gA, b.gA)) return "gA";
    for (int i = 0; i < 3; ++i)
        if (!same_array(a.gB[i], b.gB[i])) return "gB";
    if (!same_array(a.r_angstrom, b.r_angstrom)) return "r_angstrom";
    if (!same_value(a.J_MHz, b.J_MHz)) return "J_MHz";
    if (!same_value(a.mw_GHz, b.mw_GHz)) return "mw_GHz";
    if (!same_value(a.field_min_mT, b.field_min_mT) || !same_value(a.field_max_mT, b.field_max_mT)) return "field_mT";
    if (a.points != b.points) return "points";
    if (!same_value(a.linewidth_mT, b.linewidth_mT)) return "linewidth_mT";
    if (a.lineshape != b.lineshape) return "lineshape";
    if (!same_value(a.lorentzian_fwhm_mT, b.lorentzian_fwhm_mT)) return "lorentzian_fwhm_mT";
    if (!same_value(a.modulation_mT, b.modulation_mT)) return "modulation_mT";
    if (!same_value(a.temperature_K, b.temperature_K)) return "temperature_K";
    if (!same_value(a.r_sigma_angstrom, b.r_sigma_angstrom)) return "r_sigma_angstrom";
    if (a.r_direction != b.r_direction) return "r_direction";
    if (!same_nuclei(a.nucleiA, b.nucleiA)) return "nucleiA";
    if (!same_nuclei(a.nucleiB, b.nucleiB)) return "nucleiB";
    if (a.mode != b.mode) return "mode";
    if (a.intensity != b.intensity) return "intensity";
    if (a.harmonic != b.harmonic) return "harmonic";
    if (a.orientations != b.orientations) return "orientations";
    if (a.knots != b.knots) return "knots";
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    pairspec::Config config;
    try {
        config = pairspec::parse_config(text);
    } catch (const pairspec::ConfigError &) {
        return 0;
    }
    const std::string written = pairspec::config_document(config);
    pairspec::Config again;
    try {
        again = pairspec::parse_config(written);
    } catch (const pairspec::ConfigError &e) {
        HOST_FUZZ_CHECK(false, "the written document is refused: %s\n%s", e.what(), written.c_str());
    }
    const char *changed = difference(config, again);
    HOST_FUZZ_CHECK(!changed, "the round trip changed %s:\n%s", changed, written.c_str());
    const std::string rewritten = pairspec::config_document(again);
    HOST_FUZZ_CHECK(rewritten == written, "the round trip changed the document:\n%s\n%s", written.c_str(),
                    rewritten.c_str());
    return 0;
}
