#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need (man-db renders the man page in
# a test, python3 types into bash and zsh in the completion tests, dpkg-dev finds the package's
# dependencies); with
# --ci also what CI adds: clang for the fuzz targets, lintian for the package, and the one pinned
# tool, clang-format-14 (another version formats differently). A machine that has them all is left
# alone. Run as root (or through sudo). Then it checks that CMake is new enough for the presets,
# and says what is missing where it cannot go on.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev util-linux
          python3 zsh man-db dpkg-dev gzip)
if [[ ${1:-} == --ci ]]; then
  packages+=(clang libclang-rt-dev lintian clang-format-14)
elif [[ $# -gt 0 ]]; then
  echo "usage: $0 [--ci]" >&2
  exit 2
fi

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  unknown=()
  for package in "${missing[@]}"; do
    apt-cache show "$package" >/dev/null 2>&1 || unknown+=("$package")
  done
  if ((${#unknown[@]})); then
    echo "$0: this system's package sources have no ${unknown[*]}." >&2
    echo "The set-up is tested on Debian 12 (bookworm); see README.md, Set-up, for the systems it supports." >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

# CMakePresets.json (version 6) needs CMake 3.25: Debian 12 and Ubuntu 23.04 ship it, older
# releases an older one.
needed=3.25
version=$(cmake --version | awk 'NR == 1 { print $3 }')
if [[ $(printf '%s\n' "$needed" "$version" | sort -V | head -n1) != "$needed" ]]; then
  echo "$0: CMake $version is older than $needed, which the presets in CMakePresets.json need." >&2
  echo "Install CMake $needed or newer (on Debian 11, from bullseye-backports; on Ubuntu 22.04, from" >&2
  echo "Kitware's APT repository or 'pip install cmake'), then run the build again." >&2
  exit 1
fi
