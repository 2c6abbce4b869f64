#pragma once
// What Merovax.ini means: nine settings of the outside decoder library, read with their
// defaults and accepted ranges and written back with their own, partly different, limits.
#include "decodersettings/IniFile.h"

#include <cstdint>

struct DecoderSettings {
    std::int32_t init_type = 1;  // 1 SSE2 .. 5 SSE4.2
    std::int32_t save_stream = 0;
    std::int32_t save_nalu = 0;
    std::int32_t dec_threads = 1;    // per video stream
    std::int32_t force_decoder = 0;  // 0 standard, 1 FFmpeg, 2 nVidia, 3 Intel Media
    std::int32_t auto_select = 0;
    std::int32_t rpc_process = 0;
    std::int32_t max_decoders_nvidia = 0;
    std::int32_t max_decoders_intel = 0;
};

// The record over one store, loaded once and kept until the next save.
class DecoderSettingsCache {
public:
    explicit DecoderSettingsCache(IniFile& store) : store_(store) {}

    DecoderSettings Load();
    // Stores the limited values and saves the file. The record passed in is not changed;
    // the next load reads the store again and so gives the limited values.
    bool Save(const DecoderSettings& settings);

private:
    IniFile& store_;
    DecoderSettings cached_;
    bool valid_ = false;
};

// The process-wide record over IniFile::Instance(), and the two operations on it.
DecoderSettingsCache& ProcessDecoderSettings();
DecoderSettings LoadDecoderSettings();
bool SaveDecoderSettings(const DecoderSettings& settings);
