/*
 * Tests the guarded entry calls of ZorDllModule through a subclass whose Load fills the protected
 * entries_ table with local fakes, and then tests ZorDllCustomLibModule itself. The fakes record
 * what they saw in the file-wide seen, which each test that reads it resets first. Two fakes
 * throw, so LastCallEndedByGuard can be checked after each call. Other tests check which
 * OpenServer entry is chosen, what empty entries return, and which buffer goes to the second
 * status part.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "serverlink/client/ZorClient.h"
#include "serverlink/client/ZorClientFunctions.h"
#include "serverlink/client/ZorDllCustomLibModule.h"

namespace {

// What the fake entries saw.
struct Seen {
    int openServer = 0;
    int openServerEx = 0;
    // Starts at 1, not 0, so seen.word == 0 proves that OpenServer passed 0 as the word to the
    // extended entry.
    unsigned short word = 1;
    unsigned char* statusBuffer = nullptr;
};
Seen seen;

int FakeOpenServer(const char*, const char*, int, int, int) { return ++seen.openServer; }
// Returns 10 plus its own count, so results 11 and 12 tell an extended call apart from a plain
// one, which gives 1, 2.
int FakeOpenServerEx(const char*, const char*, int, int, int, unsigned short word) {
    seen.word = word;
    return 10 + ++seen.openServerEx;
}
// One fake throws a std::exception and the next a bare int. Both calls give 0 with the guard flag
// set, so the guard catches either kind of exception.
int ThrowingState(zor::TSocketState*, int) { throw std::runtime_error("fault"); }
double ThrowingCurrent(int) { throw 5; }
// Doubles its argument, so a real result (4 gives 8) differs from the guard's 0.
int WorkingRepair(int server) { return server * 2; }
int FakeStatus(int, zor::TCamStatusData*, unsigned char* buffer) {
    seen.statusBuffer = buffer;
    buffer[kCamsStatusSecondPartBytes - 1] = 1;  // the whole buffer is there
    return 1;
}

class FakeModule : public ZorDllModule {
public:
    explicit FakeModule(bool withEx) : withEx_(withEx) {}
    int Load() override {
        entries_.OpenServer = FakeOpenServer;
        // Left empty for the plain module, so OpenServerEx has to fall back to OpenServer in the
        // second half of the extended-entry test.
        if (withEx_) entries_.OpenServerEx = FakeOpenServerEx;
        entries_.State = ThrowingState;
        entries_.Arch_GetCurrent = ThrowingCurrent;
        entries_.RepairConnection = WorkingRepair;
        entries_.GetCamsStatusWithSecondPart = FakeStatus;
        loaded_ = true;
        return 0;
    }
    int Unload() override { return 0; }

private:
    bool withEx_;
};

}  // namespace

TEST(ZorDllModule, AFaultEndsOnlyThatCall) {
    FakeModule module(true);
    module.Load();
    zor::TSocketState state = 3;
    EXPECT_EQ(module.State(&state, 1), 0);
    EXPECT_TRUE(module.LastCallEndedByGuard());
    FakeModule other(true);
    EXPECT_FALSE(other.LastCallEndedByGuard());  // the record names the module it belongs to
    EXPECT_EQ(module.Arch_GetCurrent(0), 0.0);
    EXPECT_TRUE(module.LastCallEndedByGuard());
    EXPECT_EQ(module.RepairConnection(4), 8);
    EXPECT_FALSE(module.LastCallEndedByGuard());
    EXPECT_EQ(module.RepairConnection(0), 0);  // a genuine 0
    // A zero result alone does not mean a fault; only the flag separates this call from the
    // guarded ones above.
    EXPECT_FALSE(module.LastCallEndedByGuard());
}

TEST(ZorDllModule, OpenServerGoesThroughTheExtendedEntryWhenThereIsOne) {
    seen = {};
    FakeModule extended(true);
    extended.Load();
    EXPECT_EQ(extended.OpenServer("h", "a", 1, 0, 0), 11);
    EXPECT_EQ(seen.word, 0);
    // The word reaches the fake unchanged, and the plain entry stays unused while the extended one
    // exists.
    EXPECT_EQ(extended.OpenServerEx("h", "a", 1, 0, 0, 715), 12);
    EXPECT_EQ(seen.word, 715);
    EXPECT_EQ(seen.openServer, 0);

    seen = {};
    FakeModule plain(false);
    plain.Load();
    EXPECT_EQ(plain.OpenServer("h", "a", 1, 0, 0), 1);
    // Without an extended entry the word 715 is dropped and the plain fake runs a second time,
    // giving 2.
    EXPECT_EQ(plain.OpenServerEx("h", "a", 1, 0, 0, 715), 2);
    EXPECT_EQ(seen.openServerEx, 0);
}

TEST(ZorDllModule, EmptyEntriesGiveZeroWithoutACall) {
    FakeModule module(false);
    // Load is never called, so every entry is empty.
    EXPECT_FALSE(module.IsLoaded());
    zor::TCamStatusData status;
    char text[512];
    unsigned short minutes[4];
    EXPECT_EQ(module.GetCamsStatus(1, &status), 0);
    EXPECT_EQ(module.GetProtocolEvent(1, text), 0);
    EXPECT_EQ(module.ReadIndexDia(1, 0, 1, 2, 1, minutes, 4), 0);
    EXPECT_EQ(module.ExtPultSwitchCam(1, 0), 0);
    // The flag reflects only the last call, ExtPultSwitchCam with no entry, so an empty entry
    // counts as ended by the guard.
    EXPECT_TRUE(module.LastCallEndedByGuard());
}

TEST(ZorDllModule, StatusGetsTheModulesSecondPartBuffer) {
    seen = {};
    FakeModule module(false);
    module.Load();
    zor::TCamStatusData status;
    // FakeStatus writes the last of kCamsStatusSecondPartBytes bytes of the buffer it gets, and
    // the caller passes none, so the module supplies its own buffer.
    EXPECT_EQ(module.GetCamsStatus(1, &status), 1);
    EXPECT_NE(seen.statusBuffer, nullptr);
}

TEST(ZorDllCustomLibModule, LoadFillsTheEntriesAndUnloadKeepsThem) {
    ZorDllCustomLibModule module;
    EXPECT_FALSE(module.IsLoaded());
    zor::TSocketState state = 9;
    EXPECT_EQ(module.State(&state, 5), 0);  // nothing to call yet
    EXPECT_EQ(module.Load(), 0);
    EXPECT_TRUE(module.IsLoaded());
    EXPECT_EQ(module.CloseAll(), 0);
    // After Load, State gives back its count argument and clears the state value from 9 to 0.
    EXPECT_EQ(module.State(&state, 5), 5);
    EXPECT_EQ(state, 0);
    // Unload clears IsLoaded but leaves the entries filled, so State still answers 6 and
    // RepairConnection answers 1 for 1.
    EXPECT_EQ(module.Unload(), 0);
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_EQ(module.State(&state, 6), 6);
    EXPECT_EQ(module.RepairConnection(1), 1);
}
