// The measured field axis and the simulation's grid under it.
//
// A uniform axis (every point within 1% of a step of the straight line
// through the first and last, or within half the last decimal the fields
// were written with, up to a quarter of a step) is simulated on its own
// points.  Any other
// axis is simulated on a uniform grid as fine as its finest step (between
// N and 4N points) and the simulation is interpolated linearly onto the
// data's fields: between grid points h apart the error of linear
// interpolation is at most h^2/8 max|y''|.
#ifndef PAIRSPEC_FIT_AXIS_H
#define PAIRSPEC_FIT_AXIS_H

#include <cstddef>
#include <vector>

namespace pairspec::fit {

class FieldAxis {
public:
    // Throws FitError("data", ...) for fewer than 2 points or more than the
    // configuration's point limit.
    explicit FieldAxis(std::vector<double> field_mT);

    const std::vector<double> &field() const { return field_; }
    std::size_t points() const { return field_.size(); }
    double first() const { return field_.front(); }
    double last() const { return field_.back(); }
    bool uniform() const { return uniform_; }
    int grid_points() const { return grid_points_; }  // points of the simulation's uniform grid

    // The simulation on the grid (grid_points() values from first() to
    // last()) at the data's fields.
    std::vector<double> onto_data(const std::vector<double> &grid_values) const;

private:
    std::vector<double> field_;
    bool uniform_ = true;
    int grid_points_ = 0;
};

// Linear interpolation of values y_j at x0 + j dx (j = 0..n-1) at x, the
// end intervals extended.
double interpolate_uniform(const std::vector<double> &y, double x0, double dx, double x);

}  // namespace pairspec::fit

#endif
