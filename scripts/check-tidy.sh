#!/usr/bin/env bash
# Checks every source of the Linux build, and of the Windows cross-build when it exists, against
# the checked-in .clang-tidy (names, braces, a few bug-finding checks), warnings as errors.
#   scripts/check-tidy.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#       BUILD_DIR defaults to build, WINDOWS_BUILD_DIR to BUILD_DIR/windows; both must have been
#       built (the window's tests include files the build generates). JOBS sets the parallelism.
# The Windows sources are read by clang as MinGW's compiler would see them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
windows=${2:-$build/windows}
tidy=${CLANG_TIDY:-clang-tidy}
command -v "$tidy" >/dev/null || { echo "tidy: $tidy is not installed" >&2; exit 1; }
[ -f "$build/compile_commands.json" ] || { echo "tidy: no compile_commands.json in $build" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mingw_cxx=""
if [ -f "$windows/compile_commands.json" ]; then
    mingw_cxx=$(ls -d /usr/lib/gcc/i686-w64-mingw32/*-posix/include/c++ | sort -V | tail -n 1)
fi
sources="keelflash|orvusb|hostlink|platform|fileio|tests|tools|bench|fuzz"
python3 - "$top" "$build" "$windows" "$mingw_cxx" "$work" "$sources" <<'EOF'
import json, os, re, subprocess, sys
top, build, windows, mingw_cxx, work, sources = sys.argv[1:]
tracked = set(subprocess.run(["git", "-C", top, "ls-files", "--cached", "*.c", "*.cpp"],
                             capture_output=True, text=True, check=True).stdout.split())
ours = re.compile(r"^(%s)/" % sources)
def entries(folder, extra, read_before):
    seen = set()
    for entry in json.load(open(os.path.join(folder, "compile_commands.json"))):
        path = os.path.relpath(entry["file"], top)
        if path not in tracked or not ours.match(path) or path in seen:
            continue  # the module is built once per interpreter: one reading is enough
        # A source the Linux build has read is read again for Windows only when it says something
        # of its own there; the Windows-only sources read the headers that differ.
        if path in read_before and not re.search(r"\b_?WIN32\b", open(entry["file"]).read()):
            continue
        seen.add(path)
        if extra:
            entry = dict(entry)
            # clang knows no GCC-only flags: those the build uses are left out.
            command = entry["command"].replace(" -fno-keep-inline-dllexport", "")
            entry["command"] = command.replace(" -c ", " " + extra + " -c ", 1)
        yield entry
merged = list(entries(build, "", set()))
linux_read = {os.path.relpath(entry["file"], top) for entry in merged}
if mingw_cxx:
    merged += entries(windows, "--target=i686-w64-mingw32 -isystem%s -isystem%s/i686-w64-mingw32"
                      % (mingw_cxx, mingw_cxx), linux_read)
json.dump(merged, open(os.path.join(work, "compile_commands.json"), "w"))
print("tidy: %d translation units" % len(merged))
EOF
jobs=${JOBS:-$(nproc)}
status=0
run-clang-tidy -clang-tidy-binary "$(command -v "$tidy")" -p "$work" -j "$jobs" -quiet \
    -header-filter="^$top/($sources)/" >"$work/out.txt" 2>&1 || status=$?
# Only what the checks found: clang-tidy also counts the warnings it suppressed in other code.
sed 's/\x1b\[[0-9;]*m//g' "$work/out.txt" | grep -E '(error|warning): ' | sort -u >"$work/found.txt" || true
if [ "$status" -ne 0 ] || [ -s "$work/found.txt" ]; then
    if [ -s "$work/found.txt" ]; then
        cat "$work/found.txt" >&2
    else
        tail -n 40 "$work/out.txt" >&2
    fi
    echo "tidy: $(wc -l <"$work/found.txt") findings (see .clang-tidy)" >&2
    exit 1
fi
echo "tidy: no findings"
