// Test-only helpers (internal to tests/dumps) for whole-program runs: a scratch working directory per run,
// running a binary in it with its output captured, reading back the files it leaves, level-4 Matlab records,
// the statistics lines of korvane and PPM images rendered by Ghostscript.
#pragma once

#include "support/scratch_dir.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace program_run {

using test_support::ScratchDir;

struct RunResult {
    int status = -1;  // exit status, -1 when the program did not exit normally
    std::string out, err;
};

// Runs `command` (a shell command line, quoted by the caller) with `dir` as working directory, standard input
// from /dev/null, standard output and error captured in two files of the directory.
inline RunResult run_in(const ScratchDir& dir, const std::string& command)
{
    const std::string full =
        "cd '" + dir.path() + "' && " + command + " < /dev/null > .run_out 2> .run_err";
    const int raw = std::system(full.c_str());
    RunResult r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = dir.read(".run_out");
    r.err = dir.read(".run_err");
    return r;
}

inline bool have_command(const char* name)
{
    return std::system((std::string("command -v ") + name + " > /dev/null 2>&1").c_str()) == 0;
}

// One record of a level-4 Matlab file: mrows x ncols doubles as stored (real parts, then imaginary parts when
// imagf is set). For the 1 x 1 records read here the storage order of rows and columns does not matter.
struct MatRecord {
    int type = 0, rows = 0, cols = 0;
    std::vector<double> re, im;
};

// Reads every record of a little-endian level-4 Matlab file whose data are doubles. Returns false when the
// file is missing or a record is cut short.
inline bool read_mat4(const std::string& path, std::map<std::string, MatRecord>& records)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    for (;;) {
        std::int32_t head[5];
        if (!in.read(reinterpret_cast<char*>(head), sizeof head))
            return in.gcount() == 0;
        if (head[4] <= 0 || head[1] < 0 || head[2] < 0)
            return false;
        std::vector<char> name(static_cast<std::size_t>(head[4]));
        if (!in.read(name.data(), head[4]))
            return false;
        MatRecord rec;
        rec.type = head[0];
        rec.rows = head[1];
        rec.cols = head[2];
        const std::size_t n = static_cast<std::size_t>(head[1]) * static_cast<std::size_t>(head[2]);
        rec.re.resize(n);
        if (n != 0 && !in.read(reinterpret_cast<char*>(rec.re.data()), static_cast<std::streamsize>(8 * n)))
            return false;
        if (head[3] != 0) {
            rec.im.resize(n);
            if (n != 0 && !in.read(reinterpret_cast<char*>(rec.im.data()), static_cast<std::streamsize>(8 * n)))
                return false;
        }
        records[std::string(name.data())] = std::move(rec);
    }
}

// The integer that follows `label` on the line of `text` that begins with it; none when there is no such line.
inline std::optional<long> stat_value(const std::string& text, const std::string& label)
{
    std::size_t at = 0;
    for (;;) {
        at = text.find(label, at);
        if (at == std::string::npos)
            return std::nullopt;
        if (at == 0 || text[at - 1] == '\n')
            break;
        at += label.size();
    }
    const char* start = text.c_str() + at + label.size();
    char* end = nullptr;
    const long v = std::strtol(start, &end, 10);
    if (end == start)
        return std::nullopt;
    return v;
}

// A binary PPM (P6, maxval 255) image.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
};

inline bool read_ppm(const std::string& path, Image& image)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    if (!(in >> magic) || magic != "P6")
        return false;
    int values[3];
    for (int& v : values) {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        if (!(in >> v))
            return false;
    }
    if (values[2] != 255 || values[0] <= 0 || values[1] <= 0)
        return false;
    in.get();  // the single white-space character before the samples
    image.width = values[0];
    image.height = values[1];
    image.rgb.resize(static_cast<std::size_t>(3) * values[0] * values[1]);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(image.rgb.data()),
                                     static_cast<std::streamsize>(image.rgb.size())));
}

}  // namespace program_run
