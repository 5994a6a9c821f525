#include "link/UpgradeWorker.h"

#include "kernel32/Kernel32.h"
#include "kernel32/TimerResolution.h"
#include "link/DeviceCommands.h"
#include "package/FlashImage.h"

std::u16string g_upgradeResult;
uint8_t g_blockData[FLASH_BLOCK_SIZE];
uint8_t g_attempts;
uint8_t g_lastStatus;

namespace {

enum : DWORD { EXIT_UPGRADED = 0, EXIT_FAILED = 1, EXIT_NO_WINDOW = 2 };

// Attempts for one block that holds data; true when it arrived intact. The loop allows a sixth
// attempt after five failures, and a block that arrived intact on it counts as done.
bool SendBlock(int block) {
    do {
        ++g_attempts;
        g_lastStatus = WriteFlashBlock(static_cast<uint32_t>(block), g_blockData);
        Sleep(PAUSE_AFTER_ATTEMPT_MS);
    } while (g_lastStatus != LINK_OK && g_attempts < MAX_ATTEMPTS);
    return g_lastStatus == LINK_OK;
}

// Counts on from the attempts that block 0 left, with no pause; its result changes nothing.
void SendFinish() {
    do {
        ++g_attempts;
        g_lastStatus = FinishUpgrade();
    } while (g_lastStatus != LINK_OK && g_attempts < MAX_ATTEMPTS);
}

} // namespace

DWORD WINAPI UpgradeWorker(LPVOID parameter) {
    // The start operation hands over the window instead of the worker searching for it by
    // caption; with none, no message may go anywhere and nothing is sent to the device.
    HWND window = static_cast<HWND>(parameter);
    if (window == nullptr) {
        return EXIT_NO_WINDOW;
    }

    // The run's pauses keep their length on Windows too, whose Sleep otherwise rounds them up.
    const FineTimerResolution fineTimer;
    bool failed = false;
    for (int block = FIRST_BLOCK_SENT; block >= LAST_BLOCK_SENT; --block) {
        Sleep(PAUSE_BEFORE_BLOCK_MS);
        DecodeFlashBlock(static_cast<unsigned>(block), g_blockData);
        g_lastStatus = 1; // not yet sent
        g_attempts = 0;
        if (!IsBlankBlock(g_blockData) && !SendBlock(block)) {
            failed = true;
            break;
        }
        SendMessage(window, WM_UPGRADE_STEP, 0, 0);
    }

    if (!failed) {
        SendFinish();
        g_upgradeResult = UPGRADE_SUCCEEDED_TEXT;
    } else {
        g_upgradeResult = UPGRADE_FAILED_TEXT;
    }
    // From here on the window owns the outcome: touch nothing shared after this message.
    SendMessage(window, WM_UPGRADE_DONE, 0, 0);
    return failed ? EXIT_FAILED : EXIT_UPGRADED;
}
