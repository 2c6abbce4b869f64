#pragma once
// The main window's real controller for tests: every service on 127.0.0.1 (the client ports
// from settings.txt, the policy service on a port of the system's choice), no stream runner,
// and a registry of the test's choosing.
#include <memory>
#include <ostream>
#include <string>

#include "app/main/CVantrelDlg.h"
#include "clients/controller/QELController.h"
#include "serverlink/client/ZorDllCustomLibModule.h"
#include "serverlink/registry/ZorLinker.h"
#include "tests/clients/bridge/BridgeFakes.h"
#include "tests/support/TestPaths.h"

namespace maintest {

// A window without services.
inline std::unique_ptr<controller::QELController> NoController(interfaces::InterfaceMainView*) { return nullptr; }

// Without a registry the controller makes its own.
inline CVantrelDlg::ControllerFactory LoopbackController(const std::string& folder, std::ostream* policyOutput,
                                                         std::shared_ptr<IZorServerManager> registry = nullptr) {
    return [folder, policyOutput, registry](interfaces::InterfaceMainView* view) {
        controller::QELController::Options options;
        options.listener.bindAddress = "127.0.0.1";
        options.policy.bindAddress = "127.0.0.1";
        options.policy.port = 0;
        options.policy.output = policyOutput;
        options.policyFile = folder + "/crossdomain.xml";
        options.helper.serverManager = registry;
        options.helper.runnerFactory = bridgetest::NoStreamsFactory();
        return std::make_unique<controller::QELController>(view, options);
    };
}

// The real registry with the decoder library of the build's program folder.
inline std::shared_ptr<ZORLinker> RealRegistry() {
    ZORLinker::Options options;
    options.decoderFolder = testsupport::ProgramFolder() + "/";
    return std::make_shared<ZORLinker>(std::make_unique<ZorDllCustomLibModule>(), options);
}

}  // namespace maintest
