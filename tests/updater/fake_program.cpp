// Stands in for the client's programs in the updater's tests. Named "*step*"
// it appends its name to "ran.txt" beside itself and exits (an execute file
// of a package); under any other name it waits until it is ended (the client
// or a companion program).
#include <unistd.h>

#include <fstream>
#include <string>

int main(int, char** argv)
{
    std::string self = argv[0];
    size_t slash = self.find_last_of('/');
    std::string folder = slash == std::string::npos ? "./" : self.substr(0, slash + 1);
    std::string name = self.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.find("step") != std::string::npos) {
        std::ofstream(folder + "ran.txt", std::ios::app) << name << "\n";
        return 0;
    }
    for (;;)
        pause();
}
