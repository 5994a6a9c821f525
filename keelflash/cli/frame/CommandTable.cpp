/*
 * Includes Commands.def twice, first to declare each factory and then to take its address, so the
 * table keeps the order of that list.
 */
#include "cli/frame/CommandTable.h"

namespace cli {

#define KEELFLASH_COMMAND(name) std::unique_ptr<Command> Make##name##Command();
#include "Commands.def"
#undef KEELFLASH_COMMAND

namespace {

#define KEELFLASH_COMMAND(name) &Make##name##Command,
constexpr CommandFactory COMMANDS[] = {
#include "Commands.def"
};
#undef KEELFLASH_COMMAND

} // namespace

std::span<const CommandFactory> CommandTable() {
    return COMMANDS;
}

} // namespace cli
