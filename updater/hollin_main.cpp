// Hollin: replaces the updater with the new copy the last update left beside
// it. Works in the current directory; takes no arguments.
#include "updater/swap.h"

#include <iostream>

// Windows starts its class library first and prints
// "Fatal Error: MFC initialization failed\n" when that fails; there is no
// class library to start here.
int main()
{
    updater::SwapResult result = updater::SwapUpdater("", std::cout, std::cerr);
    return result == updater::SwapResult::Failed ? 1 : 0;
}
