#!/usr/bin/env bash
# The bundle in Debian's LV2 tools: every plug-in of the manifest listed by
# lv2ls and described by lv2info with its ports, the Turtle valid against
# the LV2 vocabularies (lv2_validate), and lv2apply rendering through each kind of
# plug-in the samples that norvakit render gives for the same box, settings
# and block (lv2apply runs one sample per call: --block 1), on either
# chain. Then the installed bundle, copied elsewhere, renders the same.
# Usage: lilv_test.sh NORVAKIT BUNDLE CMAKE BUILD_DIR
# ($NORVAKIT_HOST_PRELOAD: what lv2apply preloads to load a sanitized bundle)
set -euo pipefail
norvakit=$1 bundle=$2 cmake=$3 build=$4
top=$(mktemp -d /tmp/norvakit-lv2-XXXXXX)
trap 'rm -rf "$top"' EXIT
fail() { echo "lv2 test: $*" >&2; exit 1; }
mkdir "$top/path"
ln -s "$bundle" "$top/path/norvakit.lv2"
export LV2_PATH=$top/path

# ------------------------------------------------------------ descriptions
listed=$(lv2ls)
manifest=$(awk '/^  a lv2:Plugin/ { print uri } { uri = $0 }' "$bundle/manifest.ttl" | tr -d '<>' | sort)
[ "$(sort <<< "$listed")" = "$manifest" ] || fail "lv2ls lists"$'\n'"$listed"$'\n'"not the manifest's"$'\n'"$manifest"
[ "$(wc -l <<< "$manifest")" -eq 70 ] || fail "the manifest has $(wc -l <<< "$manifest") plug-ins, not 70"
# Ports by plug-in: audio in, CV in, audio out, controls, atoms in.
while read -r uri ins cvs outs controls atoms; do
  info=$(lv2info "$uri" 2>&1) || fail "lv2info $uri: $info"
  count() { grep -c "$1" <<< "$info" || true; }
  got="$(count '#AudioPort') $(count '#CVPort') $(count '#OutputPort') $(count '#ControlPort') $(count '#AtomPort')"
  [ "$got" = "$((ins + outs)) $cvs $outs $controls $atoms" ] || fail "$uri has ports (audio CV out control atom) $got"
  [ "$(count '#InputPort')" = $((ins + cvs + controls + atoms)) ] || fail "$uri has $(count '#InputPort') inputs"
done <<'TABLE'
urn:norvakit:orvel-4        1 2  4 10 1
urn:norvakit:orvel-64       1 2 64 10 1
urn:norvakit:halmo-8        1 2  8 10 1
urn:norvakit:octel          1 3  8 11 0
urn:norvakit:orvel-8-nocv   1 0  8  9 1
urn:norvakit:octel-nocv     1 0  8 10 0
urn:norvakit:poly.halmo-4x8 4 0  8 21 1
urn:norvakit:poly.orvel-8x16 8 0 16 37 1
TABLE
# No grep -q after a pipe: the writer would meet a closed pipe, which
# pipefail counts.
grep -A3 'Symbol: *angle' <<< "$(lv2info urn:norvakit:orvel-8)" | grep -F 'Name:        angle' > /dev/null ||
  fail "orvel-8 has no angle port"
grep -F '5.0: centre' <<< "$(lv2info urn:norvakit:halmo-5)" > /dev/null || fail "halmo-5 has not its 5.0 preset"

if command -v sord_validate > /dev/null; then
  report=$(lv2_validate "$bundle"/*.ttl 2>&1) || fail "lv2_validate: $report"
  grep -q "Found 0 errors" <<< "$report" || fail "lv2_validate: $report"
  grep -vE '^(Skipping|Found 0 errors)' <<< "$report" | grep . && fail "lv2_validate warns"
fi

# ------------------------------------------------------------- renders
sox -n -r 48000 -c 1 -b 32 -e float "$top/one.wav" synth 0.1 noise
sox -n -r 48000 -c 4 -b 32 -e float "$top/four.wav" synth 0.1 noise
samples() { sox "$1" -t f32 - 2>/dev/null | od -An -tx1 -v; }
# URI | box | lv2apply controls | the messages the box gets first | input
check_render() {
  local uri=$1 box=$2 controls=$3 score=$4 input=$5 dir=${6:-}
  local ins=(--in 0="$input")
  if [ "$input" = "$top/four.wav" ]; then ins=(); for c in 1 2 3 4; do ins+=(--in "$c=$input:$c"); done; fi
  tr ';' '\n' <<< "$score" | sed 's/^ *//' > "$top/score.txt"
  # shellcheck disable=SC2086
  LD_PRELOAD=${NORVAKIT_HOST_PRELOAD:-} ASAN_OPTIONS=${NORVAKIT_HOST_PRELOAD:+detect_leaks=0} \
    lv2apply -i "$input" -o "$top/lv2.wav" $controls "$uri" > "$top/stdout" 2> "$top/stderr" ||
    fail "lv2apply $uri: $(cat "$top/stderr")"
  [ ! -s "$top/stdout" ] || fail "$uri wrote to standard output: $(cat "$top/stdout")"
  # The module's banner goes to the log, here standard error (lv2apply has
  # no log of its own); poly.halmo~ prints none.
  case $box in
    poly.*) ;;
    *) grep -qF "\"${box%% *}\" : " "$top/stderr" || fail "$uri: no banner on standard error: $(cat "$top/stderr")" ;;
  esac
  # The plug-in's chain control picks render's chain.
  local chain=32
  [[ $controls == *"-c chain 64"* ]] && chain=64
  "$norvakit" render "$box" "${ins[@]}" --score "$top/score.txt" --block 1 --chain $chain -q -o "$top/cli.wav" ||
    fail "norvakit render \"$box\" failed"
  [ "$(samples "$top/lv2.wav")" = "$(samples "$top/cli.wav")" ] ||
    fail "$uri with \"$controls\" differs from norvakit render \"$box\" of: $score"
}
while IFS='|' read -r uri box controls score input; do
  [ -n "$uri" ] || continue
  check_render "$(echo $uri)" "$(echo $box)" "$controls" "$score" "$top/$(echo $input)"
done <<'TABLE'
urn:norvakit:orvel-8 | orvel~ 8 | -c type 0 -c angle 30 | 0 change_type p; 0 in1 1.; 0 in2 30. | one.wav
urn:norvakit:orvel-8 | orvel~ 8 | -c type 0 -c angle 1000 -c disc 0 | 0 change_type p; 0 in1 1.; 0 in2 360.; 0 set_disc 0.01 | one.wav
urn:norvakit:orvel-8 | orvel~ 8 | -c type 0 -c angle nan | 0 change_type p; 0 in1 1.; 0 in2 90. | one.wav
urn:norvakit:orvel-8 | orvel~ 8 c 0.5 25 | -c type 0 -c angle 30 -c interpolation 25 | 0 change_type p; 0 in1 1.; 0 in2 30. | one.wav
urn:norvakit:orvel-8-nocv | orvel~ 8 | -c type 0 -c angle 30 | 0 change_type p; 0 in1 1.; 0 in2 30. | one.wav
urn:norvakit:halmo-5 | halmo~ 5 | -c x 0.5 -c y -0.25 -c offset 0.6 -c speakers 4 | 0 in1 0.5; 0 in2 -0.25; 0 set_offset 0.6; 0 set_nb_hp 4 | one.wav
urn:norvakit:octel | octel~ | -c type 2 -c azimuth 10 -c zenith 45 | 0 change_type s; 0 in1 1.; 0 in2 10.; 0 in3 45. | one.wav
urn:norvakit:poly.halmo-4x8 | poly.halmo~ 4 8 | -c x_2 0.5 -c y_2 0.5 -c distance_3 2 | 0 list 2 0.5 1.; 0 list 2 0.5 0.5 | four.wav
urn:norvakit:poly.orvel-4x8 | poly.orvel~ 4 8 | -c type 0 -c angle_4 -45 -c disc 0.25 | 0 change_type p; 0 list 1 1. 90.; 0 list 2 1. 90.; 0 list 3 1. 90.; 0 list 4 1. -45.; 0 set_disc 0.25 | four.wav
urn:norvakit:orvel-8 | orvel~ 8 | -c chain 64 -c type 0 -c angle 30 -c disc 0 | 0 change_type p; 0 in1 1.; 0 in2 30.; 0 set_disc 0.01 | one.wav
urn:norvakit:halmo-5 | halmo~ 5 | -c chain 64 -c x 0.5 -c y -0.25 -c speakers 4 | 0 in1 0.5; 0 in2 -0.25; 0 set_nb_hp 4 | one.wav
urn:norvakit:octel | octel~ c 0.3 40 | -c chain 64 -c interpolation 40 -c type 2 -c azimuth 10 -c zenith 45 | 0 change_type s; 0 in1 1.; 0 in2 10.; 0 in3 45. | one.wav
urn:norvakit:poly.halmo-4x8 | poly.halmo~ 4 8 | -c chain 64 -c x_2 0.5 -c y_2 0.5 -c distance_3 2 | 0 list 2 0.5 1.; 0 list 2 0.5 0.5 | four.wav
urn:norvakit:poly.orvel-4x8 | poly.orvel~ 4 8 | -c chain 64 -c type 0 -c angle_4 -45 | 0 change_type p; 0 list 1 1. 90.; 0 list 2 1. 90.; 0 list 3 1. 90.; 0 list 4 1. -45. | four.wav
TABLE

# --------------------------------------------- installed, then copied away
"$cmake" --install "$build" --prefix "$top/prefix" > "$top/install.log" || { cat "$top/install.log" >&2; fail "cmake --install failed"; }
installed=$top/prefix/lib/lv2/norvakit.lv2
[ -f "$installed/manifest.ttl" ] || installed=$(dirname "$(find "$top/prefix" -name manifest.ttl -path '*norvakit.lv2*' | head -1)")
for f in norvakit.so libnorvahost.so modules/orvel~.so; do
  readelf -d "$installed/$f" | grep -E 'R(UN)?PATH' | grep -F "$build" > /dev/null && fail "$f has the build tree in its run path"
done
mkdir "$top/elsewhere"
cp -r "$installed" "$top/elsewhere/"
rm "$top/path/norvakit.lv2"
export LV2_PATH=$top/elsewhere
check_render urn:norvakit:halmo-8 "halmo~ 8" "-c type 0 -c angle 200" "0 change_type p; 0 in1 1.; 0 in2 200." "$top/one.wav"
echo "lv2 test: passed"
