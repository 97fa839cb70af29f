#!/usr/bin/env bash
# Installs the build tree into a fresh prefix and checks the installed tree
# on its own: norvakit runs from there with the modules and host library of
# the prefix, renders, has its man page and bash completion; the Pd
# externals sit with their help patches and load in Pd.
# Usage: install_test.sh CMAKE BUILD_DIR [PD]   (PD: Pd's program, or empty
# when the externals are not built or cannot be loaded by it)
set -euo pipefail
cmake=$1 build=$2 pd=${3:-}
top=$(mktemp -d /tmp/norvakit-install-XXXXXX)
trap 'rm -rf "$top"' EXIT
prefix=$top/prefix
fail() { echo "install test: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" > "$top/install.log" || { cat "$top/install.log" >&2; fail "cmake --install failed"; }

classes=("orvel~" "halmo~" "octel~" "poly.halmo~" "poly.orvel~")
expected=(bin/norvakit lib/norvakit/libnorvahost.so share/man/man1/norvakit.1
          share/bash-completion/completions/norvakit share/doc/norvakit/examples/turn.txt)
for c in "${classes[@]}"; do expected+=("lib/norvakit/modules/$c.so"); done
if [ -n "$pd" ]; then
  for c in "${classes[@]}"; do expected+=("lib/pd/extra/norvakit/$c.pd_linux" "lib/pd/extra/norvakit/$c-help.pd"); done
fi
for f in "${expected[@]}"; do [ -f "$prefix/$f" ] || fail "missing $f"; done

# Nothing installed points back into the build tree.
for f in "$prefix/bin/norvakit" "$prefix"/lib/norvakit/modules/*.so; do
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -F "$build" > /dev/null; then fail "$f has the build tree in its run path"; fi
done
# No grep -q after a pipe: it would leave the writer on a closed pipe, which
# pipefail counts.
ldd "$prefix/bin/norvakit" | grep -E "libnorvahost\.so => $prefix/bin/\.\./lib/norvakit/libnorvahost\.so" >/dev/null ||
  fail "norvakit does not load the prefix's host library: $(ldd "$prefix/bin/norvakit" | grep norvahost)"

# Every class found in the prefix, and only there.
mkdir "$top/work"
cd "$top/work"
list=$("$prefix/bin/norvakit" list)
for c in "${classes[@]}"; do
  grep -qE "^$(printf '%s' "$c" | sed 's/\./\\./g') .* $prefix/lib/norvakit/modules/$c\.so\$" <<< "$list" ||
    fail "norvakit list does not show $c from the prefix:"$'\n'"$list"
done
[ "$(grep -c '\.so$' <<< "$list")" -eq "$(grep -c "$prefix/lib/norvakit/modules/" <<< "$list")" ] ||
  fail "modules from outside the prefix:"$'\n'"$list"

"$prefix/bin/norvakit" render "orvel~ 4 p" --in 0=dc:1 --in 1=dc:1 --in 2=dc:90 --samples 512 -o out.wav 2> render.log ||
  { cat render.log >&2; fail "the installed norvakit does not render"; }
[ "$(soxi -c out.wav 2>/dev/null)" = 4 ] || fail "out.wav has not 4 channels"
"$prefix/bin/norvakit" --help | grep -F "$prefix/lib/norvakit/modules" > /dev/null || fail "--help does not name the prefix's modules"

# The man page formats without a warning and covers every command.
warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/man1/norvakit.1" 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "the man page: $warnings"
for c in render info plot list demo gains; do
  grep -q "^\.SS $c\$" "$prefix/share/man/man1/norvakit.1" || fail "the man page has no section for $c"
done
grep -qF "$build" "$prefix/share/man/man1/norvakit.1" && fail "the man page names the build tree"

# The completion, as bash calls it: candidates for the word being typed.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _norvakit; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$prefix/share/bash-completion/completions/norvakit" "$prefix/bin/norvakit" "$@"
}
[ "$(complete_words ga)" = gains ] || fail "completion of 'ga': $(complete_words ga)"
complete_words render --ch | grep -x -- --chain > /dev/null || fail "completion of 'render --ch': $(complete_words render --ch)"
[ "$(complete_words gains "" | sort | tr '\n' ' ')" = "halmo~ octel~ orvel~ poly.halmo~ poly.orvel~ " ] ||
  fail "completion of the box text: $(complete_words gains "")"
bash -c 'source "$1"; complete -p norvakit' _ "$prefix/share/bash-completion/completions/norvakit" | grep _norvakit > /dev/null ||
  fail "the completion is not registered for norvakit"

# Pd creates every class from the installed folder.
if [ -n "$pd" ]; then
  {
    echo "#N canvas 0 0 400 300 12;"
    echo "#X obj 10 10 loadbang;"
    echo "#X msg 10 40 \\; pd quit;"
    for c in "${classes[@]}"; do echo "#X obj 10 80 $c;"; done
    echo "#X connect 0 0 1 0;"
  } > created.pd
  timeout 60 "$pd" -nogui -nosound -nrt -batch -noprefs -stderr -path "$prefix/lib/pd/extra/norvakit" created.pd \
    2> pd.log || { cat pd.log >&2; fail "pd failed"; }
  if grep -q "couldn't create" pd.log; then cat pd.log >&2; fail "Pd cannot create a class from the prefix"; fi
fi
echo "installed and checked in $prefix"
