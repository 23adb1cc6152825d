// GMRES of Saad and Schultz (SIAM J. Sci. Stat. Comput. 7, 1986), unrestarted: modified Gram–Schmidt Arnoldi with
// complex Givens rotations, and a convergence test on the residual and on the element-wise change of the iterate.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "fatal.h"
#include "solve.h"

namespace {

// Makes the workspace fit order n and m iterations; a fresh workspace starts from zeros. The Krylov basis V is
// not made here: it grows by one vector per iteration (`krylov_vector`), so a run that converges in few
// iterations never holds the basis of the iteration limit.
void fit_workspace(GmresWorkspace& ws, int n, int m)
{
    if (n <= ws.n && m <= ws.m)
        return;
    const int nn = std::max(n, ws.n), mm = std::max(m, ws.m);
    try {
        const std::size_t cols = static_cast<std::size_t>(mm) + 1;
        account(static_cast<long>((4 * cols + cols * cols + 4 * nn) * sizeof(cx)), IND, KSITE("gmres"));
        ws.c.assign(cols, 0);
        ws.s.assign(cols, 0);
        ws.g.assign(cols, 0);
        ws.y.assign(cols, 0);
        ws.H.assign(cols, std::vector<cx>(cols));
        if (nn > ws.n)
            ws.V.clear();  // vectors of the old order are too short; they grow again as needed
        ws.V.reserve(cols);
        ws.r.assign(nn, 0);
        ws.w.assign(nn, 0);
        ws.current.assign(nn, 0);
        ws.previous.assign(nn, 0);
    } catch (const std::bad_alloc&) {
        fatal("no space \n");
    }
    ws.n = nn;
    ws.m = mm;
}

// Krylov vector k (ws.n entries), added to the basis when the iterations first reach it; the workspace keeps it
// for later solves.
std::vector<cx>& krylov_vector(GmresWorkspace& ws, int k)
{
    while (static_cast<int>(ws.V.size()) <= k) {
        try {
            account(static_cast<long>(static_cast<std::size_t>(ws.n) * sizeof(cx)), IND, KSITE("gmres"));
            ws.V.emplace_back(static_cast<std::size_t>(ws.n));
        } catch (const std::bad_alloc&) {
            fatal("no space \n");
        }
    }
    return ws.V[static_cast<std::size_t>(k)];
}

// Back substitution H[0..k-1][0..k-1]·y = g[0..k-1].
void solve_upper(GmresWorkspace& ws, int k)
{
    for (int i = k - 1; i >= 0; --i) {
        cx sum = ws.g[i];
        for (int j = i + 1; j < k; ++j)
            sum -= ws.H[i][j] * ws.y[j];
        ws.y[i] = sum / ws.H[i][i];
    }
}

// Largest |a_k − b_k| / (|a_k| + floor) over one part (real or imaginary); quotients that are not numbers are
// ignored.
template <class Part>
double largest_change(const std::vector<cx>& a, const std::vector<cx>& b, int n, double abs_tol, Part part)
{
    double biggest = 0;
    for (int k = 0; k < n; ++k)
        biggest = std::max(biggest, std::fabs(part(a[k])));
    double floor = abs_tol * biggest;
    if (floor == 0)
        floor = 1e-200;
    double change = 0;
    for (int k = 0; k < n; ++k) {
        double q = std::fabs(part(a[k]) - part(b[k])) / (std::fabs(part(a[k])) + floor);
        if (!std::isnan(q))
            change = std::max(change, q);
    }
    return change;
}

}  // namespace

cx gmres_inner(const std::vector<cx>& x, const std::vector<cx>& y, int n)
{
    cx sum = 0;
    for (int k = 0; k < n; ++k)
        sum += x[k] * std::conj(y[k]);
    return sum;
}

int gmres(const std::vector<cx>& b, std::vector<cx>& x, const InnerProduct& inner, const MatVec& matvec, int n,
          int m, double tol, double abs_tol, bool debug, GmresWorkspace& ws, const GmresHistory* hist, int column,
          std::FILE* out)
{
    fit_workspace(ws, n, m);
    auto norm = [&](const std::vector<cx>& v) { return std::sqrt(std::abs(inner(v, v, n))); };

    // r0 = b − A·x0; r0 = b exactly when x0 = 0 (A·0 = 0), without the product.
    std::vector<cx>& r = ws.r;
    if (std::all_of(x.begin(), x.begin() + n, [](const cx& v) { return v == cx(0); })) {
        std::copy(b.begin(), b.begin() + n, r.begin());
    } else {
        for (int k = 0; k < n; ++k)
            ws.w[k] = x[k];
        matvec(r, ws.w);
        for (int k = 0; k < n; ++k)
            r[k] = b[k] - r[k];
    }
    const double beta = norm(r);
    if (debug)
        std::fprintf(out, "zeta=%lg (initial rnorm)\n", beta);
    std::fill(ws.c.begin(), ws.c.end(), cx(0));
    std::fill(ws.s.begin(), ws.s.end(), cx(0));
    std::fill(ws.g.begin(), ws.g.end(), cx(0));
    std::fill(ws.y.begin(), ws.y.end(), cx(0));
    for (auto& col : ws.H)
        std::fill(col.begin(), col.end(), cx(0));
    std::vector<cx>& v0 = krylov_vector(ws, 0);
    for (int k = 0; k < n; ++k)
        v0[k] = beta > 0 ? r[k] / beta : cx(0);
    ws.g[0] = beta;
    // The first iteration's change is measured from the initial guess.
    for (int k = 0; k < n; ++k)
        ws.current[k] = x[k];

    double rho = beta;
    double d_re = 2 * tol, d_im = 2 * tol;
    int done = 0;
    for (int i = 0; i < m; ++i) {
        if (rho <= 1e-13 * beta)
            break;
        if (rho <= tol * beta && d_re <= tol && d_im <= tol)
            break;
        // w = A·v_i, orthogonalised against v_0 … v_i.
        std::vector<cx>& w = ws.w;
        std::copy(ws.V[i].begin(), ws.V[i].end(), r.begin());  // the product may overwrite its input
        matvec(w, r);
        for (int j = 0; j <= i; ++j) {
            cx h = inner(w, ws.V[j], n);
            for (int k = 0; k < n; ++k)
                w[k] -= h * ws.V[j][k];
            ws.H[j][i] = h;
        }
        const double h_next = norm(w);
        std::vector<cx>& v_next = krylov_vector(ws, i + 1);
        for (int k = 0; k < n; ++k)
            v_next[k] = h_next != 0 ? w[k] / h_next : cx(0);
        // Earlier rotations, then a new one that annihilates h_next.
        for (int k = 0; k < i; ++k) {
            cx a = ws.H[k][i], d = ws.H[k + 1][i];
            ws.H[k][i] = std::conj(ws.c[k]) * a - std::conj(ws.s[k]) * d;
            ws.H[k + 1][i] = ws.s[k] * a + ws.c[k] * d;
        }
        cx a = ws.H[i][i];
        double nu = std::sqrt(std::norm(a) + h_next * h_next);
        ws.c[i] = a / nu;
        ws.s[i] = -h_next / nu;
        ws.H[i][i] = std::conj(ws.c[i]) * a - std::conj(ws.s[i]) * h_next;
        ws.H[i + 1][i] = 0;
        ws.g[i + 1] = ws.s[i] * ws.g[i];
        ws.g[i] = std::conj(ws.c[i]) * ws.g[i];
        rho = std::abs(ws.g[i + 1]);
        done = i + 1;

        // Current iterate and its change.
        solve_upper(ws, done);
        ws.previous.swap(ws.current);
        for (int k = 0; k < n; ++k) {
            cx v = x[k];
            for (int j = 0; j < done; ++j)
                v += ws.y[j] * ws.V[j][k];
            ws.current[k] = v;
        }
        d_re = largest_change(ws.current, ws.previous, n, abs_tol, [](const cx& z) { return z.real(); });
        d_im = largest_change(ws.current, ws.previous, n, abs_tol, [](const cx& z) { return z.imag(); });

        if (debug)
            std::fprintf(out, "%d rnorm=%g real_part=%lg imag_part=%lg\n", i + 1, rho, d_re, d_im);
        else
            std::fprintf(out, "%d ", i + 1);
        std::fflush(out);
        if (hist != nullptr && hist->resids != nullptr) {
            (*hist->resids)[column][i] = rho;
            (*hist->resid_real)[column][i] = d_re;
            (*hist->resid_imag)[column][i] = d_im;
        }
        if (i + 1 == m)
            break;
    }
    if (hist != nullptr && hist->niters != nullptr)
        (*hist->niters)[column] = done - 1;
    if (done == m)
        std::fprintf(out, "Warning: Convergence not reached. Stopping iteration...\n");
    if (debug)
        std::fprintf(out, "Total GMRES iters = %d\n", done);
    else
        std::fprintf(out, "\n");
    if (done > 0) {
        solve_upper(ws, done);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < done; ++j)
                x[k] += ws.y[j] * ws.V[j][k];
    }
    return done;
}
