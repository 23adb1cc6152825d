// Helpers of the reduced-order model tests: a hand-made Problem whose mesh matrix M, filament resistances R,
// partial inductances L and ports are chosen directly (no input file), and the dense reference algebra that the
// reduced model is checked against (Gaussian elimination with partial pivoting, written here independently of the
// program's solvers).
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "geometry.h"
#include "rom.h"

namespace rom_test {

using cxd = std::complex<double>;
template <class T>
using Mat = std::vector<std::vector<T>>;

template <class T>
Mat<T> zeros(std::size_t r, std::size_t c)
{
    return Mat<T>(r, std::vector<T>(c, T{}));
}

template <class T>
Mat<T> matmul(const Mat<T>& a, const Mat<T>& b)
{
    Mat<T> c = zeros<T>(a.size(), b.empty() ? 0 : b[0].size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t k = 0; k < b.size(); ++k)
            for (std::size_t j = 0; j < c[i].size(); ++j)
                c[i][j] += a[i][k] * b[k][j];
    return c;
}

template <class T>
Mat<T> transpose(const Mat<T>& a)
{
    Mat<T> t = zeros<T>(a.empty() ? 0 : a[0].size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j)
            t[j][i] = a[i][j];
    return t;
}

// X = A⁻¹·B by Gaussian elimination with partial pivoting (A square, copied).
template <class T>
Mat<T> solve(Mat<T> a, Mat<T> b)
{
    const std::size_t n = a.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t piv = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::abs(a[i][k]) > std::abs(a[piv][k]))
                piv = i;
        std::swap(a[k], a[piv]);
        std::swap(b[k], b[piv]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const T f = a[i][k] / a[k][k];
            for (std::size_t j = k; j < n; ++j)
                a[i][j] -= f * a[k][j];
            for (std::size_t j = 0; j < b[i].size(); ++j)
                b[i][j] -= f * b[k][j];
        }
    }
    for (std::size_t k = n; k-- > 0;) {
        for (std::size_t j = 0; j < b[k].size(); ++j) {
            T s = b[k][j];
            for (std::size_t i = k + 1; i < n; ++i)
                s -= a[k][i] * b[i][j];
            b[k][j] = s / a[k][k];
        }
    }
    return b;
}

template <class T>
double max_abs(const Mat<T>& a)
{
    double m = 0;
    for (const auto& row : a)
        for (const T& v : row)
            m = std::max(m, std::abs(v));
    return m;
}

template <class T>
double max_abs_diff(const Mat<T>& a, const Mat<T>& b)
{
    double m = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j)
            m = std::max(m, std::abs(a[i][j] - b[i][j]));
    return m;
}

inline Mat<cxd> to_complex(const Mat<double>& a)
{
    Mat<cxd> c = zeros<cxd>(a.size(), a.empty() ? 0 : a[0].size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[i].size(); ++j)
            c[i][j] = a[i][j];
    return c;
}

// The circuit data of a structure: mesh matrix M (N × F, entries −1, 0, +1), filament resistances R (ohm), the
// partial inductance matrix L (F × F, henry, symmetric positive definite), and per port index its (mesh, sign)
// list.
struct Circuit {
    int N = 0, F = 0;
    Mat<double> M;
    std::vector<double> R;
    Mat<double> L;
    std::vector<std::vector<std::pair<int, int>>> ports;

    int m() const { return static_cast<int>(ports.size()); }
    Mat<double> Rm() const
    {
        Mat<double> r = zeros<double>(N, N);
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                for (int f = 0; f < F; ++f)
                    r[i][j] += M[i][f] * R[f] * M[j][f];
        return r;
    }
    Mat<double> Lm() const { return matmul(matmul(M, L), transpose(M)); }
    Mat<double> B() const
    {
        Mat<double> b = zeros<double>(N, ports.size());
        for (std::size_t k = 0; k < ports.size(); ++k)
            for (auto [mesh, sign] : ports[k])
                b[mesh][k] = sign;
        return b;
    }
    // Y(s) = Bᵗ·(R_m + s·L_m)⁻¹·B.
    Mat<cxd> Y(cxd s) const
    {
        Mat<cxd> z = to_complex(Rm());
        Mat<double> lm = Lm();
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
                z[i][j] += s * lm[i][j];
        Mat<cxd> b = to_complex(B());
        return matmul(transpose(b), solve(z, b));
    }
    // The block moments M_k = Bᵗ·(−R_m⁻¹·L_m)^k·R_m⁻¹·B of Y(s) = Σ s^k·M_k, k = 0 … count − 1.
    std::vector<Mat<double>> moments(int count) const
    {
        const Mat<double> rm = Rm(), lm = Lm(), b = B(), bt = transpose(b);
        std::vector<Mat<double>> out;
        Mat<double> z = solve(rm, b);
        for (int k = 0; k < count; ++k) {
            out.push_back(matmul(bt, z));
            z = solve(rm, matmul(lm, z));
            for (auto& row : z)
                for (double& v : row)
                    v = -v;
        }
        return out;
    }
};

// A random structure: M = [I | random ±1 entries] (full row rank, so R_m is positive definite), resistances of
// 1 to 5 mΩ and L = 1 nH·(G·Gᵗ/F + ½·I) (positive definite, unit-scale off-diagonal couplings).
inline Circuit random_circuit(int N, int F, std::vector<std::vector<std::pair<int, int>>> ports,
                              unsigned seed = 7)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Circuit c;
    c.N = N;
    c.F = F;
    c.M = zeros<double>(N, F);
    for (int i = 0; i < N; ++i) {
        c.M[i][i] = 1;
        for (int f = N; f < F; ++f) {
            const double r = u(gen);
            c.M[i][f] = r > 0.6 ? 1 : r < -0.6 ? -1 : 0;
        }
    }
    for (int f = 0; f < F; ++f)
        c.R.push_back(1e-3 * (3.0 + 2.0 * u(gen)));
    Mat<double> g = zeros<double>(F, F);
    for (auto& row : g)
        for (double& v : row)
            v = u(gen);
    c.L = matmul(g, transpose(g));
    for (int i = 0; i < F; ++i)
        for (int j = 0; j < F; ++j)
            c.L[i][j] = 1e-9 * (c.L[i][j] / F + (i == j ? 0.5 : 0.0));
    c.ports = std::move(ports);
    return c;
}

// A Problem holding the circuit the way the run holds it: `meshes` rows and `fil_meshes` columns of M, R, and
// MZMt whose real parts are M·R·Mᵗ and imaginary parts M·L·Mᵗ (computed here, not by the program); the dense L;
// ports in `externals` newest first (highest index first) with their mesh lists.
struct ProblemHolder {
    Problem p;

    explicit ProblemHolder(const Circuit& c)
    {
        p.num_mesh = c.N;
        p.num_fils = c.F;
        p.R = c.R;
        p.meshes.assign(c.N, nullptr);
        p.fil_meshes.assign(c.F, nullptr);
        for (int i = c.N; i-- > 0;)
            for (int f = c.F; f-- > 0;)
                if (c.M[i][f] != 0) {
                    MeshElement* e = &p.mesh_element_pool.emplace_back();
                    e->fil_index = f;
                    e->sign = static_cast<int>(c.M[i][f]);
                    e->next = p.meshes[i];
                    p.meshes[i] = e;
                    MeshSign* s = &p.mesh_sign_pool.emplace_back();
                    s->mesh = i;
                    s->sign = e->sign;
                    s->next = p.fil_meshes[f];
                    p.fil_meshes[f] = s;
                }
        const Mat<double> rm = c.Rm(), lm = c.Lm();
        p.MZMt.assign(c.N, std::vector<cx>(c.N));
        for (int i = 0; i < c.N; ++i)
            for (int j = 0; j < c.N; ++j)
                p.MZMt[i][j] = cx(rm[i][j], lm[i][j]);
        p.L.assign(c.F, std::vector<double>(c.F));
        for (int i = 0; i < c.F; ++i)
            for (int j = 0; j < c.F; ++j)
                p.L[i][j] = c.L[i][j];
        for (int k = 0; k < c.m(); ++k) {
            Port* port = &p.port_pool.emplace_back();
            port->index = k;
            port->y_column = k;
            port->name1 = "a" + std::to_string(k);
            port->name2 = "b" + std::to_string(k);
            port->portname = "port" + std::to_string(k);
            for (auto it = c.ports[k].rbegin(); it != c.ports[k].rend(); ++it) {
                PortMesh* pm = &p.port_mesh_pool.emplace_back();
                pm->mesh = it->first;
                pm->sign = it->second;
                pm->next = port->meshes;
                port->meshes = pm;
            }
            port->next = p.externals;
            p.externals = port;
        }
        p.num_extern = c.m();
        p.num_cols = c.m();
    }
};

inline Mat<double> to_mat(const Dense<double>& d, int rows, int cols)
{
    Mat<double> a = zeros<double>(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            a[i][j] = d[i][j];
    return a;
}

// Y_r(s) = Crᵗ·(1 − s·Ar)⁻¹·Br of a model.
inline Mat<cxd> reduced_Y(const RomModel& model, cxd s)
{
    const int n = model.size;
    Mat<cxd> a = zeros<cxd>(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            a[i][j] = (i == j ? 1.0 : 0.0) - s * (*model.Ar)[i][j];
    Mat<cxd> br = to_complex(to_mat(*model.Br, n, model.m));
    Mat<cxd> crt = transpose(to_complex(to_mat(*model.Cr, n, model.p)));
    return matmul(crt, solve(a, br));
}

// The reduced moments Crᵗ·Ar^k·Br, k = 0 … count − 1.
inline std::vector<Mat<double>> reduced_moments(const RomModel& model, int count)
{
    const int n = model.size;
    const Mat<double> ar = to_mat(*model.Ar, n, n);
    const Mat<double> crt = transpose(to_mat(*model.Cr, n, model.p));
    Mat<double> z = to_mat(*model.Br, n, model.m);
    std::vector<Mat<double>> out;
    for (int k = 0; k < count; ++k) {
        out.push_back(matmul(crt, z));
        z = matmul(ar, z);
    }
    return out;
}

// Runs the reduction of a circuit with the dense product; the model's status is returned through `status`.
inline RomModel reduce(const Circuit& c, int q, RomStatus* status = nullptr)
{
    ProblemHolder h(c);
    Dense<double> B, C;
    RomStatus st = build_port_matrices(h.p, B, C);
    RomModel model;
    if (st.ok())
        st = ArnoldiROM(B, C, h.p, q, rom_dense_multiply(h.p), model);
    if (status)
        *status = st;
    return model;
}

}  // namespace rom_test
