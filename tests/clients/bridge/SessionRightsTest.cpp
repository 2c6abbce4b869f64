/*
 * Checks ComputeSessionRights, which turns a user's rights and a server-to-client camera
 * renumbering into a SessionRights value, and CommitSessionRights, which copies that value into a
 * meta::SessionInfo. The table-driven test reads the allowed window back as a list of set entries.
 * It checks both numbering tables pair by pair, with 1-based camera numbers stored at index number
 * minus one.
 */
#include "clients/bridge/SessionRights.h"

#include <gtest/gtest.h>

#include <numeric>
#include <utility>
#include <vector>

namespace {

using zor_stuff::ComputeSessionRights;
using zor_stuff::SessionRights;
using zor_stuff::UserRights;

// Every index of the allowed window, the expectation for a user who may see all cameras.
std::vector<int> EveryEntry() {
    std::vector<int> entries(meta::kAllowedCameraWindow);
    std::iota(entries.begin(), entries.end(), 0);
    return entries;
}

TEST(SessionRights, FollowTheUserAndTheRenumbering) {
    struct Case {
        const char* name;
        std::vector<interfaces::CameraMappingEntry> mapping;
        UserRights user;
        int first, last, count;
        std::vector<int> allowedEntries;           // entries set in allowedCameras
        std::vector<std::pair<int, int>> mapped;   // {server, client} in both tables
        std::vector<int> unmappedServers;          // server cameras with no client number
        std::vector<int> unmappedClients;          // client numbers with no server camera
    };
    // first and last are the lowest and highest client numbers in the mapping and count is the
    // number of pairs; an empty mapping gives 0, 0, 0 and zero tables, not an identity numbering.
    // Allowed entries are client number minus first: in the fourth case 120, 150 and 227 give 20,
    // 50 and 127, while 99, 228, 300, 2049, 0 and -5 fall outside the window.
    const Case cases[] = {
        {"allowed all", {{5, 10}, {6, 12}}, {true, {}, 1, 0, 1, 0}, 10, 12, 2, EveryEntry(), {{5, 10}, {6, 12}},
         {7}, {11}},
        {"allowed all, no renumbering", {}, {true, {}, 1, 1, 1, 1}, 0, 0, 0, EveryEntry(), {}, {1}, {1}},
        {"a list", {{5, 10}, {6, 12}, {7, 11}}, {false, {12, 10}, 0, 1, 0, 1}, 10, 12, 3, {0, 2},
         {{5, 10}, {6, 12}, {7, 11}}, {}, {}},
        // The window runs by number from the first client camera, mapped or not; a pair
        // with a server camera out of range counts but is in no table.
        {"cameras outside the renumbering",
         {{1, 100}, {2, 300}, {3000, 150}},
         {false, {99, 120, 150, 227, 228, 300, 2049, 0, -5}, 1, 1, 1, 1},
         100, 300, 3, {20, 50, 127}, {{1, 100}, {2, 300}}, {3}, {150, 120}},
        {"no rights", {{5, 10}}, {}, 10, 10, 1, {}, {{5, 10}}, {6}, {11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SessionRights rights = ComputeSessionRights(c.user, c.mapping);
        EXPECT_EQ(rights.firstCamera, c.first);
        EXPECT_EQ(rights.lastCamera, c.last);
        EXPECT_EQ(rights.cameraCount, c.count);
        std::vector<int> allowed;
        for (int k = 0; k < meta::kAllowedCameraWindow; ++k)
            if (rights.allowedCameras[k]) allowed.push_back(k);
        EXPECT_EQ(allowed, c.allowedEntries);
        for (const auto& [server, client] : c.mapped) {
            // Tables hold 0 for no number; the pair {3000, 150} is in neither table, so client 150
            // reads 0 although it counts toward the three cameras.
            EXPECT_EQ(rights.serverToClient[server - 1], client);
            EXPECT_EQ(rights.clientToServer[client - 1], server);
        }
        for (const int server : c.unmappedServers) EXPECT_EQ(rights.serverToClient[server - 1], 0) << server;
        for (const int client : c.unmappedClients) EXPECT_EQ(rights.clientToServer[client - 1], 0) << client;
        EXPECT_EQ(rights.allowArchive, c.user.archive);
        EXPECT_EQ(rights.allowTele, c.user.tele);
        EXPECT_EQ(rights.allowState, c.user.state);
        EXPECT_EQ(rights.allowOther, c.user.other);
    }
}

TEST(SessionRights, ACommitWritesEveryField) {
    UserRights user{false, {11}, 1, 0, 1, 0};
    const SessionRights rights = ComputeSessionRights(user, {{5, 10}, {6, 11}});
    meta::SessionInfo session;
    // Stale values set before the commit show every field is overwritten: allowTele goes from 7 to
    // 0 and the allowed window keeps only entry 1, for client camera 11.
    session.allowTele = 7;
    session.allowedCameras.fill(1);
    zor_stuff::CommitSessionRights(rights, session);
    EXPECT_EQ(session.serverToClient, rights.serverToClient);
    EXPECT_EQ(session.clientToServer, rights.clientToServer);
    EXPECT_EQ(session.allowedCameras, rights.allowedCameras);
    EXPECT_EQ(session.firstCamera, 10);
    EXPECT_EQ(session.lastCamera, 11);
    EXPECT_EQ(session.cameraCount, 2);
    EXPECT_EQ(session.allowArchive, 1);
    EXPECT_EQ(session.allowTele, 0);
    EXPECT_EQ(session.allowState, 1);
    EXPECT_EQ(session.allowOther, 0);
}

}  // namespace
