// What every fuzz target uses to state what must hold: a broken rule stops
// the run at once, so the input that broke it is saved.
#pragma once

#include <cstdlib>

inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}
