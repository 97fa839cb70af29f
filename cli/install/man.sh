#!/bin/sh
# Writes the man page: the hand-written parts from TEMPLATE, and each
# command's --help, as the program prints it, in place of @COMMANDS@.
# Usage: man.sh NORVAKIT TEMPLATE VERSION OUT
set -eu
program=$1 template=$2 version=$3 out=$4

# Text that troff shows as printed: backslashes and hyphens escaped, no
# line taken for a request. The build tree's module folders are left out:
# FILES says where an installed program looks.
verbatim() {
  sed -e '/^Modules (CLASS.so) are looked up/,/^$/d' \
      -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
body=$(mktemp)
trap 'rm -f "$body"' EXIT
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
sed -e "s/@VERSION@/$version/" -e "/^@COMMANDS@\$/{r $body
d
}" "$template" > "$out.tmp"
mv "$out.tmp" "$out"
