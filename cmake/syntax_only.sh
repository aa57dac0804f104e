#!/bin/sh
# Compiler launcher of the header-check units: runs the compile command it is
# given (with ccache when that comes first) for syntax and semantics only, no
# code, debug information or object, then leaves an empty file where the
# object would be, so the build tool sees the unit done. The dependency file
# is written as usual, so a changed header checks its unit again.
out=
prev=
for arg in "$@"; do
  [ "$prev" = "-o" ] && out=$arg
  prev=$arg
done
"$@" -fsyntax-only || exit
[ -z "$out" ] || : > "$out"
