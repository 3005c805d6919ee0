#!/usr/bin/env bash
# The main command: installs the Debian packages, builds the loader, the
# offline-regions example, the local platform service and the sample catalog
# (release build in build/release), then runs the loader against the sample
# served on 127.0.0.1 (scripts/run-sample.sh), which writes geodata/ and
# rawdata/ here.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESK_BUILD_TESTS=OFF
cmake --build build/release --target loader offline_example localplatform tesk_sample_catalog_files
bash scripts/run-sample.sh --build build/release
