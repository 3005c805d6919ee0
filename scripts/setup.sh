#!/usr/bin/env bash
# Installs the Debian packages and builds the project (release build in
# build/release). Once the loader exists, this is also where it is run from.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release
cat <<'TEXT'
Built in build/release. The loader does not exist yet. The local platform
service and its sample catalog are built; to serve the sample on loopback:
  build/release/tools/localplatform/localplatform --write-credentials /tmp/tesk-credentials.properties
  build/release/tools/localplatform/localplatform --catalog build/release/samplecatalog --credentials /tmp/tesk-credentials.properties
TEXT
