#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every source file under src/,
# in parallel, with the compile commands of a configured build (default build/debug).
# Exits non-zero on any finding.
#   JOBS            parallel clang-tidy processes (default: the number of processors)
#   LINT_FINDINGS   a file to keep every finding in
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
elapsed=$(( $(date +%s) - start ))
if [ -s "$out/findings" ]; then
    cat "$out/findings"
    echo "lint: $(wc -l < "$out/findings") finding(s) (${elapsed}s, $jobs jobs)" >&2
    exit 1
fi
echo "lint: clean (${elapsed}s, $jobs jobs)"
