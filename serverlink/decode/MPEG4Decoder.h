#pragma once
// One decoder handle of the decoder library, opened for a start-code kind. Shared between
// its owner and the decode tasks that use it; a handle is used by one thread at a time.
#include "serverlink/decode/MerovaxBinding.h"

#include <cstdint>

namespace processing {

class MPEG4Decoder {
public:
    explicit MPEG4Decoder(const MerovaxBinding& binding) : binding_(&binding) {}
    ~MPEG4Decoder();
    MPEG4Decoder(const MPEG4Decoder&) = delete;
    MPEG4Decoder& operator=(const MPEG4Decoder&) = delete;

    // Releases the current handle, then makes one for the kind (1: three-byte start code,
    // 2: four-byte start code). True when a handle exists.
    bool Open(int startCodeKind);
    // Releases the handle and everything the library holds for it.
    void Close();
    void* Handle() const { return handle_; }

    // The library calls on this handle; each fails (non-zero) without a handle.
    // GetFrameInfo also fails for a frame with a side of 0 or over kMaxJpegSide; such a frame
    // is dropped together with everything the handle holds.
    int SetBytes(const std::uint8_t* data, int length, int drain, int timed);
    int GetFrameInfo(int& width, int& height, int& format);
    int GetFrame(std::uint8_t* buffer, int size);

private:
    void Release();

    const MerovaxBinding* binding_;
    void* handle_ = nullptr;
    int kind_ = 0;
};

}  // namespace processing
