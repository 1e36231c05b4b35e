#pragma once

#include <QObject>

// The controller's two state enumerations, shared with the probe and the screens.
namespace VpnState {
Q_NAMESPACE

// Connection state, in this order (the screens rely on it).
enum class VpnStatus { disconnected, connecting, connected, timeout, error };
Q_ENUM_NS(VpnStatus)

// Reachability of the node beside the protocol, in this order.
enum class ProtoReach { idle, checking, online, timeout, unreachable };
Q_ENUM_NS(ProtoReach)

} // namespace VpnState

using VpnState::ProtoReach;
using VpnState::VpnStatus;
