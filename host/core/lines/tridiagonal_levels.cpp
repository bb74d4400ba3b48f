#include "lines/tridiagonal_levels.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pairspec {

using Eigen::MatrixXcd;
using Eigen::VectorXd;

namespace {

// One Householder reduction in place (TridiagonalLevels::reduce); n is
// Fixed where that is not 0.
template <int Fixed>
void householder(int n_any, double *__restrict a_re, double *__restrict a_im, double *__restrict tau_re,
                 double *__restrict tau_im, double *__restrict p_buffer_re, double *__restrict p_buffer_im,
                 double *__restrict w_buffer_re, double *__restrict w_buffer_im, double *__restrict diagonal,
                 double *__restrict subdiagonal) {
    const int n = Fixed > 0 ? Fixed : n_any;
    for (int i = 0; i + 1 < n; ++i) {
        const int s = i + 1, m = n - s;
        double *const v_re = a_re + s + i * n, *const v_im = a_im + s + i * n;  // v[0] at row s
        const double alpha_re = v_re[0], alpha_im = v_im[0];
        double tail = 0;
        for (int r = 1; r < m; ++r) tail += v_re[r] * v_re[r] + v_im[r] * v_im[r];
        diagonal[i] = a_re[i + i * n];
        if (tail == 0.0 && alpha_im == 0.0) {
            subdiagonal[i] = alpha_re;
            continue;  // tau = 0: nothing to reflect
        }
        const double norm = std::sqrt(alpha_re * alpha_re + alpha_im * alpha_im + tail);
        const double beta = alpha_re >= 0 ? -norm : norm;
        const double t_re = (beta - alpha_re) / beta, t_im = -alpha_im / beta;
        tau_re[i] = t_re;
        tau_im[i] = t_im;
        subdiagonal[i] = beta;
        // v = (1, x_tail / (alpha - beta)): one reciprocal.
        const double d_re = alpha_re - beta, d_im = alpha_im, d2 = d_re * d_re + d_im * d_im;
        const double q_re = d_re / d2, q_im = -d_im / d2;
        v_re[0] = 1.0;
        v_im[0] = 0.0;
        for (int r = 1; r < m; ++r) {
            const double x_re = v_re[r], x_im = v_im[r];
            v_re[r] = x_re * q_re - x_im * q_im;
            v_im[r] = x_re * q_im + x_im * q_re;
        }
        // p = A v over the trailing block's lower triangle.
        double *__restrict const p_re = p_buffer_re, *__restrict const p_im = p_buffer_im;
        for (int r = 0; r < m; ++r) p_re[r] = p_im[r] = 0.0;
        for (int c = 0; c < m; ++c) {
            const double *col_re = a_re + s + (s + c) * n, *col_im = a_im + s + (s + c) * n;
            const double vc_re = v_re[c], vc_im = v_im[c];
            p_re[c] += col_re[c] * vc_re;
            p_im[c] += col_re[c] * vc_im;
            double sum_re = 0, sum_im = 0;
            for (int r = c + 1; r < m; ++r) {
                p_re[r] += col_re[r] * vc_re - col_im[r] * vc_im;
                p_im[r] += col_re[r] * vc_im + col_im[r] * vc_re;
                sum_re += col_re[r] * v_re[r] + col_im[r] * v_im[r];  // conj(A_rc) v_r
                sum_im += col_re[r] * v_im[r] - col_im[r] * v_re[r];
            }
            p_re[c] += sum_re;
            p_im[c] += sum_im;
        }
        // p *= tau; h = -(tau/2) (p^H v); w = p + h v.
        double dot_re = 0, dot_im = 0;
        for (int r = 0; r < m; ++r) {
            const double x_re = p_re[r] * t_re - p_im[r] * t_im, x_im = p_re[r] * t_im + p_im[r] * t_re;
            p_re[r] = x_re;
            p_im[r] = x_im;
            dot_re += x_re * v_re[r] + x_im * v_im[r];
            dot_im += x_re * v_im[r] - x_im * v_re[r];
        }
        const double h_re = -0.5 * (t_re * dot_re - t_im * dot_im), h_im = -0.5 * (t_re * dot_im + t_im * dot_re);
        double *__restrict const w_re = w_buffer_re, *__restrict const w_im = w_buffer_im;
        for (int r = 0; r < m; ++r) {
            w_re[r] = p_re[r] + (h_re * v_re[r] - h_im * v_im[r]);
            w_im[r] = p_im[r] + (h_re * v_im[r] + h_im * v_re[r]);
        }
        // A -= v w^H + w v^H, lower triangle.
        for (int c = 0; c < m; ++c) {
            double *col_re = a_re + s + (s + c) * n, *col_im = a_im + s + (s + c) * n;
            const double vc_re = v_re[c], vc_im = v_im[c], wc_re = w_re[c], wc_im = w_im[c];
            for (int r = c; r < m; ++r) {
                col_re[r] -= (v_re[r] * wc_re + v_im[r] * wc_im) + (w_re[r] * vc_re + w_im[r] * vc_im);
                col_im[r] -= (v_im[r] * wc_re - v_re[r] * wc_im) + (w_im[r] * vc_re - w_re[r] * vc_im);
            }
            col_im[c] = 0.0;  // the diagonal stays real
        }
    }
}

}  // namespace

void TridiagonalLevels::compute(const MatrixXcd &H) {
    reduce(H);
    values();
}

void TridiagonalLevels::values() {
    if (!root_free_ql()) {
        values_only_.computeFromTridiagonal(diagonal_, subdiagonal_, Eigen::EigenvaluesOnly);
        values_ = values_only_.eigenvalues();
    }
}

void TridiagonalLevels::reduce(const MatrixXcd &H) {
    // The Hermitian matrix A (its lower triangle) taken to Q^H A Q = T, real
    // symmetric tridiagonal, by Q = H_0 H_1 ... H_{n-2}, H_i = 1 - tau_i v_i
    // v_i^H acting on rows i+1 and on: each reflection takes column i below
    // its subdiagonal to zero and leaves the subdiagonal real, and the
    // trailing block becomes H_i^H A H_i = A - v w^H - w v^H with
    // w = p - (tau/2)(p^H v) v, p = tau A v.  Only the lower triangle is
    // kept and updated.
    const int n = static_cast<int>(H.rows());
    n_ = n;
    re_.resize(static_cast<std::size_t>(n) * n);  // the upper triangle is never read
    im_.resize(static_cast<std::size_t>(n) * n);
    for (int c = 0; c < n; ++c)
        for (int r = c; r < n; ++r) {
            re_[r + c * n] = H(r, c).real();
            im_[r + c * n] = r == c ? 0.0 : H(r, c).imag();
        }
    tau_re_.assign(std::max(n - 1, 0), 0.0);
    tau_im_.assign(std::max(n - 1, 0), 0.0);
    p_re_.resize(n);
    p_im_.resize(n);
    w_re_.resize(n);
    w_im_.resize(n);
    diagonal_.resize(n);
    subdiagonal_.resize(std::max(n - 1, 0));
    double *const a_re = re_.data(), *const a_im = im_.data();
    // The loops' bounds known at compile time for the common sizes (16
    // levels: one I = 3/2 nucleus exact; 12: one I = 1): the same arithmetic.
    if (n == 16)
        householder<16>(n, a_re, a_im, tau_re_.data(), tau_im_.data(), p_re_.data(), p_im_.data(), w_re_.data(),
                        w_im_.data(), diagonal_.data(), subdiagonal_.data());
    else if (n == 12)
        householder<12>(n, a_re, a_im, tau_re_.data(), tau_im_.data(), p_re_.data(), p_im_.data(), w_re_.data(),
                        w_im_.data(), diagonal_.data(), subdiagonal_.data());
    else
        householder<0>(n, a_re, a_im, tau_re_.data(), tau_im_.data(), p_re_.data(), p_im_.data(), w_re_.data(),
                       w_im_.data(), diagonal_.data(), subdiagonal_.data());
    if (n > 0) diagonal_[n - 1] = a_re[(n - 1) + (n - 1) * n];
}

bool TridiagonalLevels::root_free_ql() {
    // QL steps with Wilkinson's shift on the squared off-diagonals (Pal,
    // Walker and Kahan; as LAPACK's dsterf), an off-diagonal dropped where
    // its square is at rounding of its two diagonal neighbours' product or
    // of the matrix's scale; each 2x2 block closed in form.
    const int n = n_;
    values_ = diagonal_;
    squares_.resize(std::max(n - 1, 0));
    double scale = 0;
    for (int r = 0; r < n; ++r) scale = std::max(scale, std::fabs(diagonal_[r]));
    for (int r = 0; r + 1 < n; ++r) {
        squares_[r] = subdiagonal_[r] * subdiagonal_[r];
        scale = std::max(scale, std::fabs(subdiagonal_[r]));
    }
    const double eps = std::numeric_limits<double>::epsilon(), eps2 = eps * eps;
    const double floor2 = (eps * scale) * (eps * scale);
    double *const d = values_.data();
    double *const e = squares_.data();
    int steps = 0;
    for (int l = 0; l < n;) {
        int m = l;
        for (; m + 1 < n; ++m)
            if (e[m] <= eps2 * std::fabs(d[m] * d[m + 1]) || e[m] <= floor2) break;
        if (m + 1 < n) e[m] = 0.0;
        if (m == l) {
            ++l;
            continue;
        }
        if (m == l + 1) {
            // The 2x2 block [[a, b], [b, c]] in closed form (as dlae2).
            const double a = d[l], b = std::sqrt(e[l]), c = d[l + 1];
            const double sm = a + c, adf = std::fabs(a - c), ab = std::fabs(2 * b);
            const double big = std::fabs(a) > std::fabs(c) ? a : c, small = std::fabs(a) > std::fabs(c) ? c : a;
            const double rt = adf > ab ? adf * std::sqrt(1 + (ab / adf) * (ab / adf))
                              : adf < ab ? ab * std::sqrt(1 + (adf / ab) * (adf / ab)) : ab * std::sqrt(2.0);
            double rt1, rt2;
            if (sm != 0.0) {
                rt1 = 0.5 * (sm < 0 ? sm - rt : sm + rt);
                rt2 = (big / rt1) * small - (b / rt1) * b;
            } else {
                rt1 = 0.5 * rt;
                rt2 = -0.5 * rt;
            }
            d[l] = rt1;
            d[l + 1] = rt2;
            e[l] = 0.0;
            l += 2;
            continue;
        }
        if (++steps > 30 * n) return false;
        const double top = d[l], root = std::sqrt(e[l]);
        double sigma = (d[l + 1] - top) / (2 * root);
        const double r0 = std::sqrt(sigma * sigma + 1);
        sigma = top - root / (sigma + (sigma < 0 ? -r0 : r0));
        double c = 1, s = 0, gamma = d[m] - sigma, p = gamma * gamma;
        for (int i = m - 1; i >= l; --i) {
            const double bb = e[i], r = p + bb;
            if (i != m - 1) e[i + 1] = s * r;
            const double old_c = c;
            c = p / r;
            s = bb / r;
            const double old_gamma = gamma, alpha = d[i];
            gamma = c * (alpha - sigma) - s * old_gamma;
            d[i + 1] = old_gamma + (alpha - gamma);
            p = c != 0.0 ? (gamma * gamma) / c : old_c * bb;
        }
        e[l] = s * p;
        d[l] = sigma + gamma;
    }
    std::sort(values_.data(), values_.data() + n);
    return true;
}

double TridiagonalLevels::norm() const {
    const int n = n_;
    double norm = 0;
    for (int r = 0; r < n; ++r)
        norm = std::max(norm, std::fabs(diagonal_[r]) + (r > 0 ? std::fabs(subdiagonal_[r - 1]) : 0.0) +
                                  (r + 1 < n ? std::fabs(subdiagonal_[r]) : 0.0));
    return norm;
}

bool TridiagonalLevels::inverse_iteration(double lambda, int solves, VectorXd &y, double norm) const {
    // Inverse iteration on T - lambda: Gaussian elimination with partial
    // pivoting of the tridiagonal matrix (a second superdiagonal from the
    // row exchanges), a pivot at rounding replaced by eps ||T||, the given
    // solves from y, each normalised.
    const int n = n_;
    const double tiny = std::numeric_limits<double>::epsilon() * std::max(norm, 1e-300);
    double *const u0 = work_.data(), *const u1 = u0 + n, *const u2 = u1 + n, *const m = u2 + n, *const b = m + n;
    char *const swapped = swapped_.data();
    double x0 = diagonal_[0] - lambda, x1 = n > 1 ? subdiagonal_[0] : 0.0, x2 = 0;
    for (int r = 0; r + 1 < n; ++r) {
        const double c = subdiagonal_[r], d = diagonal_[r + 1] - lambda, e = r + 2 < n ? subdiagonal_[r + 1] : 0.0;
        double p0, p1, p2, o0, o1, o2;
        swapped[r] = 0;
        if (std::fabs(c) > std::fabs(x0)) {
            p0 = c, p1 = d, p2 = e, o0 = x0, o1 = x1, o2 = x2;
            swapped[r] = 1;
        } else {
            p0 = x0, p1 = x1, p2 = x2, o0 = c, o1 = d, o2 = e;
        }
        if (std::fabs(p0) < tiny) p0 = tiny;
        const double f = o0 / p0;
        u0[r] = p0, u1[r] = p1, u2[r] = p2, m[r] = f;
        x0 = o1 - f * p1, x1 = o2 - f * p2, x2 = 0;
    }
    if (std::fabs(x0) < tiny) x0 = tiny;
    u0[n - 1] = x0;
    for (int r = 0; r < n; ++r) u0[r] = 1.0 / u0[r];  // the pivots' reciprocals
    for (int iter = 0; iter < solves; ++iter) {
        for (int r = 0; r < n; ++r) b[r] = y[r];
        for (int r = 0; r + 1 < n; ++r) {
            if (swapped[r]) std::swap(b[r], b[r + 1]);
            b[r + 1] -= m[r] * b[r];
        }
        for (int r = n - 1; r >= 0; --r) {
            double s = b[r];
            if (r + 1 < n) s -= u1[r] * y[r + 1];
            if (r + 2 < n) s -= u2[r] * y[r + 2];
            y[r] = s * u0[r];
        }
        double squares = 0;  // in order, the same bits on every build
        for (int r = 0; r < n; ++r) squares += y[r] * y[r];
        const double length = std::sqrt(squares);
        if (!(length > 0) || !std::isfinite(length)) return false;
        for (int r = 0; r < n; ++r) y[r] /= length;
    }
    return true;
}

double TridiagonalLevels::residual(double lambda, const VectorXd &y) const {
    const int n = n_;
    double residual = 0;
    for (int r = 0; r < n; ++r) {
        double t = (diagonal_[r] - lambda) * y[r];
        if (r > 0) t += subdiagonal_[r - 1] * y[r - 1];
        if (r + 1 < n) t += subdiagonal_[r] * y[r + 1];
        residual = std::max(residual, std::fabs(t));
    }
    return residual;
}

void TridiagonalLevels::fixed_start(VectorXd &y) const {
    // Exact binary fractions, with no symmetry of T's.
    y.resize(n_);
    for (int r = 0; r < n_; ++r) y[r] = 1.0 + 0.125 * ((5 * r) % 7);
}

bool TridiagonalLevels::tridiagonal_vector(int k, VectorXd &y) {
    const int n = n_;
    const double norm = this->norm();
    // Levels nearer than this to a neighbour are left to the full solve: the
    // vector's error is rounding over the gap.
    const double parted = 1e-7 * norm;
    if ((k > 0 && values_[k] - values_[k - 1] < parted) || (k + 1 < n && values_[k + 1] - values_[k] < parted))
        return false;
    work_.resize(5 * static_cast<std::size_t>(n));
    swapped_.resize(n);
    fixed_start(y);
    if (!inverse_iteration(values_[k], 3, y, norm)) return false;
    // The residual at rounding, or the full solve.
    return residual(values_[k], y) <= 64 * std::numeric_limits<double>::epsilon() * norm * n;
}

int TridiagonalLevels::below(double x) const {
    // Sturm's count: the negative pivots of T - x = L D L^T.
    const int n = n_;
    const double tiny = std::numeric_limits<double>::min() / std::numeric_limits<double>::epsilon();
    int count = 0;
    double q = diagonal_[0] - x;
    for (int r = 0;; ++r) {
        if (q == 0.0) q = -tiny;
        if (q < 0) ++count;
        if (r + 1 == n) break;
        q = (diagonal_[r + 1] - x) - subdiagonal_[r] * subdiagonal_[r] / q;
    }
    return count;
}

bool TridiagonalLevels::level(int k, double guess, double &value, VectorXd &y) {
    // One solve at the guess, then a solve at each Rayleigh quotient until
    // the residual is at rounding (three at most): from a guess much nearer
    // to level k than to its neighbours the first quotient is already
    // exact to the square of the guess's relative error, the next vector at
    // rounding.  Sturm's counts then prove it level k and parted from its
    // neighbours as the full solve's vectors need (tridiagonal_vector).
    const int n = n_;
    const double norm = this->norm();
    work_.resize(5 * static_cast<std::size_t>(n));
    swapped_.resize(n);
    fixed_start(y);
    if (!inverse_iteration(guess, 1, y, norm)) return false;
    auto quotient = [&] {
        double q = 0;
        for (int r = 0; r < n; ++r) {
            double t = diagonal_[r] * y[r];
            if (r > 0) t += subdiagonal_[r - 1] * y[r - 1];
            if (r + 1 < n) t += subdiagonal_[r] * y[r + 1];
            q += y[r] * t;
        }
        return q;
    };
    const double rounding = 64 * std::numeric_limits<double>::epsilon() * norm * n;
    bool settled = false;
    for (int round = 0; round < 3 && !settled; ++round) {
        value = quotient();
        if (!inverse_iteration(value, 1, y, norm)) return false;
        value = quotient();
        settled = residual(value, y) <= rounding;
    }
    if (!settled) return false;
    const double parted = 1e-7 * norm;
    return below(value - parted) == k && below(value + parted) == k + 1;
}

bool TridiagonalLevels::partition(double kT, double c, double &z) const {
    // tr exp(S), S = -(T - c)/kT, from the traces of S's powers:
    // tr S^p = sum_i (S^a e_i).(S^b e_i), a + b = p, summed to the term
    // past which the rest is under 1e-17 of the sum (rho^p/p!, rho >= ||S||).
    const int n = n_;
    double rho = 0;
    for (int r = 0; r < n; ++r)
        rho = std::max(rho, std::fabs(diagonal_[r] - c) + (r > 0 ? std::fabs(subdiagonal_[r - 1]) : 0.0) +
                                (r + 1 < n ? std::fabs(subdiagonal_[r]) : 0.0));
    rho /= kT;
    if (!(rho <= 2.0)) return false;
    int P = 0;
    for (double term = 1; term > 1e-17; ) term *= rho / ++P;
    const int Q = (P + 1) / 2;  // S^q e_i for q <= Q, nonzero on rows i - q to i + q
    moments_.assign(static_cast<std::size_t>(Q + 1) * n + P + 1, 0.0);
    double *const u = moments_.data(), *const traces = u + static_cast<std::size_t>(Q + 1) * n;
    const double scale = -1.0 / kT;
    for (int i = 0; i < n; ++i) {
        std::fill(u, u + static_cast<std::size_t>(Q + 1) * n, 0.0);
        u[i] = 1.0;
        for (int q = 1; q <= Q; ++q) {
            const double *x = u + static_cast<std::size_t>(q - 1) * n;
            double *out = u + static_cast<std::size_t>(q) * n;
            const int lo = std::max(0, i - q), hi = std::min(n - 1, i + q);
            for (int r = lo; r <= hi; ++r) {
                double t = (diagonal_[r] - c) * x[r];
                if (r > 0) t += subdiagonal_[r - 1] * x[r - 1];
                if (r + 1 < n) t += subdiagonal_[r] * x[r + 1];
                out[r] = scale * t;
            }
        }
        for (int p = 0; p <= P; ++p) {
            const int a = p / 2, b = p - a;
            const double *x = u + static_cast<std::size_t>(a) * n, *w = u + static_cast<std::size_t>(b) * n;
            const int lo = std::max(0, i - a), hi = std::min(n - 1, i + a);
            double dot = 0;
            for (int r = lo; r <= hi; ++r) dot += x[r] * w[r];
            traces[p] += dot;
        }
    }
    // Highest power first: sum_p traces_p / p!, Horner's way.
    double sum = 0;
    for (int p = P; p >= 1; --p) sum = (sum + traces[p]) / p;
    z = sum + traces[0];
    return std::isfinite(z) && z > 0;
}

double TridiagonalLevels::mean_diagonal() const {
    double sum = 0;
    for (int r = 0; r < n_; ++r) sum += diagonal_[r];
    return n_ > 0 ? sum / n_ : 0.0;
}

void TridiagonalLevels::carry_back(const VectorXd &y, MatrixXcd &out, int col) {
    // x = H_0 H_1 ... H_{n-2} y, the last reflection first.
    const int n = n_;
    double *const x_re = p_re_.data(), *const x_im = p_im_.data();
    for (int r = 0; r < n; ++r) x_re[r] = y[r], x_im[r] = 0.0;
    for (int k = n - 2; k >= 0; --k) {
        const double t_re = tau_re_[k], t_im = tau_im_[k];
        if (t_re == 0.0 && t_im == 0.0) continue;
        const int s = k + 1, m = n - s;
        const double *v_re = re_.data() + s + k * n, *v_im = im_.data() + s + k * n;
        // g = v^H x (v[0] = 1).
        double g_re = x_re[s], g_im = x_im[s];
        for (int r = 1; r < m; ++r) {
            g_re += v_re[r] * x_re[s + r] + v_im[r] * x_im[s + r];
            g_im += v_re[r] * x_im[s + r] - v_im[r] * x_re[s + r];
        }
        const double f_re = t_re * g_re - t_im * g_im, f_im = t_re * g_im + t_im * g_re;
        x_re[s] -= f_re;
        x_im[s] -= f_im;
        for (int r = 1; r < m; ++r) {
            x_re[s + r] -= v_re[r] * f_re - v_im[r] * f_im;
            x_im[s + r] -= v_re[r] * f_im + v_im[r] * f_re;
        }
    }
    for (int r = 0; r < n; ++r) out(r, col) = {x_re[r], x_im[r]};
}

bool TridiagonalLevels::vectors(int i, int j, MatrixXcd &out) {
    VectorXd yi, yj;
    if (!tridiagonal_vector(i, yi) || !tridiagonal_vector(j, yj)) return false;
    out.resize(n_, 2);
    carry_back(yi, out, 0);
    carry_back(yj, out, 1);
    return true;
}

}  // namespace pairspec
