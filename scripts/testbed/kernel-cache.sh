# Sourced by vm-run: finds Debian's current kernel package, fetches and unpacks it once into a
# cache outside the work tree, and builds the boot files the test bed needs from it:
#   $TESTBED_CACHE/$version/vmlinux          uncompressed kernel ELF (PVH entry, fast under TCG)
#   $TESTBED_CACHE/$version/vmlinuz          the package's compressed image (fallback)
#   $TESTBED_CACHE/$version/initramfs-$key   busybox, the modules in load order, our init
# The functions set KERNEL_IMAGE and INITRAMFS, or print one reason line and return 1.

# Modules the tests need; depmod's dependency order is added on top.
TESTBED_MODULES=(virtio_pci 9pnet_virtio 9p uhid hid-generic dummy_hcd libcomposite usb_f_fs)
# Parameters by module file name: two emulated controllers, so that tests can plug in two devices.
declare -A TESTBED_MODULE_PARAMS=([dummy_hcd.ko]="num=2")

testbed_cache_dir() {
    echo "${KEELFLASH_TESTBED_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/keelflash-testbed}"
}

# The linux-image-6.1.0-NN-amd64 that linux-image-amd64 depends on, from the local package lists.
testbed_kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}

# Unpacks the kernel package into $1 (the version's cache folder), unless done before.
testbed_fetch_kernel() {
    local dir=$1 package=$2
    [ -f "$dir/unpacked" ] && return 0
    local work
    work=$(mktemp -d "$dir/fetch.XXXXXX") || return 1
    if ! (cd "$work" && apt-get download "$package") >"$work/download.log" 2>&1; then
        echo "apt-get download $package failed: $(grep -v '^W:' "$work/download.log" | tail -n 1)"
        rm -rf "$work"
        return 1
    fi
    if ! dpkg-deb -x "$work"/*.deb "$work/root"; then
        echo "dpkg-deb -x of $package failed"
        rm -rf "$work"
        return 1
    fi
    rm -rf "$dir/root"
    mv "$work/root" "$dir/root"
    rm -rf "$work"
    touch "$dir/unpacked"
}

# Cuts the uncompressed ELF out of the compressed image: the payload is one xz stream that
# starts at its magic bytes; xz complains about the trailer after it, which is expected.
testbed_extract_vmlinux() {
    local vmlinuz=$1 out=$2 offset
    offset=$(grep -abo $'\xfd7zXZ' "$vmlinuz" | head -n 1 | cut -d: -f1)
    [ -n "$offset" ] || return 1
    tail -c +"$((offset + 1))" "$vmlinuz" | xz -dc >"$out.tmp" 2>/dev/null
    if [ "$(head -c 4 "$out.tmp" | od -An -tx1 | tr -d ' ')" != 7f454c46 ]; then
        rm -f "$out.tmp"
        return 1
    fi
    mv "$out.tmp" "$out"
}

testbed_build_initramfs() {
    local dir=$1 version=$2 init=$3 out=$4
    local root="$dir/root" stage
    stage=$(mktemp -d "$dir/initramfs.XXXXXX") || return 1
    mkdir -p "$stage"/{bin,dev,proc,sys,modules}
    cp /bin/busybox "$stage/bin/busybox"
    cp "$init" "$stage/init"
    chmod 0755 "$stage/init"
    depmod -b "$root" "$version" || { rm -rf "$stage"; return 1; }
    local module line path
    : >"$stage/modules/order"
    for module in "${TESTBED_MODULES[@]}"; do
        while read -r line; do
            case "$line" in
                insmod\ *) ;;
                *) continue ;;
            esac
            path=${line#insmod }
            path=${path%% *}
            path=${path#"$root/lib/modules/$version/"}
            grep -q "^$path " "$stage/modules/order" && continue
            mkdir -p "$stage/modules/$(dirname "$path")"
            case "$path" in
                *.ko.xz) xz -dc "$root/lib/modules/$version/$path" >"$stage/modules/${path%.xz}"
                         path=${path%.xz} ;;
                *) cp "$root/lib/modules/$version/$path" "$stage/modules/$path" ;;
            esac
            echo "$path ${TESTBED_MODULE_PARAMS[${path##*/}]:-}" >>"$stage/modules/order"
        done < <(modprobe -d "$root" -S "$version" --show-depends "$module")
        if ! grep -q "/${module//-/[-_]}\.ko" "$stage/modules/order"; then
            echo "module $module is not in the kernel package"
            rm -rf "$stage"
            return 1
        fi
    done
    # Uncompressed: decompressing under software emulation costs more than reading the bytes.
    (cd "$stage" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) >"$out.tmp" &&
        mv "$out.tmp" "$out"
    local status=$?
    rm -rf "$stage"
    return $status
}

# Sets KERNEL_IMAGE and INITRAMFS for the current kernel package, building what is missing.
# Runs under a lock: several test VMs may start at once on a cold cache.
testbed_prepare_boot_files() {
    local init=$1 cache package version dir
    cache=$(testbed_cache_dir)
    mkdir -p "$cache" || { echo "cannot create the cache folder $cache"; return 1; }
    package=${KEELFLASH_TESTBED_KERNEL_PACKAGE:-$(testbed_kernel_package)}
    if [ -z "$package" ]; then
        # Without package lists, fall back to a kernel fetched earlier.
        version=$(ls -1 "$cache" 2>/dev/null | grep -E '^[0-9]' | sort -V | tail -n 1)
        [ -n "$version" ] && [ -f "$cache/$version/unpacked" ] || {
            echo "apt-cache knows no linux-image-amd64 (run apt-get update) and no kernel is cached"
            return 1
        }
    else
        version=${package#linux-image-}
    fi
    dir="$cache/$version"
    mkdir -p "$dir"
    exec {lock}>"$dir/lock"
    flock "$lock"
    local reason=""
    if [ -n "$package" ]; then
        reason=$(testbed_fetch_kernel "$dir" "$package") || { flock -u "$lock"; echo "$reason"; return 1; }
    fi
    local vmlinuz="$dir/root/boot/vmlinuz-$version"
    [ -f "$dir/vmlinuz" ] || cp "$vmlinuz" "$dir/vmlinuz" 2>/dev/null
    if [ ! -f "$dir/vmlinux" ] && [ ! -f "$dir/no-vmlinux" ]; then
        testbed_extract_vmlinux "$dir/vmlinuz" "$dir/vmlinux" || touch "$dir/no-vmlinux"
    fi
    local key
    key=$( (cat "$init" /bin/busybox; echo "${TESTBED_MODULES[*]}" "${TESTBED_MODULE_PARAMS[*]}") | sha256sum | cut -c1-16)
    if [ ! -f "$dir/initramfs-$key" ]; then
        rm -f "$dir"/initramfs-*
        reason=$(testbed_build_initramfs "$dir" "$version" "$init" "$dir/initramfs-$key") || {
            flock -u "$lock"
            echo "cannot build the initramfs: ${reason:-see above}"
            return 1
        }
    fi
    flock -u "$lock"
    exec {lock}>&-
    if [ -f "$dir/vmlinux" ] && [ "${KEELFLASH_TESTBED_COMPRESSED:-0}" != 1 ]; then
        KERNEL_IMAGE="$dir/vmlinux"
    elif [ -f "$dir/vmlinuz" ]; then
        KERNEL_IMAGE="$dir/vmlinuz"
    else
        echo "the kernel package has no /boot/vmlinuz-$version"
        return 1
    fi
    INITRAMFS="$dir/initramfs-$key"
    KERNEL_VERSION=$version
}
