// Merovax.ini of any bytes: values read are trimmed and non-empty, and a value set and saved
// reads back from the file while the other keys keep theirs.
#include <string>

#include "FuzzCheck.h"
#include "decodersettings/IniFile.h"

using fuzzcheck::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string& path = fuzzcheck::ScratchPath("Merovax.ini");
    Require(fuzzcheck::WriteFile(path, input, size), "the scratch file is written");

    IniFile file(path);
    for (const char* key : {"init_type", "dec_threads", "force_decoder"}) {
        const std::string value = file.GetValue(key);
        Require(value.empty() || (value.front() != ' ' && value.back() != ' '), "values come trimmed");
    }
    const std::string kept = file.GetValue("force_decoder");
    file.SetInt("dec_threads", 7);
    if (!file.Save()) return 0;
    IniFile again(path);
    Require(again.GetValue("dec_threads") == "7", "a value saved reads back");
    Require(again.GetValue("force_decoder") == kept, "the other keys keep their values");
    return 0;
}
