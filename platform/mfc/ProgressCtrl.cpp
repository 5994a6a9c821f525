/*
 * Progress-control calls are passed to the attached QProgressBar, while the step is kept here.
 * Attach must come first, since the range and position calls use m_hWnd unchecked.
 */
#include "ProgressCtrl.h"

#include <QProgressBar>

void CProgressCtrl::Attach(QProgressBar* bar) {
    if (m_hWnd == nullptr)
        m_hWnd = bar;
}

void CProgressCtrl::SetRange(short lower, short upper) {
    m_hWnd->setRange(lower, upper);
}

int CProgressCtrl::SetPos(int position) {
    const int previous = GetPos();
    m_hWnd->setValue(position);
    return previous;
}

int CProgressCtrl::SetStep(int step) {
    const int previous = m_step;
    m_step = step;
    return previous;
}

int CProgressCtrl::StepIt() {
    const int previous = GetPos();
    const int lower = m_hWnd->minimum();
    const int upper = m_hWnd->maximum();
    int next = previous + m_step;
    // Past the end the bar starts over from its lower bound, as the Windows control does.
    if (upper > lower && next > upper)
        next = lower + (next - upper) % (upper - lower);
    m_hWnd->setValue(next);
    return previous;
}

int CProgressCtrl::GetPos() const {
    const int value = m_hWnd->value();
    // A QProgressBar that is reset or not yet set holds a value below its minimum; the lower bound
    // is reported instead.
    return value < m_hWnd->minimum() ? m_hWnd->minimum() : value;
}
