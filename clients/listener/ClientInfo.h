#pragma once
// One row of the connected-clients list of the main window.
#include <string>

struct ClientInfo {
    std::string ip;
    int port = 0;
    // The access code a packet-protocol client logged in with: a password, never shown in clear.
    std::string loginText;
    int clientId = 0;
    // 0 none (web clients, clients before login), 1 "Orlavix" player, 2 "Mobile" client.
    int clientType = 0;
};
