#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include "services/account_service.h"
#include "services/vpn_controller.h"
#include "services/vpn_state.h"

// The services as QML sees them: owned by the application root, never created by QML.
struct VpnControllerForeign {
    Q_GADGET
    QML_FOREIGN(VpnController)
    QML_NAMED_ELEMENT(VpnController)
    QML_UNCREATABLE("The controller belongs to the application")
};

struct AccountServiceForeign {
    Q_GADGET
    QML_FOREIGN(AccountService)
    QML_NAMED_ELEMENT(AccountService)
    QML_UNCREATABLE("The account service belongs to the application")
};

namespace VpnStateForeign {
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(VpnState)
QML_NAMED_ELEMENT(VpnState)
} // namespace VpnStateForeign
