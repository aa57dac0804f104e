// ovikservice: the background service program. No arguments are read.
#include "service/service_app.h"

int main() { return ovikservice::RunService(); }
