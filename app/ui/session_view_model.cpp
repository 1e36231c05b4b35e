#include "ui/session_view_model.h"

void SessionViewModel::setController(VpnController *controller)
{
    if (m_controller == controller)
        return;
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
    m_controller = controller;
    if (m_controller)
        connect(m_controller, &VpnController::changed, this, &SessionViewModel::changed);
    emit sourcesChanged();
    emit changed();
}

void SessionViewModel::setAccount(AccountService *account)
{
    if (m_account == account)
        return;
    if (m_account)
        disconnect(m_account, nullptr, this, nullptr);
    m_account = account;
    if (m_account)
        connect(m_account, &AccountService::changed, this, &SessionViewModel::changed);
    emit sourcesChanged();
    emit changed();
}
