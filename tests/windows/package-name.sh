#!/usr/bin/env bash
# keelflash-cli.exe finds the package of fixed name on a Chinese Windows (code page 936) by its
# GBK bytes, and on any other by its Unicode name; paths on its command line are Unicode. `info`
# says which lookup found the package, a missing one is told under its Unicode name, and a
# console shows the Chinese texts in every code page.
#   package-name.sh WINDOWS_BUILD_DIR
KEELFLASH_WINDOWS_BUILD=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/wine-prelude.sh"
source "$here/locales.sh"
make_test_locales

cli=$KEELFLASH_WINDOWS_BUILD/bin/keelflash-cli.exe
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
package=$':020010000102EB\n:00000001FF\n'
chinese='Velmo905pro升级包.HEX'
# The GBK bytes of the name as code page 1252 reads them.
as_1252=$(printf 'Velmo905pro\xC9\xFD\xBC\xB6\xB0\xFC.HEX' | iconv -f CP1252 -t UTF-8)

failures=0
# locale | file in the folder | argument | exit status | line expected in the output
while IFS='|' read -r locale file argument status expected; do
    dir=$(mktemp -d "$work/case.XXXXXX")
    if [ -n "$file" ]; then
        mkdir -p "$dir/$(dirname "$file")"
        printf '%s' "$package" >"$dir/$file"
    fi
    set +e
    output=$(cd "$dir" && LC_ALL=$locale.UTF-8 wine_run "$cli" info $argument 2>&1 | tr -d '\r')
    got=$?
    set -e
    if [ "$got" != "$status" ] || ! grep -qxF -- "$expected" <<<"$output"; then
        echo "FAIL: $locale, file '$file', argument '$argument': status $got (want $status)," \
             "want the line '$expected' in:"
        sed 's/^/    /' <<<"$output"
        failures=$((failures + 1))
    else
        echo "ok: $locale, file '$file', argument '$argument': $expected"
    fi
done <<CASES
zh_CN|$chinese||0|package: "$chinese"
en_US|$chinese||0|package: "$chinese"
en_US|$as_1252||0|package: "$as_1252"
zh_CN|$as_1252||2|升级包打开失败
zh_CN|||2|升级包打开失败
en_US|||2|升级包打开失败
en_US|升级包目录/$chinese|升级包目录/$chinese|0|package: "升级包目录/$chinese"
zh_CN|$chinese||0|name: the fixed name's GBK bytes, read in the system's code page 936
en_US|$chinese||0|name: the fixed name in Unicode
en_US|$as_1252||0|name: the fixed name's GBK bytes, read in the system's code page 1252
en_US|升级包目录/$chinese|升级包目录/$chinese|0|name: as given, in Unicode
zh_CN|||2|keelflash-cli: cannot open package "$chinese": No such file or directory
en_US|||2|keelflash-cli: cannot open package "$chinese": No such file or directory
CASES

# On a console (Wine makes one of a terminal) the same texts, whatever the code page.
if command -v script >/dev/null 2>&1; then
    for locale in en_US zh_CN; do
        dir=$(mktemp -d "$work/console.XXXXXX")
        command=$(printf 'stty cols 250; cd %q && LC_ALL=%q wine %q info' "$dir" "$locale.UTF-8" "$cli")
        # The console's cursor and line-clearing sequences, and its CR LF, are not the text.
        output=$({ script -qec "$command" /dev/null </dev/null || true; } |
                 sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r')
        for expected in '升级包打开失败' \
                "keelflash-cli: cannot open package \"$chinese\": No such file or directory"; do
            if ! grep -qxF -- "$expected" <<<"$output"; then
                echo "FAIL: $locale, on a console: want the line '$expected' in:"
                sed 's/^/    /' <<<"$output"
                failures=$((failures + 1))
            else
                echo "ok: $locale, on a console: $expected"
            fi
        done
    done
else
    echo "not run: the console cases need script (util-linux)"
fi
[ "$failures" -eq 0 ]
