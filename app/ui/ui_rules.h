#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// Layout rules shared by the shell and its screens.
class UiRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr double kWideFrom = 900;  // logical pixels

    using QObject::QObject;

    // The side rail from 900 px on; below, the bottom bar.
    Q_INVOKABLE static bool isWide(double width) { return width >= kWideFrom; }
};
