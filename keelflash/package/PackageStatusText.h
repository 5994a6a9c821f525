// The status field's text for each outcome of a load, in UTF-8 (the window converts it).
#pragma once

#include "package/PackageLoadResult.h"

inline const char* PackageStatusText(PackageLoadResult result) {
    switch (result) {
    case PackageLoadResult::Whole:
        return "升级中,请耐心等待...";
    case PackageLoadResult::CannotOpen:
        return "升级包打开失败";
    case PackageLoadResult::Damaged:
        return "升级包已经损坏,请重新下载";
    case PackageLoadResult::OutOfMemory:
        return "内存空间不足";
    }
    return "";
}

inline const char* PackageLoadResultName(PackageLoadResult result) {
    switch (result) {
    case PackageLoadResult::Whole:
        return "Whole";
    case PackageLoadResult::CannotOpen:
        return "CannotOpen";
    case PackageLoadResult::Damaged:
        return "Damaged";
    case PackageLoadResult::OutOfMemory:
        return "OutOfMemory";
    }
    return "";
}
