// What the update dialog shows and decides, without any window: the status
// texts and their effects, the list of versions and their descriptions, the
// progress position, whether the dialog may close, and how the client is
// restarted. The dialog only wires its controls to this. UI thread.
#pragma once

#include "updater/update_xml.h"

#include <string>
#include <vector>

namespace updater {

enum Outcome { OUTCOME_NONE = 0, OUTCOME_SUCCESS = 1, OUTCOME_FAILURE = 2, OUTCOME_NO_CONNECTION = 3 };

// The text shown for a status code; nullptr for codes that change nothing.
const char* StatusText(int code);

// What the dialog does on a status report.
struct StatusEffect {
    const char* text = nullptr;   // new status text, nullptr: unchanged
    bool finishDone = false;      // button 2 reads "完成"
    bool enableFinish = false;    // button 2 enabled
    bool showProgressView = false;
    bool hideDownload = false;    // button 1 hidden
};

enum class RestartKind { None, Plain, AskThenForced, Forced };

// The argument the client gets when it restarts after a failure.
constexpr const char* kForceUpdateArgument = "--forceupdate=0";
// Range of the progress bar.
constexpr int kProgressRange = 5000;

class UpdateViewModel {
public:
    StatusEffect OnStatus(int code);
    Outcome outcome() const { return m_outcome; }

    // Adds a version: returns the row text; details() gets its description
    // on top.
    std::string AddPackage(const package& item);
    const std::string& details() const { return m_details; }
    int rows() const { return m_rows; }

    // 0..kProgressRange; 0 while the total is unknown, zero or negative.
    static int ProgressPosition(double total, double done);

    // A run is under way from the download button until its thread returns;
    // meanwhile the dialog does not close, so the engine outlives its run.
    void StartRun() { m_running = true; }
    void RunFinished() { m_running = false; }
    bool running() const { return m_running; }
    bool CanClose() const { return !m_running; }

    RestartKind RestartDecision() const;

private:
    Outcome m_outcome = OUTCOME_NONE;
    std::string m_details;
    int m_rows = 0;
    bool m_running = false;
};

// Standard Base64 (RFC 4648); "=" reads as zero bits. The result ends at the
// first zero byte. Text of a wrong length or with other characters gives "".
std::string DecodeBase64(const std::string& text);
// Keeps the well-formed UTF-8 sequences of `bytes` and drops broken or cut-off
// ones (text here is UTF-8, so nothing else changes).
std::string Utf8ToAnsi(const std::string& bytes);
std::string DecodeDescription(const package& item);

} // namespace updater
