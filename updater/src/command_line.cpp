#include "updater/command_line.h"

#include "updater/version_number.h"

namespace updater {

int SplitOption(const std::string& piece, std::string& key, std::string& value)
{
    size_t equals = piece.find('=');
    if (equals == std::string::npos)
        return -1;
    key = piece.substr(0, equals);
    value = piece.substr(equals + 1);
    // Folders end in "/", the separator of paths here, where "\" would
    // become part of the last name.
    if ((key == "cpath" || key == "sdest") && !value.empty() && value.back() != '/' && value.back() != '\\')
        value += '/';
    if (key == "port" && (value.empty() || value == "0"))
        value = "8000";
    return 0;
}

void SetOption(UpdaterOptions& options, const std::string& key, const std::string& value, const TraceFn& trace)
{
    if (key == "host")
        options.host = value;
    else if (key == "port")
        options.port = AtoiLike(value);
    else if (key == "sdest")
        options.sdest = value;
    else if (key == "cpath")
        options.cpath = value;
    else if (key == "cname")
        options.cname = value;
    else if (key == "version")
        options.version = value;
    else if (trace)
        trace("error command \r\n");
}

bool ParaseCommandLine(const std::vector<std::string>& args, UpdaterOptions& options, const TraceFn& trace)
{
    // The whole line is traced first: the options as given, without the
    // program path, which is not among the arguments passed here.
    if (trace) {
        std::string line;
        for (const auto& arg : args)
            line += (line.empty() ? "" : " ") + arg;
        trace(line);
    }
    for (size_t index = 0; index < args.size(); ++index) {
        const std::string& arg = args[index];
        // Each argument is one option; anything not starting with "--" is not
        // ours and is skipped like the program path.
        if (arg.rfind("--", 0) != 0)
            continue;
        std::string key, value;
        if (SplitOption(arg.substr(2), key, value) != 0) {
            // An option without "=" is skipped, except the last one, which is
            // reported as unrecognised under an empty key.
            if (index + 1 < args.size())
                continue;
            key.clear(), value.clear();
        }
        SetOption(options, key, value, trace);
        if (trace) {
            // One option line holds at most 1023 characters; longer text is cut.
            std::string line = key + " = " + value + " \n";
            if (line.size() > 1023)
                line.resize(1023);
            trace(line);
        }
    }
    bool complete = !options.host.empty() && !options.sdest.empty() && !options.cpath.empty() &&
                    !options.cname.empty() && !options.version.empty() && options.port != 0;
    return !complete;
}

} // namespace updater
