#!/usr/bin/python3
"""Fails when a library's sources or headers include a header of a library on
a higher floor (cmake/OvikHelpers.cmake, OVIK_LAYERS).

Input: the manifest ovik_check_layers writes (one library a line: target,
floor index, folder, public include folders, sources) and the source tree.
A header belongs to the library that lists it or its same-named source;
else, of the libraries of the innermost folder holding it, to the lowest
floor whose sources include it, or to the lowest floor when none does. A library's files are its sources
and the headers that belong to it."""

import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def read_manifest(path, top):
    libraries = []
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 5:
                continue
            name, floor, folder, includes, sources = fields[:5]
            include_dirs = [d for d in includes.split(";") if d.startswith(top) and os.path.isdir(d)]
            libraries.append({
                "name": name,
                "floor": int(floor),
                "folder": os.path.normpath(folder),
                "includes": include_dirs,
                "sources": {os.path.normpath(s) for s in sources.split(";") if s},
            })
    return libraries


def owners(libraries):
    """Maps every source and header of the libraries' folders to its library."""
    by_file = {}
    stems = {}
    for lib in libraries:
        for source in lib["sources"]:
            by_file[source] = lib
            stem = os.path.splitext(os.path.basename(source))[0]
            stems.setdefault((lib["folder"], stem), lib)
    folders = sorted(libraries, key=lambda lib: (-len(lib["folder"]), lib["floor"]))
    for lib in libraries:
        for root, _dirs, files in os.walk(lib["folder"]):
            for file in files:
                if not file.endswith((".h", ".hpp")):
                    continue
                path = os.path.normpath(os.path.join(root, file))
                if path in by_file:
                    continue
                home = next(l for l in folders if path.startswith(l["folder"] + os.sep))
                stem = os.path.splitext(file)[0]
                if (home["folder"], stem) in stems:
                    by_file[path] = stems[(home["folder"], stem)]
                    continue
                # Libraries sharing the folder, lowest floor first.
                sharing = sorted((l for l in libraries if l["folder"] == home["folder"]), key=lambda l: l["floor"])
                by_file[path] = next((l for l in sharing if includes_file(l, path)), sharing[0])
    return by_file


def resolve(includer, included, include_dirs):
    local = os.path.normpath(os.path.join(os.path.dirname(includer), included))
    if os.path.isfile(local):
        return local
    return next((os.path.normpath(os.path.join(d, included)) for d in include_dirs
                 if os.path.isfile(os.path.join(d, included))), None)


def includes_of(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        return INCLUDE.findall(source.read())


def includes_file(lib, header):
    return any(resolve(source, included, lib["all_includes"]) == header
               for source in lib["sources"] if os.path.isfile(source)
               for included in includes_of(source))


def main():
    manifest, top = sys.argv[1], os.path.normpath(sys.argv[2])
    libraries = read_manifest(manifest, top)
    include_dirs = [d for lib in libraries for d in lib["includes"]]
    for lib in libraries:
        lib["all_includes"] = include_dirs
    by_file = owners(libraries)
    faults = []
    for path, lib in sorted(by_file.items(), key=lambda item: item[0]):
        if not os.path.isfile(path):
            continue
        for included in includes_of(path):
            target = resolve(path, included, include_dirs)
            owner = by_file.get(target) if target else None
            if owner and owner["floor"] > lib["floor"]:
                faults.append(f'{os.path.relpath(path, top)}: {lib["name"]} includes "{included}" '
                              f'of {owner["name"]}, a higher floor')
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
