// Internal to geometry/: the input reader's state and the key = value scanner shared by all statement readers.
#pragma once

#include <cstdio>
#include <string>

#include "geometry.h"

// A value of the defaults statement with its given-flag.
template <class T>
struct DefaultEntry {
    T value{};
    bool given = false;
};

// Values a node or segment statement may omit (lengths in metres, sigma in S/m).
struct Defaults {
    DefaultEntry<double> x, y, z, h, w;
    DefaultEntry<double> sigma{5.8e7, false};
    DefaultEntry<double> tau, lambda;
    DefaultEntry<int> nhinc{1, true}, nwinc{1, true};
    DefaultEntry<double> rw{2.0, true}, rh{2.0, true};
};

// The state of one read of an input file.
struct ReaderState {
    std::FILE* in = nullptr;
    std::string phys;       // the current physical line, read whole whatever its length (line end kept)
    bool pushed = false;    // phys holds a line read but not yet consumed
    std::string logical;    // the current logical line (reused)
    std::string as_written; // the statement being read before its letters were folded to lower case
    Defaults defaults;
    int plane_count = 0;
};

// Scans one statement line left to right. Every `key_*` tries one key pattern at the current position: optional
// white space, the key, optional white space, "=", optional white space, a value. On a match it consumes exactly
// the matched text and returns true; otherwise it leaves the position unchanged.
class Scanner {
public:
    explicit Scanner(const std::string& line) : text_(line.c_str()), pos_(line.c_str()) {}

    // True when only white space remains (line ends are white space).
    bool at_end() const;
    // The text from the current position on, with leading white space skipped.
    const char* rest() const;
    // The text from the current position on, as it stands.
    const char* here() const { return pos_; }
    // Moves the position forward by `n` characters.
    void advance(std::size_t n) { pos_ += n; }
    // Reads the next white-space delimited word; false when none remains.
    bool word(std::string& out);
    // A floating-point value in any form strtod accepts, finite.
    bool key_double(const char* key, double& out);
    // A decimal integer that fits an int.
    bool key_int(const char* key, int& out);
    // A word (up to white space).
    bool key_word(const char* key, std::string& out);

private:
    const char* value_start(const char* key) const;  // where the value begins, or nullptr when the key fails
    const char* text_;
    const char* pos_;
};

// Parses a finite floating-point number at `s` (leading white space allowed). Returns the end, or nullptr.
const char* parse_double(const char* s, double& out);

// Statement readers. Each returns 0 (accepted), 1 (rejected after printing its message) or 2 (.end).
int read_units(Problem& p, const std::string& line);
int read_node(Problem& p, ReaderState& r, const std::string& line);
int read_segment(Problem& p, ReaderState& r, const std::string& line);
int read_defaults(Problem& p, ReaderState& r, const std::string& line);
int read_external(Problem& p, const std::string& line);
int read_equiv(Problem& p, const std::string& line);
int read_freq(Problem& p, const std::string& line);
// Ground plane statements (uniform and nonuniform).
int read_plane(Problem& p, ReaderState& r, const std::string& line);
