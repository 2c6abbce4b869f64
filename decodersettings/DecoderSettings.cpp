/*
 * Reads and writes the nine decoder settings through an IniFile and keeps the last loaded record
 * until a save. Load replaces out-of-range values with defaults; Save writes its own limits, which
 * differ in part.
 */
#include "decodersettings/DecoderSettings.h"

#include "platform/NumberText.h"

namespace {

// An absent key and a key with an empty value both give `absent`.
std::int32_t Read(const IniFile& store, const char* key, std::int32_t absent) {
    const std::string text = store.GetValue(key);
    return text.empty() ? absent : ReadIntLikeAtoi(text);
}

bool InRange(std::int32_t value, std::int32_t low, std::int32_t high) { return value >= low && value <= high; }

// Only exactly 1 counts as on: 2 loads as 0.
std::int32_t OneIfOne(std::int32_t value) { return value == 1 ? 1 : 0; }

}  // namespace

DecoderSettings DecoderSettingsCache::Load() {
    if (valid_) return cached_;
    DecoderSettings s;
    const std::int32_t initType = Read(store_, "init_type", 1);
    s.init_type = InRange(initType, 1, 5) ? initType : 1;
    s.save_stream = OneIfOne(Read(store_, "save_stream", 0));
    s.save_nalu = OneIfOne(Read(store_, "save_nalu", 0));
    // Loading accepts more threads than saving writes; the library takes either.
    const std::int32_t threads = Read(store_, "dec_threads", 1);
    // Example: 20 is loaded as 20, but Save writes 16; 24 loads as 1.
    s.dec_threads = InRange(threads, 0, 23) ? threads : 1;
    // Not range-checked here; Save writes 0 for anything outside 0..3.
    s.force_decoder = Read(store_, "force_decoder", 0);
    s.auto_select = Read(store_, "auto_select", 0);
    s.rpc_process = Read(store_, "rpc_process", 0);
    s.max_decoders_nvidia = Read(store_, "max_decoders_nvidia", 0);
    s.max_decoders_intel = Read(store_, "max_decoders_intel", 0);
    cached_ = s;
    valid_ = true;
    return s;
}

bool DecoderSettingsCache::Save(const DecoderSettings& s) {
    // Cleared first: SetInt changes the in-memory map at once, so the next Load gives the limited
    // values even when writing the file fails.
    valid_ = false;
    store_.SetInt("init_type", InRange(s.init_type, 1, 5) ? s.init_type : 1);
    store_.SetInt("save_stream", s.save_stream);
    store_.SetInt("save_nalu", s.save_nalu);
    store_.SetInt("dec_threads", s.dec_threads < 0 ? 0 : s.dec_threads > 16 ? 16 : s.dec_threads);
    store_.SetInt("force_decoder", InRange(s.force_decoder, 0, 3) ? s.force_decoder : 0);
    store_.SetInt("auto_select", s.auto_select);
    store_.SetInt("rpc_process", s.rpc_process);
    store_.SetInt("max_decoders_nvidia", s.max_decoders_nvidia);
    store_.SetInt("max_decoders_intel", s.max_decoders_intel);
    return store_.Save();
}

DecoderSettingsCache& ProcessDecoderSettings() {
    // Made on first call from the process-wide store; C++ makes this first-call setup thread-safe.
    static DecoderSettingsCache cache(IniFile::Instance());
    return cache;
}

DecoderSettings LoadDecoderSettings() { return ProcessDecoderSettings().Load(); }

bool SaveDecoderSettings(const DecoderSettings& settings) { return ProcessDecoderSettings().Save(settings); }
