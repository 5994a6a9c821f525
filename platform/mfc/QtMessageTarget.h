// The window side of the message layer: a MessageTarget whose messages from other threads are
// posted to a QObject as Qt events. They are handled by whatever event loop runs on the window's
// thread at the time, including the nested loop of a modal message box.
#pragma once

#include "User32.h"

class QObject;

class QtMessageTarget : public MessageTarget {
protected:
    // receiver must live on the constructing thread and outlive every message sent to this
    // target: a message posted to a destroyed receiver is dropped and its sender never returns.
    explicit QtMessageTarget(QObject* receiver) : m_receiver(receiver) {}

    void PostToOwner(std::function<void()> call) override;

private:
    QObject* m_receiver;
};
