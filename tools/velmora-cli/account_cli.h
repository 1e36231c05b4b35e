#pragma once

#include <QString>
#include <QCoro/QCoroTask>

// The VPN link of the signed-in account, for `connect --account`. Fails with the reason
// when nobody is signed in or the account has no usable link.
QCoro::Task<QString> accountVpnLinkForConnect();
