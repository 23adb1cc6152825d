// Saving a sparse matrix as a Matlab level-4 sparse record, read back with scipy.io.loadmat.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "solve.h"

namespace {

namespace fs = std::filesystem;

const char* const python = "/usr/bin/python3";

// Loads `mat` with scipy, takes the record `name`, and compares it entry by entry with the expected triplets
// (row col re im, 1-based) of `expected`; exit status 0 only when it is a sparse n × n matrix of the expected
// value kind and every entry matches exactly.
const char* const checker = R"(
import sys, numpy as np, scipy.io, scipy.sparse
mat, name, expected, n, want_complex = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5] == '1'
a = scipy.io.loadmat(mat)[name]
if not scipy.sparse.issparse(a): sys.exit('not sparse')
if a.shape != (n, n): sys.exit('shape %s' % (a.shape,))
if np.iscomplexobj(a.toarray()) != want_complex: sys.exit('value kind')
e = np.zeros((n, n), complex)
for i, j, re, im in np.loadtxt(expected, ndmin=2):
    e[int(i) - 1, int(j) - 1] = re + 1j * im
d = np.abs(a.toarray() - e).max()
if d != 0: sys.exit('difference %g' % d)
)";

bool have_scipy()
{
    std::string cmd = std::string(python) + " -c 'import scipy.io' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

class SparseSave : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        if (!have_scipy())
            GTEST_SKIP() << python << " with scipy is not available";
        dir = fs::temp_directory_path() / ("korvane_sparse_save_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "check.py") << checker;
    }
    void TearDown() override
    {
        if (!dir.empty())
            fs::remove_all(dir);
    }
    // Saves, writes the expected triplets and runs the checker; returns its exit status.
    int round_trip(const SparseMatrix& s, const std::map<std::pair<int, int>, cx>& expected, bool want_complex)
    {
        const fs::path mat = dir / "S.mat", txt = dir / "expected.txt";
        EXPECT_TRUE(sparse_save(s, mat.string(), "MZMt"));
        {
            std::ofstream out(txt);
            out.precision(17);
            for (const auto& [pos, v] : expected)
                out << pos.first << ' ' << pos.second << ' ' << v.real() << ' ' << v.imag() << '\n';
        }
        std::string cmd = std::string(python) + " " + (dir / "check.py").string() + " " + mat.string() + " MZMt " +
                          txt.string() + " " + std::to_string(sparse_order(s)) + (want_complex ? " 1" : " 0");
        return std::system(cmd.c_str());
    }
};

const std::map<std::pair<int, int>, cx> values = {
    {{1, 1}, cx(4.0, 0.25)}, {{3, 1}, cx(-1.0, 1e-9)}, {{2, 2}, cx(5.0, -3.0)},
    {{1, 3}, cx(-1.0, 2.0)}, {{3, 3}, cx(6.5, 1.0)},   {{4, 4}, cx(1e-300, 1e300)},
};

TEST_F(SparseSave, ComplexMatrixBeforeFactoring)
{
    int err = 0;
    auto s = sparse_create(5, true, err);
    for (const auto& [pos, v] : values)
        *sparse_entry(*s, pos.first, pos.second) = v;
    // Column 5 is left empty: the size still comes from the last row of the record.
    EXPECT_EQ(round_trip(*s, values, true), 0);
}

TEST_F(SparseSave, RealMatrixAfterFactoring)
{
    int err = 0;
    auto s = sparse_create(4, false, err);
    std::map<std::pair<int, int>, cx> expected;
    for (const auto& [pos, v] : values) {
        *sparse_entry(*s, pos.first, pos.second) = v;
        expected[pos] = cx(pos.first == 4 ? 1.0 : v.real(), 0.0);
    }
    *sparse_entry(*s, 4, 4) = 1.0;
    ASSERT_EQ(sparse_factor(*s), 0);
    EXPECT_EQ(round_trip(*s, expected, false), 0);
}

TEST_F(SparseSave, LosslessMatrixAfterFactoringKeepsItsImaginaryValues)
{
    int err = 0;
    auto s = sparse_create(3, true, err);
    const std::map<std::pair<int, int>, cx> lossless = {
        {{1, 1}, cx(0.0, 3.0)}, {{2, 1}, cx(0.0, -1.0)}, {{1, 2}, cx(0.0, -1.0)}, {{2, 2}, cx(0.0, 3.0)},
        {{3, 3}, cx(0.0, 2.0)}};
    for (const auto& [pos, v] : lossless)
        *sparse_entry(*s, pos.first, pos.second) = v;
    sparse_set_lossless(*s);
    ASSERT_EQ(sparse_factor(*s), 0);
    EXPECT_EQ(round_trip(*s, lossless, true), 0);
}

TEST(SparseSaveFailure, UnopenableFileReportsFailure)
{
    int err = 0;
    auto s = sparse_create(2, true, err);
    *sparse_entry(*s, 1, 1) = 1.0;
    EXPECT_FALSE(sparse_save(*s, "/nonexistent-dir/for/sure/MZMt.mat", "MZMt"));
}

}  // namespace
