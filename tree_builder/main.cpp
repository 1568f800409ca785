/*
 * Starts the program: passes the command line and KERNEL_LIMIT to kestrowMain and returns its
 * result.
 */
#include "tolvik.h"
#include "vector_kernels.h"

#ifndef KERNEL_LIMIT
#define KERNEL_LIMIT kernelLevelAvx512
#endif

int main(int argc, char **argv) { return kestrowMain(argc, argv, KERNEL_LIMIT); }
