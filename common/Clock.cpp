#include "common/Clock.h"

#include "common/TimeHelpers.h"

namespace processing {
namespace {

class SystemClock : public OleClock {
public:
    double UtcNow() const override { return NowAsOleDate(); }
    double LocalNow() const override {
        return NowAsOleDate() + static_cast<double>(GetUtcOffsetSeconds()) / 86400.0;
    }
};

}  // namespace

const OleClock& SystemOleClock() {
    static const SystemClock clock;
    return clock;
}

}  // namespace processing
