#include <iostream>

#include "control/Main.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return tessaro::RunTessaro(args, std::cout, std::cerr, tessaro::DefaultPlatform());
}
