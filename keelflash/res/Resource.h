// Resource and control identifiers of the Keelflash program. The numbers are those of the
// program's Windows resource script, so that both builds speak of the same dialogs and controls.
#pragma once

#include "user32/User32.h"

constexpr int IDC_STATIC = -1;

constexpr unsigned IDD_ABOUTBOX = 100;
constexpr unsigned IDS_ABOUTBOX = 101;
constexpr unsigned IDD_KEELFLASH_DIALOG = 102;
constexpr unsigned IDR_MAINFRAME = 128;

constexpr int IDC_UPGRADE = 1000;
constexpr int IDC_STATUS = 1010;
constexpr int IDC_PROGRESS = 1012;

// Command numbers of the window menu; the low four bits of a command are the system's own.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
