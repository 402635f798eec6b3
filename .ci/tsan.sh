#!/usr/bin/env bash
# Builds the library and its unit tests with ThreadSanitizer (preset tsan)
# and runs them; any race report fails the run. Run from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

start=$SECONDS
cmake --workflow --preset tsan
echo "tsan: took $((SECONDS - start)) s"
