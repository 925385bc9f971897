#include "frontend/app/startup.h"

int main(int argc, char** argv) { return zavo::frontend::zavoMain(argc, argv); }
