#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) and checks each deliverable where the system
# expects it; the programs and the module are run from the staged tree.
#   InstalledTree.sh BUILD PREFIX BINDIR PRIVATE_LIBDIR MANDIR DATADIR UDEV_RULES_DIR VERSION SAMPLE
# KEELFLASH_INSTALLED_GUI=1 and KEELFLASH_INSTALLED_HOSTLINK=1 (with HOSTLINK_MODULE_DIR) say
# which optional parts were built, and KEELFLASH_INSTALLED_UDEV=0 a build without libudev.
set -uo pipefail
build=$1 prefix=$2 bindir=$3 privlib=$4 mandir=$5 datadir=$6 udevdir=$7 version=$8 sample=$9
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
failures=0
fail() { echo "not ok - $*"; failures=$((failures + 1)); }
pass() { echo "ok - $*"; }
check() { local what=$1; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }
under_prefix() { case "$1" in /*) echo "$stage$1" ;; *) echo "$stage$prefix/$1" ;; esac; }

DESTDIR="$stage" cmake --install "$build" >"$stage.log" 2>&1 || { cat "$stage.log"; rm -f "$stage.log"; exit 1; }
rm -f "$stage.log"
bin=$(under_prefix "$bindir") lib=$(under_prefix "$privlib") man1=$(under_prefix "$mandir")/man1
share=$(under_prefix "$datadir")

programs=("$bin/keelflash-cli")
[ "${KEELFLASH_INSTALLED_GUI:-0}" = 1 ] && programs+=("$bin/Keelflash")
[ "${KEELFLASH_INSTALLED_HOSTLINK:-0}" = 1 ] && programs+=("$bin/hostlink-monitor")
for program in "${programs[@]}"; do
    check "${program#"$stage"} is installed" test -x "$program"
done

# The device library: private, versioned, no development link beside it.
check "the device library is ${privlib}/libOrvUSBDevAdv.so.1" test -f "$lib/libOrvUSBDevAdv.so.1"
check "no unversioned libOrvUSBDevAdv.so is installed" test ! -e "$lib/libOrvUSBDevAdv.so"
soname=$(readelf -d "$lib/libOrvUSBDevAdv.so.1" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
check "its SONAME is libOrvUSBDevAdv.so.1 (got '$soname')" test "$soname" = libOrvUSBDevAdv.so.1
check "nothing is installed into the public library folder" \
    test -z "$(find "$(dirname "$lib")" -maxdepth 1 -name 'libOrvUSBDevAdv*' -print)"

# No absolute RUNPATH on any installed ELF file; the programs find the library through $ORIGIN.
while IFS= read -r file; do
    runpath=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    case "$runpath" in
        "" | '$ORIGIN'*) ;;
        *) fail "${file#"$stage"} has the RUNPATH $runpath" ;;
    esac
done < <(find "$stage" -type f -exec sh -c 'head -c 4 "$1" | grep -q ELF' _ {} \; -print)
linked=("$bin/keelflash-cli")
[ "${KEELFLASH_INSTALLED_GUI:-0}" = 1 ] && linked+=("$bin/Keelflash")
for program in "${linked[@]}"; do
    found=$(ldd "$program" | sed -n 's/.*libOrvUSBDevAdv\.so\.1 => \([^ ]*\).*/\1/p')
    check "${program#"$stage"} finds the staged device library (found '${found#"$stage"}')" \
        test "$(realpath -m "$found")" = "$(realpath "$lib/libOrvUSBDevAdv.so.1")"
done

# libudev only where the build was asked for it (KEELFLASH_UDEV); without, the station reads the
# kernel's own uevents.
if [ "${KEELFLASH_INSTALLED_UDEV:-1}" = 0 ]; then
    check "keelflash-cli of a build without libudev does not load it" \
        sh -c "! readelf -d '$bin/keelflash-cli' | grep -q 'NEEDED.*libudev'"
fi

# The programs from the staged tree, from a folder of their own.
work=$(mktemp -d)
cp "$sample" "$work/package.hex"
check "keelflash-cli --version says keelflash-cli $version" \
    test "$(cd / && "$bin/keelflash-cli" --version)" = "keelflash-cli $version"
check "keelflash-cli info reads a package from another folder" \
    sh -c "cd / && '$bin/keelflash-cli' info '$work/package.hex' >/dev/null"

# The udev rule, numbered below 73 so that uaccess applies.
rule=$(under_prefix "$udevdir")/70-keelflash.rules
check "the udev rule is in ${udevdir}" test -f "$rule"
# Only the distribution's packages write into udev's own folder; any other prefix takes the
# administrator's.
if [ "$prefix" != /usr ]; then
    case "$(under_prefix "$udevdir")" in
        "$stage"/lib/* | "$stage"/usr/lib/*) fail "a $prefix install puts its udev rule into udev's own folder $udevdir" ;;
        *) pass "a $prefix install leaves udev's own folder alone ($udevdir)" ;;
    esac
fi
check "the udev rule tags the vendor's devices for uaccess" \
    grep -q 'ATTR{idVendor}=="b464".*TAG+="uaccess"' "$rule"
if [ "${KEELFLASH_INSTALLED_HOSTLINK:-0}" = 1 ]; then
    hidraw_rule=$(under_prefix "$udevdir")/70-keelflash-hidraw.rules
    check "the module's udev rule is in ${udevdir}" test -f "$hidraw_rule"
    check "the module's udev rule tags the vendor's hidraw nodes for uaccess" \
        grep -q '^SUBSYSTEM=="hidraw", ATTRS{idVendor}=="b464", TAG+="uaccess"$' "$hidraw_rule"
fi

# Manual pages, read as man reads them: every warning counts.
pages=(keelflash-cli)
[ "${KEELFLASH_INSTALLED_GUI:-0}" = 1 ] && pages+=(Keelflash)
[ "${KEELFLASH_INSTALLED_HOSTLINK:-0}" = 1 ] && pages+=(hostlink-monitor)
for page in "${pages[@]}"; do
    file=$man1/$page.1
    check "man page $page(1) is installed" test -s "$file"
    check "$page(1) carries version $version" grep -q "Keelflash $version" "$file"
    if command -v man >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z \
                   "$file" 2>&1 >/dev/null)
        check "$page(1) formats without warnings${warnings:+: $warnings}" test -z "$warnings"
    fi
done
# Every command the program lists has its section in the manual page and its word in the completion.
mapfile -t commands < <("$bin/keelflash-cli" --help | sed -n '/^Subcommands:/,/^$/p' |
                         awk 'NR > 1 && NF { print $1 }')
check "keelflash-cli --help lists commands (${commands[*]})" test ${#commands[@]} -gt 0
for command in "${commands[@]}" --version; do
    check "keelflash-cli(1) describes $command" \
        grep -qF ".SS \"${command//-/\\-}" "$man1/keelflash-cli.1"
done

# Bash completion and the licence.
completion=$share/bash-completion/completions/keelflash-cli
check "the bash completion is installed" test -s "$completion"
check "the bash completion parses" bash -n "$completion"
for command in "${commands[@]}"; do
    check "the bash completion offers $command" grep -qE "^ *local commands=\".*\<$command\>" "$completion"
done
check "the licence is installed" sh -c "ls '$share'/doc/*/LICENSE >/dev/null 2>&1"
check "the README is installed beside it" sh -c "ls '$share'/doc/*/README.md >/dev/null 2>&1"
# Software centres find keelflash-cli, and a plugged-in device suggests it, without the window.
check "keelflash-cli's AppStream entry names the family's devices" \
    grep -q '<modalias>usb:vB464p\*</modalias>' "$share/metainfo/org.keelflash.KeelflashCli.metainfo.xml"

# The desktop entry: opens the file it is given, names the MIME type, which is defined.
if [ "${KEELFLASH_INSTALLED_GUI:-0}" = 1 ]; then
    entry=$share/applications/keelflash.desktop
    check "the desktop entry passes the file (%f)" grep -qx 'Exec=Keelflash %f' "$entry"
    check "the desktop entry names text/x-ihex" grep -qx 'MimeType=text/x-ihex;' "$entry"
    check "the desktop entry has search keywords" grep -q '^Keywords=.*firmware' "$entry"
    check "the MIME type is defined with *.hex and *.HEX" \
        sh -c "grep -q 'type=\"text/x-ihex\"' '$share/mime/packages/keelflash.xml' &&
               grep -q '\\*\\.hex' '$share/mime/packages/keelflash.xml' &&
               grep -q '\\*\\.HEX' '$share/mime/packages/keelflash.xml'"
    if command -v desktop-file-validate >/dev/null; then
        check "desktop-file-validate accepts the entry" desktop-file-validate "$entry"
    fi
    check "the AppStream metadata is installed" \
        test -s "$share/metainfo/org.keelflash.Keelflash.metainfo.xml"
    check "the icons are installed" test -s "$share/icons/hicolor/48x48/apps/keelflash.png" -a \
        -s "$share/icons/hicolor/scalable/apps/keelflash.svg"
fi

# The module, with the interpreter's own suffix, imported from an empty folder; the monitor runs
# from the staged tree (no watched device here: it waits for Enter and ends with 0).
if [ "${KEELFLASH_INSTALLED_HOSTLINK:-0}" = 1 ]; then
    moddir=$(under_prefix "$HOSTLINK_MODULE_DIR")
    suffix=$(/usr/bin/python3 -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX"))')
    check "the module is _hostlink$suffix" test -f "$moddir/_hostlink$suffix"
    empty=$(mktemp -d)
    preload=${KEELFLASH_PYTHON_PRELOAD:+LD_PRELOAD=$KEELFLASH_PYTHON_PRELOAD ASAN_OPTIONS=detect_leaks=0}
    # The interpreter's own search path, with the prefix moved into the staging folder: where the
    # prefix holds a folder of that path, the module must be in one of them, since nobody sets
    # PYTHONPATH for an installed module. Another prefix (/opt/...) is not searched at all.
    case "$HOSTLINK_MODULE_DIR" in /*) module_path=$HOSTLINK_MODULE_DIR ;; *) module_path=$prefix/$HOSTLINK_MODULE_DIR ;; esac
    searched=$(/usr/bin/python3 -c 'import sys; print("\n".join(p for p in sys.path if p.startswith(sys.argv[1].rstrip("/") + "/")))' "$prefix" | sort -u)
    if [ -n "$searched" ]; then
        check "the module folder $module_path is one that /usr/bin/python3 searches ($(echo $searched))" \
            grep -qxF "$module_path" <<<"$searched"
        check "/usr/bin/python3 imports the staged module with its own sys.path from an empty folder" \
            sh -c "cd '$empty' && env -u PYTHONPATH $preload /usr/bin/python3 -c 'import sys; sys.path = [sys.argv[1] + p if p.startswith(sys.argv[2] + \"/\") else p for p in sys.path]; import _hostlink' '$stage' '${prefix%/}'"
    else
        echo "# /usr/bin/python3 searches nothing under $prefix: the module is imported through PYTHONPATH"
        check "/usr/bin/python3 imports the staged module from an empty folder" \
            sh -c "cd '$empty' && PYTHONPATH='$moddir' $preload /usr/bin/python3 -c 'import _hostlink'"
    fi
    check "the staged hostlink-monitor loads the staged module" \
        sh -c "cd '$empty' && echo | '$bin/hostlink-monitor' >/dev/null"
    rm -rf "$empty"
fi
rm -rf "$work"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"
