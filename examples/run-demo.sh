#!/usr/bin/env bash
# Shows the plan of the code-scan example workflow, runs it with the given
# ostrel-cli binary (the run ends with its summary) and shows where everything went. The example breaks the build on purpose (too many
# findings), so exit code 8 is the expected outcome and makes this script succeed.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 <path to ostrel-cli>" >&2
  exit 2
fi
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
example=$(cd "$(dirname "$0")/code-scan" && pwd)
run_dir=${OSTREL_DEMO_DIR:-$(cd "$(dirname "$0")/.." && pwd)/build/demo}
# The CLI reads every OSTREL_ variable as a resource; this one is the script's own.
unset OSTREL_DEMO_DIR
rm -rf "$run_dir"
mkdir -p "$run_dir"

home="$run_dir/home"
out="$run_dir/state.json"
# A cache of its own, so the demo neither reads nor writes the user's package cache.
export OSTREL_CACHE_DIR="$run_dir/cache"
# A secret for the reporter: it reaches the adapter but is masked in the written state.
export OSTREL_DEMO_REPORT_TOKEN="demo-token-$$"

cd "$example"
echo "== ostrel-cli --home $home --input workflow.json --plan"
"$cli" --home "$home" --input workflow.json --plan || exit 1
echo

echo "== ostrel-cli --home $home --input workflow.json --out $out"
"$cli" --home "$home" --input workflow.json --out "$out"
code=$?
echo

case $code in
  0) meaning="success: the workflow ran and asked for nothing" ;;
  2) meaning="an adapter failed" ;;
  3) meaning="the --out or diagnostics file could not be written" ;;
  4) meaning="a tool reported configuration errors" ;;
  8) meaning="the workflow set ostrel.break: too many findings, the build is broken on purpose" ;;
  9) meaning="the command line, an input file or a start-up step was rejected" ;;
  *) meaning="unexpected" ;;
esac
echo "== exit code $code: $meaning"
echo "state written by --out:   $out"
echo "log file:                 $home/ostrel.log"
for adapter in scanner reporter threshold-default; do
  for f in "$home/$adapter"/*-stdout "$home/$adapter"/*-stderr "$home/$adapter"/report.md; do
    [ -e "$f" ] && printf '%-25s %s\n' "$adapter output:" "$f"
  done
done
if [ -f "$out" ]; then
  if grep -q "$OSTREL_DEMO_REPORT_TOKEN" "$out"; then
    echo "the report token appears in plain text in $out" >&2
    exit 1
  fi
  echo "demo.report.token in the state file: $(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["data"]["demo"]["report"]["token"])' "$out")"
fi

# Exit 8 is what this example is built to show.
[ "$code" -eq 8 ]
