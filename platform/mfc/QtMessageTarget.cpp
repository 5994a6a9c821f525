/*
 * Calls are queued to the receiver's thread, so PostToOwner returns without waiting.
 */
#include "QtMessageTarget.h"

#include <QMetaObject>
#include <QObject>

void QtMessageTarget::PostToOwner(std::function<void()> call) {
    QMetaObject::invokeMethod(m_receiver, std::move(call), Qt::QueuedConnection);
}
