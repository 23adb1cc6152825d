// The --freq-index option of korvane and the part record of a split sweep (see sweep_part.h).
#include "sweep_part.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fatal.h"

namespace {

// Gives a run its part of a sweep and carries the results to the merge as text. On the way in,
// take_freq_index strips the option from the command line and check_freq_range compares it with
// the sweep's size once that is known. On the way out, write_sweep_part appends a record with
// counts, a structure hash and exact matrices, and read_sweep_part parses it back line by line.
// Writer and reader share no format definition, so a change to one record line must be made in
// both.
constexpr const char* OPTION = "--freq-index";

// Parses a non-negative decimal index that fills the whole text.
bool parse_index(const std::string& text, int& out)
{
    // Nine digits give at most 999999999, which fits a 32-bit int, so the atoi below cannot
    // overflow. Refusing empty text also refuses "5:" and ":5".
    if (text.empty() || text.size() > 9)
        return false;
    // Signs and blanks stop here, although atoi would accept them: "-1", "+3" and " 3" are all
    // refused.
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    out = std::atoi(text.c_str());
    return true;
}

FreqRange parse_range(const char* value)
{
    const std::string v = value;
    const std::size_t colon = v.find(':');
    FreqRange r;
    r.given = true;
    // The npos test has to come first. Without a colon, colon + 1 wraps to 0 and both calls would
    // parse the whole text, so "5" would pass as 5:5. For "1:2:3" the second piece is "2:3", which
    // fails the digit check.
    if (colon == std::string::npos || !parse_index(v.substr(0, colon), r.first) ||
        !parse_index(v.substr(colon + 1), r.last))
        fatal_err("%s: the range must be FIRST:LAST, two frequency indices counted from 0 (got \"%s\")\n", OPTION,
                  value);
    if (r.first > r.last)
        fatal_err("%s %s: the first index is above the last\n", OPTION, value);
    return r;
}

// FNV-1a over the bytes of values.
struct Fingerprint {
    unsigned long long h = 1469598103934665603ull;
    template <class T>
    void add(const T& v)
    {
        // The object's own bytes are hashed, so doubles must agree bit for bit: 0.0 and -0.0 give
        // different results.
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        for (unsigned char b : bytes) {
            // FNV-1a mixes the byte in before multiplying. The unsigned product wraps modulo 2^64,
            // as the hash intends.
            h ^= b;
            h *= 1099511628211ull;
        }
    }
};

// What makes two runs parts of one sweep: every filament (ends, cross-section, resistance), the meshes, the ports'
// meshes, the sweep and the settings of the solution (the -x columns and the output names may differ).
unsigned long long structure_fingerprint(const Problem& p)
{
    // The hash depends on the order of the add calls. Adding, dropping or reordering a field
    // changes the value, and parts written before such a change no longer match new ones.
    Fingerprint f;
    for (const Segment* s = p.segments; s != nullptr; s = s->next)
        for (const Filament& fil : s->filaments) {
            f.add(fil.fil_index);
            for (int e = 0; e < 2; ++e) {
                f.add(fil.x[e]);
                f.add(fil.y[e]);
                f.add(fil.z[e]);
            }
            f.add(fil.width);
            f.add(fil.height);
            f.add(p.R[static_cast<std::size_t>(fil.fil_index)]);
        }
    for (int m = 0; m < p.num_mesh; ++m)
        for (const MeshElement* e = p.meshes[static_cast<std::size_t>(m)]; e != nullptr; e = e->next) {
            f.add(e->fil_index);
            f.add(e->sign);
        }
    for (const Port* port = p.externals; port != nullptr; port = port->next)
        for (const PortMesh* pm = port->meshes; pm != nullptr; pm = pm->next) {
            f.add(pm->mesh);
            f.add(pm->sign);
        }
    f.add(p.fmin);
    f.add(p.fmax);
    f.add(p.log_step);
    const Options& o = *p.opts;
    for (int v : {o.soln_technique, o.mat_vect_prod, o.precond, o.order, o.level, o.max_iterations, o.limit})
        f.add(v);
    for (double v : {o.tol, o.abs_tolerance, o.shell_radius})
        f.add(v);
    return f.h;
}

}  // namespace

FreqRange take_freq_index(int& argc, char** argv)
{
    FreqRange range;
    // Kept arguments are moved down in place, with argv[0] left alone. Since out never passes i,
    // no unread argument is overwritten. For korvane --freq-index 0:3 deck.inp, deck.inp moves to
    // slot 1 and argc becomes 2.
    int out = 1;
    const std::size_t len = std::strlen(OPTION);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const char* value = nullptr;
        if (std::strcmp(arg, OPTION) == 0) {
            if (i + 1 >= argc)
                fatal_err("%s needs a range FIRST:LAST\n", OPTION);
            // Advancing i consumes the value too, so it is not kept as an ordinary argument.
            value = argv[++i];
        } else if (std::strncmp(arg, OPTION, len) == 0 && arg[len] == '=') {
            // Only an "=" directly after the name counts. A longer word such as "--freq-indexes"
            // falls through and stays for the later parsing.
            value = arg + len + 1;
        } else {
            argv[out++] = argv[i];
            continue;
        }
        if (range.given)
            fatal_err("%s given twice\n", OPTION);
        range = parse_range(value);
    }
    // Keeps the rule that argv[argc] is null. The slot exists because out is at most the old argc.
    argv[out] = nullptr;
    argc = out;
    return range;
}

void check_freq_range(const FreqRange& range, int count)
{
    // Testing last is enough, as parse_range has ensured first <= last. With 10 frequencies, 9 is
    // the highest index accepted.
    if (range.given && range.last >= count)
        fatal_err("%s %d:%d: the sweep has %d frequencies, indices 0 to %d\n", OPTION, range.first, range.last,
                  count, count - 1);
}

void write_sweep_part(std::FILE* fp, const Problem& p, const FreqRange& range, int sweep_count,
                      const std::vector<PartFrequency>& freqs)
{
    std::fprintf(fp, "Sweep part: frequencies %d to %d of %d, filaments %d, meshes %d, ports %d, columns %d\n",
                 range.first, range.last, sweep_count, p.num_fils, p.num_mesh, p.num_extern, p.num_cols);
    std::fprintf(fp, "Structure: %016llx\n", structure_fingerprint(p));
    // A column that no port claims keeps -1 and is printed as 0, which read_sweep_part refuses.
    std::vector<int> column_port(static_cast<std::size_t>(p.num_cols), -1);
    for (const Port* port = p.externals; port != nullptr; port = port->next)
        if (port->y_column >= 0)
            column_port[static_cast<std::size_t>(port->y_column)] = port->index;
    std::fprintf(fp, "Column ports:");
    for (int port : column_port)
        std::fprintf(fp, " %d", port + 1);
    std::fprintf(fp, "\n");
    for (const PartFrequency& f : freqs) {
        std::fprintf(fp, "Frequency %d %a\n", f.index, f.freq);
        for (int i = 0; i < p.num_extern; ++i) {
            for (int j = 0; j < p.num_cols; ++j)
                std::fprintf(fp, "%a %a ", f.Y[i][j].real(), f.Y[i][j].imag());
            std::fprintf(fp, "\n");
        }
    }
    // Lets the reader tell a finished record from one cut off after its last matrix.
    std::fprintf(fp, "End of sweep part\n");
}

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// strtod over one whitespace-separated word (hexadecimal floats included); false unless it is all a number.
bool read_double(std::istringstream& in, double& out)
{
    std::string word;
    if (!(in >> word))
        return false;
    char* end = nullptr;
    errno = 0;
    out = std::strtod(word.c_str(), &end);
    // Parsing must consume the whole word: "1.5x" stops at the x and is refused.
    return end != word.c_str() && *end == '\0';
}

}  // namespace

bool read_sweep_part(const std::string& path, SweepPart& part, std::string& why)
{
    std::ifstream in(path);
    if (!in) {
        why = "cannot be read";
        return false;
    }
    part = SweepPart{};
    std::string line;
    bool have_record = false, in_header = true;
    while (std::getline(in, line)) {
        // The first block heading closes the header, so later lines starting with "Row " or "Col "
        // are not collected.
        if (starts_with(line, "Impedance matrix for frequency") ||
            starts_with(line, "ADMITTANCE matrix for frequency"))
            in_header = false;
        if (in_header && (starts_with(line, "Row ") || starts_with(line, "Col ")))
            part.header_lines.push_back(line);
        // The loop leaves this line in `line`, where the sscanf below parses it.
        if (starts_with(line, "Sweep part: ")) {
            have_record = true;
            break;
        }
    }
    if (!have_record) {
        why = "holds no sweep part record (was it written by korvane --freq-index?)";
        return false;
    }
    const int fields = std::sscanf(line.c_str(),
                                   "Sweep part: frequencies %d to %d of %d, filaments %d, meshes %d, ports %d, "
                                   "columns %d",
                                   &part.first, &part.last, &part.sweep_count, &part.num_fils, &part.num_mesh,
                                   &part.num_extern, &part.num_cols);
    const auto bad = [&why](const char* what) {
        why = what;
        return false;
    };
    // The chain 0 <= first <= last < sweep_count also forces a positive sweep size. The positive
    // port and column counts make the later matrix sizes valid.
    if (fields != 7 || part.first < 0 || part.first > part.last || part.last >= part.sweep_count ||
        part.num_extern <= 0 || part.num_cols <= 0 || part.num_cols > part.num_extern)
        return bad("has a malformed sweep part line");
    if (!std::getline(in, line) || std::sscanf(line.c_str(), "Structure: %llx", &part.structure) != 1)
        return bad("has no structure line");
    if (!std::getline(in, line) || !starts_with(line, "Column ports:"))
        return bad("has no column ports line");
    {
        std::istringstream cols(line.substr(std::strlen("Column ports:")));
        int port;
        // Reading stops at the first word that is not a number, and the count check below then
        // catches a short list.
        while (cols >> port) {
            if (port < 1 || port > part.num_extern)
                return bad("names a column port outside the ports");
            part.column_port.push_back(port - 1);
        }
        if (static_cast<int>(part.column_port.size()) != part.num_cols)
            return bad("has a column ports line of the wrong length");
    }
    // Indices must appear in ascending order without gaps: a part for 2 to 4 needs exactly the
    // frequencies 2, 3 and 4.
    for (int index = part.first; index <= part.last; ++index) {
        PartFrequency f;
        // Room for the 63 characters that %63s may store, plus the terminator.
        char hex[64];
        if (!std::getline(in, line) || std::sscanf(line.c_str(), "Frequency %d %63s", &f.index, hex) != 2 ||
            f.index != index)
            return bad("is incomplete: a frequency of its range is missing");
        std::istringstream fin(hex);
        if (!read_double(fin, f.freq))
            return bad("has a malformed frequency");
        f.Y.assign(static_cast<std::size_t>(part.num_extern),
                   std::vector<cx>(static_cast<std::size_t>(part.num_cols)));
        for (int i = 0; i < part.num_extern; ++i) {
            if (!std::getline(in, line))
                return bad("is incomplete: a matrix is cut short");
            std::istringstream row(line);
            for (int j = 0; j < part.num_cols; ++j) {
                double re, im;
                if (!read_double(row, re) || !read_double(row, im))
                    return bad("has a malformed matrix row");
                f.Y[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = cx(re, im);
            }
        }
        part.freqs.push_back(std::move(f));
    }
    // The whole line must match, so even a trailing carriage return fails.
    if (!std::getline(in, line) || line != "End of sweep part")
        return bad("is incomplete: no end line");
    // Only Row lines are counted, one per port; Col lines are left unchecked.
    int rows = 0;
    for (const std::string& h : part.header_lines)
        rows += starts_with(h, "Row ") ? 1 : 0;
    if (rows != part.num_extern)
        return bad("has a header whose Row lines do not match its port count");
    return true;
}
