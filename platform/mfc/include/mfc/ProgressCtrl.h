// A progress bar spoken to in the progress-control messages of Windows (range, position, step),
// attached to the bar that the dialog template created.
#pragma once

struct HPROGRESS__;

class CProgressCtrl {
public:
    // First attachment wins, as a control exchange attaches only once.
    void Attach(HPROGRESS__* bar);
    HPROGRESS__* GetSafeHwnd() const { return m_hWnd; }

    void SetRange(short lower, short upper); // PBM_SETRANGE: a 16-bit range
    int SetPos(int position);                // returns the previous position
    int SetStep(int step);                   // returns the previous step
    int StepIt();                            // returns the previous position
    int GetPos() const;

private:
    HPROGRESS__* m_hWnd = nullptr;
    int m_step = 10; // the control's initial step
};
