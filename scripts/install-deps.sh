#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libprotobuf-dev libprotoc-dev protobuf-compiler
  libleveldb-dev libsnappy-dev zlib1g-dev
  nlohmann-json3-dev rapidjson-dev libboost-dev libcurl4-openssl-dev
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y "${packages[@]}"
