// The powder density projected onto the field bins: sticks and the tents
// of linear pieces over triangles, each bin keeping its mass and the first
// two moments about its centre.  A histogram covers the part of the bins
// that its lines reach, and grows as they arrive.  Lines whose field
// spreads over the centres (strain) go to width channels, one histogram
// layer each (strain.h), their mass shared between the two nearest.
#ifndef PAIRSPEC_CORE_HISTOGRAM_H
#define PAIRSPEC_CORE_HISTOGRAM_H

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "powder/powder.h"
#include "lineshape/strain.h"
#include "powder/tent.h"

namespace pairspec {

// A histogram over part of the bins, grown as lines arrive: per bin the
// mass and its first two moments about the bin's centre.
class Histogram {
public:
    explicit Histogram(const Bins &bins) : bins_(bins), layers_(1) {}

    // The same for a line of strain spread fwhm2 (squared FWHM, mT^2):
    // shared between the width channels about it.
    void stick(double B_mT, double mass, double fwhm2) {
        if (!(fwhm2 > 0)) return stick(B_mT, mass);
        int k;
        double t;
        strain_channel_share(bins_.strain_unit_mT, fwhm2, k, t);
        if (t < 1) in_layer(k, [&] { stick(B_mT, (1 - t) * mass); });
        if (t > 0) in_layer(k + 1, [&] { stick(B_mT, t * mass); });
    }
    void tent(double a, double b, double c, double mass, double fwhm2) {
        if (!(fwhm2 > 0)) return tent(a, b, c, mass);
        int k;
        double t;
        strain_channel_share(bins_.strain_unit_mT, fwhm2, k, t);
        if (t < 1) in_layer(k, [&] { tent(a, b, c, (1 - t) * mass); });
        if (t > 0) in_layer(k + 1, [&] { tent(a, b, c, t * mass); });
    }

    // Mass at field B (mT), at its exact place in the bin that holds it.
    void stick(double B_mT, double mass) {
        const double x = (B_mT - bins_.first_mT) / bins_.step_mT + 0.5;
        if (!(x >= 0 && x < bins_.count)) {
            outside_ += mass;
            return;
        }
        const int k = static_cast<int>(x);
        const double tau = B_mT - (bins_.first_mT + k * bins_.step_mT);
        std::array<double, 5> &m = at(k);
        m[0] += mass;
        m[1] += mass * tau;
        m[2] += 0.5 * mass * tau * tau;
    }

    // The density of a linear function over a triangle whose corners take
    // the values a, b, c (mT), of total mass `mass` (tent.h).  A bin that
    // holds a, b or c receives F(right edge) - F(left edge) of the tent's
    // cumulative distribution F, its moments from the tent's linear pieces
    // over the bin.  The bins in between lie wholly on one linear piece f,
    // where the mass is h f(centre), the first moment f' h^3 / 12 and the
    // second h^2 / 24 of the mass: linear in the bin's index, so each run of
    // them is kept as two events (where it starts and where it ends) and
    // summed when the histogram is read.  A triangle thus costs the same
    // however many bins it covers.
    void tent(double a, double b, double c, double mass) {
        if (a > b) std::swap(a, b);
        if (b > c) std::swap(b, c);
        if (a > b) std::swap(a, b);
        const double width = c - a;
        const double h = bins_.step_mT;
        if (width <= 1e-6 * h) {
            stick(b, mass);
            return;
        }
        const double lo_edge = bins_.first_mT - 0.5 * h;
        const double hi_edge = lo_edge + bins_.count * h;
        if (c <= lo_edge || a >= hi_edge) {
            outside_ += mass;
            return;
        }
        const Tent T(a, b, c, width);
        auto bin_of = [&](double x) { return static_cast<int>(std::floor((x - lo_edge) / h)); };
        const int ka = bin_of(a), kb = bin_of(b), kc = bin_of(c);
        if (ka == kc && ka >= 0 && ka < bins_.count) {
            tent_in_one_bin(T, ka, mass);
            return;
        }
        const int k0 = std::max(0, ka), k1 = std::min(bins_.count - 1, kc);
        outside_ += mass * T.F(lo_edge + k0 * h);
        outside_ += mass * (1.0 - T.F(lo_edge + (k1 + 1) * h));
        auto inside = [&](int k) { return k >= 0 && k < bins_.count; };
        if (inside(ka)) corner_bin(T, ka, mass);
        if (kb != ka && inside(kb)) corner_bin(T, kb, mass);
        if (kc != kb && kc != ka && inside(kc)) corner_bin(T, kc, mass);
        // Whole bins of the rising piece (between a's bin and b's) and of
        // the falling one (between b's and c's); densities per unit mass
        // at each bin's centre, times the mass.
        auto centre_of = [&](int k) { return bins_.first_mT + k * h; };
        if (kb - ka > 1) {
            const double s = mass * T.rise;
            const int first = std::max(ka + 1, 0);
            run(first, kb - 1, s * (centre_of(first) - a), s * h);
        }
        if (kc - kb > 1) {
            const double s = mass * T.fall;
            const int first = std::max(kb + 1, 0);
            run(first, kc - 1, s * (c - centre_of(first)), -s * h);
        }
    }

    // Adds this histogram into `total` (all bins).
    void add_to(PowderResult &total) const {
        for (std::size_t layer = 0; layer < layers_.size(); ++layer) {
            const Layer &L = layers_[layer];
            if (layer > 0 && L.data.empty()) continue;
            std::vector<double> *to[3] = {&total.mass, &total.first, &total.second};
            if (layer > 0) {
                if (total.strained.size() < layer) total.strained.resize(layer);
                ChannelDensity &d = total.strained[layer - 1];
                if (d.mass.empty()) d.mass = d.first = d.second = std::vector<double>(total.mass.size(), 0.0);
                to[0] = &d.mass, to[1] = &d.first, to[2] = &d.second;
            }
            // The runs of whole bins: their density at the bin's centre
            // and its change per bin, summed over the events so far.
            const double h = bins_.step_mT;
            double value = 0, step = 0;
            for (std::size_t k = 0; k < L.data.size(); ++k) {
                value += L.data[k][3];
                step += L.data[k][4];
                (*to[0])[L.offset + k] += L.data[k][0] + h * value;
                (*to[1])[L.offset + k] += L.data[k][1] + h * h / 12 * step;
                (*to[2])[L.offset + k] += L.data[k][2] + h * h / 24 * h * value;
                value += step;
            }
        }
    }
    double outside() const { return outside_; }

private:
    // Runs f with the projection going into width channel `layer`.
    template <class F>
    void in_layer(int layer, F &&f) {
        if (static_cast<std::size_t>(layer) >= layers_.size()) layers_.resize(static_cast<std::size_t>(layer) + 1);
        current_ = layer;
        f();
        current_ = 0;
    }

    // A tent wholly within bin k: its mean and variance give both moments.
    void tent_in_one_bin(const Tent &T, int k, double mass) {
        const double centre = bins_.first_mT + k * bins_.step_mT;
        double mean, variance;
        T.mean_and_variance(centre, mean, variance);
        std::array<double, 5> &m = at(k);
        m[0] += mass;
        m[1] += mass * mean;
        m[2] += 0.5 * mass * (variance + mean * mean);
    }

    // A bin that holds a corner value of the tent, in closed form.
    void corner_bin(const Tent &T, int k, double mass) {
        const double h = bins_.step_mT;
        const double left = (bins_.first_mT - 0.5 * h) + k * h, right = left + h;
        const double centre = bins_.first_mT + k * h;
        double m1, m2;
        T.bin_moments(left, right, centre, m1, m2);
        std::array<double, 5> &m = at(k);
        m[0] += mass * (T.F(right) - T.F(left));
        m[1] += mass * m1;
        m[2] += mass * m2;
    }

    // The whole bins [first, last] of one linear piece, whose density at
    // the centre of bin `first` is `value` and changes by `step` per bin:
    // two events, read out by add_to.
    void run(int first, int last, double value, double step) {
        first = std::max(first, 0);
        last = std::min(last, bins_.count - 1);
        if (first > last) return;
        at(last);  // the histogram reaches the run's last bin (no end event past the bins)
        std::array<double, 5> &start = at(first);
        start[3] += value;
        start[4] += step;
        if (last + 1 < bins_.count) {
            std::array<double, 5> &end = at(last + 1);
            end[3] -= value + (last + 1 - first) * step;
            end[4] -= step;
        }
    }

    // Per bin: mass and moments (0 to 2), and the events of the runs of
    // whole bins (3: density, 4: its change per bin).
    std::array<double, 5> &at(int k) {
        constexpr std::array<double, 5> zero{0, 0, 0, 0, 0};
        int &offset_ = layers_[current_].offset;
        std::vector<std::array<double, 5>> &data_ = layers_[current_].data;
        if (data_.empty()) {
            offset_ = k;
            data_.assign(1, zero);
        } else if (k < offset_) {
            data_.insert(data_.begin(), static_cast<std::size_t>(offset_ - k), zero);
            offset_ = k;
        } else if (k >= offset_ + static_cast<int>(data_.size())) {
            data_.resize(static_cast<std::size_t>(k - offset_ + 1), zero);
        }
        return data_[static_cast<std::size_t>(k - offset_)];
    }

    struct Layer {
        int offset = 0;
        std::vector<std::array<double, 5>> data;
    };
    Bins bins_;
    std::vector<Layer> layers_;
    std::size_t current_ = 0;
    double outside_ = 0;
};

}  // namespace pairspec

#endif
