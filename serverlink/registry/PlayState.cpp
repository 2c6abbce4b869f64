/*
 * Keeps play settings in atomics that each setter writes on its own, and guards the live and
 * archive callback lists with one mutex. SetStopped, SetDirection and SetMode all write the mode,
 * but only SetStopped holds the mutex while doing so.
 */
#include "serverlink/registry/PlayState.h"

#include <algorithm>

namespace {

template <typename List, typename Callback>
void RemoveRegistrations(List& list, int camera, Callback callback, void* context) {
    // Drops every registration that matches camera, callback and context together, so one added
    // twice goes in a single call; no match leaves the list as it was.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const auto& r) {
                                  return r.camera == camera && r.callback == callback &&
                                         r.context == context;
                              }),
               list.end());
}

}  // namespace

PlayState::PlayState() {
    for (auto& rate : rates_) rate = kDefaultRate;
}

void PlayState::SetCameraRate(int camera, int rate) {
    if (camera < 1 || camera > kCameraCount) return;
    // Camera 1 maps to slot 0; a rate of 0 is stored as 1 and 80 as 50.
    rates_[camera - 1] = std::clamp(rate, 1, 50);
}

int PlayState::CameraRate(int camera) const {
    if (camera < 1 || camera > kCameraCount) return 0;
    return rates_[camera - 1];
}

void PlayState::AddLiveCallback(int camera, LiveFrameCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.push_back({camera, callback, context});
}

void PlayState::RemoveLiveCallback(int camera, LiveFrameCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveRegistrations(live_, camera, callback, context);
}

void PlayState::AddArchiveCallback(int camera, ArchiveFrameCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    archive_.push_back({camera, callback, context});
}

void PlayState::RemoveArchiveCallback(int camera, ArchiveFrameCallback callback,
                                      void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveRegistrations(archive_, camera, callback, context);
}

std::size_t PlayState::CallbackCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.size() + archive_.size();
}

void PlayState::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.clear();
    archive_.clear();
}

void PlayState::SetDirection(int forward) {
    forward_ = forward != 0 ? 1 : 0;
    const int mode = mode_;
    // Only a playing mode (1 or 2) follows the direction; mode 3 or a stopped mode 4 keeps its
    // value, and the read and the write of mode_ are separate steps.
    if (mode == 1 || mode == 2) mode_ = forward != 0 ? 1 : 2;
}

void PlayState::SetStopped(bool stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = stop ? 4 : (forward_ != 0 ? 1 : 2);
}

bool PlayState::SetMode(int mode) {
    if (mode < 1 || mode > 4) return false;
    mode_ = mode;
    return true;
}
