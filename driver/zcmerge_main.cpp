// zcmerge -o Zc.mat part1.mat part2.mat ...: joins the result files of the parts of a split sweep (korvane
// --freq-index, with or without -x) into the file that one run of the whole sweep would have written, byte for
// byte (see sweep_part.h for the part record it reads).
//
// The parts must come from one structure (same ports, filament and mesh counts, sweep size and frequencies), and
// together hold every frequency of the sweep exactly once per port column. Parts that all solve the same columns
// give that run's file (impedance blocks, or admittance blocks of those columns with their header); parts whose
// columns differ must together hold every port at every frequency, and give the impedance file of the run that
// solves all ports, each Y assembled from the parts' exact columns and inverted as korvane inverts it. Anything
// else is refused with a message on standard error and exit status 1; the output is then not written.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "result_files.h"
#include "sweep_part.h"

namespace {

// Prints "zcmerge: " and the message on standard error and ends with status 1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void refuse(const char* fmt, ...)
{
    std::fprintf(stderr, "zcmerge: ");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
    std::exit(1);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "Usage: zcmerge -o <merged result file> <part result file> ...\n"
                         "  Joins the result files of korvane runs with --freq-index FIRST:LAST (and -x) into the\n"
                         "  file of one run over the whole sweep.\n");
    std::exit(1);
}

bool same_structure(const SweepPart& a, const SweepPart& b)
{
    std::vector<std::string> rows_a, rows_b;
    for (const std::string& h : a.header_lines)
        if (h.rfind("Row ", 0) == 0)
            rows_a.push_back(h);
    for (const std::string& h : b.header_lines)
        if (h.rfind("Row ", 0) == 0)
            rows_b.push_back(h);
    return a.structure == b.structure && a.sweep_count == b.sweep_count && a.num_fils == b.num_fils &&
           a.num_mesh == b.num_mesh && a.num_extern == b.num_extern && rows_a == rows_b;
}

// Where one port column of one frequency comes from.
struct Source {
    std::size_t part;
    const PartFrequency* freq;
    int col;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string out_path;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0) {
            if (i + 1 >= argc || !out_path.empty())
                usage();
            out_path = argv[++i];
        } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
            usage();
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (out_path.empty() || paths.empty())
        usage();

    std::vector<SweepPart> parts(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
        std::string why;
        if (!read_sweep_part(paths[k], parts[k], why))
            refuse("%s %s\n", paths[k].c_str(), why.c_str());
        if (!same_structure(parts[0], parts[k]))
            refuse("%s and %s are not parts of one sweep (different structures or solution settings)\n",
                   paths[0].c_str(), paths[k].c_str());
    }
    const SweepPart& first = parts[0];
    const int n = first.num_extern;

    // Port columns of every frequency of the sweep, from exactly one part each.
    std::vector<std::map<int, Source>> columns(static_cast<std::size_t>(first.sweep_count));
    for (std::size_t k = 0; k < parts.size(); ++k)
        for (const PartFrequency& f : parts[k].freqs)
            for (int c = 0; c < parts[k].num_cols; ++c) {
                auto& at = columns[static_cast<std::size_t>(f.index)];
                const int port = parts[k].column_port[static_cast<std::size_t>(c)];
                const auto [it, fresh] = at.emplace(port, Source{k, &f, c});
                if (!fresh)
                    refuse("%s and %s overlap: both hold frequency %d of the same port column\n",
                           paths[it->second.part].c_str(), paths[k].c_str(), f.index);
                if (std::memcmp(&it->second.freq->freq, &at.begin()->second.freq->freq, sizeof(double)) != 0)
                    refuse("%s and %s are not parts of one sweep (frequency %d differs)\n",
                           paths[at.begin()->second.part].c_str(), paths[k].c_str(), f.index);
            }
    std::set<int> ports_of_first;
    for (int index = 0; index < first.sweep_count; ++index) {
        const auto& at = columns[static_cast<std::size_t>(index)];
        if (at.empty())
            refuse("frequency %d of the sweep is in none of the parts\n", index);
        std::set<int> ports;
        for (const auto& [port, src] : at)
            ports.insert(port);
        if (index == 0)
            ports_of_first = ports;
        else if (ports != ports_of_first)
            refuse("the parts do not hold the same port columns at every frequency (frequency %d differs)\n",
                   index);
    }

    // One column set for all parts: that run's own file. Else all ports: the impedance file.
    bool one_set = true;
    for (const SweepPart& p : parts)
        one_set = one_set && p.column_port == first.column_port && p.header_lines == first.header_lines;
    const bool all_ports = static_cast<int>(ports_of_first.size()) == n;
    if (!one_set && !all_ports)
        refuse("the parts solve different port columns that together are not all %d ports; only a merge into "
               "the full impedance matrix can join columns of different parts\n",
               n);

    std::FILE* fp = std::fopen(out_path.c_str(), "w");
    if (fp == nullptr)
        refuse("couldn't open file %s\n", out_path.c_str());
    for (const std::string& h : first.header_lines)
        if (one_set || h.rfind("Row ", 0) == 0)
            std::fprintf(fp, "%s\n", h.c_str());
    const int cols = one_set ? first.num_cols : n;
    for (int index = 0; index < first.sweep_count; ++index) {
        const auto& at = columns[static_cast<std::size_t>(index)];
        Dense<cx> y(static_cast<std::size_t>(n), std::vector<cx>(static_cast<std::size_t>(cols)));
        for (const auto& [port, src] : at) {
            // The run that solves every port puts port k's column at k; a one-set merge keeps the parts' columns.
            const int to = one_set ? src.col : port;
            for (int r = 0; r < n; ++r)
                y[static_cast<std::size_t>(r)][static_cast<std::size_t>(to)] =
                    src.freq->Y[static_cast<std::size_t>(r)][static_cast<std::size_t>(src.col)];
        }
        if (cols == n)
            cx_invert(y, n);
        write_matrix_block(fp, at.begin()->second.freq->freq, y, n, cols);
    }
    const bool failed = std::fflush(fp) != 0 || std::ferror(fp) != 0;
    if (std::fclose(fp) != 0 || failed)
        refuse("error writing file %s\n", out_path.c_str());
    return 0;
}
