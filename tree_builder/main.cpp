#include "tolvik.h"

int main(int argc, char **argv) { return kestrowMain(argc, argv); }
