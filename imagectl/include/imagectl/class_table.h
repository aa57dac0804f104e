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

// Creates the registered animated-image control: finds its module in the
// class table, loads it and calls its class factory. Null when the class is
// not registered or the module cannot be loaded; `error` says which.
IImageAnimation* CreateImageAnimation(std::string* error = nullptr);

} // namespace pictel
