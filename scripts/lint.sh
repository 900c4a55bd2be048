#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file under src/,
# in parallel, with the compile commands of a configured build (default build/debug).
# Exits non-zero on any finding, except in the paths (or path prefixes) listed in
# scripts/lint-pending.txt, code still waiting for the tree-wide rename: their findings
# are counted, not fatal. Empty that list and the whole tree is held to the rules.
#   JOBS            parallel clang-tidy processes (default: the number of processors)
#   LINT_FINDINGS   a file to keep every finding in, the pending ones too
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
jobs=${JOBS:-$(nproc)}
# clang-tidy 14 cannot read GCC 12's <expected> (it lacks constrained special members).
tidy=${CLANG_TIDY:-clang-tidy-19}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "lint.sh: no $build/compile_commands.json; configure first (cmake --preset debug)" >&2
    exit 2
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

start=$(date +%s)
git ls-files -z 'src/*.cpp' |
    xargs -0 -r -P "$jobs" -I{} sh -c '"$1" -p "$2" --quiet --extra-arg=-Wno-error --header-filter="^$PWD/src/" "$3" > "$4/$(echo "$3" | tr / _).txt" 2>/dev/null || true' \
        _ "$tidy" "$build" {} "$out"

# One line per finding: a header's findings come once, not once per file that includes it.
cat "$out"/*.txt | grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' | sed "s|^$PWD/||" | sort -u > "$out/findings" || true
[ -n "${LINT_FINDINGS:-}" ] && cp "$out/findings" "$LINT_FINDINGS"
# The pending paths as one pattern of prefixes; comments and blank lines skipped.
pending_re=$(awk '!/^#/ && NF {gsub(/[.]/, "\\."); printf "%s%s", sep, $0; sep="|"}' scripts/lint-pending.txt)
if [ -n "$pending_re" ]; then
    grep -E "^($pending_re)[^:]*:" "$out/findings" > "$out/pending" || true
    grep -vE "^($pending_re)[^:]*:" "$out/findings" > "$out/fatal" || true
else
    : > "$out/pending"
    cp "$out/findings" "$out/fatal"
fi
elapsed=$(( $(date +%s) - start ))
if [ -s "$out/fatal" ]; then
    cat "$out/fatal"
    echo "lint: $(wc -l < "$out/fatal") finding(s) (${elapsed}s, $jobs jobs)" >&2
    exit 1
fi
echo "lint: clean (${elapsed}s, $jobs jobs; $(wc -l < "$out/pending") finding(s) in files awaiting the tree-wide pass)"
