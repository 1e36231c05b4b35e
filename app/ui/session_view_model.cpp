/*
 * The setters point the view model at a new controller or account through rebindSource, forwarding
 * that service's changed() as this object's changed(). Setting the same pointer again returns
 * early and emits nothing.
 */
#include "ui/session_view_model.h"

#include "ui/source_binding.h"

void SessionViewModel::setController(VpnController *controller)
{
    if (!rebindSource(m_controller, controller, &VpnController::changed, this, &SessionViewModel::changed))
        return;
    emit sourcesChanged();
    // changed() fires at once so the derived properties are read again from the new source without
    // waiting for it to signal.
    emit changed();
}

void SessionViewModel::setAccount(AccountService *account)
{
    if (!rebindSource(m_account, account, &AccountService::changed, this, &SessionViewModel::changed))
        return;
    emit sourcesChanged();
    emit changed();
}
