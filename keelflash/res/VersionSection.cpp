// The version block of the Linux program, where `readelf -p .keelflash.version Keelflash` finds
// it. The Windows program carries the system's own version resource instead (Keelflash.rc).
namespace {

[[gnu::used, gnu::section(".keelflash.version")]] const char VERSION_BLOCK[] =
    "FileDescription=Keelflash\n"
    "InternalName=Keelflash\n"
    "OriginalFilename=Keelflash\n"
    "FileVersion=" KEELFLASH_VERSION "\n"
    "ProductVersion=" KEELFLASH_VERSION "\n";

} // namespace
