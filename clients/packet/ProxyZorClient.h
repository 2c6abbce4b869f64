#pragma once
// The server side of the packet protocol: Vantrel answers its older clients (mobile and
// Flash viewers) as if it were one video server holding the renumbered cameras of all
// servers. One object serves every connection; each connection's state lives in its
// session record.
#include "clients/interfaces/InterfaceZorProxy.h"
#include "clients/packet/PacketServices.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace interfaces {
class InterfaceConnectedClientsPool;
class InterfaceAccessControl;
class InterfaceZorHelper;
}  // namespace interfaces
class IZorServerManager;

namespace zor_stuff {

class FrameStorage;
class ArchiveSessionProvider;

class ProxyZorClient final : public interfaces::InterfaceZorProxy {
public:
    static constexpr int kDefaultJpegQuality = 65;

    ProxyZorClient(interfaces::InterfaceConnectedClientsPool* sender, interfaces::InterfaceAccessControl* accessControl,
                   interfaces::InterfaceZorHelper* helper, std::shared_ptr<IZorServerManager> serverManager,
                   std::shared_ptr<FrameStorage> liveFrameStore, std::shared_ptr<FrameStorage> archiveFrameStore,
                   std::shared_ptr<ArchiveSessionProvider> archiveSlotProvider);
    ~ProxyZorClient();
    ProxyZorClient(const ProxyZorClient&) = delete;
    ProxyZorClient& operator=(const ProxyZorClient&) = delete;

    std::size_t GetHeaderSize() override;
    // A header alone: the body bytes still missing (0 once the request has been answered).
    std::size_t OnData(unsigned clientId, std::shared_ptr<meta::SessionInfo>& session, const std::uint8_t* data,
                       std::size_t length) override;
    // Gives back the session's archive slot; a second call finds none and does nothing.
    void OnDisconnect(unsigned clientId, std::shared_ptr<meta::SessionInfo>& session) override;

    int GetJpegQuality() const { return jpegQuality.load(std::memory_order_relaxed); }

    // The quality of every picture the packet protocol sends, for the settings and the
    // network dialog's slider: limited to 1..100 and stored in the live handler, if one exists.
    static void SetJpegQuality(int quality);

private:
    PacketServices Services() const;

    interfaces::InterfaceConnectedClientsPool* sender;
    // Held for the controller, which hands it to every handler; the packet protocol asks the
    // bridge for rights instead.
    [[maybe_unused]] interfaces::InterfaceAccessControl* accessControl;
    interfaces::InterfaceZorHelper* helper;
    std::shared_ptr<IZorServerManager> serverManager;
    std::shared_ptr<FrameStorage> liveFrameStore;
    std::shared_ptr<FrameStorage> archiveFrameStore;
    std::shared_ptr<ArchiveSessionProvider> archiveSlotProvider;
    // Written by the GUI thread, read by the client I/O threads.
    std::atomic<int> jpegQuality{kDefaultJpegQuality};
};

}  // namespace zor_stuff
