#include "mfc/ProgressCtrl.h"

#include <windows.h>

#include <commctrl.h>

namespace {

// The handle is the dialog's own common control.
HWND Bar(HPROGRESS__* handle) {
    return reinterpret_cast<HWND>(handle);
}

// Wine's bar repaints itself synchronously on every step, about 9 ms there, inside the worker's
// SendMessage of the step, which the worker waits out, 3767 times a run. So a step only moves
// the position (with the bar's drawing held), and one
// repaint follows on a timer, soon enough that the bar is never more than REPAINT_MS behind the
// last step, however fast the steps come.
constexpr UINT REPAINT_MS = 20;
constexpr UINT_PTR REPAINT_TIMER = 1;
const wchar_t* const REPAINT_PENDING = L"Keelflash.RepaintPending";

void CALLBACK RepaintBar(HWND bar, UINT, UINT_PTR timer, DWORD) {
    KillTimer(bar, timer);
    RemovePropW(bar, REPAINT_PENDING);
    SendMessageW(bar, WM_SETREDRAW, TRUE, 0);
    RedrawWindow(bar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
}

// Holds the bar's drawing until the timer's repaint; a timer already running is left to run,
// since setting it again would put the repaint off with every step.
void RepaintSoon(HWND bar) {
    if (GetPropW(bar, REPAINT_PENDING) != nullptr) {
        return;
    }
    if (SetTimer(bar, REPAINT_TIMER, REPAINT_MS, &RepaintBar) == 0) {
        return; // no timer: the bar repaints itself as it always did
    }
    SetPropW(bar, REPAINT_PENDING, reinterpret_cast<HANDLE>(1));
    SendMessageW(bar, WM_SETREDRAW, FALSE, 0);
}

} // namespace

void CProgressCtrl::Attach(HPROGRESS__* bar) {
    if (m_hWnd == nullptr) {
        m_hWnd = bar;
    }
}

void CProgressCtrl::SetRange(short lower, short upper) {
    SendMessageW(Bar(m_hWnd), PBM_SETRANGE, 0, MAKELPARAM(lower, upper));
}

int CProgressCtrl::SetPos(int position) {
    return static_cast<int>(
        SendMessageW(Bar(m_hWnd), PBM_SETPOS, static_cast<WPARAM>(position), 0));
}

int CProgressCtrl::SetStep(int step) {
    m_step = step;
    return static_cast<int>(SendMessageW(Bar(m_hWnd), PBM_SETSTEP, static_cast<WPARAM>(step), 0));
}

int CProgressCtrl::StepIt() {
    RepaintSoon(Bar(m_hWnd));
    return static_cast<int>(SendMessageW(Bar(m_hWnd), PBM_STEPIT, 0, 0));
}

int CProgressCtrl::GetPos() const {
    return static_cast<int>(SendMessageW(Bar(m_hWnd), PBM_GETPOS, 0, 0));
}
