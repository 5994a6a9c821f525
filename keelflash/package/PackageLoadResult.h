#pragma once

enum class PackageLoadResult { Whole, CannotOpen, Damaged, OutOfMemory };
