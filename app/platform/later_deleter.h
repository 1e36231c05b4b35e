#pragma once

#include <memory>

#include <QObject>

// Owns a QObject and releases it with deleteLater: for network managers, replies and
// processes whose signals may still be on the stack when their owner lets them go.
struct LaterDeleter {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

template<typename T>
using LaterPtr = std::unique_ptr<T, LaterDeleter>;
