// Internal to solve/: the CBLAS interface of the serial OpenBLAS the dense kernels use, and the complex division
// the elimination uses for its multipliers. Not part of the public interface.
#pragma once

#include <cblas.h>

#include "alloc.h"

// a / p by multiplication with the conjugate of p and division by |p|² (the rounding of the elimination's
// multipliers and of the back substitution's divisions).
inline cx cx_div(cx a, cx p)
{
    double d = p.real() * p.real() + p.imag() * p.imag();
    return {(a.real() * p.real() + a.imag() * p.imag()) / d, (a.imag() * p.real() - a.real() * p.imag()) / d};
}
