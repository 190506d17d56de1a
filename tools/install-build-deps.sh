#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the fuzz targets and the Debian package
# need (man-db renders the man page in a test, dpkg-dev finds the package's dependencies); a machine
# that has them all is left alone. Run as root (or through sudo).
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev util-linux
          clang-14 libclang-rt-14-dev clang-format-14 python3 man-db dpkg-dev)
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
