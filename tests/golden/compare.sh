#!/usr/bin/env bash
# Runs one whole-program golden case and compares it with what is expected.
#   compare.sh PROGRAM CASE_DIR CASE
# CASE.inp is copied into a fresh working directory and the program is run there with the arguments of
# CASE.args (one line; default: CASE.inp). Standard output, standard error and the exit status must equal
# CASE.out, CASE.err (empty when absent) and CASE.rc (0 when absent). Only what truly varies between runs is
# normalised: the date line of the banner, the timing figures and the memory figures. Messages never are.
set -u
program=$1 dir=$2 case=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dir/$case.inp" "$work/"
args="$case.inp"
[ -f "$dir/$case.args" ] && args=$(cat "$dir/$case.args")
(cd "$work" && eval "\"$program\" $args" </dev/null >stdout 2>stderr; echo $? >rc)

normalise() {
  sed -E -e 's/^(  Date: ).*/\1DATE/' \
         -e 's/^(Times: +[A-Za-z ]+|        [A-Za-z'"'"' ]+|   Total: +)[0-9.e+-]+$/\1TIME/' \
         -e 's/^(Total Memory allocated: )[0-9]+/\1MEM/' "$1"
}
status=0
expected_rc=0
[ -f "$dir/$case.rc" ] && expected_rc=$(cat "$dir/$case.rc")
if [ "$(cat "$work/rc")" != "$expected_rc" ]; then
  echo "exit status $(cat "$work/rc"), expected $expected_rc"; status=1
fi
if ! diff -u <(normalise "$dir/$case.out") <(normalise "$work/stdout"); then
  echo "standard output differs"; status=1
fi
expected_err=/dev/null
[ -f "$dir/$case.err" ] && expected_err="$dir/$case.err"
if ! diff -u "$expected_err" "$work/stderr"; then
  echo "standard error differs"; status=1
fi
exit $status
