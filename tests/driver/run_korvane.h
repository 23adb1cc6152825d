// Helpers for the whole-program tests of korvane: a scratch working directory per run, running the binary,
// reading the result file "Zc.mat" (text) and Matlab level-4 binary files back. Used only by the tests in this
// folder.
#pragma once

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace korvane_test {

using cx = std::complex<double>;

using test_support::ScratchDir;

// Three ports (p1, p2, p3) on a bus of four copper bars of 2 × 2 filaments joined at the far end, the fourth bar
// the common return; seven frequencies, 1 kHz to 1 GHz.
inline constexpr const char* THREE_PORT_BUS = R"(three ports on a bus
.units mm
.default sigma=5.8e4 w=0.2 h=0.05 nwinc=2 nhinc=2
N1 x=0 y=0 z=0
N2 x=10 y=0 z=0
N3 x=0 y=0.5 z=0
N4 x=10 y=0.5 z=0
N5 x=0 y=1 z=0
N6 x=10 y=1 z=0
N7 x=10 y=1.5 z=0
N8 x=0 y=1.5 z=0
E1 N1 N2
E2 N3 N4
E3 N5 N6
E4 N8 N7
.equiv N2 N4 N6 N7
.external N1 N8 p1
.external N3 N8 p2
.external N5 N8 p3
.freq fmin=1e3 fmax=1e9 ndec=1
.end
)";

struct KorvaneRun {
    int status = -1;  // exit status, -1 when killed by a signal
    std::string out, err;
};

inline int shell_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }

// Runs a shell command with dir as the working directory; returns its exit status.
inline int run_shell(const ScratchDir& dir, const std::string& command)
{
    return shell_status(std::system(("cd '" + dir.path() + "' && " + command).c_str()));
}

// Writes `input` as "in.inp" into dir and runs korvane on it there with the extra arguments `args`.
inline KorvaneRun run_korvane(const ScratchDir& dir, const std::string& input, const std::string& args)
{
    dir.write("in.inp", input);
    KorvaneRun r;
    r.status = run_shell(dir, std::string("'") + KORVANE_BIN + "' in.inp " + args +
                                  " < /dev/null > .run_out 2> .run_err");
    r.out = dir.read(".run_out");
    r.err = dir.read(".run_err");
    return r;
}

// One matrix block of the result file.
struct Block {
    std::string kind;  // "Impedance" or "ADMITTANCE"
    double freq = 0;
    int rows = 0, cols = 0;
    std::vector<cx> v;  // row order
    cx at(int i, int j) const { return v[static_cast<std::size_t>(i) * cols + j]; }
};

struct ResultFile {
    std::vector<std::string> header;  // the Row and Col lines before the first block
    std::vector<Block> blocks;
};

// Parses the text of a result file. Every line is either a Row/Col header line, a block header
// "<kind> matrix for frequency = <f> <n> x <m>" or one of the block's n matrix lines of m entries
// "<re> <+im>j"; anything else is a test failure.
inline ResultFile parse_result_file(const std::string& text)
{
    ResultFile res;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Row ", 0) == 0 || line.rfind("Col ", 0) == 0) {
            EXPECT_TRUE(res.blocks.empty()) << "header line after a block: " << line;
            res.header.push_back(line);
            continue;
        }
        Block b;
        char kind[32];
        int used = 0;
        if (std::sscanf(line.c_str(), "%31s matrix for frequency = %lg %d x %d%n", kind, &b.freq, &b.rows,
                        &b.cols, &used) != 4 ||
            used != static_cast<int>(line.size())) {
            ADD_FAILURE() << "unexpected line in the result file: '" << line << "'";
            return res;
        }
        b.kind = kind;
        for (int i = 0; i < b.rows; i++) {
            if (!std::getline(in, line)) {
                ADD_FAILURE() << "result file ends inside a block";
                return res;
            }
            std::istringstream row(line);
            for (int j = 0; j < b.cols; j++) {
                double re;
                std::string im;
                if (!(row >> re >> im) || im.size() < 2 || im.back() != 'j' ||
                    (im[0] != '+' && im[0] != '-')) {
                    ADD_FAILURE() << "bad matrix line: '" << line << "'";
                    return res;
                }
                b.v.emplace_back(re, std::strtod(im.c_str(), nullptr));
            }
            std::string rest;
            EXPECT_FALSE(row >> rest) << "extra text on matrix line: '" << line << "'";
        }
        res.blocks.push_back(b);
    }
    return res;
}

// One record of a Matlab level-4 file (full matrices only; values kept in the file's column-major order).
struct MatRecord {
    int type = 0, rows = 0, cols = 0;
    bool imag = false;
    std::string name;
    std::vector<cx> v;  // column-major
    cx at(int i, int j) const { return v[static_cast<std::size_t>(j) * rows + i]; }
};

// Reads every record of a level-4 file: five little-endian int32 words (type, mrows, ncols, imagf, namlen), the
// zero-terminated name, the real parts and, with imagf, the imaginary parts. A malformed file is a test failure.
inline std::vector<MatRecord> read_mat4(const std::string& bytes)
{
    std::vector<MatRecord> recs;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::int32_t h[5];
        if (bytes.size() - pos < sizeof h) {
            ADD_FAILURE() << "truncated record header at byte " << pos;
            return recs;
        }
        std::memcpy(h, bytes.data() + pos, sizeof h);
        pos += sizeof h;
        MatRecord r;
        r.type = h[0];
        r.rows = h[1];
        r.cols = h[2];
        r.imag = h[3] != 0;
        const std::size_t count = static_cast<std::size_t>(r.rows) * static_cast<std::size_t>(r.cols);
        const std::size_t need = static_cast<std::size_t>(h[4]) + 8 * count * (r.imag ? 2 : 1);
        if (h[4] < 1 || r.rows < 0 || r.cols < 0 || bytes.size() - pos < need || bytes[pos + h[4] - 1] != '\0') {
            ADD_FAILURE() << "malformed record at byte " << pos - sizeof h;
            return recs;
        }
        r.name.assign(bytes.data() + pos, static_cast<std::size_t>(h[4]) - 1);
        pos += static_cast<std::size_t>(h[4]);
        std::vector<double> re(count), im(count, 0.0);
        std::memcpy(re.data(), bytes.data() + pos, 8 * count);
        pos += 8 * count;
        if (r.imag) {
            std::memcpy(im.data(), bytes.data() + pos, 8 * count);
            pos += 8 * count;
        }
        for (std::size_t k = 0; k < count; k++) r.v.emplace_back(re[k], im[k]);
        recs.push_back(std::move(r));
    }
    return recs;
}

}  // namespace korvane_test
