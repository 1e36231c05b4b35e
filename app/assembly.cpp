/*
 * Builds the product's service objects from this system's platform parts and the service settings.
 * makeVpnController composes the other two factories, so its engine and its probe share one
 * resolver. makeSingBoxEngine swaps the platform's administrator check for one that always answers
 * yes when the settings ask to skip it.
 */
#include "assembly.h"

#include "platform/core_platform.h"
#include "platform/data_protection.h"
#include "platform/name_resolver.h"
#include "platform/script_runner.h"
#include "platform/url_launcher.h"
#include "services/account_api_client.h"
#include "services/account_service.h"
#include "services/core_provisioner.h"
#include "services/net_probe.h"
#include "services/service_settings.h"
#include "services/singbox_config.h"
#include "services/singbox_engine.h"
#include "services/vpn_controller.h"

namespace {

// The stand-in core of tests and the demonstration needs no rights to create a tunnel.
class AssumedRights final : public AdminRightsCheck {
public:
    // Answers yes without looking at the system, so tunnel creation is never refused for missing
    // rights.
    QCoro::Task<bool> hasAdminRights() override { co_return true; }
};

} // namespace

std::unique_ptr<SingBoxEngine> makeSingBoxEngine(const ServiceSettings &settings, std::shared_ptr<NameResolver> resolver)
{
    CorePlatform platform = makeCorePlatform();
    // The check is copied out before `platform` is moved into the provisioner below; taken after
    // the move, it would be empty.
    std::shared_ptr<AdminRightsCheck> admin = platform.admin;
    // With the settings flag set, the platform's check is discarded and this one is used instead.
    if (settings.testSkipRightsCheck)
        admin = std::make_shared<AssumedRights>();
    return std::make_unique<SingBoxEngine>(std::make_shared<CoreProvisioner>(std::move(platform), settings),
                                           std::move(admin), SingBoxConfig(std::move(resolver), settings));
}

std::unique_ptr<NetProbe> makeNetProbe(const ServiceSettings &settings, std::shared_ptr<NameResolver> resolver)
{
    return std::make_unique<NetProbe>(NetProbeOptions::fromSettings(settings), std::move(resolver),
                                      makePowerShellRunner());
}

std::unique_ptr<VpnController> makeVpnController(PreferencesStore &store, const ServiceSettings &settings,
                                                 std::shared_ptr<NameResolver> resolver)
{
    // `resolver` is copied into both factories rather than moved. The order in which arguments are
    // evaluated is unspecified, so a move into one call could leave the other with an empty
    // pointer.
    return std::make_unique<VpnController>(makeSingBoxEngine(settings, resolver), store, settings,
                                           makeNetProbe(settings, resolver));
}

std::unique_ptr<AccountService> makeAccountService(PreferencesStore &store, const ServiceSettings &settings,
                                                   std::shared_ptr<NameResolver> resolver,
                                                   std::shared_ptr<UrlLauncher> launcher)
{
    // The store goes in by address and is not owned, which is why it must outlive the service.
    AccountServicePlatform platform{&store, std::make_shared<HttpAccountApiClient>(std::move(resolver), settings),
                                    makeSystemDataProtection(), std::move(launcher)};
    return std::make_unique<AccountService>(std::move(platform), settings);
}
