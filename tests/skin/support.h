// Shared pieces of the skin tests: the application, the skin files, an event
// sink that records what the forms raise, and a loop that runs queued work.
#pragma once

#include "skin/skin_engine.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;

QApplication& TestApp();

// The skin folder the build wrote ("<bin>/skin/").
std::wstring BuiltSkinDir();
// The fixture form file with every element kind.
std::wstring SampleFormFile();
// A new engine on the sample forms and the built image package.
std::unique_ptr<ISkinEngine> OpenSampleEngine();

// Runs the event loop until `done` holds (false after a generous time-out).
bool PumpUntil(const std::function<bool()>& done);
void PumpEvents();

struct RecordedEvent {
    ISkinForm* source = nullptr;
    int code = 0;
    intptr_t param = 0;
    // Copied from a list event while it was alive.
    int listSubCode = -1;
    ISkinElement* list = nullptr;
    int row = -1;
    std::wstring buttonName;
};

class RecordingSink : public IEventBase {
public:
    int32_t OnEvent(ISkinForm* source, int32_t code, intptr_t param, intptr_t extra) override;
    std::vector<RecordedEvent> events;
    // Called after each event is recorded.
    std::function<void(const RecordedEvent&)> then;
    std::vector<int> codes() const;
};
