// Test helper: runs the input reader on a text and captures what it prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "geometry.h"

struct ReadResult {
    int status = 0;
    std::string out;
    std::string err;
};

inline ReadResult read_text(Problem& p, const std::string& text)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        fmemopen(const_cast<char*>(text.data()), text.size(), "r"), &std::fclose);
    ReadResult r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = readGeom(in.get(), p);
    std::fflush(stdout);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// For death tests: runs the reader without capturing its output (the death test reads it).
inline int read_uncaptured(Problem& p, const std::string& text)
{
    std::FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    return readGeom(in, p);
}
