#!/bin/sh
# The module must export exactly its two entry points.
set -eu
module=$1
exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort | tr '\n' ' ')
expected="TslProtocolModuleGetDecoder TslProtocolModuleGetXMLConfig "
if [ "$exported" != "$expected" ]; then
  echo "exported symbols: $exported" >&2
  echo "expected:         $expected" >&2
  exit 1
fi
