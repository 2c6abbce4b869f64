#pragma once
// One packet-protocol handler over the fakes and real frame stores, for the tests and the
// fuzz target: a scripted registry, the fake bridge, the recording pool.
#include "FakeServerManager.h"
#include "PacketTestSupport.h"

#include "clients/frames/ArchiveSessionProvider.h"
#include "clients/frames/FrameStorage.h"
#include "clients/packet/ProxyZorClient.h"

#include <memory>

struct PacketWorld {
    // After the world is set up as the test wants it.
    void MakeProxy() {
        proxy = std::make_unique<zor_stuff::ProxyZorClient>(&sender, nullptr, &helper, registry, live, archive, slots);
    }

    testsupport::FakeZorHelper helper;
    testsupport::RecordingClientsPool sender;
    std::shared_ptr<FakeServerManager> registry = std::make_shared<FakeServerManager>();
    std::shared_ptr<zor_stuff::FrameStorage> live = std::make_shared<zor_stuff::FrameStorage>();
    std::shared_ptr<zor_stuff::FrameStorage> archive = std::make_shared<zor_stuff::FrameStorage>();
    std::shared_ptr<zor_stuff::ArchiveSessionProvider> slots = std::make_shared<zor_stuff::ArchiveSessionProvider>();
    std::unique_ptr<zor_stuff::ProxyZorClient> proxy;
};
