/*
 * Gives the skin tests their shared application object, the paths of the built skin and sample
 * form, and event loop helpers. OpenSampleEngine creates the application before opening the skin,
 * and RecordingSink stores the events it receives for tests to inspect.
 */
#include "testsupport/qt_app.h"
#include "support.h"

#include "testsupport/waits.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>

// fontconfig keeps its caches until the process ends; that is not a leak of
// ours.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer finds this function by its unmangled name, hence the C linkage.
    return "leak:libfontconfig.so\n";
}

QApplication& TestApp()
{
    return testsupport::TestApplication("skin_tests");
}

std::wstring BuiltSkinDir()
{
    const char* bin = std::getenv("OVIK_BIN_DIR");
    // Without the variable the result is ./skin/; the closing slash lets callers append a file
    // name.
    return QString::fromUtf8(bin ? bin : ".").toStdWString() + L"/skin/";
}

std::wstring SampleFormFile() { return QString::fromUtf8(SKIN_FIXTURE_DIR "/sample.dui").toStdWString(); }

std::unique_ptr<ISkinEngine> OpenSampleEngine()
{
    TestApp();
    return std::unique_ptr<ISkinEngine>(OpenSkinW(SampleFormFile(), BuiltSkinDir() + L"BlueIce.skn", 0, 0, 1));
}

bool PumpUntil(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // The condition is tested before the clock, so one that already holds succeeds at once.
        if (timer.elapsed() > std::chrono::milliseconds(testsupport::kSafetyWait).count())
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void PumpEvents()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

int32_t RecordingSink::OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t)
{
    RecordedEvent event;
    event.source = source;
    event.code = code;
    event.param = param;
    // Only list events carry a record pointer in param; other values are stored without being
    // dereferenced.
    if (code == SKIN_EVENT_LIST && param) {
        const auto* record = reinterpret_cast<const SkinListEvent*>(param);
        event.listSubCode = record->subCode;
        event.list = record->list;
        event.row = record->row;
        event.buttonName = record->buttonName ? record->buttonName : L"";
    }
    events.push_back(event);
    // The event is stored first, so the callback already finds it in events.
    if (then)
        then(events.back());
    return 0;
}

std::vector<int> RecordingSink::codes() const
{
    std::vector<int> result;
    for (const auto& event : events)
        result.push_back(event.code);
    return result;
}
