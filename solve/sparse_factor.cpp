// Factorization of the sparse matrix layer: conversion of the hashed entries to compressed-column form, then KLU's
// symbolic analysis (AMD ordering of the block triangular form's blocks) and numeric factorization with threshold
// partial pivoting (tolerance 0.001), real or complex.
#include <algorithm>

#include "sparse_internal.h"

namespace {

// Collects the entries column by column (rows increasing within each column) into the compressed arrays, in the
// value layout of the matrix's mode, and releases the entry pool.
void convert(SparseMatrix& s)
{
    const bool complex_values = s.is_complex;
    s.nnz = s.num_entries;
    s.col_start = sparse_vector<int>(static_cast<long>(s.n) + 1, KSITE("sparse"));
    s.row_index = sparse_vector<int>(s.nnz, KSITE("sparse"));
    s.values = sparse_vector<double>(complex_values ? 2L * s.nnz : s.nnz, KSITE("sparse"));
    s.values_complex = complex_values;

    std::vector<const SparseEntry*> column;
    int pos = 0;
    for (int c = 0; c < s.n; ++c) {
        s.col_start[c] = pos;
        const SparseColumn& table = s.columns[c];
        column.clear();
        for (const SparseEntry* head : table.buckets)
            for (const SparseEntry* e = head; e; e = e->next)
                column.push_back(e);
        std::sort(column.begin(), column.end(),
                  [](const SparseEntry* a, const SparseEntry* b) { return a->row < b->row; });
        for (const SparseEntry* e : column) {
            s.row_index[pos] = e->row - 1;
            if (complex_values) {
                s.values[2 * pos] = e->value.real();
                s.values[2 * pos + 1] = e->value.imag();
            } else {
                s.values[pos] = s.lossless ? e->value.imag() : e->value.real();
            }
            ++pos;
        }
    }
    s.col_start[s.n] = pos;

    s.columns = {};
    s.pool.clear();
    s.pool_used = 0;
    s.tables_live = false;
}

}  // namespace

int sparse_factor(SparseMatrix& s)
{
    if (s.tables_live)
        convert(s);
    else if (s.values_complex && s.lossless) {
        // Switched to the lossless mode after the last conversion: keep the imaginary parts only.
        for (int k = 0; k < s.nnz; ++k)
            s.values[k] = s.values[2 * k + 1];
        s.values.resize(s.nnz);
        s.values_complex = false;
    }

    sparse_free_factors(s);
    s.symbolic = klu_analyze(s.n, s.col_start.data(), s.row_index.data(), &s.control);
    if (!s.symbolic || s.control.status != KLU_OK) {
        s.klu_status = s.control.status != KLU_OK ? s.control.status : KLU_INVALID;
        sparse_free_factors(s);
        return SPARSE_FACTOR_FAILED;
    }
    s.numeric_complex = s.values_complex;
    s.numeric = s.values_complex
                    ? klu_z_factor(s.col_start.data(), s.row_index.data(), s.values.data(), s.symbolic, &s.control)
                    : klu_factor(s.col_start.data(), s.row_index.data(), s.values.data(), s.symbolic, &s.control);
    s.klu_status = s.control.status;
    if (!s.numeric || s.control.status != KLU_OK) {
        if (s.klu_status == KLU_OK)
            s.klu_status = KLU_INVALID;
        sparse_free_factors(s);
        return SPARSE_FACTOR_FAILED;
    }
    return SPARSE_OK;
}

int sparse_factor_tol(SparseMatrix& s, double /*pivot_tol*/) { return sparse_factor(s); }
