// Hollin: replaces the updater with the new copy the last update left beside
// it. Works in the current directory; takes no arguments.
#include "updater/swap.h"

#include <iostream>

// Windows starts its class library first and prints
// "Fatal Error: MFC initialization failed\n" when that fails; there is no
// class library to start here.
// It asks for no raised rights either: it runs with the rights of whoever
// starts it (the client, as its user), which are the rights the install
// folder was written with; a program cannot raise its own rights on start
// here; a replacement the rights do not allow fails, is reported and leaves
// the old updater in place.
int main()
{
    updater::SwapResult result = updater::SwapUpdater("", std::cout, std::cerr);
    return result == updater::SwapResult::Failed ? 1 : 0;
}
