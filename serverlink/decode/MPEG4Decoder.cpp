#include "serverlink/decode/MPEG4Decoder.h"

#include "common/JpegDecompressor.h"

namespace processing {

MPEG4Decoder::~MPEG4Decoder() { Release(); }

void MPEG4Decoder::Release() {
    if (handle_ && binding_->Usable()) binding_->Functions().ReleaseDecoder(handle_);
    handle_ = nullptr;
}

void MPEG4Decoder::Close() {
    Release();
    kind_ = 0;
}

bool MPEG4Decoder::Open(int startCodeKind) {
    Release();
    kind_ = startCodeKind;
    if (!binding_->Usable()) return false;
    if (startCodeKind == 1) {
        handle_ = binding_->Functions().GetDecoder(kMerovaxTypeThreeByteStart);
    } else if (startCodeKind == 2) {
        handle_ = binding_->Functions().GetDecoder(kMerovaxTypeFourByteStart);
    }
    return handle_ != nullptr;
}

int MPEG4Decoder::SetBytes(const std::uint8_t* data, int length, int drain, int timed) {
    if (!handle_) return -1;
    return binding_->Functions().SetBytes(handle_, data, length, 1, drain, timed);
}

int MPEG4Decoder::GetFrameInfo(int& width, int& height, int& format) {
    width = height = format = 0;
    if (!handle_) return -1;
    const int result = binding_->Functions().GetFrameInfo(handle_, &width, &height, &format);
    if (result != 0) return result;
    if (width > 0 && height > 0 && width <= kMaxJpegSide && height <= kMaxJpegSide) return 0;
    // Callers size their buffers from this, so a frame over the picture limit is not handed
    // on. The library cannot skip a frame: a fresh handle drops it with what it holds.
    width = height = format = 0;
    Open(kind_);
    return -1;
}

int MPEG4Decoder::GetFrame(std::uint8_t* buffer, int size) {
    if (!handle_) return -1;
    return binding_->Functions().GetFrame(handle_, buffer, size);
}

}  // namespace processing
