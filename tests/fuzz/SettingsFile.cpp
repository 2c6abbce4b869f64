// settings.txt and the private-profile engine reading a file of any bytes: reads stay inside
// their limits, and a value written into such a file reads back as written.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "common/SettingsStorage.h"
#include "platform/PrivateProfile.h"

using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size < 1 || size > 16 * 1024) return 0;
    const std::string& path = fuzzcheck::ScratchPath("settings.txt");
    Require(fuzzcheck::WriteFile(path, input + 1, size - 1), "the scratch file is written");

    // Every read goes to the file, and some readers make a thousand reads: the first byte
    // picks one reader, so that each input costs a few.
    SettingsStorage storage(std::wstring(path.begin(), path.end()));
    platform::PrivateProfile profile(path);
    switch (input[0] % 8) {
    case 0: {
        WindowSettings window;
        storage.ReadWindow(&window);
        std::vector<ServerSettingsEntry> servers;
        storage.ReadServers(&servers);
        Require(servers.size() <= 31, "at most 31 servers");
        break;
    }
    case 1: {
        UserSettings users;
        storage.ReadUsers(&users);
        Require(users.users.size() <= 32, "at most 32 users");
        break;
    }
    case 2: {
        CameraMappingSettings mappings;
        if (storage.ReadCameraMappings(&mappings))
            Require(mappings.first >= 1 && mappings.first <= 2048, "a mapping starts at 1..2048");
        break;
    }
    case 3: {
        std::vector<BlockEntry> blocks;
        storage.ReadUserActions(&blocks);
        Require(blocks.size() <= 1024, "at most 1024 blocks");
        break;
    }
    case 4: {
        unsigned port = 0;
        const bool ownPort = storage.ReadPort(&port);
        Require(ownPort ? port != 0 : port == 5005, "the port is the file's number or 5005");
        std::string text;
        const std::size_t length = storage.ReadString(&text, "QELSettings", "Name");
        Require(length == text.size() && length <= 9999, "a string read is at most 9999 characters");
        break;
    }
    case 5:
        for (const std::string& section : {std::string("QELSettings"), std::string("Server0")}) {
            for (const std::string& key : profile.KeyNames(section)) {
                std::string value;
                const std::size_t got = profile.ReadValue(section, key, "", 8, &value);
                Require(got == value.size() && got <= 7, "a value is cut to the buffer");
            }
        }
        break;
    default:
        if (profile.WriteValue("QELSettings", "Name", "written value")) {
            std::string back;
            profile.ReadValue("QELSettings", "Name", "", 256, &back);
            Require(back == "written value", "a value written reads back");
        }
        break;
    }
    return 0;
}
