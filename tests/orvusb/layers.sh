#!/usr/bin/env bash
# The device library's parts include only what lies below them, and every header of the library
# by the name that starts with "orvusb/": a backend that reached into the core, or one backend
# into another, would tie the library's layers into a knot that no build step notices.
#   layers.sh SOURCE_DIR      (the kit's source tree)
set -euo pipefail
library=$1/orvusb
include=$library/include

# What each part may include besides itself; "." is the top of include/orvusb (the C headers).
declare -A allowed=(
    [.]=""
    [backends]="."
    [backends/emulator]=". backends"
    [backends/usb]=". backends"
    [backends/winusb]=". backends backends/usb"
    [core]=". backends backends/emulator backends/usb"
)

part_of() { # a file of the library -> its part
    local path=${1#"$library"/}
    path=${path#include/orvusb/}
    [[ $path == */* ]] && echo "${path%/*}" || echo .
}

failures=0
while IFS= read -r file; do
    from=$(part_of "$file")
    if [[ ! -v allowed[$from] ]]; then
        echo "$file: in no known part of the library ($from)"
        failures=$((failures + 1))
        continue
    fi
    while IFS= read -r name; do
        if [[ $name == orvusb/* ]]; then
            if [ ! -f "$include/$name" ]; then
                echo "$file: includes \"$name\", which is no header of the library"
                failures=$((failures + 1))
                continue
            fi
            to=$(part_of "$include/$name")
            if [ "$to" != "$from" ] && [[ " ${allowed[$from]} " != *" $to "* ]]; then
                echo "$file: $from includes \"$name\" of $to, which is not below it"
                failures=$((failures + 1))
            fi
        elif [ -n "$(find "$include" -name "${name##*/}" -print -quit)" ]; then
            echo "$file: includes \"$name\" by a name that does not say it is the library's"
            failures=$((failures + 1))
        fi
    done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find "$library" -name '*.h' -o -name '*.cpp' | sort)

if [ "$failures" -ne 0 ]; then
    echo "layers: $failures includes out of place"
    exit 1
fi
echo "layers: every include of the library goes downward"
