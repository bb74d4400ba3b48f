#include "powder/cell_refinement.h"

#include <algorithm>
#include <cmath>

namespace pairspec {

namespace {

// The lines of one part at a node.
Node only(const Node &node, int part) {
    Node out;
    out.theta = node.theta;
    out.phi = node.phi;
    out.truncated = node.truncated;
    for (const Line &line : node.lines)
        if (line.part == part) out.lines.push_back(line);
    return out;
}

// The cell with the corners of part k.
Cell part_cell(const Cell &cell, const std::vector<Node> (&own)[4], std::size_t k) {
    return {{&own[0][k], &own[1][k], &own[2][k], &own[3][k]}, cell.theta0, cell.theta1, cell.phi0, cell.phi1};
}

}  // namespace

void CellRefinement::process(const Cell &cell, int depth, const std::vector<int> &parts) {
    std::vector<int> waiting;  // parts that need the centre
    std::vector<std::vector<Track>> tracks(parts.size());
    std::vector<bool> matched(parts.size());
    std::vector<Node> own[4];
    for (int c = 0; c < 4; ++c) own[c].resize(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        for (int c = 0; c < 4; ++c) own[c][k] = only(*cell.corner[c], parts[k]);
        const Cell mine = part_cell(cell, own, k);
        matched[k] = match(mine, tracks[k]);
        if (matched[k] && tracks[k].empty()) continue;
        if (depth >= grid_.max_depth) {
            if (matched[k]) project_.patches(mine, tracks[k]);
            else project_.sticks(mine);
            continue;
        }
        waiting.push_back(static_cast<int>(k));
    }
    if (waiting.empty()) return;
    const double tc = 0.5 * (cell.theta0 + cell.theta1), pc = 0.5 * (cell.phi0 + cell.phi1);
    std::vector<int> subset;
    for (int k : waiting) subset.push_back(parts[k]);
    std::vector<const Node *> near{cell.corner[0], cell.corner[1], cell.corner[2], cell.corner[3]};
    const Node centre = ev_.evaluate(tc, pc, diag_, &subset, &near);
    std::vector<int> refine;
    weight_tolerance_ = grid_.weight_tolerance * std::pow(grid_.weight_tolerance_growth, depth);
    for (int k : waiting) {
        const Cell mine = part_cell(cell, own, k);
        if (matched[k] && patch_fits(mine, tracks[k], only(centre, parts[k]))) project_.patches(mine, tracks[k]);
        else refine.push_back(parts[k]);
    }
    if (refine.empty()) return;
    halve(cell, centre, near, depth, refine);
}

// The cell halved in both angles, for the parts in `refine`: the centre
// already known, the four edges' midpoints evaluated, each quarter
// processed one depth further.
void CellRefinement::halve(const Cell &cell, const Node &centre, std::vector<const Node *> &near, int depth,
                           const std::vector<int> &refine) {
    const double tc = 0.5 * (cell.theta0 + cell.theta1), pc = 0.5 * (cell.phi0 + cell.phi1);
    diag_.refined_cells += 1;
    near.push_back(&centre);
    const Node e_t0 = ev_.evaluate(tc, cell.phi0, diag_, &refine, &near);
    const Node e_t1 = ev_.evaluate(tc, cell.phi1, diag_, &refine, &near);
    const Node e_p0 = ev_.evaluate(cell.theta0, pc, diag_, &refine, &near);
    const Node e_p1 = ev_.evaluate(cell.theta1, pc, diag_, &refine, &near);
    const Node *c = &centre;
    process({{cell.corner[0], &e_t0, &e_p0, c}, cell.theta0, tc, cell.phi0, pc}, depth + 1, refine);
    process({{&e_t0, cell.corner[1], c, &e_p1}, tc, cell.theta1, cell.phi0, pc}, depth + 1, refine);
    process({{&e_p0, c, cell.corner[2], &e_t1}, cell.theta0, tc, pc, cell.phi1}, depth + 1, refine);
    process({{c, &e_p1, &e_t1, cell.corner[3]}, tc, cell.theta1, pc, cell.phi1}, depth + 1, refine);
}

// The same line at the four corners.  Lines are matched by their levels
// where every corner sees the same levels; otherwise (levels that cross
// inside the cell relabel lines that themselves continue smoothly) each
// line of the first corner is followed to the line of each other corner
// nearest to where its field gradient points.  A wrong match shows at the
// centre, and the cell is refined.
bool CellRefinement::match(const Cell &cell, std::vector<Track> &tracks) const {
    const Node &first = *cell.corner[0];
    for (int c = 1; c < 4; ++c)
        if (!same_counts(*cell.corner[c], first)) return false;
    tracks.assign(first.lines.size(), Track{});
    const bool same_levels = same_lines(first, *cell.corner[1]) && same_lines(first, *cell.corner[2]) &&
                             same_lines(first, *cell.corner[3]);
    for (std::size_t k = 0; k < first.lines.size(); ++k) tracks[k][0] = &first.lines[k];
    for (int c = 1; c < 4; ++c) {
        const Node &node = *cell.corner[c];
        if (same_levels) {
            for (std::size_t k = 0; k < first.lines.size(); ++k) tracks[k][c] = &node.lines[k];
            continue;
        }
        std::vector<bool> taken(node.lines.size(), false);
        for (std::size_t k = 0; k < first.lines.size(); ++k) {
            double dt, dp;
            angular_derivatives(first.lines[k], first.theta, first.phi, dt, dp);
            const double predicted = first.lines[k].B + dt * (node.theta - first.theta) + dp * (node.phi - first.phi);
            tracks[k][c] = &node.lines[nearest_free(node.lines, first.lines[k].part, predicted, taken)];
        }
    }
    return true;
}

namespace {

// Lines closer in field than this many linewidths coincide: 1e-6 of a
// linewidth is some 1e-9 of the field, where levels equal to rounding put
// their lines, and far below anything the spectrum resolves.  (A looser
// 1e-3 refined like pairs with 15N a quarter as much, and left them 0.3%
// off a dense point-sampled average where this is 0.09%.)
constexpr double kCoincident = 1e-6;

// The weights at the centre, line by line or, where lines coincide in
// field (within `apart` of the next), group by group: the spectrum sees
// only a group's sum there.  Like spins with like nuclei have levels equal
// to rounding, and their lines share a group's intensity in proportions
// that jump with the direction while the sum stays smooth; checked line by
// line, every cell they cross would be refined to the last depth.
bool weights_fit(const std::vector<Line> &lines, const std::vector<double> &predicted, double apart, double tolerance) {
    std::vector<std::size_t> order(lines.size());
    for (std::size_t m = 0; m < order.size(); ++m) order[m] = m;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lines[a].B < lines[b].B; });
    double have = 0, want = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        have += lines[order[i]].weight;
        want += predicted[order[i]];
        const bool group_ends = i + 1 == order.size() || lines[order[i + 1]].B - lines[order[i]].B > apart;
        if (!group_ends) continue;
        if (std::fabs(want - have) > tolerance) return false;
        have = want = 0;
    }
    return true;
}

}  // namespace

// The exact lines at the cell's centre against the patches: fields within
// a small fraction of the linewidth, weights within 1% of the cell's
// largest (coincident lines' together).  Lines that change identity inside
// the cell (two levels crossing, so that a strong and a forbidden line
// swap labels) fail the weights even where the fields stay close.
bool CellRefinement::patch_fits(const Cell &cell, const std::vector<Track> &tracks, const Node &centre) const {
    if (!same_counts(centre, *cell.corner[0])) return false;
    const Hermite half(0.5);
    double largest = 0;
    for (const Line &line : centre.lines) largest = std::max(largest, line.weight);
    for (const Track &t : tracks)
        for (const Line *line : t) largest = std::max(largest, line->weight);
    const double field_tolerance = grid_.centre_tolerance * linewidth_G_;
    std::vector<bool> taken(centre.lines.size(), false);
    std::vector<double> predicted_weight(centre.lines.size(), 0.0);
    for (const Track &t : tracks) {
        const Patch P = patch_of(cell, t);
        const double predicted = P.value(half, half);
        const std::size_t best = nearest_free(centre.lines, t[0]->part, predicted, taken);
        if (std::fabs(predicted - centre.lines[best].B) > field_tolerance) return false;
        predicted_weight[best] = P.weight(0.5, 0.5);
    }
    return weights_fit(centre.lines, predicted_weight, kCoincident * linewidth_G_, weight_tolerance_ * largest);
}

}  // namespace pairspec
