// The powder density projected onto the field bins: sticks and the tents
// of linear pieces over triangles, each bin keeping its mass and the first
// two moments about its centre.  A histogram covers the part of the bins
// that its lines reach, and grows as they arrive.  Lines whose field
// spreads over the centres (strain) go to width channels, one histogram
// layer each (strain.h), their mass shared between the two nearest.
#ifndef PAIRSPEC_CORE_HISTOGRAM_H
#define PAIRSPEC_CORE_HISTOGRAM_H

#include <array>
#include <vector>

#include "powder.h"
#include "strain.h"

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
        std::array<double, 3> &m = at(k);
        m[0] += mass;
        m[1] += mass * tau;
        m[2] += 0.5 * mass * tau * tau;
    }

    // The density of a linear function over a triangle whose corners take
    // the values a, b, c (mT), of total mass `mass`: a tent rising
    // linearly from the smallest value to the middle one and falling to
    // the largest.  Its cumulative distribution F has a closed form, and
    // each bin receives F(right edge) - F(left edge); the moments follow
    // from the tent's linear pieces over the bin.
    void tent(double a, double b, double c, double mass) {
        if (a > b) std::swap(a, b);
        if (b > c) std::swap(b, c);
        if (a > b) std::swap(a, b);
        const double width = c - a;
        if (width <= 1e-6 * bins_.step_mT) {
            stick(b, mass);
            return;
        }
        const double lo_edge = bins_.first_mT - 0.5 * bins_.step_mT;
        const double hi_edge = lo_edge + bins_.count * bins_.step_mT;
        if (c <= lo_edge || a >= hi_edge) {
            outside_ += mass;
            return;
        }
        auto F = [&](double x) {
            if (x <= a) return 0.0;
            if (x >= c) return 1.0;
            if (x <= b) return (x - a) * (x - a) / (width * (b - a));
            return 1.0 - (c - x) * (c - x) / (width * (c - b));
        };
        // int (t - p)^j f(t) dt over [u, v], j = 1 and 2 (halved), where the
        // tent's density f (unit mass) is linear: rising from a to b, falling
        // from b to c.
        auto piece = [&](double u, double v, bool rising, double p, double &m1, double &m2) {
            if (!(v > u)) return;
            auto f = [&](double x) { return rising ? 2 * (x - a) / (width * (b - a)) : 2 * (c - x) / (width * (c - b)); };
            const double fu = f(u), fv = f(v), L = v - u, tu = u - p, tv = v - p;
            m1 += L / 6 * (fu * (2 * tu + tv) + fv * (tu + 2 * tv));
            m2 += 0.5 * L / 12 * (fu * (3 * tu * tu + 2 * tu * tv + tv * tv) + fv * (tu * tu + 2 * tu * tv + 3 * tv * tv));
        };
        const int k0 = std::max(0, static_cast<int>(std::floor((a - lo_edge) / bins_.step_mT)));
        const int k1 = std::min(bins_.count - 1, static_cast<int>(std::floor((c - lo_edge) / bins_.step_mT)));
        double below = F(lo_edge + k0 * bins_.step_mT);
        outside_ += mass * below;
        for (int k = k0; k <= k1; ++k) {
            const double left = lo_edge + k * bins_.step_mT, right = left + bins_.step_mT;
            const double above = F(right);
            const double centre = bins_.first_mT + k * bins_.step_mT;
            double m1 = 0, m2 = 0;
            // [left, right] cut by a, b, c into pieces where the tent is linear.
            const double u0 = std::max(left, a), u1 = std::min(right, b), u2 = std::max(left, b), u3 = std::min(right, c);
            piece(u0, u1, true, centre, m1, m2);
            piece(u2, u3, false, centre, m1, m2);
            std::array<double, 3> &m = at(k);
            m[0] += mass * (above - below);
            m[1] += mass * m1;
            m[2] += mass * m2;
            below = above;
        }
        outside_ += mass * (1.0 - below);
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
            for (std::size_t k = 0; k < L.data.size(); ++k) {
                (*to[0])[L.offset + k] += L.data[k][0];
                (*to[1])[L.offset + k] += L.data[k][1];
                (*to[2])[L.offset + k] += L.data[k][2];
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

    std::array<double, 3> &at(int k) {
        constexpr std::array<double, 3> zero{0, 0, 0};
        int &offset_ = layers_[current_].offset;
        std::vector<std::array<double, 3>> &data_ = layers_[current_].data;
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
        std::vector<std::array<double, 3>> data;
    };
    Bins bins_;
    std::vector<Layer> layers_;
    std::size_t current_ = 0;
    double outside_ = 0;
};

}  // namespace pairspec

#endif
