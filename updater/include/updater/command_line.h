// The updater's command line as the client writes it: one argument per
// option, "--key=value". Values may hold blanks, "=" and "--". Windows joins
// them into one text, "--host=%s --port=%s --sdest=%s --cpath=%s --cname=%s --version=%s",
// that the updater splits again; an argument vector needs no splitting. The
// download folder is the client folder + "downloadpkg/" (Windows: "downloadpkg\").
// Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace updater {

struct UpdaterOptions {
    std::string sdest;    // download folder, ends with "/"
    std::string cpath;    // client folder, ends with "/"
    std::string version;  // running client's version text
    std::string cname;    // client program file name inside cpath
    std::string host;     // update server, first part of every URL
    int port = 8000;
};

// Diagnostic lines ("debugger output"); may be empty.
using TraceFn = std::function<void(const std::string&)>;

// Splits "key=value" at the first "=" and normalises the value (folders get a
// trailing "/", an empty or "0" port becomes "8000"). -1 without "=".
int SplitOption(const std::string& piece, std::string& key, std::string& value);
// Stores one option by its exact key; unknown keys are traced and ignored.
void SetOption(UpdaterOptions& options, const std::string& key, const std::string& value, const TraceFn& trace);

// Reads the arguments after the program name. Returns true when a required
// option is missing or the port reads as 0 (the caller shows the parameter
// error), false when the options are complete.
bool ParaseCommandLine(const std::vector<std::string>& args, UpdaterOptions& options, const TraceFn& trace = {});

} // namespace updater
