#!/bin/sh
# The FAT kit's long checks, by hand: random sequences, power-cut sweeps (30-operation scripts,
# fsck at every cut) and hostile images, N times the brief ctest pass, on the sanitizer build.
#   tests/unit/fatfs/stress.sh [N] [BUILD_DIR]      (N defaults to 20, BUILD_DIR to build)
set -eu
n=${1:-20}
build=${2:-build}
cmake --build "$build" --target fatfs_tests_asan -j5
cd "$build"
FATFS_STRESS=$n ./fatfs_tests_asan --gtest_filter='Kinds/*'
