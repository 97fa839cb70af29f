#!/bin/sh
# A Pd build binds every host operation to the bridge, never to Pd's own
# functions of the same names (class_new, post, gensym ...):
# - the plug-in and host-core objects call none of the plain names;
# - each module defines the renamed operations itself and leaves none of
#   them to be resolved at load;
# - each module exports its setup function and nothing else.
# Usage: binding.sh OPERATIONS_FILE MODULE:SETUP... -- ARCHIVE...
set -eu
operations=$1
shift
modules=""
while [ "$1" != "--" ]; do modules="$modules $1"; shift; done
shift
status=0
for archive in "$@"; do
  calls=$(nm -u "$archive" | awk '{print $NF}' | sort -u | grep -x -F -f "$operations" || true)
  if [ -n "$calls" ]; then
    echo "$archive calls host operations by their plain names: $calls"
    status=1
  fi
done
for entry in $modules; do
  module=${entry%:*}
  setup=${entry##*:}
  exported=$(nm -D --defined-only "$module" | awk '{print $3}')
  if [ "$exported" != "$setup" ]; then
    echo "$module exports [$exported], not only $setup"
    status=1
  fi
  if nm -D --undefined-only "$module" | awk '{print $NF}' | grep -q '^norvakit_pd_'; then
    echo "$module leaves renamed operations to the loader"
    status=1
  fi
  defined=$(nm --defined-only "$module" | awk '{print $3}')
  while read -r op; do
    printf '%s\n' "$defined" | grep -qx "norvakit_pd_$op" || { echo "$module lacks norvakit_pd_$op"; status=1; }
  done < "$operations"
done
exit $status
