// Hollin: replaces the updater with the new copy the last update left beside
// it. Works in the current directory; takes no arguments.
#include "updater/swap.h"

#include <iostream>

int main()
{
    updater::SwapResult result = updater::SwapUpdater("", std::cout, std::cerr);
    return result == updater::SwapResult::Failed ? 1 : 0;
}
