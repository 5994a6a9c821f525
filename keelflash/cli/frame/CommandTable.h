// Every command of keelflash-cli, built from Commands.def.
#pragma once

#include "cli/frame/Command.h"

#include <span>

namespace cli {

std::span<const CommandFactory> CommandTable();

} // namespace cli
