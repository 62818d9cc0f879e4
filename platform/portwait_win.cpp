#include "platform/portwait.h"

#include "platform/comport.h"

#include <QTimer>

#include <windows.h>

#include <string>

namespace {

// How often the port is looked for: Windows tells a window of device arrivals, not a console
// program, so the port's name is looked up instead. A unit is plugged in by hand; a quarter
// of a second is not noticed.
constexpr int KLookMs = 250;

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Whether the system has a device by the port's name now: an unplugged USB adapter's name is
// gone, a port in use is still there.
bool Present(const std::string& port) {
    std::string name = port;
    if (name.rfind(R"(\\.\)", 0) == 0)
        name = name.substr(4);
    wchar_t target[1024];
    return ::QueryDosDeviceW(Wide(name).c_str(), target, 1024) != 0;
}

} // namespace

struct TPortReplug::TSystem {
    QTimer Timer;
};

TPortReplug::TPortReplug(const std::string& port, std::function<void()> back)
    : FPort(port), FBack(std::move(back)), FSystem(std::make_unique<TSystem>()) {
    QObject::connect(&FSystem->Timer, &QTimer::timeout, [this] { Check(); });
    FSystem->Timer.start(KLookMs);
    Check();
}

TPortReplug::~TPortReplug() = default;

void TPortReplug::Check() {
    if (FDone)
        return;
    if (!Present(FPort)) {
        FGone = true;
        return;
    }
    if (!FGone)
        return;
    FDone = true;
    FSystem->Timer.stop();
    FBack();
}
