// The adaptive refinement of one cell of the powder grid: the lines of
// each part matched across the corners, the matched patches checked
// against the exact lines at the cell's centre, and the cell halved in
// both angles where a part's lines do not match or its patches miss;
// what passes, or reaches the last depth, goes to the projection.
#ifndef PAIRSPEC_CORE_CELL_REFINEMENT_H
#define PAIRSPEC_CORE_CELL_REFINEMENT_H

#include <cstddef>
#include <vector>

#include "config/run.h"
#include "lines/line_source.h"
#include "powder/cell.h"
#include "powder/cell_projection.h"
#include "powder/histogram.h"
#include "powder/powder.h"

namespace pairspec {

class CellRefinement {
public:
    CellRefinement(LineSource &evaluator, Histogram &histogram, double phi_range, double linewidth_mT,
                   const PowderGrid &grid, Diagnostics &diag)
        : ev_(evaluator), project_(histogram, phi_range, linewidth_mT, grid.subdivision, diag),
          linewidth_G_(10 * linewidth_mT), grid_(grid), diag_(diag) {}

    // The cell for the parts listed (all of them at the knots' cells).  Each
    // part is matched, checked and emitted on its own; the directions that
    // a check or a halving needs are evaluated once for every part that
    // needs them.
    void process(const Cell &cell, int depth, const std::vector<int> &parts);

private:
    void halve(const Cell &cell, const Node &centre, std::vector<const Node *> &near, int depth,
               const std::vector<int> &refine);
    bool match(const Cell &cell, std::vector<Track> &tracks) const;
    bool patch_fits(const Cell &cell, const std::vector<Track> &tracks, const Node &centre) const;

    LineSource &ev_;
    CellProjection project_;
    double weight_tolerance_ = 0;  // at the depth of the cell checked
    double linewidth_G_;
    PowderGrid grid_;
    Diagnostics &diag_;
};

}  // namespace pairspec

#endif
