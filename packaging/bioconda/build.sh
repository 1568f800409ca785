#!/bin/bash
# conda-build runs this in $SRC_DIR with $PREFIX, $CPU_COUNT, the compilers
# in $CC and $CXX and their flags set; $CMAKE_ARGS holds conda's own CMake
# settings (install prefix, cross-compiling) where the compiler package sets it.
set -euxo pipefail

build_dir="${SRC_DIR}/build-conda"
rm -rf "${build_dir}"
# shellcheck disable=SC2086  # CMAKE_ARGS is a list of arguments
cmake -S "${SRC_DIR}" -B "${build_dir}" ${CMAKE_ARGS:-} \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="${PREFIX}"
cmake --build "${build_dir}" --parallel "${CPU_COUNT}" --target Kestrow Sellwyn
cmake --install "${build_dir}"
