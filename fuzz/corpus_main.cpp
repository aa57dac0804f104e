// The corpus runner of a fuzz target built as a program of its own: runs the
// target's entry point over every file of the corpus folders it is given.
#include "corpus_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus-folder>...\n", argv[0]);
        return 2;
    }
    return RunCorpus(LLVMFuzzerTestOneInput, argc - 1, argv + 1);
}
