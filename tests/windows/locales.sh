# Sourced by tests that run Windows programs under a given host locale: Wine takes its ANSI code
# page from it (zh_CN gives 936, en_US 1252). A fresh Debian has only C.UTF-8, so the two locales
# are made with localedef into a private folder of the build tree (LOCPATH).
make_test_locales() {
    export LOCPATH=$KEELFLASH_WINDOWS_BUILD/locales
    local name
    for name in zh_CN en_US; do
        if [ ! -d "$LOCPATH/$name.UTF-8" ]; then
            mkdir -p "$LOCPATH"
            command -v localedef >/dev/null 2>&1 || skip "localedef is not installed"
            localedef -i "$name" -f UTF-8 "$LOCPATH/$name.UTF-8" 2>/dev/null ||
                [ -d "$LOCPATH/$name.UTF-8" ] ||
                skip "localedef could not make $name.UTF-8 (Debian package locales)"
        fi
    done
}
