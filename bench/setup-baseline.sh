#!/bin/sh
# Installs the patch tools that bench_bundle_patch times beside the bundle
# patcher: bspatch (package bsdiff) and xdelta3. Only the benchmark uses them.
set -e
if [ "$(id -u)" -eq 0 ]; then
  apt-get install -y bsdiff xdelta3
else
  sudo apt-get install -y bsdiff xdelta3
fi
