#include "mfc/ProgressCtrl.h"

#include <QProgressBar>

namespace {

// The handle is the Qt form's own bar.
QProgressBar* Bar(HPROGRESS__* handle) {
    return reinterpret_cast<QProgressBar*>(handle);
}

} // namespace

void CProgressCtrl::Attach(HPROGRESS__* bar) {
    if (m_hWnd == nullptr) {
        m_hWnd = bar;
    }
}

void CProgressCtrl::SetRange(short lower, short upper) {
    Bar(m_hWnd)->setRange(lower, upper);
}

int CProgressCtrl::SetPos(int position) {
    const int previous = GetPos();
    Bar(m_hWnd)->setValue(position);
    return previous;
}

int CProgressCtrl::SetStep(int step) {
    const int previous = m_step;
    m_step = step;
    return previous;
}

int CProgressCtrl::StepIt() {
    const int previous = GetPos();
    const int lower = Bar(m_hWnd)->minimum();
    const int upper = Bar(m_hWnd)->maximum();
    int next = previous + m_step;
    // Past the end the bar starts over from its lower bound, as the Windows control does.
    if (upper > lower && next > upper) {
        next = lower + (next - upper) % (upper - lower);
    }
    Bar(m_hWnd)->setValue(next);
    return previous;
}

int CProgressCtrl::GetPos() const {
    const int value = Bar(m_hWnd)->value();
    return value < Bar(m_hWnd)->minimum() ? Bar(m_hWnd)->minimum() : value;
}
