#pragma once
// The registry's play state: mode, direction, pause, per-camera rates and the frame
// callbacks that clients register. Nothing in the system reads it back for playback; it
// answers the play-state operations of the registry interface.
#include "serverlink/registry/IZorServerManager.h"

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

class PlayState {
public:
    static constexpr int kCameraCount = 2048;
    static constexpr int kDefaultRate = 25;

    PlayState();

    // Cameras 1..2048; the rate is kept within 1..50, other cameras are ignored.
    void SetCameraRate(int camera, int rate);
    int CameraRate(int camera) const;  // 0 outside 1..2048

    void AddLiveCallback(int camera, LiveFrameCallback callback, void* context);
    void RemoveLiveCallback(int camera, LiveFrameCallback callback, void* context);
    void AddArchiveCallback(int camera, ArchiveFrameCallback callback, void* context);
    void RemoveArchiveCallback(int camera, ArchiveFrameCallback callback, void* context);
    std::size_t CallbackCount() const;
    void Release();  // drops every registration

    void SetPaused(bool paused) { paused_ = paused; }
    bool Paused() const { return paused_; }
    void SetDirection(int forward);
    int Direction() const { return forward_; }
    void SetStopped(bool stop);
    bool SetMode(int mode);  // false, and the mode unchanged, outside 1..4
    int Mode() const { return mode_; }

private:
    template <typename Callback>
    struct Registration {
        int camera;
        Callback callback;
        void* context;
    };

    std::atomic<int> mode_{1};
    std::atomic<int> forward_{1};
    std::atomic<bool> paused_{false};
    std::array<std::atomic<int>, kCameraCount> rates_;
    mutable std::mutex mutex_;
    std::vector<Registration<LiveFrameCallback>> live_;
    std::vector<Registration<ArchiveFrameCallback>> archive_;
};
