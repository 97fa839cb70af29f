#!/usr/bin/env bash
# run() under the real-time interposer: no allocation, lock or system call
# in any plug-in kind's run, through automation of every control; and the
# interposer, told to allocate in the section itself, is seen to catch it.
# And no library of the bundle keeps thread-local storage that dlopen makes
# dynamic: the first access from each new audio thread would allocate in
# the C library, which the interposer cannot see here (this program links
# the host library before it loads the bundle).
# Usage: rt_test.sh RT_RUN INTERPOSER BUNDLE
set -euo pipefail
run=$1 interposer=$2 bundle=$3
top=$(mktemp -d /tmp/norvakit-lv2-rt-XXXXXX)
trap 'rm -rf "$top"' EXIT
for lib in "$bundle"/*.so "$bundle"/modules/*.so; do
  relocations=$(readelf -rW "$lib")
  if grep -E 'R_X86_64_(DTPMOD64|TLSDESC)|__tls_get_addr' <<< "$relocations" > /dev/null; then
    echo "rt test: ${lib#"$bundle"/} has dynamic thread-local storage" >&2
    exit 1
  fi
done
uris=(urn:norvakit:orvel-8 urn:norvakit:halmo-16 urn:norvakit:octel urn:norvakit:poly.halmo-4x8
      urn:norvakit:poly.orvel-8x16)
LD_PRELOAD=$interposer NORVAKIT_RT_REPORT=$top/rt.txt "$run" "$bundle" "${uris[@]}" 2> "$top/log"
read -r _ callbacks < <(grep '^callbacks' "$top/rt.txt")
read -r _ outside < <(grep '^outside' "$top/rt.txt")
read -r _ inside first < <(grep '^inside' "$top/rt.txt")
[ "$callbacks" -eq 1000 ] || { echo "rt test: $callbacks sections, not 1000" >&2; exit 1; }
[ "$outside" -gt 0 ] || { echo "rt test: the interposer saw nothing at all" >&2; exit 1; }
[ "$inside" -eq 0 ] || { echo "rt test: $inside calls inside run(), the first $first" >&2; exit 1; }
LD_PRELOAD=$interposer NORVAKIT_RT_REPORT=$top/self.txt NORVAKIT_RT_SELFTEST=1 "$run" "$bundle" urn:norvakit:orvel-4 2> /dev/null
grep -q '^inside [1-9][0-9]* malloc' "$top/self.txt" || { echo "rt test: the self-test went unseen: $(cat "$top/self.txt")" >&2; exit 1; }
echo "rt test: passed"
