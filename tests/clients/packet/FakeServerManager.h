/*
 * Stands in for the registry interface. Each operation the tests look at records its call as text
 * such as "Name(arg,arg)" and returns the next scripted result for that operation, or 0 once none
 * are left. The remaining operations return 0 and record nothing. ArchiveFind sets a cursor for
 * its archive type, and ReadArchiveFrame walks the archive list from that cursor, first by time
 * and then by list position. One mutex guards the recorded calls, the scripts and the cursors; the
 * public fields are read without it, so they must be set before the handler runs.
 */
#pragma once
// A registry for the packet-protocol tests: results scripted per operation, every call the
// handler makes recorded as text, and a small archive of frames that the archive operations
// walk per archive type.
#include "serverlink/registry/IZorServerManager.h"

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

class FakeServerManager : public IZorServerManager {
public:
    // Results handed out in order for an operation; when they run out the operation succeeds.
    void Script(const std::string& operation, std::deque<int> results) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A new script replaces whatever was left of an earlier one for the same operation.
        scripted_[operation] = std::move(results);
    }
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // The calls are copied under the lock, so a test can read them while the handler goes on
        // recording.
        return calls_;
    }
    // The calls of one operation only.
    std::vector<std::string> Calls(const std::string& operation) const {
        std::vector<std::string> out;
        for (const std::string& call : Calls())
            if (call.compare(0, operation.size() + 1, operation + "(") == 0) out.push_back(call);
        return out;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    // What the scripted world holds. Set before the handler runs.
    int serverCount = 1;
    std::vector<ServerState> servers;
    std::map<int, std::string> names;  // by registry camera
    double archiveBegin = 45000;
    double archiveEnd = 45001;
    std::vector<TZorFrame> archive;  // in time order
    // Fills the buffer of ReadIndexDia(server, lo, hi, ...).
    std::function<void(int server, int lo, int hi, unsigned short* buffer, int count)> indexFill;

    bool IsLoaded() override { return true; }
    int AddServer(const std::string&, int, int, int, const std::string&, int*, bool) override { return 0; }
    int RemoveAllServers() override { return 0; }
    int ConnectAll() override { return 0; }
    int DisconnectAll() override { return 0; }
    int GetServerCount() override {
        Record("GetServerCount");
        // Recorded, but not scriptable: the count is always returned as it is set.
        return serverCount;
    }
    int GetServerStates(std::vector<ServerState>* out) override {
        *out = servers;
        return Result("GetServerStates");
    }
    int GetCameraRanges(std::vector<CameraRange>*) override { return 0; }
    int IsCameraOnline(int, bool*) override { return 0; }
    int GetCameraInfo(int, CameraInfo*) override { return 0; }
    int GetCameraInfos(std::vector<CameraInfo>*) override { return 0; }
    int GetCameraName(int camera, std::string* name) override {
        Record("GetCameraName", camera);
        const int result = Result("GetCameraName");
        // The name is written only on success. A camera without an entry gets an empty string.
        if (result == 0) *name = names.count(camera) ? names.at(camera) : std::string();
        return result;
    }
    int GetCameraNames(std::vector<std::pair<int, std::string>>*) override { return 0; }
    int GetServerOfCamera(int, std::string*, std::string*, int*, int*) override { return 0; }

    int ArchiveOpenClose(int type, bool open) override {
        Record("ArchiveOpenClose", type, open);
        return Result("ArchiveOpenClose");
    }
    int ArchiveFind(int type, double time, bool forward) override {
        Record("ArchiveFind", type, time, forward);
        const int result = Result("ArchiveFind");
        // The cursor moves only when the find succeeds and the type is between 0 and 3; a failed
        // find leaves the previous position in place.
        if (result == 0 && type >= 0 && type < 4) {
            std::lock_guard<std::mutex> lock(mutex_);
            cursors_[type] = {time, 0, true};
        }
        return result;
    }
    int ArchiveGetInfo(int type, double* begin, double* end) override {
        Record("ArchiveGetInfo", type);
        *begin = archiveBegin;
        *end = archiveEnd;
        return Result("ArchiveGetInfo");
    }
    int ArchiveGetCurrent(int, double*) override { return 0; }

    int GetFrames(unsigned*, const std::vector<int>&, std::vector<TZorFrame>*, int) override { return 0; }
    // Scripted results come first (with nothing got). Then, after a find, the first frame of a
    // selected camera at or beyond the time found in the direction read, and after that the
    // next one in list order (the list need not be in time order); -1 at the end.
    int ReadArchiveFrame(int type, int* got, const std::vector<int>& cameras, bool forward, unsigned maximumBytes,
                         TZorFrame* frame, int outputType) override {
        std::ostringstream list;
        // Cameras are recorded with a space after each one, so cameras 5 and 7 appear as "5 7 ".
        for (int camera : cameras) list << camera << ' ';
        Record("ReadArchiveFrame", type, list.str(), forward, maximumBytes, outputType);
        *got = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // This takes the scripted result directly rather than through Result, because Result's
            // answer of 0 for an empty script would look like a success. An empty script instead
            // falls through to the archive walk. A scripted result leaves got at 0 and the cursor
            // untouched.
            auto found = scripted_.find("ReadArchiveFrame");
            if (found != scripted_.end() && !found->second.empty()) {
                const int result = found->second.front();
                found->second.pop_front();
                return result;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Masking with 3 keeps any type inside the four cursors.
        Cursor& cursor = cursors_[type & 3];
        const int size = static_cast<int>(archive.size());
        int next = -1;
        for (int step = 0; step < size && next < 0; ++step) {
            // Forward reads scan the list from its start and backward reads from its end; the
            // first selected frame ahead of the cursor wins.
            const int i = forward ? step : size - 1 - step;
            const TZorFrame& f = archive[static_cast<std::size_t>(i)];
            bool selected = false;
            for (int camera : cameras) selected = selected || camera == f.camera;
            if (!selected) continue;
            // Just after a find, a frame is ahead if its time is at or past the time found. After
            // that, a frame is ahead only by list position. For example, with the list at seconds
            // 3, 1, 4, 4 and a find at second 3, the first read returns position 0, and the next
            // returns position 1 even though its time, second 1, lies behind.
            const bool ahead = cursor.fresh ? (forward ? f.time >= cursor.time : f.time <= cursor.time)
                                            : (forward ? i > cursor.index : i < cursor.index);
            if (ahead) next = i;
        }
        // At the end of the list the cursor stays where it is, so every later read also returns -1
        // until another find.
        if (next < 0) return -1;
        cursor.index = next;
        cursor.fresh = false;
        CopyFrame(*frame, archive[static_cast<std::size_t>(next)]);
        *got = 1;
        return 0;
    }

    int GetProtocolEvent(int, std::string*) override { return 0; }
    int SetCameraEvent(int, bool) override { return 0; }
    int SetDMCamStatus(int, bool) override { return 0; }
    int SetExternalEvent(int camera, bool flag1, bool flag2, int value1, int value2) override {
        Record("SetExternalEvent", camera, flag1, flag2, value1, value2);
        return Result("SetExternalEvent");
    }
    int SetExternalEvent_X(int server, int value) override {
        Record("SetExternalEvent_X", server, value);
        return Result("SetExternalEvent_X");
    }
    int ExtPultSwitchCam(int server, int camera) override {
        Record("ExtPultSwitchCam", server, camera);
        return Result("ExtPultSwitchCam");
    }
    int ReadIndexDia(int server, int first, int last, double end, double begin, unsigned short* buffer,
                     int count) override {
        Record("ReadIndexDia", server, first, last, end, begin, count);
        // The buffer is filled, if a fill is set, before the scripted result is taken, so a
        // failing call still has its buffer written.
        if (indexFill) indexFill(server, first, last, buffer, count);
        return Result("ReadIndexDia");
    }

    int CamTele(int, int, int, int, int) override { return 0; }
    int CamTeleBlock(int camera, int function, const unsigned char* block) override {
        std::ostringstream bytes;
        // Exactly 16 bytes are read from the block, so the caller must pass at least that many.
        for (int i = 0; i < 16; ++i) bytes << int(block[i]) << ' ';
        Record("CamTeleBlock", camera, function, bytes.str());
        return Result("CamTeleBlock");
    }
    int CamTeleStored(int, int) override { return 0; }
    int SetPanSpeed(int, int) override { return 0; }
    int SetTiltSpeed(int, int) override { return 0; }
    int GetPanSpeed(int, int*) override { return 0; }
    int GetTiltSpeed(int, int*) override { return 0; }

    int SetCameraRate(int, int) override { return 0; }
    int RegisterLiveCallback(int, LiveFrameCallback, void*) override { return 0; }
    int UnregisterLiveCallback(int, LiveFrameCallback, void*) override { return 0; }
    int SetPaused(bool) override { return 0; }
    int Reserved1() override { return 0; }
    int Reserved2() override { return 0; }
    int SetPlayDirection(int) override { return 0; }
    int GetPlayDirection(int*) override { return 0; }
    int RegisterArchiveCallback(int, ArchiveFrameCallback, void*) override { return 0; }
    int UnregisterArchiveCallback(int, ArchiveFrameCallback, void*) override { return 0; }
    int SetStopped(bool) override { return 0; }
    int SetPlayMode(int) override { return 0; }
    int GetPlayMode(int*) override { return 0; }

    void ResetCameraCache(int, bool) override {}
    void ResetAllCaches(bool) override {}
    int GetServerIdOfCamera(int, int*) override { return 0; }

private:
    // A cursor that was never found starts fresh at time 0, so reads without a find go by time
    // from 0.
    struct Cursor {
        double time = 0;
        int index = 0;
        bool fresh = true;  // just found: go by time, else by list position
    };

    template <typename... Args>
    void Record(const std::string& operation, const Args&... args) {
        std::ostringstream text;
        text.precision(17);
        text << operation << '(';
        const char* separator = "";
        ((text << separator << args, separator = ","), ...);
        (void)separator;
        text << ')';
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(text.str());
    }

    int Result(const std::string& operation) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = scripted_.find(operation);
        // With no script, or an exhausted one, the operation succeeds with 0.
        if (found == scripted_.end() || found->second.empty()) return 0;
        const int result = found->second.front();
        found->second.pop_front();
        return result;
    }

    // This is mutable so that the const Calls can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::map<std::string, std::deque<int>> scripted_;
    // One cursor for each archive type, 0 to 3.
    std::array<Cursor, 4> cursors_{};
};
