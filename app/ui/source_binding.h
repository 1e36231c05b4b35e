#pragma once

#include <QObject>
#include <QPointer>

// Points a view model's `current` source at `source`: the receiver's connections to the
// old source go, and `signal` of the new one reaches `slot`. False when `source` is
// current already (nothing changes).
template <typename Source, typename Signal, typename Receiver, typename Slot>
bool rebindSource(QPointer<Source> &current, Source *source, Signal signal, Receiver *receiver, Slot slot)
{
    if (current == source)
        return false;
    if (current)
        QObject::disconnect(current, nullptr, receiver, nullptr);
    current = source;
    if (current)
        QObject::connect(current, signal, receiver, slot);
    return true;
}
