// The input reader: physical and logical lines, comments, continuations, case folding and statement dispatch.
#include <cctype>
#include <cstring>
#include <new>

#include "fatal.h"
#include "reader_internal.h"

namespace {

bool blank_line(const char* s)
{
    for (; *s != '\0'; ++s)
        if (!std::isspace(static_cast<unsigned char>(*s)))
            return false;
    return true;
}

// Reads one whole line (its line end kept) into `line`; false at end of input. A line is read in pieces of the
// buffer's size and joined, so that a long comment never leaks its tail into the statements.
bool read_whole_line(std::FILE* in, std::string& line)
{
    char piece[1000];
    line.clear();
    while (std::fgets(piece, sizeof piece, in) != nullptr) {
        const std::size_t n = std::strlen(piece);
        try {
            line.append(piece, n);
        } catch (const std::bad_alloc&) {
            fatal_err("couldn't get more space for a line. Needed %d chars\n", static_cast<int>(line.size() + n));
        }
        if (n > 0 && piece[n - 1] == '\n')
            return true;
    }
    return !line.empty();
}

// The next physical line (the pushed-back one first), or nullptr at end of input. Lines of white space only
// are skipped.
const char* physical_line(ReaderState& r)
{
    if (r.pushed) {
        r.pushed = false;
        return r.phys.c_str();
    }
    for (;;) {
        if (!read_whole_line(r.in, r.phys))
            return nullptr;
        if (blank_line(r.phys.c_str()))
            continue;
        return r.phys.c_str();
    }
}

void append_line(std::string& logical, const char* text)
{
    std::size_t need = logical.size() + std::strlen(text) + 1;
    try {
        if (logical.capacity() < need)
            logical.reserve(std::max(logical.capacity() + 1000, need));
        logical += text;
    } catch (const std::bad_alloc&) {
        fatal_err("couldn't get more space for a line. Needed %d chars\n", static_cast<int>(need));
    }
}

// The next logical line: a physical line with its "+" continuations; comment lines between them are skipped.
const std::string& logical_line(ReaderState& r)
{
    const char* line = physical_line(r);
    if (line == nullptr)
        fatal_err("Unexpected end of file\n");
    if (r.logical.capacity() < 1000)
        r.logical.reserve(1000);
    r.logical.clear();
    append_line(r.logical, line);
    for (;;) {
        line = physical_line(r);
        if (line == nullptr)
            return r.logical;
        if (line[0] == '*')
            continue;
        if (line[0] == '+') {
            append_line(r.logical, line + 1);
            continue;
        }
        if (r.pushed)
            fatal("already have one line stored\n");
        r.pushed = true;  // `line` is r.phys itself, kept for the next call
        return r.logical;
    }
}

int dot_statement(Problem& p, ReaderState& r, const std::string& line)
{
    const char* cmd = line.c_str() + 1;
    auto is = [cmd](const char* word) { return strncasecmp(cmd, word, 3) == 0; };
    if (is("uni"))
        return read_units(p, line);
    if (is("ext"))
        return read_external(p, line);
    if (is("fre"))
        return read_freq(p, line);
    if (is("equ"))
        return read_equiv(p, line);
    if (is("def"))
        return read_defaults(p, r, line);
    if (is("end"))
        return 2;
    std::printf("unrecognized . command\n.%s\n", cmd);
    return 1;
}

int dispatch(Problem& p, ReaderState& r, const std::string& line)
{
    switch (line[0]) {
    case '*':
        return 0;
    case '+':
        std::printf("Nothing to continue.\n%s\n", line.c_str());
        return 1;
    case '.':
        return dot_statement(p, r, line);
    case 'e':
        return read_segment(p, r, line);
    case 'g':
        return read_plane(p, r, line);
    case 'n':
        return read_node(p, r, line);
    default:
        std::printf("What is the following line? \n%s\n", line.c_str());
        return 1;
    }
}

}  // namespace

int readGeom(std::FILE* in, Problem& p)
{
    ReaderState r;
    r.in = in;
    p.num_extern = 0;
    p.num_nodes = 0;
    p.num_segs = 0;

    const std::string& title = logical_line(r);
    std::printf("Title:\n%s\n", title.c_str());
    p.title = title;

    int error = 0;
    for (;;) {
        std::string line = logical_line(r);
        r.as_written = line;
        for (char& c : line)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        int result = dispatch(p, r, line);
        if (result == 2)
            break;
        if (result == 1)
            error = 1;
    }
    p.num_planes = r.plane_count;
    return error;
}
