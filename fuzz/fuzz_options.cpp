// Built into every libFuzzer program: gives a run the target's own input
// size (OVIK_FUZZ_MAX_LEN) unless its command line names one. libFuzzer reads
// its flags after this hook, so the default holds for every way of starting
// the program.
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0)
            return 0;
    }
    static std::string option = "-max_len=" + std::to_string(OVIK_FUZZ_MAX_LEN);
    static std::vector<char*> args;
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, option.data());
    args.push_back(nullptr);
    *argc += 1;
    *argv = args.data();
    return 0;
}
