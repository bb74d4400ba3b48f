// A cell's lines projected onto the histogram: each matched line's patch
// cut into triangles whose linear pieces are projected as tents, or, where
// the refinement gave up matching, the corners' lines as sticks.
#ifndef PAIRSPEC_CORE_CELL_PROJECTION_H
#define PAIRSPEC_CORE_CELL_PROJECTION_H

#include <vector>

#include "config/run.h"
#include "powder/cell.h"
#include "powder/histogram.h"

namespace pairspec {

class CellProjection {
public:
    // phi_range: the azimuths of the symmetry domain, whose solid angle is
    // the unit of mass; subdivision: the linear pieces' largest miss of
    // the patch, as a fraction of the linewidth.
    CellProjection(Histogram &histogram, double phi_range, double linewidth_mT, double subdivision, Diagnostics &diag)
        : hist_(histogram), phi_range_(phi_range), linewidth_G_(10 * linewidth_mT), subdivision_(subdivision),
          diag_(diag) {}

    // Every tracked line of the cell by its patch.
    void patches(const Cell &cell, const std::vector<Track> &tracks);
    // The corners' lines, a quarter of the cell's solid angle each.
    void sticks(const Cell &cell);

private:
    int subdivisions(const Patch &P) const;
    void triangles(const Cell &cell, const Patch &P, int m);
    // Mass of the part of the domain between two polar angles over an
    // azimuth interval, as a fraction of the whole domain.
    double area(double theta0, double theta1, double dphi) const {
        return dphi * (std::cos(theta0) - std::cos(theta1)) / phi_range_;
    }

    Histogram &hist_;
    double phi_range_, linewidth_G_, subdivision_;
    Diagnostics &diag_;
};

}  // namespace pairspec

#endif
