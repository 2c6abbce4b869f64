#pragma once
// The plain records that settings.txt is read into and written from.
#include <string>
#include <vector>

// The client port is the first of five in a row that the listener opens, all within
// 129..65535.
constexpr int kClientPortCount = 5;
constexpr int kLowestClientPort = 129;
constexpr int kHighestClientPort = 65535 - kClientPortCount + 1;

// The most server sections settings.txt holds and reads back.
constexpr int kMaxServerEntries = 31;

struct WindowSettings {
    int xpos = 0;
    int ypos = 0;
    int xsize = 0;
    int ysize = 0;
    int maximized = 0;
    int autoscroll = 1;
};

struct ServerSettingsEntry {
    std::string host;
    std::string password;  // key "UserName"
    int traffic = 524288;
    int port = 5001;
};

struct UserSettingsEntry {
    std::string password;  // also what tells users apart: they have no names
    int allCameras = 0;
    std::vector<int> cameras;  // external numbers, used when allCameras is 0
    int archive = 0;
    int tele = 0;
    int state = 0;
    int other = 0;
};

struct UserSettings {
    std::vector<UserSettingsEntry> users;
    int checkPasswords = 1;
    int jpegQuality = 65;
};

struct BlockEntry {
    std::string host;
    int action = 1;
    double start = 0;     // OLE date, UTC
    double duration = 0;  // days
};

struct CameraMappingSettings {
    int first = 1;             // external number of the first listed camera, 1..2048
    std::vector<int> cameras;  // camera i is shown to clients as first + i
};
