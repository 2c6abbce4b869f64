#pragma once
// Room for replies whose size varies from one to the next. It grows to what a reply needs
// and, once the replies of a while have all been smaller, gives back what only a burst
// needed: one large reply must not stay resident for the life of a connection.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace utils {

// The largest of the last few sizes noted.
class RecentLargest {
public:
    static constexpr std::size_t kWindow = 16;
    // Below this, what a buffer holds beyond the recent largest is not worth giving back.
    static constexpr std::size_t kSlack = 64 * 1024;

    void Note(std::size_t size) {
        sizes_[next_] = size;
        next_ = (next_ + 1) % kWindow;
    }
    std::size_t Largest() const { return *std::max_element(sizes_.begin(), sizes_.end()); }
    // Whether `held` bytes are well beyond what the recent sizes needed.
    bool Excess(std::size_t held) const {
        const std::size_t largest = Largest();
        return held > largest + std::max(kSlack, largest / 8);
    }

private:
    std::array<std::size_t, kWindow> sizes_{};
    std::size_t next_ = 0;
};

class ReplyBuffer {
public:
    // Room for `size` bytes, left uninitialised (the earlier contents are not kept): the
    // pages a reply never reaches cost nothing.
    std::uint8_t* Prepare(std::size_t size) {
        recent_.Note(size);
        const std::size_t wanted = std::max<std::size_t>({size, recent_.Largest(), 1});
        if (capacity_ < size || capacity_ == 0 || recent_.Excess(capacity_)) {
            data_.reset();
            capacity_ = 0;
            data_.reset(new std::uint8_t[wanted]);
            capacity_ = wanted;
        }
        return data_.get();
    }
    std::uint8_t* Data() const { return data_.get(); }
    std::size_t Capacity() const { return capacity_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    RecentLargest recent_;
};

}  // namespace utils
