#pragma once
// PostMessage: any thread may post to a dialog; the messages arrive on the GUI thread in
// the order they were posted. Once the window is being destroyed every post is dropped.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace ui {

struct PostedMessage {
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
};

class Poster {
public:
    // `wake` asks the GUI thread to deliver; it is called on the posting thread, under the
    // poster's lock, so it must only queue work.
    explicit Poster(std::function<void()> wake);

    // False when the window is gone: the message is dropped.
    bool Post(unsigned message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);

    // GUI thread: what has arrived, oldest first.
    std::deque<PostedMessage> Take();
    // GUI thread, when the window goes: later posts are dropped and pending ones forgotten.
    void Close();
    bool IsClosed() const;

private:
    mutable std::mutex mutex_;
    std::deque<PostedMessage> queue_;
    std::function<void()> wake_;
    bool closed_ = false;
};

}  // namespace ui
