#!/bin/sh
# Writes the man page: the hand-written parts from FRAME, each command's
# --help, as the program prints it, in place of its line '.\" COMMANDS',
# and the program's own examples in place of '.\" EXAMPLES'.
# Usage: man.sh NORVAKIT FRAME OUT
set -eu
program=$1 frame=$2 out=$3

# Text that troff shows as printed: backslashes and hyphens escaped, no
# line taken for a request. The build tree's module folders are left out:
# FILES says where an installed program looks.
verbatim() {
  sed -e '/^Modules (CLASS.so) are looked up/,/^$/d' \
      -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
body=$(mktemp) examples=$(mktemp)
trap 'rm -f "$body" "$examples"' EXIT
"$program" --help | sed -n '/^Examples:/,/^$/s/^  //p' | verbatim > "$examples"
{
  printf '.SS norvakit\n.nf\n'
  "$program" --help | verbatim
  printf '.fi\n'
  for c in $commands; do
    printf '.SS %s\n.nf\n' "$c"
    "$program" "$c" --help | verbatim
    printf '.fi\n'
  done
} > "$body"
sed -e "/^\.\\\\\" COMMANDS\$/{r $body
d
}" -e "/^\.\\\\\" EXAMPLES\$/{r $examples
d
}" "$frame" > "$out.tmp"
mv "$out.tmp" "$out"
