#include "config/run.h"

#include <algorithm>

namespace pairspec {

Diagnostics &operator+=(Diagnostics &into, const Diagnostics &d) {
    into.orientations += d.orientations;
    into.transitions += d.transitions;
    into.truncated_directions += d.truncated_directions;
    into.resonance_capacity = std::max(into.resonance_capacity, d.resonance_capacity);
    into.knots += d.knots;
    into.refined_cells += d.refined_cells;
    into.stick_cells += d.stick_cells;
    into.triangles += d.triangles;
    into.outside_mass += d.outside_mass;
    into.treatment_checks += d.treatment_checks;
    if (d.treatment_miss.error > into.treatment_miss.error) into.treatment_miss = d.treatment_miss;
    return into;
}

}  // namespace pairspec
