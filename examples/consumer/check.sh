#!/usr/bin/env bash
# Installs a build tree into a scratch prefix inside it, then builds and runs
# the consumer against that prefix only: once with its CMake package, once with
# pkg-config and a plain compiler line.
#   examples/consumer/check.sh <build dir>
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$build/install-check
prefix=$scratch/prefix
rm -rf "$scratch"

cmake --install "$build" --prefix "$prefix" >/dev/null
# Only the libraries, their headers, the IDL files and the package files go in.
if sed "s|^$prefix/||" "$build/install_manifest.txt" | grep -E "internal(/|\.h)|iiop/|tests?/|gtest|bench"; then
  echo "install-check: the files above are not part of the installed library" >&2
  exit 1
fi

echo "install-check: find_package(QorBindings)"
cmake -S "$here" -B "$scratch/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$scratch/cmake"
"$scratch/cmake/qor-consumer"

echo "install-check: pkg-config qor-bindings"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046  # the flags are meant to split
c++ -std=c++17 -Wall -Wextra -Werror "$here/main.cc" -o "$scratch/qor-consumer-pc" \
  $(pkg-config --cflags --libs qor-bindings) -Wl,-rpath,"$(pkg-config --variable=libdir qor-bindings)"
"$scratch/qor-consumer-pc"
