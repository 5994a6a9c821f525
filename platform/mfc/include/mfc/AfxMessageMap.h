// Message maps, as the framework declares them: a class lists the messages it handles and the
// member that handles each, with its base class's map as the fallback. CDialogEx::WindowProc
// walks the maps from the most derived class down and calls the first entry that matches.
//
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialogEx)
//       ON_MESSAGE(WM_MY_MESSAGE, &CMyDlg::OnMyMessage)
//       ON_WM_SYSCOMMAND()
//       ON_BN_CLICKED(IDC_MY_BUTTON, &CMyDlg::OnBnClickedMyButton)
//   END_MESSAGE_MAP()
#pragma once

#include "user32/User32.h"

class CDialogEx;

using AFX_PMSG = LRESULT (*)(CDialogEx* target, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode; // WM_COMMAND only: the notification code
    int nID;    // WM_COMMAND only: the control
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)(); // null for the first class with a map
    const AFX_MSGMAP_ENTRY* lpEntries;    // ends with an entry whose pfn is null
};

#define DECLARE_MESSAGE_MAP()                                                                      \
protected:                                                                                         \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using ThisClass [[maybe_unused]] = theClass;                                               \
        using TheBaseClass = baseClass;                                                            \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                                          \
    { 0, 0, 0, nullptr }                                                                           \
    }                                                                                              \
    ;                                                                                              \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, entries};              \
    return &messageMap;                                                                            \
    }

// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn)                                                             \
    {message, 0, 0, [](CDialogEx* target, WPARAM wParam, LPARAM lParam) -> LRESULT {               \
         return (static_cast<ThisClass*>(target)->*(memberFxn))(wParam, lParam);                   \
     }},

// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                                         \
    {WM_SYSCOMMAND, 0, 0, [](CDialogEx* target, WPARAM wParam, LPARAM lParam) -> LRESULT {         \
         static_cast<ThisClass*>(target)->OnSysCommand(static_cast<UINT>(wParam), lParam);         \
         return 0;                                                                                 \
     }},

// BOOL OnQueryEndSession()
#define ON_WM_QUERYENDSESSION()                                                                    \
    {WM_QUERYENDSESSION, 0, 0, [](CDialogEx* target, WPARAM, LPARAM) -> LRESULT {                  \
         return static_cast<ThisClass*>(target)->OnQueryEndSession();                              \
     }},

// void OnEndSession(BOOL bEnding)
#define ON_WM_ENDSESSION()                                                                         \
    {WM_ENDSESSION, 0, 0, [](CDialogEx* target, WPARAM wParam, LPARAM) -> LRESULT {                \
         static_cast<ThisClass*>(target)->OnEndSession(static_cast<BOOL>(wParam));                 \
         return 0;                                                                                 \
     }},

// void memberFxn(): the button `id` was clicked.
#define ON_BN_CLICKED(id, memberFxn)                                                               \
    {WM_COMMAND, BN_CLICKED, id, [](CDialogEx* target, WPARAM, LPARAM) -> LRESULT {                \
         (static_cast<ThisClass*>(target)->*(memberFxn))();                                        \
         return 0;                                                                                 \
     }},
