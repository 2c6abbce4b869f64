#pragma once
// The clock of the decode pipeline: pacing and idle purges read it, tests drive it.
namespace processing {

class OleClock {
public:
    virtual ~OleClock() = default;
    // OLE dates: UTC (NowAsOleDate), and local wall time (UTC plus the zone's offset).
    virtual double UtcNow() const = 0;
    virtual double LocalNow() const = 0;
};

const OleClock& SystemOleClock();

}  // namespace processing
