#include "frontend/app/startup.h"

int main(int argc, char** argv) { zavo::frontend::endProcess(zavo::frontend::zavoMain(argc, argv)); }
