#!/usr/bin/env bash
# Installs, with apt-get and only when missing, every Debian package the build, the tests and the benchmarks
# need. Safe to run again: it does nothing when everything is there.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libsuitesparse-dev          # KLU sparse LU with AMD, COLAMD, BTF
  libopenblas-openmp-dev      # OpenMP-threaded BLAS for the dense LU (same runtime as our own threads)
  liblapacke-dev              # LAPACK's zgetrf, the dense LU benchmark's reference
  googletest libgtest-dev     # unit tests
  libbenchmark-dev            # benchmarks
  python3 python3-numpy python3-scipy   # real MAT-file reader used by the tests
  ghostscript                 # renders the PostScript pictures in the tests
  ngspice                     # simulates the reduced-order SPICE model in the tests
  man-db groff-base           # man -l renders the installed man pages in the tests
  parallel                    # GNU parallel: the split-sweep test and recipe
  clang libclang-rt-14-dev    # libFuzzer and the sanitizer runtimes of the fuzz targets (make fuzz)
)

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
else
  sudo=(sudo)
fi
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
