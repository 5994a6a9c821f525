// A progress bar spoken to in the progress-control messages of Windows (range, position, step),
// attached to the QProgressBar that the dialog template created.
#pragma once

class QProgressBar;

class CProgressCtrl {
public:
    // First attachment wins, as a control exchange attaches only once.
    void Attach(QProgressBar* bar);
    QProgressBar* GetSafeHwnd() const { return m_hWnd; }

    void SetRange(short lower, short upper); // PBM_SETRANGE: a 16-bit range
    int SetPos(int position);                // returns the previous position
    int SetStep(int step);                   // returns the previous step
    int StepIt();                            // returns the previous position
    int GetPos() const;

private:
    QProgressBar* m_hWnd = nullptr;
    int m_step = 10; // the control's initial step
};
