#pragma once
// A test video server on 127.0.0.1 for the registry's tests over the real protocol client:
// its live pictures change every 50 ms, and `profiles` replace those of its first cameras.
#include "tests/support/TestPaths.h"
#include "tools/testserver/TestVideoServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline std::unique_ptr<testserver::TestVideoServer> StartLiveServer(int first, int count, const std::string& password,
                                                                    const std::vector<testserver::CameraProfile>& profiles,
                                                                    std::uint16_t port = 0) {
    testserver::ServerOptions options;
    options.port = port;
    options.password = password;
    options.firstCamera = first;
    options.cameraCount = count;
    options.fixturesFolder = testsupport::FixturesFolder();
    options.frameSeconds = 0.05;
    auto server = std::make_unique<testserver::TestVideoServer>(options);
    if (!server->Start()) return nullptr;
    server->GetScenario().Change([&](testserver::ScenarioState& s) {
        for (std::size_t k = 0; k < profiles.size() && k < s.profiles.size(); ++k) s.profiles[k] = profiles[k];
        return 0;
    });
    return server;
}
