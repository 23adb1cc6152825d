// Opening, filling and closing the network files of a run (Touchstone Z and S, CSV) beside the result file.
#include "network_files.h"

#include "fatal.h"

namespace {

// Opens in "w" mode, so a file left by an earlier run under the same name is emptied. The handle
// returned is never null, because fatal ends the run.
OutFile open_or_fail(const std::string& name)
{
    OutFile file(std::fopen(name.c_str(), "w"));
    if (!file)
        fatal("couldn't open file %s\n", name.c_str());
    return file;
}

// The ports in Zc.mat row order (by declaration index).
std::vector<const Port*> ports_by_row(const Problem& p)
{
    // Every row starts as null, and one that no port's index claims stays so; callers must test
    // for it. If two ports share an index, the later one in the list wins.
    std::vector<const Port*> rows(static_cast<std::size_t>(p.num_extern), nullptr);
    for (const Port* port = p.externals; port != nullptr; port = port->next)
        if (port->index >= 0 && port->index < p.num_extern)
            rows[static_cast<std::size_t>(port->index)] = port;
    return rows;
}

// The comment lines and the option line of a Touchstone file.
void write_touchstone_header(std::FILE* fp, const Problem& p, const char* parameter, double r)
{
    std::fprintf(fp, "! Touchstone 1.1 file written by korvane %s (%s)\n", KORVANE_VERSION, KORVANE_DISTRIBUTION);
    // The title line (with its continuations) as comment lines.
    std::string line;
    // The added "\n" pushes out the last line: "A\nB" gives "! A" and "! B". Empty lines,
    // including the gap inside "\r\n", write nothing.
    for (char c : p.title + "\n") {
        if (c != '\n' && c != '\r') {
            line += c;
        } else if (!line.empty()) {
            std::fprintf(fp, "! %s\n", line.c_str());
            line.clear();
        }
    }
    if (parameter[0] == 'Z')
        std::fprintf(fp, "! Port impedance matrix Z in ohms, the same numbers as Zc.mat\n");
    else
        std::fprintf(fp, "! Scattering matrix S = (Z - R)(Z + R)^-1 with reference impedance R = %.17g ohms\n", r);
    for (const Port* port : ports_by_row(p))
        if (port != nullptr)
            std::fprintf(fp, "! Port[%d] = %s\n", port->index + 1, port_label(*port).c_str());
    // Touchstone 1.1 readers multiply Z entries by R, so the Z file passes r = 1 to keep its
    // numbers in plain ohms.
    std::fprintf(fp, "# Hz %s RI R %.17g\n", parameter, r);
}

// Flushing after each block makes a full disk end the run at that frequency; ferror also catches a
// failure from an earlier write.
void check_flush(OutFile& file, const std::string& name)
{
    if (file && (std::fflush(file.get()) != 0 || std::ferror(file.get())))
        fatal("Error writing file %s\n", name.c_str());
}

}  // namespace

std::string port_label(const Port& port)
{
    return port.portname.empty() ? port.name1 + " to " + port.name2 : port.portname;
}

NetworkFiles open_network_files(const Problem& p)
{
    const Options& opts = *p.opts;
    NetworkFiles files;
    // touchstone_z0 needs no test here, since the option parser sets touchstone along with it.
    if (!opts.touchstone && !opts.csv)
        return files;
    // The handles stay null on this path, which makes write_network_frequency return at once.
    if (p.num_cols != p.num_extern) {
        std::fprintf(stderr,
                     "Touchstone and CSV files hold the full impedance matrix; with -x only admittance columns are "
                     "computed, so none is written\n");
        return files;
    }
    // With suffix "_a" and 3 ports the names are Zc_a.z3p, Zc_a.s3p and Zc_a.csv.
    const std::string stem = "Zc" + opts.suffix;
    const std::string ports = std::to_string(p.num_extern);
    if (opts.touchstone) {
        files.z_name = stem + ".z" + ports + "p";
        files.z = open_or_fail(files.z_name);
        write_touchstone_header(files.z.get(), p, "Z", 1.0);
    }
    if (opts.touchstone_z0) {
        files.z0 = *opts.touchstone_z0;
        files.s_name = stem + ".s" + ports + "p";
        files.s = open_or_fail(files.s_name);
        write_touchstone_header(files.s.get(), p, "S", files.z0);
    }
    if (opts.csv) {
        files.csv_name = stem + ".csv";
        files.csv = open_or_fail(files.csv_name);
        write_csv_header(files.csv.get());
    }
    return files;
}

void write_network_frequency(NetworkFiles& files, const Problem& p, double freq)
{
    if (!files.z && !files.s && !files.csv)
        return;
    const int n = p.num_extern;
    std::vector<cx> z(static_cast<std::size_t>(n) * n);
    // Row-major copy: for n = 3, entry (1,2) lands at 1 * 3 + 2 = 5.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            z[static_cast<std::size_t>(i) * n + j] = p.Y[i][j];
    if (files.z) {
        write_touchstone_block(files.z.get(), freq, z, n);
        check_flush(files.z, files.z_name);
    }
    if (files.s) {
        // z_to_s returns a new matrix and leaves z in ohms for the CSV block below.
        write_touchstone_block(files.s.get(), freq, z_to_s(z, n, files.z0), n);
        check_flush(files.s, files.s_name);
    }
    if (files.csv) {
        // One label per row, empty where no port claims it, so that labels stay aligned with the
        // matrix rows.
        std::vector<std::string> labels;
        for (const Port* port : ports_by_row(p))
            labels.push_back(port != nullptr ? port_label(*port) : std::string());
        write_csv_block(files.csv.get(), freq, z, labels);
        check_flush(files.csv, files.csv_name);
    }
}

void close_network_files(NetworkFiles& files)
{
    close_checked(files.z, files.z_name);
    close_checked(files.s, files.s_name);
    close_checked(files.csv, files.csv_name);
}
