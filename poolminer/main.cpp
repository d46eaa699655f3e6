// The pool miner as a program of its own.
#include "poolminer/poolminer_main.h"

int main(int argc, char** argv) { return poolminer::poolminer_main(argc, argv); }
