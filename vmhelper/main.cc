// quarrymint-vz: the VM helper, one process per running local workstation.
#include "vmhelper/helper.h"

int main(int argc, char** argv) { vz::runHelper(argc, argv); }
