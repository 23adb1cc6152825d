// The CSV table of the port impedance matrix: one line per entry and frequency, with the resistance and
// inductance of the diagonal entries (R = Re Z, L = Im Z / omega) for plotting R(f) and L(f) directly.
// Fields follow RFC 4180: a port label holding a comma, a double quote or a line end is quoted, its quotes
// doubled.
#include <cstdio>
#include <string>

#include "network_files.h"

namespace {

constexpr double two_pi = 6.283185307179586;

std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

void write_csv_header(std::FILE* fp) { std::fprintf(fp, "f_Hz,row,col,row_port,col_port,re,im,R_ohm,L_H\n"); }

void write_csv_block(std::FILE* fp, double freq, const std::vector<cx>& z, const std::vector<std::string>& labels)
{
    const int n = static_cast<int>(labels.size());
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const cx v = z[static_cast<std::size_t>(i) * n + j];
            std::fprintf(fp, "%.17g,%d,%d,%s,%s,%.17g,%.17g,", freq, i + 1, j + 1, csv_field(labels[i]).c_str(),
                         csv_field(labels[j]).c_str(), v.real(), v.imag());
            if (i == j) {
                std::fprintf(fp, "%.17g,", v.real());
                if (freq > 0)
                    std::fprintf(fp, "%.17g", v.imag() / (two_pi * freq));
            } else {
                std::fprintf(fp, ",");
            }
            std::fprintf(fp, "\n");
        }
    }
}
