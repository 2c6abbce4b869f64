/*
 * Checks DecoderSettingsCache over an IniFile store. Load reads the nine fields and puts defaults
 * in for absent or out-of-range values. Save writes them through the store with limits applied,
 * and the cache answers Load from memory until a Save. Describe joins the fields, in a fixed
 * order, into one comma-separated string to compare.
 */
#include "decodersettings/DecoderSettings.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;
using testsupport::WriteReadOnlyFile;

std::string Describe(const DecoderSettings& s) {
    std::string text;
    // The order is init_type, save_stream, save_nalu, dec_threads, force_decoder, auto_select,
    // rpc_process, max_decoders_nvidia, max_decoders_intel.
    for (std::int32_t v : {s.init_type, s.save_stream, s.save_nalu, s.dec_threads, s.force_decoder, s.auto_select,
                           s.rpc_process, s.max_decoders_nvidia, s.max_decoders_intel})
        text += std::to_string(v) + ",";
    return text;
}

struct LoadCase {
    const char* file;  // null: there is no file
    const char* loaded;
};

TEST(DecoderSettings, LoadAppliesDefaultsAndRanges) {
    // These are traced from the cases. init_type 0 or 6 falls back to 1 while 5 is kept, and
    // dec_threads 24 or -1 falls back to 1. Non-numeric text reads as 0, so dec_threads "abc"
    // gives 0 while init_type "abc" falls to 1. Numbers past the 32-bit range clamp to its limits,
    // " 7x" reads as 7, and keys match in any case.
    const LoadCase cases[] = {
        {nullptr, "1,0,0,1,0,0,0,0,0,"},
        {"", "1,0,0,1,0,0,0,0,0,"},
        {"init_type=6\ndec_threads=20\nforce_decoder=7\nsave_stream=2\nauto_select=5\n", "1,0,0,20,7,5,0,0,0,"},
        {"init_type=0\ndec_threads=24\nsave_nalu=1\nsave_stream=1\n", "1,1,1,1,0,0,0,0,0,"},
        {"init_type=5\ndec_threads=-1\nrpc_process=-4\n", "5,0,0,1,0,0,-4,0,0,"},
        {"init_type=abc\ndec_threads=abc\nsave_stream=abc\n", "1,0,0,0,0,0,0,0,0,"},
        {"max_decoders_nvidia=99999999999\nmax_decoders_intel=-99999999999\ndec_threads= 7x\n",
         "1,0,0,7,0,0,0,2147483647,-2147483648,"},
        {"INIT_TYPE = 4\r\nDec_Threads=0\r\n", "4,0,0,0,0,0,0,0,0,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        TempFolder folder;
        const std::string path = folder.File("Merovax.ini");
        if (c.file) WriteBytes(path, c.file);
        // Each case gets a fresh store and cache, so nothing carries over between cases.
        IniFile store(path);
        EXPECT_EQ(Describe(DecoderSettingsCache(store).Load()), c.loaded);
    }
}

TEST(DecoderSettings, SaveRoundTripsAllNineWithTheirLimits) {
    struct SaveCase {
        DecoderSettings held;
        const char* written;   // the file after the save
        const char* reloaded;  // what a new start loads from it
    };
    // The second case shows the limits: init_type 0 is written as 1, dec_threads 20 as 16 and
    // force_decoder 7 as 0. The third case writes save_stream 2 as it is, yet a reload reads it
    // back as 0.
    const SaveCase cases[] = {
        {{3, 1, 1, 16, 3, 1, 1, 4, 2},
         "init_type=3\r\nsave_stream=1\r\nsave_nalu=1\r\ndec_threads=16\r\nforce_decoder=3\r\n"
         "auto_select=1\r\nrpc_process=1\r\nmax_decoders_nvidia=4\r\nmax_decoders_intel=2\r\n",
         "3,1,1,16,3,1,1,4,2,"},
        {{0, 0, 0, 20, 7, 5, 0, -1, 8},
         "init_type=1\r\nsave_stream=0\r\nsave_nalu=0\r\ndec_threads=16\r\nforce_decoder=0\r\n"
         "auto_select=5\r\nrpc_process=0\r\nmax_decoders_nvidia=-1\r\nmax_decoders_intel=8\r\n",
         "1,0,0,16,0,5,0,-1,8,"},
        {{6, 2, 0, -3, -1, 0, 2, 0, 0},
         "init_type=1\r\nsave_stream=2\r\nsave_nalu=0\r\ndec_threads=0\r\nforce_decoder=0\r\n"
         "auto_select=0\r\nrpc_process=2\r\nmax_decoders_nvidia=0\r\nmax_decoders_intel=0\r\n",
         "1,0,0,0,0,0,2,0,0,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.held));
        TempFolder folder;
        const std::string path = folder.File("Merovax.ini");
        // Every key is already in the file, so the save rewrites these lines in place and adds no
        // separator block.
        WriteBytes(path,
                   "init_type=1\r\nsave_stream=0\r\nsave_nalu=0\r\ndec_threads=1\r\nforce_decoder=0\r\n"
                   "auto_select=0\r\nrpc_process=0\r\nmax_decoders_nvidia=0\r\nmax_decoders_intel=0\r\n");
        IniFile store(path);
        DecoderSettingsCache cache(store);
        const DecoderSettings held = c.held;
        ASSERT_TRUE(cache.Save(held));
        // The limits touch only what is written, and the caller's values read the same afterwards.
        EXPECT_EQ(Describe(held), Describe(c.held));
        EXPECT_EQ(ReadBytes(path), c.written);
        IniFile reread(path);
        EXPECT_EQ(Describe(DecoderSettingsCache(reread).Load()), c.reloaded);
    }
}

TEST(DecoderSettings, TwoLoadsReadTheStoreOnceAndASaveReadsItAgain) {
    TempFolder folder;
    const std::string path = folder.File("Merovax.ini");
    IniFile store(path);
    DecoderSettingsCache cache(store);
    EXPECT_EQ(Describe(cache.Load()), "1,0,0,1,0,0,0,0,0,");
    // This change goes to the store behind the cache's back.
    store.SetInt("init_type", 3);
    EXPECT_EQ(Describe(cache.Load()), "1,0,0,1,0,0,0,0,0,");  // from the cache, not the store
    DecoderSettings settings;
    settings.dec_threads = 20;
    settings.force_decoder = 9;
    // Save drops the cache, so the next Load rereads the store: dec_threads 20 comes back as 16
    // and force_decoder 9 as 0.
    ASSERT_TRUE(cache.Save(settings));
    EXPECT_EQ(Describe(cache.Load()), "1,0,0,16,0,0,0,0,0,");  // the limited values from the store
}

TEST(DecoderSettings, AFailedSaveKeepsTheValuesForTheNextOne) {
    TempFolder folder;
    const std::string path = folder.File("Merovax.ini");
    WriteReadOnlyFile(path, "init_type=1\r\n");
    IniFile store(path);
    DecoderSettingsCache cache(store);
    cache.Load();
    DecoderSettings settings;
    settings.init_type = 2;
    // The file is read-only, so the save fails and its bytes stay the same.
    EXPECT_FALSE(cache.Save(settings));
    EXPECT_EQ(ReadBytes(path), "init_type=1\r\n");
    EXPECT_EQ(cache.Load().init_type, 2);  // the cache was dropped; the store holds the new value
    // Once the file is writable, the store's own Save writes the value it has held since the
    // failed save.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    EXPECT_TRUE(store.Save());
    EXPECT_EQ(IniFile(path).GetValue("init_type"), "2");
}

}  // namespace
