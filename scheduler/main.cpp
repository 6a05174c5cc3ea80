#include "BrisalProgram.h"

int main(int argc, char** argv) { return brisal::RunBrisal(argc, argv); }
