#pragma once

#include <memory>

class AccountService;
class NameResolver;
class NetProbe;
class PreferencesStore;
class UrlLauncher;
class SingBoxEngine;
class VpnController;
struct ServiceSettings;

// The product's objects, built from this system's platform parts. The application root
// and the command line assemble through these functions; services take what they use by
// construction and build none of it themselves.

// The engine: the platform's core files, administrator check and archive tools, the
// provisioner over them and the configuration builder over `resolver`.
std::unique_ptr<SingBoxEngine> makeSingBoxEngine(const ServiceSettings &settings,
                                                 std::shared_ptr<NameResolver> resolver);

// The latency probe: `resolver`, and PowerShell where the system has it.
std::unique_ptr<NetProbe> makeNetProbe(const ServiceSettings &settings, std::shared_ptr<NameResolver> resolver);

// The controller over the engine and the probe above. The store must outlive it.
std::unique_ptr<VpnController> makeVpnController(PreferencesStore &store, const ServiceSettings &settings,
                                                 std::shared_ptr<NameResolver> resolver);

// The account service over the service's HTTP API (through `resolver`), the system's
// token protection and `launcher`. The store must outlive it.
std::unique_ptr<AccountService> makeAccountService(PreferencesStore &store, const ServiceSettings &settings,
                                                   std::shared_ptr<NameResolver> resolver,
                                                   std::shared_ptr<UrlLauncher> launcher);
