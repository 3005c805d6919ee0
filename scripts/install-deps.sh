#!/usr/bin/env bash
# Installs the Debian packages the project builds with; --tests adds the
# packages only the tests need (gdal-bin, whose ogrinfo reads the loader's
# GeoJSON). Only missing packages are asked of apt, so a machine that has
# them all needs no network.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev libprotoc-dev protobuf-compiler
  libleveldb-dev libsnappy-dev zlib1g-dev
  nlohmann-json3-dev rapidjson-dev libboost-dev libcurl4-openssl-dev
)
test_packages=(gdal-bin)

for argument in "$@"; do
  case "$argument" in
    --tests) packages+=("${test_packages[@]}") ;;
    *)
      echo "usage: $0 [--tests]" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "All needed Debian packages are installed."
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y "${missing[@]}"
