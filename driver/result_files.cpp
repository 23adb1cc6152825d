// The result file "Zc<suffix>.mat": header rows and the impedance (or admittance) block of every frequency; plus
// the checked close shared by every output file.
#include "result_files.h"

#include "fatal.h"

void close_checked(OutFile& file, const std::string& name)
{
    if (!file) return;
    // Ownership is given up first, so the deleter cannot close the stream a second time.
    std::FILE* fp = file.release();
    bool failed = std::ferror(fp) != 0;
    // Closing writes out what is still buffered and so can fail on its own; it stands left of ||
    // so that it runs even after an earlier error.
    failed = (std::fclose(fp) != 0) || failed;
    if (failed) fatal("Error writing file %s\n", name.c_str());
}

std::string result_file_name(const Options& opts) { return "Zc" + opts.suffix + ".mat"; }

OutFile open_result_file(const Options& opts)
{
    std::string name = result_file_name(opts);
    OutFile file(std::fopen(name.c_str(), "w"));
    if (!file) fatal("couldn't open file %s\n", name.c_str());
    return file;
}

void write_result_header(std::FILE* fp, const Problem& p)
{
    for (const Port* port = p.externals; port != nullptr; port = port->next) {
        if (!port->portname.empty())
            std::fprintf(fp, "Row %d:  %s  to  %s, port name: %s\n", port->index + 1, port->name1.c_str(),
                         port->name2.c_str(), port->portname.c_str());
        else
            std::fprintf(fp, "Row %d:  %s  to  %s\n", port->index + 1, port->name1.c_str(), port->name2.c_str());
    }
    // With equal counts the columns need no key; otherwise a port whose `y_column` is -1 has no
    // column and is left out.
    if (p.num_cols != p.num_extern) {
        for (const Port* port = p.externals; port != nullptr; port = port->next)
            if (port->y_column != -1)
                std::fprintf(fp, "Col %d: port name: %s\n", port->y_column + 1, port->portname.c_str());
    }
}

void write_matrix_block(std::FILE* fp, double freq, const Dense<cx>& m, int rows, int cols)
{
    if (cols == rows) {
        std::fprintf(fp, "Impedance matrix for frequency = %lg %d x %d\n ", freq, rows, cols);
    } else {
        std::fprintf(fp, "ADMITTANCE matrix for frequency = %lg %d x %d\n ", freq, rows, cols);
    }
    // The heading ends in a space after its newline, so the first row starts one space further
    // right than the others.
    for (int i = 0; i < rows; i++) {
        for (int j = 0; j < cols; j++) std::fprintf(fp, "%13.6lg %+13.6lgj ", m[i][j].real(), m[i][j].imag());
        std::fprintf(fp, "\n");
    }
}

void write_frequency_matrix(std::FILE* fp, const Problem& p, double freq)
{
    write_matrix_block(fp, freq, p.Y, p.num_extern, p.num_cols);
    // The row writes go unchecked; the sticky error flag reports them here, and the flush hands
    // each finished frequency to the system before the next one.
    if (std::fflush(fp) != 0 || std::ferror(fp)) fatal("Error writing file %s\n", result_file_name(*p.opts).c_str());
}

// For {{2, 1}, {1, 1}}, pivot 0 leaves {{0.5, -0.5}, {0.5, 0.5}} and pivot 1 gives the inverse
// {{1, -1}, {-1, 2}}.
void cx_invert(Dense<cx>& y, int n)
{
    for (int k = 0; k < n; ++k) {
        const cx inv = 1.0 / y[k][k];
        for (int l = 0; l < n; ++l)
            y[l][k] *= inv;
        // Set after the scaling, which has turned the pivot into 1, and before the other columns
        // are updated, since their row k entry is multiplied by it.
        y[k][k] = inv;
        for (int j = 0; j < n; ++j) {
            if (j == k)
                continue;
            // Copied because the pass l == k overwrites y[k][j] while the rows below still need
            // the old value.
            const cx a = y[k][j];
            for (int l = 0; l < n; ++l) {
                if (l == k)
                    y[l][j] = -a * y[l][k];
                else
                    y[l][j] -= a * y[l][k];
            }
        }
    }
}
