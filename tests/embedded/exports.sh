#!/bin/sh
# Every module in the folder exports `main` and nothing else, and needs no
# library but the host's and the language's own.
set -eu
status=0
for module in "$1"/*.so; do
  extra=$(nm -D --defined-only "$module" | awk '{print $3}' | grep -vx main || true)
  if [ -n "$extra" ]; then
    echo "$module exports more than main: $extra"
    status=1
  fi
  nm -D --defined-only "$module" | awk '{print $3}' | grep -qx main || { echo "$module has no main"; status=1; }
  needed=$(readelf -d "$module" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' |
           grep -v -E '^(libnorvahost\.so|libstdc\+\+\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libc\.so\.6|lib(a|ub|t)san\.so\.[0-9]+)$' || true)
  if [ -n "$needed" ]; then
    echo "$module needs $needed"
    status=1
  fi
done
exit $status
