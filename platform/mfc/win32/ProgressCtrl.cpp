#include "ProgressCtrl.h"

#include <windows.h>

#include <commctrl.h>

namespace {

// The handle is the dialog's own common control.
HWND Bar(HPROGRESS__* handle) {
    return reinterpret_cast<HWND>(handle);
}

} // namespace

void CProgressCtrl::Attach(HPROGRESS__* bar) {
    if (m_hWnd == nullptr)
        m_hWnd = bar;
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
    return static_cast<int>(SendMessageW(Bar(m_hWnd), PBM_STEPIT, 0, 0));
}

int CProgressCtrl::GetPos() const {
    return static_cast<int>(SendMessageW(Bar(m_hWnd), PBM_GETPOS, 0, 0));
}
