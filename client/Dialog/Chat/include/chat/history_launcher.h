// The launcher of the history manager, shared by the history pane and the
// main window: a running copy is only brought forward (its show request);
// otherwise the program is started with the caller's argument vector.
#pragma once

#include <functional>
#include <string>
#include <vector>

// Starts a program with arguments; true when it started.
using HistoryManagerStarter = std::function<bool(const std::string& program, const std::vector<std::string>& arguments)>;

// The history manager's file: the program folder + "Ledra".
std::string HistoryManagerPath();

// True when a running copy took the show request (the arguments are not
// passed to it) or a new copy started. `start` defaults to a detached
// platform::SpawnProcess.
bool LaunchHistoryManager(const std::vector<std::string>& arguments, const HistoryManagerStarter& start = {});
