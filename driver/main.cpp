// main.cpp: the command line.
#include "driver/vkxlink0.h"
#include "messages/vkxlink5.h"

int main(int argc, char** argv) { LinkExit(VkxLinkMain(argc, argv)); }
