// The class table: a small INI file in the user's config folder standing in
// for the system's class registration. A library registers its classes there
// (module path, identifiers, threading model); a host looks a class up,
// loads the module and asks its class factory for an object.
#pragma once

#include <map>
#include <string>

namespace pictel {

class IImageAnimation;

// "<config>/classes.ini"; OVIK_CLASS_TABLE names another file.
std::string ClassTablePath();

// One section's values, or an empty map when the section is absent.
std::map<std::string, std::string> ReadClassSection(const std::string& section);
// Replaces a whole section. False when the file cannot be written.
bool WriteClassSection(const std::string& section, const std::map<std::string, std::string>& values);
bool RemoveClassSection(const std::string& section);

// The animated-image control's library, as it lies beside the programs.
inline constexpr const char* kPictelModuleName = "libPictel.so";

// Loads a library and runs its DllRegisterServer, which writes its classes
// into the class table. False (with the reason in `error`) when it cannot be
// loaded, has no registration or the registration fails.
bool RegisterClassModule(const std::string& modulePath, std::string* error = nullptr);

// Creates the registered animated-image control: finds its module in the
// class table, loads it and calls its class factory. When that fails the
// first time in a process, libPictel.so of the program folder is registered
// and the creation tried once more. Null when there is still no control;
// `error` says why.
IImageAnimation* CreateImageAnimation(std::string* error = nullptr);

} // namespace pictel
