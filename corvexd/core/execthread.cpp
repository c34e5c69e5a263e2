/*
 * Sets stack size and self-deletion before start(), then runs only an event loop.
 */
#include "execthread.h"

ExecThread::ExecThread(QObject* parent) : QThread(parent) {
    setStackSize(0x40000);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void ExecThread::run() {
    exec();
}
