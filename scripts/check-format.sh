#!/usr/bin/env bash
# Checks every C and C++ source of the tree against the checked-in .clang-format; prints the
# files that differ and fails if any does. `clang-format -i FILE` formats one.
#   scripts/check-format.sh [FILE...]     (default: every tracked *.c, *.cpp, *.h)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
clang_format=${CLANG_FORMAT:-clang-format}
command -v "$clang_format" >/dev/null || { echo "format: $clang_format is not installed" >&2; exit 1; }
if [ $# -gt 0 ]; then
    files=("$@")
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files --cached -- '*.c' '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path './build*' -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
bad=()
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    "$clang_format" --dry-run --Werror "$file" >/dev/null 2>&1 || bad+=("$file")
done
if [ ${#bad[@]} -ne 0 ]; then
    echo "format: ${#bad[@]} of ${#files[@]} files differ from .clang-format (clang-format -i FILE):" >&2
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
echo "format: all ${#files[@]} files match .clang-format"
