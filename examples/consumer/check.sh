#!/usr/bin/env bash
# Installs a build tree into a scratch prefix inside it, then builds and runs
# the consumer against that prefix only, with g++ and with clang++: once with
# its CMake package, once with pkg-config and a plain compiler line. Every
# installed header must compile alone under both. Then the prefix is moved and
# the consumer is built and run again from the new place, both ways. Last, a
# second install whose libraries lie one folder deeper (lib/x86_64-linux-gnu)
# must have a pkg-config file that leads to its real folders.
#   examples/consumer/check.sh <build dir>
# GXX and CLANGXX name the compilers (default g++, clang++-14 or clang++);
# JOBS bounds the compilers run at once (default: every core).
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
scratch=$build/install-check
prefix=$scratch/prefix
moved=$scratch/moved/qor
flags="-Wall -Wextra -Wpedantic -Wshadow -Werror"
rm -rf "$scratch"

gxx=${GXX:-g++}
clangxx=${CLANGXX:-$(command -v clang++-14 || command -v clang++ || true)}
if [ -z "$clangxx" ]; then
  echo "install-check: no clang++-14 or clang++ (scripts/install-deps installs clang-14)" >&2
  exit 1
fi
compilers=("$gxx" "$clangxx")

cmake --install "$build" --prefix "$prefix" >/dev/null
installed=$(sed "s|^$prefix/||" "$build/install_manifest.txt")
# Only the libraries, their headers, the IDL files and the package files go in.
if grep -E "internal(/|\.h)|iiop/|tests?/|gtest|bench" <<<"$installed"; then
  echo "install-check: the files above are not part of the installed library" >&2
  exit 1
fi
pcdir=$(dirname "$(grep -m1 '/qor-bindings\.pc$' <<<"$installed")")

# Builds and runs the consumer against prefix $1 with compiler $2, in $3 (a
# build dir for CMake, the program for pkg-config; $4: the .pc file's folder
# in the prefix, if not $pcdir). The first run shows its output.
shown=
run() { if [ -z "$shown" ]; then shown=1; "$1"; else "$1" >/dev/null; fi; }
with_cmake() {
  cmake -S "$here" -B "$3" -G Ninja -DCMAKE_PREFIX_PATH="$1" -DCMAKE_CXX_COMPILER="$2" \
    -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  cmake --build "$3"
  run "$3/qor-consumer"
}
with_pkgconfig() {
  local PKG_CONFIG_PATH=$1/${4:-$pcdir}
  export PKG_CONFIG_PATH
  # shellcheck disable=SC2046,SC2086  # the flags are meant to split
  "$2" -std=c++17 $flags "$here/main.cc" -o "$3" \
    $(pkg-config --cflags --libs qor-bindings) -Wl,-rpath,"$(pkg-config --variable=libdir qor-bindings)"
  run "$3"
}

for cxx in "${compilers[@]}"; do
  name=$(basename "$cxx")
  echo "install-check: $name, find_package(QorBindings)"
  with_cmake "$prefix" "$cxx" "$scratch/cmake-$name"
  echo "install-check: $name, pkg-config qor-bindings"
  with_pkgconfig "$prefix" "$cxx" "$scratch/qor-consumer-pc-$name"
done

# Each header alone in a translation unit, so none leans on another being included first.
includedir=$(PKG_CONFIG_PATH=$prefix/$pcdir pkg-config --variable=includedir qor-bindings)
headers=$(cd "$includedir" && find . -name '*.h' -o -name '*.hh' | sed 's|^\./||' | sort)
echo "install-check: each of $(wc -l <<<"$headers") headers alone, $(basename "$gxx") and $(basename "$clangxx")"
# shellcheck disable=SC2016  # $0..$3 are the inner shell's
for cxx in "${compilers[@]}"; do while read -r h; do echo "$cxx $h"; done <<<"$headers"; done |
  xargs -P "${JOBS:-$(nproc)}" -n 2 sh -c 'printf "#include \"%s\"\n" "$3" |
    "$2" -std=c++17 $0 -fsyntax-only -I"$1" -x c++ - || { echo "  in: $3 ($2)" >&2; exit 1; }' \
    "$flags" "$includedir"

# A moved copy must still give the right flags: nothing may point at the old prefix.
mkdir -p "$(dirname "$moved")"
mv "$prefix" "$moved"
for cxx in "${compilers[@]}"; do
  name=$(basename "$cxx")
  echo "install-check: $name, moved, find_package(QorBindings) and pkg-config qor-bindings"
  with_cmake "$moved" "$cxx" "$scratch/moved-cmake-$name"
  with_pkgconfig "$moved" "$cxx" "$scratch/moved-consumer-pc-$name"
done

# The layout GNUInstallDirs picks under /usr on Debian: the libraries, the .pc
# file and the CMake package in lib/x86_64-linux-gnu. A second configure of the
# same sources with that libdir builds the two libraries alone, unoptimised,
# for this one install.
multi=$scratch/multiarch
libdir=lib/x86_64-linux-gnu
echo "install-check: CMAKE_INSTALL_LIBDIR=$libdir, pkg-config qor-bindings"
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
{
  cmake -S "$source" -B "$multi/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_INSTALL_LIBDIR="$libdir" &&
    cmake --build "$multi/build" -j "${JOBS:-$(nproc)}" --target qorbind &&
    cmake --install "$multi/build" --prefix "$multi/prefix"
} >"$multi.log" 2>&1 || { cat "$multi.log" >&2; exit 1; }
manifest=$(sed "s|^$multi/prefix/||" "$multi/build/install_manifest.txt")
multi_pcdir=$(dirname "$(grep -m1 '/qor-bindings\.pc$' <<<"$manifest")")
real_lib=$multi/prefix/$(dirname "$(grep -m1 '/libqorbind\.so$' <<<"$manifest")")
real_include=$multi/prefix/$(dirname "$(dirname "$(grep -m1 '/orb/CORBA\.h$' <<<"$manifest")")")
if [ "$real_lib" != "$multi/prefix/$libdir" ] || [ "$multi_pcdir" != "$libdir/pkgconfig" ]; then
  echo "install-check: the libraries went to $real_lib and the .pc file to $multi_pcdir, not $libdir" >&2
  exit 1
fi
# Each folder pkg-config names, as it names it, against the real one.
expect_folder() {
  if [ "$(realpath -m "$2")" != "$(realpath "$3")" ]; then
    echo "install-check: pkg-config $1 gives $2, the installed folder is $3" >&2
    exit 1
  fi
}
pc() { PKG_CONFIG_PATH=$multi/prefix/$multi_pcdir pkg-config "$@" qor-bindings; }
expect_folder --variable=includedir "$(pc --variable=includedir)" "$real_include"
expect_folder --variable=libdir "$(pc --variable=libdir)" "$real_lib"
read -ra cflags <<<"$(pc --cflags)"
read -ra libs <<<"$(pc --libs)"
if [ "${#cflags[@]}" != 1 ] || [ "${cflags[0]#-I}" = "${cflags[0]}" ] ||
  [ "${#libs[@]}" != 3 ] || [ "${libs[0]#-L}" = "${libs[0]}" ] || [ "${libs[*]:1}" != "-lqorbind -lqororb" ]; then
  echo "install-check: pkg-config --cflags --libs gives ${cflags[*]} ${libs[*]}" >&2
  exit 1
fi
expect_folder --cflags "${cflags[0]#-I}" "$real_include"
expect_folder --libs "${libs[0]#-L}" "$real_lib"
with_pkgconfig "$multi/prefix" "$gxx" "$scratch/multiarch-consumer-pc" "$multi_pcdir"
