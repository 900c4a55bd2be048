#!/usr/bin/env bash
# Formats every tracked C++ file with clang-format 14 and the repository's .clang-format.
# With --check it changes nothing and exits non-zero when a file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${CLANG_FORMAT:-clang-format-14}
command -v "$tool" >/dev/null || tool=clang-format
# Other versions lay some constructs out differently; one version keeps the tree stable.
if ! "$tool" --version | grep -q 'version 14\.'; then
    echo "format.sh: needs clang-format 14, found: $("$tool" --version)" >&2
    exit 2
fi
mode=(-i)
if [ "${1:-}" = --check ]; then
    mode=(--dry-run -Werror)
fi
git ls-files -z '*.cpp' '*.hpp' | xargs -0 -r -P "$(nproc)" -n 20 "$tool" --style=file "${mode[@]}"
